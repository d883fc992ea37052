// The steps that put an ACL's keys and actions into the shadow and onto one FAP, or take them off.
// Each step checks that the one before it has run, by the FAP's state in the ACL's record.

#include <cstdio>

#include "common/AradAclCommonData.h"
#include "compile/RuleCounters.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/EntryRequest.h"
#include "shadow/HwShadow.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using SchanAccel::Fapmask;

// Counts every entry that the blocks hold, whatever the number of rules, so an erase that goes by
// this list leaves none behind.
std::vector<Entry> allOf(const Entries& entries) {
  U32 count = 0;
  for (const auto& [key, block] : entries.entry()) count += block->nofEntries();
  return placeRules(entries, 0, count);
}

void eraseActions(const AradAclData& acl, FapId fapId, const std::vector<Entry>& entries) {
  TcamImages images(*acl.aacd(), fapId, acl.dbType());
  TcamActionRuns actions(images);
  for (const Entry& entry : entries) {
    TRACE(6, " bank ", entry.bankNo, " offset ", entry.offset);
    actions.actionDel(entry);
  }
  actions.flush();
}

/// A FAP that was replaced by one of another type starts with a new pool.
void provideEgressCounterPool(AradAclCommonData& aacd, FapId fapId) {
  const FapType fapType = aacd.hwVornStatus()->fapType(fapId);
  const auto pool = aacd.egressAclCountersHelper(fapId);
  // A pool is deleted only if its type differs from the FAP's present one; the call below then
  // names the type to start with.
  if (pool && pool->fapType() != fapType) aacd.egressAclCountersHelperDel(fapId);
  aacd.egressAclCountersHelperIs(fapId, fapType);
}

void pointAtPolicer(const AradAclData& acl, TcamHwAction& action, PolicerIndex policer) {
  using enum AradTcam::Database;
  const auto isOneOf = [&](std::initializer_list<AradTcam::Database> databases) {
    return std::ranges::count(databases, acl.dbType()) > 0;
  };
  ASSERT_AS(
      "dbType() == AradTcam::dbIpQos_ || dbType() == AradTcam::dbMacQos_ || dbType() == "
      "AradTcam::dbIp6Qos_ || dbType() == AradTcam::dbIp6QosIsem_ || ( aacd()->pdpEnabled() && ( "
      "dbType() == AradTcam::dbPdpIp_ || dbType() == AradTcam::dbPdpIp6_ || dbType() == "
      "AradTcam::dbPdpNonIp_ || dbType() == AradTcam::dbPdpTunnel_ || dbType() == "
      "AradTcam::dbPdpMpls_ ) )",
      isOneOf({dbIpQos, dbMacQos, dbIp6Qos, dbIp6QosIsem}) ||
          (acl.aacd()->pdpEnabled() &&
           isOneOf({dbPdpIp, dbPdpIp6, dbPdpNonIp, dbPdpTunnel, dbPdpMpls})));
  // The field is odd for every policer: 0 gives 1 and 5 gives 11, so policer 0 can be told from a
  // field of 0.
  action.fieldIs(AradTcam::TcamAction::policer, 2 * policer + 1);
}

}  // namespace

// When the entries are shared there is one reply for the whole FAP and the port id goes unused;
// otherwise the port has its own. The result can be null, but the FAP, and for unshared entries
// the port too, must already be known to the ACL.
Mox::Ptr<Reply> AradAclData::replyFor(FapId fapId, FapPortId fapPortId) const {
  const auto fap = fapInfo(fapId);
  ASSERT(fap);
  if (isFapEntriesShared()) return fap->rep();

  const auto intfInfo = fap->intfInfo(checkedFapPortId(fapPortId));
  ASSERT(intfInfo);
  return intfInfo->rep();
}

// Null means that nothing is allocated yet, and the four steps that call this then report success
// and leave shadow, hardware and state as they were. updateHwShadowAclInfo, in contrast, fails
// when it has no reply.
Mox::Ptr<Reply> AradAclData::replyToWrite(const Fapmask& cmdmask,
                                          const FapPortInfo& fapPortInfo) const {
  ASSERT(cmdmask.fapIds() == 1);
  const FapId fapId = *cmdmask.begin();
  const auto reply = replyFor(fapId, fapPortInfo.fapPortId);
  if (!reply) {
    TRACE(0, " No entries allocated for fap: ", fapId, " and aclLabel: ", fapPortInfo.fapPortId,
          " yet");
    return nullptr;
  }
  // updateHwTcamActionEntries takes the last block without a check of its own and relies on there
  // being one.
  ASSERT_AS("et", reply->entries() && reply->entries()->entrys() > 0);
  return reply;
}

std::vector<Entry> AradAclData::ruleEntries(const Reply& reply) const {
  // An ACL that is being restored has no rules until the configuration is replayed, and a version
  // kept from before the restart has none at all.
  const bool ruleless = restoringFromHwShadow_ || (heldRestored_ && !nofRules_);
  // While restoring, nofRules_ can be 0 although the record counts 12 entries; numEntries then
  // yields the 12 places.
  const U32 numRules = ruleless ? hwShadow()->aclInfoPtr(aclInfoIndex_)->numEntries : nofRules_;
  ASSERT(numRules);
  return placeRules(*reply.entries(), 0, numRules);
}

// The FAP's state in the record enforces the order of the steps. An install enters
// updating_hw_shadow here, updating_hw when the keys are copied to hardware, deleting_hw when the
// actions are, and acl_installed on the ring's report. A removal enters deleting_hw_shadow here
// and deleting_hw when the hardware actions are erased, and the FAP leaves the record once the
// hardware keys are erased. The step that puts actions into the shadow checks the state but does
// not change it.
VornAclStatus AradAclData::updateHwShadowTcamEntries(const Fapmask& cmdmask,
                                                     const FapPortInfo& fapPortInfo, bool update,
                                                     const Mox::Ptr<Entries>& entriesToClear) {
  TRACE(5, " cmdmask: ", cmdmask, " update: ", update);
  FAST_TRACE(5, " acl=", key_, " cmdmask=", cmdmask, " update=", update);
  const FapId fapId = *cmdmask.begin();
  if (entriesToClear) {
    TRACE(5, ": called for clearing entries. ", key_, " cmdmask ", cmdmask);
    ASSERT(!update);
    // Entries handed in for clearing need not be those of the present reply, so neither the reply
    // nor the FAP's state is consulted or changed.
    eraseKeys(fapId, allOf(*entriesToClear));
    return success;
  }
  const auto reply = replyToWrite(cmdmask, fapPortInfo);
  if (!reply) return success;

  if (update) {
    ASSERT_AS(
        "( aclInfo->aclState[ fapId ] == updating_aclinfo ) || "
        "( aclInfo->aclState[ fapId ] == updating_hw_shadow )",
        shadowState(fapId) == updating_aclinfo || shadowState(fapId) == updating_hw_shadow);
    hwShadow()->aclInfoAclStateIs(fapId, aclInfoIndex_, updating_hw_shadow);
    writeRuleKeys(fapId, fapPortInfo.fapPortId, ruleEntries(*reply));
  } else {
    // No earlier state is demanded, so a removal can begin wherever an install has got to.
    hwShadow()->aclInfoAclStateIs(fapId, aclInfoIndex_, deleting_hw_shadow);
    // Every entry that the reply holds goes: an edit that frees the old entries in place has the
    // new version's rules by then, whose count need not be the reply's.
    eraseKeys(fapId, allOf(*reply->entries()));
  }
  return success;
}

void AradAclData::writeRuleKeys(FapId fapId, FapPortId fapPortId,
                                const std::vector<Entry>& entries) {
  TcamImages images(*aacd_, fapId, dbType_);
  TcamKeyRuns keys(images);
  Mox::Ptr<const AradTcam::TcamDbInfo> layout;
  // Each key goes into the images as rows, and its object serves the next rule.
  Mox::Ptr<TcamHwEntry> done;
  for (U32 ruleId = 0; ruleId < entries.size(); ++ruleId) {
    // Rule n belongs to entries[n]. If rule 1 of rules 0 to 2 is skipped, entry 1 gets an invalid
    // key and rule 2 still lands in entry 2 instead of moving up.
    if (skipRuleEntry(fapId, ruleId)) {
      keys.keyDel(entries[ruleId]);
      continue;
    }
    if (!layout) layout = aacd_->dbInfoForMany(dbType_, fapId);
    // In the first round there is no key to reuse. Later rounds hand over the previous one, which
    // is possible because keyIs has taken its rows by then.
    done = compiledKey(fapId, fapPortId, ruleId, layout, &done);
    keys.keyIs(entries[ruleId], *done);
  }
  keys.flush();
}

Mox::Ptr<TcamHwEntry> AradAclData::compiledKey(FapId fapId, FapPortId fapPortId, U32 ruleId,
                                               const Mox::Ptr<const AradTcam::TcamDbInfo>& layout,
                                               const Mox::Ptr<TcamHwEntry>* reuse) {
  const auto rule = ruleInfo(ruleId);
  ASSERT(rule);
  const auto key = rule->createKey(fapId, false, layout, reuse);
  compileRuleKey(key, fapPortId, fapId);
  compileUdfRuleKey(key, rule);
  // Encoding comes last, as it has to cover the fields that both compile steps set.
  key->encode();
  return key;
}

std::vector<Mox::Ptr<TcamHwEntry>> AradAclData::compiledKeys(FapId fapId, FapPortId fapPortId) {
  std::vector<Mox::Ptr<TcamHwEntry>> keys;
  const auto layout = aacd_->dbInfoForMany(dbType_, fapId);
  for (U32 ruleId = 0; ruleId < nofRules_; ++ruleId) {
    // A skipped rule leaves a null in its place, so that a position in the result stays the rule's
    // number. No key object is reused here, since the caller gets all of them.
    keys.push_back(skipRuleEntry(fapId, ruleId) ? nullptr
                                                : compiledKey(fapId, fapPortId, ruleId, layout));
  }
  return keys;
}

void AradAclData::eraseKeys(FapId fapId, const std::vector<Entry>& entries) {
  TcamImages images(*aacd_, fapId, dbType_);
  TcamKeyRuns keys(images);
  // Each run of neighbouring entries has its keys made invalid before it loses its owner.
  forEachRun(entries, [&](std::span<const Entry> run) {
    for (const Entry& entry : run) keys.keyDel(entry);
    // Deletions are gathered until the flush. Clearing the owner before it would leave valid keys
    // that nobody owns.
    keys.flush();
    entriesOwnerIs(fapId, run, 0);
  });
}

VornAclStatus AradAclData::updateHwShadowTcamActionEntries(
    const Fapmask& cmdmask, const FapPortInfo& fapPortInfo, bool update,
    const Mox::Ptr<Entries>& entriesToClear) {
  TRACE(5, " cmdmask: ", cmdmask, " update: ", update);
  FAST_TRACE(5, " acl=", key_, " cmdmask=", cmdmask, " update=", update);
  const FapId fapId = *cmdmask.begin();
  if (entriesToClear) {
    TRACE(5, ": called for clearing entries. ", key_, " cmdmask ", cmdmask);
    ASSERT(!update);
    eraseActions(*this, fapId, allOf(*entriesToClear));
    return success;
  }
  const auto reply = replyToWrite(cmdmask, fapPortInfo);
  if (!reply) return success;

  // The keys must have gone through the shadow first, and in the same direction: that step sets
  // the state checked here.
  ASSERT_AS("aclInfo->aclState[ fapId ] == ( update ? updating_hw_shadow : deleting_hw_shadow )",
            shadowState(fapId) == (update ? updating_hw_shadow : deleting_hw_shadow));
  if (update) {
    writeRuleActions(fapId, ruleEntries(*reply));
  } else {
    eraseActions(*this, fapId, allOf(*reply->entries()));
  }
  return success;
}

void AradAclData::writeRuleActions(FapId fapId, const std::vector<Entry>& entries) {
  const FlexCounters::FeatureId featureId = AradAclCommonData::counterFeatureFromDb(dbType_);
  const bool egressCounters = CrpsCounters::isEgressCounterFeature(featureId);
  if (egressCounters) {
    provideEgressCounterPool(*aacd_, fapId);
  } else if (!CrpsCounters::isIngressCounterFeature(featureId)) {
    // A database written here has to map to an ingress or an egress counter feature; another one
    // is reported and then asserted against.
    std::fprintf(stderr, "Failed(false) Unhandled counter featureId %u\n", Mox::number(featureId));
    ASSERT_AS("! \"false\"", false);
  }

  TcamImages images(*aacd_, fapId, dbType_);
  TcamActionRuns actions(images);
  const TcamHwAction::ForFap builder(aacd_, fapId, aacd_->dbInfoForMany(dbType_, fapId));
  // Rules that writeRuleKeys skips get their action written as well; the invalid key of their
  // entry keeps it from being matched.
  for (U32 ruleId = 0; ruleId < entries.size(); ++ruleId) {
    const Entry& entry = entries[ruleId];
    TRACE(6, " bank ", entry.bankNo, " offset ", entry.offset);
    const auto rule = ruleInfo(ruleId);
    ASSERT(rule);

    if (egressCounters) {
      updateCounterActionEgress(ruleId, fapId);
    } else {
      updateCounterActionIngress(ruleId, fapId, entry.offset, entry.bankNo);
    }
    const PolicerIndex policer = updatePolicerAction(fapId, ruleId, entry);
    const auto action = rule->action();
    if (policer != PolicerIndex::invalid) pointAtPolicer(*this, *action, policer);
    action->dbIs(dbType_);
    updateDropAction(fapId, action);
    // Counter, policer, database and drop settings must all be in place by now, because build
    // turns the action into words and a later change would not reach the images.
    actions.actionIs(entry, builder.build(*action).words());
  }
  actions.flush();
}

VornAclStatus AradAclData::updateHwTcamEntries(const Fapmask& cmdmask,
                                               const FapPortInfo& fapPortInfo, bool update) {
  TRACE(5, " cmdmask: ", cmdmask, " update: ", update);
  FAST_TRACE(5, " acl=", key_, " cmdmask=", cmdmask, " update=", update);
  const auto reply = replyToWrite(cmdmask, fapPortInfo);
  if (!reply) return success;

  const FapId fapId = *cmdmask.begin();
  const TcamCopier copier(*aacd_, fapId, dbType_, this);
  if (update) {
    ASSERT_AS("aclInfo->aclState[ fapId ] == updating_hw_shadow",
              shadowState(fapId) == updating_hw_shadow);
    hwShadow()->aclInfoAclStateIs(fapId, aclInfoIndex_, updating_hw);
    for (const auto& [place, block] : reply->entries()->entry()) copier.copyKeys(*block);
  } else {
    // On removal the actions leave the hardware before the keys: updateHwTcamActionEntries sets
    // this state.
    ASSERT_AS("aclInfo->aclState[ fapId ] == deleting_hw", shadowState(fapId) == deleting_hw);
    for (const auto& [place, block] : reply->entries()->entry()) copier.eraseKeys(*block);
    // Comes after the last block, because it can release the record and set aclInfoIndex_ to 0,
    // after which shadowState would read record 0.
    removeFromHwShadowAclInfo(fapId);
  }
  return success;
}

VornAclStatus AradAclData::updateHwTcamActionEntries(const Fapmask& cmdmask,
                                                     const FapPortInfo& fapPortInfo, bool update) {
  TRACE(5, " cmdmask: ", cmdmask, " update: ", update);
  FAST_TRACE(5, " acl=", key_, " cmdmask=", cmdmask, " update=", update);
  const auto reply = replyToWrite(cmdmask, fapPortInfo);
  if (!reply) return success;

  const FapId fapId = *cmdmask.begin();
  if (update) {
    ASSERT_AS("aclInfo->aclState[ fapId ] == updating_hw", shadowState(fapId) == updating_hw);
  } else {
    ASSERT_AS("aclInfo->aclState[ fapId ] == deleting_hw_shadow",
              shadowState(fapId) == deleting_hw_shadow);
  }
  // An install has this state too, until the ring reports its last record.
  hwShadow()->aclInfoAclStateIs(fapId, aclInfoIndex_, deleting_hw);

  const Fapmask jerichos = aacd_->hwVornStatus()->fapmaskForType(FapMaskType::jerichoFamily);
  // The pair depends on the direction and on whether the FAP belongs to the Jericho family. Only a
  // removal uses it, to overwrite the actions of the entries.
  const InvalidActionPair invalid =
      invalidActionPair(direction_ == Acl::AclDirection::out, jerichos.fapId(fapId));
  const TcamCopier copier(*aacd_, fapId, dbType_, this);
  const auto& blocks = reply->entries()->entry();
  // With blocks at places 0, 64 and 128, only the call for 128 is flagged as the last one.
  const U32 lastPlace = blocks.last()->key;
  for (const auto& [place, block] : blocks) {
    if (update) {
      copier.copyActions(*block, place == lastPlace);
    } else {
      copier.eraseActions(*block, invalid, place == lastPlace);
    }
  }
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
