/*
 * Makes a port select an ACL, and carries the port's own entries where the ACL is not shared. A
 * selection goes into the key held by the interface mapping and from there to the shadow;
 * doCreatePortKeyGenCmds queues the key for the chip. Entries pass through allocEntries,
 * installEntries and freeEntries, and ports on the same FAP and internal VLAN use one request,
 * which the last of them deletes. State is changed through stateIs, so that the FAP's set of ports
 * not installed follows it.
 */
#include "entries/IntfInfo.h"

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/PtrText.h"
#include "shadow/HwShadow.h"
#include "shadow/restore/Leftovers.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

/// Another port of the FAP and of the same internal VLAN that holds a request: that very one, if
/// `request` is given.
Mox::Ptr<IntfInfo> siblingHolding(const IntfInfo& port, const Mox::Ptr<Request>& request) {
  for (const auto& [fapPortId, other] : port.fap()->intfInfo()) {
    if (fapPortId == port.fapPortId() || other->internalVlanId() != port.internalVlanId()) continue;
    // Requests are compared by id, so a neighbour on the VLAN that holds a different request does
    // not count as a user of this one.
    if (other->req() && (!request || other->req()->id() == request->id())) return other;
  }
  return nullptr;
}

}  // namespace

IntfInfo::IntfInfo(FapPortId fapPortId, Mox::Ptr<FapInfo> fap, Mox::Ptr<AradAclData> aad)
    : fapPortId_(fapPortId), fap_(std::move(fap)), aad_(std::move(aad)) {
  // The starting state has to be reported here, because stateIs stays silent until the state
  // differs from it. The member is used since the parameter has been moved from.
  fap_->portStateChanged(*this);
}

void IntfInfo::reinstantiate(const Mox::Ptr<FapInfo>& fap, const Mox::Ptr<AradAclData>& aad) {
  Mox::checkReinstantiation("fap", fap, fap_);
  Mox::checkReinstantiation("aad", aad, aad_);
}

void IntfInfo::stateIs(EntriesState state) {
  if (state_ == state) return;
  // Stored before the report, as portStateChanged asks the port itself whether its entries are
  // installed.
  state_ = state;
  fap_->portStateChanged(*this);
}

Mox::Ptr<IntfMapping> IntfInfo::intfMapping() const { return aad_->aacd()->intfMapping(intf_); }

void IntfInfo::setInternalVlanId(Wevin::IntfId intf) {
  // A member of a port-channel takes the internal VLAN of the port-channel, so its members on a
  // FAP count as siblings and can share entries.
  if (const Wevin::IntfId lag = aad_->aacd()->portToLag(intf)) intf = lag;
  internalVlanIdIs(aad_->aacd()->internalVlanId(intf));
  TRACE(6, " intf ", intf, " internalVlanId ", internalVlanId_);
}

void IntfInfo::printInfo() const {
  TRACE(0, "Intf: ", intf_);
  TRACE(0, "  fapPortId: ", fapPortId_);
  TRACE(0, "  fapId: ", fap_->fapId());
  TRACE(0, "  state: ", state_);
  TRACE(0, "  req: ", req_);
  TRACE(0, "  rep: ", rep_);
  TRACE(0, "  restoring: ", restoringFromHwShadow_);
}

// Selecting the ACL

PortKeyGenVar IntfInfo::portKeyGenVar(Acl::AclDirection direction) const {
  // The key is returned by value: a change to it takes effect only once it is put back into the
  // mapping, as portKeyGenVarIs does.
  const auto intfMap = intfMapping();
  ASSERT(intfMap);
  return direction == Acl::AclDirection::out ? intfMap->outPortKeyGenVar()
                                             : intfMap->inPortKeyGenVar();
}

// Replaces only the number belonging to this ACL's key type and keeps the rest of the key; 0
// deselects. Nothing is sent to the chip, so the caller must follow with doCreatePortKeyGenCmds
// where the port is to change at once.
U64 IntfInfo::portKeyGenVarIs(U8 pAclNum) {
  TRACE(5, " intf ", intf_, " acl name ", aad_->name(), " type ", aad_->type(), " direction ",
        aad_->direction(), " pkgv is ", pAclNum);
  PortKeyGenVar pkgv = portKeyGenVar(aad_->direction());
  pkgv.portAclNumIs(aad_->portKeyGenVarType(), pAclNum);

  // A port being restored changes its mapping only, a withdrawal too: the restore settles the
  // shadow itself, from what the configuration claims.
  const bool toShadow = !restoringFromHwShadow_;
  if (aad_->direction() == Acl::AclDirection::out) {
    intfMapping()->outPortKeyGenVarIs(pkgv);
    if (toShadow) updateHwShadowOpkgv();
  } else {
    intfMapping()->inPortKeyGenVarIs(pkgv);
    if (toShadow) updateHwShadowIpkgv();
  }
  return pkgv.value;
}

VornAclStatus IntfInfo::doCreatePortKeyGenCmds(Acl::AclDirection direction,
                                               const Mox::Ptr<IntfMapping>& intfMap) {
  TRACE(5, " direction: ", direction, " IntfId:  ", intf_);
  if (direction == Acl::AclDirection::in) {
    aad_->hwShadow()->ipkgvIs(fap_->fapId(), fapPortId_, inPortKeyToWrite(*intfMap));
  }
  sendPortKeyGenVar(direction, intfMap);
  return success;
}

/// Writes one of `source`'s variables to this port of the chip, and nothing to the shadow.
void IntfInfo::sendPortKeyGenVar(Acl::AclDirection direction, const Mox::Ptr<IntfMapping>& source) {
  const auto& aacd = aad_->aacd();
  const U8 port = static_cast<U8>(fapPortId_);
  const auto cmds = Mox::make<TcamPkgvCmds>();
  if (direction == Acl::AclDirection::in) {
    // A block's variable carries nothing of the port's own numbers.
    const U64 value =
        source == intfMapping() ? inPortKeyToWrite(*source) : source->inPortKeyGenVar().value;
    TRACE(5, "doCreatePortKeyGenCmds ", fapPortId_, " ", value);
    cmds->cmdEnq(Mox::make<InPortKeyWriteCmd>(fap_->fapmask(), aacd->hwVornStatus(), port, value,
                                              aacd->hwShadow()));
  } else {
    TRACE(5, "outPortKeyWriteCmdFactory ", fapPortId_, " ", source->outPortKeyGenVar().value);
    // The egress command is handed the mapping itself, whereas the ingress one carries a value
    // settled here.
    cmds->cmdEnq(
        Mox::make<OutPortKeyWriteCmd>(fap_->fapmask(), aacd->hwVornStatus(), port, source, aacd));
  }
  const auto ring = aacd->cmdRingConfig();
  // On return the write is queued on the ring, not necessarily carried out.
  cmdBatchEnqHelper(ring, cmds);
  TRACE(8, "Num cmds batch enq ", ring->cmdBatchs(), "Enq version num ", ring->enqueueVersion());
}

// The shadow and the ring command both take the port's ingress key from here, so that the two
// agree.
U64 IntfInfo::inPortKeyToWrite(const IntfMapping& mapping) const {
  return withKeptTapAggregationNumbers(*aad_->aacd(), fap_->fapId(), fapPortId_,
                                       mapping.inPortKeyGenVar())
      .value;
}

// With this FAP's number at 5, a key holding 0 or 5 gives false and one holding 7 gives true.
bool IntfInfo::selectsAnotherAcl() const {
  const U8 selected = portKeyGenVar(aad_->direction()).portAclNum(aad_->portKeyGenVarType());
  return selected && selected != fap_->aclNum();
}

VornAclStatus IntfInfo::clearIntfState(Wevin::IntfId logicalIntf, bool belongsToAnother) {
  TRACE(5, " intf ", intf_, " logicalIntf ", logicalIntf);
  // Only this port's hold on the request ends here; deleting the request and erasing its entries
  // is the work of freeEntries.
  reqIs(nullptr);
  repIs(nullptr);

  if (aad_->keyType() == keyTypePolicyId) {
    // Several logical interfaces can select through one port, so the state goes back only when
    // none is left.
    if (!logicalIntfs()) stateIs(entriesInit);
    if (belongsToAnother) return success;
    ASSERT_AS("0", !aad_->keyEgress());
    aad_->aacd()->updateTcamSharingConfigPolicyId(intf_, logicalIntf, fap_->fapId(),
                                                  fap_->policyId(), aad_->feature(), aad_->type(),
                                                  false, aad_->key().direction, internalVlanId_);
    return success;
  }

  stateIs(entriesInit);
  const auto intfMap = intfMapping();
  // Clearing the key after another ACL has taken the port would wipe out that ACL's selection.
  if (belongsToAnother || !intfMap || selectsAnotherAcl()) return success;

  aad_->doProgramMacPortProfile(intf_, false, false);
  portKeyGenVarIs(0);
  TRACE(5, "blockCount: ", intfMap->blockCount());
  // While the port is blocked, the cleared number stays in the mapping and no key is sent, so the
  // block is not overwritten.
  if (!intfMap->blockCount()) ASSERT_SUCCESS(doCreatePortKeyGenCmds(aad_->direction(), intfMap));
  return success;
}

// The port's own entries

VornAclStatus IntfInfo::allocEntries(U32 nofEntries) {
  TRACE(5, " intf ", intf_, " nofEntries ", nofEntries);
  // Keeps this object alive through the call, since the request may be answered while addRequest
  // is still filing it.
  const Mox::Ptr<IntfInfo> self(this);
  if (!aad_->shared()) {
    ASSERT_AS("Request for allocEntries already exists", !req_);
    ASSERT(internalVlanId());
    // If port 3 already holds a request on the VLAN, port 4 adopts its request, reply and state,
    // and no second set of entries is asked for.
    if (const auto owner = siblingHolding(*this, nullptr)) {
      reqIs(owner->req());
      repIs(owner->rep());
      stateIs(owner->state());
      TRACE(5, "Already allocated entries on vlan ", internalVlanId_, " for ", owner->fapPortId(),
            " requested for ", fapPortId_);
      return success;
    }
  }
  reqIs(aad_->addRequest(fap_->fapId(), fapPortId_, entriesToRequest(nofEntries), nullptr));
  return success;
}

VornAclStatus IntfInfo::freeEntries() {
  TRACE(5, " intf ", intf_);
  ASSERT(!aad()->shared() && !aad()->isRacl());
  if (!req_) {
    ASSERT(!rep());
    return success;
  }

  ASSERT(internalVlanId());
  // With ports 3 and 4 on one request, freeing 3 finds 4 and leaves the entries in place; freeing
  // 4 then finds nobody, erases them and deletes the request.
  if (const auto user = siblingHolding(*this, req_)) {
    TRACE(5, "Entries are in use by port ", user->fapPortId(), " on the same fap");
  } else {
    // Entries are invalidated while the request still stands. Without a reply there is nothing to
    // erase, but the request must still be deleted.
    if (rep_) ASSERT_SUCCESS(installInvalidEntries());
    aad_->deleteRequest(req_->id());
  }
  stateIs(entriesInit);
  reqIs(nullptr);
  repIs(nullptr);
  return success;
}

// Calling it again after success does nothing. In any state but allocated or installed it fails
// and changes nothing.
VornAclStatus IntfInfo::installEntries() {
  TRACE(5, " intf ", intf_, " state ", state_);
  if (state_ == entriesInstalled) return success;
  if (state_ == entriesAllocated) return updateEntries();
  TRACE(5, "  Entries are not allocated: ", intf_);
  return failure;
}

VornAclStatus IntfInfo::updateEntries() {
  const FapPortInfo fapPortInfo{fap_->fapId(), fapPortId_};
  TRACE(5, " fapPortInfo ", fapPortInfo);
  if (aad_->installHwEntries(fap_->fapmask(), fapPortInfo) != success) {
    // The shadow has no record left. Nothing was written, so there will be nothing to erase.
    ASSERT_AS("sas == success()", rep_);
    // Dropping the reply makes a later freeEntries skip the erasing, while the request that is
    // kept still gets deleted there.
    repIs(nullptr);
    stateIs(entriesAllocFailed);
    return failure;
  }
  // Set only after the write has succeeded, since this takes the port out of the FAP's set of
  // those not installed.
  stateIs(entriesInstalled);
  return success;
}

// Names the entries by the same FAP mask and port as updateEntries, so that it reaches what was
// installed there.
VornAclStatus IntfInfo::installInvalidEntries() {
  return aad_->installInvalidHwEntries(fap_->fapmask(), {fap_->fapId(), fapPortId_});
}

}  // namespace Hardware::Vorn::AradAcl
