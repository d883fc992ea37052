/*
 * Keeps the two LAG maps of the common ACL data, lagToPort and portToLag, in step with the LAG
 * status. LagSm makes a LagIntfSm for each LAG that has a status and passes on to it the
 * interfaces that appear; the LagIntfSm enters and removes the member ports. A port is entered
 * only if the common data has its interface, so either the membership or the interface may come
 * first.
 */
#include "port/LagSm.h"

#include "config/Lag.h"
#include "mox/PtrText.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclLag");

namespace Hardware::Vorn::AradAcl {

LagIntfSm::LagIntfSm(Wevin::IntfId lagId, Mox::Ptr<const LagStatus> lagStatus,
                     Mox::Ptr<Kyt::KytCommonSmData> acsd)
    : lagId_(lagId), lagStatus_(std::move(lagStatus)), acsd_(std::move(acsd)) {
  handleInitialized();
  react(lagStatus_->memberIdWatch([this](Wevin::IntfId port) { handleMember(port); }));
  react(lagStatus_->lagDestIdWatch([this] { handleDestId(); }));
}

void LagIntfSm::reinstantiate(const Mox::Ptr<const LagStatus>& lagStatus,
                              const Mox::Ptr<Kyt::KytCommonSmData>& acsd) const {
  Mox::checkReinstantiation("lagStatus", lagStatus, lagStatus_);
  Mox::checkReinstantiation("acsd", acsd, acsd_);
}

bool LagIntfSm::isMember(Wevin::IntfId port) const {
  return lagStatus_->memberId(port) != LagMemberId::null;
}

void LagIntfSm::handleInitialized() {
  TRACE(5, " ", lagId_, " hwLag:", hwLag());
  ASSERT(!acsd()->lagToPort().contains(lagId()));
  Kyt::KytPortList ports;
  for (const auto& [port, memberId] : lagStatus_->memberId()) {
    // A member without an interface is left out for now, and handleEthIntf enters it when the
    // interface appears.
    if (!acsd_->intf(port)) continue;
    ports.port.insert(port);
    acsd_->portToLagIs(port, lagId_);
  }
  acsd_->lagToPortIs(lagId_, std::move(ports));
  hwLagLocalIs(hwLag());
}

void LagIntfSm::handleMember(Wevin::IntfId port) {
  const bool member = isMember(port);
  TRACE(5, " ", lagId_, " ", port, member ? " add" : " del", " hwLag:", hwLag(),
        " hwLagLocal:", hwLagLocal(), " LagDestinationId(", lagStatus_->lagDestId(), " )");
  // An addition waits for a valid destination id, upon which handleDestId goes through all
  // members. A removal is not held back.
  if (member && !lagStatus_->lagDestId().valid) return;
  if (member && !acsd_->intf(port)) {
    TRACE(5, " Ignoring member since intf is not active");
    return;
  }
  updateKytCommonData(port);
}

// Membership is read afresh, so additions and removals share this path. In both, the LAG's list is
// changed before portToLag, so whoever is told of the latter finds the list up to date.
void LagIntfSm::updateKytCommonData(Wevin::IntfId port) {
  Kyt::KytPortList ports = acsd_->lagToPort(lagId_);
  if (!isMember(port)) {
    ports.port.erase(port);
    acsd_->lagToPortIs(lagId_, std::move(ports));
    releasePort(port);
  } else if (acsd_->intf(port)) {
    ports.port.insert(port);
    acsd_->lagToPortIs(lagId_, std::move(ports));
    // The repeated notice is how the port filters learn of a new destination id.
    if (acsd_->portToLag(port) == lagId_) return acsd_->portToLagNotify(port);
    // This may overwrite the port's former LAG, whose own machine has yet to see the port leave.
    acsd_->portToLagIs(port, lagId_);
  } else {
    TRACE(5, ": Non-existent port ", port);
  }
}

// If a port moves from LAG 1 to LAG 2 and LAG 2 hears of it first, portToLag already names LAG 2
// when LAG 1 lets go. Deleting without the comparison would lose the new membership.
void LagIntfSm::releasePort(Wevin::IntfId port) {
  // The port may have joined its new LAG before it left this one.
  if (acsd_->portToLag(port) == lagId_) acsd_->portToLagDel(port);
}

void LagIntfSm::handleDestId() {
  const LagDestinationId destId = lagStatus_->lagDestId();
  TRACE(5, lagId_, " LagDestinationId( ", " valid:", destId.valid, " isHwLag:", destId.isHwLag,
        " lagNumber:", destId.lagNumber, " sysPort:", destId.sysPort, " )");
  // An invalid id leaves the maps as they are. A valid one enters the members that handleMember
  // turned away and repeats the notice for those already entered.
  if (destId.valid) {
    for (const auto& [port, memberId] : lagStatus_->memberId()) updateKytCommonData(port);
  }
  if (hwLag() != hwLagLocal()) {
    TRACE(8, " ", lagId_, " hwLag changed ");
    hwLagLocalIs(hwLag());
  }
}

void LagIntfSm::handleEthIntf(Wevin::IntfId intf) {
  TRACE(5, " ", intf);
  // The caller chose this LAG by the configuration, which may name the port before the status has
  // it as a member. The member notice then brings it in.
  if (isMember(intf)) handleMember(intf);
}

// Has to run before the machine is deleted. Otherwise the list would remain, and the assertion in
// handleInitialized would fail when the same LAG came back.
void LagIntfSm::doPrepareToDie() {
  ASSERT(acsd()->lagToPort().contains(lagId()));
  const Kyt::KytPortList ports = acsd_->lagToPort(lagId_);
  for (Wevin::IntfId port : ports.port) releasePort(port);
  acsd_->lagToPortDel(lagId_);
}

LagSm::LagSm(Mox::Ptr<Kyt::KytCommonSmData> acsd, Mox::Ptr<const Status> systemVornStatus,
             Mox::Ptr<const Lag::Input::Config> lagInputConfig)
    : acsd_(std::move(acsd)),
      systemVornStatus_(std::move(systemVornStatus)),
      lagInputConfig_(std::move(lagInputConfig)) {
  react(acsd_->intfWatch([this](Wevin::IntfId intf) { handleEthIntf(intf); }));
  react(systemVornStatus_->lagStatusWatch([this](Wevin::IntfId lag) { handleLagStatus(lag); }));
  handleInitialized();
}

void LagSm::hasNotificationActiveIs(bool active) {
  StateMachine::hasNotificationActiveIs(active);
  for (const auto& [lagId, machine] : lagIntfSm()) machine->hasNotificationActiveIs(active);
}

void LagSm::handleInitialized() {
  TRACE(5, "");
  handleLagStatus();
}

void LagSm::handleLagStatus() {
  TRACE(5, "");
  for (const auto& entry : systemVornStatus_->lagStatus()) handleLagStatus(entry.key);
}

void LagSm::handleLagStatus(Wevin::IntfId lagId) {
  // A null status means that the LAG is gone.
  if (const Mox::Ptr<const LagStatus> status = systemVornStatus_->lagStatus(lagId)) {
    TRACE(5, " add ", lagId);
    lagIntfSmIs(lagId, status, acsd_);
    return;
  }
  TRACE(5, " del ", lagId);
  if (const auto machine = lagIntfSm(lagId)) {
    machine->doPrepareToDie();
    lagIntfSmDel(lagId);
  }
}

void LagSm::handleEthIntf(Wevin::IntfId intf) {
  TRACE(5, intf);
  if (!acsd_->intf(intf)) return;
  // The configured LAG may have no machine yet. When its status appears, the new machine's
  // handleInitialized picks the interface up.
  if (const auto machine = lagIntfSm(lagInputConfig_->portToLag(intf)))
    machine->handleEthIntf(intf);
}

}  // namespace Hardware::Vorn::AradAcl
