// The tap-aggregation numbers that a warm start keeps for the policies that held them.
//
// As PBR's policy ids (pbr/PbrKeptIds.cpp): the engine builds the policies anew in the order of
// their names, so each FAP's pool of a type holds back the numbers that its ports had before the
// start until the first user of one of those ports takes its number again
// (common/WarmStartHolds.h). A port's field is shared with mirroring, so only the numbers that
// owned entries of the tap-aggregation databases count, and a mirroring filter on the port may take
// the number too. Once the engines have replayed the configuration, what nobody claimed goes back
// to the pool, and each port that found no number meanwhile asks again.

#include <algorithm>
#include <utility>

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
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

PoolOnFap TapAggHelper::numberPoolOf(FapId fapId, Acl::AclType type) {
  return {fapId, {Acl::AclDirection::in, featureTapAgg, false, type}, false};
}

void TapAggHelper::takeNumbersBeforeStart() {
  const auto shadow = aacd_->hwShadow();
  if (!shadow || !shadow->reused()) return;
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  const auto owners = numbersOwningEntries(*aacd_, *shadow);
  for (const auto& [pool, numbers] : owners) {
    const auto [fapId, type] = pool;
    const PortKeyGenVarType field = AradTapAggAclData::fieldOf(type);
    for (FapPortId port = cpuFapPortId + 1; port < ShadowFormat::fapPorts; ++port) {
      const U8 number = PortKeyGenVar{shadow->ipkgv(fapId, port)}.portAclNum(field);
      if (numbers.contains(number)) holds.keep(numberPoolOf(fapId, type), number, port);
    }
  }
  for (const auto& [pool, numbers] : owners) holds.withhold(pool.first);
}

void TapAggHelper::claimKeptNumber(AradTapAggAclDataSet& dataSet, const PolicyDataPtr& policyData,
                                   IntfId intf) {
  if (!dataSet.datas()) return;
  const FapId fapId = dataSet.key().fapId;
  const Acl::AclType type = PolicyMap::aclTypeOf(dataSet.key().aclPolicyKey.matchOption);
  const U16 number = aacd_->warmStartHolds()->claim(numberPoolOf(fapId, type), [&] {
    std::set<NumberHolder> holders;
    for (FapPortId port : claimantsOf(dataSet, policyData, intf)) holders.insert(port);
    return holders;
  });
  if (!number) return;
  TRACE(5, " ", dataSet.key().aclPolicyKey.policyKey.name, " takes back its number ", number,
        " on fap ", fapId);
  // The set's first member takes the number; the others share it.
  const auto first = dataSet.data().begin()->value;
  first->fapInfoIs(fapId, first.ptr())->aclNumIs(number);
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

}  // namespace Hardware::Vorn::AradAcl
