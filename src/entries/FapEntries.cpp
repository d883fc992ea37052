// An ACL's TCAM entries on one FAP. No interface is pointed at them before they are installed: it
// would lose the ACL that it has, and get none.

#include <algorithm>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "config/Bridging.h"
#include "config/IntfVlanId.h"
#include "config/Lag.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/EntryRequest.h"
#include "shadow/HwShadow.h"
#include "shadow/ShadowWriters.h"
#include "sysace/FixedEntry.h"
#include "trace/Trace.h"
#include "vorn/AclRoute.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

/// These features keep an open request when they are asked for entries again.
bool isPolicyFeature(AclFeature feature) {
  return feature == featurePbr || feature == featureQos || feature == featurePdp;
}

/// The egress ACL of a VLAN interface, its own copy or the one that they share, filters what the
/// VLAN routes out, and nothing that its members bridge.
bool closesRoutedOnly(const AradAclData& aad) { return aad.isRacl() && aad.keyEgress(); }

bool mayHaveSvis(const AradAclData& aad) {
  return aad.isSharedRacl() || aad.egressIp6SharedPacl() || aad.feature() == featurePbr ||
         aad.feature() == featureQos;
}

/// Visits the port's logical interfaces, or `fallback` when it has none.
template <class Visit>
void forLogicalIntfs(const IntfInfo& ii, Wevin::IntfId fallback, Visit visit) {
  if (!ii.logicalIntfs()) visit(fallback);
  for (const auto& [logicalIntf, present] : ii.logicalIntf()) visit(logicalIntf);
}

void requestPolicyId(const FapInfo& fap, Wevin::IntfId intf, Wevin::IntfId logicalIntf) {
  const AradAclData& aad = *fap.aad();
  aad.aacd()->updateTcamSharingConfig(intf, logicalIntf, fap.fapId(), fap.policyId(), aad.feature(),
                                      aad.type(), true, aad.key().direction, {});
}

/// Has the L3 agent steer the VLAN's routed traffic through the egress ACL.
void requestEgressRoute(const AradAclData& aad, Bridging::VlanId vlan) {
  AradAclCommonData& aacd = *aad.aacd();
  if (aad.type() == Acl::ipv6) aacd.aclRouteConfig()->ipv6EgrAclOnVlanIs(vlan, true);
  if (!aad.isRacl()) return;
  const auto vri = aacd.vlanToRaclInfo(vlan);
  ASSERT(vri);
  aacd.egrRaclVlanToFapmaskIs(vlan, vri->vlanFapmask());
}

}  // namespace

U16 entriesToRequest(U32 nofRules) {
  return static_cast<U16>(std::min<U32>(nofRules, std::numeric_limits<U16>::max()));
}

VornAclStatus FapInfo::allocEntries(U32 nofEntries) {
  TRACE(5, ": nofRules = ", nofEntries);
  const Mox::Ptr<FapInfo> self(this);
  ASSERT_AS("0", aad_->isFapEntriesShared());

  if (state_ == entriesInstalled) {
    TRACE(5, " Entries have already been installed on fap ", fapId_);
    FAST_TRACE(5, " Entries have already been installed on fap ", fapId_);
    ASSERT_AS("sharingState() != sharingFailed()", sharingState_ != sharingFailed);
    ASSERT(req() && rep());
    ASSERT(rep()->nofEntries() == aad()->nofRules());
  } else if (sharingState_ == sharingFailed || awaitsNumber_) {
    return failure;
  } else if (aad_->heldRestored() && !aad_->nofRules()) {
    // A version that holds nothing anywhere any more filters nothing here either.
    if (!aad_->keptHoldsNothing()) closeForKeptVersion();
    return success;
  } else if (!isPolicyFeature(aad_->feature())) {
    if (takeNumberAndRequest(nofEntries) != success) return failure;
  } else if (!req_) {
    const auto request = aad_->addRequest(fapId_, 0, entriesToRequest(nofEntries), nullptr);
    if (state_ != entriesAllocFailed) reqIs(request);
  }
  attachInterfaces(nofEntries);
  return success;
}

void FapInfo::entriesWritten() {
  entriesWrittenAtIs(aad_->aacd()->cmdRingConfig()->enqueueVersion());
}

VornAclStatus FapInfo::takeNumberAndRequest(U32 nofEntries) {
  if (sharingState_ == sharingInit && (aad_->isSharedRacl() || aad_->egressIp6SharedPacl())) {
    ASSERT(aclNum() == 0);
    const VornAclStatus sas = setAclNum();
    TRACE(5, "Status for setting Acl Number is: ", sas);
    if (sas == success) sharingStateIs(sharingSucceeded);
  }
  // Entries under the number 0 would apply to every interface that has no ACL.
  if (aad_->shared() && !aclNum_) {
    sharingStateIs(sharingFailed);
    return failure;
  }
  // The loop-protect ACL is put on all FAPs anew whenever one is inserted.
  if (req_ && aad_->isLoopProtect()) return success;

  ASSERT(!req());
  reqIs(aad_->addRequest(fapId_, 0, entriesToRequest(nofEntries), nullptr));
  return success;
}

/// Hands the request to the ports and SVIs, and installed entries to those that came after them.
void FapInfo::attachInterfaces(U32 nofEntries) {
  ASSERT(!(aad()->vlanId() && intfInfos()));
  ASSERT_AS(
      "Failed(!( sviInfos() && !( sharedRacl || ipv6EgSharedPacl || pbrPolicy || qosPolicy ) )) "
      "Only shared RACLs and shared IPv6 Egress PACLs can have sviInfos",
      !sviInfos() || mayHaveSvis(*aad_));

  for (const auto& [fapPortId, ii] : intfInfo()) {
    if (state_ == entriesInstalled && !ii->allEntriesInstalled())
      allocIntfEntries(nofEntries, ii->intf(), {});
    ii->reqIs(req_);
  }
  for (const auto& [intf, si] : sviInfo()) attachSvi(*si, nofEntries);
}

void FapInfo::attachSvi(SviInfo& si, U32 nofEntries) {
  si.reqIs(req_);
  if (state_ != entriesInstalled || si.allEntriesInstalled()) return;
  if (!aad_->isUsingPolicyId() || aad_->feature() == featureAcl) {
    allocSviEntries(nofEntries, si.intf());
    return;
  }
  si.repIs(rep_);
  si.stateIs(entriesInstalled);
  if (!aad_->holdPolicyIdSelection(fapId_, si.intf(), si.intf())) {
    requestPolicyId(*this, si.intf(), si.intf());
  }
}

VornAclStatus FapInfo::allocEntriesForNewSvi(U32 nofEntries, Wevin::IntfId svi) {
  if (!req_ || sharingState_ == sharingFailed) return allocEntries(nofEntries);
  const auto si = sviInfo(svi);
  ASSERT(si);
  attachSvi(*si, nofEntries);
  return success;
}

VornAclStatus FapInfo::allocIntfEntries(U32 noe, Wevin::IntfId intf, Wevin::IntfId logicalIntf) {
  TRACE(5, ": nofRules = ", noe, ", ", intf);
  const auto ii = intfInfo(fapPortOf(intf));
  ASSERT(ii);
  if (!aad_->shared() || !req_) {
    ASSERT_SUCCESS(aad_->shared() ? allocEntries(noe) : ii->allocEntries(noe));
    return success;
  }

  if (aad_->keyType() == keyTypePolicyId) {
    ASSERT_AS("0", !aad_->keyEgress());
    // A QoS map's interface may still select another map by its id, until these entries are in
    // (`updateEntries` asks for the id then).
    if ((state_ == entriesInstalled || aad_->feature() != featureQos) &&
        !aad_->holdPolicyIdSelection(fapId_, intf, logicalIntf)) {
      aad_->aacd()->updateTcamSharingConfigPolicyId(intf, logicalIntf, fapId_, policyId_,
                                                    aad_->feature(), aad_->type(), true,
                                                    aad_->key().direction, ii->internalVlanId());
    }
  } else if (state_ == entriesInstalled) {
    selectOnPort(*ii);
  }
  if (state_ == entriesInstalled || state_ == entriesAllocFailed) ii->stateIs(state_);
  ii->reqIs(req_);
  ii->repIs(rep_);
  return success;
}

VornAclStatus FapInfo::allocSviEntries(U32 noe, Wevin::IntfId intf) {
  TRACE(5, " noe=", noe, " intf=", intf);
  const auto si = sviInfo(intf);
  ASSERT(si);
  if (!req_) {
    ASSERT_SUCCESS(allocEntries(noe));
    return success;
  }

  ASSERT_AS("sharingState() == sharingSucceeded()", sharingState_ == sharingSucceeded);
  si->reqIs(req_);
  si->repIs(rep_);
  si->stateIs(state_);
  if (state_ != entriesInstalled) return success;

  si->raclNumIs(aclNum_);
  if (aad_->keyEgress()) requestEgressRoute(*aad_, si->vlanId());
  return success;
}

void FapInfo::sviClaimed(const SviInfo& si) {
  if (state_ == entriesInstalled && si.allEntriesInstalled() && aad_->keyEgress()) {
    requestEgressRoute(*aad_, si.vlanId());
  }
}

void FapInfo::acceptEntries(const Mox::Ptr<Reply>& reply) {
  for (const auto& [fapPortId, ii] : intfInfo()) ii->repIs(reply);
  for (const auto& [intf, si] : sviInfo()) si->repIs(reply);
  repIs(reply);
  stateIs(entriesAllocated);
}

VornAclStatus FapInfo::installEntries() {
  TRACE(5, "( ", fapId_, " )");
  if (!aad_->isFapEntriesShared()) {
    for (const auto& [fapPortId, ii] : intfInfo()) ii->installEntries();
    return success;
  }
  if (state_ == entriesInstalled) return success;
  if (state_ == entriesAllocated) return updateEntries();
  TRACE(5, "  Entries are not allocated: ", fapId_);
  return failure;
}

VornAclStatus FapInfo::updateEntries() {
  TRACE(5, "( ", fapId_, " )");
  if (!aad_->isFapEntriesShared()) {
    for (const auto& [fapPortId, ii] : intfInfo()) {
      if (ii->updateEntries() != failure) continue;
      TRACE(0, "Returning failure from updateEntries.");
      return failure;
    }
    return success;
  }
  if (!rep_) {
    TRACE(5, "Request to update entries when entries are not allocated. ");
    return failure;
  }

  // In place of a port, the keys carry the number that the ports select.
  const FapPortId label = aad_->isRacl() || aad_->isLoopProtect() ? nullFapPortId : aclNum_;
  if (aad_->installHwEntries(fapmask(), {fapId_, label}) != success) {
    failAllocation();
    return failure;
  }
  entriesWritten();

  const bool portsUsePolicyId = aad_->isUsingPolicyId() && !aad_->keyEgress();
  // Beside an old version, a port or SVI that selects the FAP's id already needs nothing of the
  // tunnel agent: the new entries carry the same id.
  const bool besideOld = retiringReq_ || retiringRep_;
  const auto selected = [&](Wevin::IntfId logical) {
    return besideOld && policyId_ &&
           aad_->aacd()->getPolicyId(aad_->feature(), aad_->type(), logical, fapId_,
                                     aad_->key().direction, {}) == policyId_->value();
  };
  for (const auto& entry : intfInfo()) {
    IntfInfo& ii = *entry.value;
    if (portsUsePolicyId) {
      forLogicalIntfs(ii, ii.intf(), [&](Wevin::IntfId logical) {
        if (!selected(logical) && !aad_->holdPolicyIdSelection(fapId_, ii.intf(), logical)) {
          requestPolicyId(*this, ii.intf(), logical);
        }
      });
    } else {
      selectOnPort(ii);
    }
    ii.stateIs(entriesInstalled);
  }
  for (const auto& [intf, si] : sviInfo()) {
    TRACE(5, "routerAclNum for ", intf, ": ", aclNum_);
    if ((!portsUsePolicyId && !holdsRoutedSelection(*si)) ||
        (portsUsePolicyId && !selected(intf) && !aad_->holdPolicyIdSelection(fapId_, intf, intf))) {
      si->raclNumIs(aclNum_);
    }
    si->stateIs(entriesInstalled);
  }
  openKeptClosedSvis();
  stateIs(entriesInstalled);
  // The ring writes the new entries first, so the old ones can be erased behind them.
  if (retiringReq_ || retiringRep_) retireOldVersion();
  return success;
}

// The tunnel agent applies a new id at once, while the ring may still be writing the entries
// under it, and erasing those that another ACL left there: a port that went over then would meet
// stale entries, or none, and pass what both ACLs deny.
bool FapInfo::holdsRoutedSelection(const SviInfo& si) const {
  AradAclCommonData& aacd = *aad_->aacd();
  if (!aad_->egressIp6SharedByVlan() || !policyId_) return false;
  const U64 written = aacd.cmdRingConfig()->enqueueVersion();
  if (aacd.cmdRingStatus()->completedVersion() >= written) return false;
  const auto floodPort = aacd.fapIdToL3FloodPortMapping(fapId_);
  if (!floodPort) return false;
  const U16 selected = aacd.getPolicyId(aad_->feature(), aad_->type(), floodPort->intfId(), fapId_,
                                        aad_->key().direction, si.vlanId());
  if (!selected || selected == policyId_->value()) return false;
  TRACE(5, " ", si.intf(), " selects id ", selected, " on fap ", fapId_,
        " until the ring has written ", aad_->key(), "'s entries");
  aacd.routedSelectionsAwaitingRing.emplace(
      written, AradAclCommonData::HeldRoutedSelection{aad_->key(), fapId_, si.intf()});
  return true;
}

void FapInfo::selectByPolicyId(Wevin::IntfId intf, Wevin::IntfId logicalIntf) {
  if (state_ != entriesInstalled) return;
  if (Wevin::VlanIntfId::isVlanIntfId(intf)) {
    const auto si = sviInfo(intf);
    if (si && si->state() == entriesInstalled) si->raclNumIs(aclNum_);
    return;
  }
  for (const auto& [fapPortId, ii] : intfInfo()) {
    if (ii->intf() != intf || ii->state() != entriesInstalled) continue;
    if (ii->logicalIntf(logicalIntf) || (!ii->logicalIntfs() && logicalIntf == intf)) {
      requestPolicyId(*this, intf, logicalIntf);
    }
  }
}

/// A blocked port gets the number with its unblock.
void FapInfo::selectOnPort(IntfInfo& ii) {
  TRACE(5, "portAclNum for ", ii.fapPortId(), ": ", aclNum_);
  if (aad_->portSelectionHeld(ii)) return;
  ii.portKeyGenVarIs(static_cast<U8>(aclNum_));
  aad_->doProgramMacPortProfile(ii.intf(), false, true);
  const auto intfMap = ii.intfMapping();
  if (openKeptClosed(ii)) return;
  if (!intfMap->blockCount()) ASSERT_SUCCESS(ii.doCreatePortKeyGenCmds(aad_->direction(), intfMap));
}

// A kept version has no rules, only the entries that the chips held: on a FAP that held none of
// them nothing of it can be written, and its ports there would select a number without entries.
// They are held closed instead, as a start closes them, until the ACL is edited again and its new
// entries are in here. A chip that comes back blank has them written closed again.
void FapInfo::closeForKeptVersion() {
  const auto& aacd = aad_->aacd();
  const auto shadow = aacd->hwShadow();
  const Acl::AclDirection direction = aad_->direction();
  const auto cmds = Mox::make<TcamPkgvCmds>();
  // What it filters is routed out, also where its entries are looked up as an ingress ACL's.
  if (aad_->egressIp6SharedPacl() || closesRoutedOnly(*aad_)) {
    closeRoutedForKeptVersion(*cmds);
    if (cmds->cmds()) cmdBatchEnqHelper(aacd->cmdRingConfig(), cmds);
    return;
  }
  for (const auto& [fapPortId, ii] : intfInfo()) {
    if (keptClosed_.insert(fapPortId).second) {
      TRACE(5, " fap ", fapId_, " port ", fapPortId, " closed: ", aad_->key(), " is kept");
      shadow->portHeldClosedIs(fapId_, fapPortId, direction, true);
    }
    const U8 port = static_cast<U8>(fapPortId);
    if (direction == Acl::AclDirection::in) {
      cmds->cmdEnq(Mox::make<InPortKeyWriteCmd>(fapmask(), aacd->hwVornStatus(), port,
                                                shadow->ipkgv(fapId_, fapPortId), shadow));
    } else {
      cmds->cmdEnq(Mox::make<OutPortKeyWriteCmd>(fapmask(), aacd->hwVornStatus(), port,
                                                 ii->intfMapping(), aacd));
    }
  }
  if (cmds->cmds()) cmdBatchEnqHelper(aacd->cmdRingConfig(), cmds);
  // An ingress ACL of VLAN interfaces or sub-interfaces is selected by the VLAN: its profile
  // drops what is routed in, as a start's does. What is routed out is left to the ports.
  if (direction != Acl::AclDirection::in) return;
  const auto profiles = Mox::make<TcamVsiProfileCmds>();
  for (const auto& [intf, si] : sviInfo()) closeVlanForKeptVersion(intf, si->vlanId(), *profiles);
  // A VLAN interface's own copy has no SVIs: its VLAN selects it.
  if (aad_->isUnsharedRacl() && aad_->key().direction == Acl::AclDirection::in) {
    const Bridging::VlanId vlan(aad_->vlanId());
    closeVlanForKeptVersion(aacd->intfVlanIdTable()->vlanIdToIntfId(vlan), vlan, *profiles);
  }
  if (profiles->cmds()) cmdBatchEnqHelper(aacd->cmdRingConfig(), profiles);
}

void FapInfo::closeVlanForKeptVersion(Wevin::IntfId intf, Bridging::VlanId vlan,
                                      TcamVsiProfileCmds& profiles) {
  const auto& aacd = aad_->aacd();
  if (keptClosedSvis_.insert(intf).second) {
    TRACE(5, " fap ", fapId_, " ", intf, " closed: ", aad_->key(), " is kept");
    U32 block = 0;
    VsiProfileCmd::encode(reinterpret_cast<U8*>(&block),
                          getChipTypeHelper(aacd->hwVornStatus(), fapId_), VsiProfile::block, vlan);
    aacd->hwShadow()->vlanHeldClosedIs(fapId_, vlan, true, block);
  }
  profiles.cmdEnq(Mox::make<VsiProfileCmd>(fapmask(), aacd->hwVornStatus(), VsiProfile::block,
                                           Bridging::VlanIdOrNone(vlan)));
}

// An egress IPv6 ACL of routed ports is selected by the port's VLAN, which the tunnel agent
// points at a policy id: the chip goes on applying the one that it had before the start, which may
// select another's entries, or none. So the ports by which the routed port leaves are closed
// instead, by their out-port key, as a cold start closes them. The egress ACL of a VLAN interface
// has nothing here to select either: its VLAN's members are closed in the same way, but only to
// what is routed out by them, as a cold start closes them; what they bridge goes on.
void FapInfo::closeRoutedForKeptVersion(TcamPkgvCmds& cmds) {
  const bool routedOnly = closesRoutedOnly(*aad_);
  bool closedRoutedOnly = false;
  for (Wevin::IntfId intf : routedIntfs()) {
    const auto [found, added] = keptClosedRouted_.try_emplace(intf);
    if (added) {
      found->second = routedOutPortsHere(intf);
      for (FapPortId port : found->second) {
        TRACE(5, " fap ", fapId_, " port ", port, " closed out for ", intf, ": ", aad_->key(),
              " is kept");
        holdOut(port, true);
      }
      followPortsOf(intf);
    }
    closedRoutedOnly = closedRoutedOnly || (routedOnly && !found->second.empty());
    for (FapPortId port : found->second) writeOutKey(port, cmds);
  }
  // The entries that drop what is routed out of a closed port are new to a chip that the code
  // before wrote; they go ahead of the keys.
  if (closedRoutedOnly) {
    writeRoutedBlockAces(aad_->aacd(), aad_->aacd()->cmdRingConfig(), fapmask());
  }
}

std::vector<Wevin::IntfId> FapInfo::routedIntfs() const {
  std::vector<Wevin::IntfId> intfs;
  for (const auto& [intf, si] : sviInfo()) intfs.push_back(intf);
  // A VLAN interface's own copy has no SVIs: its VLAN selects it.
  if (aad_->isUnsharedRacl()) {
    intfs.push_back(aad_->aacd()->intfVlanIdTable()->vlanIdToIntfId(aad_->vlanId()));
  }
  return intfs;
}

std::vector<FapPortId> FapInfo::routedOutPortsHere(Wevin::IntfId intf) const {
  const auto& aacd = aad_->aacd();
  std::vector<FapPortId> ports;
  for (Wevin::IntfId port : aacd->routedOutPorts(intf)) {
    const auto mapping = aacd->intfMapping(port);
    if (mapping && mapping->fapId() == fapId_) ports.push_back(mapping->fapPortId());
  }
  return ports;
}

bool FapInfo::holdOut(FapPortId port, bool held) {
  const auto shadow = aad_->aacd()->hwShadow();
  if (closesRoutedOnly(*aad_)) return shadow->routedOutHeldClosedIs(fapId_, port, held);
  return shadow->portHeldClosedIs(fapId_, port, Acl::AclDirection::out, held);
}

void FapInfo::writeOutKey(FapPortId port, TcamPkgvCmds& cmds) const {
  const auto& aacd = aad_->aacd();
  const auto mapping = aacd->intfMapping(aacd->fapPortInfo({fapId_, port}));
  if (!mapping) return;
  cmds.cmdEnq(Mox::make<OutPortKeyWriteCmd>(fapmask(), aacd->hwVornStatus(), static_cast<U8>(port),
                                            mapping, aacd));
}

void FapInfo::openOut(FapPortId port, TcamPkgvCmds& cmds) {
  if (!holdOut(port, false)) return;
  const auto& aacd = aad_->aacd();
  const auto mapping = aacd->intfMapping(aacd->fapPortInfo({fapId_, port}));
  if (!mapping || mapping->blockCount()) return;
  // The key is written as the shadow has it, which keeps the drop number while another closes it.
  doUpdateHwShadowOpkgv(aacd, mapping);
  writeOutKey(port, cmds);
}

// The ports by which an interface routes out change with its VLAN's members and with the members
// of a port-channel among them: while they are held closed, they are followed.
void FapInfo::followPortsOf(Wevin::IntfId intf) {
  const auto& aacd = aad_->aacd();
  if (!keptClosedLags_) {
    keptClosedLags_ = aacd->lagInputConfig()->portToLagWatch([this](Wevin::IntfId) {
      for (const auto& [closed, ports] : keptClosedRouted_) routedOutPortsChanged(closed);
    });
  }
  if (!Wevin::VlanIntfId::isVlanIntfId(intf) || !aacd->bridgingConfig()) return;
  const auto vlan =
      aacd->bridgingConfig()->vlanConfig(Bridging::VlanId(Wevin::VlanIntfId::vlanId(intf)));
  if (!vlan) return;
  keptClosedMembers_[intf] =
      vlan->intfWatch([this, intf](Wevin::IntfId) { routedOutPortsChanged(intf); });
}

// A port that comes to the interface here is closed as those before it were, and one that leaves
// opens: what other interfaces route out by it is none of this ACL's.
void FapInfo::routedOutPortsChanged(Wevin::IntfId intf) {
  const auto found = keptClosedRouted_.find(intf);
  if (found == keptClosedRouted_.end()) return;
  const std::vector<FapPortId> now = routedOutPortsHere(intf);
  const auto cmds = Mox::make<TcamPkgvCmds>();
  for (FapPortId port : found->second) {
    if (std::ranges::find(now, port) != now.end()) continue;
    TRACE(5, " fap ", fapId_, " port ", port, " left ", intf, ", let go by ", aad_->key());
    openOut(port, *cmds);
  }
  for (FapPortId port : now) {
    if (std::ranges::find(found->second, port) != found->second.end()) continue;
    TRACE(5, " fap ", fapId_, " port ", port, " came to ", intf, ", closed out: ", aad_->key(),
          " is kept");
    holdOut(port, true);
    writeOutKey(port, *cmds);
  }
  found->second = now;
  if (cmds->cmds()) cmdBatchEnqHelper(aad_->aacd()->cmdRingConfig(), cmds);
}

bool FapInfo::openKeptClosedRouted(Wevin::IntfId intf) {
  const auto found = keptClosedRouted_.find(intf);
  if (found == keptClosedRouted_.end()) return false;
  const std::vector<FapPortId> ports = std::move(found->second);
  keptClosedRouted_.erase(found);
  keptClosedMembers_.erase(intf);
  if (keptClosedRouted_.empty()) keptClosedLags_ = {};
  const auto cmds = Mox::make<TcamPkgvCmds>();
  for (FapPortId port : ports) {
    TRACE(5, " fap ", fapId_, " port ", port, " let go for ", intf, " by ", aad_->key());
    openOut(port, *cmds);
  }
  if (cmds->cmds()) cmdBatchEnqHelper(aad_->aacd()->cmdRingConfig(), cmds);
  return true;
}

bool FapInfo::openKeptClosed(SviInfo& si) {
  const bool routed = openKeptClosedRouted(si.intf());
  return openKeptClosedVlan(si.intf(), si.vlanId()) || routed;
}

bool FapInfo::openKeptClosedVlan(Wevin::IntfId intf, Bridging::VlanId vlan) {
  if (!keptClosedSvis_.erase(intf)) return false;
  const auto& aacd = aad_->aacd();
  TRACE(5, " fap ", fapId_, " ", intf, " let go by ", aad_->key());
  if (!aacd->hwShadow()->vlanHeldClosedIs(fapId_, vlan, false, 0)) return true;
  const VsiProfile profile = aacd->getVsiProfFromHwShadow(fapId_, vlan);
  const auto profiles = Mox::make<TcamVsiProfileCmds>();
  profiles->cmdEnq(Mox::make<VsiProfileCmd>(fapmask(), aacd->hwVornStatus(), profile,
                                            Bridging::VlanIdOrNone(vlan)));
  cmdBatchEnqHelper(aacd->cmdRingConfig(), profiles);
  return true;
}

void FapInfo::openAllKeptClosed() {
  const std::set<FapPortId> ports = keptClosed_;
  for (FapPortId port : ports) {
    if (const auto ii = intfInfo(port)) openKeptClosed(*ii);
  }
  std::set<Wevin::IntfId> svis(keptClosedSvis_.begin(), keptClosedSvis_.end());
  for (const auto& [intf, closed] : keptClosedRouted_) svis.insert(intf);
  for (Wevin::IntfId intf : svis) {
    if (const auto si = sviInfo(intf)) {
      openKeptClosed(*si);
    } else if (aad_->isUnsharedRacl()) {
      openKeptClosedVlan(intf, Bridging::VlanId(aad_->vlanId()));
      openKeptClosedRouted(intf);
    }
  }
}

void FapInfo::openKeptClosedSvis() {
  if ((keptClosedSvis_.empty() && keptClosedRouted_.empty()) || state_ != entriesInstalled) return;
  // A VLAN opened before the tunnel agent applies the id would select no entries of the ACL, or
  // another's.
  std::set<Wevin::IntfId> closed(keptClosedSvis_.begin(), keptClosedSvis_.end());
  for (const auto& [intf, ports] : keptClosedRouted_) closed.insert(intf);
  for (const Wevin::IntfId intf : closed) {
    const auto si = sviInfo(intf);
    if (si && si->allEntriesInstalled() && si->peersUpdated()) openKeptClosed(*si);
    if (si || !aad_->isUnsharedRacl()) continue;
    // A VLAN's own copy selects its entries once they are in, and what it routes out once the L3
    // agent steers it through them here.
    const Bridging::VlanId vlan(aad_->vlanId());
    openKeptClosedVlan(intf, vlan);
    if (aad_->l3floodPortUpdated(vlan)) openKeptClosedRouted(intf);
  }
}

bool FapInfo::openKeptClosed(IntfInfo& ii) {
  if (!keptClosed_.erase(ii.fapPortId())) return false;
  const auto& aacd = aad_->aacd();
  const Acl::AclDirection direction = aad_->direction();
  TRACE(5, " fap ", fapId_, " port ", ii.fapPortId(), " let go by ", aad_->key());
  aacd->hwShadow()->portHeldClosedIs(fapId_, ii.fapPortId(), direction, false);
  // The key is written as the shadow has it, which keeps the drop number while another closes it.
  const auto intfMap = ii.intfMapping();
  if (!intfMap || intfMap->blockCount()) return true;
  if (direction == Acl::AclDirection::out) doUpdateHwShadowOpkgv(aacd, intfMap);
  ASSERT_SUCCESS(ii.doCreatePortKeyGenCmds(direction, intfMap));
  return true;
}

/// The shadow has no record left for the ACL. Nothing was written, so the reply is forgotten and
/// `freeEntries` will only withdraw the request.
void FapInfo::failAllocation() {
  const auto fail = [](auto& holder) {
    holder.repIs(nullptr);
    holder.stateIs(entriesAllocFailed);
  };
  for (const auto& [fapPortId, ii] : intfInfo()) fail(*ii);
  for (const auto& [intf, si] : sviInfo()) fail(*si);
  fail(*this);
}

VornAclStatus FapInfo::installInValidEntries() {
  TRACE(5, "( ", fapId_, " )");
  return aad_->installInvalidHwEntries(fapmask(), {fapId_, nullFapPortId});
}

VornAclStatus FapInfo::freeEntries() {
  TRACE(5, "( ", fapId_, " )");
  if (!aad_->isFapEntriesShared()) {
    for (const auto& [fapPortId, ii] : intfInfo()) ASSERT_SUCCESS(ii->freeEntries());
    ASSERT(!req() && !rep());
    stateIs(entriesInit);
    return success;
  }
  if (retiringReq_ || retiringRep_) retireOldVersion();
  if (!req_) return success;

  const U64 onRing = entriesOnRing();
  if (rep_ && !onRing) ASSERT_SUCCESS(installInValidEntries());
  for (const auto& entry : intfInfo()) {
    IntfInfo& ii = *entry.value;
    forLogicalIntfs(ii, {}, [&](Wevin::IntfId logical) { ii.clearIntfState(logical, false); });
  }
  for (const auto& [intf, si] : sviInfo()) si->clearSviState(false);

  if (onRing) {
    freeOnceCopied(onRing);
  } else {
    aad_->deleteRequest(req_->id());
    aad_->entryReq()->requestDel(req_->id());
  }
  stateIs(entriesInit);
  reqIs(nullptr);
  repIs(nullptr);
  return success;
}

namespace {

/// The QoS and control-plane maps let their policers go with the FAP's object: entries kept after
/// it would name policers without a profile. Tap aggregation hands its numbers between its sets
/// itself (`TapAggHelper`), and a number kept past the FAP's object would go back twice.
bool freesWithItsObject(const AradAclData& aad) {
  return aad.feature() == featureQos || aad.feature() == featurePdp ||
         aad.feature() == featureTapAgg;
}

}  // namespace

U64 FapInfo::entriesOnRing() const {
  // Nearly always the ring has passed the entries long since: that is asked first.
  const auto& aacd = *aad_->aacd();
  const auto& ring = aacd.cmdRingStatus();
  if (!ring || ring->completedVersion() >= entriesWrittenAt_) return 0;
  if (!rep_ || !rep_->entries() || !rep_->entries()->entrys() || !aacd.activeFap(fapId_) ||
      aad_->keepsChipEntries() || !aad_->nofRules() || freesWithItsObject(*aad_)) {
    return 0;
  }
  return entriesWrittenAt_;
}

// The ring's queued copies read the shadow as they run, and ports may meet the entries by records
// queued after them (a port's key, pointing it at the ACL) until the records that point it away
// run. Erased now, the copies would bring the chip invalid keys, and such a port would meet no
// entry of its ACL at all; freed now, another ACL could take the entries or the number meanwhile.
// Everything queued from here on (the erasure too) runs after those records.
void FapInfo::freeOnceCopied(U64 version) {
  TRACE(5, " fap ", fapId_, " acl=", aad_->key(),
        " frees its entries once the ring has copied them");
  freesOnceCopiedInc();
  aad_->aacd()->freeAfterRing(
      fapId_, version, [self = Mox::Ptr<FapInfo>(this), req = req_, rep = rep_] {
        AradAclData& aad = *self->aad();
        aad.eraseFreedEntries(self->fapId(), rep->entries());
        aad.deleteRequest(req->id());
        aad.entryReq()->requestDel(req->id());
        self->freesOnceCopiedDec();
        if (!self->freesOnceCopied() && self->numberFreedOnceCopied()) {
          self->numberFreedOnceCopiedIs(false);
          if (!self->aclNum()) return;
          self->clearAclNum();
          aad.aacd()->warmStartHolds()->returnedAfterRing(aad.numberPool(self->fapId()));
        }
      });
}

VornAclStatus FapInfo::freeIntfEntries(Wevin::IntfId intf, Wevin::IntfId logicalIntf,
                                       bool belongsToAnother) {
  TRACE(5, ": ", intf, " logicalIntf ", logicalIntf);
  const auto ii = intfInfo(fapPortOf(intf));
  if (!ii) return success;

  ii->logicalIntfDel(logicalIntf);
  if (aad_->shared()) {
    ii->clearIntfState(logicalIntf, belongsToAnother);
  } else {
    ii->freeEntries();
  }
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
