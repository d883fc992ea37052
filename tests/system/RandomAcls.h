#pragma once

#include "system/AclModel.h"
#include "system/SwitchTest.h"

/// A switch with a chip of each family and every kind of interface, whose ACLs are changed at
/// random and judged against `AclModel`.
class RandomAcls : public SwitchTest {
 public:
  static constexpr U32 portsPerChip = 8;

  explicit RandomAcls(U32 seed) : random_(seed) {}

  /// With `pdp`, on hardware that has the control-plane policy.
  void bootWithInterfaces(bool pdp = false);

  // Each of these makes one request, and follows it in the model if it is granted.
  void changeAnAcl();
  void changeABinding();
  void toggleAChip();
  void moveAPort();

  /// Looks packets up on every path of the chips that are present, in both directions, unless an
  /// ACL on it is reported as failed.
  void expectVerdicts(U32 packetsPerAcl);
  void unbindAll();

 protected:
  std::vector<AclModel::Path> paths() const;
  /// Whether IPv6 bridged in on `path` meets a VLAN whose VLAN interface's ingress IPv6 ACL is
  /// one that `failed` holds. A kept version of that ACL closes the VLAN on a chip that holds none
  /// of its entries, and a blocked VLAN drops all its IPv6, bridged too (docs/features.md,
  /// "System ACEs"), where a fresh start, refusing the ACL, leaves it open.
  bool bridgesIpv6IntoAFailedVlan(const AclModel::Path& path,
                                  const std::set<const AclModel::Acl*>& failed) const;
  /// False when the agent refused the request for want of something that the chips lack; the
  /// error is then in `refusal_`.
  bool granted(const Json& request);

  /// Kills the agent after a few steps, perhaps again while it starts, and lets it settle.
  void killWhileBusy();
  /// Around a request that `granted` cuts short by the agent's death: before it is made, and once
  /// the agent has settled again.
  virtual void beforeKilling(const Json& /*request*/) {}
  virtual void afterKilling() {}

  /// What the error of a request that is not granted may say.
  std::vector<std::string> shortages_ = {"DSCP match not allowed",
                                         "insufficient hardware resources"};
  /// Whether the ACLs made at random count their rules' matches.
  bool countRules_ = false;
  /// One request in so many is cut short by the agent's death; 0 for none.
  U32 killOneIn_ = 0;
  U32 kills_ = 0;
  /// The kills of the latest `killWhileBusy`.
  U32 killsInARow_ = 0;
  std::string refusal_;
  AclModel::Random random_;
  AclModel::Configuration model_;
  std::vector<bool> chipPresent_ = std::vector<bool>(std::size(families), true);
  /// The ports of each VLAN and port-channel.
  std::map<std::string, std::vector<std::string>> members_;

 private:
  std::set<const AclModel::Acl*> failedAcls();
  void publishMembers(const std::string& intf);
};
