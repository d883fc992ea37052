#pragma once

#include <functional>

#include "entrymgr/BankMap.h"
#include "entrymgr/Entries.h"
#include "entrymgr/VornAclStatus.h"

namespace Hardware::Vorn::AradAcl {

/// The blocks of one database on one FAP. The free and the allocated ones together tile every bank
/// of `perUnitAllocation`. Where banks go in pairs, the blocks name the even bank only.
class Fap : public Mox::PtrInterface {
 public:
  explicit Fap(FapId fapId) : fapId_(fapId) {}

  MOX_CONST(FapId, fapId);
  MOX_COUNTER(U32, nofFreeEntries);
  /// The banks that the lists cover: some of those that the database holds on the FAP.
  MOX_CONST(Mox::Ptr<VornAclBankMap>, perUnitAllocation, Mox::make<VornAclBankMap>());

  MOX_ORDERED_REFERENCES(U32, EntryBlock, freeList);
  MOX_ORDERED_REFERENCES(U32, EntryBlock, allocList);
  // These store the block under its hash.
  void freeListIs(const Mox::Ptr<EntryBlock>& block);
  void allocListIs(const Mox::Ptr<EntryBlock>& block);

  /// The entries of a bank; 0 when the FAP has no such bank.
  U16 allocSize(U8 bank) const;
  /// The entries of all banks in `perUnitAllocation`.
  U32 totalEntries() const;

  /// Adds a bank, or the pair that starts with it, as one free block.
  void addFreeBank(U8 bank, U32 banksNeeded);
  /// Moves entries from the free list into `entries`: from the first block that holds them all, or
  /// else from the first blocks. A failure changes nothing.
  VornAclStatus allocEntriesFromFap(U16 nofEntries, Entries& entries);
  /// Whether a free place (an `EntryBlock::hash`) may not be given; none where all may.
  using Taken = std::function<bool(U32 place)>;
  /// The free entries listed at `from`, an `EntryBlock::hash`, or after it, but those `taken`.
  U32 freeEntriesFrom(U32 from, const Taken& taken = {}) const;
  U32 freeEntriesAfter(U32 place, const Taken& taken = {}) const {
    return freeEntriesFrom(place + 1, taken);
  }
  /// As `allocEntriesFromFap`, from the entries that lie at `from` or after it alone, but those
  /// `taken`.
  VornAclStatus allocEntriesFrom(U16 nofEntries, U32 from, Entries& entries,
                                 const Taken& taken = {});
  VornAclStatus allocEntriesAfter(U16 nofEntries, U32 place, Entries& entries,
                                  const Taken& taken = {}) {
    return allocEntriesFrom(nofEntries, place + 1, entries, taken);
  }
  /// As `allocEntriesFromFap`, from the free entries at `from` or after it whose place is not
  /// `taken`: one run if one holds them all, else the first runs.
  VornAclStatus allocEntriesApart(U16 nofEntries, const Taken& taken, Entries& entries,
                                  U32 from = 0);
  /// The `nofEntries` entries from `place`, an `EntryBlock::hash`, where one free block holds them
  /// all. A failure changes nothing.
  VornAclStatus allocEntriesAt(U16 nofEntries, U32 place, Entries& entries);
  /// Moves the blocks of `entries` back to the free list.
  void release(const Entries& entries);
  /// Lists as one owner's the blocks of `entries`, which other blocks of the alloc list cover
  /// exactly: those that other requests gave up to it, their entries still allocated.
  void adopt(const Entries& entries);
  /// Joins neighbouring free blocks, and gives up the banks that are entirely free.
  void coalesce(U32 banksNeeded);
  /// Lists as free whatever lies between the allocated blocks. The count includes that already.
  void restoreFreeList();

 private:
  /// Takes the first block of at least `nofEntries` off the free list; null when there is none.
  Mox::Ptr<EntryBlock> getFreeNode(U16 nofEntries);
  U16 allocateFrom(const Mox::Ptr<EntryBlock>& block, U16 wanted, Entries& entries, char step);
  void giveUpBank(const EntryBlock& wholeBank, U32 banksNeeded);
  // These keep the count in step with the list. `step` tells the callers apart in the trace.
  void putFree(const Mox::Ptr<EntryBlock>& block, char step);
  void takeFree(const EntryBlock& block, char step);
};

/// Which of a FAP's requests is being served, and which wait.
class FapReqInfo : public Mox::PtrInterface {
 public:
  explicit FapReqInfo(FapId fapId) : fapId_(fapId) {}

  MOX_CONST(FapId, fapId);
  /// The ids of the requests that are started or waiting.
  MOX_QUEUE(bool, pendingReq);
  /// While an entry request or a bank return is in progress, other requests wait.
  MOX_ATTRIBUTE(bool, reqInProgress);
  MOX_ATTRIBUTE(U32, reqIdInProgress);
  /// A bank return is to be tried after the next grant.
  MOX_ATTRIBUTE(bool, reqToFreeBankPending);

  void start(U32 id) {
    reqInProgressIs(true);
    reqIdInProgressIs(id);
  }
  void finish() {
    reqInProgressIs(false);
    reqIdInProgressIs(0);
  }
};

}  // namespace Hardware::Vorn::AradAcl
