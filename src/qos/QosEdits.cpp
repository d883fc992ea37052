// A map's edit written beside its old version. Both versions are selected the same way (by the
// port's number or the interface's policy id), and the chip takes the first entry that matches, so
// the new entries go after the last old one: a packet that an old entry matches keeps its old
// marking and policer until that entry is erased, last first, and one that none matches gets the
// new version's at once. The new classes' policers are numbered after the places of their own
// entries, so they never meet the old ones, and a new rate takes a profile of its own while the
// old one is still selected. The old selections and profiles go once the old entries have gone.

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviInfo.h"
#include "entrymgr/DbSm.h"
#include "qos/AradQosClassAclData.h"
#include "qos/HeldPolicyIdEntries.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "shadow/MeterTables.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"
#include "vorn/TcamDbInfo.h"
#include "vorn/VlanFapConfigDir.h"

TRACE_FACILITY("VornAclQosTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

/// Each interface on a FAP is one use of the class ACL's policers there.
U32 usesOnFap(const FapInfo& fap) {
  U32 uses = fap.sviInfos();
  for (const auto& [fapPortId, ii] : fap.intfInfo()) uses += ii->logicalIntfs();
  return uses;
}

/// The uses that the class ACL's new policers hold on the FAP already: an interface bound while a
/// warm start had set the restored version aside took its own with the new entries.
U32 usesTaken(const AradQosClassAclData& aad, FapId fapId) {
  for (const auto& [key, aqpc] : aad.aqpcData()) {
    const auto info = aqpc->aqpcFapInfo(fapId);
    if (aqpc->policerConfigured() && info && info->pp()) return info->pp()->refCount();
  }
  return 0;
}

/// A restored port takes its use of the policers as it is claimed, so a FAP where none is claimed
/// yet has none.
bool portsToClaim(const FapInfo& fap) {
  for (const auto& [fapPortId, ii] : fap.intfInfo()) {
    if (ii->restoringFromHwShadow()) return true;
  }
  return false;
}

/// Whether a held entry's key carries the class ACL's policy id on the FAP, as its own keys do.
std::function<bool(const Entry&)> heldUnderOwnId(const AradQosClassAclData& aad, FapId fapId) {
  const auto layout = aad.aacd()->getDbInfo(aad.dbType(), fapId);
  const auto images = std::make_shared<TcamImages>(*aad.aacd(), fapId, aad.dbType());
  const AradTcam::TcamQualifier selector = aad.fapPortIdQualifierInKey(fapId);
  const U32 id = aad.fapInfo(fapId)->aclNum();
  return [layout, images, selector, id](const Entry& entry) {
    return layout && images->holdsField(entry, *layout, selector, id);
  };
}

}  // namespace

bool AradQosClassAclData::oldVersionSettable() const {
  if (!editableBeside(true) || !replayed() || !retiredClasses_.empty()) return false;
  for (const auto& [fapId, fap] : fapInfo()) {
    for (const auto& [key, aqpc] : aqpcData()) {
      const auto info = aqpc->aqpcFapInfo(fapId);
      if (!info || (aqpc->policerConfigured() && !info->pp())) return false;
    }
  }
  return true;
}

void AradQosClassAclData::takeRestoredPolicers() {
  if (!replayed() || !retiredClasses_.empty() || !editableBeside(true)) return;
  for (const auto& [fapId, fap] : fapInfo()) {
    bool taken = false;
    for (const auto& [key, aqpc] : aqpcData()) taken |= aqpc->aqpcFapInfo(fapId) != nullptr;
    if (taken || !portsToClaim(*fap)) continue;
    TRACE(5, " ", aradAclQosKey(), " takes the restored policers on FAP ", fapId);
    restorePolicerInfo(fapId);
  }
}

bool AradQosClassAclData::setOldVersionAside(U64 newVersion) {
  if (!oldVersionSettable() || !beginEditBeside(newVersion, true)) return false;
  besideRestored_ = {};
  for (const auto& [fapId, fap] : fapInfo()) {
    if (portsToClaim(*fap)) besideRestored_.fapIdIs(fapId);
  }
  for (const auto& [key, aqpc] : aqpcData()) retiredClasses_.push_back(aqpc);
  aqpcDataDelAll();
  classByStart_.clear();
  numAclRulesIs(0);
  asksBeside_ = true;
  return true;
}

bool AradQosClassAclData::writesActionsAhead(FapId fapId) const {
  if (AradAclData::writesActionsAhead(fapId)) return true;
  const auto& held = aqcd_->heldPolicyIdEntries;
  return held && isUsingPolicyId() && held->holdsOn(fapId, entryDb(fapId));
}

bool AradQosClassAclData::mayPlaceBeforeRetired(FapId fapId) const {
  // While another map holds the number, the two take the port's packets in the order of their
  // entries.
  const auto& held = aqcd_->heldPolicyIdEntries;
  const auto every = [](const Entry&) { return true; };
  return (!held || !held->holdsAny(fapId, entryDb(fapId), every)) && !numberShared(fapId) &&
         AradAclData::mayPlaceBeforeRetired(fapId);
}

bool AradQosClassAclData::setRestoredVersionAside(U64 newVersion) {
  if (!beginRestoredEdit(newVersion)) return false;
  asksBeside_ = true;
  restoredVersionAside_ = true;
  return true;
}

void AradQosClassAclData::askBesideRestored(const EntryManagers& managers) {
  const SchanAccel::Fapmask waited = std::exchange(besideRestored_, {});
  if (std::exchange(restoredVersionAside_, false)) {
    if (asksBeside_ && nofRules()) askBeside(managers);
  } else if (!waited.empty() && nofRules()) {
    askBesideOn(managers, waited);
  }
}

void AradQosClassAclData::askBeside(const EntryManagers& managers) {
  asksBeside_ = false;
  SchanAccel::Fapmask now;
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!besideRestored_.fapId(fapId)) now.fapIdIs(fapId);
  }
  askBesideOn(managers, now);
}

void AradQosClassAclData::askBesideOn(const EntryManagers& managers,
                                      const SchanAccel::Fapmask& faps) {
  TRACE(5, " ", aradAclQosKey(), " asks for ", nofRules(), " entries beside its old ones on ",
        faps);
  // Also before the held entries around the old ones are erased.
  if (asksOnceRetiringWritten(faps, [this, managers, faps] {
        if (nofRules()) askBesideOn(managers, faps);
      })) {
    return;
  }
  std::vector<FapId> asked;
  for (const auto& [fapId, fap] : fapInfo()) {
    if (faps.fapId(fapId)) asked.push_back(fapId);
  }
  for (FapId fapId : asked) eraseOwnHeldAround(fapId);
  for (FapId fapId : asked) {
    const auto fap = fapInfo(fapId);
    if (!fap) continue;
    for (U32 use = usesOnFap(*fap), taken = usesTaken(*this, fapId); use > taken; --use) {
      if (allocPolicers(fapId) != qosPolicerFailure) continue;
      // As for a port that finds no profile: the FAP fails, and the old entries go with it.
      fap->retireOldVersion();
      stateOnFapIs(fapId, entriesAllocFailed);
      freeResources(fapId);
      break;
    }
  }
  // On a FAP without room for both, the old entries make way first there, as a take-down would.
  std::vector<FapId> lacking;
  for (FapId fapId : asked) {
    if (fapInfo(fapId) && !fitsBesideOn(fapId, managers, nofRules())) lacking.push_back(fapId);
  }
  for (FapId fapId : lacking) {
    if (const auto fap = fapInfo(fapId)) fap->retireOldVersion();
  }
  for (FapId fapId : asked) {
    const auto fap = fapInfo(fapId);
    if (fap && fap->state() != entriesAllocFailed) fap->allocEntries(nofRules());
  }
}

void AradQosClassAclData::eraseOwnHeldAround(FapId fapId) {
  const auto& held = aqcd_->heldPolicyIdEntries;
  const auto fap = fapInfo(fapId);
  if (!held || !isUsingPolicyId() || !fap || !fap->aclNum()) return;
  const auto old = fap->retiringRep() ? fap->retiringRep() : fap->rep();
  if (!old || !old->entries() || !old->entries()->entrys()) return;
  const AradTcam::Database db = entryDb(fapId);
  const auto own = heldUnderOwnId(*this, fapId);
  const auto last = held->lastHeld(fapId, db, own);
  if (!last || old->entries()->entry().begin()->key >= *last) return;
  // Nothing takes them back: the map was built again otherwise, and the id is its own.
  TRACE(5, " ", aradAclQosKey(), " lies around its held entries on FAP ", fapId);
  const auto erased = held->eraseHeld(fapId, db, own);
  if (!erased || !aacd()->activeFapMask().fapId(fapId)) return;
  std::vector<Mox::Ptr<EntryBlock>> blocks;
  for (const auto& [place, block] : erased->entry()) blocks.push_back(block);
  // The last first, as an old version's entries go.
  const TcamCopier copier(*aacd(), fapId, dbType(), this);
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) copier.eraseKeys(**block);
}

bool AradQosClassAclData::policerNamed(FapId fapId, PolicerIndex policer) const {
  const auto names = [&](const Mox::Ptr<AradQosPolicerClassData>& aqpc) {
    const auto info = aqpc->aqpcFapInfo(fapId);
    return info && aqpc->policerConfigured() && info->basePolicerIndex() == policer;
  };
  if (std::ranges::any_of(retiredClasses_, names)) return true;
  for (const auto& [key, aqpc] : aqpcData()) {
    if (names(aqpc)) return true;
  }
  return false;
}

bool AradQosClassAclData::policerNamedByBuddy(FapId fapId, PolicerIndex policer) const {
  for (const auto& [qosKey, buddy] : aradAclBuddyData()->aradAclQosData()) {
    if (buddy->policerNamed(fapId, policer)) return true;
  }
  return false;
}

void AradQosClassAclData::releaseRetiredActions(FapId fapId) {
  if (retiredClasses_.empty()) return;
  TRACE(5, " ", aradAclQosKey(), " fap ", fapId);
  const auto pool = aqcd_->policerManager();
  MeterTables tables(*aacd(), fapId);
  for (const auto& aqpc : retiredClasses_) {
    const auto info = aqpc->aqpcFapInfo(fapId);
    if (!info) continue;
    aqpc->aqpcFapInfoDel(fapId);
    if (!aqpc->policerConfigured() || !info->pp()) continue;
    // A class that the map's other class ACLs share has one policer, which the last of them clears.
    const PolicerIndex policer = info->basePolicerIndex();
    if (policer != PolicerIndex::invalid && !policerNamedByBuddy(fapId, policer)) {
      aqcd_->staleSelections.push_back({fapId, policer, aacd()->cmdRingConfig()->enqueueVersion()});
    }
    const PolicerProfileIndex ppi = info->pp()->ppi();
    for (; info->pp()->refCount(); info->pp()->refCountDec()) {
      pool->freePolicerProfileIndex(fapId, ppi);
    }
    const auto onFap = pool->policerFapManager(fapId);
    if ((onFap && onFap->policerProfile(ppi)) || tables.profileCleared(ppi)) continue;
    tables.profileDel(ppi);
    tables.copyProfile(ppi);
  }
  std::erase_if(retiredClasses_, [](const auto& aqpc) { return !aqpc->aqpcFapInfos(); });
}

bool AradQosClassAclData::takesBeside(FapId fapId, const EntryManagers& managers) const {
  // A class ACL without rules takes nothing.
  if (!nofRules()) return true;
  if (asksBeside() || editUnderWay()) return false;
  if (const auto fap = fapInfo(fapId)) {
    return fap->sharingState() != sharingFailed && !fap->entryAllocationFailed() &&
           !fap->awaitsNumber() && !fap->restoringFromHwShadow() && !fap->retiringReq() &&
           !fap->retiringRep();
  }
  // The map's class ACLs share their number on the FAP.
  const bool numberHeld = keyType() == keyTypePkgv && getBuddyDataIpkgv(fapId);
  if (!numberHeld && !numberFree(fapId)) return false;
  const auto manager = managers(dbType());
  return manager && manager->roomInPlace(fapId, 0, nofRules());
}

bool AradQosClassAclData::numberFree(FapId fapId) const {
  const auto pools = aacd()->activeFap(fapId);
  if (!pools) return false;
  if (isUsingPolicyId()) {
    const auto ids = getPolicyKeyGenVar(fapId);
    const auto held = ids ? ids->policyId(getPolicyIdKey()) : nullptr;
    return ids && ((held && held->value()) || ids->keyGenIds());
  }
  const PoolOnFap pool = numberPool(fapId);
  const auto numbers = pools->aclTypeKeyGenVar(pool.kind);
  return numbers && numbers->keyGenIds();
}

bool AradQosClassAclData::settledFor(FapId fapId, Wevin::IntfId intf,
                                     Wevin::IntfId logicalIntf) const {
  const auto fap = fapInfo(fapId);
  if (!nofRules() || !fap || fap->sharingState() == sharingFailed || fap->entryAllocationFailed()) {
    return true;
  }
  if (fap->state() != entriesInstalled) return false;
  if (Wevin::VlanIntfId::isVlanIntfId(intf)) {
    const auto si = fap->sviInfo(intf);
    return !si || si->state() == entriesInstalled;
  }
  const auto ii = portInfo(intf);
  return !ii || !ii->logicalIntf(logicalIntf) || ii->state() == entriesInstalled;
}

bool AradQosClassAclData::portSelectionHeld(const IntfInfo& ii) const {
  if (!selectsPortNumber()) return false;
  // A port going over to another map leaves this one beside an edit being written, whose new
  // version must not take the port back as it comes in.
  if (aqcd_->portBoundElsewhere && aqcd_->portBoundElsewhere(aradAclQosKey().pmapKey, ii.intf())) {
    TRACE(5, " ", ii.intf(), " goes over from ", aradAclQosKey());
    return true;
  }
  if (!ii.selectsAnotherAcl()) return false;
  const FapId fapId = ii.fap()->fapId();
  for (const auto& [qosKey, buddy] : aradAclBuddyData()->aradAclQosData()) {
    if (buddy == this || !buddy->nofRules()) continue;
    // One that has not joined the port yet does so in the same commit.
    const auto fap = buddy->fapInfo(fapId);
    if (fap && (fap->entryAllocationFailed() || fap->sharingState() == sharingFailed)) continue;
    if (!fap || !fap->intfInfo(ii.fapPortId()) || fap->state() != entriesInstalled) return true;
  }
  return false;
}

bool AradQosClassAclData::holdPolicyIdSelection(FapId fapId, Wevin::IntfId intf,
                                                Wevin::IntfId logicalIntf) {
  if (!selectsAnotherMap(fapId, logicalIntf)) return false;
  if (leaving(logicalIntf)) {
    TRACE(5, " ", logicalIntf, " goes over from ", aradAclQosKey(), " on FAP ", fapId);
    return true;
  }
  const U64 written = aacd()->cmdRingConfig()->enqueueVersion();
  const bool ringWrites = aacd()->cmdRingStatus()->completedVersion() < written;
  if (!ringWrites && !buddyOnItsWay(fapId, intf, logicalIntf)) return false;
  TRACE(5, " ", aradAclQosKey(), " holds the selection of ", logicalIntf, " on FAP ", fapId);
  heldPolicyIds_[{fapId, intf, logicalIntf}] = written;
  if (ringWrites) aqcd_->selectionsAwaitingRing.emplace(written, aradAclQosKey());
  return true;
}

void AradQosClassAclData::selectHeldPolicyIds() {
  const U64 completed = aacd()->cmdRingStatus()->completedVersion();
  for (auto held = heldPolicyIds_.begin(); held != heldPolicyIds_.end();) {
    const auto [fapId, intf, logicalIntf] = held->first;
    if (completed < held->second ||
        (selectsAnotherMap(fapId, logicalIntf) && buddyOnItsWay(fapId, intf, logicalIntf))) {
      ++held;
      continue;
    }
    held = heldPolicyIds_.erase(held);
    if (leaving(logicalIntf)) continue;
    TRACE(5, " ", aradAclQosKey(), " lets ", logicalIntf, " select it on FAP ", fapId);
    if (const auto fap = fapInfo(fapId)) fap->selectByPolicyId(intf, logicalIntf);
  }
}

bool AradQosClassAclData::leaving(Wevin::IntfId logicalIntf) const {
  return aqcd_->boundElsewhere && aqcd_->boundElsewhere(aradAclQosKey().pmapKey, logicalIntf);
}

bool AradQosClassAclData::marksBesideEdit(FapId fapId, Wevin::IntfId intf,
                                          Wevin::IntfId logicalIntf) const {
  const auto fap = fapInfo(fapId);
  if (!fap || !fap->retiringRep()) return false;
  // A port keeps the number through the edit, which selects the old entries until they go.
  if (selectsPortNumber()) return static_cast<bool>(portInfo(intf));
  if (!isUsingPolicyId()) return false;
  if (Wevin::VlanIntfId::isVlanIntfId(intf)) return static_cast<bool>(fap->sviInfo(intf));
  const auto ii = portInfo(intf);
  return ii && (ii->logicalIntf(logicalIntf) || (!ii->logicalIntfs() && logicalIntf == intf));
}

bool AradQosClassAclData::selectsAnotherMap(FapId fapId, Wevin::IntfId logicalIntf) const {
  const auto fap = fapInfo(fapId);
  if (!isUsingPolicyId() || !fap || !fap->policyId()) return false;
  const U16 selected =
      aacd()->getPolicyId(feature(), type(), logicalIntf, fapId, key().direction, {});
  return selected && selected != fap->policyId()->value();
}

bool AradQosClassAclData::buddyOnItsWay(FapId fapId, Wevin::IntfId intf,
                                        Wevin::IntfId logicalIntf) const {
  const bool svi = Wevin::VlanIntfId::isVlanIntfId(intf);
  for (const auto& [qosKey, buddy] : aradAclBuddyData()->aradAclQosData()) {
    if (buddy == this || !buddy->nofRules() || !buddy->isUsingPolicyId()) continue;
    const auto other = buddy->fapInfo(fapId);
    if (other && (other->entryAllocationFailed() || other->sharingState() == sharingFailed)) {
      continue;
    }
    // One that has not joined the interface yet does so in the same commit.
    if (!other || other->state() != entriesInstalled) return true;
    if (svi) {
      const auto si = other->sviInfo(intf);
      if (!si || si->state() != entriesInstalled) return true;
      continue;
    }
    const auto ii = buddy->portInfo(intf);
    if (!ii || ii->state() != entriesInstalled ||
        !(ii->logicalIntf(logicalIntf) || (!ii->logicalIntfs() && logicalIntf == intf))) {
      return true;
    }
  }
  return false;
}

bool AradQosClassAclData::buddyOn(Wevin::IntfId portIntf, Wevin::IntfId logicalIntf) const {
  for (const auto& [qosKey, buddy] : aradAclBuddyData()->aradAclQosData()) {
    if (buddy == this) continue;
    if (Wevin::VlanIntfId::isVlanIntfId(portIntf)) {
      if (buddy->activeSvi(Wevin::VlanIntfId::vlanId(portIntf))) return true;
      continue;
    }
    // A restored port that is still to be claimed selects the number until the restore ends.
    const auto ii = buddy->portInfo(portIntf);
    if (ii && (ii->logicalIntf(logicalIntf) || ii->restoringFromHwShadow())) return true;
  }
  return false;
}

// The helper's side

bool QosHelperBase::beginEditBeside(const PmapState& pmapState, U32 version) {
  const auto buddies = pmapKeyAradAclData(pmapState.key());
  if (!buddies || !buddies->aradAclQosDatas()) return false;
  // Where the map failed, or is still asking for its entries, it has nothing to keep, and a fresh
  // start would ask anew.
  forgetFapsWithoutEntries(*buddies);
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) aad->takeRestoredPolicers();
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
    if (!aad->oldVersionSettable()) return false;
  }
  TRACE(5, " ", pmapState.key(), " is written beside its old version");
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
    const bool setAside = aad->setOldVersionAside(version);
    ASSERT(setAside);
  }
  return true;
}

bool QosHelperBase::movesBeside(const Qos::IntfPairKey& pair, const Kyt::QosPolicyMapKey& from,
                                const Kyt::QosPolicyMapKey& to) const {
  if (from.pmapType != to.pmapType || keyTypeOf(from) != keyTypeOf(to)) {
    return false;
  }
  const auto buddies = pmapKeyAradAclData(to);
  const auto leaving = pmapKeyAradAclData(from);
  const std::vector<FapId> faps = fapsOfPair(pair);
  if (!buddies || !buddies->aradAclQosDatas() || !leaving || faps.empty()) return false;
  // An old map that is still being written for the pair somewhere would select it there later,
  // but for an edit of a map selected by a policy id: its old entries mark the pair until the new
  // ones are in, and those never take back a pair that goes over to another map.
  const Wevin::IntfId logicalIntf = pair.lagIntf ? pair.lagIntf : pair.intf;
  SchanAccel::Fapmask fapmask;
  for (FapId fapId : faps) fapmask.fapIdIs(fapId);
  for (const auto& [qosKey, aad] : leaving->aradAclQosData()) {
    if (!aad->nofRules()) continue;
    if (Wevin::VlanIntfId::isVlanIntfId(pair.intf) &&
        aad->vlanFapmask(Wevin::VlanIntfId::vlanId(pair.intf)) != fapmask) {
      return false;
    }
    for (FapId fapId : faps) {
      if (!aad->settledFor(fapId, pair.intf, logicalIntf) &&
          !aad->marksBesideEdit(fapId, pair.intf, logicalIntf)) {
        return false;
      }
    }
  }
  const EntryManagers managers = entryManagersOf(*this);
  std::vector<FapId> lenders;
  bool refused = false;
  for (FapId fapId : faps) {
    bool takes = true;
    for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
      takes = takes && aad->takesBeside(fapId, managers);
    }
    if (takes) continue;
    if (takesOldNumber(pair, *leaving, *buddies, fapId)) {
      lenders.push_back(fapId);
    } else if (refusedBesideOldMap(pair, *leaving, *buddies, fapId)) {
      refused = true;
    } else {
      return false;
    }
  }
  for (FapId fapId : lenders) lendOldNumber(*leaving, *buddies, fapId);
  // Checked before the old map lets anything go: a refusal leaves the pair on it.
  if (refused) refusedMoves_.insert({pair, to});
  return true;
}

bool QosHelperBase::takenOver(const Qos::IntfPairKey& pair, const Kyt::QosPolicyMapKey& to) const {
  const auto buddies = pmapKeyAradAclData(to);
  if (!buddies) return true;
  if (!refusedMoves_.empty() && keptByOldMap(pair, to)) return false;
  // The selection is in chip memory once the ring has run it; the old map's policers, which it
  // clears as it lets go, take another way.
  if (aacd_->cmdRingStatus()->completedVersion() < aacd_->cmdRingConfig()->enqueueVersion()) {
    return false;
  }
  const bool svi = Wevin::VlanIntfId::isVlanIntfId(pair.intf);
  const Wevin::IntfId logicalIntf = pair.lagIntf ? pair.lagIntf : pair.intf;
  for (FapId fapId : fapsOfPair(pair)) {
    Mox::Ptr<PolicyId> policyId;
    for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
      if (!aad->settledFor(fapId, pair.intf, logicalIntf)) return false;
      const auto fap = aad->fapInfo(fapId);
      if (fap && fap->state() == entriesInstalled && aad->nofRules()) policyId = fap->policyId();
    }
    // The interface's id changes once the tunnel agent has applied the new one.
    if (keyTypeOf(to) != keyTypePkgv && policyId &&
        aacd_->appliedQosPolicyId(svi ? pair.intf : logicalIntf, fapId) != policyId->value()) {
      return false;
    }
  }
  return true;
}

std::vector<FapId> QosHelperBase::fapsOfPair(const Qos::IntfPairKey& pair) const {
  std::vector<FapId> faps;
  if (Wevin::VlanIntfId::isVlanIntfId(pair.intf)) {
    for (FapId fapId : vlanFapConfig_->vlanFapMask(Wevin::VlanIntfId::vlanId(pair.intf))) {
      if (aacd_->activeFap(fapId)) faps.push_back(fapId);
    }
  } else if (const auto mapping = aacd_->intfMapping(pair.intf)) {
    if (aacd_->activeFap(mapping->fapId())) faps.push_back(mapping->fapId());
  }
  return faps;
}

void QosHelperBase::ringCompleted(U64 version) {
  movesMayEndCallback();
  aqcd_->ringPassed(version);
  clearStaleSelections(version);
  if (!takeOvers_.empty()) takeOverAnswered();
  // After the stale selections, which would otherwise clear those that the answers write.
  if (!repliesAfterRing_.empty()) handleRepliesAfterRing();
  auto& awaiting = aqcd_->selectionsAwaitingRing;
  std::set<AradAclQosKey> due;
  for (auto at = awaiting.begin(); at != awaiting.end() && at->first <= version;) {
    due.insert(at->second);
    at = awaiting.erase(at);
  }
  for (const AradAclQosKey& key : due) {
    if (const AadPtr aad = aradAclQosData(key)) aad->selectHeldPolicyIds();
  }
}

void QosHelperBase::clearStaleSelections(U64 version) {
  auto& stale = aqcd_->staleSelections;
  if (stale.empty() || stale.front().version > version) return;
  // Taken out in place rather than by `takeOut`: this runs at every completion of the ring.
  std::vector<AradQosCommonData::StaleSelection> due;
  std::erase_if(stale, [&](const auto& one) {
    if (one.version > version) return false;
    due.push_back(one);
    return true;
  });
  for (const auto& [fapId, policer, enqueued] : due) {
    // A FAP that has left meanwhile comes back blank and is filled anew: its shadow loses the
    // selection all the same, or it would name a policer that the chip lacks and no entry uses.
    MeterTables tables(*aacd_, fapId);
    tables.selectionIs(policer, PolicerProfileIndex(0));
    if (aacd_->activeFap(fapId)) tables.copySelection(policer);
  }
}

void QosHelperBase::rebuildForRangeCheckers() {
  const auto wants = [this](const Kyt::QosPolicyMapKey& key) {
    const auto buddies = pmapKeyAradAclData(key);
    if (!buddies) return false;
    for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
      if (aad->rangeCheckerWanted()) return true;
    }
    return false;
  };
  rangeCheckerWaiters_.walk(wants, [this](const Kyt::QosPolicyMapKey& key) {
    if (!rebuildsBeside(key)) return;
    TRACE(5, " ", key, " is to be built again, now that a range checker is free");
    rebuildCallback(key);
  });
}

bool QosHelperBase::rebuildsBeside(const Kyt::QosPolicyMapKey& pmapKey) const {
  const auto buddies = pmapKeyAradAclData(pmapKey);
  if (!buddies || !buddies->aradAclQosDatas()) return false;
  const EntryManagers managers = entryManagersOf(*this);
  bool takes = false;
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
    if (!aad->oldVersionSettable()) return false;
    // The new version takes no more entries than the old one has.
    if (aad->nofRules() && !aad->fitsBeside(managers, aad->nofRules())) return false;
    takes |= aad->takesFreeRangeChecker();
  }
  return takes;
}

void QosHelperBase::endEditBeside(const PmapState& pmapState) {
  leftByEdit_.insert(pmapState.key());
  dropWhatEditsLeft(pmapState.key(), false);
}

// A class ACL that the new version has no rules for goes once the others have their new entries:
// until then its old entries may mark what the new version marks by another class ACL, as the
// VLAN data marks IPv6 by class-default on the `qos` profile.
void QosHelperBase::dropWhatEditsLeft(const Kyt::QosPolicyMapKey& pmapKey, bool now) {
  if (!leftByEdit_.contains(pmapKey)) return;
  const auto buddies = pmapKeyAradAclData(pmapKey);
  if (!buddies) {
    leftByEdit_.erase(pmapKey);
    return;
  }
  std::vector<AradAclQosKey> unused;
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
    if (aad->asksBeside() && !aad->nofRules()) {
      unused.push_back(qosKey);
    } else if (!now &&
               (aad->asksBeside() || aad->editUnderWay() || aad->aclProcessed() == pending)) {
      return;
    }
  }
  leftByEdit_.erase(pmapKey);
  for (const AradAclQosKey& key : unused) {
    TRACE(5, " ", key, " has no rules in the new version");
    const AadPtr aad = aradAclQosData(key);
    cleanupAclData(key);
    // Its old entries were erased as retired ones, which leaves the record to the new version.
    aad->deleteHwShadowAclInfo();
  }
  // A take-down reports for itself.
  if (!unused.empty() && !now) updateQosHwStatus(pmapKey);
}

}  // namespace Hardware::Vorn::AradAcl
