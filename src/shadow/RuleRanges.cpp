/*
 * Turns a span of rule numbers into places in the entry blocks of an installed policy, then
 * rewrites or copies what lies there. The writers go rule by rule and put fresh key or action
 * images into the shadow; the copiers go block by block through `rangeChunks` and have the chip
 * read those images, so a range has to be written before it is copied. Each of the four takes the
 * first FAP of its mask and looks at no other.
 */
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
  // Rules are counted along with the entries, so `placeRules` has to give one entry for each rule,
  // in rule order.
  U32 ruleId = from;
  for (const Entry& entry : placeRules(entriesOn(aad, fapId), from, to)) {
    const auto rule = aad.ruleInfo(ruleId++);
    ASSERT(rule);
    visit(*rule, entry);
  }
}

}  // namespace

std::vector<Mox::Ptr<EntryBlock>> rangeChunks(const Entries& entries, U32 ruleStart, U32 ruleEnd) {
  std::vector<Mox::Ptr<EntryBlock>> chunks;
  // Also keeps the unsigned `ruleEnd - ruleStart` below from wrapping.
  if (ruleEnd <= ruleStart) return chunks;

  auto et = entries.entry().begin();
  U32 indexInBank = ruleStart;
  // Skips the blocks that lie wholly before the range. A start beyond the last entry runs off the
  // blocks and trips the assertion.
  for (;; ++et) {
    ASSERT(et);
    if (indexInBank < et->value->nofEntries()) break;
    indexInBank -= et->value->nofEntries();
  }
  ASSERT_AS("indexInBank < et->nofEntries()", indexInBank < et->value->nofEntries());

  // With blocks of 10 and 20 entries, rules 8 up to 15 give 2 entries from index 8 of the first
  // block, then 5 from the start of the second.
  for (U32 remaining = ruleEnd - ruleStart; remaining > 0; ++et, indexInBank = 0) {
    ASSERT(et);
    const EntryBlock& block = *et->value;
    const U32 n = std::min(remaining, block.nofEntries() - indexInBank);
    chunks.push_back(Mox::make<EntryBlock>(block.bankNo(), block.offset() + indexInBank, n));
    remaining -= n;
  }
  return chunks;
}

void writeRangeKeys(AradAclData& aad, const Fapmask& cmdmask, U32 from, U32 to) {
  const FapId fapId = *cmdmask.begin();
  TcamImages images(*aad.aacd(), fapId, aad.dbType());
  forRules(aad, fapId, from, to, [&](const RuleInfo& rule, const Entry& entry) {
    const auto key = rule.createKey(fapId, false);
    aad.compileRuleKey(key, aad.fapInfo(fapId)->aclNum(), fapId);
    // The image is taken from the encoded key, so compiling and encoding come first.
    key->encode();
    images.keyIs(entry, *key);
  });
}

void writeRangeActions(AradAclData& aad, const Fapmask& cmdmask, U32 from, U32 to) {
  const FapId fapId = *cmdmask.begin();
  TcamImages images(*aad.aacd(), fapId, aad.dbType());
  forRules(aad, fapId, from, to, [&](const RuleInfo& rule, const Entry& entry) {
    // The counter is set by the entry's own place, and both updates precede `buildAction`, whose
    // words go into the shadow.
    aad.updateCounterActionIngress(rule.ruleNum(), fapId, entry.offset, entry.bankNo);
    aad.updateDropAction(fapId, rule.action());
    images.actionIs(entry, rule.action()->buildAction(aad.aacd(), fapId).words());
  });
}

void copyRangeKeys(AradAclData& aad, const Fapmask& cmdmask, U32 from, U32 to) {
  const FapId fapId = *cmdmask.begin();
  const TcamCopier copier(*aad.aacd(), fapId, aad.dbType(), &aad);
  for (const auto& chunk : rangeChunks(entriesOn(aad, fapId), from, to)) copier.copyKeys(*chunk);
}

void copyRangeActions(AradAclData& aad, const Fapmask& cmdmask, U32 from, U32 to, bool lowFirst) {
  const FapId fapId = *cmdmask.begin();
  const TcamCopier copier(*aad.aacd(), fapId, aad.dbType(), &aad);
  for (const auto& chunk : rangeChunks(entriesOn(aad, fapId), from, to)) {
    copier.copyActions(*chunk, /*last=*/false, lowFirst);
  }
}

}  // namespace Hardware::Vorn::AradAcl
