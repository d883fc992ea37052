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
// a bind made in the other order or a warm start that kept what tap aggregation held, the tap set
// there that a cold start builds last gives its banks up and fails, as it would there; the request
// is served again once they are back, and the next such set goes if it still finds none. So the
// banks go to the user that a cold start serves, whatever the order.

#include <algorithm>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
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
    dbSm->yieldsIs([this](FapId fapId) { return yieldsBanks(fapId); });
  }
  for (const auto& dbSm : entryManagers_) {
    if (std::ranges::find(FeatureDatabases::tapAgg, dbSm->dbType()) !=
        std::end(FeatureDatabases::tapAgg)) {
      continue;
    }
    dbSm->makesWayIs([this](FapId fapId) { return makeWayOn(fapId); });
  }
  react(tcamGrantStatus()->grantWatch(
      [this](const AradTcam::TcamReqKey&) { yieldedBankRequests_.schedule(); }));
}

bool AradAclSm::yieldsBanks(FapId fapId) const {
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

bool AradAclSm::makeWayOn(FapId fapId) {
  // Requests refused together wait for what one set gives back: each gives up no more than a
  // cold start leaves unbuilt.
  if (makingWayOn_.contains(fapId)) return true;
  if (!tapAggSm() || !tapAggSm()->giveUpLastSetOn(fapId)) return false;
  makingWayOn_.insert(fapId);
  // The banks that it gave up go back to the allocator first; the set may also have shared its
  // banks with another, and then nothing comes back.
  yieldedBankRequests_.schedule();
  return true;
}

// On a FAP the databases that yielded ask again one after the other, each once those before it
// have their answer, in the order of a cold start's builds: together, the first held what was
// left when the allocator answered the others, and gave it back only once they were refused.
void AradAclSm::resumeYieldedBankRequests() {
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
