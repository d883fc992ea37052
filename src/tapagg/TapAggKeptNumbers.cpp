// The tap-aggregation numbers that a warm start keeps for the policies that held them.
//
// As PBR's policy ids (pbr/PbrKeptIds.cpp): the engine builds the policies anew in the order of
// their names, so each FAP's pool of a type holds back the numbers that its ports had before the
// start until a policy that binds one of those ports takes its number again. A port's field is
// shared with mirroring, so only the numbers that owned entries of the tap-aggregation databases
// count. Once the engines have replayed the configuration, what nobody claimed goes back to the
// pool, and each port that found no number meanwhile asks again.

#include <algorithm>
#include <utility>

#include "common/AradAclCommonData.h"
#include "entries/FapInfo.h"
#include "entries/KeyGenVar.h"
#include "entrymgr/BankMap.h"
#include "model/PortKeyGenVar.h"
#include "shadow/HwShadow.h"
#include "tapagg/AradTapAggAclData.h"
#include "tapagg/TapAggHelper.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {
namespace {

using Wevin::IntfId;
using enum AradTcam::Database;

constexpr std::pair<AradTcam::Database, Acl::AclType> tapAggDatabases[] = {
    {dbIpTapAgg, Acl::ip},        {dbIpMplsTapAgg, Acl::ip}, {dbIp6TapAgg, Acl::ipv6},
    {dbIp6MplsTapAgg, Acl::ipv6}, {dbMacTapAgg, Acl::mac},
};

Mox::Ptr<AclTypeKeyGenVar> poolOf(const AradAclCommonData& aacd, FapId fapId, Acl::AclType type) {
  const auto pools = aacd.activeFap(fapId);
  return pools ? pools->aclTypeKeyGenVar({Acl::AclDirection::in, featureTapAgg, false, type})
               : nullptr;
}

/// By FAP and type, the numbers that own entries of the FAP's tap-aggregation banks in the shadow.
std::map<std::pair<FapId, Acl::AclType>, std::set<U16>> numbersOwningEntries(
    const AradAclCommonData& aacd, const HwShadow& shadow) {
  std::map<std::pair<FapId, Acl::AclType>, std::set<U16>> owners;
  for (const auto& [db, type] : tapAggDatabases) {
    const auto dbBanks = aacd.aradBanksPerDb(db);
    if (!dbBanks) continue;
    for (const auto& [fapId, bankMap] : dbBanks->perFapBankMap()) {
      if (fapId >= shadow.maxFapsInSystem()) continue;
      for (U8 bank : bankMap->banks()) {
        if (bank >= ShadowFormat::largeBanks) continue;
        for (U32 offset = 0; offset < ShadowFormat::largeBankEntries; ++offset) {
          if (const U8 owner = shadow.paclEntries(fapId, bank, offset)) {
            owners[{fapId, type}].insert(owner);
          }
        }
      }
    }
  }
  return owners;
}

}  // namespace

void TapAggHelper::takeNumbersBeforeStart() {
  const auto shadow = aacd_->hwShadow();
  if (!shadow || !shadow->reused()) return;
  const auto owners = numbersOwningEntries(*aacd_, *shadow);
  for (const auto& [pool, numbers] : owners) {
    const auto [fapId, type] = pool;
    const PortKeyGenVarType field = AradTapAggAclData::fieldOf(type);
    for (FapPortId port = cpuFapPortId + 1; port < ShadowFormat::fapPorts; ++port) {
      const U8 number = PortKeyGenVar{shadow->ipkgv(fapId, port)}.portAclNum(field);
      if (numbers.contains(number)) keptNumbers_[pool][number].insert(port);
    }
  }
  for (const auto& [pool, numbers] : owners) withholdKeptNumbers(pool.first);
}

void TapAggHelper::withholdKeptNumbers(FapId fapId) {
  for (auto kept = keptNumbers_.lower_bound({fapId, {}});
       kept != keptNumbers_.end() && kept->first.first == fapId;) {
    const auto [key, numbers] = *kept++;
    const auto pool = poolOf(*aacd_, fapId, key.second);
    if (!pool) continue;
    const auto withheld = withheldPools_.find(key);
    if (withheld != withheldPools_.end() && withheld->second != pool) {
      // The FAP has left and come back blank since: its ports have nothing to keep.
      keptNumbers_.erase(key);
      withheldPools_.erase(withheld);
      continue;
    }
    if (withheld != withheldPools_.end()) continue;
    for (const auto& [number, ports] : numbers) pool->removeNum(number);
    withheldPools_[key] = pool;
  }
}

void TapAggHelper::claimKeptNumber(AradTapAggAclDataSet& dataSet, const PolicyDataPtr& policyData,
                                   IntfId intf) {
  if (keptNumbers_.empty() || !dataSet.datas()) return;
  const FapId fapId = dataSet.key().fapId;
  const Acl::AclType type = PolicyMap::aclTypeOf(dataSet.key().aclPolicyKey.matchOption);
  const PoolKey key{fapId, type};
  withholdKeptNumbers(fapId);
  const auto kept = keptNumbers_.find(key);
  if (kept == keptNumbers_.end() || !withheldPools_.contains(key)) return;

  const std::set<FapPortId> claimants = claimantsOf(dataSet, policyData, intf);
  for (const auto& [number, ports] : kept->second) {
    if (std::ranges::none_of(ports, [&](FapPortId port) { return claimants.contains(port); })) {
      continue;
    }
    TRACE(5, " ", dataSet.key().aclPolicyKey.policyKey.name, " takes back its number ", number,
          " on fap ", fapId);
    // The set's first member takes the number; the others share it.
    const auto first = dataSet.data().begin()->value;
    first->fapInfoIs(fapId, first.ptr())->aclNumIs(number);
    kept->second.erase(U16{number});
    if (kept->second.empty()) keptNumbers_.erase(kept);
    return;
  }
}

std::set<FapPortId> TapAggHelper::claimantsOf(const AradTapAggAclDataSet& dataSet,
                                              const PolicyDataPtr& policyData, IntfId intf) const {
  std::set<FapPortId> claimants;
  const auto claim = [&](IntfId port) {
    const auto mapping = aacd_->intfMapping(port);
    if (mapping && mapping->fapId() == dataSet.key().fapId &&
        ingrTruncIntf(port) == dataSet.key().ingrTrunc) {
      claimants.insert(mapping->fapPortId());
    }
  };
  claim(intf);
  for (const auto& [port, logicalIntf] :
       policyData->bindings(dataSet.key().aclPolicyKey.matchOption)) {
    claim(port);
  }
  return claimants;
}

bool TapAggHelper::awaitsKeptNumbers(FapId fapId, Acl::AclType type) const {
  return keptNumbers_.contains({fapId, type});
}

void TapAggHelper::returnKeptNumbersOf(FapId fapId, Acl::AclType type) {
  const auto kept = keptNumbers_.find({fapId, type});
  if (kept == keptNumbers_.end()) return;
  const auto withheld = withheldPools_.find(kept->first);
  const auto pool = withheld == withheldPools_.end() ? nullptr : withheld->second;
  const bool current = pool && pool == poolOf(*aacd_, fapId, type);
  for (const auto& [number, ports] : kept->second) {
    TRACE(5, " number ", number, " of ", type, " on fap ", fapId, " is claimed by nobody");
    if (current) pool->deallocateNum(number);
  }
  keptNumbers_.erase(kept);
}

std::set<IntfId> TapAggHelper::returnKeptNumbers() {
  std::vector<PoolKey> pools;
  for (const auto& [key, numbers] : keptNumbers_) pools.push_back(key);
  for (const auto& [fapId, type] : pools) returnKeptNumbersOf(fapId, type);
  withheldPools_.clear();
  return std::exchange(awaitingNumbers_, {});
}

}  // namespace Hardware::Vorn::AradAcl
