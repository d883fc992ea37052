/*
 * Tracks which entries of one FAP are free and which are allocated, as blocks that move between
 * two lists. Both lists are keyed by hash, so a walk meets the lowest bank and offset first, and
 * allocation prefers low places. An allocation takes a whole block off the free list, lists the
 * wanted part as allocated and puts the remainder back. Release does not join neighbours; that and
 * giving up whole banks is left to `coalesce`. After a restore the allocated blocks must be listed
 * first, since the free ones are derived from the gaps between them.
 */
#include "entrymgr/Fap.h"

#include <algorithm>
#include <vector>

#include "chip/cmdring/VornAclTcamIface.h"
#include "mox/NotNull.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclEM");

void Fap::freeListIs(const Mox::Ptr<EntryBlock>& block) {
  // The check has to come first, because the next line reads the block to get its key.
  Mox::checkNotNull<Fap>("freeList", block);
  freeListIs(block->hash(), block);
}

void Fap::allocListIs(const Mox::Ptr<EntryBlock>& block) {
  Mox::checkNotNull<Fap>("allocList", block);
  allocListIs(block->hash(), block);
}

U16 Fap::allocSize(U8 bank) const {
  return VornAclTcamIface::tcamIface()->getBankSize(fapId_, bank);
}

U32 Fap::totalEntries() const {
  // The sum is wider than one bank's size, as several U16 sizes together can pass 65535.
  U32 total = 0;
  for (U8 bank : perUnitAllocation_->banks()) total += allocSize(bank);
  return total;
}

void Fap::putFree(const Mox::Ptr<EntryBlock>& block, char step) {
  freeListIs(block);
  TRACE(7, "    ", step, ". Increase nofFreeEntries: ", nofFreeEntries_, " + ", block->nofEntries(),
        " = ", nofFreeEntries_ + block->nofEntries());
  // The trace above shows the sum before it is made, so the count must change after it.
  nofFreeEntriesInc(block->nofEntries());
}

void Fap::takeFree(const EntryBlock& block, char step) {
  TRACE(7, "    ", step, ". Decrease nofFreeEntries: ", nofFreeEntries_, " - ", block.nofEntries(),
        " = ", nofFreeEntries_ - block.nofEntries());
  nofFreeEntriesDec(block.nofEntries());
  freeListDel(block.hash());
}

void Fap::addFreeBank(U8 bank, U32 banksNeeded) {
  const U16 size = allocSize(bank);
  freeListIs(Mox::make<EntryBlock>(bank, 0, size));
  TRACE(5, "    c. Increase nofFreeEntries: (bank ", bank, ") ", nofFreeEntries_, " + ", size,
        " = ", nofFreeEntries_ + size);
  nofFreeEntriesInc(size);
  // The free block names the first bank alone, but both banks of a pair are recorded. For bank 4
  // with two banks needed, the block lies in bank 4, and 4 and 5 are added.
  perUnitAllocation_->addBankByNo(bank);
  if (banksNeeded > 1) perUnitAllocation_->addBankByNo(bank + 1);
}

// First fit, not best fit: the block returned may be far larger than asked, and the caller must
// hand back the rest.
Mox::Ptr<EntryBlock> Fap::getFreeNode(U16 nofEntries) {
  for (const auto& [key, block] : freeList_) {
    if (block->nofEntries() < nofEntries) continue;
    takeFree(*block, 'a');
    return block;
  }
  return nullptr;
}

/// Allocates up to `wanted` entries of a block that is off the free list, and puts the rest back.
U16 Fap::allocateFrom(const Mox::Ptr<EntryBlock>& block, U16 wanted, Entries& entries, char step) {
  // With 30 wanted of a block of 100 at offset 0, entries 0 to 29 are allocated and a block of 70
  // at offset 30 goes back. If the block is no larger than `wanted`, it is used whole, and the
  // returned size tells the caller how much is still missing.
  Mox::Ptr<EntryBlock> taken = block;
  if (wanted < block->nofEntries()) {
    taken = Mox::make<EntryBlock>(block->bankNo(), block->offset(), wanted);
    putFree(
        Mox::make<EntryBlock>(block->bankNo(), taken->endOffset(), block->nofEntries() - wanted),
        step);
  }
  allocListIs(taken);
  entries.extendBy(taken);
  return taken->nofEntries();
}

VornAclStatus Fap::allocEntriesFromFap(U16 nofEntries, Entries& entries) {
  ASSERT(nofEntries);
  // The caller has to compare the count beforehand; too few free entries is a broken precondition
  // here, not a failure result.
  ASSERT_AS("nofEntries <= fap->nofFreeEntries()", nofEntries <= nofFreeEntries_);
  if (const auto block = getFreeNode(nofEntries)) {
    allocateFrom(block, nofEntries, entries, 'a');
    return success;
  }

  // In the middle of a restore the count includes gaps that are not listed yet.
  U32 listed = 0;
  for (const auto& [key, block] : freeList_) listed += block->nofEntries();
  // Nothing has been taken yet, so this failure leaves both lists as they were.
  if (listed < nofEntries) return failure;

  // No single block is large enough, so blocks are used up from the front. With 25 wanted and free
  // blocks of 10, 8 and 20, it takes 10, 8 and 7, and 13 go back. The check above guarantees that
  // the list does not run empty.
  for (U16 missing = nofEntries; missing > 0;) {
    const Mox::Ptr<EntryBlock> block = freeList_.begin()->value;
    takeFree(*block, 'c');
    missing -= allocateFrom(block, missing, entries, 'b');
  }
  return success;
}

namespace {

/// The first offset of the block that lies at `from` or after it; the block's end when none does.
U32 firstOffsetFrom(const EntryBlock& block, U32 from) {
  const U32 bank = from >> 16;
  if (block.bankNo() > bank) return block.offset();
  if (block.bankNo() < bank) return block.endOffset();
  // For a block covering offsets 10 to 19, a start of 5 gives 10, 15 gives 15, and 30 gives 20,
  // the end, which callers read as nothing usable.
  return std::clamp<U32>(from & 0xFFFF, block.offset(), block.endOffset());
}

}  // namespace

U32 Fap::freeEntriesFrom(U32 from, const Taken& taken) const {
  U32 count = 0;
  for (const auto& [key, block] : freeList_) {
    const U32 first = firstOffsetFrom(*block, from);
    count += block->endOffset() - first;
    // Without a predicate the block sizes are enough; with one, each entry has to be asked about.
    if (!taken) continue;
    for (U32 offset = first; offset < block->endOffset(); ++offset) {
      if (taken(U32{block->bankNo()} << 16 | offset)) --count;
    }
  }
  return count;
}

VornAclStatus Fap::allocEntriesFrom(U16 nofEntries, U32 from, Entries& entries,
                                    const Taken& taken) {
  ASSERT(nofEntries);
  // Taken places can split a free block into several pieces, which the code below cannot express.
  if (taken) return allocEntriesApart(nofEntries, taken, entries, from);
  if (freeEntriesFrom(from) < nofEntries) return failure;
  // One block if one holds them all, else the first ones.
  std::vector<Mox::Ptr<EntryBlock>> blocks;
  // The blocks are chosen before any is taken, because the second loop changes the free list. A
  // block that fits alone replaces the smaller ones gathered so far.
  for (const auto& [key, block] : freeList_) {
    if (block->endOffset() - firstOffsetFrom(*block, from) >= nofEntries) {
      blocks = {block};
      break;
    }
    if (firstOffsetFrom(*block, from) < block->endOffset()) blocks.push_back(block);
  }
  for (U16 missing = nofEntries; missing > 0;) {
    ASSERT(!blocks.empty());
    const Mox::Ptr<EntryBlock> block = blocks.front();
    blocks.erase(blocks.begin());
    const U32 first = firstOffsetFrom(*block, from);
    takeFree(*block, 'e');
    // What lies before `from` must stay free. With a block of 100 at offset 0, `from` at offset 40
    // and 10 wanted, 0 to 39 go back here, and `allocateFrom` allocates 40 to 49 and returns the
    // rest.
    if (first > block->offset()) {
      putFree(Mox::make<EntryBlock>(block->bankNo(), block->offset(), first - block->offset()),
              'e');
    }
    const auto after = Mox::make<EntryBlock>(block->bankNo(), first, block->endOffset() - first);
    missing -= allocateFrom(after, missing, entries, 'f');
  }
  return success;
}

VornAclStatus Fap::allocEntriesApart(U16 nofEntries, const Taken& taken, Entries& entries,
                                     U32 from) {
  ASSERT(nofEntries);
  struct Run {
    Mox::Ptr<EntryBlock> block;
    U32 offset;
    U32 size;
  };
  std::vector<Run> runs;
  U32 count = 0;
  for (const auto& [key, block] : freeList_) {
    for (U32 offset = firstOffsetFrom(*block, from); offset < block->endOffset(); ++offset) {
      if (taken(U32{block->bankNo()} << 16 | offset)) continue;
      Run* last = runs.empty() ? nullptr : &runs.back();
      // A run never crosses from one block to the next, even where they touch, so that each run
      // can be cut from a single listed block.
      if (last && last->block == block && last->offset + last->size == offset) {
        ++last->size;
      } else {
        runs.push_back({block, offset, 1});
      }
      ++count;
    }
  }
  if (count < nofEntries) return failure;
  if (const auto whole =
          std::ranges::find_if(runs, [&](const Run& r) { return r.size >= nofEntries; });
      whole != runs.end()) {
    runs = {{whole->block, whole->offset, nofEntries}};
  } else {
    U32 kept = 0;
    size_t used = 0;
    // The last run is trimmed to fit: runs of 3, 4 and 5 with 8 wanted become 3, 4 and 1. The
    // count checked above keeps the index within the runs.
    for (; kept < nofEntries; ++used) {
      runs[used].size = std::min(runs[used].size, nofEntries - kept);
      kept += runs[used].size;
    }
    runs.resize(used);
  }
  // Each block that gives entries goes off the free list, and what lies around them goes back.
  for (size_t i = 0; i < runs.size();) {
    const Mox::Ptr<EntryBlock> block = runs[i].block;
    takeFree(*block, 'i');
    // The cursor is the first entry of the block not dealt with yet. In a block of 10 at offset 0
    // with runs of 3 at 2 and 1 at 7, the pieces at 0, 5 and 8 go back, each 2 long.
    U32 cursor = block->offset();
    for (; i < runs.size() && runs[i].block == block; ++i) {
      const auto [ignored, offset, size] = runs[i];
      if (offset > cursor) {
        putFree(Mox::make<EntryBlock>(block->bankNo(), static_cast<U16>(cursor),
                                      static_cast<U16>(offset - cursor)),
                'i');
      }
      const auto given =
          Mox::make<EntryBlock>(block->bankNo(), static_cast<U16>(offset), static_cast<U16>(size));
      allocListIs(given);
      entries.extendBy(given);
      cursor = offset + size;
    }
    if (cursor < block->endOffset()) {
      putFree(Mox::make<EntryBlock>(block->bankNo(), static_cast<U16>(cursor),
                                    static_cast<U16>(block->endOffset() - cursor)),
              'i');
    }
  }
  return success;
}

VornAclStatus Fap::allocEntriesAt(U16 nofEntries, U32 place, Entries& entries) {
  ASSERT(nofEntries);
  const U32 bank = place >> 16;
  const U32 offset = place & 0xFFFF;
  for (const auto& [key, block] : freeList_) {
    // The block must start at or before the place and reach past the last wanted entry. Touching
    // free blocks are not combined, so the call can fail until they are coalesced.
    if (block->bankNo() != bank || block->offset() > offset) continue;
    if (block->endOffset() < offset + nofEntries) continue;
    // This pointer keeps the block usable after it leaves the list, since the pieces are still cut
    // from it.
    const Mox::Ptr<EntryBlock> holder = block;
    takeFree(*holder, 'g');
    if (offset > holder->offset()) {
      putFree(Mox::make<EntryBlock>(holder->bankNo(), holder->offset(),
                                    static_cast<U16>(offset - holder->offset())),
              'g');
    }
    const auto from = Mox::make<EntryBlock>(holder->bankNo(), static_cast<U16>(offset),
                                            static_cast<U16>(holder->endOffset() - offset));
    allocateFrom(from, nofEntries, entries, 'h');
    return success;
  }
  return failure;
}

void Fap::release(const Entries& entries) {
  for (const auto& [key, eb] : entries.entry()) {
    // Blocks are looked up by their start, so `entries` must hold them just as they are listed as
    // allocated.
    const auto block = allocListDel(key);
    ASSERT_AS("fap( fapId )->allocList( eb->hash() )", block);
    putFree(block, 'd');
  }
}

void Fap::adopt(const Entries& entries) {
  for (const auto& [key, block] : entries.entry()) {
    // If a block of 30 at offset 0 is listed as 10 at 0 and 20 at 10, both are removed and the
    // whole is listed instead. The free count stays, as nothing becomes free.
    for (U32 offset = block->offset(); offset < block->endOffset();) {
      const auto given = allocListDel(U32{block->bankNo()} << 16 | offset);
      ASSERT(given && given->endOffset() <= block->endOffset());
      offset = given->endOffset();
    }
    allocListIs(block);
  }
}

void Fap::coalesce(U32 banksNeeded) {
  Mox::Ptr<EntryBlock> run;
  for (const auto& [key, block] : freeList_) {
    if (run && run->bankNo() == block->bankNo() && run->endOffset() == block->offset()) {
      run = Mox::make<EntryBlock>(run->bankNo(), run->offset(),
                                  run->nofEntries() + block->nofEntries());
      // The list is edited directly, because joining does not change the number of free entries.
      // The joined block has the start of the old run and so takes over its key.
      freeListDel(key);
      freeListIs(run);
    } else {
      run = block;
    }
    if (run->offset() == 0 && run->nofEntries() == allocSize(run->bankNo())) {
      giveUpBank(*run, banksNeeded);
    }
  }
}

void Fap::giveUpBank(const EntryBlock& wholeBank, U32 banksNeeded) {
  const U8 bank = wholeBank.bankNo();
  TRACE(5, "  Removing bank: ", bank, " from fapId ", fapId_);
  perUnitAllocation_->removeBankByNo(bank);
  if (banksNeeded > 1) {
    // A pair is named by its even bank, so an odd one here would remove the wrong partner.
    ASSERT_AS("!( ebp->bankNo() %2 )", bank % 2 == 0);
    perUnitAllocation_->removeBankByNo(bank + 1);
  }
  takeFree(wholeBank, 'b');
}

void Fap::restoreFreeList() {
  ASSERT_AS("!fap->freeLists()", freeList_.empty());
  const auto listGap = [this](U8 bank, U32 from, U32 to) {
    // `putFree` would count these entries a second time. Empty gaps are skipped, so blocks that
    // touch leave nothing between them.
    if (from < to) freeListIs(Mox::make<EntryBlock>(bank, from, to - from));
  };
  const auto listRestOfBank = [&](const EntryBlock& last) {
    listGap(last.bankNo(), last.endOffset(), allocSize(last.bankNo()));
  };

  Mox::Ptr<EntryBlock> previous;
  for (const auto& [key, block] : allocList_) {
    const bool sameBank = previous && previous->bankNo() == block->bankNo();
    if (previous && !sameBank) listRestOfBank(*previous);
    // In a bank of 100 with 10 to 19 and 50 to 59 allocated, this lists 0 to 9 and 20 to 49, and
    // the rest from 60 follows when the bank ends. Banks without an allocated block are not
    // visited.
    listGap(block->bankNo(), sameBank ? previous->endOffset() : 0, block->offset());
    previous = block;
  }
  // No later block follows to close the last bank, so its tail is listed here.
  if (previous) listRestOfBank(*previous);
}

}  // namespace Hardware::Vorn::AradAcl
