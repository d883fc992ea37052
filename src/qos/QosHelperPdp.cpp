/*
 * Builds, updates, counts and takes down the class ACLs of control-plane (PDP) maps, and passes
 * QoS maps on to QosHelperBase. A PDP class carries no match rules of its own: its built-in kind
 * is looked up in pdpDatabase_, which names the databases it lies in and the rules it has in them.
 * precreateAcl first makes the ACL data for those databases, then createBuiltInClassMatchRule and
 * createDefaultRule fill it. destroyAcl drops the rules but leaves the data, which cleanupAcl then
 * removes. The ACL data is kept by policy map and ACL type, so classes of one map that use the
 * same database share it.
 */
#include "qos/QosHelperPdp.h"

#include <algorithm>

#include "acl/FeatureDatabases.h"
#include "agent/LogMessages.h"
#include "chip/cmdring/MeterEncodings.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/Registry.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {
namespace {

using enum AradTcam::Database;
using AradTcam::Database;
using Kyt::AclCreateError;
using Kyt::aclCreateErrorNone;

// Decides between the base class and the PDP path in the methods below. A map type other than
// mapQos_ is taken as PDP.
bool isQos(const Kyt::QosPolicyMapState& pmapState) {
  return pmapState.key().pmapType == Qos::mapQos_;
}

U32 burstOrDefault(U32 burstBytes, U32 rateKbps) {
  constexpr U64 milliseconds = 200;
  // A configured burst is used as it is; the cap below applies to the derived one.
  if (burstBytes) return burstBytes;
  // Kilobits per second times milliseconds gives bits, and dividing by 8 gives bytes: 8000 kbps *
  // 200 / 8 = 200000 bytes. The product is formed in 64 bits because the constant is a U64; in 32
  // bits it would wrap from a rate of about 21.5 million kbps. The cap comes before the cast, so
  // the narrowing acts on the smaller value.
  return static_cast<U32>(std::min<U64>(rateKbps * milliseconds / 8, maxMeterBurstBytes));
}

const Mox::OperationRegistration operations[] = {
    {"createDefaultClassMap", &QosHelperPdp::createDefaultClassMap},
    {"createDefaultClassConfig", &QosHelperPdp::createDefaultClassConfig},
};

}  // namespace

// Databases and types

AclTypes typeFromDatabase(Database db) {
  // Two IPv6 QoS databases give the same type, so the type alone does not lead back to the
  // database. getAradAclDataDb needs the key type to tell them apart.
  switch (db) {
    case dbIpQos:
    case dbPdpIp:
      return AclTypes::ipType;
    case dbIp6Qos:
    case dbIp6QosIsem:
    case dbPdpIp6:
      return AclTypes::ipv6Type;
    case dbPdpNonIp:
      return AclTypes::macType;
    case dbPdpMpls:
      return AclTypes::mplsType;
    default:
      ASSERT(db == dbPdpTunnel);
      return AclTypes::ttType;
  }
}

Database QosHelperPdp::getAradAclDataDb(AclTypes type, AclFeature feature,
                                        AradAclKeyType keyType) const {
  // The key type matters just for IPv6 QoS, where maps selected by a policy id, on SVIs or
  // elsewhere, use dbIp6QosIsem and others use dbIp6Qos. MPLS and tunnel types have one database
  // whatever the feature.
  const bool qos = feature == featureQos;
  const bool byPolicyId = keyType == keyTypePolicyId || keyType == keyTypePolicyIdSvi;
  if (type == AclTypes::ipType) return qos ? dbIpQos : dbPdpIp;
  if (type == AclTypes::ipv6Type) return !qos ? dbPdpIp6 : byPolicyId ? dbIp6QosIsem : dbIp6Qos;
  if (type == AclTypes::macType) return qos ? dbMacQos : dbPdpNonIp;
  if (type == AclTypes::mplsType) return dbPdpMpls;
  ASSERT(type == AclTypes::ttType);
  return dbPdpTunnel;
}

Qos::MapType QosHelperPdp::pmapTypeFromAclFeature(AclFeature feature) const {
  return feature == featureQos ? Qos::mapQos_ : Qos::mapPdp;
}

bool QosHelperPdp::doValidateReplyDatabase(const Reply& reply) const {
  return std::ranges::count(FeatureDatabases::qos, reply.dbType()) ||
         std::ranges::count(FeatureDatabases::pdp, reply.dbType());
}

// Null data and data of other features go to the base. The PDP message names the map and its
// direction, not the class or database that ran out.
void QosHelperPdp::generateHwResourceFullLog(const AadPtr& aad) const {
  if (!aad || aad->feature() != featurePdp) return QosHelperBase::generateHwResourceFullLog(aad);
  const Kyt::QosPolicyMapKey& pmapKey = aad->aradAclQosKey().pmapKey;
  Mox::log(PDP_POLICY_HW_RESOURCE_FULL, pmapKey.direction, pmapKey.pmapName);
}

// Building

QosHelperBase::AadPtr QosHelperPdp::dataIn(const Kyt::QosPolicyMapKey& pmapKey, Database db) const {
  return aradAclQosData({pmapKey, typeFromDatabase(db)});
}

// The caller's ACL key is ignored. The key built here joins the map name with its key type, and
// the data is filed under the map and the ACL type, where dataIn finds it again.
QosHelperBase::AadPtr QosHelperPdp::createAradAclData(const PmapState& pmapState, AclTypes type,
                                                      const Kyt::AclKey&) {
  const Kyt::QosPolicyMapKey& pmapKey = pmapState.key();
  TRACE(5, " pmapState ", pmapKey, " type ", type);
  const Kyt::AclKey key{.name = Mox::concat(pmapKey.pmapName, keyTypeOf(pmapKey)),
                        .type = aclKeyTypeOf(type),
                        .direction = Acl::AclDirection::in,
                        .standard = true};
  const AadPtr aad = fileAradAclData({pmapKey, type}, key, pmapState.version(),
                                     isQos(pmapState) ? featureQos : featurePdp);
  aad->replayedIs(true);
  return aad;
}

AclCreateError QosHelperPdp::doPrecreateAradAclData(const PmapState& pmapState,
                                                    const ClassData& classData, Database db,
                                                    const Kyt::AclKey& aclKey, U32 numRules) {
  // This must come before the lookup, so that data it removes is not found and reused.
  cleanupOutdatedAclData(pmapState);
  AadPtr aad = dataIn(pmapState.key(), db);
  if (!aad) aad = createAradAclData(pmapState, typeFromDatabase(db), aclKey);
  // Also needed for data that was already there, which did not pass through createAradAclData this
  // time.
  aad->replayedIs(true);
  // Data being restored from the hardware shadow keeps its count. Otherwise the count grows with
  // every class that is precreated: an ACL expecting 3 rules goes to 5 when a class with 2 is
  // added.
  if (aad->restoringFromHwShadow()) {
    TRACE(5, " found aclData restore ", aad->restoringFromHwShadow());
  } else {
    aad->numAclRulesIs(static_cast<U16>(aad->numAclRules() + numRules));
  }

  // In these two databases, under the QoS profile, an ACL selected by policy id starts with a rule
  // for bridged traffic. It is added while the ACL is still empty, so it goes ahead of the
  // classes' own rules, and later classes find nofRules() set and skip it.
  const bool seesFwdType = (db == dbIpQos || db == dbMacQos) && aacd()->isPmfProfileQos();
  if (aad->nofRules() || !aad->isUsingPolicyId() || !seesFwdType) return aclCreateErrorNone;
  AdditionalRuleInfo bridged;
  bridged.fwdType = fwdTypeBridged;
  return aad->addRule(classData, {}, {}, bridged, {});
}

AclCreateError QosHelperPdp::precreateAcl(const PmapState& pmapState, ClassData& classData,
                                          MatchOption matchOption, const Kyt::AclKey& aclKey) {
  TRACE(5, " ", pmapState.key(), " matchOption ", matchOption);
  if (isQos(pmapState)) {
    return QosHelperBase::precreateAcl(pmapState, classData, matchOption, aclKey);
  }
  // The first failure ends the walk. Databases handled before it keep the data made for them.
  for (Database db : pdpDatabase_->getDatabaseList(classData.builtIn)) {
    TRACE(5, " db ", db);
    const U32 numRules = pdpDatabase_->getNumRules(classData.builtIn, db);
    const AclCreateError error = doPrecreateAradAclData(pmapState, classData, db, aclKey, numRules);
    if (error != aclCreateErrorNone) return error;
  }
  return aclCreateErrorNone;
}

AclCreateError QosHelperPdp::addBuiltInRules(const PmapState& pmapState, ClassData& classData,
                                             Qos::ClassMapMatchBuiltIn builtIn, Database db) {
  const U32 numRules = pdpDatabase_->getNumRules(builtIn, db);
  TRACE(5, " numRules ", numRules, " for db ", db);
  const AadPtr aad = dataIn(pmapState.key(), db);
  // The data must have been made by precreateAcl or createDefaultRule before rules are added.
  ASSERT(aad);
  AclCreateError result = aclCreateErrorNone;
  for (U32 i = 0; i < numRules; ++i) {
    const auto rule = pdpDatabase_->getRuleInfo(builtIn, db, i);
    ASSERT(rule);
    result = aad->addBuiltInRule(classData, *rule->ruleKeyInfo(), {});
  }
  return result;
}

AclCreateError QosHelperPdp::createBuiltInClassMatchRule(const PmapState& pmapState,
                                                         ClassData& classData) {
  TRACE(5, " ", classData.builtIn);
  AclCreateError result = aclCreateErrorNone;
  for (Database db : pdpDatabase_->getDatabaseList(classData.builtIn)) {
    result = addBuiltInRules(pmapState, classData, classData.builtIn, db);
  }
  return result;
}

AclCreateError QosHelperPdp::createDefaultRule(const PmapState& pmapState, ClassData& classData,
                                               MatchOption matchOption, const Kyt::AclKey& aclKey) {
  TRACE(5, " ", pmapState.key());
  if (isQos(pmapState)) {
    return QosHelperBase::createDefaultRule(pmapState, classData, matchOption, aclKey);
  }
  AclCreateError result = aclCreateErrorNone;
  for (Database db : pdpDatabase_->getDatabaseList(Qos::ClassMapMatchBuiltIn::any)) {
    // The default class may reach a database in which no earlier class of the map has data. It is
    // made here with room for one rule, which also satisfies the assertion in addBuiltInRules.
    // Data that exists is not precreated again.
    if (!dataIn(pmapState.key(), db)) {
      result = doPrecreateAradAclData(pmapState, classData, db, aclKey, 1);
      if (result != aclCreateErrorNone) return result;
    }
    result = addBuiltInRules(pmapState, classData, Qos::ClassMapMatchBuiltIn::any, db);
  }
  return result;
}

// Taking down

void QosHelperPdp::destroyAcl(const PmapState& pmapState, ClassData& classData,
                              MatchOption matchOption, const Kyt::AclKey& aclKey) {
  TRACE(5, " ", pmapState.key());
  if (isQos(pmapState)) return QosHelperBase::destroyAcl(pmapState, classData, matchOption, aclKey);
  TRACE(5, " built in ", classData.builtIn);
  for (Database db : pdpDatabase_->getDatabaseList(classData.builtIn)) {
    TRACE(5, " db ", db);
    const AadPtr aad = dataIn(pmapState.key(), db);
    if (!aad) continue;
    // dropRules is given no class, and the data may be shared, so this is not limited to the rules
    // of classData.
    aad->dropRules();
    TRACE(5, " ", aad->name(), " ", aad->type());
  }
}

void QosHelperPdp::cleanupAcl(const PmapState& pmapState, ClassData& classData,
                              MatchOption matchOption, const Kyt::AclKey& aclKey) {
  TRACE(5, " ", pmapState.key());
  if (isQos(pmapState)) return QosHelperBase::cleanupAcl(pmapState, classData, matchOption, aclKey);
  TRACE(5, " built in ", classData.builtIn);
  for (Database db : pdpDatabase_->getDatabaseList(classData.builtIn)) {
    // Cleanup goes by key, so unlike destroyAcl it does not look the data up first.
    const AradAclQosKey key{pmapState.key(), typeFromDatabase(db)};
    TRACE(5, " ", key.pmapKey, " ", key.type);
    cleanupAclData(key);
  }
}

// Updates

void QosHelperPdp::updateVxlanPdpEntries() {
  TRACE(5);
  // The rule database must change before the walk, or the entries would be updated from the old
  // rules. updateVxlanPembMacPdpEntry keeps the same order.
  pdpDatabase_->updateVxlanPdpRuleDatabase();
  for (const auto& [key, aad] : aradAclQosData()) {
    if (aad->dbType() == dbPdpTunnel) aad->updatePdpEntries();
  }
}

void QosHelperPdp::updateVxlanPembMacPdpEntry() {
  TRACE(5);
  pdpDatabase_->updateVxlanPembMacPdpRuleDatabase();
  for (const auto& [key, aad] : aradAclQosData()) {
    if (aad->dbType() == dbPdpNonIp) aad->updateVxlanPembMacPdpEntry();
  }
}

void QosHelperPdp::updateAllPdpEntries() {
  TRACE(5);
  for (const auto& [key, aad] : aradAclQosData()) {
    // Unlike the two VXLAN updates, this leaves the rule database alone and goes by feature, so it
    // reaches PDP ACLs in any database.
    if (aad->feature() == featurePdp) aad->updatePdpEntries();
  }
}

void QosHelperPdp::restoreAclInfoSecondPass() {
  // The base finishes its restore before stale entries are updated. The walk has no feature
  // filter, so QoS ACLs are included.
  QosHelperBase::restoreAclInfoSecondPass();
  for (const auto& [key, aad] : aradAclQosData()) aad->updateStaleEntries();
}

// Counters

Kyt::QosClassCounterData QosHelperPdp::counterUpdateRequest(const ClassData& classData,
                                                            const Kyt::AclKey& aclKey) {
  TRACE(9, " QosClassDataKey ", classData.key, " aclKey ", aclKey);
  const Kyt::QosPolicyMapKey& pmapKey = classData.key.pmapKey;
  if (pmapKey.pmapType != Qos::mapPdp) {
    TRACE(9, " Counters are not supported for pmapType ", pmapKey.pmapType);
    return {};
  }
  constexpr auto featureId = FlexCounters::FeatureId::pdp;
  ASSERT(CrpsCounters::isIngressCounterFeature(featureId));

  U64 sum = 0;
  for (Database db : pdpDatabase_->getDatabaseList(classData.builtIn)) {
    const AadPtr aad = dataIn(pmapKey, db);
    // Counters may be read only once the class has its ACL data in the databases visited.
    ASSERT(aad);
    if (const auto aqpc = aad->aqpcData(classData.key)) {
      for (const auto& [fapId, info] : aqpc->aqpcFapInfo()) {
        // A class gets its counter with its entries, which may be waiting for a bank.
        const CounterIndex counter = info->baseCounterIndex();
        if (counter == CounterIndex::invalid) continue;
        const U64 hits = aacd()->readCounter(fapId, {.offset = counter}, featureId, true);
        sum += hits;
        TRACE(9, " dbType ", db, " cumulativeFapPktHits ", sum, " crpsIndex ", counter,
              " counterIndex ", counter, " fapPktHits ", hits);
      }
    }
    // Where the ACLs share a counter index, the first database already gives the full total. With
    // 100 and 40 packets on two FAPs the sum is 140; reading a second database would count the
    // same packets again and give 280.
    if (aad->shareCounterIndexWithBuddy()) break;
  }
  return {.packets = sum};
}

// The default map

Mox::Ptr<Qos::PolicyMapConfig> QosHelperPdp::defaultPolicy() const {
  // Both creating methods come through here, so the default action and the classes land in the
  // same map.
  return qosAclHwStatus()->defaultPdpPmapCfgIs("default-pdp-policy", Qos::mapPdp);
}

void QosHelperPdp::createDefaultClassMap() {
  const auto policy = defaultPolicy();
  TRACE(5, "Creating class default ");
  // An empty action gives the default class no policer settings, unlike the classes made below.
  policy->classActionDefaultIs({});
}

void QosHelperPdp::createDefaultClassConfig(PdpClassMapPriority priority,
                                            const Mox::String8& className, U32 cir, U32 bc, U32 pir,
                                            U32 be) {
  const auto policy = defaultPolicy();
  TRACE(5, "Creating class ", className);
  const Qos::PolicerConfig policer{
      .cir = cir, .bc = burstOrDefault(bc, cir), .pir = pir, .be = burstOrDefault(be, pir)};
  // The class is filed under its priority number, so that number, not the name, identifies its
  // place in the map.
  policy->classPrioIs(Mox::number(priority), {.cmapName = className,
                                              .match = {.option = Qos::matchBuiltIn},
                                              .action = {.policer = policer}});
}

}  // namespace Hardware::Vorn::AradAcl
