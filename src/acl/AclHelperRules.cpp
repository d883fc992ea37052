// The hooks that build an ACL and take it down again.

#include "acl/AclHelper.h"
#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "common/WarmStartHolds.h"
#include "compile/RuleParts.h"
#include "config/AclConfig.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "model/Constants.h"
#include "shadow/HwShadow.h"
#include "sysace/FixedEntry.h"
#include "trace/Trace.h"
#include "vorn/Status.h"
#include "vorn/VlanFapConfigDir.h"
#include "vorn/VlanToVniMapConfig.h"

// These hooks carry an ACL through its life by working on the AradAclData found under its key.
// Building starts with precreateAcl, goes on with a create call for each rule or subrule, and ends
// in createFinalAclRule, which adds the closing drop, requests the entries and turns the outcome
// into a return code; commitAcl then installs what is pending. destroyAcl empties the data but
// keeps it for the next build, while cleanupAcl also gives up labels, VLANs and the data itself.
// The edit and restore hooks decide whether entries already in the chip can stay while a new
// version is prepared, and dropOldVersion gives them up.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using Kyt::aclCreateErrorNone;

std::string brief(const Kyt::AclKey& key) {
  return Mox::format("%s,%s,%s,%s,%u", key.name, key.type, key.direction,
                     Mox::valueToStrep(key.standard), key.vlanId);
}

// Two values of vlanId are markers and not VLAN numbers. Only a key with some other value has a
// copy of its own for that VLAN, which precreateAcl has to create and place.
bool namesOneVlan(const Kyt::AclKey& key) {
  return key.vlanId != Kyt::AclVlanIdOrNone::none &&
         key.vlanId != Kyt::AclVlanIdOrNone::vlanSharingId;
}

/// The egress key has one bit for "ACK or RST", which the rule's ACK subrule already matches.
bool isRedundantRstSubrule(const AradAclData& aad, const Acl::IpRuleConfig& rule, U8 tcpFlags) {
  if (!aad.keyEgress() || !rule.filter.established) return false;
  // The message puts the limit at 0x3f, the six low bits: 0x3f passes and 0x40 throws. The check
  // sits behind the early return, so only an egress rule with `established` can throw here.
  if (tcpFlags > Acl::TcpFlag::max) Mox::throwRangeException("TcpFlag::value > 0x3f not allowed");
  return tcpFlags & Constants::tcpRstFlag;
}

bool isUnsupportedDscpMatch(const AradAclData& aad, const Acl::Ip6RuleConfig& rule) {
  // Being shared is enough for an ACL to match DSCP, whatever its direction. An unshared one may
  // do so only if it is neither a RACL nor keyed at egress.
  return rule.filter.matchDscp() && !aad.shared() && (aad.isRacl() || aad.keyEgress());
}

/// Restored entries whose number is not that of the rules: the record was damaged, or written by a
/// build that expands rules otherwise. The ACL is then installed anew, as after an edit.
bool holdsOtherEntryCounts(const AradAclData& aad) {
  // Only FAPs with installed entries and a reply have a count to compare; the others are passed
  // over. One differing FAP is enough. The final drop must already be among the rules: with 4
  // rules and the drop nofRules() is 5, and a FAP that was restored with 4 entries counts as
  // different.
  for (const auto& [fapId, fap] : aad.fapInfo()) {
    if (fap->state() == entriesInstalled && fap->rep() &&
        fap->rep()->nofEntries() != aad.nofRules()) {
      return true;
    }
  }
  return false;
}

/// Closes the interfaces of an ACL in the shadow and the chip, as a cold start does: a port by its
/// in-port or out-port key, the VLAN of a VLAN interface or a sub-interface by its profile, and
/// the ports by which what is routed out of one leaves. Each opens once its binding is in
/// (acl/AradAclSmClosedPorts.cpp). An egress IPv6 port ACL, which the chips enforce at ingress by
/// the VLAN that a packet is routed to, is not closed here (`AradAclData::heldEntriesFor`).
void closePorts(const AradAclData& aad) {
  const bool out = aad.keyEgress();
  // The whole active mask is handed over here, not just the FAPs listed in fapInfo(), which the
  // loop further down is limited to.
  if (out && aad.isRacl()) return aad.closeRoutedOut(aad.aacd()->activeFapMask());
  if (out && aad.type() == Acl::ipv6) return;
  const Acl::AclDirection direction = out ? Acl::AclDirection::out : Acl::AclDirection::in;
  const auto shadow = aad.hwShadow();
  const auto& aacd = aad.aacd();
  const auto status = aacd->hwVornStatus();
  // Commands are gathered over all FAPs and sent as two batches at the end, one for port keys and
  // one for VLAN profiles.
  const auto ports = Mox::make<TcamPkgvCmds>();
  const auto vlans = Mox::make<TcamVsiProfileCmds>();
  const auto closeVlan = [&](FapId fapId, Bridging::VlanId vlan, Wevin::IntfId intf) {
    TRACE(5, " ", intf, " closed on fap ", fapId, " while ", aad.key(), " makes way");
    // The encoder writes raw bytes into this word, so it starts at zero to leave no undefined
    // bits. The shadow stores this word, and the queued command uses the same VsiProfile::block
    // value for the chip.
    U32 block = 0;
    VsiProfileCmd::encode(reinterpret_cast<U8*>(&block), getChipTypeHelper(status, fapId),
                          VsiProfile::block, vlan);
    shadow->vlanClosedIs(fapId, vlan, {{intf, aad.type(), Acl::AclDirection::in}}, block);
    vlans->cmdEnq(Mox::make<VsiProfileCmd>(SchanAccel::Fapmask::of(fapId), status,
                                           VsiProfile::block, Bridging::VlanIdOrNone(vlan)));
  };
  // The ingress ACL of one VLAN interface, or of a sub-interface, is selected by its VLAN alone.
  const std::vector<Acl::IntfAclKey> ownVlan =
      !out && aad.isUnsharedRacl() ? aad.routedPlaces() : std::vector<Acl::IntfAclKey>{};
  for (const auto& [fapId, fap] : aad.fapInfo()) {
    for (const auto& [fapPortId, port] : fap->intfInfo()) {
      TRACE(5, " ", port->intf(), " closed while ", aad.key(), " makes way");
      // The shadow must be marked closed first: the in-port command below takes its key from
      // shadow->ipkgv(), and would otherwise be built from the state before the closing.
      shadow->portClosedIs(fapId, fapPortId, {{port->intf(), aad.type(), direction}});
      if (out) {
        ports->cmdEnq(Mox::make<OutPortKeyWriteCmd>(SchanAccel::Fapmask::of(fapId), status,
                                                    static_cast<U8>(fapPortId),
                                                    aacd->intfMapping(port->intf()), aacd));
        continue;
      }
      ports->cmdEnq(Mox::make<InPortKeyWriteCmd>(SchanAccel::Fapmask::of(fapId), status,
                                                 static_cast<U8>(fapPortId),
                                                 shadow->ipkgv(fapId, fapPortId), shadow));
    }
    // At egress the out-port keys are all there is to close; the VLAN profiles are touched for
    // ingress ACLs only.
    if (out) continue;
    for (const auto& [intf, svi] : fap->sviInfo()) closeVlan(fapId, svi->vlanId(), intf);
    // ownVlan is empty unless this is an unshared ingress RACL, so for other ACLs this loop does
    // nothing. All its places share the one VLAN of the key.
    for (const Acl::IntfAclKey& place : ownVlan) {
      closeVlan(fapId, Bridging::VlanId(aad.vlanId()), place.intfId);
    }
  }
  if (ports->cmds()) cmdBatchEnqHelper(aacd->cmdRingConfig(), ports);
  if (vlans->cmds()) cmdBatchEnqHelper(aacd->cmdRingConfig(), vlans);
}

}  // namespace

// An ACL that is not supported is reported as created without error and gets no data here. The
// later hooks that assert on the data repeat the aclSupported() test first, and the two must stay
// in step.
AclHelper::Error AclHelper::precreateAcl(const AclPtr& aclData) {
  const Kyt::AclKey& key = aclData->key();
  TRACE(5, " ", key, " aclNumber=", aclData->aclNumber());
  FAST_TRACE(5, " ", brief(key));
  if (!aclSupported(aclData)) return aclCreateErrorNone;

  if (namesOneVlan(key)) placeVlanAcl(vlanAclData(*aclData));
  // The data is looked up afresh because vlanAclData may just have replaced the object that was
  // registered under this key.
  if (const auto aad = aradAclData(key)) aad->numAclRulesIs(aclData->numRules());
  return aclCreateErrorNone;
}

Mox::Ptr<AradAclData> AclHelper::vlanAclData(const Kyt::AclData& aclData) {
  const Kyt::AclKey& key = aclData.key();
  if (const auto aad = aradAclData(key)) {
    // Data of the same version is reused with whatever entries it holds. If the data has version 6
    // and the ACL version 7, the old object is cleaned up and removed, and a new one is made with
    // version 7.
    if (aad->aclVersion() == aclData.version().val) return aad;
    aad->doCleanup(true);
    // The label number is known through the old data, so it is given back before that data leaves
    // the directory; the new object starts without it.
    if (aad->egressIpSharedRacl())
      aacd()->ipv4EgAclLabelAllocator()->freeAclLabel(aad->ipv4EgAclLabel());
    aradAclDataDel(key);
  }
  return aradAclDataIs(key, aclData.version().val, getVornTcamDbType(key), entryRequest(), aacd(),
                       false, featureAcl);
}

void AclHelper::placeVlanAcl(const Mox::Ptr<AradAclData>& aad) {
  const Bridging::VlanId vlan = aad->vlanId();
  // The direction is switched before the member FAPs are handled, so that they are set up for
  // ingress. The VLAN interface is entered under the ACL's key as well, and doCleanupAcl takes
  // that entry out through removeAclKeyFromAnyIntf.
  if (aad->egressIp6Racl()) {
    TRACE(5, " Changing direction to in from out for ", aad->dbType());
    aad->directionIs(Acl::AclDirection::in);
    const Wevin::IntfId svi = Wevin::VlanIntfId::make(vlan);
    aacd()->addIntfToAclKey(svi, aad->key(), svi);
  }
  const SchanAccel::Fapmask fapmask = vlanMemberFaps(vlan);
  // The mark set here in simulation is taken back in doCleanupAcl under the same condition.
  if (Env::simulation()) aacd()->aclNotInShadowIs(aad->key(), true);
  aad->doHandleVlanMemberFaps(fapmask, vlan);
  aacd()->addAclDataToVlan(aad, vlan, fapmask);
}

SchanAccel::Fapmask AclHelper::vlanMemberFaps(Bridging::VlanId vlan) const {
  // For a VLAN that spans all FAPs its configured mask is not consulted; it gets the FAPs that are
  // active at the moment of the call.
  if (aacd()->vlanSpansAllFaps(vlan)) return aacd()->activeFapMask();
  return vlanFapConfig()->vlanFapMask(vlan);
}

AclHelper::Error AclHelper::createIpAclSubrule(Acl::AclType aclType, const Acl::RuleConfig& rule,
                                               RuleId aclId, const AclPtr& aclData, U32 ruleNum,
                                               U32 subruleNum, const Kyt::IpSubrule& subrule) {
  TRACE(8, " ", aclData->key(), ", rule# ", ruleNum, ", subrule# ", subruleNum,
        ", aclRuleId = ", aclId);
  if (!aclSupported(aclData)) return aclCreateErrorNone;
  const auto aad = aradAclData(aclData->key());
  ASSERT(aad);

  // Skipping the subrule counts as success but makes no hardware rule, so nofRules() can be lower
  // than the number of subrules passed in.
  if (aclType == Acl::ip && isRedundantRstSubrule(*aad, rule.ipRule, subrule.tcpFlags)) {
    return aclCreateErrorNone;
  }
  if (aclType == Acl::ipv6 && isUnsupportedDscpMatch(*aad, rule.ip6Rule)) {
    // The reason is recorded before checkStatus() runs, so that the status is worked out with the
    // unsupported rule known; only then does the caller get the error.
    aad->unsupportedRuleIs(AclUnsupportedRule::dscp);
    checkStatus(aad);
    return Kyt::aclCreateErrorUnsupportedRule;
  }
  // Both the IPv4 and the IPv6 form of the rule are handed on, and aclType tells which of them
  // applies.
  return aad->createIpHwRule(
      Mox::make<Ipv4v6RuleInfo>(aclType, rule.ipRule, rule.ip6Rule, subrule, aclId));
}

AclHelper::Error AclHelper::createIpFragRule(const AclPtr& aclData, const Acl::IpRuleConfig& rule,
                                             RuleId aclId, U32 ruleNum, U32 subRuleNum) {
  const auto aad = aradAclData(aclData->key());
  TRACE(7, " ", aclData->name(), ", rule# ", ruleNum, ", subrule# ", subRuleNum,
        " Rule: ", rule.filter.source, " ", rule.filter.destination, ", aclRuleId = ", aclId);
  // Missing data is tolerated here instead of asserted, because this hook does not test
  // aclSupported() beforehand.
  if (!aad) {
    TRACE(7, " there is no aradAclData for ", aclData->key());
    return aclCreateErrorNone;
  }
  // The rule belongs to the caller's configuration and is const, so the fragment condition is set
  // on a copy.
  Acl::IpRuleConfig fragments = rule;
  fragments.filter.fragments = true;
  // The subrule is left empty on purpose: fragments after the first carry no TCP or UDP header, so
  // ports and flags could not be matched on them.
  const auto ruleInfo = Mox::make<Ipv4v6RuleInfo>(aclData->key().type, std::move(fragments),
                                                  Acl::Ip6RuleConfig(), Kyt::IpSubrule(), aclId);
  ruleInfo->fragRule = true;
  return aad->createIpHwRule(ruleInfo);
}

AclHelper::Error AclHelper::createMacAclRule(const Acl::MacRuleConfig& rule, RuleId aclId,
                                             const AclPtr& aclData, U32 ruleNum) {
  if (!aclSupported(aclData)) return aclCreateErrorNone;
  TRACE(8, " ", aclData->name(), " ", ruleNum, " aclRuleId = ", aclId);
  const auto aad = aradAclData(aclData->key());
  ASSERT(aad);
  return aad->createMacHwRule(rule, aclId);
}

// This call closes the list of rules and reports the outcome. Pending and failure become error
// codes, while success falls through to the end. An unsupported ACL gets its status callback too,
// so that it is not left without a result.
AclHelper::Error AclHelper::createFinalAclRule(Acl::AclType, const AclPtr& aclData, U32) {
  const Kyt::AclKey& key = aclData->key();
  TRACE(5, " ", key);
  FAST_TRACE(5, " ", brief(key));
  if (!aclSupported(aclData)) {
    aclStatusUpdateCallback(key, aclCreateErrorNone);
    return aclCreateErrorNone;
  }
  const auto aad = aradAclData(key);
  ASSERT(aad);
  noteRangeCheckerWanted(*aad);
  requestEntries(aad, aclData->version());

  // With no FAP there are no entries to wait for, so the status is settled at once. Apart from
  // RACLs, only a shared egress IPv6 port ACL may get here without a FAP.
  if (aad->nofFaps() == 0) {
    if (!aad->isRacl()) ASSERT(aad->egressIp6SharedPacl());
    checkStatus(aad);
  } else if (const VornAclStatus status = aad->aclProcessed(); status == pending) {
    TRACE(5, "  createFinalAclRule Pending");
    return Kyt::aclCreateErrorPending;
  } else if (status == failure) {
    TRACE(5, "  createFinalAclRule Failed");
    return Kyt::aclCreateErrorNoResource;
  }
  if (aad->restoringFromHwShadow()) reportSuccess(*aad);
  TRACE(5, "  createFinalAclRule aclProcessed returned success");
  return aclCreateErrorNone;
}

void AclHelper::requestEntries(const Mox::Ptr<AradAclData>& aad, Acl::UniqueId version) {
  // The drop has to be added before anything else, because nofRules() then includes it for both
  // the comparison of counts and the request. Three rules lead to a request for 4 entries.
  const Error ret = aad->createDropHwRule();
  ASSERT_AS("ret == Kyt::aclCreateErrorNone()", ret == aclCreateErrorNone);
  // Entries of another version are freed before new ones are requested. If both version and counts
  // agree, nothing is freed and restored entries stay where they are.
  if (version.val != aad->aclVersion()) {
    TRACE(3, "   unique ids do not match acldata version and aad version: ", version.val, " and ",
          aad->aclVersion());
    ASSERT_SUCCESS(aad->freeEntries());
  } else if (holdsOtherEntryCounts(*aad)) {
    TRACE(3, "   ", aad->key(), " holds other entry counts than its ", aad->nofRules(), " rules");
    // Its interfaces still select those entries: they are closed until the new ones are in.
    closePorts(*aad);
    ASSERT_SUCCESS(aad->freeEntries());
  }
  leaveIdsToOwners(aad);
  // The list of rules is declared complete before the entries are requested, so that anything that
  // reacts to the request already sees a finished ACL.
  aad->finalRuleCreatedIs(true);
  ASSERT_SUCCESS(aad->allocEntries(aad->nofRules()));
  aad->retiredOnFap();
  checkSharingStatus(aad);
}

void AclHelper::prepareToCommit() {
  FAST_TRACE(5);
  TRACE(5);
}

void AclHelper::commitAcl(const AclPtr& aclData) {
  TRACE(5, " ", aclData->key());
  FAST_TRACE(5, " ", brief(aclData->key()));
  const auto aad = aradAclData(aclData->key());
  // An ACL with nothing pending is left alone, so committing it again does no harm.
  if (!aad || !aad->pendingEntriesInstall()) return;
  TRACE(5, " ", aad->name());
  // Installing may succeed for a part of the entries only. That is not an error here, and the
  // remaining branch merely traces which case it was.
  if (aad->installEntries() != success) return;
  if (aad->allEntriesInstalled()) {
    TRACE(5, ": All entries are installed");
  } else {
    TRACE(5, " ", aad->name(), ": All entries are not yet installed");
  }
}

void AclHelper::updateAclPorts(const AclPtr& aclData, bool active) {
  TRACE(7);
  FAST_TRACE(7, " acl=", brief(aclData->key()), " active=", active);
}

void AclHelper::destroyAcl(const AclPtr& aclData) {
  TRACE(5, " ", aclData->key());
  FAST_TRACE(5, " ", brief(aclData->key()));
  const auto aad = aradAclData(aclData->key());
  if (!aad) return;
  TRACE(5, " ", aad->name());
  // Data that is empty and already has this version needs no work. If either differs, it is
  // emptied and takes over the version.
  if (aad->nofRules() == 0 && aad->aclVersion() == aclData->version().val) return;
  aad->doCleanup(false);
  // The data stays registered, so it must carry the version of the coming build; otherwise
  // requestEntries would find a mismatch and free entries.
  aad->aclVersionIs(aclData->version().val);
}

// At this point aclData still has the old version and the argument is the new one. With data and
// aclData at 7 and a version of 8 the edit can begin; with data at 6 it is refused. False means
// that no edit has begun.
bool AclHelper::beginEdit(const AclPtr& aclData, Acl::UniqueId version) {
  if (!aclSupported(aclData)) return false;
  const auto aad = aradAclData(aclData->key());
  if (!aad || aad->aclVersion() != aclData->version().val) return false;
  TRACE(5, " ", aclData->key(), " to version ", version.val);
  FAST_TRACE(5, " ", brief(aclData->key()));
  return aad->beginEditBeside(version.val);
}

// This only asks whether a restored ACL could be edited to the given version; it starts nothing.
// beginRestoredEdit does the starting.
bool AclHelper::restoredOtherVersion(const Kyt::AclKey& key, Acl::UniqueId version) const {
  const auto aad = aradAclData(key);
  return aad && aad->keepsOnPorts() && aad->restoredEditable(version.val);
}

// Unlike in beginEdit, aclData already has the new version here, so it is the target of the edit
// and is not compared with the data's version first.
bool AclHelper::beginRestoredEdit(const AclPtr& aclData) {
  if (!aclSupported(aclData)) return false;
  const auto aad = aradAclData(aclData->key());
  if (!aad || !aad->beginRestoredEdit(aclData->version().val)) return false;
  TRACE(5, " ", aclData->key(), " to version ", aclData->version().val);
  FAST_TRACE(5, " ", brief(aclData->key()));
  return true;
}

void AclHelper::abandonEdit(const AclPtr& aclData) {
  TRACE(5, " ", aclData->key());
  if (const auto aad = aradAclData(aclData->key())) aad->abandonEdit();
}

bool AclHelper::holdRestored(const AclPtr& aclData) {
  const auto aad = aradAclData(aclData->key());
  // An egress IPv6 ACL of ports has no record: what it keeps is what the start holds of it.
  if (aad && aad->egressIp6SharedPacl()) return aad->keepChipEntries();
  if (!aad || !aad->holdRestored()) return false;
  // No binding claims a VLAN's own copy: its VLAN's member FAPs do, as where its rules are built
  // (`placeVlanAcl`), and the second pass drops it on the others.
  if (aad->isUnsharedRacl()) {
    const Bridging::VlanId vlan = aad->vlanId();
    const SchanAccel::Fapmask fapmask = vlanMemberFaps(vlan);
    aacd()->addAclDataToVlan(aad, vlan, fapmask);
    aad->doHandleVlanMemberFaps(fapmask, vlan);
  }
  return true;
}

bool AclHelper::editFitsBeside(const AclPtr& aclData) {
  const auto aad = aradAclData(aclData->key());
  // The drop of everything is still to come.
  return aad && aad->fitsBeside(entryManagersOf(*this), aad->nofRules() + 1);
}

// The result names the FAPs that lack room. An empty list means either that there is room
// everywhere or that the question does not arise, as for an ACL without data.
std::vector<Mox::Name> AclHelper::editLacksRoom(const AclPtr& aclData) {
  std::vector<Mox::Name> units;
  const auto aad = aradAclData(aclData->key());
  if (!aad) return units;
  // Built anew, an ACL has no old version to make room, but for what a warm start holds of it.
  const bool held = aad->replacesHeldEntries();
  if (!held && !aad->editUnderWay() && !aad->restoredEdit()) return units;
  const EntryManagers managers = entryManagersOf(*this);
  // Entries held from a warm start take precedence in choosing the test: if there are any, room is
  // judged for replacing them, and otherwise for an edit in place.
  for (FapId fapId :
       held ? aad->fapsWithoutRoomForHeld(managers) : aad->fapsWithoutRoomInPlace(managers)) {
    units.push_back(aacd()->hwVornStatus()->fapName(fapId));
  }
  return units;
}

void AclHelper::dropOldVersion(const AclPtr& aclData) {
  TRACE(5, " ", aclData->key());
  const auto aad = aradAclData(aclData->key());
  if (!aad) return;
  // Until the restore ends blocks are only counted, so the ports are closed as at a cold start.
  if (aad->restoredEdit() && aacd()->aradAclDataBlockIntf()->restoringFromHwShadow()) {
    closePorts(*aad);
  }
  // Places are closed before the old versions are retired, so that none of them goes on selecting
  // entries that are being given up.
  aad->closeWhereOwnHeld();
  aad->retireOldVersions();
}

void AclHelper::removeAcl(const AclPtr& aclData) {
  TRACE(5, " ", aclData->key());
  FAST_TRACE(5, " ", brief(aclData->key()));
}

void AclHelper::cleanupAcl(const AclPtr& aclData) {
  TRACE(5, " ", aclData->key());
  FAST_TRACE(5, " ", brief(aclData->key()));
  // doCleanupAcl asserts that the data exists, so a key without data has to be stopped here.
  if (aradAclData(aclData->key())) doCleanupAcl(aclData->key());
}

// The key is taken by value because a caller may pass one that lives inside the data, and that
// data is removed at the end.
void AclHelper::doCleanupAcl(Kyt::AclKey aclKey) {
  TRACE(5, " ", aclKey);
  FAST_TRACE(5, " ", brief(aclKey));
  const auto aad = aradAclData(aclKey);
  ASSERT(aad);
  aad->doCleanup(true);
  refusedPorts_.erase(aclKey);
  // Requests for numbers that still wait on behalf of this ACL are dropped, so that a number freed
  // later is not given to an ACL that no longer exists.
  aacd()->warmStartHolds()->stopWaiting(
      featureAcl, [&](const auto&, const NumberWaiter& waiter) { return waiter.acl == aclKey; });
  aacd()->removeAclKeyFromAnyIntf(aclKey);
  // This step and the next read the label, the VLANs and the direction from the data, so the data
  // can only be removed from the directory after them.
  withdrawEgressState(*aad);
  if (aad->isRacl()) removeFromVlans(*aad);
  if (Env::simulation()) aacd()->aclNotInShadowDel(aclKey);
  aradAclDataDel(aclKey);
}

void AclHelper::withdrawEgressState(AradAclData& aad) {
  if (aad.dbType() == AradTcam::dbIpEgressAcl && aad.egressIpSharedRacl()) {
    const auto labels = aacd()->ipv4EgAclLabelAllocator();
    // The label is freed only if the allocator still counts it as allocated. The VLANs' label
    // entries are removed in either case.
    if (labels->labelsAllocated(aad.ipv4EgAclLabel())) {
      TRACE(5, " Acl Label no.", aad.ipv4EgAclLabel(), " freed ", " for acl dbType ", aad.dbType());
      labels->freeAclLabel(aad.ipv4EgAclLabel());
    }
    for (const auto& [vlan, active] : aad.activeSvi()) aacd()->removeIpv4EgAclLabel(vlan);
  } else if (aad.dbType() == AradTcam::dbIp6EgressSharedAcl) {
    for (const auto& [vlan, active] : aad.activeSvi()) aad.removeRoute(vlan, false);
  }
}

void AclHelper::removeFromVlans(const AradAclData& aad) {
  const auto blockIntfAcl = aacd()->aradAclDataBlockIntf();
  // A shared ACL is taken off each VLAN in activeSvi(), an unshared one off its own VLAN only. The
  // list is a separate vector, so a change to activeSvi() during the loop cannot disturb it.
  for (U16 vlan : aad.shared() ? aad.activeSvi().keys() : std::vector{aad.vlanId()}) {
    // The L3 agent is told only for an ACL keyed at egress, and only if the VLAN has no block left
    // counted against it.
    const bool updateL3Agent = aad.keyEgress() && blockIntfAcl->blockVlanCount(vlan) == 0;
    aacd()->removeAclDataFromVlan(vlan, aad.key(), updateL3Agent);
  }
}

}  // namespace Hardware::Vorn::AradAcl
