// An aggregate's hardware data: its rules, its ports, and the entry managers' answers.

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "compile/PayloadWay.h"
#include "compile/RuleParts.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "mirroring/AradMirroringAclData.h"
#include "mirroring/MirroringFeatures.h"
#include "mirroring/MirroringHelper.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclMirroring");

namespace Hardware::Vorn::AradAcl {
namespace {

using Kyt::AclCreateError;
using Kyt::aclCreateErrorNone;

struct CompiledRule {
  AclCreateError error;
  Acl::Action action;
};

CompiledRule compileRule(AradAclData& aad, const Acl::AclSubConfig& rules, Acl::UniqueId id) {
  switch (aad.type()) {
    case Acl::ip: {
      const Acl::IpRuleConfig rule = rules.ipRuleById(id);
      return {aad.createIpAclRule(rule, {}, Acl::ip, id), rule.action};
    }
    case Acl::ipv6: {
      const Acl::Ip6RuleConfig rule = rules.ip6RuleById(id);
      return {aad.createIpAclRule({}, rule, Acl::ipv6, id), rule.action};
    }
    case Acl::mac: {
      const Acl::MacRuleConfig rule = rules.macRuleById(id);
      return {aad.createMacAclRule(id, rule), rule.action};
    }
  }
  ASSERT_AS("unexpected ACL key type", false);
}

/// One configured rule can become several entries, or none.
AclCreateError compileRules(const AggregateAcl& aggregate, AradMirroringAclData& aad) {
  const auto rules = aggregate.aclConfig()->currCfg();
  for (const auto& [sequence, id] : rules->ruleBySequence()) {
    const U32 first = aad.nofRules();
    const auto [error, action] = compileRule(aad, *rules, id);
    if (error != aclCreateErrorNone) return error;
    const U16 session = aggregate.globalIdBySequence(static_cast<U16>(sequence));
    for (U32 ruleId = first; ruleId < aad.nofRules(); ++ruleId) {
      aad.updateActionForAcl(ruleId, action, session);
    }
  }
  // Only rules that read the payload ever make way (`MirroringHelper::makeWay`).
  aad.compiledFromIs(aad.udfKeys() != 0 ? std::optional(aggregate.componentMap()) : std::nullopt);
  return aclCreateErrorNone;
}

void recordState(FapInfo& fap, EntriesState state) {
  for (const auto& [fapPortId, port] : fap.intfInfo()) port->stateIs(state);
  fap.stateIs(state);
}

void acceptEntries(FapInfo& fap, const Mox::Ptr<Reply>& reply) {
  for (const auto& [fapPortId, port] : fap.intfInfo()) port->repIs(reply);
  fap.repIs(reply);
  fap.stateIs(entriesAllocated);
}

}  // namespace

AclCreateError MirroringHelper::precreateAcl(const Kyt::AclKey& key, Acl::UniqueId id,
                                             U32 nofRules) {
  TRACE(5);
  const auto aggAcl = aggregateAcl(key);
  ASSERT_AS("aggAcl: aggregate ACL is missing", aggAcl);
  const AclFeature feature = aggAcl->feature();
  const AradTcam::Database db = featureToDbType(feature);
  ASSERT_AS("featureToDbTypeIteratorConst().isMemberOf( feature )", db != AradTcam::dbNone);
  TRACE(5, " aclKey=", key, " feature=", feature, " dbType=", db);

  AadPtr aad = aradAclMirroringData(key);
  if (!aad) aad = aradAclMirroringDataIs(key, id.val, db, entryRequest_, aacd_, true, feature);
  if (aad->restoringFromHwShadow()) {
    TRACE(0, " found aclData restore ", aad->restoringFromHwShadow());
    aad->replayedIs(true);
  } else {
    aad->numAclRulesIs(static_cast<U16>(aad->numAclRules() + nofRules));
  }
  return aclCreateErrorNone;
}

AclCreateError MirroringHelper::createAcl(const Mox::Ptr<AggregateAcl>& aggregate,
                                          const AadPtr& aad) {
  TRACE(8);
  // A word that finds no free engine while some wait for the ring is not yet a refusal.
  aad->udfTrialIs(aacd_->udfsAwaitRing());
  const AclCreateError error = compileRules(*aggregate, *aad);
  const bool trial = aad->udfTrial();
  aad->udfTrialIs(false);
  if (error == aclCreateErrorNone) return error;
  if (error == Kyt::aclCreateErrorNoUdf && trial && awaitEngines(*aad)) return aclCreateErrorNone;

  TRACE(1,
        error == Kyt::aclCreateErrorNoUdf ? " No UDF available, Could not create ACL "
                                          : " Could not create ACL ",
        aggregate->key(), " ( ", error, " )");
  cleanupAcl(aggregate->key());
  dropAggregateIfUnused(aggregate->key());
  return error;
}

bool MirroringHelper::editBeside(const Mox::Ptr<AggregateAcl>& aggregate, const AadPtr& aad) {
  const U64 version = rulesVersion(*aggregate).val;
  TRACE(5, " ", aad->key(), " to version ", version);
  // Rules that made way once are not made way for again.
  const bool madeWay = makingWay_.erase(aad->key()) != 0;
  const std::optional<AggAclComponentMap> before = aad->compiledFrom();
  if (aad->beginEditBeside(version)) {
    // The old entries read the payload engines of the old rules until they are erased, and a chip
    // applies an engine's change at once: the new rules share the engines that read the same
    // words, and take free ones for the others.
    std::vector<AradTcam::UdfKey> oldUdfs = aad->setUdfsAside();
    aad->udfTrialIs(!oldUdfs.empty());
    const AclCreateError compiled = compileRules(*aggregate, *aad);
    aad->udfTrialIs(false);
    if (compiled == aclCreateErrorNone) {
      aad->retiredUdfsIs(std::move(oldUdfs));
      // On a chip without room for both, the old entries go first; the others go from the old
      // copies to the new.
      aad->retireWhereNoRoomBeside(entryManagersOf(*this), aad->nofRules());
      ASSERT_SUCCESS(aad->allocEntries(aad->nofRules()));
      return true;
    }
    if (compiled == Kyt::aclCreateErrorNoUdf && !madeWay && before &&
        makeWay(*aggregate, *aad, *before, oldUdfs)) {
      return true;
    }
    aad->takeUdfsBack(oldUdfs);
    TRACE(5, " ", aad->key(), " needs what its old rules hold");
  }
  // Entries still to come on some FAP, or payload engines: the ports go without until the new
  // entries are written. The old entries read their engines until the ring has erased them, so
  // the new words may have to wait for those engines (`awaitEngines`).
  destroyAcl(aad->key());
  aad->releaseUdfsAfterRing();
  aad->aclVersionIs(version);
  if (createAcl(aggregate, aad) != aclCreateErrorNone) return false;
  if (aad->nofRules() != 0) ASSERT_SUCCESS(aad->allocEntries(aad->nofRules()));
  return true;
}

bool MirroringHelper::makeWay(const AggregateAcl& aggregate, AradMirroringAclData& aad,
                              const AggAclComponentMap& before,
                              const std::vector<AradTcam::UdfKey>& oldUdfs) {
  const std::set<PayloadWord> kept = wordsRead(aad.type(), *aggregate.aclConfig()->currCfg());
  const auto forgetRules = [&aad] {
    // What they took goes at once: no entry reads it.
    aad.nofRulesIs(0);
    aad.ruleInfoDelAll();
    aad.freeAllUdf();
    aad.udfKeyDelAll();
  };
  const auto compiled = [&](bool halves) {
    // The old rules, merged again from the filters that they were compiled from.
    AggregateAcl old(aggregate.key(), aggregate.feature());
    for (const auto& [name, component] : before) old.componentIs(name, component);
    buildAggAclConfig(componentMapToPrioSet(before), old);
    const auto copiesNothing = [](Acl::Action) { return Acl::deny; };
    if (relaxRules(aad.type(), *old.aclConfig()->currCfg(), kept, halves, copiesNothing).empty()) {
      return false;
    }
    forgetRules();
    aad.udfTrialIs(true);
    const AclCreateError error = compileRules(old, aad);
    aad.udfTrialIs(false);
    if (error == aclCreateErrorNone) return true;
    TRACE(5, " ", aad.key(), " finds no engine for the halves that make way ( ", error, " )");
    forgetRules();
    return false;
  };
  // Without a free engine for a half, the rules that make way read only words that the new rules
  // read too, which the old rules hold.
  if (!compiled(true) && !compiled(false)) return false;
  TRACE(5, " ", aad.key(), " makes way for its new rules, whose payload engines are in use");
  aad.compiledFromIs(std::nullopt);
  // Another version than any that the filters have: a warm start meanwhile writes the filters'.
  aad.aclVersionIs(Acl::UniqueId::fresh().val);
  aad.retiredUdfsIs(oldUdfs);
  aad.retireWhereNoRoomBeside(entryManagersOf(*this), aad.nofRules());
  ASSERT_SUCCESS(aad.allocEntries(aad.nofRules()));
  makingWay_.insert(aad.key());
  return true;
}

bool MirroringHelper::awaitEngines(AradMirroringAclData& aad) {
  if (!aacd_->udfsAwaitRing()) return false;
  TRACE(5, " ", aad.key(), " waits for payload engines that erased entries still read");
  // The words compiled so far took free engines, or shared held ones: neither is read by entries
  // of these rules yet.
  destroyAcl(aad.key());
  aad.freeAllUdf();
  aad.udfKeyDelAll();
  awaitingEngines_.insert(aad.key());
  return true;
}

void MirroringHelper::compileAwaitingEngines() {
  // Each waiting aggregate, dropped where its data or its configuration has gone meanwhile.
  const auto walk = [this](std::set<Kyt::AclKey>& keys, const auto& serve) {
    for (const Kyt::AclKey& key : std::set(keys)) {
      const AadPtr aad = aradAclMirroringData(key);
      const auto aggregate = aggregateAcl(key);
      if (!aad || !aggregate) {
        keys.erase(key);
        continue;
      }
      serve(key, aad, aggregate);
    }
  };
  walk(awaitingEngines_, [this](const Kyt::AclKey& key, const AadPtr& aad, const auto& aggregate) {
    aad->aclVersionIs(rulesVersion(*aggregate).val);
    aad->udfTrialIs(true);
    const AclCreateError error = compileRules(*aggregate, *aad);
    aad->udfTrialIs(false);
    if (error != aclCreateErrorNone) {
      destroyAcl(key);
      aad->freeAllUdf();
      aad->udfKeyDelAll();
      if (error == Kyt::aclCreateErrorNoUdf && aacd_->udfsAwaitRing()) return;
      awaitingEngines_.erase(key);
      TRACE(1, " Could not create ACL ", key, " ( ", error, " )");
      if (error == Kyt::aclCreateErrorNoUdf) {
        Mox::log(VORN_UDF_ACL_HW_RESOURCE_FULL);
        aacd_->udfResourceErrorIs(true);
      }
      failAwaiting(aad);
      return;
    }
    awaitingEngines_.erase(key);
    TRACE(5, " ", key, " has its payload engines, and asks for its entries");
    ASSERT_SUCCESS(aad->allocEntries(aad->nofRules()));
    // Ports that came while it had no rules have no number yet.
    for (const auto& [variant, aclKey] : intfAclVariantToAclKey()) {
      if (aclKey != key || aad->intfMapping(variant.intfId)) continue;
      if (!numberPort(variant.intfId, aad)) {
        TRACE(1, " ", variant.intfId, " finds no number for ", key);
        reportResourceError();
      }
    }
    srcAclStateVersionInc();
  });
  // Rules that made way, once they are written and the ring has erased the old entries, whose
  // payload engines are then free.
  walk(makingWay_, [this](const Kyt::AclKey& key, const AadPtr& aad, const auto& aggregate) {
    if (!aad->editableBeside() || aacd_->udfsAwaitRing()) return;
    TRACE(5, " ", key, " has made way, and takes its new rules");
    editBeside(aggregate, aad);
    srcAclStateVersionInc();
  });
}

void MirroringHelper::failAwaiting(const AadPtr& aad) {
  for (const auto& [fapId, fap] : aad->fapInfo()) recordState(*fap, entriesAllocFailed);
  reportResourceError();
  srcAclStateVersionInc();
}

// Once its entries are installed, where a range checker may have come free while they were on their
// way.
void MirroringHelper::noteRangeCheckerWanted(const AradMirroringAclData& aad) {
  if (!aad.rangeCheckerWanted()) return;
  TRACE(5, " ", aad.key(), " matches a port range without a range checker");
  rangeCheckerWaiters_.note(aad.key());
  aacd_->rangeCheckerWaitsIs()->recheck();
}

// No rule drops, so the old entries may stay wherever the new ones fit after them: without room
// for both, the aggregate keeps its prefixes.
void MirroringHelper::rebuildForRangeCheckers() {
  const auto wants = [this](const Kyt::AclKey& key) {
    const AadPtr aad = aradAclMirroringData(key);
    return aad && aad->rangeCheckerWanted();
  };
  rangeCheckerWaiters_.walk(wants, [this](const Kyt::AclKey& key) {
    const AadPtr aad = aradAclMirroringData(key);
    const auto aggregate = aggregateAcl(key);
    if (!aggregate || aad->udfKeys() != 0 || !aad->takesFreeRangeChecker() ||
        aad->aclVersion() != rulesVersion(*aggregate).val ||
        !aad->fitsBeside(entryManagersOf(*this), aad->nofRules())) {
      return;
    }
    TRACE(5, " ", key, " is written again, now that a range checker is free");
    editBeside(aggregate, aad);
  });
}

AclCreateError MirroringHelper::createDefaultRule(const Kyt::AclKey& key) {
  const AadPtr aad = aradAclMirroringData(key);
  ASSERT(aad);
  const AclCreateError error = aad->createIpHwRule(Mox::make<Ipv4v6RuleInfo>(
      key.type, Acl::IpRuleConfig{.action = Acl::deny}, Acl::Ip6RuleConfig{.action = Acl::deny},
      Kyt::IpSubrule(), Acl::UniqueId::fresh()));
  if (error == aclCreateErrorNone) aad->updateActionForAcl(aad->nofRules() - 1, Acl::deny, 0);
  return error;
}

void MirroringHelper::destroyAcl(const Kyt::AclKey& key) {
  TRACE(5, " ", key);
  const AadPtr aad = aradAclMirroringData(key);
  if (!aad) return;
  TRACE(5, " ", aad->name(), " ", aad->type());
  ASSERT_SUCCESS(aad->freeEntries());
  aad->nofRulesIs(0);
  aad->ruleInfoDelAll();
}

void MirroringHelper::cleanupAcl(const Kyt::AclKey& key) {
  TRACE(5, " ", key);
  const AadPtr aad = aradAclMirroringData(key);
  if (!aad) return;
  destroyAcl(key);
  awaitingEngines_.erase(key);
  makingWay_.erase(key);
  // Its entries read their engines until the ring has erased them.
  aad->releaseUdfsAfterRing();
  ASSERT_SUCCESS(aad->releaseIntfs());
  ASSERT(!aad->nofInterfaces());
  ASSERT(!aad->nofFaps());
  aacd_->aclNotInShadowDel(key);
  aradAclMirroringDataDel(key);
}

bool MirroringHelper::addPortToAcl(IntfId intf, const AadPtr& aad) {
  TRACE(5, " ", intf);
  if (!aacd_->intfMapping(intf)) {
    TRACE(5, " Intf ", intf, " not in intfCollection");
    return true;
  }
  if (aad->intfMapping(intf) && !aad->boundPort(intf)->restoringFromHwShadow() &&
      !aad->leavingPort(intf)) {
    TRACE(5, " ", intf, " already has a mapping to this ACL");
    removePortFromAcl(intf, aad);
  }
  TRACE(5, " Processing intf ", intf);
  if (const AadPtr other = fieldHolder(intf, *aad)) {
    TRACE(1, " ", intf, " selects ", other->key(), " by the field of ", aad->key());
    srcAclRefusalIs(Mox::concat("the port's ", familyName(other->type()),
                                " mirroring filter uses the same key bits"));
    return false;
  }
  if (fieldHeldElsewhere && fieldHeldElsewhere(intf, aad->portKeyGenVarType())) {
    TRACE(1, " ", intf, " selects another feature's ACL by the field of ", aad->key());
    refuseForTapAggregation(intf, aad->type());
    return false;
  }

  if (claimRestoredPort(intf, *aad)) return true;
  if (aad->intfMapping(intf)) {
    TRACE(5, " ", intf, " already has a mapping to this ACL");
    removePortFromAcl(intf, aad);
  }
  // Without rules there is nothing to select, but the interface holds the data all the same.
  if (aad->nofRules() != 0 && !numberPort(intf, aad)) return false;
  aad->refCountInc();
  return true;
}

bool MirroringHelper::numberPort(IntfId intf, const AadPtr& aad) {
  const FapId fapId = fapOf(intf);
  const auto refuse = [&] {
    srcAclRefusalIs(Mox::concat(aacd_->hwVornStatus()->fapName(fapId), " has no ",
                                familyName(aad->type()), " mirroring number left"));
    // The number that a restored aggregate holds, of this port or another, or one that a warm
    // start keeps for a tap port or gives a tap policy that a cold start serves after the
    // filters, may come back, and the port then asks again.
    awaitNumber(intf, fapId, *aad);
    return false;
  };
  awaitsUnshared_.erase({intf, aad->type()});
  // Once the engine has been through and found no number, the refusal is the answer.
  const bool mayWait = answeringNow_ != std::pair(intf, aad->type());
  // A port that comes to the data's number on the FAP takes no number of its own.
  const bool joins = static_cast<bool>(aad->fapInfo(fapId));
  if (const auto fap = aad->fapInfo(fapId); !fap) {
    claimKeptNumber(*aad, intf);
  } else if (!fap->aclNum()) {
    // Another port waits there for the number to come. Asked again, the port may take for both
    // the number of a use that a cold start serves after them.
    if (!mayWait) return refuse();
    if (takeFromLaterUse(intf, *aad) && fap->setAclNum() != success) {
      TRACE(1, " ", intf, " finds the number freed for ", aad->key(), " taken on FAP ", fapId);
    }
    noteTurn(intf, fapId, *aad);
    bindPort(intf, aad, true);
    return true;
  } else if (mayWait && sharerHasEntries(intf, *aad)) {
    TRACE(5, " ", intf, " waits until the number of ", aad->key(), " is shared no more");
    srcAclRefusalIs(Mox::concat(aacd_->hwVornStatus()->fapName(fapId), " has no ",
                                familyName(aad->type()), " mirroring number left"));
    awaitsUnshared_[{intf, aad->type()}] = aad->portKeyGenVarType();
    return false;
  } else if (!unshareForAnotherPort(intf, *aad)) {
    TRACE(1, " ", intf, " finds the number of ", aad->key(), " lent on FAP ", fapId);
    return refuse();
  }
  const auto numbered = [&] {
    if (aad->allocFapInfo(fapId) == success) return true;
    ASSERT_SUCCESS(aad->delFapInfo(fapId));
    return false;
  };
  // One that waits for the restore's copies takes its number once they have run, whoever puts
  // the port on meanwhile.
  const bool awaitsCopies = !joins && aacd_->restoreCopiesVersion() != 0 &&
                            aacd_->warmStartHolds()->awaitsCopies(
                                aad->numberPool(fapId), {.intf = intf, .acl = aad->key()});
  const bool free = !awaitsCopies && numbered();
  // The number that the port's last aggregate leaves goes to a use that a cold start serves first.
  const bool passesOn = !free && !awaitsCopies && !earlierUseWaits(intf, *aad);
  const bool borrowed = passesOn && borrowNumber(intf, aad);
  if (free || borrowed || (passesOn && releaseRestoredNumber(intf, *aad) && numbered()) ||
      (passesOn && releaseLeavingNumber(fapId, *aad) && numbered()) ||
      (takeFromLaterUse(intf, *aad) && numbered())) {
    noteTurn(intf, fapId, *aad);
    // A number that a warm start held comes with places that its last user's entries had, and
    // the restore's copies may bring the port's selection of it ahead of the new entries.
    if (askedForNumber_ == std::pair(intf, aad->key())) aad->actionsAheadIs(fapId);
    // The engine may pass the port on to another aggregate in this turn: only the one that it
    // ends with is written beside the old one.
    bindPort(intf, aad, borrowed);
    return true;
  }
  if (!mayWait) return refuse();
  TRACE(5, " ", intf, " takes ", aad->key(), " without a number on FAP ", fapId, " for now");
  aad->fapInfoIs(fapId, aad.ptr());
  noteTurn(intf, fapId, *aad);
  bindPort(intf, aad, true);
  return true;
}

void MirroringHelper::noteTurn(IntfId intf, FapId fapId, const AradMirroringAclData& aad) {
  const auto fap = aad.fapInfo(fapId);
  aacd_->warmStartHolds()->reached(aad.numberPool(fapId), intf, aad.key(), fap && fap->aclNum());
}

void MirroringHelper::askForNumberAgain(const PoolOnFap& pool, const NumberWaiter& waiter) {
  if (!askEngineAgain) return;
  // The restore's copies read the shadow as the ring reaches them: a number that was in use at
  // the start would bring the chips the waiter's key and selection before its actions, beside
  // what the number's last user left. It is asked again once they have run.
  if (aacd_->warmStartHolds()->waitsForCopies(pool, waiter)) return;
  // The engine has put the port on again and is not through yet: the port is asked once it is.
  if (const MirroringIntfAclVariant variant{waiter.intf, waiter.acl.type};
      entriesOnceSettled_.contains(variant)) {
    askedOnceSettled_.insert(variant);
    return;
  }
  askedForNumber_ = {waiter.intf, waiter.acl};
  askEngineAgain(waiter.intf, waiter.acl.type);
  askedForNumber_.reset();
}

bool MirroringHelper::takeFromLaterUse(IntfId intf, const AradMirroringAclData& aad) {
  if (askedForNumber_ != std::pair(intf, aad.key())) return false;
  const FapId fapId = fapOf(intf);
  const PoolOnFap pool = aad.numberPool(fapId);
  const NumberWaiter waiter{.intf = intf, .acl = aad.key()};
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  if (tapNumbersShared(fapId, aad)) return takeFromTapAggregation(intf, fapId, aad);
  if (!holds.hasLaterClaimant(pool, waiter)) return false;
  while (const auto later = holds.laterClaimantThatWaits(pool, waiter)) {
    const AadPtr holder = aradAclMirroringData(later->acl);
    if (!holder || holder.ptr() == &aad || !settledOn(*holder, fapId)) continue;
    std::vector<IntfId> ports;
    for (const auto& [fapPortId, port] : holder->fapInfo(fapId)->intfInfo()) {
      ports.push_back(port->intf());
    }
    TRACE(5, " ", holder->key(), " gives its number on FAP ", fapId, " to ", aad.key());
    for (IntfId port : ports) removePortFromAcl(port, holder);
    holder->fapInfoIs(fapId, holder.ptr());
    for (IntfId port : ports) {
      bindPort(port, holder, true);
      holder->refCountInc();
    }
    return true;
  }
  return false;
}

bool MirroringHelper::awaitNumber(IntfId intf, FapId fapId, const AradMirroringAclData& aad) {
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  const PoolOnFap pool = aad.numberPool(fapId);
  const bool held = holds.holds(pool);
  if (!held && (!holds.replaying() || !tapNumbersShared(fapId, aad))) return false;
  const NumberWaiter waiter{.intf = intf, .acl = aad.key()};
  if (held) {
    holds.wait(pool, waiter);
  } else {
    holds.waitForReplay(pool, waiter);
  }
  return true;
}

bool MirroringHelper::takeFromTapAggregation(IntfId intf, FapId fapId,
                                             const AradMirroringAclData& aad) {
  const WarmStartHolds& holds = *aacd_->warmStartHolds();
  if (holds.replaying() || holds.keepsForAnother(aad.numberPool(fapId)) || !takeNumberElsewhere) {
    return false;
  }
  TRACE(5, " ", aad.key(), " takes its number on FAP ", fapId, " from tap aggregation");
  return takeNumberElsewhere(fapId, aad.portKeyGenVarType(), aad.numberPool(fapId),
                             {.intf = intf, .acl = aad.key()});
}

bool MirroringHelper::earlierUseWaits(IntfId intf, const AradMirroringAclData& aad) const {
  const FapId fapId = fapOf(intf);
  if (!aacd_->warmStartHolds()->anyTurnWaits() || tapNumbersShared(fapId, aad)) return false;
  const auto stillWaits = [&](const NumberWaiter& user) {
    const AadPtr waiting = aradAclMirroringData(user.acl);
    const auto port = waiting ? waiting->boundPort(user.intf) : nullptr;
    return user.intf != intf && port && !port->fap()->aclNum();
  };
  const auto stillHolds = [&](const NumberWaiter& user) {
    const AadPtr holder = aradAclMirroringData(user.acl);
    const auto fap = holder ? holder->fapInfo(fapId) : nullptr;
    return fap && fap->aclNum() && !holder->boundPort(intf);
  };
  const PoolOnFap pool = aad.numberPool(fapId);
  return aacd_->warmStartHolds()->waitedBefore(pool, {.intf = intf, .acl = aad.key()}, stillWaits,
                                               stillHolds, unreachedNumbers(intf, pool));
}

size_t MirroringHelper::unreachedNumbers(IntfId intf, const PoolOnFap& pool) const {
  // Such a number goes to a use that a cold start serves after the asker, or back to the pool.
  return std::ranges::count_if(restoredNumbers_, [&](const auto& restored) {
    const auto& [fapId, feature, number] = restored.first;
    const AadPtr& holder = restored.second;
    return fapId == pool.fapId && !holder->replayed() && !holder->boundPort(intf) &&
           aradAclMirroringData(holder->key()) == holder &&
           shareNumbers(holder->numberPool(fapId), pool);
  });
}

bool MirroringHelper::tapNumbersShared(FapId fapId, const AradMirroringAclData& aad) const {
  // Those that the start keeps for the policies that their engine has still to build, too.
  return (fieldNumberedElsewhere && fieldNumberedElsewhere(fapId, aad.portKeyGenVarType())) ||
         aacd_->warmStartHolds()->keepsForAnother(aad.numberPool(fapId));
}

bool MirroringHelper::settledOn(const AradMirroringAclData& aad, FapId fapId) const {
  const auto fap = aad.fapInfo(fapId);
  if (aradAclMirroringData(aad.key()).ptr() != &aad || !fap || !fap->aclNum() ||
      !fap->intfInfos() || aad.numberShared(fapId) || fap->state() != entriesInstalled) {
    return false;
  }
  for (const auto& [fapPortId, ii] : fap->intfInfo()) {
    const IntfId port = ii->intf();
    if (ii->restoringFromHwShadow() || aad.heldPort(port) || aad.leavingPort(port) ||
        handovers_.contains(port) || restoredPorts_.contains(port) ||
        entriesOnceSettled_.contains({port, aad.type()})) {
      return false;
    }
  }
  return true;
}

void MirroringHelper::bindPort(IntfId intf, const AadPtr& aad, bool onceSettled) {
  ASSERT_SUCCESS(aad->fapInfo(fapOf(intf))->allocIntfInfo(intf));
  aad->boundPort(intf)->restoringFromHwShadowIs(false);
  // During a warm start's replay the port passes through aggregates of some of its filters; it
  // keeps what it restored until the replay is through (MirroringHelper::handOver).
  if (restoredSelection(intf, *aad)) aad->heldPortIs(intf, true);
  if (!onceSettled) {
    ASSERT_SUCCESS(aad->allocIntfEntries(aad->nofRules(), intf));
    return;
  }
  entriesOnceSettled_[{intf, aad->type()}] = aad;
  settle_.schedule();
}

bool MirroringHelper::unshareForAnotherPort(IntfId intf, const AradMirroringAclData& aad) {
  const FapId fapId = fapOf(intf);
  const auto own = aad.fapInfo(fapId);
  if (!own || !own->aclNum() || !aad.numberShared(fapId)) return true;
  for (const auto& [variant, borrower] : entriesOnceSettled_) {
    const auto fap = borrower->fapInfo(fapId);
    if (fapOf(variant.intfId) != fapId || aradAclMirroringData(borrower->key()) != borrower ||
        !fap || fap->aclNum() != own->aclNum() || !borrower->numberShared(fapId)) {
      continue;
    }
    TRACE(5, " ", borrower->key(), " takes a number of its own on FAP ", fapId);
    if (borrower->renumber(fapId)) return true;
    // The port gives up a number of its own as the engine takes it off there, in this turn: the
    // borrower takes that one once the engine is through (`requestEntriesOnceSettled`).
    return leavesNumberOfItsOwn(intf, borrower->numberPool(fapId));
  }
  return true;
}

bool MirroringHelper::sharerHasEntries(IntfId intf, const AradMirroringAclData& aad) const {
  const FapId fapId = fapOf(intf);
  const auto own = aad.fapInfo(fapId);
  if (!own || !own->aclNum() || !aad.numberShared(fapId)) return false;
  // One that waits to ask for its entries takes a number of its own instead
  // (`unshareForAnotherPort`).
  return std::ranges::none_of(entriesOnceSettled_, [&](const auto& waiting) {
    const auto& [variant, borrower] = waiting;
    const auto fap = borrower->fapInfo(fapId);
    return fapOf(variant.intfId) == fapId && aradAclMirroringData(borrower->key()) == borrower &&
           fap && fap->aclNum() == own->aclNum() && borrower->numberShared(fapId);
  });
}

void MirroringHelper::askAgainOnceUnshared() {
  if (!askEngineAgain) return;
  // A port that still finds the number shared waits again.
  for (const auto& [place, field] : std::exchange(awaitsUnshared_, {})) {
    askEngineAgain(place.first, place.second);
  }
}

bool MirroringHelper::leavesNumberOfItsOwn(IntfId intf, const PoolOnFap& pool) const {
  const FapId fapId = fapOf(intf);
  const auto found = restoredPorts_.find(intf);
  if (found == restoredPorts_.end()) return false;
  return std::ranges::any_of(found->second, [&](const AadPtr& leaving) {
    const auto fap = leaving->fapInfo(fapId);
    return leaving->leavingPort(intf) && aradAclMirroringData(leaving->key()) == leaving && fap &&
           fap->intfInfos() == 1 && fap->aclNum() && !leaving->numberShared(fapId) &&
           shareNumbers(leaving->numberPool(fapId), pool);
  });
}

/// The port's field is shared with tap aggregation, so the number that the port had before a warm
/// start for a tap-aggregation policy may be kept for it, and goes to whichever comes first; one
/// that other ports of the policy's set shared stays with the set.
void MirroringHelper::claimKeptNumber(AradMirroringAclData& aad, IntfId intf) {
  const auto mapping = aacd_->intfMapping(intf);
  if (!mapping) return;
  const FapId fapId = mapping->fapId();
  const U16 number = aacd_->warmStartHolds()->claim(
      aad.numberPool(fapId), [&] { return std::set<NumberHolder>{mapping->fapPortId()}; });
  if (!number) return;
  TRACE(5, " ", aad.key(), " takes the number ", number, " that ", intf, " had on fap ", fapId);
  aad.fapInfoIs(fapId, &aad)->aclNumIs(number);
}

void MirroringHelper::refuseForTapAggregation(IntfId intf, Acl::AclType type) {
  const char* family = familyName(type);
  const auto& conflict = VORN_MIRRORING_TAPAGG_PORT_CONFLICT;
  const char* refused = "mirroring filter";
  const char* holder = "tap-aggregation policy";
  Mox::log(conflict, family, refused, intf, family, holder);
  srcAclRefusalIs(Mox::format(conflict.format, family, refused, intf, family, holder));
}

MirroringHelper::AadPtr MirroringHelper::fieldHolder(IntfId intf,
                                                     const AradMirroringAclData& aad) const {
  for (Acl::AclType type : {Acl::ip, Acl::ipv6, Acl::mac}) {
    const AadPtr other = aradAclMirroringData(intfAclVariantToAclKey({intf, type}));
    if (other && other.ptr() != &aad && other->boundPort(intf) && !other->leavingPort(intf) &&
        shareKeyGenField(other->portKeyGenVarType(), aad.portKeyGenVarType())) {
      return other;
    }
  }
  return nullptr;
}

bool MirroringHelper::holdsField(IntfId intf, PortKeyGenVarType field) const {
  for (Acl::AclType type : {Acl::ip, Acl::ipv6, Acl::mac}) {
    const AadPtr aad = aradAclMirroringData(intfAclVariantToAclKey({intf, type}));
    if (aad && aad->boundPort(intf) && shareKeyGenField(aad->portKeyGenVarType(), field)) {
      return true;
    }
  }
  // A filter that waits for a number, at a start or for one that another aggregate shares, keeps
  // the port as one installed does, so the port goes to the feature that it goes to on a cold
  // start, whether or not the number comes.
  for (const auto& [place, held] : awaitsUnshared_) {
    if (place.first == intf && shareKeyGenField(held, field)) return true;
  }
  return std::ranges::any_of(mirroringFeatureTable, [&](const MirroringFeature& row) {
    return shareKeyGenField(row.portKeyGenVarType, field) &&
           aacd_->warmStartHolds()->waits(
               row.feature,
               [&](const PoolOnFap&, const NumberWaiter& waiter) { return waiter.intf == intf; });
  });
}

void MirroringHelper::removePortFromAcl(IntfId intf, const AadPtr& aad) {
  TRACE(5, " Remove acl from intf ", intf);
  // A port that was held never selected this aggregate, and its key is another's.
  const bool held = aad->heldPortDel(intf);
  ASSERT_SUCCESS(aad->freeIntfEntries(intf, {}, held));
  ASSERT_SUCCESS(aad->releaseIntf(intf, {}));
  aad->refCountDec();
  if (!awaitsUnshared_.empty()) askUnshared_.schedule();
}

void MirroringHelper::handleEntryReply(U32 id) {
  TRACE(5, ": ReqId:", id);
  FAST_TRACE(5, ": ReqId:", id);
  const auto reply = entryReply_->reply(id);
  if (!reply || dbTypeToFeature(reply->dbType()) == featureNone) return;
  TRACE(5, " : Reply dbType ", reply->dbType());
  FAST_TRACE(5, " : Reply dbType ", reply->dbType());
  const auto req = entryRequest_->request(id);
  ASSERT(req);
  const AadPtr aad = aradAclMirroringData(aacd_->mirroringRequests(id));
  ASSERT(aad);
  const auto fapInfo = aad->fapInfo(reply->fapId());
  ASSERT(fapInfo);
  TRACE(5, ", Status: ", reply->status(), ", noe : ", reply->nofEntries());
  TRACE(5, "  acl: ", aad->key(), ", fapNo: ", reply->fapId(), "  fapPortNo: ", reply->fapPortId());

  aad->stateIs(entriesAllocPending);
  switch (reply->status()) {
    case pending:
      recordState(*fapInfo, entriesAllocPending);
      break;
    case success:
      acceptEntries(*fapInfo, reply);
      // Entries that were taken over from the shadow are in the chip already.
      if (req->entries()) break;
      fapInfo->installEntries();
      if (aad->allEntriesInstalled()) noteRangeCheckerWanted(*aad);
      aad->aclProcessed();
      if (mirrorAclResourceError_) Mox::log(VORN_MIRRORING_ACL_HW_RESOURCE_NORMAL);
      mirrorAclResourceErrorIs(false);
      break;
    case failure:
      recordState(*fapInfo, entriesAllocFailed);
      aad->deleteRequest(id);
      TRACE(7, " failure for rep ", id);
      FAST_TRACE(7, " failure for rep ", id);
      reportResourceError();
      break;
  }
  if (reply->status() != pending) handOverPorts(*fapInfo);
  srcAclStateVersionInc();
}

void MirroringHelper::reportResourceError() {
  Mox::log(VORN_MIRRORING_ACL_HW_RESOURCE_FULL);
  mirrorAclResourceErrorIs(true);
}

}  // namespace Hardware::Vorn::AradAcl
