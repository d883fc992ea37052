/*
 * Builds entry blocks within the permitted banks and collects them in a set ordered by key,
 * refreshing the first and last place covered as blocks are added.
 */
#include "entrymgr/Entries.h"

#include "mox/NotNull.h"

namespace Hardware::Vorn::AradAcl {

EntryBlock::EntryBlock(U8 bankNo, U16 offset, U16 nofEntries)
    : bankNo_(bankNo), offset_(offset), nofEntries_(nofEntries) {
  if (bankNo > VornAclBankMap::maxBank) {
    Mox::throwRangeException(
        "EntryBlock::bankNo < 0 or > AradAcl::VornAclBankMap::maxBank not allowed");
  }
}

void Entries::entryIs(const Mox::Ptr<EntryBlock>& block) {
  Mox::checkNotNull<Entries>("entry", block);
  entryIs(block->hash(), block);
}

void Entries::extendBy(const Mox::Ptr<EntryBlock>& block) {
  entryIs(block);
  const Mox::Ptr<EntryBlock> first = entry().begin()->value;
  const Mox::Ptr<EntryBlock> last = entry().last()->value;
  firstEntryIs({first->bankNo(), first->offset()});
  // The last place is inclusive: a block at offset 100 with 50 entries ends at 149.
  lastEntryIs({last->bankNo(), static_cast<U16>(last->endOffset() - 1)});
}

}  // namespace Hardware::Vorn::AradAcl
