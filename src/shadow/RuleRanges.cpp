#include "shadow/RuleRanges.h"

#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "shadow/TcamImages.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using SchanAccel::Fapmask;

const Entries& entriesOn(const AradAclData& aad, FapId fapId) {
  const auto fap = aad.fapInfo(fapId);
  ASSERT(fap->rep());
  ASSERT_AS("et", fap->rep()->entries());
  return *fap->rep()->entries();
}

/// Visits each rule with its entry.
template <class Visit>
void forRules(const AradAclData& aad, FapId fapId, U32 from, U32 to, Visit visit) {
  U32 ruleId = from;
  for (const Entry& entry : placeRules(entriesOn(aad, fapId), from, to)) {
    const auto rule = aad.ruleInfo(ruleId++);
    ASSERT(rule);
    visit(*rule, entry);
  }
}

/// Visits the part of each block that the rules take.
template <class Visit>
void forBlocks(const Entries& entries, U32 from, U32 to, Visit visit) {
  auto et = entries.entry().begin();
  for (U32 blockStart = 0; from < to; ++et) {
    ASSERT(et);
    const EntryBlock& block = *et->value;
    const U32 end = std::min(to, blockStart + block.nofEntries());
    if (from < end) {
      visit(*Mox::make<EntryBlock>(block.bankNo(), block.offset() + from - blockStart, end - from));
      from = end;
    }
    blockStart += block.nofEntries();
  }
}

}  // namespace

void writeRangeKeys(AradAclData& aad, const Fapmask& cmdmask, U32 from, U32 to) {
  const FapId fapId = *cmdmask.begin();
  TcamImages images(*aad.aacd(), fapId, aad.dbType());
  forRules(aad, fapId, from, to, [&](const RuleInfo& rule, const Entry& entry) {
    const auto key = rule.createKey(fapId, false);
    aad.compileRuleKey(key, aad.fapInfo(fapId)->aclNum(), fapId);
    key->encode();
    images.keyIs(entry, *key);
  });
}

void writeRangeActions(AradAclData& aad, const Fapmask& cmdmask, U32 from, U32 to) {
  const FapId fapId = *cmdmask.begin();
  TcamImages images(*aad.aacd(), fapId, aad.dbType());
  forRules(aad, fapId, from, to, [&](const RuleInfo& rule, const Entry& entry) {
    aad.updateCounterActionIngress(rule.ruleNum(), fapId, entry.offset, entry.bankNo);
    aad.updateDropAction(fapId, rule.action());
    images.actionIs(entry, rule.action()->buildAction(aad.aacd(), fapId).words());
  });
}

void copyRangeKeys(AradAclData& aad, const Fapmask& cmdmask, U32 from, U32 to) {
  const FapId fapId = *cmdmask.begin();
  const TcamCopier copier(*aad.aacd(), fapId, aad.dbType(), &aad);
  forBlocks(entriesOn(aad, fapId), from, to,
            [&](const EntryBlock& block) { copier.copyKeys(block); });
}

void copyRangeActions(AradAclData& aad, const Fapmask& cmdmask, U32 from, U32 to) {
  const FapId fapId = *cmdmask.begin();
  const TcamCopier copier(*aad.aacd(), fapId, aad.dbType(), &aad);
  forBlocks(entriesOn(aad, fapId), from, to,
            [&](const EntryBlock& block) { copier.copyActions(block, /*last=*/false); });
}

}  // namespace Hardware::Vorn::AradAcl
