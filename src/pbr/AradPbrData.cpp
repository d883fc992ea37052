/*
 * Holds the rules of one PBR policy and, per FAP, the request, the entries and the interfaces that
 * use them. Rules are numbered and given their action first; entries are then requested for each
 * FAP, whose state records the answer. A later change of action goes to the rules, then to the
 * shadow and the chip of each FAP that has its entries. On removal, entries are freed before
 * interfaces are released, and a FAP's record goes with its last port or SVI.
 */
#include "pbr/AradPbrData.h"

#include <set>

#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "engines/KytPbrSm.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/Registry.h"
#include "shadow/RuleRanges.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {

using AradTcam::TcamAction;
using SchanAccel::Fapmask;
using Wevin::IntfId;

// The class data must be that of the PBR engine, or the cast throws. A next hop and a next-hop
// group both come down to an index in the destination field, while a drop sets no destination. Any
// other kind of action yields no field, just like an unresolved next hop.
Mox::Ptr<TcamHwAction> createPbrHwAction(const PolicyMap::ClassDataPtr& classData) {
  auto action = Mox::make<TcamHwAction>(AradTcam::dbIpPbr);
  const auto& nexthop = dynamic_cast<const Kyt::PbrClassMapSmCommonData&>(*classData).nexthop;
  if (!nexthop) return action;
  switch (nexthop->kind) {
    case PolicyMap::ActionType::setNexthop:
    case PolicyMap::ActionType::setNexthopGroup:
      action->fieldIs(TcamAction::destination, nexthop->index);
      action->fieldIs(TcamAction::pbrDrop, 0);
      break;
    case PolicyMap::ActionType::drop:
      action->fieldIs(TcamAction::pbrDrop, 1);
      break;
    default:
      break;
  }
  return action;
}

AradPbrData::AradPbrData(Kyt::AclPolicyKey aclPolicyKey, Kyt::AclKey key, U64 aclVersion,
                         AradTcam::Database dbType, Mox::Ptr<EntryRequest> entryReq,
                         Mox::Ptr<AradAclCommonData> aacd, bool shared, AclFeature feature)
    : AradAclData(std::move(key), aclVersion, dbType, std::move(entryReq), std::move(aacd), shared,
                  feature),
      aclPolicyKey_(std::move(aclPolicyKey)) {
  // Virtual calls in a constructor stop at this class; the qualified name makes that plain.
  AradPbrData::handleInitialized();
}

void AradPbrData::handleInitialized() {
  // Whatever is neither IPv4 nor IPv6 gets the MPLS field.
  portKeyGenVarTypeIs(type() == Acl::ip     ? PortKeyGenVarType::ipPbr
                      : type() == Acl::ipv6 ? PortKeyGenVarType::ip6Pbr
                                            : PortKeyGenVarType::mplsPbr);
  TRACE(5, " Setting portKeyGenVarType to ", portKeyGenVarType());
  keyTypeIs(keyTypePolicyId);
  TRACE(5, " Setting KeyType to ", keyType());
}

// Counts each interface once, however many ports or FAPs carry it: a port-channel with members on
// two FAPs, plus two SVIs, gives 3. SVIs are taken from the policy's own set, since each may have
// a copy on several FAPs.
U16 AradPbrData::nofInterfaces() const {
  std::set<IntfId> intfs;
  for (const auto& [fapId, fap] : fapInfo()) {
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      if (!ii->logicalIntfs()) intfs.insert(ii->intf());
      for (const auto& logical : ii->logicalIntf()) intfs.insert(logical.key);
    }
  }
  return static_cast<U16>(intfs.size() + sviIntfs());
}

// FAPs, requests and interfaces

VornAclStatus AradPbrData::allocFapInfo(FapId fapId) { return fapInfoIs(fapId, this)->setAclNum(); }

VornAclStatus AradPbrData::delFapInfo(FapId fapId) {
  ASSERT(fapInfo(fapId));
  // Callers come here once the ports or the SVIs are gone. If the other kind is still there, the
  // FAP keeps its record, policy id and entries.
  ASSERT(!fapInfo(fapId)->intfInfos() || !fapInfo(fapId)->sviInfos());
  // Fetched up front, since removeCounters needs the mask after fapInfoDel has taken the record
  // out of the collection.
  const auto fap = fapInfo(fapId);
  if (fap->intfInfos() || fap->sviInfos()) return success;

  ASSERT_SUCCESS(freeFapEntries(fapId));
  fap->reqIs(nullptr);
  fap->repIs(nullptr);
  fap->clearAclNum();
  fapInfoDel(fapId);
  removeCounters(fap->fapmask());
  return success;
}

Mox::Ptr<Request> AradPbrData::addRequest(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                                          const Mox::Ptr<Entries>& entries) {
  const U32 id = entryReq()->newRequestId();
  TRACE(5, " FapId: ", fapId, " FapPortId: ", fapPortNo, "( ", id, " )");
  // Ties the request id to the policy before the request is filed; deleteRequest undoes both.
  aacd()->pbrRequestsIs(id, aclPolicyKey_);

  const auto dbInfo = aacd()->getDbInfo(dbType(), fapId);
  const bool served = dbInfo && dbInfo->primaryDb() != AradTcam::dbNone;
  // Set before the filing, so that it cannot overwrite a state that fileRequest leaves behind. The
  // request names the FAP's primary database where there is one, otherwise the policy's own type.
  fapInfo(fapId)->stateIs(entriesAllocPending);
  return fileRequest(id, served ? dbInfo->primaryDb() : dbType(), fapId, fapPortNo, nofEntries,
                     entries);
}

void AradPbrData::deleteRequest(U32 id) {
  aacd()->pbrRequestsDel(id);
  entryReq()->requestDel(id);
}

// `onFap` counts only with `fromFap`; otherwise the SVI's state is cleared on every FAP that has
// it. The SviInfo itself stays until releaseSvi.
VornAclStatus AradPbrData::freeSviEntries(IntfId intfId, bool belongsToAnother, FapId onFap,
                                          bool fromFap) {
  TRACE(5, " intf: ", intfId, " belongsToAnother : ", belongsToAnother);
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fromFap && fapId != onFap) continue;
    if (const auto si = fap->sviInfo(intfId)) si->clearSviState(belongsToAnother);
  }
  return success;
}

// Needs the entries freed first, as releaseSvi asserts that an SVI has neither request nor reply
// left. A port without logical interfaces is released under an empty logical id.
VornAclStatus AradPbrData::releaseIntfs() {
  for (const auto& [fapId, fap] : fapInfo()) {
    for (const auto& [fapPortId, ii] : fap->intfInfo()) {
      if (!ii->logicalIntfs()) ASSERT_SUCCESS(releaseIntf(ii->intf(), {}));
      for (IntfId logical : ii->logicalIntf().keys()) {
        ASSERT_SUCCESS(releaseIntf(ii->intf(), logical));
      }
    }
  }
  for (const auto& svi : sviIntf()) ASSERT_SUCCESS(releaseSvi(svi.key, 0, false));
  return success;
}

VornAclStatus AradPbrData::releaseSvi(IntfId intf, FapId onFap, bool fromFap) {
  // A FAP that holds no SVI once this one has left it goes too.
  const auto leave = [this, intf](FapId fapId, const auto& fap) {
    if (const auto sviInfo = fap->sviInfo(intf)) {
      ASSERT(!sviInfo->req());
      ASSERT(!sviInfo->rep());
      fap->delSviInfo(intf);
    }
    // A FAP that still has ports gets here too, but delFapInfo then leaves it alone.
    if (!fap->sviInfos()) delFapInfo(fapId);
  };
  if (fromFap) {
    // The SVI leaves this FAP alone; its copies on the others stay as they are.
    if (const auto fap = fapInfo(onFap)) leave(onFap, fap);
    return success;
  }
  for (const auto& [fapId, fap] : fapInfo()) leave(fapId, fap);
  return success;
}

// Relies on the order of EntriesState: what still waits lies below entriesAllocated. Without any
// FAP the answer is true, which lets a commit open at once what its edit closed.
bool AradPbrData::entryAllocationDone() const {
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->state() < entriesAllocated) return false;
  }
  return true;
}

// A FAP that still waits does not show here, so the result is final only once entryAllocationDone
// holds.
EntriesState AradPbrData::allocState() const {
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->state() == entriesAllocFailed) return entriesAllocFailed;
  }
  return entriesAllocated;
}

// Rules

void AradPbrData::compileRuleKey(const Mox::Ptr<TcamHwEntry>& key, FapPortId fapPortNo,
                                 FapId fapId) {
  TRACE(8, "");
  doCompileKey(key, fapPortIdQualifierInKey(fapId), fapPortNo, ~U32{0});
  doSetPrefix(key, key->dbInfo());
}

VornAclStatus AradPbrData::createAndCommitMplsHwRule(const PolicyMap::PolicyDataPtr& policyData,
                                                     const PolicyMap::ClassDataPtr& classData) {
  TRACE(7, ": ", policyData->key().strDesc());
  FAST_TRACE(7, ": ", policyData->key().strDesc());
  // No ACL stands behind this rule, so it carries a default id. Its fixed sequence number is the
  // one that PbrHelper's findSeqNum returns for MPLS, by which later updates and counter reads
  // find the rule.
  const Acl::UniqueId noId;
  seqNumToAclIdIs(mplsSeqNum, noId);
  ruleNumStartIs(mplsSeqNum, nofRules());

  const auto rule = ruleInfoIs(nofRules(), aacd());
  rule->idIs(noId);
  rule->ruleKeyInfoIs(name(), RuleType::mplsRule, dbType());
  nofRulesInc();
  // Must follow nofRulesInc: no sequence number 2 exists, so the range ends at nofRules(). With
  // the first rule that is 0 up to 1; before the increment it would be empty, and the rule would
  // get no action.
  updateActionForAcl(mplsSeqNum, createPbrHwAction(classData));

  ASSERT_SUCCESS(allocEntries(nofRules()));
  TRACE(7, ": ", state());
  return success;
}

// Updates in place

void AradPbrData::updateActionForAcl(U32 seqNum, const Mox::Ptr<TcamHwAction>& action) {
  TRACE(5, ": seq num :", seqNum);
  // The drop lies above every bit of the destination, so it is in the last action bank that either
  // reaches. A drop that goes is written last, after the destination; one that comes, first. No
  // lookup between then forwards what either action drops.
  const U32 ruleStart = ruleNumStart(seqNum);
  // Read before updateInPlace replaces the action. The first rule speaks for all, since a sequence
  // number's rules share one action; if it has made no rules, its start can equal nofRules() and
  // there is nothing to compare.
  const auto first = ruleStart < nofRules() ? ruleInfo(ruleStart) : nullptr;
  const bool dropGoes = first && first->action() && first->action()->field(TcamAction::pbrDrop) &&
                        !action->field(TcamAction::pbrDrop);
  updateInPlace(seqNum, action, &AradPbrData::updateHwShadowTcamActionEntry,
                dropGoes ? &AradPbrData::updateHwTcamActionEntryLowFirst
                         : &AradPbrData::updateHwTcamActionEntry);
}

void AradPbrData::updateNexthopGroupMatch(U32 seqNum, const Mox::Ptr<TcamHwAction>& action) {
  TRACE(5, ": seq num :", seqNum);
  updateInPlace(seqNum, action, &AradPbrData::updateHwShadowTcamEntry,
                &AradPbrData::updateHwTcamEntry);
}

void AradPbrData::updateInPlace(U32 seqNum, const Mox::Ptr<TcamHwAction>& action,
                                RangeWriter toShadow, RangeWriter toChip) {
  const U32 ruleStart = ruleNumStart(seqNum);
  const U32 nextStart = ruleNumStart(seqNum + 1);
  // A start of 0 means that no later sequence number has been recorded. With starts 0, 3 and 5 and
  // seven rules, number 2 covers rules 3 and 4, and number 3 covers 5 and 6.
  const U32 ruleEnd = nextStart ? nextStart : nofRules();
  // Every rule takes the action, even if no FAP has entries yet; those FAPs are passed over below.
  for (U32 ruleNum = ruleStart; ruleNum < ruleEnd; ++ruleNum) ruleInfo(ruleNum)->actionIs(action);

  for (const auto& [fapId, fap] : fapInfo()) {
    if (!fap->rep()) {
      TRACE(5, " No entries allocated for fap: ", fapId, " yet");
      continue;
    }
    // One FAP at a time, each with its own mask, because the writers of actions to the chip assert
    // a mask of exactly one FAP.
    const VornAclStatus inShadow = (this->*toShadow)(fap->fapmask(), ruleStart, ruleEnd);
    ASSERT_AS("updating hw tcam shadow for action failed", inShadow == success);
    const VornAclStatus onChip = (this->*toChip)(fap->fapmask(), ruleStart, ruleEnd);
    ASSERT_AS("updating hw tcam for action failed", onChip == success);
    fap->entriesWritten();
  }
}

void AradPbrData::updateDropAction(FapId fapId, const Mox::Ptr<TcamHwAction>& action) {
  const Mox::Name fapName = aacd()->hwVornStatus()->fapName(fapId);
  ASSERT(!fapName.empty());
  // Only a drop on a line card without support for it is worth a message.
  if (!action->field(TcamAction::pbrDrop)) return;
  const Mox::Name linecardName = fapNameToLinecardName(fapName);
  if (Mox::singletonIs<Kyt::KytEpochStatus>()->pbrDenyActionSupported(linecardName)) return;
  Mox::log(PBR_POLICY_DROP_ACTION_UNSUPPORTED, name(), linecardName);
}

// This and the four writers below share the signature of RangeWriter, so that updateInPlace can be
// handed one for the shadow and one for the chip.
VornAclStatus AradPbrData::updateHwShadowTcamEntry(const Fapmask& cmdmask, U32 from, U32 to) {
  TRACE(5, " from: ", from, " to: ", to, " cmdmask: ", cmdmask);
  writeRangeKeys(*this, cmdmask, from, to);
  return success;
}

VornAclStatus AradPbrData::updateHwShadowTcamActionEntry(const Fapmask& cmdmask, U32 from, U32 to) {
  TRACE(5, " from: ", from, " to: ", to, " cmdmask: ", cmdmask);
  writeRangeActions(*this, cmdmask, from, to);
  return success;
}

VornAclStatus AradPbrData::updateHwTcamEntry(const Fapmask& cmdmask, U32 from, U32 to) {
  TRACE(5, " from: ", from, " to: ", to, " cmdmask: ", cmdmask);
  copyRangeKeys(*this, cmdmask, from, to);
  return success;
}

VornAclStatus AradPbrData::updateHwTcamActionEntry(const Fapmask& cmdmask, U32 from, U32 to) {
  TRACE(5, " from: ", from, " to: ", to, " cmdmask: ", cmdmask);
  ASSERT(cmdmask.fapIds() == 1);
  // By default the last action bank is written first, which puts a new drop in place before the
  // destination changes.
  copyRangeActions(*this, cmdmask, from, to);
  return success;
}

VornAclStatus AradPbrData::updateHwTcamActionEntryLowFirst(const Fapmask& cmdmask, U32 from,
                                                           U32 to) {
  TRACE(5, " from: ", from, " to: ", to, " cmdmask: ", cmdmask);
  ASSERT(cmdmask.fapIds() == 1);
  copyRangeActions(*this, cmdmask, from, to, /*lowFirst=*/true);
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
