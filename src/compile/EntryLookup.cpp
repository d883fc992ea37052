/*
 * Translates between a rule's index in an ACL and the TCAM entry that holds it, in both
 * directions. Both lookups walk the list that ruleBlocks builds from the reply of the last
 * placement, and count entries block by block. Since they use the same list in the same order, one
 * undoes the other.
 */
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/EntryRequest.h"
#include "vorn/TcamDbInfo.h"

namespace Hardware::Vorn::AradAcl {
namespace {

Mox::Ptr<Reply> replyOf(const AradAclData& acl, FapId fapId, FapPortId fapPortId) {
  const auto fap = acl.fapInfo(fapId);
  if (!fap) return nullptr;
  // With shared entries there is one reply for the whole FAP, and the port number is not looked
  // at.
  if (acl.isFapEntriesShared()) return fap->rep();
  const auto port = fap->intfInfo(checkedFapPortId(fapPortId));
  return port ? port->rep() : nullptr;
}

/// The blocks in which the rules lie one after the other. The odd banks of a 320-bit database hold
/// only the second halves, and are left out.
std::vector<Mox::Ptr<EntryBlock>> ruleBlocks(const AradAclData& acl, FapId fapId,
                                             FapPortId fapPortId) {
  std::vector<Mox::Ptr<EntryBlock>> blocks;
  const auto reply = replyOf(acl, fapId, fapPortId);
  const auto entries = reply ? reply->entries() : nullptr;
  if (!entries) return blocks;
  const auto dbInfo = acl.aacd()->getDbInfo(acl.dbType(), fapId);
  // Without database info the blocks are taken as single, and none is left out.
  const bool paired = dbInfo && dbInfo->doubleWide();
  for (const auto& [hash, block] : entries->entry()) {
    if (!paired || block->bankNo() % 2 == 0) blocks.push_back(block);
  }
  return blocks;
}

}  // namespace

Entry AradAclData::getTcamEntryForRuleId(FapId fapId, FapPortId fapPortId,
                                         RuleIndex ruleIndex) const {
  // With blocks of 10 and 6 entries, index 12 passes the first block, leaving 2, and gives the
  // second block's offset plus 2.
  U32 rest = ruleIndex;
  for (const auto& block : ruleBlocks(*this, fapId, fapPortId)) {
    if (rest < block->nofEntries()) {
      return {block->bankNo(), static_cast<U16>(block->offset() + rest)};
    }
    rest -= block->nofEntries();
  }
  // Reached when the index is past the last entry, and also when there are no blocks at all.
  // Callers must check the offset, since bank 0 alone does not mark a failure.
  return {0, noEntryOffset};
}

RuleIndex AradAclData::getRuleIdForTcamEntry(FapId fapId, FapPortId fapPortId,
                                             const Entry& entry) const {
  // Counts the entries of the blocks already passed. If the first block has 10 entries and the
  // second starts at offset 100, the entry at 103 in the second gives 10 + 103 - 100 = 13.
  U32 base = 0;
  for (const auto& block : ruleBlocks(*this, fapId, fapPortId)) {
    if (block->bankNo() == entry.bankNo && entry.offset >= block->offset() &&
        entry.offset < block->endOffset()) {
      return base + entry.offset - block->offset();
    }
    base += block->nofEntries();
  }
  return RuleIndex::invalid;
}

}  // namespace Hardware::Vorn::AradAcl
