#pragma once

#include <functional>
#include <map>
#include <set>
#include <utility>

#include "engines/TapAggSm.h"
#include "vorn/Rilk.h"
#include "vorn/TcamRequests.h"

namespace Hardware::Vorn::AradAcl {

class TapAggHelper;

/// The tap-aggregation engine on these chips. It also follows the tool groups' destinations and the
/// tap ports' truncation, which the engine knows nothing of.
class TapAggServicePolicySm : public Kyt::TapAggServicePolicySm {
 public:
  /// `inputs.aclHelper` is a `TapAggHelper`.
  TapAggServicePolicySm(Inputs inputs, Mox::Ptr<Kyt::TapAggPolicyHelper> policyHelper,
                        Mox::Ptr<const Rilk::MirroringStatus> tapAggStatus);
  ~TapAggServicePolicySm() override;

  bool intfExists(Wevin::IntfId intf) const override;
  /// Unbinds what the port carries and binds it again, as when it goes and comes back, so that a
  /// binding that was accepted without a number asks for one once more; a policy that this left
  /// unmade, its other ports refused, is built again.
  void askAgain(Wevin::IntfId intf);
  /// Gives up a set on the FAP that holds entries, for a user that a cold start serves first: of
  /// those whose banks would `serve` it, the one that a cold start builds last, by policy name and
  /// match option; the last of all where none would alone. The set fails there, as it would at a
  /// fresh start. False where there is none.
  bool giveUpSetOn(FapId fapId, const std::function<bool(AradTcam::AradBankMap)>& serves);
  /// Whether the FAP has a set that `giveUpSetOn` could give up.
  bool holdsSetOn(FapId fapId) const;
  /// From a request that finds no bank and waits for a set to give way, until
  /// `askAgainWhereGivenUp`, notes the parts refused meanwhile, to build them again then.
  void noteFailuresWhileWayIsMade();
  /// Once the users that the sets gave way to are served, builds again what gave way, and what was
  /// refused meanwhile, in the order of the operations: as at a cold start, which builds tap
  /// aggregation last, each part takes what room is left, in the banks that its database still
  /// holds or in those left free.
  void askAgainWhereGivenUp();
  /// Whether a set gave way since `askAgainWhereGivenUp` last ran.
  bool gaveWay() const { return !givenUp_.empty() || notingWhileMakingWay_; }

 private:
  void handleParentInitialized();
  // These two also move the entry's reactor to whatever the status holds now.
  void followDestination(Rilk::GroupId groupId);
  void followTapPort(Wevin::IntfId tapIntfId);
  void handleDestination(Rilk::GroupId groupId);
  void handleTapPort(Wevin::IntfId tapIntfId);

  TapAggHelper& tapAggHelper_;
  Mox::Ptr<const Rilk::MirroringStatus> tapAggStatus_;
  std::map<Rilk::GroupId, Mox::Reactor> destinationReactors_;
  /// The units of which a set gave way, until they are built again.
  std::set<std::pair<Mox::Name, PolicyMap::ClassMapMatchOption>> givenUp_;
  /// Whether the failures that the engine notes are those of the way being made.
  bool notingWhileMakingWay_ = false;
  std::map<Wevin::IntfId, Mox::Reactor> tapPortReactors_;
  /// The port that is gone for the moment of `askAgain`.
  Wevin::IntfId leaving_;
};

}  // namespace Hardware::Vorn::AradAcl
