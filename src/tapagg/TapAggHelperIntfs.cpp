// Ports that join and leave a policy, and the sets that come and go with them.

#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "model/PortKeyGenVar.h"
#include "pbr/IntfValid.h"
#include "tapagg/AradTapAggAclData.h"
#include "tapagg/TapAggHelper.h"
#include "tapagg/TapAggHwAction.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {
namespace {

using Wevin::IntfId;

std::vector<AradTcam::Database> databasesOf(Acl::AclType type) {
  using enum AradTcam::Database;
  if (type == Acl::ip) return {dbIpTapAgg, dbIpMplsTapAgg};
  if (type == Acl::ipv6) return {dbIp6TapAgg, dbIp6MplsTapAgg};
  return {dbMacTapAgg};
}

/// The system port takes the place of the VLAN, and so must not exceed 4094.
AclIntfPolicyKey bindingOf(const Kyt::AclPolicyKey& policyKey, const IntfMapping& port) {
  return {policyKey.policyKey, policyKey.matchOption, port.sysPhyPortId()};
}

}  // namespace

Mox::String8 TapAggHelper::addIntfToPolicy(const PolicyDataPtr& policyData, IntfId intf,
                                           IntfId logicalIntf, MatchOption matchOption) {
  ASSERT(policyData);
  const auto port = aacd_->intfMapping(intf);
  if (!port || !intfValid(intf, aacd_)) {
    invalidIntfIs(intf, true);
    TRACE(7, " intf does not exist");
    return {};
  }
  const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
  // A port that another feature already selects by the same bits keeps that feature alone.
  const PortKeyGenVarType field = AradTapAggAclData::fieldOf(PolicyMap::aclTypeOf(matchOption));
  if (fieldHeldElsewhere && fieldHeldElsewhere(intf, field)) {
    TRACE(1, " ", intf, " selects another feature's ACL by the field of ",
          policyKey.policyKey.name);
    const Mox::String8 error = refusalForMirroring(intf, PolicyMap::aclTypeOf(matchOption));
    // The port's FAP reads failed for the family, as one without a number does.
    refusedByFap_[policyKey][port->fapId()][intf] = error;
    postResult(error);
    return error;
  }
  const TapAggAclDataKey setKey{port->fapId(), ingrTruncIntf(intf), policyKey};
  const AclIntfPolicyKey binding = bindingOf(policyKey, *port);
  removeIntfFromAclData(policyKey, intf, logicalIntf, !setKey.ingrTrunc);

  const bool isNew = !aradTapAggData(setKey);
  const DataSetPtr dataSet = isNew ? createSet(setKey) : aradTapAggData(setKey);
  ASSERT(dataSet->datas() > 0 && "AradAclData is empty");
  for (const auto& [db, data] : dataSet->data()) {
    if (!isNew) ASSERT(data->fapInfos() != 0 && "No fapInfo allocated for data object");
  }
  aclPolicyDir_->aclPolicyIs(policyKey)->aclIntfPolicyIs(binding, true);

  const FirstPorts firstPorts = firstPortsOf(*dataSet);
  if (isNew) claimKeptNumber(*dataSet, policyData, intf);
  if (askedForNumber_.erase(intf) && isNew) takeNumberFromLaterSet(*dataSet);
  const Mox::String8 error =
      joinSet(*dataSet, policyData, intf, logicalIntf, isNew && programmedPolicy(policyKey));
  forgetRefusal(policyKey, port->fapId(), intf);
  if (!error.empty()) {
    ASSERT(isNew);
    const Acl::AclType type = PolicyMap::aclTypeOf(matchOption);
    // Once the numbers that a warm start keeps are back, the binding asks again; so it does once
    // the engines have replayed the configuration, when it may take the number of a policy that a
    // cold start serves after it.
    const PoolOnFap pool = numberPoolOf(port->fapId(), type);
    WarmStartHolds& holds = *aacd_->warmStartHolds();
    const bool noNumber = error == noNumberLeft(port->fapId(), type);
    const bool held = noNumber && holds.holds(pool);
    const bool awaits = held || (noNumber && holds.replaying());
    deleteSet(dataSet);
    forgetBinding(binding);
    refusedByFap_[policyKey][port->fapId()][intf] = error;
    if (held) {
      holds.wait(pool, {.intf = intf});
    } else if (awaits) {
      holds.waitForReplay(pool, {.intf = intf});
    }
    postResult(awaits ? Mox::String8() : error);
    return awaits ? Mox::String8() : error;
  }
  followFirstPorts(*dataSet, firstPorts);
  // A committed policy's new set has its rules, and asks for its entries now.
  if (isNew && programmedPolicy(policyKey)) settleSharedClaim(*dataSet);
  // Only now, or the first member's grant would pass for the last.
  for (const auto& [db, data] : dataSet->data()) allocIntfEntries(*data, intf, logicalIntf);
  return {};
}

TapAggHelper::DataSetPtr TapAggHelper::createSet(const TapAggAclDataKey& key) {
  const DataSetPtr dataSet = aradTapAggDataIs(key);
  ASSERT_AS("Could not create arad acl data set", dataSet);
  setsByPolicy_[key.aclPolicyKey].push_back(dataSet);
  const Kyt::AclKey aclKey{.name = key.aclPolicyKey.policyKey.name,
                           .type = PolicyMap::aclTypeOf(key.aclPolicyKey.matchOption),
                           .standard = true};
  Mox::Ptr<AradTapAggAclData> previous;
  for (AradTcam::Database db : databasesOf(aclKey.type)) {
    TRACE(5, " db ", db);
    const auto data = Mox::make<AradTapAggAclData>(aclKey, Acl::UniqueId::fresh().id(), db,
                                                   entryRequest_, aacd_, key);
    dataSet->dataIs(db, data);
    if (previous) previous->buddyIs(data);
    data->buddyIs(std::exchange(previous, data));
  }
  return dataSet;
}

/// Gives each member the ACL number, the port and, with `needsRules`, all of the policy's rules.
Mox::String8 TapAggHelper::joinSet(AradTapAggAclDataSet& dataSet, const PolicyDataPtr& policyData,
                                   IntfId intf, IntfId logicalIntf, bool needsRules) {
  const FapId fapId = dataSet.key().fapId;
  const FapPortId fapPortId = aacd_->intfMapping(intf)->fapPortId();
  for (const auto& [db, data] : dataSet.data()) {
    TRACE(9, " FapInfo allocation (fapId=", fapId, ")");
    if (data->allocFapInfo(fapId) != success) return noNumberLeft(fapId, data->type());
    ASSERT(data->fapInfos() == 1 && "one fapInfo allocation per data");

    const auto fap = data->fapInfo(fapId);
    ASSERT_SUCCESS(fap->allocIntfInfo(intf));
    if (logicalIntf) fap->intfInfo(fapPortId)->logicalIntfIs(logicalIntf, true);
    if (!needsRules) continue;

    const Kyt::AclCreateError error = addAllRules(policyData, *data);
    if (error == Kyt::AclCreateError::aclCreateErrorNoUdf) {
      return "Insufficient resources to program payload match in access-list.";
    }
    if (error != Kyt::AclCreateError::aclCreateErrorNone) return programmingFailed;
  }
  return {};
}

Mox::String8 TapAggHelper::refusalForMirroring(IntfId intf, Acl::AclType type) const {
  const char* family = familyName(type);
  const auto& conflict = VORN_MIRRORING_TAPAGG_PORT_CONFLICT;
  const char* refused = "tap-aggregation policy";
  const char* holder = "mirroring filter";
  Mox::log(conflict, family, refused, intf, family, holder);
  return Mox::concat(programmingFailed, " ",
                     Mox::format(conflict.format, family, refused, intf, family, holder), ".");
}

/// The features that share the port's field share its numbers, so a mirroring filter can have taken
/// the last.
Mox::String8 TapAggHelper::noNumberLeft(FapId fapId, Acl::AclType type) const {
  return Mox::concat(programmingFailed, " ", aacd_->hwVornStatus()->fapName(fapId), " has no ",
                     familyName(type), " tap-aggregation number left.");
}

/// Posts success, unless the outcome is for the entry manager's reply to tell.
void TapAggHelper::allocIntfEntries(AradTapAggAclData& data, IntfId intf, IntfId logicalIntf) {
  if (!data.nofRules()) return postResult();

  const auto fap = data.fapInfo(data.tapAggAclDataKey().fapId);
  const EntriesState before = fap->state();
  ASSERT_SUCCESS(fap->allocIntfEntries(data.nofRules(), intf, logicalIntf));
  if (before == entriesAllocPending || before == entriesAllocated || before == entriesInstalled) {
    ASSERT_AS("data->state() != entriesAllocFailed()", data.state() != entriesAllocFailed);
    postResult();
  }
}

void TapAggHelper::forgetNumberAskedFor(IntfId owner) {
  std::erase_if(askedForNumber_,
                [&](IntfId port) { return port == owner || aacd_->portToLag(port) == owner; });
}

Mox::String8 TapAggHelper::removeIntfFromPolicy(const PolicyDataPtr& policyData, IntfId intf,
                                                IntfId logicalIntf, MatchOption matchOption) {
  ASSERT(policyData);
  TRACE(7, ": ", policyData->key().strDesc(), ", ", matchOption, ", ", intf);
  if (const auto port = aacd_->intfMapping(intf)) {
    const Kyt::AclPolicyKey policyKey{policyData->key(), matchOption};
    for (bool ingrTrunc : {true, false}) {
      removeIntfFromAclData(policyKey, intf, logicalIntf, ingrTrunc);
    }
    forgetBinding(bindingOf(policyKey, *port));
    forgetRefusal(policyKey, port->fapId(), intf);
  } else {
    invalidIntfDel(intf);
  }
  postResult();
  return {};
}

/// A port goes from one set to the other by one write of its number, once the new set's entries
/// are written, and the old set's entries are erased only then: where the new policy's set on the
/// port's FAP is installed already, or finds a number and room for its rules in each of its
/// databases. A port-channel's members go over one by one, each by its own number. A port during a
/// warm start, whose numbers go back to the sets that had them, goes the old way.
bool TapAggHelper::movesBeside(const PolicyDataPtr& from, const PolicyDataPtr& to,
                               const PolicyMap::Binding& binding, MatchOption matchOption) {
  ASSERT(from && to);
  const auto port = aacd_->intfMapping(binding.intf);
  if (!port || !intfValid(binding.intf, aacd_) || aacd_->warmStartHolds()->keepsAny()) {
    return false;
  }
  const Kyt::AclPolicyKey policyKey{to->key(), matchOption};
  const FapId fapId = port->fapId();
  if (const auto dataSet = aradTapAggData({fapId, ingrTruncIntf(binding.intf), policyKey})) {
    for (const auto& [db, data] : dataSet->data()) {
      const auto fap = data->fapInfo(fapId);
      if (!fap || fap->state() != entriesInstalled || data->editUnderWay()) return false;
    }
    return true;
  }
  const Acl::AclType type = PolicyMap::aclTypeOf(matchOption);
  const auto priorities = to->rulePriority(type);
  const U32 nofRules = priorities ? static_cast<U32>(priorities->ruleKeys().size()) : 0;
  const auto pools = aacd_->activeFap(fapId);
  const auto numbers = pools ? pools->aclTypeKeyGenVar(numberPoolOf(fapId, type).kind) : nullptr;
  if (!nofRules || !numbers || !numbers->keyGenIds()) return false;
  for (AradTcam::Database db : databasesOf(type)) {
    const auto manager = dbSm(db);
    if (!manager || !manager->roomInPlace(fapId, 0, nofRules)) return false;
  }
  return true;
}

void TapAggHelper::forgetRefusal(const Kyt::AclPolicyKey& policyKey, FapId fapId, IntfId intf) {
  const auto policy = refusedByFap_.find(policyKey);
  if (policy == refusedByFap_.end()) return;
  const auto fap = policy->second.find(fapId);
  if (fap == policy->second.end()) return;
  fap->second.erase(intf);
  if (fap->second.empty()) policy->second.erase(fap);
  if (policy->second.empty()) refusedByFap_.erase(policy);
}

void TapAggHelper::removeIntfFromAclData(const Kyt::AclPolicyKey& policyKey, IntfId intf,
                                         IntfId logicalIntf, bool ingrTrunc) {
  const auto dataSet = aradTapAggData({aacd_->intfMapping(intf)->fapId(), ingrTrunc, policyKey});
  if (!dataSet) return;
  const FirstPorts firstPorts = firstPortsOf(*dataSet);
  for (const auto& [db, data] : dataSet->data()) {
    openPortAfterEdit(*data, intf);
    ASSERT_SUCCESS(data->freeIntfEntries(intf, logicalIntf, /*belongsToAnother=*/false));
    ASSERT_SUCCESS(data->releaseIntf(intf, logicalIntf));
    if (data->fapInfos()) continue;
    forgetToolGroups(*data);
    deleteRuleForIntf(data);
    dataSet->dataDel(db);
  }
  if (!dataSet->datas()) return deleteSet(dataSet);
  followFirstPorts(*dataSet, firstPorts);
}

TapAggHelper::FirstPorts TapAggHelper::firstPortsOf(const AradTapAggAclDataSet& dataSet) {
  FirstPorts ports;
  for (const auto& [db, data] : dataSet.data()) {
    if (data->fapInfos()) ports[db] = getSysPhyPortId(*data);
  }
  return ports;
}

/// All ports of a set share its entries, and so the binding of its first port to each tool group:
/// when another port comes first, the actions are rebuilt as a new set would have them. A member
/// without a port yet has no action to rebuild.
void TapAggHelper::followFirstPorts(AradTapAggAclDataSet& dataSet, const FirstPorts& before) {
  for (const auto& [db, data] : dataSet.data()) {
    const auto wasFirst = before.find(db);
    if (wasFirst == before.end() || getSysPhyPortId(*data) == wasFirst->second) continue;
    TRACE(7, " ", data->name(), " now reaches its tool groups as port ", getSysPhyPortId(*data));
    for (const auto& [seqNum, name] : data->toolGroupName()) rebuildAction(*data, seqNum);
  }
}

void TapAggHelper::forgetBinding(const AclIntfPolicyKey& binding) {
  const auto policy = aclPolicyDir_->aclPolicy({binding.policyKey, binding.matchOption});
  if (!policy) return;
  policy->aclIntfPolicyDel(binding);
  if (!policy->aclIntfPolicys()) aclPolicyDir_->aclPolicyDel(policy->aclPolicyKey());
}

bool TapAggHelper::holdsField(IntfId intf, PortKeyGenVarType field) const {
  const auto port = aacd_->intfMapping(intf);
  if (!port) return false;
  for (const auto& [key, dataSet] : aradTapAggData()) {
    if (key.fapId != port->fapId()) continue;
    for (const auto& [db, data] : dataSet->data()) {
      const auto fap = data->fapInfo(port->fapId());
      if (fap && fap->intfInfo(port->fapPortId()) &&
          shareKeyGenField(data->portKeyGenVarType(), field)) {
        return true;
      }
    }
  }
  return false;
}

bool TapAggHelper::numbersField(FapId fapId, PortKeyGenVarType field) const {
  for (const auto& [key, dataSet] : aradTapAggData()) {
    if (key.fapId != fapId) continue;
    for (const auto& [db, data] : dataSet->data()) {
      const auto fap = data->fapInfo(fapId);
      if (fap && fap->aclNum() && shareKeyGenField(data->portKeyGenVarType(), field)) return true;
    }
  }
  return false;
}

void TapAggHelper::handleTapPortTruncation(IntfId intf, bool truncates) {
  TRACE(7, ": ", intf, " truncates ", truncates);
  if (truncates) {
    ingrTruncIntfIs(intf, true);
  } else {
    ingrTruncIntfDel(intf);
  }
}

}  // namespace Hardware::Vorn::AradAcl
