/*
 * Maintains one egress MAC ACL that drops, on the ports of MLAG interfaces, what has the peer link
 * as its source. Joining the peer link gives the rule its source system port, and the last port to
 * leave sets it back to the null port. A drop goes onto a port only while a peer link is recorded,
 * so the join has to come first. Replies about TCAM allocation take a separate path through
 * handleEntryReply, which moves the state of the FAP's ports and installs the entries once a
 * source is known.
 */
#include "port/AclMlagHelper.h"

#include "common/AradAclCommonData.h"
#include "compile/RuleParts.h"
#include "config/Mlag.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/Registry.h"
#include "port/AradAclDataMlag.h"
#include "trace/Trace.h"
#include "vorn/LagStatus.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclMlag");

namespace Hardware::Vorn::AradAcl {

using SchanAccel::Fapmask;
using Wevin::IntfId;

namespace {

const Mox::OperationRegistration operations[] = {
    {"printInfo", &AclMlagHelper::printInfo},
    {"restoreAclInfo", &AclMlagHelper::restoreAclInfo},
    {"restoreAclInfoSecondPass", &AclMlagHelper::restoreAclInfoSecondPass},
    {"checkHwContents", &AclMlagHelper::checkHwContents},
    {"handleVerifyHwContents", &AclMlagHelper::handleVerifyHwContents},
};

// The creation in handleInitialize and the lookup in mlagAcl both build the key here, so the two
// cannot drift apart.
Kyt::AclKey mlagAclKey() { return {"MlagAcl", Acl::mac, Acl::AclDirection::out, false, 0}; }

void addMember(LagPorts& lp, IntfId intf) {
  Kyt::KytPortList apl = lp.apl();
  apl.port.insert(intf);
  lp.aplIs(std::move(apl));
}

void removeMember(LagPorts& lp, IntfId intf) {
  Kyt::KytPortList apl = lp.apl();
  apl.port.erase(intf);
  lp.aplIs(std::move(apl));
}

/// The ports that a reply is for: all of the FAP's if they share the entries.
std::vector<Mox::Ptr<IntfInfo>> portsServed(const FapInfo& fi, const Reply& reply) {
  std::vector<Mox::Ptr<IntfInfo>> ports;
  for (const auto& [fapPortId, ii] : fi.intfInfo()) {
    if (fi.aad()->shared() || fapPortId == reply.fapPortId()) ports.push_back(ii);
  }
  return ports;
}

// A FAP that shares its entries takes the state along with all its ports; otherwise just the port
// that the reply names changes.
void enterState(FapInfo& fi, const Reply& reply, EntriesState state) {
  for (const auto& ii : portsServed(fi, reply)) ii->stateIs(state);
  if (fi.aad()->shared()) fi.stateIs(state);
}

}  // namespace

std::optional<U16> lagSourcePort(const Status& status, IntfId lag) {
  constexpr U16 lagNumberMask = 0x3fff, sysPortMask = 0x7fff;
  const auto lagStatus = status.lagStatus(lag);
  const LagDestinationId id = lagStatus ? lagStatus->lagDestId() : LagDestinationId();
  if (!id.valid) return std::nullopt;
  // Both forms share one 16-bit value. A hardware LAG number of 0x4005 is cut to 5 and gets
  // lagBit; a system port of 0x8012 is cut to 0x12 and gets no bit.
  return id.isHwLag ? MlagRuleInfo::lagBit | (id.lagNumber & lagNumberMask)
                    : id.sysPort & sysPortMask;
}

AclMlagHelper::AclMlagHelper(const Mox::Name& name, Mox::Ptr<Kyt::KytCommonSmData> acsd,
                             Mox::Ptr<EntryRequest> entryRequest, Mox::Ptr<EntryReply> entryReply,
                             Mox::Ptr<AradAclCommonData> aacd,
                             Mox::Ptr<const Mlag::Status> mlagStatus)
    : MlagHelper(name),
      acsd_(std::move(acsd)),
      entryRequest_(std::move(entryRequest)),
      entryReply_(std::move(entryReply)),
      aacd_(std::move(aacd)),
      mlagStatus_(std::move(mlagStatus)) {
  // Comes last because creating the ACL takes entryRequest_ and aacd_, which are set by then.
  handleInitialize();
}

AclMlagHelper::~AclMlagHelper() {
  // The ACL, its FAPs and their ports hold each other. The chips keep their entries.
  for (const auto& [fapId, fi] : mlagAcl().fapInfo()) fi->intfInfoDelAll();
  mlagAcl().fapInfoDelAll();
}

// The rule exists from here on, before a peer link is known; matchSource gives it a source later.
void AclMlagHelper::handleInitialize() {
  const auto aad = aradAclDataIs(mlagAclKey(), Acl::UniqueId::fresh().val, AradTcam::dbEgressSystem,
                                 entryRequest_, aacd_, /*shared=*/false, featureAcl);
  ASSERT_SUCCESS(aad->createMlagRule());
  initializedIs(true);
}

AradAclDataMlag& AclMlagHelper::mlagAcl() const {
  const auto aad = aradAclData(mlagAclKey());
  ASSERT(aad);
  return *aad;
}

// The hooks below work on single ports: joinPeerLink finds the port-channel itself through
// portToLag, and setMlagIntfDropOnPort needs the interface's own FAP port.
void AclMlagHelper::hwInit() {
  handlesLagsOnPeerLinkIs(false);
  handlesLagsOnMlagIntfIs(false);
}

void AclMlagHelper::joinPeerLink(IntfId intf) {
  TRACE(5, " ", intf);
  if (const IntfId lag = acsd_->portToLag(intf)) return joinLag(lag, intf);
  // A port outside a port-channel gets a record under its own id with no members, and its own
  // system port is the source.
  const auto lp = mlagPeerIntfIs(intf);
  ASSERT(!lp->nofPorts());
  matchSource(aacd_->hwVornStatus()->systemPhyPortId(intf));
}

void AclMlagHelper::joinLag(IntfId lag, IntfId intf) {
  if (const auto lp = mlagPeerIntf(lag)) {
    ASSERT(lp->nofPorts());
    if (lp->apl().port.contains(intf)) TRACE(5, " ", intf, " already exists in the peer link");
    return addMember(*lp, intf);
  }

  ASSERT(!mlagPeerIntfs());
  const std::optional<U16> sysPort = lagSourcePort(*aacd_->hwVornStatus(), lag);
  // No record is made, so a later join comes through here again as the first member.
  if (!sysPort) {
    TRACE(5, " ", lag, " has no valid destination id");
    return;
  }
  addMember(*mlagPeerIntfIs(lag), intf);
  matchSource(*sysPort);
}

void AclMlagHelper::matchSource(U16 sysPort) {
  // Kept besides the rule because handleEntriesAllocated installs nothing until it is set.
  peerLinkSysPortIs(sysPort);
  ASSERT_SUCCESS(mlagAcl().updatePeerLinkPort(sysPort, true));
}

Mox::Ptr<LagPorts> AclMlagHelper::peerLinkOf(IntfId intf) const {
  if (const auto lp = mlagPeerIntf(intf)) return lp;
  for (const auto& [lag, lp] : mlagPeerIntf()) {
    if (lp->apl().port.contains(intf)) return lp;
  }
  return nullptr;
}

void AclMlagHelper::leavePeerLink(IntfId intf) {
  TRACE(5, " ", intf);
  const auto lp = peerLinkOf(intf);
  if (!lp) return;
  // For a single port the member list is empty and this removes nothing; the record itself then
  // goes below.
  removeMember(*lp, intf);
  if (lp->nofPorts()) return;
  ASSERT_SUCCESS(mlagAcl().updatePeerLinkPort(nullSystemPhyPortId, false));
  mlagPeerIntfDel(lp->lag());
}

void AclMlagHelper::setMlagIntfDropOnPort(IntfId intf) {
  TRACE(5, " ", intf);
  const auto mapping = aacd_->intfMapping(intf);
  if (!mapping || !acsd_->intf(intf) || !mlagPeerIntfs()) {
    TRACE(5, "  Not installing egress drop ACL for ", intf, " due to either:");
    TRACE(5, "     1. intfMapping does not exist");
    TRACE(5, "     2. interface does not exist in acsd()->intf()");
    TRACE(5, "     3. MLAG peer interface does not exist");
    return;
  }
  const FapPortInfo port{mapping->fapId(), mapping->fapPortId()};
  // An id equal to fapPortsWithBit is already out of range. The port then gets neither entries nor
  // an mlagIntf record.
  if (port.fapPortId >= AradAclDataMlag::fapPortsWithBit) {
    TRACE(0, " FAP port ", port.fapPortId, " of ", intf, " cannot carry the drop");
    return;
  }

  AradAclDataMlag& aad = mlagAcl();
  // The FAP's info must exist before the port's can be allocated in it.
  ASSERT_SUCCESS(aad.allocFapInfo(port.fapId));
  const auto fi = aad.fapInfo(port.fapId);
  ASSERT_SUCCESS(fi->allocIntfInfo(intf));
  ASSERT_SUCCESS(aad.installHwEntries(Fapmask::of(port.fapId), port));

  const auto ii = fi->intfInfo(port.fapPortId);
  ii->stateIs(entriesInstalled);
  ii->restoringFromHwShadowIs(false);
  // Recorded last, so that a port is listed after its entries have gone in.
  mlagIntfIs(intf, true);
}

void AclMlagHelper::clearMlagIntfDropOnPort(IntfId intf) {
  TRACE(5, " ", intf);
  const auto mapping = aacd_->intfMapping(intf);
  if (mapping && mapping->fapPortId() < AradAclDataMlag::fapPortsWithBit) {
    const FapPortInfo port{mapping->fapId(), mapping->fapPortId()};
    // The entries are made invalid while the ACL still has the port; releaseIntf gives it up.
    mlagAcl().installInvalidHwEntries(Fapmask::of(port.fapId), port);
    mlagAcl().releaseIntf(intf, {});
  }
  // Outside the test, so that the record goes even when the mapping is already gone.
  mlagIntfDel(intf);
}

void AclMlagHelper::verifyIntf(IntfId intf, bool inPeerLink, bool isMlagIntf) {
  TRACE(7, " ", intf, " inPeerLink ", inPeerLink, " isMlagIntf ", isMlagIntf);
}

void AclMlagHelper::printInfo() const { TRACE(7, ""); }

void AclMlagHelper::handleEntryReply(U32 id) {
  const auto reply = entryReply_->reply(id);
  // An id without a reply, or one for another TCAM database, is not this ACL's concern.
  if (!reply || reply->dbType() != AradTcam::dbEgressSystem) return;
  TRACE(5, " id ", id, " status ", reply->status());
  const auto aad = aradAclData(aacd_->aclRequests(id));
  ASSERT(aad);
  const auto fi = aad->fapInfo(reply->fapId());
  ASSERT(fi);
  ASSERT(aad->vlanId() == 0);

  switch (reply->status()) {
    case success:
      handleEntriesAllocated(*fi, reply);
      break;
    case failure:
      if (aad->shared()) aad->deleteRequest(id);
      enterState(*fi, *reply, entriesAllocFailed);
      mlagReplySmDel(id);
      break;
    case pending:
      enterState(*fi, *reply, entriesAllocPending);
      // The reply machine gets this method as its callback for the same id, so the outcome is
      // handled by the cases above.
      mlagReplySmIs(id, reply, ReplyType::acl, [this](U32 replyId) { handleEntryReply(replyId); });
      break;
  }
}

void AclMlagHelper::handleEntriesAllocated(FapInfo& fi, const Mox::Ptr<Reply>& reply) {
  const bool shared = fi.aad()->shared();
  const auto ports = portsServed(fi, *reply);
  if (shared) fi.repIs(reply);
  for (const auto& ii : ports) ii->repIs(reply);
  enterState(fi, *reply, entriesAllocated);

  // With no source yet there is nothing to match: the entries stay allocated and are not
  // installed.
  if (!peerLinkSysPort_) return;
  if (shared) {
    ASSERT_SUCCESS(fi.installEntries());
  } else {
    for (const auto& ii : ports) ASSERT_SUCCESS(ii->installEntries());
  }
}

}  // namespace Hardware::Vorn::AradAcl
