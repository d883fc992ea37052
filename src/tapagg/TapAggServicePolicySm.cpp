#include "tapagg/TapAggServicePolicySm.h"

#include "common/AradAclCommonData.h"
#include "pbr/IntfValid.h"
#include "tapagg/AradTapAggAclData.h"
#include "tapagg/TapAggHelper.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {

using Rilk::GroupId;
using Wevin::IntfId;

TapAggServicePolicySm::TapAggServicePolicySm(Inputs engineInputs,
                                             Mox::Ptr<Kyt::TapAggPolicyHelper> policyHelper,
                                             Mox::Ptr<const Rilk::MirroringStatus> tapAggStatus)
    : Kyt::TapAggServicePolicySm(std::move(engineInputs), std::move(policyHelper)),
      tapAggHelper_(dynamic_cast<TapAggHelper&>(*inputs().aclHelper)),
      tapAggStatus_(std::move(tapAggStatus)) {
  react(acsd()->intfWatch([this](IntfId intf) { handleIntf(intf); }));
  react(inputs().policyConfig->intfPolicyWatch(
      [this](IntfId owner) { tapAggHelper_.forgetNumberAskedFor(owner); }));
  react(tapAggStatus_->destinationWatch([this](GroupId groupId) { followDestination(groupId); }));
  react(tapAggStatus_->tapPortWatch([this](IntfId intf) { followTapPort(intf); }));
  allowIpAclIs(true);
  allowIpv6AclIs(true);
  allowMacAclIs(true);
  tapAggHelper_.buildAgainWhereFailed = [this](const Kyt::AclPolicyKey& policyKey) {
    retryUnit(policyKey.policyKey.name, policyKey.matchOption);
  };
  handleParentInitialized();
}

TapAggServicePolicySm::~TapAggServicePolicySm() { tapAggHelper_.buildAgainWhereFailed = nullptr; }

/// A port of a FAP that is being filled comes once the ACLs that VLANs hold are placed there, as
/// on a fresh start, where the engine binds after the VLANs' masks have come.
bool TapAggServicePolicySm::intfExists(IntfId intf) const {
  const auto& aacd = tapAggHelper_.aacd();
  if (intf == leaving_ || !policyIntfValid(intf, aacd)) return false;
  const auto mapping = aacd->intfMapping(intf);
  return !mapping || !aacd->fapsFilling().fapId(mapping->fapId());
}

void TapAggServicePolicySm::askAgain(IntfId intf) {
  leaving_ = intf;
  handleIntf(intf);
  leaving_ = {};
  handleIntf(intf);
  // Where the policy's other ports there were refused, nothing of it was made: the port that
  // waited was the one that could have made it, and the policy is built again.
  const IntfId lag = tapAggHelper_.aacd()->portToLag(intf);
  retryUnmade(inputs().policyConfig->intfPolicy(lag ? lag : intf));
}

bool TapAggServicePolicySm::giveUpSetOn(FapId fapId,
                                        const std::function<bool(AradTcam::AradBankMap)>& serves) {
  const auto dataSet = tapAggHelper_.setToGiveUpOn(fapId, serves);
  if (!dataSet) return false;
  const Kyt::AclPolicyKey& policyKey = dataSet->key().aclPolicyKey;
  TRACE(5, " ", policyKey, " gives up its set on FAP ", fapId);
  noteFailuresWhileWayIsMade();
  // Its failure is the unit's.
  bool posted = false;
  forEachUnit(policyKey.policyKey.name,
              [&](const auto& /*policyData*/, PolicyMap::ClassMapMatchOption option) {
                if (option != policyKey.matchOption) return;
                tapAggHelper_.giveUpSet(*dataSet);
                posted = true;
              });
  // A unit that is to be built again, having failed on another FAP, takes no result until then:
  // its set goes all the same, or it would be the one to give up at every refusal that follows,
  // and the build reads the set's refusal.
  if (!posted) tapAggHelper_.releaseSet(*dataSet);
  givenUp_.emplace(policyKey.policyKey.name, policyKey.matchOption);
  return true;
}

void TapAggServicePolicySm::noteFailuresWhileWayIsMade() {
  // A part refused while the way is made may have found short only what the waiting user is yet
  // to take: it asks again with the sets that gave way.
  if (notesFailures()) return;
  noteFailures();
  notingWhileMakingWay_ = true;
}

bool TapAggServicePolicySm::holdsSetOn(FapId fapId) const {
  return static_cast<bool>(
      tapAggHelper_.setToGiveUpOn(fapId, [](AradTcam::AradBankMap) { return false; }));
}

void TapAggServicePolicySm::askAgainWhereGivenUp() {
  for (const auto& [name, option] : std::exchange(givenUp_, {})) {
    TRACE(5, " ", name, " ", option, " asks again for what it gave up");
    retryUnit(name, option);
  }
  if (std::exchange(notingWhileMakingWay_, false)) retryNotedFailures();
}

void TapAggServicePolicySm::handleParentInitialized() {
  TRACE(8, "");
  for (const auto& entry : tapAggStatus_->destination()) followDestination(entry.key);
  for (const auto& entry : tapAggStatus_->tapPort()) followTapPort(entry.key);
}

void TapAggServicePolicySm::followDestination(GroupId groupId) {
  destinationReactors_.erase(groupId);
  if (const auto destination = tapAggStatus_->destination(groupId)) {
    destinationReactors_[groupId] =
        govern(destination->versionNumWatch([this, groupId] { handleDestination(groupId); }));
  }
  handleDestination(groupId);
}

void TapAggServicePolicySm::followTapPort(IntfId tapIntfId) {
  tapPortReactors_.erase(tapIntfId);
  if (const auto tapPort = tapAggStatus_->tapPort(tapIntfId)) {
    tapPortReactors_[tapIntfId] =
        govern(tapPort->truncateWatch([this, tapIntfId] { handleTapPort(tapIntfId); }));
  }
  handleTapPort(tapIntfId);
}

void TapAggServicePolicySm::handleDestination(GroupId groupId) {
  TRACE(8, " group=", groupId);
  const auto destination = tapAggStatus_->destination(groupId);
  TRACE(8, " destination=", destination ? destination->name() : "none");
  tapAggHelper_.handleDestination(groupId, destination);
}

void TapAggServicePolicySm::handleTapPort(IntfId tapIntfId) {
  TRACE(8, " tap port = ", tapIntfId);
  const auto tapPort = tapAggStatus_->tapPort(tapIntfId);
  const bool truncates = tapPort && tapPort->truncate();
  if (truncates == tapAggHelper_.ingrTruncIntf(tapIntfId)) return;
  tapAggHelper_.handleTapPortTruncation(tapIntfId, truncates);

  const IntfId lag = tapAggHelper_.aacd()->portToLag(tapIntfId);
  const Mox::Name policyName = inputs().policyConfig->intfPolicy(lag ? lag : tapIntfId);
  forEachUnit(policyName, [&](const auto& policyData, PolicyMap::ClassMapMatchOption option) {
    // The engine would never unbind a port that it has not bound itself yet.
    if (!policyData->bindings(option).contains({tapIntfId, lag})) return;
    tapAggHelper_.addIntfToPolicy(policyData, tapIntfId, lag, option);
  });
}

}  // namespace Hardware::Vorn::AradAcl
