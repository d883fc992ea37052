// What a class ACL's rules do. The marking is known when a rule is made. The policer and the
// counter are numbered after the place of the class's first entry, and so are chosen per FAP.

#include <cstdlib>

#include "chip/cmdring/MeterEncodings.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "entrymgr/Entries.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "shadow/MeterTables.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"
#include "vorn/TcamDbInfo.h"

// Turns the classes of a policy map into TCAM actions for the rules of one class ACL. Adding a
// rule builds its marking and, at the class's first rule, opens the class's record with its rates
// and count setting. When entries are placed on a FAP, updateActionIndexHelper picks the policer
// or counter at the class's first rule and stores it in the per-FAP record, from which the later
// rules read it, so a class's first rule must be handled before the rest. The getters decode
// indexes from the entries again, and holdsActionsAt uses them to tell whether entries already in
// place match what the rules would write.
TRACE_FACILITY("VornAclQosTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::TcamAction;
using FlexCounters::FeatureId;

// A DSCP sits above the two ECN bits of the IP header byte, so DSCP 46 goes into the field as 46
// << 2 = 184.
constexpr U32 ecnBits = 2;

// An index as it is read back from an action field.
constexpr S64 indexValid = 1;
// Bit 0 tells whether the index is valid, bit 1 is dropped, and the index starts at bit 2: 0x1d
// reads as valid with index 0x1d >> 2 = 7.
constexpr U32 indexShift = 2;

// A class without marking yields an action with neither field set here. Any type but DSCP has to
// be the traffic class, or the assertion fails.
Mox::Ptr<TcamHwAction> markingOf(const Kyt::QosClassData& classData) {
  const auto action = Mox::make<TcamHwAction>(AradTcam::dbIpQos);
  for (const auto& [type, value] : classData.action) {
    if (type == Qos::actionSetDscp) {
      action->fieldIs(TcamAction::dscp, value << ecnBits);
    } else {
      ASSERT(type == Qos::actionSetTc);
      action->fieldIs(TcamAction::trafficClass, value);
    }
  }
  return action;
}

// The peak rate is configured as a total, while the record holds the excess above the committed
// rate: cir 1000 kbps with pir 1500 kbps gives eir 500. A pir of 0 stands for no peak rate and
// gives eir 0 instead of wrapping below zero.
PolicerData policerDataOf(const Qos::PolicerConfig& policer) {
  const U64 cir = rateParamInKbps(policer.cirUnit, policer.cir);
  const U64 pir = rateParamInKbps(policer.pirUnit, policer.pir);
  return {.cir = cir,
          .cbs = burstParamInBytes(policer.bcUnit, policer.bc),
          .eir = pir ? pir - cir : 0,
          .ebs = burstParamInBytes(policer.beUnit, policer.be)};
}

bool isCounter(TcamAction action) {
  return action == TcamAction::counter || action == TcamAction::qosCounter;
}

// What stands for no index depends on the action: policers and counters have their own invalid
// values, and other actions get 0.
U64 noIndex(TcamAction action) {
  if (action == TcamAction::policer) return PolicerIndex::invalid;
  return isCounter(action) ? CounterIndex::invalid : 0;
}

// The database layout may differ per FAP. A FAP without layout information counts as lacking the
// action, as does a layout that holds just a default ActionInfo for it.
bool layoutHas(const AradAclData& aad, FapId fapId, TcamAction action) {
  const auto dbInfo = aad.aacd()->getDbInfo(aad.dbType(), fapId);
  return dbInfo && dbInfo->action(action) != AradTcam::ActionInfo();
}

/// The FAP's first entry is at 1.
U32 positionOf(const AradAclData& aad, FapId fapId, const Entry& entry) {
  return aad.aacd()->numTcamEntries(fapId, {}, entry);
}

/// The class's state on the FAP in each ACL of the map that has one, the given ACL included.
std::vector<std::pair<AradAclQosKey, Mox::Ptr<AradQosPolicerClassFapInfo>>> buddiesOf(
    const AradQosClassAclData& aad, const AradQosPolicerClassData& aqpc, FapId fapId) {
  std::vector<std::pair<AradAclQosKey, Mox::Ptr<AradQosPolicerClassFapInfo>>> found;
  // ACLs of the map that lack the class, or have no state for it on this FAP, are passed over.
  // Callers take the first valid index in this order.
  for (const auto& [qosKey, buddy] : aad.aradAclBuddyData()->aradAclQosData()) {
    const auto sameClass = buddy->aqpcData(aqpc.classDataKey());
    if (auto onFap = sameClass ? sameClass->aqpcFapInfo(fapId) : nullptr) {
      found.emplace_back(qosKey, std::move(onFap));
    }
  }
  return found;
}

}  // namespace

// Both rule forms are handed on, and the ACL's own type decides the family; whatever is not IPv6
// is made as IPv4.
Kyt::AclCreateError AradQosClassAclData::addRule(const Kyt::QosClassData& classData,
                                                 const Acl::IpRuleConfig& rule,
                                                 const Acl::Ip6RuleConfig& rule6,
                                                 const AdditionalRuleInfo& additionalRuleInfo,
                                                 const Mox::Name& internalRuleCMapName) {
  TRACE(5, " ", classData.key, " ", internalRuleCMapName);
  const Acl::AclType family = aradAclQosKey_.type == AclTypes::ipv6Type ? Acl::ipv6 : Acl::ip;
  const auto ipRule =
      Mox::make<Ipv4v6RuleInfo>(family, rule, rule6, Kyt::IpSubrule(), Acl::UniqueId::fresh());
  // These three values are carried over from the caller's additional information; its other
  // members are not copied here.
  AdditionalRuleInfo& additional = *ipRule->additionalRuleInfoIs();
  additional.parsedEtherType = additionalRuleInfo.parsedEtherType;
  additional.fwdType = additionalRuleInfo.fwdType;
  additional.encodedDestId = additionalRuleInfo.encodedDestId;

  const Kyt::AclCreateError error = createIpHwRule(ipRule);
  // The new rule is found as the last one, at nofRules() - 1, so this may run only after the rule
  // was made. On failure it is skipped and no class's range grows.
  if (error == Kyt::aclCreateErrorNone) completeRule(classData, internalRuleCMapName);
  return error;
}

// With an internal class-map name, the rule is filed under a class of that name with origin
// "Default". That class data is built from the key alone, so the configured class's marking,
// policer and count are not passed on to it.
void AradQosClassAclData::completeRule(const Kyt::QosClassData& classData,
                                       const Mox::Name& internalRuleCMapName) {
  if (internalRuleCMapName.empty()) return updateActionForAcl(nofRules() - 1, classData);
  Kyt::QosClassDataKey key = classData.key;
  key.cmapName = internalRuleCMapName;
  key.origin = "Default";
  updateActionForAcl(nofRules() - 1, Kyt::QosClassData(key));
}

// A class is known by its key, and its rules must follow one another without a gap, because
// classOfRule finds them by range. If a class gets rules 4, 5 and 6, rule 4 opens the record with
// start 4, and all three raise its rule count. Rates and the count setting are taken from the
// first rule's data; later calls with the same key leave them as they are.
void AradQosClassAclData::updateActionForAcl(U32 ruleId, const Kyt::QosClassData& classData) {
  TRACE(5, " ruleId ", ruleId);
  const auto action = markingOf(classData);
  const auto& policer = classData.policer;
  if (policer) {
    TRACE(8, "Policer Data\n Cir: ", policer->cir, "\n CirUnit: ", policer->cirUnit,
          "\n bc: ", policer->bc, "\n bcUnit: ", policer->bcUnit, "\n Pir: ", policer->pir,
          "\n PirUnit: ", policer->pirUnit, "\n be: ", policer->be, "\n beUnit: ", policer->beUnit);
  }

  auto aqpc = aqpcData(classData.key);
  if (!aqpc) {
    aqpc = aqpcDataIs(classData.key, ruleId, policer ? policerDataOf(*policer) : PolicerData(),
                      aqcd_, aacd(), policer.has_value());
    aqpc->countIs(classData.count);
    classByStart_[ruleId] = aqpc;
  }
  aqpc->numRulesInc();
  ruleInfoIs(ruleId, aacd())->actionIs(action);
}

// The candidate is the class with the greatest start not above the rule. With starts 0, 4 and 9,
// rule 6 finds 9 as the next start and steps back to 4. The end check then returns null for a rule
// past that class's last one.
Mox::Ptr<AradQosPolicerClassData> AradQosClassAclData::classOfRule(U32 ruleId) const {
  const auto after = classByStart_.upper_bound(ruleId);
  if (after == classByStart_.begin()) return nullptr;
  const auto& aqpc = std::prev(after)->second;
  return ruleId <= aqpc->endRuleId() ? aqpc : nullptr;
}

// Normally a class's first and last entries are enough to show its range. The environment variable
// counts as set whatever its value, even an empty one.
bool AradQosClassAclData::recordsEveryEntry() const {
  return aacd()->enableQosCmapTcamMapping() || std::getenv("VORNACL_QOS_ENABLE_DEBUG");
}

// For a class with rules 4 to 6, rule 4 chooses the index and stores it, and rules 5 and 6 get the
// stored one, so the whole class shares one policer and one counter on the FAP. A rule outside any
// class gets the value for no index.
U64 AradQosClassAclData::updateActionIndexHelper(FapId fapId, U32 ruleId, const Entry& tcamEntry,
                                                 TcamAction action) {
  U64 index = noIndex(action);
  // This return comes before the entry is recorded, so a call for an action that the layout lacks
  // leaves the class's records untouched.
  if (!layoutHas(*this, fapId, action)) {
    TRACE(8, "Given action ", action, " actionIndexValue 0x", Mox::Hex{index},
          " action is not present ", " tcamEntry ", tcamEntry, " ruleId ", ruleId);
    return index;
  }

  if (const auto aqpc = classOfRule(ruleId)) {
    const auto onFap = aqpc->aqpcFapInfo(fapId);
    ASSERT(onFap);
    const bool first = ruleId == aqpc->startRuleId();
    // The entry is recorded under its rule, whichever action is being asked for.
    if (first || ruleId == aqpc->endRuleId() || recordsEveryEntry()) {
      onFap->tcamEntryIs(ruleId, tcamEntry);
    }
    if (action == TcamAction::policer) {
      if (first) onFap->basePolicerIndexIs(policerAt(*aqpc, fapId, tcamEntry));
      index = onFap->basePolicerIndex();
    } else if (isCounter(action)) {
      if (first) onFap->baseCounterIndexIs(chooseCounter(*aqpc, fapId, tcamEntry));
      index = onFap->baseCounterIndex();
    }
  }
  TRACE(8, "Given action ", action, " actionIndexValue 0x", Mox::Hex{index}, " tcamEntry ",
        tcamEntry, " ruleId ", ruleId);
  return index;
}

// A class's policer is shared by the map's ACLs on the FAP. As the ACL's own state is searched
// too, a class that already has a policer keeps a valid one even when its first entry has moved.
PolicerIndex AradQosClassAclData::policerAt(const AradQosPolicerClassData& aqpc, FapId fapId,
                                            const Entry& tcamEntry) const {
  if (!aqpc.policerConfigured() || !layoutHas(*this, fapId, TcamAction::policer)) {
    return PolicerIndex::invalid;
  }
  for (const auto& [qosKey, onFap] : buddiesOf(*this, aqpc, fapId)) {
    if (onFap->basePolicerIndex() == PolicerIndex::invalid) continue;
    TRACE(8, "Sharing policer index with buddyAradAclDatas ", qosKey);
    return onFap->basePolicerIndex();
  }

  // Two classes cannot begin at the same entry, so numbering by position keeps their policers
  // apart. A first entry at position 7 gives 7 + firstQosPolicer.
  const PolicerIndex index = positionOf(*this, fapId, tcamEntry) + firstQosPolicer;
  TRACE(9, "setting new policer index: fapId ", fapId, " tcamEntry ", tcamEntry,
        " setPolicerIndex ", index, " aradAclQosKey ", aradAclQosKey_);
  return index;
}

CounterIndex AradQosClassAclData::chooseCounter(const AradQosPolicerClassData& aqpc, FapId fapId,
                                                const Entry& tcamEntry) {
  if (!aqpc.count()) return CounterIndex::invalid;
  // The stored index is still the previous one here, since the caller overwrites it after this
  // method returns.
  const CounterIndex current = aqpc.aqpcFapInfo(fapId)->baseCounterIndex();
  if (aacd()->aclCrpsSource(FeatureId::pdp) == CrpsCounters::notAllocated_) {
    // While a warm start restores, before the counter engine is offered, an entry that is written
    // again in its place keeps the counter that it counted in before the start, and so its count.
    // Otherwise an entry counts nowhere until the engine is offered, and then from 0.
    const auto restoring = aacd()->aradAclDataBlockIntf();
    if (restoring && restoring->restoringFromHwShadow() &&
        current == positionOf(*this, fapId, tcamEntry)) {
      return current;
    }
    return CounterIndex::invalid;
  }
  // When sharing, an index already held by the class in any of the map's ACLs is taken without
  // clearing, so the running count goes on.
  if (shareCounterIndexWithBuddy_) {
    for (const auto& [qosKey, onFap] : buddiesOf(*this, aqpc, fapId)) {
      if (onFap->baseCounterIndex() != CounterIndex::invalid) return onFap->baseCounterIndex();
    }
  }

  const CounterIndex index = positionOf(*this, fapId, tcamEntry);
  // Only a changed index is cleared. A class rewritten at position 7 with counter 7 keeps its
  // count; moved to position 9, it starts counter 9 from zero, without what an earlier user
  // counted there.
  if (index != current) {
    aacd()->clearCounters(SchanAccel::Fapmask::of(fapId), FeatureId::pdp, {.offset = index}, 1);
    TRACE(9, "setting new counter index: fapId ", fapId, " tcamEntry ", tcamEntry, " counterIndex ",
          index, " aradAclQosKey ", aradAclQosKey_);
  }
  return index;
}

PolicerIndex AradQosClassAclData::updatePolicerAction(FapId fapId, U32 ruleId,
                                                      const Entry& tcamEntry) {
  return updateActionIndexHelper(fapId, ruleId, tcamEntry, TcamAction::policer);
}

// Unlike the policer index, which is returned to the caller, the counter index is put into the
// rule's action here. That action is looked up by rule and not by FAP, so it holds the index of
// the FAP handled last. Deleting the field when there is no counter keeps an earlier index from
// staying behind.
void AradQosClassAclData::updateCounterActionIngress(U32 ruleId, FapId fapId, U32 offset,
                                                     U32 bank) {
  TRACE(5, " ruleId ", ruleId, " fapId ", fapId);
  const Entry entry{bank, static_cast<U16>(offset)};
  const auto action = ruleInfo(ruleId)->action();
  const CounterIndex index = updateActionIndexHelper(fapId, ruleId, entry, TcamAction::qosCounter);
  if (index == CounterIndex::invalid) {
    action->fieldDel(TcamAction::qosCounter);
  } else {
    action->fieldIs(TcamAction::qosCounter, index);
  }
}

// The layout must have a policer field, as a negative value fails the assertion; holdsActionsAt
// checks that first. A clear valid bit gives the invalid index.
PolicerIndex AradQosClassAclData::getPolicerIndexFromAction(const Entry& tcamEntry,
                                                            FapId fapId) const {
  const S64 meterActionValue =
      aacd()->getTcamEntryActionValue(fapId, tcamEntry, dbType(), TcamAction::policer);
  ASSERT(meterActionValue >= 0);
  const PolicerIndex index =
      meterActionValue & indexValid ? meterActionValue >> indexShift : PolicerIndex::invalid;
  TRACE(8, " ", tcamEntry.bankNo, " bankEntryOffset ", tcamEntry.offset, " meterActionValue 0x",
        Mox::Hex{static_cast<U64>(meterActionValue)}, " policerIndex 0x", Mox::Hex{index.value()});
  return index;
}

// A layout has the counter under one of two actions, and the plain one is preferred. A negative
// value is taken as no counter here, not asserted against.
CounterIndex AradQosClassAclData::getCounterIndexFromAction(const Entry& tcamEntry,
                                                            FapId fapId) const {
  const TcamAction action =
      layoutHas(*this, fapId, TcamAction::counter) ? TcamAction::counter : TcamAction::qosCounter;
  const S64 value = aacd()->getTcamEntryActionValue(fapId, tcamEntry, dbType(), action);
  const CounterIndex index =
      value >= 0 && value & indexValid ? value >> indexShift : CounterIndex::invalid;
  TRACE(8, " ", tcamEntry.bankNo, " bankEntryOffset ", tcamEntry.offset, " counterActionValue 0x",
        Mox::Hex{static_cast<U64>(value)}, " counterIndex 0x", Mox::Hex{index.value()});
  return index;
}

// The entry at place i belongs to rule i, and the comparison ends with the shorter of the two
// lists. The rules' actions are changed along the way, also when the answer is false.
bool AradQosClassAclData::holdsActionsAt(FapId fapId, const std::vector<Entry>& entries) {
  const TcamImages images(*aacd(), fapId, dbType());
  const MeterTables tables(*aacd(), fapId);
  const auto layout = aacd()->dbInfoForMany(dbType(), fapId);
  for (U32 ruleId = 0; ruleId < nofRules() && ruleId < entries.size(); ++ruleId) {
    const Entry& entry = entries[ruleId];
    // The install sets the indexes of every rule's action again.
    const auto action = ruleInfo(ruleId)->action();
    const auto aqpc = classOfRule(ruleId);
    const auto onFap = aqpc ? aqpc->aqpcFapInfo(fapId) : nullptr;
    // An entry in its old place keeps its policer, which is to select the class's profile.
    if (aqpc && aqpc->policerConfigured() && layoutHas(*this, fapId, TcamAction::policer)) {
      const PolicerIndex policer = getPolicerIndexFromAction(entry, fapId);
      // Three things must hold: the entry names a policer, the class has a profile on this FAP,
      // and the policer selects that very profile. Otherwise equal action bits could still police
      // at other rates.
      if (policer == PolicerIndex::invalid || !onFap || !onFap->pp() ||
          tables.selection(policer) != onFap->pp()->ppi()) {
        return false;
      }
      // The field takes twice the index plus one, so policer 7 is set as 15.
      action->fieldIs(TcamAction::policer, 2 * policer + 1);
    }
    const CounterIndex counter = getCounterIndexFromAction(entry, fapId);
    // The counter found in the entry is accepted as it is, and a counting class whose entry has
    // none still passes. An entry that counts for a class that does not count differs from the
    // built action.
    if (aqpc && aqpc->count() && counter != CounterIndex::invalid) {
      action->fieldIs(TcamAction::qosCounter, counter);
    } else {
      action->fieldDel(TcamAction::qosCounter);
    }
    // The marking was made for dbIpQos, so the action is moved to this ACL's own database before
    // it is built with that database's layout.
    action->dbIs(dbType());
    updateDropAction(fapId, action);
    if (!images.holdsAction(entry, action->buildAction(aacd(), fapId, layout).words())) {
      return false;
    }
  }
  return true;
}

}  // namespace Hardware::Vorn::AradAcl
