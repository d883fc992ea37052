/*
 * Adds and removes the port and SVI records of an ACL on a FAP, and answers from them how far its
 * entries have got. Ports are filed under the FAP port that the interface mapping gives, so that
 * mapping must exist both when a port joins and when it leaves. Removal first lets go what was
 * held closed for a kept version, then drops the record. IntfInfo objects report their state
 * through portStateChanged, which keeps the set that firstPortNotInstalled reads and prunes.
 */
#include "entries/FapInfo.h"

#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "config/IntfVlanId.h"
#include "entries/AradAclData.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/PtrText.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

// True for an empty collection, so a FAP without SVIs is judged by its ports alone.
template <class Interfaces>
bool allIn(const Interfaces& interfaces, EntriesState state) {
  for (const auto& [key, info] : interfaces) {
    if (info->state() != state) return false;
  }
  return true;
}

template <class Interfaces>
bool anyIn(const Interfaces& interfaces, EntriesState state) {
  for (const auto& [key, info] : interfaces) {
    if (info->state() == state) return true;
  }
  return false;
}

// The match is exact: with one port allocated and another already installed, neither
// allEntriesAllocated nor allEntriesInstalled holds.
bool everythingIn(const FapInfo& fap, EntriesState state) {
  if (fap.aad()->isUnsharedRacl()) return fap.state() == state;
  return allIn(fap.intfInfo(), state) && allIn(fap.sviInfo(), state);
}

// Looks only where a request is held: at the FAP's own state when its entries are shared,
// otherwise at the ports. SVIs are not consulted.
bool anyRequestIn(const FapInfo& fap, EntriesState state) {
  return fap.aad()->isFapEntriesShared() ? fap.state() == state : anyIn(fap.intfInfo(), state);
}

}  // namespace

FapInfo::FapInfo(FapId fapId, Mox::Ptr<AradAclData> aad) : fapId_(fapId), aad_(std::move(aad)) {
  handleInitialized();
}

void FapInfo::reinstantiate(const Mox::Ptr<AradAclData>& aad) {
  Mox::checkReinstantiation("aad", aad, aad_);
}

void FapInfo::handleInitialized() {
  fapTcamIs(VornAclTcamIface::tcamIface()->getFapTcamByDbType(fapId_, aad_->dbType()));
}

FapPortId FapInfo::fapPortOf(Wevin::IntfId intf) const {
  const auto intfMap = aad_->aacd()->intfMapping(intf);
  ASSERT(intfMap);
  return intfMap->fapPortId();
}

VornAclStatus FapInfo::allocIntfInfo(Wevin::IntfId intf) {
  const FapPortId fapPortId = fapPortOf(intf);
  TRACE(5, "( ", intf, " ) fapPortId = ", fapPortId);
  // The interface is set on a new record only, while the internal VLAN below is looked up again on
  // every call.
  if (!intfInfo(fapPortId)) intfInfoIs(fapPortId, this, aad_)->intfIs(intf);
  intfInfo(fapPortId)->setInternalVlanId(intf);
  return success;
}

VornAclStatus FapInfo::delIntfInfo(Wevin::IntfId intf) {
  TRACE(5, "( ", intf, " )");
  const auto ii = intfInfo(fapPortOf(intf));
  ASSERT(ii);
  // A port that leaves the ACL takes the key of what is left on it.
  openKeptClosed(*ii);
  intfInfoDel(fapPortOf(intf));
  return success;
}

VornAclStatus FapInfo::allocSviInfo(Wevin::IntfId intf, Bridging::VlanId vlanId) {
  TRACE(5, " fapId=", fapId_, " intf=", intf, " vlan=", vlanId);
  if (!sviInfo(intf)) sviInfoIs(intf, vlanId, this, aad_);
  return success;
}

VornAclStatus FapInfo::delSviInfo(Wevin::IntfId intf) {
  TRACE(5, " fap=", fapId_, " intf= ", intf);
  if (const auto leaving = sviInfo(intf)) openKeptClosed(*leaving);
  // The record goes before retireVlan runs, since a search such as intfPresentInInternalVlan would
  // otherwise still find the leaving SVI in its own VLAN.
  const auto si = sviInfoDel(intf);
  if (si) si->forgetPolicyId();
  if (si && aad_->egressIp6SharedPacl()) retireVlan(intf, si->vlanId());
  return success;
}

/// Takes an egress IPv6 port ACL off the internal VLAN of a port that it has just left, unless
/// another member of the port-channel still has it. A successor on the same VLAN keeps the route.
void FapInfo::retireVlan(Wevin::IntfId intf, Bridging::VlanIdOrNone vlan) {
  const AradAclCommonData& aacd = *aad_->aacd();
  const auto intfToAcl = aacd.intfToAclKeyTypeDir(intf, aad_->type(), aad_->key().direction, true);
  TRACE(5, "intfToAclKey ", intfToAcl);

  // With another ACL now on the interface, the route stays only if the VLAN still belongs to the
  // interface which that ACL is filed under. If the VLAN maps to 20 and the ACL is filed under 20,
  // it stays; if under 30, it goes.
  bool removeRoute = true;
  if (intfToAcl && intfToAcl->aclKey() == aad_->key()) {
    ASSERT(intfToAcl->member(intf));
  } else if (intfToAcl) {
    TRACE(5, "Skipping removal of ", intf, " from intfToAclkey - acl ", aad_->key(), " is active");
    const Wevin::IntfId owner = aacd.intfVlanIdTable()->vlanIdToIntfId(vlan);
    removeRoute = owner != intfToAcl->intfId();
    if (removeRoute) {
      TRACE(5, "Interface changed membership previous intf: ", intfToAcl->intfId(),
            " current intf: ", owner);
    }
  }

  // Another interface of this ACL in the VLAN keeps both the route and the active mark.
  if (aad_->intfPresentInInternalVlan(vlan)) return;
  if (removeRoute) aad_->removeRoute(vlan, false);
  aad_->activeSviDel(vlan);
}

bool FapInfo::intfPresentInInternalVlan(Bridging::VlanIdOrNone vlan) const {
  for (const auto& [fapPortId, ii] : intfInfo()) {
    if (ii->internalVlanId() == vlan) return true;
  }
  for (const auto& [intf, si] : sviInfo()) {
    if (si->vlanId().value() == vlan) return true;
  }
  return false;
}

// A port with no record under its number is let through, so a report does not depend on the port
// being entered already.
void FapInfo::portStateChanged(const IntfInfo& ii) const {
  // A port that has left may still be held, and speaks no more for its place.
  if (const auto present = intfInfo(ii.fapPortId()); present && present.ptr() != &ii) return;
  if (ii.allEntriesInstalled()) {
    portsNotInstalled_.erase(ii.fapPortId());
  } else {
    portsNotInstalled_.insert(ii.fapPortId());
  }
}

// Drops stale places only up to the first port that still waits; those behind it remain until a
// later call gets there.
Mox::Ptr<IntfInfo> FapInfo::firstPortNotInstalled() const {
  for (auto it = portsNotInstalled_.begin(); it != portsNotInstalled_.end();) {
    const auto ii = intfInfo(*it);
    // A port that left: one that comes back on this port enters anew.
    if (ii && !ii->allEntriesInstalled()) return ii;
    it = portsNotInstalled_.erase(it);
  }
  return nullptr;
}

bool FapInfo::keptWithoutEntries() const {
  return (closedForKeptVersion() || aad_->keptHoldsNothing()) && !req_ && !rep_;
}

bool FapInfo::allEntriesAllocated() const { return everythingIn(*this, entriesAllocated); }
bool FapInfo::allEntriesInstalled() const { return everythingIn(*this, entriesInstalled); }
bool FapInfo::pendingEntriesInstall() const { return anyRequestIn(*this, entriesAllocated); }
bool FapInfo::entryAllocationFailed() const { return anyRequestIn(*this, entriesAllocFailed); }

void FapInfo::printInfo(bool printIntfInfo) const {
  TRACE(0, "FapId: ", fapId_);
  TRACE(0, "  req: ", req_);
  TRACE(0, "  rep: ", rep_);
  TRACE(0, "  state: ", state_);
  TRACE(0, "  restoring: ", restoringFromHwShadow_);
  if (!printIntfInfo) return;
  for (const auto& [fapPortId, ii] : intfInfo()) ii->printInfo();
}

}  // namespace Hardware::Vorn::AradAcl
