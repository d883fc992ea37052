// The second pass of the restore drops what is still marked as restored, which is what the replayed
// configuration has not claimed. The chips are then rewritten from the shadow.

#include <set>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "acl/EthIntfCodef.h"
#include "acl/FeatureDatabases.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "compile/L4OpsTable.h"
#include "compile/RangeCheckerWaits.h"
#include "compile/RuleCounters.h"
#include "config/IntfVlanId.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/BankMap.h"
#include "entrymgr/DbSm.h"
#include "mirroring/MirroringHelper.h"
#include "mox/Registry.h"
#include "pbr/AradKytPbrSm.h"
#include "pbr/PbrHelper.h"
#include "port/AclMlagHelper.h"
#include "qos/HeldPolicyIdEntries.h"
#include "qos/QosHelperBase.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "shadow/TableCopies.h"
#include "shadow/restore/Leftovers.h"
#include "shadow/restore/RebuiltPlaces.h"
#include "shadow/restore/Records.h"
#include "tapagg/TapAggHelper.h"
#include "tapagg/TapAggServicePolicySm.h"
#include "trace/Trace.h"
#include "vorn/AclRoute.h"
#include "vorn/CmdRing.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using Bridging::VlanId;

/// After the last interface is announced, by when the engines have replayed what it carries.
constexpr Mox::Seconds rebuildDelay = 0.001;

/// The banks that the databases of one kind hold on the FAP, but for those that `leftOut` names.
Mox::Ptr<VornAclBankMap> banksOf(const AradAclCommonData& aacd, FapId fapId, bool rebuilt,
                                 const std::function<bool(AradTcam::Database)>& leftOut = {}) {
  const auto banks = Mox::make<VornAclBankMap>();
  for (const auto& [db, perFap] : aacd.aradBanksPerDb()) {
    if (rebuiltDatabase(db) != rebuilt || (leftOut && leftOut(db))) continue;
    const auto held = perFap->perFapBankMap(fapId);
    if (held) banks->addBank(held->intBankMap(), held->extBankMap());
  }
  return banks;
}

Mox::Ptr<IntfToAclKeyTypeDir> egressIp6Binding(const AradAclCommonData& aacd, Wevin::IntfId intf) {
  return aacd.intfToAclKeyTypeDir(intf, Acl::ipv6, Acl::AclDirection::out, false);
}

// An interface may have moved to another ACL while the agent was down. What it carries is then the
// successor's, and stays.

void dropPort(FapInfo& fap, const IntfInfo& ii) {
  AradAclData& aad = *fap.aad();
  TRACE(5, "   Removing ", ii.intf(), " from acl ", aad.name(), " during second pass restoration");
  const bool belongsToAnother = ii.intfMapping() && ii.selectsAnotherAcl();
  restoreRuleCount(aad);
  ASSERT_SUCCESS(aad.freeIntfEntries(ii.intf(), {}, belongsToAnother));
  ASSERT_SUCCESS(aad.releaseIntf(ii.intf(), {}));
  if (!belongsToAnother) fap.removeIntfFromShadow(static_cast<U8>(ii.fapPortId()));
}

void dropSvi(FapInfo& fap, const SviInfo& si) {
  AradAclData& aad = *fap.aad();
  TRACE(5, "   Removing ", si.intf(), " from fap ", fap.fapId(), " in acl ", aad.name(),
        " during second pass restoration");
  const bool belongsToAnother = !fap.selectedBySvi(si.vlanId(), si.intf());
  restoreRuleCount(aad);
  ASSERT_SUCCESS(aad.freeSviEntries(si.intf(), belongsToAnother, fap.fapId(), true));
  ASSERT_SUCCESS(aad.releaseSvi(si.intf(), fap.fapId(), true));
  if (!belongsToAnother) fap.removeSviFromShadow(si.vlanId(), si.intf());
}

/// Undoes the binding to an SVI that the ACL no longer serves on any FAP.
void leaveVlan(AradAclData& aad, VlanId vlan, Wevin::IntfId svi) {
  TRACE(5, "Cleaning up SVI on vlan ", vlan, " after second pass restoration");
  AradAclCommonData& aacd = *aad.aacd();
  if (aad.egressIp6SharedRacl()) {
    const auto binding = egressIp6Binding(aacd, svi);
    if (!binding || binding->aclKey() == aad.key()) aad.removeRoute(vlan, false);
  }
  // The configuration may still have the binding, on a VLAN that has lost its FAPs.
  if (!aad.restoringSviFromHwShadow(vlan)) return;

  aacd.removeIntfFromAclKey(svi, aad.key(), svi, false);
  if (aad.egressIpSharedRacl() &&
      aacd.aclRouteConfig()->ipv4EgAclLabel(vlan) == aad.ipv4EgAclLabel()) {
    aacd.removeIpv4EgAclLabel(vlan);
  }
  aacd.removeAclDataFromVlan(vlan, aad.key(), true);
  aad.activeSviDel(vlan);
}

struct Dropped {
  bool any = false;
  /// The ACL's answer waited for the peers of an SVI that went: none will come for it.
  bool awaitedSvi = false;
};

/// Drops what nothing claimed of what the restore found.
Dropped dropUnclaimed(const Mox::Ptr<AradAclData>& aad) {
  std::set<U16> keptVlans;
  std::set<std::pair<U16, Wevin::IntfId>> removedSvis;
  Dropped dropped;

  for (const auto& [fapId, fap] : aad->fapInfo()) {
    ASSERT(!(aad->isRacl() && fap->intfInfos()));
    ASSERT(!(!(aad->isSharedRacl() || aad->egressIp6SharedPacl()) && fap->sviInfos()));
    if (fap->restoringFromHwShadow()) {
      ASSERT(aad->isRacl() && !aad->isSharedRacl());
      TRACE(5, "   Removing fap ", fapId, " from acl ", aad->name(),
            " during second pass restoration");
      restoreRuleCount(*aad);
      ASSERT_SUCCESS(aad->delFapInfo(fapId));
      dropped.any = true;
    }
    for (const auto& [port, ii] : fap->intfInfo()) {
      if (!ii->restoringFromHwShadow()) continue;
      dropPort(*fap, *ii);
      dropped.any = true;
    }
    for (const auto& [intf, si] : fap->sviInfo()) {
      if (si->restoringFromHwShadow()) {
        if (aad->awaitsSvi(fapId, intf)) dropped.awaitedSvi = true;
        dropSvi(*fap, *si);
        dropped.any = true;
        removedSvis.emplace(si->vlanId(), intf);
      } else {
        keptVlans.insert(si->vlanId());
      }
    }
  }

  for (const auto& [vlan, svi] : removedSvis) {
    if (!keptVlans.contains(vlan)) leaveVlan(*aad, vlan, svi);
  }
  aad->restoringSviFromHwShadowDelAll();
  return dropped;
}

}  // namespace

void AclHelper::restoreAclInfoSecondPass() {
  TRACE(5);
  for (const auto& [key, aad] : aradAclData()) {
    if (aad->egressIp6SharedPacl()) {
      TRACE(5, "Continuing for IPv6 Egress Pacls");
      continue;
    }
    // A version written during the restore waits for what it replaces on every place, also on
    // those that nothing claimed; and an answer that waited for the peers of an SVI that went would
    // otherwise never come.
    if (const Dropped dropped = dropUnclaimed(aad);
        dropped.any && (aad->writtenAtRestore() || dropped.awaitedSvi) && aad->fapInfos()) {
      checkStatus(aad);
    }

    if (aad->fapInfos() || aad->l4OpsUsed()) {
      // A version written during the restore gave its rules their counters as it was installed.
      const bool restored = !aad->writtenAtRestore();
      if (const auto faps = installedFaps(*aad); restored && !faps.empty()) {
        aad->restoreCounters(faps);
      }
      continue;
    }
    aad->deleteHwShadowAclInfo();
    if (aad->isRacl() && !aad->restoringFromHwShadow()) continue;
    TRACE(5, "Removing acl ", key, " during second pass restoration");
    doCleanupAcl(key);
  }
}

namespace {

const Mox::OperationRegistration restoreL4OpsSecondPassOperation(
    "restoreL4OpsSecondPass", &AradAclSm::restoreL4OpsSecondPass);

}  // namespace

void AradAclSm::restoreL4OpsSecondPass() {
  TRACE(5);
  const auto table = aacd()->l4Values();
  for (U8 rowNo = L4Constants::dynamicRulesStartRowNo; rowNo <= L4Constants::dynamicRulesEndRowNo;
       ++rowNo) {
    const auto row = table->row(rowNo);
    if (row->restoringFromHwShadow()) {
      row->restoringFromHwShadowIs(false);
      // The old entries of a feature that is built anew, on the chips until its banks are
      // copied, may name it: a row that went back to the full range would match every port.
      if (keepingBanks_ && row->l4RangeCount() == 1) {
        rebuiltFeaturesL4Rows_ |= 1u << rowNo;
        continue;
      }
      row->l4RangeCountDec();
    }
    if (row->l4RangeCount()) continue;
    aacd()->hwShadow()->l4OpsIs(rowNo, L4OpsTable::fullRange.value);
    row->l4RangeIs(L4OpsTable::fullRange);
    table->l4BitClear(rowNo);
  }
}

void AradAclSm::cleanupRoutes() {
  TRACE(5);
  const auto& routes = aacd()->aclRouteConfig();
  for (const auto& [vlan, routed] : routes->ipv6EgrAclOnVlan()) {
    const Wevin::IntfId intf = aacd()->intfVlanIdTable()->vlanIdToIntfId(vlan);
    if (!intf || egressIp6Binding(*aacd(), intf)) continue;
    TRACE(5, "Removing route for vlan ", vlan);
    routes->ipv6EgrAclOnVlanDel(vlan);
  }
  // A removal that was cut short may have lost its record before it withdrew the VLAN's FAP mask.
  for (const auto& [vlan, fapmask] : routes->egrRaclVlanToFapmask()) {
    const auto racls = aacd()->vlanToRaclInfo(vlan);
    const auto isEgress = [](const Kyt::AclKey& key) {
      return key.direction == Acl::AclDirection::out;
    };
    if (!racls || std::ranges::none_of(racls->raclKey().keys(), isEgress))
      routes->egrRaclVlanToFapmaskDel(vlan);
  }
}

void AradAclSm::restoreAclInfoSecondPass() {
  aclHelper()->restoreAclInfoSecondPass();
  qosHelper_->restoreAclInfoSecondPass();
  mirroringHelper_->restoreAclInfoSecondPass();
  restoreL4OpsSecondPass();
  aclMlagHelper()->restoreAclInfoSecondPass();
  cleanupRoutes();
}

void AradAclSm::handleCodefProcessedRestoredIntf() {
  TRACE(5);
  if (!aacd()->ethIntfCodefSsoInfo()->intfs()) finishRestorationFromShadow();
}

void AradAclSm::finishRestorationFromShadow() {
  TRACE(5);
  ASSERT(aacd()->aradAclDataBlockIntf()->restoringFromHwShadow());
  restoreAclInfoSecondPass();
  // Kept versions close their interfaces as the interfaces come in after this, so the holds of the
  // first pass stay until the rebuilt features are copied.
  if (!keepingBanks_) letGoClosedAtStart(aacd(), std::exchange(closedAtStart_, {}));
  aclHelper()->releaseRestoredCounters();

  // What the features that are built anew held stays on the chips until they have written it
  // again in its places (`copyRebuiltFeatures`): the shadow lost it in the first pass.
  const auto banks = banksUsed(true);
  for (FapId fapId : aacd()->activeFapMask()) {
    const auto bankMap = banks->perFapBankMap(fapId);
    if (!bankMap || bankMap->empty()) continue;
    updateHwBanksAndSelectors(Fapmask::of(fapId),
                              keepingBanks_ ? banksOf(*aacd(), fapId, false) : bankMap);
  }
  // A cold start copies the VXLAN places as well: they may hold what an earlier start wrote where
  // the bank of VXLAN is now another.
  updateHwProfilesAndSmallBanks(aacd()->activeFapMask(), !keepingBanks_,
                                aacd()->hwShadow() && aacd()->hwShadow()->reused());
  aacd()->kestrumInfo()->bankMapDelAll();
  aacd()->restoreCopiesVersionIs(aacd()->cmdRingConfig()->enqueueVersion());

  // The shadow is whole again. Should the copies be lost, the next start repeats them.
  aacd()->aradAclDataBlockIntf()->restoringFromHwShadowIs(false);
  aacd()->hwShadow()->magicIs(HwShadow::hwShadowMagic);
  handleCounterEngine();
  // What found its pool empty while the restore held the numbers of what nobody claimed asks once
  // more, now that they are free.
  aacd()->warmStartHolds()->restoreEnded();
  awaitRebuiltFeatures();
}

// PBR, tap aggregation, QoS by policy id, mirroring aggregates whose rules changed and the
// built-in ACLs build their entries anew after a warm start. Were their banks returned at once,
// they would ask for new ones in another order than that in which they had them, and on a full
// chip what fitted might not.
void AradAclSm::keepBanksForRebuiltFeatures() {
  if (!aacd()->hwShadow() || !aacd()->hwShadow()->reused()) return;
  keepingBanks_ = true;
  for (const auto& dbSm : entryManagers_) dbSm->keepBanks();
  // Until the kept banks are back, what an edit would find in its old version's place is not
  // what a fresh start finds.
  if (aclHelper()) aclHelper()->editRoomPendingIs(true);
}

void AradAclSm::awaitRebuiltFeatures() {
  if (!keepingBanks_ || aacd()->aradAclDataBlockIntf()->restoringFromHwShadow()) return;
  rebuiltFeaturesClock_.timeMinIs(Mox::now() + rebuildDelay);
}

void AradAclSm::handleRebuiltFeatures() {
  // An interface that leaves the backlog before its slice changes nothing that would call again.
  if (ethIntfCodef_->backlogSize()) return awaitRebuiltFeatures();
  noteTapUnitsToCome();
  copyRebuiltFeatures();
  letGoClosedAtStart(aacd(), std::exchange(closedAtStart_, {}));
  forgetRebuiltPlaces();
  // Behind the copies that erase the restored entries on the ring.
  if (pbrHelper_) pbrHelper_->openAfterRestore();
  if (tapAggHelper_ && tapUnitsToCome_.empty()) tapAggHelper_->openAfterRestore();
  TRACE(5, " returning the banks that the rebuilt features have not taken");
  keepingBanks_ = false;
  for (const auto& dbSm : entryManagers_) {
    dbSm->returnKeptBanks([&](FapId fapId) { return rebuiltUsersToCome(dbSm->dbType(), fapId); });
  }
  // A database that reserves nothing there has no units to wait for: its banks are copied now,
  // ahead on the ring of whatever a grant of them brings, and the numbers leave the ports before
  // they go back.
  for (const auto& dbSm : entryManagers_) {
    const std::vector<FapId> reserving = dbSm->reservingFaps();
    for (FapId fapId : aacd()->activeFapMask()) {
      if (std::ranges::find(reserving, fapId) != reserving.end()) continue;
      copyTapBanksOnceBuilt(dbSm->dbType(), fapId);
    }
  }
  eraseTapNumbersOnceBuilt();
  returnKeptNumbers();
  aacd()->withdrawRestoredPolicyIds();
  rebuiltUsersDeadline_ = Mox::now() + PolicyMap::ServicePolicySm::operationTimeout;
  handleRebuiltUsers();
  awaitReturnedBanks();
}

// The rebuilt features have written their entries and profile bits again, to the shadow and the
// chips. Copying their banks and the port profiles erases on the chips what nobody wrote again,
// before those banks can go back to the allocator.
void AradAclSm::copyRebuiltFeatures() {
  TRACE(5);
  const auto heldForEntriesToCome = keepHeldForEntriesToCome();
  const Fapmask active = aacd()->activeFapMask();
  for (FapId fapId : active) {
    const auto bankMap = banksOf(*aacd(), fapId, true, [&](AradTcam::Database db) {
      return tapUnitsToCome_.contains({db, fapId});
    });
    if (bankMap->empty()) continue;
    // What changed meanwhile lies after the restored entries or apart from them: erased from the
    // first on, a packet that an old entry matched would meet a later old one between.
    VornAclTcamIface::tcamIface()->updateHwTcamEntriesLastFirst(Fapmask::of(fapId), bankMap);
    VornAclTcamIface::tcamIface()->updateHwTcamActionEntries(Fapmask::of(fapId), bankMap);
  }
  // The last bank first: what is left of an old version then is its first entries, and a packet
  // that none of them matches finds the new version.
  const auto copyErased = [&](const std::map<FapId, std::set<U8>>& erased) {
    for (const auto& [fapId, banks] : erased) {
      if (!active.fapId(fapId)) continue;
      for (auto bank = banks.rbegin(); bank != banks.rend(); ++bank) {
        const auto one = Mox::make<VornAclBankMap>();
        one->addBankByNo(*bank);
        VornAclTcamIface::tcamIface()->updateHwTcamEntries(Fapmask::of(fapId), one);
        VornAclTcamIface::tcamIface()->updateHwTcamActionEntries(Fapmask::of(fapId), one);
      }
    }
  };
  copyErased(qosHelper_->eraseHeldPolicyIdEntries());
  if (const auto held = std::exchange(aacd()->heldEgressIp6Entries, nullptr)) {
    copyErased(held->eraseRest(heldForEntriesToCome));
    if (!held->empty()) aacd()->egressIp6EntriesPastRestore = held;
    // Behind the copies that erase them on the ring.
    openAfterHeldEntries();
  }
  aacd()->egressIp6PolicyIdBeforeStartDelAll();
  aacd()->eraseUnclaimedPolicyBits();
  TableCopies::updateHwPmfProfile(*aacd(), active);
  qosHelper_->releaseUnclaimedPolicers();
  std::vector<FapPortInfo> tapPorts = std::exchange(portsWithKeptTapNumbers_, {});
  std::erase_if(tapPorts, [&](const FapPortInfo& place) {
    if (!tapUnitsToComeOn(place.fapId)) return false;
    portsWithKeptTapNumbers_.push_back(place);
    return true;
  });
  eraseUnclaimedTapAggregationNumbers(*aacd(), tapPorts);
  TableCopies::updateHwIpkgv(*aacd(), active);
  // Behind the copies on the ring.
  releaseL4Rows(aacd(), nullptr, L4Bitmap(std::exchange(rebuiltFeaturesL4Rows_, 0u)));
}

// The copies below and the end of the held entries would erase what the ports of an egress IPv6
// ACL whose request still waits meet meanwhile: its held entries stay until its own are written.
// Where a request waits for the room that held entries leave, none stays on that FAP: they would
// keep it from the room, and the ports that would meet none there are closed.
std::function<bool(FapId, const Entry&)> AradAclSm::keepHeldForEntriesToCome() const {
  if (!aacd()->heldEgressIp6Entries || !aclHelper()) return {};
  Fapmask roomAwaited;
  for (const auto& [key, aad] : aclHelper()->aradAclData()) {
    for (FapId fapId : aad->heldRoomAwaitedOn()) roomAwaited.fapIdIs(fapId);
  }
  using Belongs = std::function<bool(const Entry&)>;
  std::map<FapId, std::vector<Belongs>> kept;
  for (const auto& [key, aad] : aclHelper()->aradAclData()) {
    aad->keepOrCloseWhereEntriesToCome(
        roomAwaited, [&](FapId fapId, Belongs belongs) { kept[fapId].push_back(belongs); });
  }
  if (kept.empty()) return {};
  return [kept = std::move(kept)](FapId fapId, const Entry& entry) {
    const auto found = kept.find(fapId);
    return found != kept.end() && std::ranges::any_of(found->second, [&](const Belongs& belongs) {
             return belongs(entry);
           });
  };
}

// The engines of PBR and tap aggregation do one operation at a time, so a unit whose bank request
// waits for the kept banks holds back those behind it, which are to take their banks again. The
// banks that a database held at the start on a FAP stay with it until its units there have had
// their turn, so that a request that waited does not take them: what the start before settled
// holds, and a plain restart after a warm one changes nothing.
bool AradAclSm::rebuiltUsersToCome(AradTcam::Database db, FapId fapId) const {
  return engineHasWorkOn(pbrSm().ptr(), FeatureDatabases::pbrByOption, fapId, db) ||
         engineHasWorkOn(tapAggSm().ptr(), FeatureDatabases::tapAggByOption, fapId, db);
}

void AradAclSm::noteTapUnitsToCome() {
  tapUnitsToCome_.clear();
  tapNumbersToReturn_.clear();
  for (const auto& dbSm : entryManagers_) {
    if (std::ranges::find(FeatureDatabases::tapAgg, dbSm->dbType()) ==
        std::end(FeatureDatabases::tapAgg)) {
      continue;
    }
    for (FapId fapId : aacd()->activeFapMask()) {
      if (!rebuiltUsersToCome(dbSm->dbType(), fapId)) continue;
      TRACE(5, " ", dbSm->dbType(), " keeps its entries on fap ", fapId,
            " for the units still to be built");
      tapUnitsToCome_.insert({dbSm->dbType(), fapId});
      tapNumbersToReturn_.insert(fapId);
    }
  }
}

bool AradAclSm::tapUnitsToComeOn(FapId fapId) const {
  return std::ranges::any_of(tapUnitsToCome_, [&](const auto& one) { return one.second == fapId; });
}

void AradAclSm::forgetRebuiltPlaces() {
  const auto& places = aacd()->rebuiltPlaces();
  if (!places) return;
  places->keepOnly([&](FapId fapId, AradTcam::Database db) {
    return tapUnitsToCome_.contains({db, fapId});
  });
  if (places->empty()) aacd()->rebuiltPlacesIs(nullptr);
}

void AradAclSm::tapUnitsDone() {
  forgetRebuiltPlaces();
  // Behind the copies that erase the restored entries on the ring.
  if (tapAggHelper_ && tapUnitsToCome_.empty()) tapAggHelper_->openAfterRestore();
}

void AradAclSm::copyTapBanksOnceBuilt(AradTcam::Database db, FapId fapId) {
  if (!tapUnitsToCome_.erase({db, fapId})) return;
  const auto dbBanks = aacd()->aradBanksPerDb(db);
  const auto held = dbBanks ? dbBanks->perFapBankMap(fapId) : nullptr;
  if (held && !held->empty() && aacd()->activeFapMask().fapId(fapId)) {
    TRACE(5, " copying the banks of ", db, " on fap ", fapId, " now that its units are built");
    const auto bankMap = Mox::make<VornAclBankMap>();
    bankMap->addBank(held->intBankMap(), held->extBankMap());
    VornAclTcamIface::tcamIface()->updateHwTcamEntriesLastFirst(Fapmask::of(fapId), bankMap);
    VornAclTcamIface::tcamIface()->updateHwTcamActionEntries(Fapmask::of(fapId), bankMap);
  }
  tapUnitsDone();
}

std::set<FapId> AradAclSm::eraseTapNumbersOnceBuilt() {
  std::set<FapId> built;
  std::erase_if(tapNumbersToReturn_, [&](FapId fapId) {
    if (tapUnitsToComeOn(fapId)) return false;
    built.insert(fapId);
    return true;
  });
  if (built.empty()) return built;
  std::vector<FapPortInfo> ports;
  std::erase_if(portsWithKeptTapNumbers_, [&](const FapPortInfo& place) {
    if (!built.contains(place.fapId)) return false;
    ports.push_back(place);
    return true;
  });
  eraseUnclaimedTapAggregationNumbers(*aacd(), ports);
  for (FapId fapId : built) {
    if (aacd()->activeFapMask().fapId(fapId)) {
      TableCopies::updateHwIpkgv(*aacd(), Fapmask::of(fapId));
    }
  }
  return built;
}

PolicyMap::ServicePolicySm* AradAclSm::rebuildingEngineOf(AradTcam::Database db) const {
  const auto draws = [db](const auto& byOption) {
    return std::ranges::any_of(
        byOption, [&](const FeatureDatabases::OptionDatabase& one) { return one.db == db; });
  };
  if (draws(FeatureDatabases::pbrByOption)) return pbrSm().ptr();
  if (draws(FeatureDatabases::tapAggByOption)) return tapAggSm().ptr();
  return nullptr;
}

// A PBR request that waits for the kept banks holds the PBR engine, whose work there makes the
// requests of tap aggregation yield (yieldsBanks); if banks are reserved for a tap unit behind
// those, neither would go on until the deadline. So the PBR request is served at once too.
bool AradAclSm::holdsBackReservingUsers(const PolicyMap::ServicePolicySm* engine) const {
  return engine && std::ranges::any_of(entryManagers_, [&](const Mox::Ptr<DbSm>& dbSm) {
           const PolicyMap::ServicePolicySm* user = rebuildingEngineOf(dbSm->dbType());
           return (user == engine || yieldsTo(user, engine)) &&
                  std::ranges::any_of(dbSm->reservingFaps(), [&](FapId fapId) {
                    return rebuiltUsersToCome(dbSm->dbType(), fapId);
                  });
         });
}

bool AradAclSm::yieldsTo(const PolicyMap::ServicePolicySm* engine,
                         const PolicyMap::ServicePolicySm* other) const {
  return engine && engine == tapAggSm().ptr() && other == pbrSm().ptr() &&
         std::ranges::any_of(entryManagers_, [&](const Mox::Ptr<DbSm>& dbSm) {
           return rebuildingEngineOf(dbSm->dbType()) == engine && dbSm->yields();
         });
}

void AradAclSm::handleRebuiltUsers() {
  bool reserving = false, released = false;
  for (const auto& dbSm : entryManagers_) {
    for (FapId fapId : dbSm->reservingFaps()) {
      if (Mox::now() < rebuiltUsersDeadline_ && rebuiltUsersToCome(dbSm->dbType(), fapId)) {
        reserving = true;
        continue;
      }
      copyTapBanksOnceBuilt(dbSm->dbType(), fapId);
      dbSm->releaseKeptBanks(fapId);
      released = true;
    }
  }
  // Off the ports first, behind the copies that erased the entries: a number given back may go
  // to another use at once.
  for (FapId fapId : eraseTapNumbersOnceBuilt()) aacd()->warmStartHolds()->returnKeptOn(fapId);
  rebuiltUsersClock_.timeMinIs(reserving ? Mox::now() + rebuildDelay : Mox::endOfTime);
  if (released) returnedBanksClock_.timeMinIs(Mox::now());
}

void AradAclSm::awaitReturnedBanks() {
  returnedBanksReactor_ = govern(tcamGrantStatus()->grantWatch(
      [this](const AradTcam::TcamReqKey&) { returnedBanksClock_.timeMinIs(Mox::now()); }));
  handleReturnedBanks();
}

// Requests that the allocator answers before the returns, though filed before them, wait too.
// Each request waits so at most once in a start: once served again, what finds no room fails.
// While banks are reserved for rebuilt users, what waited goes on waiting for them, but in an
// engine that holds back such a user: that one is served at once, so that the engine goes on. A
// unit of that engine that fails meanwhile may have found short only the reserved banks, which a
// plain restart would give it: once they are back, it is built once more, and what still finds no
// room fails, as on a fresh start.
void AradAclSm::handleReturnedBanks() {
  for (const auto& dbSm : entryManagers_) {
    if (dbSm->withAllocator()) return;
  }
  const bool reserving = std::ranges::any_of(entryManagers_, &DbSm::reservesKeptBanks);
  for (const auto& dbSm : entryManagers_) {
    if (!dbSm->awaitsKeptBanks()) continue;
    PolicyMap::ServicePolicySm* engine = rebuildingEngineOf(dbSm->dbType());
    if (reserving && !holdsBackReservingUsers(engine)) continue;
    if (reserving && servedWhileReserving_.insert(engine).second) engine->noteFailures();
    TRACE(5, " serving the requests of ", dbSm->dbType(), " that waited for the kept banks");
    dbSm->serveAwaitingRequests();
  }
  if (aclHelper() && std::ranges::none_of(entryManagers_, &DbSm::awaitsKeptBanks)) {
    aclHelper()->editRoomPendingIs(false);
  }
  if (reserving) return;
  returnedBanksReactor_ = {};
  for (PolicyMap::ServicePolicySm* engine : std::exchange(servedWhileReserving_, {})) {
    TRACE(5, " building once more what failed while banks were reserved");
    engine->retryNotedFailures();
  }
}

}  // namespace Hardware::Vorn::AradAcl
