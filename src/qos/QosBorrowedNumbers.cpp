// A port that goes over to another control-plane map on a FAP without a free number takes the new
// map under the number of the old one, where the port alone selects that there. The new entries
// are written after the old ones, which hide them: every class ACL of the old map ends with its
// class-default, which matches every packet of its database. Once the new entries are in, the
// old map lets the port go, erasing its entries the last first, and each packet goes from its old
// class and policer to its new ones once. The port's selection never changes; the number goes
// back to the pool with the last of the two maps on the FAP.

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "shadow/MeterTables.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {
namespace {

/// The class ACL of `map` in the same database as `aad`; null if none.
Mox::Ptr<AradQosClassAclData> inSameDatabase(const PMapKeyAradAclData& map,
                                             const AradQosClassAclData& aad) {
  for (const auto& [qosKey, other] : map.aradAclQosData()) {
    if (other->dbType() == aad.dbType()) return Mox::Ptr<AradQosClassAclData>(other);
  }
  return nullptr;
}

/// The one number that every class ACL of the old map `from` holds on the FAP for the port alone
/// (installed for it, or restored for it and claimed by no other), where its entries hide what
/// follows them and nothing of it is being retired or set aside; 0 where there is none.
U16 numberOfThePortAlone(const PMapKeyAradAclData& from, FapId fapId, FapPortId fapPortId,
                         Wevin::IntfId logicalIntf) {
  U16 number = 0;
  for (const auto& [qosKey, old] : from.aradAclQosData()) {
    if (!old->nofRules() && !old->restoringFromHwShadow()) continue;
    const auto fap = old->fapInfo(fapId);
    const auto ii = fap ? fap->intfInfo(fapPortId) : nullptr;
    if (!ii || !old->hidesWhatFollows() || fap->retiringReq() || fap->retiringRep() ||
        old->numberShared(fapId) || old->restoredVersionAside() || old->besideRestoredOn(fapId)) {
      return 0;
    }
    const bool restored = ii->restoringFromHwShadow();
    const bool settled =
        restored ||
        (fap->state() == entriesInstalled && fap->sharingState() == sharingSucceeded &&
         !fap->restoringFromHwShadow() && ii->logicalIntfs() == 1 && ii->logicalIntf(logicalIntf));
    if (!settled || !fap->aclNum() || (number && number != fap->aclNum()) ||
        fap->intfInfos() != 1 || fap->sviInfos()) {
      return 0;
    }
    number = fap->aclNum();
  }
  return number;
}

/// Whether every class ACL of the new map `to` that has rules finds room on the FAP after the last
/// entry of the old map's class ACL in its database. One that has a number there, or could take
/// one, goes beside the old map as it is instead.
bool roomAfterTheOldMap(const PMapKeyAradAclData& from, const PMapKeyAradAclData& to, FapId fapId,
                        const EntryManagers& managers) {
  for (const auto& [qosKey, next] : to.aradAclQosData()) {
    if (!next->nofRules()) continue;
    if (next->fapInfo(fapId) || next->numberFree(fapId)) return false;
    const auto old = inSameDatabase(from, *next);
    const auto place = old ? old->lastPlace(fapId) : std::nullopt;
    const auto manager = managers(next->dbType());
    if (!place || !manager || !manager->roomAfter(fapId, *place, next->nofRules())) {
      TRACE(5, " ", next->aradAclQosKey(), " has no room after its old map on FAP ", fapId);
      return false;
    }
  }
  return true;
}

}  // namespace

// The class ACL's side

void AradQosClassAclData::borrowIs(FapId fapId, U16 number, U32 place) {
  borrowing_[fapId] = {number, place};
}

void AradQosClassAclData::numberSharedWith(FapId fapId,
                                           const Mox::Ptr<AradQosClassAclData>& other) {
  if (numberSharers_.empty()) ++aqcd_->classAclsSharingNumbers;
  auto& sharers = numberSharers_[fapId];
  if (std::ranges::find(sharers, other) == sharers.end()) sharers.push_back(other);
}

bool AradQosClassAclData::numberShared(FapId fapId) const {
  const auto sharers = numberSharers_.find(fapId);
  if (sharers == numberSharers_.end()) return false;
  const auto fap = fapInfo(fapId);
  if (!fap || !fap->aclNum()) return false;
  return std::ranges::any_of(sharers->second, [&](const auto& other) {
    const auto held = other->fapInfo(fapId);
    return held && held->aclNum() == fap->aclNum();
  });
}

std::optional<U32> AradQosClassAclData::lastPlace(FapId fapId) const {
  const auto fap = fapInfo(fapId);
  const auto rep = fap ? fap->rep() : nullptr;
  if (!rep || !rep->entries() || !rep->entries()->entrys()) return std::nullopt;
  const Entry& entry = rep->entries()->lastEntry();
  return U32{entry.bankNo} << 16 | entry.offset;
}

std::optional<U32> AradQosClassAclData::placeAfterOther(FapId fapId) const {
  const auto borrowed = borrowing_.find(fapId);
  if (borrowed == borrowing_.end()) return std::nullopt;
  return borrowed->second.second;
}

void AradQosClassAclData::copySharersToChip(FapId fapId) const {
  const auto sharers = numberSharers_.find(fapId);
  if (sharers == numberSharers_.end() || !aacd()->activeFapMask().fapId(fapId)) return;
  const MeterTables tables(*aacd(), fapId);
  for (const auto& other : sharers->second) {
    const auto fap = other->dbType() == dbType() ? other->fapInfo(fapId) : nullptr;
    const auto rep = fap ? fap->rep() : nullptr;
    if (!rep || !rep->entries() || !rep->entries()->entrys()) continue;
    TRACE(5, " ", other->aradAclQosKey(), " is copied to FAP ", fapId, " before ", aradAclQosKey(),
          " goes");
    // A packet that finds the entries finds their policers' rates.
    for (const auto& [classKey, aqpc] : other->aqpcData()) {
      const auto info = aqpc->policerConfigured() ? aqpc->aqpcFapInfo(fapId) : nullptr;
      if (!info || !info->pp() || info->basePolicerIndex() == PolicerIndex::invalid) continue;
      tables.copyProfile(info->pp()->ppi());
      tables.copySelection(info->basePolicerIndex());
    }
    const TcamCopier copier(*aacd(), fapId, other->dbType(), other);
    for (const auto& [place, block] : rep->entries()->entry()) copier.copyActions(*block, false);
    for (const auto& [place, block] : rep->entries()->entry()) copier.copyKeys(*block);
  }
}

// The helper's side

bool QosHelperBase::takesOldNumber(const Qos::IntfPairKey& pair, const PMapKeyAradAclData& from,
                                   const PMapKeyAradAclData& to, FapId fapId) const {
  const auto mapping = aacd_->intfMapping(pair.intf);
  if (!mapping || Wevin::VlanIntfId::isVlanIntfId(pair.intf)) return false;
  const Wevin::IntfId logicalIntf = pair.lagIntf ? pair.lagIntf : pair.intf;
  return numberOfThePortAlone(from, fapId, mapping->fapPortId(), logicalIntf) &&
         roomAfterTheOldMap(from, to, fapId, entryManagersOf(*this));
}

bool QosHelperBase::refusedBesideOldMap(const Qos::IntfPairKey& pair,
                                        const PMapKeyAradAclData& from,
                                        const PMapKeyAradAclData& to, FapId fapId) const {
  if (!aacd_->intfMapping(pair.intf) || Wevin::VlanIntfId::isVlanIntfId(pair.intf)) return false;
  for (const auto& [qosKey, next] : to.aradAclQosData()) {
    if (next->nofRules() && (next->fapInfo(fapId) || next->numberFree(fapId))) return false;
  }
  for (const auto& [qosKey, old] : from.aradAclQosData()) {
    const auto fap = old->selectsPortNumber() ? old->fapInfo(fapId) : nullptr;
    if (!fap || !fap->aclNum() || old->numberShared(fapId)) continue;
    if (fap->intfInfos() > 1 || fap->sviInfos()) {
      TRACE(5, " ", pair, " finds no number on FAP ", fapId, ": ", old->aradAclQosKey(),
            " keeps its own for other ports");
      return true;
    }
  }
  return false;
}

bool QosHelperBase::keptByOldMap(const Qos::IntfPairKey& pair,
                                 const Kyt::QosPolicyMapKey& to) const {
  const auto refused = refusedMoves_.find({pair, to});
  if (refused == refusedMoves_.end()) return false;
  const auto buddies = pmapKeyAradAclData(to);
  for (FapId fapId : buddies ? fapsOfPair(pair) : std::vector<FapId>{}) {
    for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
      const auto fap = aad->nofRules() ? aad->fapInfo(fapId) : nullptr;
      if (!fap || fap->entryAllocationFailed() || fap->sharingState() == sharingFailed) return true;
    }
  }
  // The number came after all.
  refusedMoves_.erase(refused);
  return false;
}

void QosHelperBase::lendOldNumber(const PMapKeyAradAclData& from, const PMapKeyAradAclData& to,
                                  FapId fapId) const {
  for (const auto& [qosKey, member] : to.aradAclQosData()) {
    const Mox::Ptr<AradQosClassAclData> next(member);
    if (!next->nofRules()) continue;
    const auto old = inSameDatabase(from, *next);
    const U16 number = old->fapInfo(fapId)->aclNum();
    TRACE(5, " ", next->aradAclQosKey(), " takes the number ", number, " of ", old->aradAclQosKey(),
          " on FAP ", fapId);
    next->borrowIs(fapId, number, *old->lastPlace(fapId));
    for (const auto& [oldKey, leaving] : from.aradAclQosData()) {
      const Mox::Ptr<AradQosClassAclData> lender(leaving);
      next->numberSharedWith(fapId, lender);
      lender->numberSharedWith(fapId, next);
    }
  }
}

void QosHelperBase::eraseUnderSharedNumber(const Kyt::QosPolicyMapKey& pmapKey,
                                           const Qos::IntfPairKey& pair) {
  // Taken for every port that leaves a map: most switches share no number.
  if (!aqcd_->classAclsSharingNumbers) return;
  const auto buddies = pmapKeyAradAclData(pmapKey);
  if (!buddies) return;
  const auto mapping = aacd_->intfMapping(pair.intf);
  if (!mapping || Wevin::VlanIntfId::isVlanIntfId(pair.intf)) return;
  const FapId fapId = mapping->fapId();
  for (const auto& [qosKey, aad] : buddies->aradAclQosData()) {
    const auto fap = aad->fapInfo(fapId);
    if (!fap || !aad->numberShared(fapId) || fap->intfInfos() != 1 ||
        !fap->intfInfo(mapping->fapPortId())) {
      continue;
    }
    TRACE(5, " ", qosKey, " erases its entries on FAP ", fapId, " under the number it shares");
    aad->eraseKeysFirst(fapId);
  }
}

void QosHelperBase::takeRestoredNumber(const Qos::IntfPairKey& pair, const AradQosClassAclData& aad,
                                       FapId fapId) const {
  if (!aad.hidesWhatFollows() || aad.fapInfo(fapId) || aad.getBuddyDataIpkgv(fapId) ||
      aad.numberFree(fapId) || !aacd_->warmStartHolds()->holds(aad.numberPool(fapId))) {
    return;
  }
  for (const auto& [qosKey, other] : aradAclQosData()) {
    const auto ii = other->hidesWhatFollows() ? other->portInfo(pair.intf) : nullptr;
    if (!ii || !ii->restoringFromHwShadow()) continue;
    const auto lender = other->aradAclBuddyData();
    if (lender == aad.aradAclBuddyData()) return;
    if (takesOldNumber(pair, *lender, *aad.aradAclBuddyData(), fapId)) {
      lendOldNumber(*lender, *aad.aradAclBuddyData(), fapId);
    }
    return;
  }
}

void QosHelperBase::noteRestoredSharedNumbers() {
  // A restart may come while a port goes over: both maps are found under the one number.
  std::map<std::pair<FapId, U16>, std::vector<AadPtr>> holders;
  for (const auto& [qosKey, aad] : aradAclQosData()) {
    if (!aad->hidesWhatFollows()) continue;
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      if (fap->aclNum()) holders[{fapId, fap->aclNum()}].push_back(aad);
    }
  }
  for (const auto& [place, aads] : holders) {
    for (const AadPtr& one : aads) {
      for (const AadPtr& other : aads) {
        if (one->aradAclBuddyData() == other->aradAclBuddyData()) continue;
        TRACE(5, " ", one->aradAclQosKey(), " shares its number on FAP ", place.first, " with ",
              other->aradAclQosKey());
        one->numberSharedWith(place.first, other);
      }
    }
  }
}

}  // namespace Hardware::Vorn::AradAcl
