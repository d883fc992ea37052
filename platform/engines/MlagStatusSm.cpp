/*
 * Keeps two sets of ports, those joined to the peer link and those with a drop, in line with the
 * configuration and the port-channel membership. Notices are broken down to ports, and
 * `updatePeerPort` and `updateDrop` work out anew whether a port belongs in its set. The helper
 * hears of a port when it enters or leaves a set, so a repeated notice changes nothing. The one
 * exception is the first port to join the peer link, which has all drops set again.
 */
#include "engines/MlagStatusSm.h"

#include "config/Mlag.h"
#include "engines/MlagHelper.h"

namespace Kyt {

using Wevin::IntfId;

MlagStatusSm::MlagStatusSm(Mox::Ptr<const Mlag::Status> mlagStatus, Mox::Ptr<KytCommonSmData> acsd,
                           Mox::Ptr<KytHelper::MlagHelper> kytHelper)
    : KytBaseSm(std::move(acsd)),
      mlagStatus_(std::move(mlagStatus)),
      kytHelper_(std::move(kytHelper)) {}

MlagStatusSm::~MlagStatusSm() = default;

void MlagStatusSm::start() {
  kytHelper_->hwInit();
  ASSERT(!kytHelper_->handlesLagsOnPeerLink() && !kytHelper_->handlesLagsOnMlagIntf());

  react(mlagStatus_->peerLinkIntfWatch([this] { handlePeerLink(); }));
  react(mlagStatus_->mlagIntfWatch([this](IntfId intf) { handleMlagIntf(intf); }));
  react(acsd()->portToLagWatch([this](IntfId port) { handlePortToLag(port); }));
  react(acsd()->intfWatch([this](IntfId port) { updateDrop(port); }));

  // The peer link goes first, so its ports have joined before the drops are set.
  handlePeerLink();
  for (const auto& entry : acsd()->intf()) updateDrop(entry.key);
}

std::vector<IntfId> MlagStatusSm::portsOf(IntfId intf) const {
  if (!Wevin::isPortChannel(intf)) return {intf};
  std::vector<IntfId> members;
  for (const auto& [port, lag] : acsd()->portToLag()) {
    if (lag == intf) members.push_back(port);
  }
  return members;
}

void MlagStatusSm::handlePeerLink() {
  const IntfId configured = mlagStatus_->peerLinkIntf();
  // With port 3 of port-channel 5 configured, link and source are those of 5, yet port 3 alone
  // joins.
  const IntfId lag = acsd()->portToLag(configured);
  const IntfId link = lag ? lag : configured;
  const PeerLink peerLink{configured, link, link ? sourceOf(link) : std::nullopt};
  if (std::exchange(currentPeerLink_, peerLink) == peerLink) return;

  // The set is emptied before anything joins, so the next port counts as the first again.
  for (IntfId port : std::exchange(peerIntfPort_, {})) kytHelper_->leavePeerLink(port);
  for (IntfId port : portsOf(configured)) updatePeerPort(port);
}

void MlagStatusSm::handleMlagIntf(IntfId intf) {
  for (IntfId port : portsOf(intf)) updateDrop(port);
}

/// The notice also comes, with nothing changed, when the port-channel gets another source.
void MlagStatusSm::handlePortToLag(IntfId port) {
  // This must come first, as `updatePeerPort` judges the port by `currentPeerLink_`.
  handlePeerLink();
  updatePeerPort(port);
  updateDrop(port);
}

void MlagStatusSm::updatePeerPort(IntfId port) {
  const IntfId configured = currentPeerLink_.configured;
  // With nothing configured, a port outside any port-channel would match the null id; the missing
  // source rules that out.
  const bool onPeerLink =
      currentPeerLink_.source && (port == configured || acsd()->portToLag(port) == configured);
  if (!onPeerLink) {
    if (peerIntfPort_.erase(port)) kytHelper_->leavePeerLink(port);
    return;
  }
  if (!peerIntfPort_.insert(port).second) return;
  kytHelper_->joinPeerLink(port);

  // Without a peer link the helper has passed over the drops.
  if (peerIntfPort_.size() > 1) return;
  for (IntfId mlagPort : mlagIntfPort_) kytHelper_->setMlagIntfDropOnPort(mlagPort);
}

void MlagStatusSm::updateDrop(IntfId port) {
  const IntfId lag = acsd()->portToLag(port);
  const bool configured = mlagStatus_->mlagIntf(port) || (lag && mlagStatus_->mlagIntf(lag));
  if (configured && acsd()->intf(port) && canDrop(port)) {
    // A port that moves between two MLAG port-channels stays in the set and needs no call.
    if (mlagIntfPort_.insert(port).second) kytHelper_->setMlagIntfDropOnPort(port);
  } else if (mlagIntfPort_.erase(port)) {
    kytHelper_->clearMlagIntfDropOnPort(port);
  }
}

}  // namespace Kyt
