#pragma once

#include "entrymgr/BankMap.h"
#include "mox/Attributes.h"
#include "mox/Value.h"

namespace Hardware::Vorn::AradAcl {

/// One entry of a FAP's TCAM.
struct Entry {
  struct BankNo : Mox::Ranged<BankNo, U8, 0, VornAclBankMap::maxBank> {
    using Ranged::Ranged;
    static constexpr auto rangeError =
        "Entry::bankNo < 0 or > AradAcl::VornAclBankMap::maxBank not allowed";
    static BankNo fromText(Mox::TextReader& in) { return in.number(); }
  };

  BankNo bankNo;
  U16 offset = 0;
  MOX_FIELDS(Entry, bankNo, offset);
};

/// A run of consecutive entries in one bank.
class EntryBlock : public Mox::PtrInterface {
 public:
  EntryBlock(U8 bankNo, U16 offset, U16 nofEntries);

  MOX_CONST(U8, bankNo);
  MOX_CONST(U16, offset);
  MOX_CONST(U16, nofEntries);

  /// The offset just past the block.
  U32 endOffset() const { return offset_ + nofEntries_; }
  /// The block's key in every list, which orders blocks by bank and then by offset.
  U32 hash() const { return U32{bankNo_} << 16 | offset_; }
};

/// The entries that one request holds.
class Entries : public Mox::PtrInterface {
 public:
  MOX_ORDERED_REFERENCES(U32, EntryBlock, entry);
  /// Stores the block under its hash.
  void entryIs(const Mox::Ptr<EntryBlock>& block);

  MOX_ATTRIBUTE(Entry, firstEntry);
  MOX_ATTRIBUTE(Entry, lastEntry);

  /// Stores the block, and sets `firstEntry` and `lastEntry` to the ends of all blocks.
  void extendBy(const Mox::Ptr<EntryBlock>& block);
};

}  // namespace Hardware::Vorn::AradAcl
