#pragma once

#include "config/AclUniqueId.h"
#include "engines/QosData.h"

namespace Acl {
class Config;
}

namespace KytHelper {

/// The hooks through which the generic QoS engine drives a back end, and the back end's way back.
///
/// A map is built class by class, class-default last, and then committed. For each ACL of a class
/// `precreateAcl` comes first. A map is taken down by `destroyAcl` for every ACL, and then
/// `cleanupAcl` for every ACL; an edit takes it down and builds it anew, unless the back end keeps
/// the old version until the new one is written (`beginEditBeside`).
class QosAclHelper : public Mox::PtrInterface {
 public:
  using Error = Kyt::AclCreateError;
  using PmapState = Kyt::QosPolicyMapState;
  using ClassData = Kyt::QosClassData;
  using MatchOption = Qos::ClassMapMatchOption;

  struct Inputs {
    Mox::Ptr<const Qos::CliAclConfig> qosAclConfig;
    Mox::Ptr<const Qos::Status> qosStatus;
    Mox::Ptr<Qos::AclHwStatus> qosAclHwStatus;
    Mox::Ptr<Qos::AclSliceHwStatus> qosAclSliceHwStatus;
    Mox::Ptr<const Acl::Config> mainAclConfig;
  };

  /// What the engine hears.
  class Listener {
   public:
    /// `cause` says what a failed map lacks, where the back end knows.
    virtual void handleStatus(const Kyt::QosPolicyMapKey&, Qos::PolicyMapHwPrgmStatus,
                              const std::string& cause) = 0;
    virtual void handleIntfUpdate(const Qos::IntfPairKey&, Qos::Direction) = 0;
    virtual void handleMoveEnds(const Qos::IntfPairKey&) = 0;
    virtual void handleMovesMayEnd() = 0;
    virtual void handleRebuild(const Kyt::QosPolicyMapKey&) = 0;

   protected:
    ~Listener() = default;
  };

  MOX_CONST(Mox::Ptr<const Qos::CliAclConfig>, qosAclConfig);
  MOX_CONST(Mox::Ptr<const Qos::Status>, qosStatus);
  MOX_CONST(Mox::Ptr<Qos::AclHwStatus>, qosAclHwStatus);
  MOX_CONST(Mox::Ptr<Qos::AclSliceHwStatus>, qosAclSliceHwStatus);
  MOX_CONST(Mox::Ptr<const Acl::Config>, mainAclConfig);
  MOX_ATTRIBUTE(bool, qosEcnSupport);
  /// A client is waiting for the hardware. The back end clears it with every outcome.
  MOX_ATTRIBUTE(bool, cliWaiting);
  MOX_ATTRIBUTE(Listener*, listener);

  // From the back end to the engine

  /// May repeat, and may come from inside a hook. `cause`, of a failure, follows the published
  /// error: "Jericho0 has no QoS port map number left".
  void qosAclStatusUpdateCallback(const Kyt::QosPolicyMapKey& pmapKey,
                                  Qos::PolicyMapHwPrgmStatus status,
                                  const std::string& cause = {}) const {
    if (listener_) listener_->handleStatus(pmapKey, status, cause);
  }
  /// Has the pair moved to the group that `aclGroup` names now. The engine calls hooks at once.
  void intfUpdateCallback(const Qos::IntfPairKey& pair, Qos::Direction direction) const {
    if (listener_) listener_->handleIntfUpdate(pair, direction);
  }

  /// Has the old map of a pair that moves beside (`movesBeside`) let it go now, whether the new
  /// one has taken it over or not. The engine calls hooks at once.
  void moveEndsCallback(const Qos::IntfPairKey& pair) const {
    if (listener_) listener_->handleMoveEnds(pair);
  }

  /// Has the engine ask `takenOver` again for every pair that moves beside.
  void movesMayEndCallback() const {
    if (listener_) listener_->handleMovesMayEnd();
  }

  /// Has the engine build the map again from the loop, at the same version and beside itself
  /// (`beginEditBeside`): its rules would come out otherwise now. Nothing happens where the back
  /// end does not keep the old version.
  void rebuildCallback(const Kyt::QosPolicyMapKey& pmapKey) const {
    if (listener_) listener_->handleRebuild(pmapKey);
  }

  // Capabilities and state

  virtual void hwInit() = 0;
  /// The pairs of one group share a `QosPolicyMapState`.
  virtual Mox::Name aclGroup(const Qos::IntfPairKey& pair, const Qos::ServicePolicyKey& spKey) = 0;
  virtual void handleRoutedPortSubIntfAclSharing() = 0;
  virtual bool policiesInStableState() const = 0;
  virtual Kyt::QosClassCounterData counterUpdateRequest(const ClassData& classData,
                                                        const Kyt::AclKey& aclKey) = 0;

  // Building and taking down

  virtual Error precreateAcl(const PmapState& pmapState, ClassData& classData,
                             MatchOption matchOption, const Kyt::AclKey& aclKey) = 0;
  /// A deny rule is offered once, whatever it matches.
  virtual Error createIpAclSubrule(Acl::AclType aclType, const Acl::RuleConfig& rule,
                                   Acl::UniqueId aclId, const PmapState& pmapState,
                                   ClassData& classData, const Kyt::AclKey& aclKey,
                                   const Kyt::QosSubrule& subrule) = 0;
  virtual Error createVlanRule(const PmapState& pmapState, ClassData& classData,
                               MatchOption matchOption, const Kyt::AclKey& aclKey) = 0;
  virtual Error createBuiltInClassMatchRule(const PmapState& pmapState, ClassData& classData) = 0;
  virtual Error createDefaultRule(const PmapState& pmapState, ClassData& classData,
                                  MatchOption matchOption, const Kyt::AclKey& aclKey) = 0;
  /// Whether the back end keeps the built map as it stands until the version `version` that the
  /// engine builds next has been written beside it. If so, the engine builds the new version
  /// without taking the old one down, and calls `endEditBeside` after the build, failed or not.
  virtual bool beginEditBeside(const PmapState&, U32 /*version*/) { return false; }
  /// Lets the back end take away what the old version had and the new one has not.
  virtual void endEditBeside(const PmapState&) {}
  /// Whether the pair, bound to the map `from`, can take the map `to` before it leaves `from`: the
  /// engine then applies `to` first, and takes `from` off the pair once `takenOver` says so. The
  /// map `to` has been built when this is asked, if it could be. The default says no.
  virtual bool movesBeside(const Qos::IntfPairKey& /*pair*/, const Kyt::QosPolicyMapKey& /*from*/,
                           const Kyt::QosPolicyMapKey& /*to*/) const {
    return false;
  }
  /// Whether the map `to`, applied to the pair beside its old map, selects it now on its chips or
  /// has failed there: the old map then lets it go. Asked after the apply, after each status of
  /// `to` and after each `movesMayEndCallback`.
  virtual bool takenOver(const Qos::IntfPairKey& /*pair*/,
                         const Kyt::QosPolicyMapKey& /*to*/) const {
    return true;
  }
  virtual void destroyAcl(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                          const Kyt::AclKey& aclKey) = 0;
  virtual void cleanupAcl(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                          const Kyt::AclKey& aclKey) = 0;

  // Interfaces

  /// Brings the map's interfaces in line with `activeIntf`.
  virtual void batchCommitAcls(const PmapState& pmapState) = 0;
  virtual void batchCommitAclsIntf(const PmapState& pmapState, const Qos::IntfPairKey& pair,
                                   bool add) = 0;

 protected:
  explicit QosAclHelper(const Inputs& inputs)
      : qosAclConfig_(inputs.qosAclConfig),
        qosStatus_(inputs.qosStatus),
        qosAclHwStatus_(inputs.qosAclHwStatus),
        qosAclSliceHwStatus_(inputs.qosAclSliceHwStatus),
        mainAclConfig_(inputs.mainAclConfig) {}
};

}  // namespace KytHelper
