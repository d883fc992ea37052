// The order in which the databases of a FAP take its last banks.
//
// Each engine of PBR and tap aggregation programs one part of one policy at a time, and asks for
// the banks of the next part only once the part before is written and, for PBR, the tunnel agent
// has answered. Which of the two asks first for a FAP's last pair would follow how long those
// writes take, on the other FAPs too. So on each FAP PBR comes first: while the PBR engine has
// work there, a database of tap aggregation that needs another bank there waits, and asks once
// the engine has none. A start, a FAP that comes back and a warm start give the same result.
//
// A cold start binds what the ports and VLANs carry (ACLs, QoS maps, mirroring filters) before
// either engine sees them, and PBR before tap aggregation, so tap aggregation comes last. Where a
// request of any other database finds no bank on a FAP whose banks tap aggregation holds, as after
// a bind made in the other order or a warm start that kept what tap aggregation held, a tap set
// there gives its banks up and fails, as it would there: of the sets whose banks would serve every
// request that found none there, the one that a cold start builds last, or else the last of all.
// The requests are served again once the banks are back, and the next set goes if one still finds
// none. So the banks go to the user that a cold start serves, whatever the order.

#include <algorithm>
#include <bit>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "entrymgr/DbSm.h"
#include "pbr/AradKytPbrSm.h"
#include "tapagg/TapAggServicePolicySm.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("AradAclSm");

bool AradAclSm::engineHasWorkOn(const PolicyMap::ServicePolicySm* engine,
                                std::span<const FeatureDatabases::OptionDatabase> byOption,
                                FapId fapId, std::optional<AradTcam::Database> db) const {
  if (!engine) return false;
  // An interface whose FAPs are not known, such as a port-channel, may be on any.
  const auto onTheFap = [&](Wevin::IntfId intf) {
    const Fapmask faps = aclHelper()->intfFaps(intf);
    return faps.empty() || faps.fapId(fapId);
  };
  return std::ranges::any_of(byOption, [&](const FeatureDatabases::OptionDatabase& one) {
    return (!db || one.db == *db) && engine->hasWorkFor(one.option, onTheFap);
  });
}

void AradAclSm::orderBankRequests() {
  for (const auto& dbSm : entryManagers_) {
    if (std::ranges::find(FeatureDatabases::tapAgg, dbSm->dbType()) ==
        std::end(FeatureDatabases::tapAgg)) {
      continue;
    }
    dbSm->yieldsIs([this, db = dbSm->dbType()](FapId fapId) { return yieldsBanks(fapId, db); });
  }
  for (const auto& dbSm : entryManagers_) {
    if (std::ranges::find(FeatureDatabases::tapAgg, dbSm->dbType()) !=
        std::end(FeatureDatabases::tapAgg)) {
      continue;
    }
    dbSm->makesWayIs([this](FapId fapId, const DbSm& asking) { return makeWayOn(fapId, asking); });
  }
  for (const auto& dbSm : entryManagers_) {
    dbSm->freeBankClaimsIs([this](FapId fapId, U32 own) {
      const auto requests = entryRequest();
      std::set<AradTcam::Database> claiming;
      for (U32 id : requests->placeBeforeToos()) {
        const auto request = requests->request(id);
        if (id != own && request && request->fapId() == fapId) claiming.insert(request->dbType());
      }
      std::vector<U32> units;
      for (const auto& each : entryManagers_) {
        if (claiming.contains(each->dbType())) each->freeBanksClaimedOn(fapId, own, units);
      }
      return units;
    });
  }
  react(tcamGrantStatus()->grantWatch(
      [this](const AradTcam::TcamReqKey&) { yieldedBankRequests_.schedule(); }));
}

bool AradAclSm::yieldsBanks(FapId fapId, AradTcam::Database db) const {
  if (earlierTapPartAsks(fapId, db)) return true;
  // A PBR request that waits for the banks that a warm start keeps asks nothing meanwhile; those
  // banks come back by the order of the start before (keepBanksForRebuiltFeatures).
  for (const auto& dbSm : entryManagers_) {
    if (std::ranges::find(FeatureDatabases::pbr, dbSm->dbType()) !=
            std::end(FeatureDatabases::pbr) &&
        dbSm->awaitsKeptBanksOn(fapId)) {
      return false;
    }
  }
  return engineHasWorkOn(pbrSm().ptr(), FeatureDatabases::pbrByOption, fapId);
}

// The engine builds a policy's parts one after the other, each once the one before has its answer,
// so a part that fails gives its banks back before the next asks. Those built again together, as
// after a set gave way (`askAgainWhereGivenUp`), would go to the allocator at once: a later part
// would be refused what the earlier one is about to give back.
bool AradAclSm::earlierTapPartAsks(FapId fapId, AradTcam::Database db) const {
  const auto& byOption = FeatureDatabases::tapAggByOption;
  const auto own = std::ranges::find(byOption, db, &FeatureDatabases::OptionDatabase::db);
  if (own == std::end(byOption)) return false;
  return std::any_of(std::begin(byOption), own, [&](const FeatureDatabases::OptionDatabase& one) {
    if (one.option == own->option) return false;
    return std::ranges::any_of(entryManagers_, [&](const auto& dbSm) {
      return dbSm->dbType() == one.db && dbSm->withAllocatorOn(fapId);
    });
  });
}

bool AradAclSm::makeWayOn(FapId fapId, const DbSm& asking) {
  // Entries let go while the ring still copied them make room once it has; the requests are served
  // again then, as a cold start, which never had them, serves them.
  if (const U64 freed = aacd()->freesAfterRingOn(fapId)) {
    aacd()->afterRing(freed, [this] { yieldedBankRequests_.schedule(); });
    return true;
  }
  // Requests refused together wait for what one set gives back: each gives up no more than a
  // cold start leaves unbuilt.
  if (makingWayOn_.contains(fapId)) return true;
  // A tap unit still to be built there may take banks that a cold start gives it before the
  // requests that wait; so the sets that are built do not give way for them until it has: they are
  // served once more when the reserved banks are back, and the sets give way then.
  if (tapUnitsToComeOn(fapId)) return false;
  if (!wayAsked_.contains(fapId) && (!tapAggSm() || !tapAggSm()->holdsSetOn(fapId))) return false;
  // The set goes once every request of the FAP has its answer: which one to give up depends on
  // all that find no bank.
  wayAsked_[fapId].insert(asking.dbType());
  tapAggSm()->noteFailuresWhileWayIsMade();
  yieldedBankRequests_.schedule();
  return true;
}

void AradAclSm::makeWayWhereAsked() {
  for (auto asked = wayAsked_.begin(); asked != wayAsked_.end();) {
    const FapId fapId = asked->first;
    if (std::ranges::any_of(entryManagers_,
                            [&](const auto& dbSm) { return dbSm->withAllocatorOn(fapId); })) {
      ++asked;
      continue;
    }
    const std::set<AradTcam::Database> asking = std::move(asked->second);
    asked = wayAsked_.erase(asked);
    const auto serves = [&](AradTcam::AradBankMap freed) {
      return servesEach(fapId, freed, asking);
    };
    // Where no set is left, the requests are served again and fail.
    if (!tapAggSm() || !tapAggSm()->giveUpSetOn(fapId, serves)) continue;
    makingWayOn_.insert(fapId);
  }
}

bool AradAclSm::servesEach(FapId fapId, AradTcam::AradBankMap freed,
                           const std::set<AradTcam::Database>& asking) const {
  U32 taken = 0;
  for (const auto& [key, grant] : tcamGrantStatus()->grant()) {
    if (key.fapId == fapId || key.fapId == FapId::allFaps) taken |= grant.allocation;
  }
  U32 free = ((1u << AradTcam::Constants::numLargeTcamBanks) - 1) & ~(taken & ~U32{freed});
  U32 singles = 0, pairs = 0;
  for (const auto& dbSm : entryManagers_) {
    if (!asking.contains(dbSm->dbType())) continue;
    const U32 unit = dbSm->internalBanksAskedOn(fapId);
    if (unit == 0) return false;
    ++(unit > 1 ? pairs : singles);
  }
  // Pairs first, into aligned pairs; a single bank fits anywhere.
  for (U32 bank = 0; pairs && bank + 1 < AradTcam::Constants::numLargeTcamBanks; bank += 2) {
    const U32 pair = 3u << bank;
    if ((free & pair) != pair) continue;
    free &= ~pair;
    --pairs;
  }
  return pairs == 0 && static_cast<U32>(std::popcount(free)) >= singles;
}

// On a FAP the databases that yielded ask again one after the other, each once those before it
// have their answer, in the order of a cold start's builds: together, the first held what was
// left when the allocator answered the others, and gave it back only once they were refused.
void AradAclSm::resumeYieldedBankRequests() {
  makeWayWhereAsked();
  std::set<FapId> faps;
  for (const auto& dbSm : entryManagers_) {
    if (dbSm->yields()) faps.insert(dbSm->yieldingFaps().begin(), dbSm->yieldingFaps().end());
  }
  for (FapId fapId : faps) {
    // The databases that may yield are tap aggregation's, in the order of its match options.
    for (const auto& dbSm : entryManagers_) {
      if (std::ranges::find(FeatureDatabases::tapAgg, dbSm->dbType()) ==
          std::end(FeatureDatabases::tapAgg)) {
        continue;
      }
      if (dbSm->withAllocatorOn(fapId)) break;
      dbSm->resumeYieldedOn(fapId);
      if (dbSm->yieldsOn(fapId) || dbSm->withAllocatorOn(fapId)) break;
    }
  }
  if (std::ranges::none_of(entryManagers_, &DbSm::awaitsWay)) {
    makingWayOn_.clear();
    // What gave way asks again once every request is answered, as tap aggregation's do at a
    // cold start after everyone else's.
    if (tapAggSm() && tapAggSm()->gaveWay() &&
        std::ranges::none_of(entryManagers_, &DbSm::withAllocator)) {
      tapAggSm()->askAgainWhereGivenUp();
    }
    return;
  }
  if (std::ranges::any_of(entryManagers_, &DbSm::withAllocator)) return;
  makingWayOn_.clear();
  for (const auto& dbSm : entryManagers_) {
    if (dbSm->awaitsWay()) dbSm->serveAfterWay();
  }
}

}  // namespace Hardware::Vorn::AradAcl
