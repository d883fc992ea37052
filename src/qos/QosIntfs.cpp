// Applying class ACLs to ports, sub-interfaces and SVIs, and taking them off again.

#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "engines/KytCommonSmData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviInfo.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"
#include "vorn/VlanFapConfigDir.h"

TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {
namespace {

using Qos::IntfPairKey;
using Wevin::IntfId;
using Wevin::SubIntfId;
using Wevin::VlanIntfId;

constexpr U32 commitOrder[] = {AclTypes::ipType, AclTypes::ipv6Type, AclTypes::macType,
                               AclTypes::mplsType, AclTypes::ttType};

struct PortAndLogical {
  IntfId portIntf;
  /// The sub-interface, the port-channel, or the port itself.
  IntfId logicalIntf;
};

PortAndLogical mapIntfPairToLogicalIntf(const IntfPairKey& pair) {
  if (SubIntfId::isSubIntfId(pair.intf)) return {SubIntfId::parentIntfId(pair.intf), pair.intf};
  return {pair.intf, pair.lagIntf ? pair.lagIntf : pair.intf};
}

IntfPairKey pairOf(const IntfInfo& ii, IntfId logicalIntf) {
  if (Wevin::PortChannelIntfId::isPortChannelIntfId(logicalIntf)) return {ii.intf(), logicalIntf};
  return {logicalIntf, {}};
}

/// The interfaces that a class ACL's ports on the FAP stand for.
std::vector<IntfPairKey> heldPairs(const FapInfo& fap) {
  std::vector<IntfPairKey> pairs;
  for (const auto& [fapPortId, ii] : fap.intfInfo()) {
    for (const auto& entry : ii->logicalIntf()) pairs.push_back(pairOf(*ii, entry.key));
  }
  return pairs;
}

/// A FAP whose entries were restored has no policers until its first port is applied.
bool awaitsPolicers(const AradQosClassAclData& aad, const FapInfo& fap) {
  return fap.state() == entriesInstalled && !aad.classOfRule(0)->aqpcFapInfo(fap.fapId());
}

/// Needed for `aclProcessed` to fail, and known without a walk through every SVI.
bool failedOnSomeFap(const AradQosClassAclData& aad) {
  for (const auto& [fapId, fap] : aad.fapInfo()) {
    if (fap->sharingState() == sharingFailed || fap->entryAllocationFailed()) return true;
  }
  return false;
}

/// A restored port takes its use of the policers only when it is claimed.
bool usesPolicers(const AradQosClassAclData& aad, FapId fapId) {
  const auto fap = aad.fapInfo(fapId);
  if (!fap) return false;
  for (const auto& [fapPortId, ii] : fap->intfInfo()) {
    if (!ii->restoringFromHwShadow()) return true;
  }
  return false;
}

// The map's class ACLs share the port's number, its policy id and its profile bit, which the last
// of them to leave clears.
void removeFromSvi(AradQosClassAclData& aad, IntfId svi) {
  ASSERT_AS("aad->shared()", aad.shared());
  ASSERT_SUCCESS(aad.freeSviEntries(svi, aad.buddyOn(svi, svi), 0, false));
  ASSERT_SUCCESS(aad.releaseSvi(svi, 0, false));
  const Bridging::VlanId vlan = VlanIntfId::vlanId(svi);
  aad.removeQosPolicyKeyFromVlan(vlan.value(), aad.aradAclQosKey());
  ASSERT_AS("aad->activeSvi( vlan ) == 1", aad.activeSvi(vlan));
  aad.activeSviDel(vlan);
}

/// A port that selects the map by its number is on it as itself or as a member of its
/// port-channel. Leaving the port-channel for its own binding of the same map, or the reverse,
/// takes the new name first (`intfMapping`), so the old one goes while the port keeps its number,
/// entries and policers.
bool keepsPortUnderItsOtherName(const AradQosClassAclData& aad, const Mox::Ptr<IntfInfo>& ii,
                                IntfId logicalIntf) {
  return aad.keyType() == keyTypePkgv && ii && ii->logicalIntf(logicalIntf) &&
         ii->logicalIntfs() > 1;
}

void removeFromPort(AradQosClassAclData& aad, IntfId portIntf, IntfId logicalIntf) {
  const auto mapping = aad.aacd()->intfMapping(portIntf);
  ASSERT(mapping);
  const FapId fapId = mapping->fapId();

  const auto held = aad.portInfo(portIntf);
  if (keepsPortUnderItsOtherName(aad, held, logicalIntf)) {
    TRACE(5, " ", portIntf, " stays on ", aad.aradAclQosKey(), " without ", logicalIntf);
    held->logicalIntfDel(logicalIntf);
    return;
  }
  // A port that has gone over to another map under this one's number goes on selecting it
  // (`eraseUnderSharedNumber`).
  const bool numberStays = held && aad.numberShared(fapId);
  const bool buddyStays = aad.buddyOn(portIntf, logicalIntf) || numberStays;
  // A port that has gone over to another map already keeps its profile bit for that one.
  const bool anotherSelects =
      held && aad.needsPtcProfile() && (held->selectsAnotherAcl() || numberStays);
  // An interface that came to a FAP after it had failed holds nothing there.
  if (const auto ii = held; ii && ii->logicalIntf(logicalIntf)) {
    ASSERT_SUCCESS(aad.freeIntfEntries(portIntf, logicalIntf, buddyStays));
    ASSERT_SUCCESS(aad.releaseIntf(portIntf, logicalIntf));
    ASSERT_SUCCESS(
        aad.updateHwPolicer(SchanAccel::Fapmask::of(fapId), {fapId, mapping->fapPortId()}, false));
    aad.freePolicers(fapId);
  } else if (const auto fap = aad.fapInfo(fapId); fap && !fap->intfInfos()) {
    aad.delFapInfo(fapId);
  }
  if (!usesPolicers(aad, fapId)) aad.deletePolicerFapInfo(fapId);
  if (!buddyStays && !anotherSelects) aad.programPtcProfile(portIntf, false);
}

/// Calls `each` with the map's class ACLs in the order in which they are committed. The key, which
/// holds the map's names, is built once for all: the map's every interface comes here.
template <class Each>
void forEachClassAcl(const QosHelperBase& helper, const Kyt::QosPolicyMapKey& pmapKey, Each each) {
  AradAclQosKey key{pmapKey, {}};
  for (AclTypes type : commitOrder) {
    key.type = type;
    if (const auto aad = helper.aradAclQosData(key)) each(aad);
  }
}

}  // namespace

// Committing

void QosHelperBase::batchCommitAcls(const PmapState& pmapState) {
  TRACE(5);
  forEachClassAcl(*this, pmapState.key(), [&](const AadPtr& aad) {
    if (aad->restoringFromHwShadow()) endRestoring(*aad);
    if (aad->asksBeside() && aad->nofRules() && !aad->restoredVersionAside()) {
      aad->askBeside(entryManagersOf(*this));
    }
    addIntfsToPolicy(pmapState, aad);
    processIntfsRemoved(&pmapState, aad);
    addQosPolicyAadStatus(aad->aradAclQosKey(), aad->aclProcessed());
    // Also a map that a warm start builds again over its restored entries.
    if (aad->rangeCheckerWanted()) rangeCheckerWaiters_.note(pmapState.key());
  });
  if (pmapState.activeIntfs()) updateQosHwStatus(pmapState.key());
}

void QosHelperBase::batchCommitAclsIntf(const PmapState& pmapState, const IntfPairKey& pair,
                                        bool add) {
  TRACE(5, " ", pmapState.key(), " ", pair, " add ", add);
  if (!add) eraseUnderSharedNumber(pmapState.key(), pair);
  forEachClassAcl(*this, pmapState.key(), [&](const AadPtr& aad) {
    add ? programPMapOnIntf(pair, aad) : removePMapFromIntf(pair, aad);
    addQosPolicyAadStatus(aad->aradAclQosKey(), aad->aclProcessed());
  });
  updateQosHwStatus(pmapState.key());
}

// Applying

void QosHelperBase::addIntfsToPolicy(const PmapState& pmapState, const AadPtr& aad) {
  TRACE(5, " ", aad->aradAclQosKey().pmapKey, " keyType: ", aad->keyType());
  for (const auto& entry : pmapState.activeIntf()) programPMapOnIntf(entry.key, aad);
}

void QosHelperBase::programPMapOnIntf(const IntfPairKey& pair, const AadPtr& aad) {
  TRACE(5, "programming aad ", aad->aradAclQosKey(), " for intf ", pair.intf, " lagIntf ",
        pair.lagIntf);
  if (VlanIntfId::isVlanIntfId(pair.intf)) {
    programPMapOnSvi(pair.intf, *aad);
  } else if (!acsd_->intf(pair.intf)) {
    TRACE(5, " Intf ", pair.intf, " not in intfCollection");
  } else if (aad->intfMapping(pair.intf, pair.lagIntf)) {
    reclaimPort(*aad->portInfo(pair.intf), *aad);
  } else {
    programPMapOnPort(pair, *aad);
  }
}

void QosHelperBase::programPMapOnSvi(IntfId svi, AradQosClassAclData& aad) {
  if (!aad.nofRules()) return;
  qosAclStatusUpdateCallback(aad.aradAclQosKey().pmapKey, Qos::hwPrgmStarted);
  const Bridging::VlanId vlan = VlanIntfId::vlanId(svi);
  const SchanAccel::Fapmask fapmask = vlanFapConfig_->vlanFapMask(vlan);
  aad.activeSviIs(vlan, true);
  aad.addQosPolicyKeyToVlan(vlan.value(), fapmask);
  if (!takeOvers_.empty() || !vacated_.empty()) takeVacated(svi, aad);
  aad.doHandleVlanMemberFaps(fapmask, vlan);
  if (failedOnSomeFap(aad) && aad.aclProcessed() == failure) reportStatus(aad);
}

void QosHelperBase::programPMapOnPort(const IntfPairKey& pair, AradQosClassAclData& aad) {
  TRACE(5, " Processing intf ", pair.intf);
  const auto mapping = aacd_->intfMapping(pair.intf);
  ASSERT(mapping);
  // The ports of a FAP that has just gone are still waiting to be withdrawn.
  if (!aacd_->activeFap(mapping->fapId())) return;
  if (!aad.nofRules()) return aad.programPtcProfile(pair.intf, true);

  qosAclStatusUpdateCallback(aad.aradAclQosKey().pmapKey, Qos::hwPrgmStarted);
  const auto [portIntf, logicalIntf] = mapIntfPairToLogicalIntf(pair);
  takeRestoredNumber(pair, aad, mapping->fapId());
  const auto fap = aad.joinFap(mapping->fapId(), logicalIntf);
  if (!fap && aad.fapInfo(mapping->fapId())->awaitsNumber()) {
    aacd_->warmStartHolds()->wait(
        aad.numberPool(mapping->fapId()),
        {.intf = pair.intf, .lagIntf = pair.lagIntf, .qosMap = aad.aradAclQosKey()});
    return addQosPolicyAadStatus(aad.aradAclQosKey(), pending);
  }
  if (!fap) return addQosPolicyAadStatus(aad.aradAclQosKey(), failure);
  noteClaim(pair, aad);

  ASSERT_SUCCESS(fap->allocIntfInfo(portIntf));
  IntfInfo& ii = *fap->intfInfo(mapping->fapPortId());
  ii.logicalIntfIs(logicalIntf, true);
  if (!takePolicers(aad, ii, awaitsPolicers(aad, *fap))) return;
  ASSERT_SUCCESS(fap->allocIntfEntries(aad.nofRules(), portIntf, logicalIntf));
  aad.programPtcProfile(pair.intf, true);
}

void QosHelperBase::reclaimPort(IntfInfo& ii, AradQosClassAclData& aad) {
  noteClaim({ii.intf(), {}}, aad);
  if (!ii.restoringFromHwShadow()) {
    // Applied again after another map let the port go before this one had taken it.
    if (aad.needsPtcProfile() && !aacd_->ptcPortProfileHas(ii.intf(), PtcPortProfileBit::qos)) {
      aad.programPtcProfile(ii.intf(), true);
    }
    return;
  }
  // The restart may have come between the port's number and its profile. A port whose restored
  // version an edit set aside takes its use of the new policers with the new entries.
  if (ii.fap()->state() != entriesAllocFailed &&
      (aad.restoredVersionAside() || aad.besideRestoredOn(ii.fap()->fapId()) ||
       takePolicers(aad, ii, true))) {
    aad.programPtcProfile(ii.intf(), true);
  }
  ii.restoringFromHwShadowIs(false);
}

void QosHelperBase::noteClaim(const IntfPairKey& pair, const AradQosClassAclData& aad) {
  const auto mapping = aacd_->intfMapping(pair.intf);
  // The last number of a FAP goes where a cold start gives it only where a warm start keeps them.
  if (!mapping || !aad.keepsNumbersAtWarmStart()) return;
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  const PoolOnFap pool = aad.numberPool(mapping->fapId());
  if (holds.holds(pool) || holds.notesTurns(pool)) {
    holds.claimed(pool,
                  {.intf = pair.intf, .lagIntf = pair.lagIntf, .qosMap = aad.aradAclQosKey()});
  }
}

bool QosHelperBase::takePolicers(AradQosClassAclData& aad, IntfInfo& ii, bool restored) {
  FapInfo& fap = *ii.fap();
  const FapId fapId = fap.fapId();
  const AradQosPolicerStatus status =
      restored ? aad.restorePolicerInfo(fapId) : aad.allocPolicers(fapId);
  if (status != qosPolicerFailure) {
    if (restored) aad.updateHwShadowPolicerEntries(fap.fapmask(), {fapId, ii.fapPortId()}, true);
    return true;
  }

  TRACE(0, " allocPolicers failed forintf ", ii.intf(), " fap ", fapId);
  // Restored entries would go on pointing at policers that have no profile.
  if (restored) aad.freeFapEntries(fapId);
  aad.stateOnFapIs(fapId, entriesAllocFailed);
  aad.freeResources(fapId);
  addQosPolicyAadStatus(aad.aradAclQosKey(), failure);
  updateQosHwStatus(aad.aradAclQosKey().pmapKey);
  return false;
}

// A FAP that waited holds nothing but the wait, and is made anew to take a number from the pool.
void QosHelperBase::askForNumberAgain(const PoolOnFap& pool, const NumberWaiter& waiter) {
  const AradAclQosKey& key = waiter.qosMap;
  const AadPtr aad = aradAclQosData(key);
  const IntfPairKey pair{waiter.intf, waiter.lagIntf};
  const bool known = VlanIntfId::isVlanIntfId(pair.intf) || aacd_->intfMapping(pair.intf);
  if (!aad || !known) return;
  TRACE(5, " asking again for a number for ", pair, " in ", key);
  const auto fap = aad->fapInfo(pool.fapId);
  const bool waited = fap && fap->awaitsNumber();
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  // A class ACL whose map holds a number on the FAP takes that one. A number kept for an
  // interface that the replay has not claimed comes back to the pool once the engines have
  // replayed: a cold start would give it to the waiter and leave the later use its own.
  const bool takesFromLater = waited && !aad->numberFree(pool.fapId) &&
                              !aad->getBuddyDataIpkgv(pool.fapId) && aad->waitsForKeptNumbers() &&
                              !holds.keepsIn(pool) && holds.hasLaterClaimant(pool, waiter);
  if (takesFromLater && holds.waitsForCopies(pool, waiter)) return;
  if (waited) {
    ASSERT(!fap->intfInfos() && !fap->sviInfos());
    aad->delFapInfo(pool.fapId);
  }
  if (takesFromLater) {
    takeFromLaterUse(pool, waiter, pair, aad);
  } else {
    programPMapOnIntf(pair, aad);
  }
  if (const AadPtr asked = aradAclQosData(key)) {
    addQosPolicyAadStatus(key, asked->aclProcessed());
    updateQosHwStatus(key.pmapKey);
  }
}

void QosHelperBase::takeFromLaterUse(const PoolOnFap& pool, const NumberWaiter& waiter,
                                     const IntfPairKey& pair, const AadPtr& aad) {
  if (waitsBesideTakeOver(pool, pair, *aad)) return;
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  while (const auto later = holds.laterClaimant(pool, waiter)) {
    const AadPtr holder = aradAclQosData(later->qosMap);
    const auto fap = holder ? holder->fapInfo(pool.fapId) : nullptr;
    // A map's policy id on the FAP serves its VLAN interfaces too, which a fresh start serves
    // first.
    if (!fap || fap->sharingState() != sharingSucceeded || fap->sviInfos()) continue;
    const std::vector<IntfPairKey> pairs = heldPairs(*fap);
    if (pairs.empty()) continue;
    TRACE(5, " ", later->qosMap, " gives its number on fap ", pool.fapId, " to ", waiter.qosMap);
    // The holder's ports leave it as at an unbind: their selection goes before its entries, its
    // policers and its number. The waiter is then built as a new binding, entries and policers
    // before its port selects them, and the holder's ports read the refusal of a cold start,
    // which leaves them unmarked.
    const U16 id = pool.policyIds ? fap->aclNum() : 0;
    // Where the holder's class ACLs share one number, as a control-plane map's do, the number
    // comes free only once every one of them has let the ports go, and the whole map reads the
    // refusal.
    const std::vector<AadPtr> sharing =
        id ? std::vector<AadPtr>{} : partsSharingNumber(*holder, pool.fapId);
    if (!sharing.empty()) {
      // The replay has queued the holder's writes, which copy its selections, profiles, entries
      // and port keys from the shadow as the ring reaches them: a leaving written to the shadow
      // before they have run would reach the chips in their order, the policers' selections
      // before the entries that name them. So the holder leaves once the ring has run them.
      TakeOver one{pool.fapId, 0, pair, aad->aradAclQosKey(), {}, later->qosMap, {}};
      one.number = fap->aclNum();
      one.numberKind = pool.kind;
      for (const AadPtr& part : sharing) one.alsoRefused.push_back(part->aradAclQosKey());
      one.leavesAfterRing = true;
      one.ringVersion = aacd_->cmdRingConfig()->enqueueVersion();
      takeOvers_.push_back(std::move(one));
      addQosPolicyAadStatus(aad->aradAclQosKey(), pending);
      takeOverAnswered();
      return;
    }
    TakeOver one{pool.fapId, id, pair, aad->aradAclQosKey(), pairs, later->qosMap, {}};
    for (const IntfPairKey& held : pairs) removePMapFromIntf(held, holder);
    const auto ids = id ? holder->getPolicyKeyGenVar(pool.fapId) : nullptr;
    if (ids && !ids->taken(id)) {
      // The tunnel agent takes the id off the holder's interfaces in its own time.
      ids->removeNum(id);
      takeOvers_.push_back(std::move(one));
      addQosPolicyAadStatus(aad->aradAclQosKey(), pending);
      takeOverAnswered();
      return;
    }
    takeOver(one);
    return;
  }
  programPMapOnIntf(pair, aad);
}

void QosHelperBase::leaveForTakeOver(TakeOver& one) {
  one.leavesAfterRing = false;
  const AadPtr holder = aradAclQosData(one.holder);
  const auto fap = holder ? holder->fapInfo(one.fapId) : nullptr;
  one.held = fap ? heldPairs(*fap) : std::vector<IntfPairKey>{};
  TRACE(5, " ", one.holder, " leaves ", one.held.size(), " interfaces on fap ", one.fapId, " for ",
        one.waiter);
  for (const AradAclQosKey& key : one.alsoRefused) {
    if (const AadPtr part = aradAclQosData(key)) {
      for (const IntfPairKey& held : one.held) removePMapFromIntf(held, part);
    }
  }
  if (holder) {
    for (const IntfPairKey& held : one.held) removePMapFromIntf(held, holder);
  }
  // The ring erases the holder's entries and its ports' selection from the shadow as it runs:
  // entries that the waiter wrote in their place meanwhile would be found through those ports.
  // So the number stays out of the pool until then.
  one.ringVersion = aacd_->cmdRingConfig()->enqueueVersion();
  holdNumber(one, true);
}

bool QosHelperBase::leavesVlan(const AradQosClassAclData& aad, Bridging::VlanId vlan) const {
  return boundElsewhere(aad.aradAclQosKey().pmapKey, VlanIntfId::make(vlan.value()));
}

bool QosHelperBase::boundElsewhere(const Kyt::QosPolicyMapKey& pmapKey, IntfId intf) const {
  return qosStatus()->servicePolicy({intf, pmapKey.pmapType, pmapKey.direction}) !=
         pmapKey.pmapName;
}

bool QosHelperBase::portBoundElsewhere(const Kyt::QosPolicyMapKey& pmapKey, IntfId port) const {
  const IntfId lag = acsd_->portToLag(port);
  return boundElsewhere(pmapKey, lag ? lag : port);
}

void QosHelperBase::placeVlanAcls(const VlanToQosInfo& qosInfo, bool report) {
  const auto leaves = [this](const AradQosClassAclData& aad, Bridging::VlanId vlan) {
    return leavesVlan(aad, vlan);
  };
  for (const auto& entry : qosInfo.aclQosKey()) {
    const AadPtr aad = aradAclQosData(entry.key);
    if (!aad) continue;
    const U32 fapsBefore = aad->fapInfos();
    aad->followVlan(qosInfo, leaves);
    if (report) {
      reportStatus(*aad);
    } else if (aad->fapInfos() != fapsBefore) {
      // A FAP that left takes its reading out of the map's status.
      publishParts(servicePolicyKeyOf(aad->aradAclQosKey().pmapKey));
    }
  }
}

// Removing

void QosHelperBase::removePMapFromIntf(const IntfPairKey& pair, const AadPtr& aad) {
  aacd_->warmStartHolds()->stopWaiting(
      aad->feature(), [&](const auto&, const NumberWaiter& waiter) {
        return waiter.qosMap == aad->aradAclQosKey() && waiter.intf == pair.intf &&
               waiter.lagIntf == pair.lagIntf;
      });
  if (!takeOvers_.empty() || !vacated_.empty()) leaveTakeOvers(pair, *aad);
  if (!refusedMoves_.empty()) refusedMoves_.erase({pair, aad->aradAclQosKey().pmapKey});
  const auto [portIntf, logicalIntf] = mapIntfPairToLogicalIntf(pair);
  TRACE(5, " Remove acl from intf ", portIntf, " ", logicalIntf);
  if (VlanIntfId::isVlanIntfId(portIntf)) {
    removeFromSvi(*aad, portIntf);
  } else {
    removeFromPort(*aad, portIntf, logicalIntf);
  }
}

void QosHelperBase::forgetFapsWithoutEntries(const PMapKeyAradAclData& buddies) {
  std::set<FapId> failed;
  bool installedSomewhere = false;
  for (const auto& [qosKey, aad] : buddies.aradAclQosData()) {
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      // A FAP still asking for its entries has written none of them.
      const bool asking = fap->state() != entriesInstalled && fap->req() && !fap->rep() &&
                          !fap->awaitsNumber() && !fap->restoringFromHwShadow() &&
                          !fap->retiringReq() && !fap->retiringRep();
      if (fap->sharingState() == sharingFailed || fap->entryAllocationFailed() || asking) {
        failed.insert(fapId);
      } else {
        installedSomewhere |= fap->state() == entriesInstalled;
      }
    }
  }
  if (failed.empty() || !installedSomewhere) return;
  for (const auto& [qosKey, member] : buddies.aradAclQosData()) {
    const AadPtr aad(member);
    for (FapId fapId : failed) {
      const auto fap = aad->fapInfo(fapId);
      if (!fap) continue;
      TRACE(5, " ", qosKey, " forgets FAP ", fapId, ", where it has no entries");
      for (const IntfPairKey& pair : heldPairs(*fap)) removePMapFromIntf(pair, aad);
      std::vector<IntfId> svis;
      for (const auto& [svi, si] : fap->sviInfo()) svis.push_back(svi);
      for (IntfId svi : svis) aad->leaveSviFap(fapId, svi);
      if (const auto left = aad->fapInfo(fapId); left && !left->intfInfos() && !left->sviInfos()) {
        aad->delFapInfo(fapId);
      }
      aad->deletePolicerFapInfo(fapId);
      askedAgain_.erase({qosKey, fapId});
    }
  }
}

void QosHelperBase::processIntfsRemoved(const PmapState* pmapState, const AadPtr& aad) {
  TRACE(5, " Removing interfaces ");
  bool removed = false;
  const auto check = [&](const IntfPairKey& pair) {
    if (pmapState && pmapState->activeIntf(pair)) return;
    removePMapFromIntf(pair, aad);
    removed = true;
  };

  for (const auto& [fapId, fap] : aad->fapInfo()) {
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      ASSERT_AS("iIter->restoringFromHwShadow()",
                ii->logicalIntfs() || ii->restoringFromHwShadow());
      for (const auto& entry : ii->logicalIntf()) check(pairOf(*ii, entry.key));
    }
  }
  // This takes in the SVIs that are on no FAP.
  for (const auto& entry : aad->activeSvi()) check({VlanIntfId::make(entry.key), {}});
  if (removed) reportStatus(*aad);
}

// ACL groups

Mox::Name QosHelperBase::aclGroup(const IntfPairKey& pair, const Qos::ServicePolicyKey& spKey) {
  TRACE(5, " intf ", pair.intf, " lagIntf ", pair.lagIntf, " spKey ", spKey);
  const IntfId intf = pair.lagIntf ? pair.lagIntf : pair.intf;
  const auto keyType = [&] {
    if (spKey.type == Qos::mapPdp) return keyTypePkgv;
    if (SubIntfId::isSubIntfId(intf)) return keyTypePolicyId;
    if (VlanIntfId::isVlanIntfId(intf)) return keyTypePolicyIdSvi;
    const bool routed = aacd_->internalVlanId(intf) != Bridging::VlanIdOrNone::none;
    return routed && qosAclConfig()->routedPortSubIntfAclSharing() ? keyTypePolicyId : keyTypePkgv;
  };
  return Mox::concat(keyType());
}

void QosHelperBase::updateAclGroup(IntfId intfId) {
  TRACE(5, "( intf: ", intfId, ")");
  // The engine makes and drops class ACLs as it moves a pair, so it is told after the walk.
  std::vector<std::pair<IntfPairKey, Qos::Direction>> misplaced;
  for (const auto& [qosKey, aad] : aradAclQosData()) {
    const Qos::ServicePolicyKey spKey = Kyt::servicePolicyKeyOf(qosKey.pmapKey);
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      for (const auto& [fapPortId, ii] : fap->intfInfo()) {
        for (const auto& [logicalIntf, present] : ii->logicalIntf()) {
          if (intfId && logicalIntf != intfId) continue;
          const IntfPairKey pair = pairOf(*ii, logicalIntf);
          if (aclGroup(pair, spKey) == qosKey.pmapKey.aclGroupName) continue;
          misplaced.emplace_back(pair, spKey.direction);
        }
      }
    }
    // A FAP that had failed did not record the pairs that came after, and they are just as bound.
    for (const IntfPairKey& pair : pairsTurnedAway(*aad, intfId)) {
      if (aclGroup(pair, spKey) == qosKey.pmapKey.aclGroupName) continue;
      misplaced.emplace_back(pair, spKey.direction);
    }
  }
  for (const auto& [pair, direction] : misplaced) intfUpdateCallback(pair, direction);
}

std::vector<IntfPairKey> QosHelperBase::pairsTurnedAway(const AradQosClassAclData& aad,
                                                        IntfId intfId) const {
  std::vector<IntfPairKey> pairs;
  if (!failedOnSomeFap(aad)) return pairs;
  const auto turnedAway = [&](const IntfPairKey& pair) {
    const auto [portIntf, logicalIntf] = mapIntfPairToLogicalIntf(pair);
    const auto mapping = aacd_->intfMapping(portIntf);
    const auto fap = mapping ? aad.fapInfo(mapping->fapId()) : nullptr;
    if (!fap || !acsd_->intf(pair.intf)) return;
    if (fap->sharingState() != sharingFailed && !fap->entryAllocationFailed()) return;
    const auto ii = fap->intfInfo(mapping->fapPortId());
    if (!ii || !ii->logicalIntf(logicalIntf)) pairs.push_back(pair);
  };

  const Qos::ServicePolicyKey spKey = Kyt::servicePolicyKeyOf(aad.aradAclQosKey().pmapKey);
  for (const auto& [key, name] : qosStatus()->servicePolicy()) {
    if (key.type != spKey.type || key.direction != spKey.direction || name != spKey.pmapName) {
      continue;
    }
    if (intfId && key.intfId != intfId) continue;
    if (VlanIntfId::isVlanIntfId(key.intfId)) continue;
    if (!Wevin::isPortChannel(key.intfId)) {
      // A member follows its port-channel's policy.
      if (!acsd_->portToLag(key.intfId)) turnedAway({key.intfId, {}});
      continue;
    }
    for (IntfId member : acsd_->lagToPort(key.intfId).port) turnedAway({member, key.intfId});
  }
  return pairs;
}

std::string QosHelperBase::failureCause(const QosPolicyHwStatus& record) const {
  std::map<FapId, std::string> lacking;
  for (const auto& [key, status] : record.aadStatus()) {
    const auto aad = status == failure ? aradAclQosData(key) : nullptr;
    if (!aad) continue;
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      if (fap->sharingState() != sharingFailed || fap->entryAllocationFailed()) continue;
      const Mox::String8 lacks = aad->noNumberLeft();
      if (!lacks.empty())
        lacking.try_emplace(fapId, aacd_->hwVornStatus()->fapName(fapId) + " " + lacks);
    }
  }
  std::string cause;
  for (const auto& [fapId, text] : lacking) cause += (cause.empty() ? "" : ", ") + text;
  return cause;
}

void QosHelperBase::handleInternalVlanId(IntfId intfId, Bridging::VlanIdOrNone oldVlanId,
                                         Bridging::VlanIdOrNone newVlanId) {
  TRACE(5, "( intf: ", intfId, ", Old: ", oldVlanId, ", New: ", newVlanId, ")");
  if (!qosAclConfig()->routedPortSubIntfAclSharing() || SubIntfId::isSubIntfId(intfId)) return;
  if (!oldVlanId != !newVlanId) updateAclGroup(intfId);
}

void QosHelperBase::handleRoutedPortSubIntfAclSharing() {
  TRACE(7);
  Mox::log(VORNACL_ROUTED_PORT_QOS_ACL_SHARING_MODE_CHANGE,
           qosAclConfig()->routedPortSubIntfAclSharing() ? "subinterface" : "switch port");
  updateAclGroup({});
}

}  // namespace Hardware::Vorn::AradAcl
