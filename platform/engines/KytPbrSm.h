#pragma once

#include "config/Nexthop.h"
#include "config/Pbr.h"
#include "engines/ServicePolicySm.h"

namespace Kyt {

/// What a class of a PBR policy-map does with its packets.
struct ResolvedNexthop {
  /// `drop`, `setNexthop` or `setNexthopGroup`.
  PolicyMap::ActionType kind = PolicyMap::ActionType::drop;
  /// The FEC, unless the packets are dropped.
  U32 index = 0;
  MOX_FIELDS(ResolvedNexthop, kind, index);
};

class PbrClassMapSmCommonData : public PolicyMap::ClassMapSmCommonData {
 public:
  PbrClassMapSmCommonData(const PolicyMap::PolicyClass& config,
                          std::optional<ResolvedNexthop> nexthop)
      : ClassMapSmCommonData(config), nexthop(nexthop) {}

  /// None while the packets are routed as usual.
  const std::optional<ResolvedNexthop> nexthop;

  bool actsLike(const ClassMapSmCommonData& other) const override {
    return nexthop == static_cast<const PbrClassMapSmCommonData&>(other).nexthop;
  }
};

/// The base of a back end whose class data are `PbrClassMapSmCommonData`.
class KytPbrHelper : public PolicyMap::PolicyMapAclHelper {};

/// The generic PBR engine: policy-maps whose actions follow the state of their next hops.
class KytPbrSm : public PolicyMap::ServicePolicySm {
 public:
  struct Nexthops {
    Mox::Ptr<NexthopConfig> nexthopConfig;
    Mox::Ptr<const NexthopStatus> nexthopStatus;
    Mox::Ptr<NexthopGroupConfig> nexthopGroupConfig;
    Mox::Ptr<const NexthopGroupStatus> nexthopGroupStatus;
  };

  void pbrConfigIs(const Mox::Ptr<const Pbr::Config>& pbrConfig);

 protected:
  KytPbrSm(Inputs inputs, Nexthops nexthops);

 private:
  void start() override;
  Mox::Ptr<PolicyMap::ClassMapSmCommonData> createClassData(
      const PolicyMap::PolicyClass& config) const override;
  Wevin::IntfId logicalIntfOf(Wevin::IntfId port) const override { return port; }
  const char* unsupportedCondition(const Acl::IpFilterBase& filter) const override;
  void classesChanged(const Mox::Name& policyName,
                      const PolicyMap::PolicyMapSmCommonData* data) override;

  /// A next hop or a group, by the action that names it.
  using Named = std::pair<PolicyMap::ActionType, Mox::Name>;

  std::optional<ResolvedNexthop> resolve(const PolicyMap::Actions& actions) const;
  void requestNexthops();
  void handlePolicy(const Mox::Name& policyName);
  void request(const Named& named, bool wanted);
  void reevaluateNamers(const Named& named);
  void handleNexthopGroup(const Mox::Name& group);

  Nexthops nexthops_;
  Mox::Input<const Pbr::Config> pbrConfig_{this};
  /// The classes of some policy-map, by their names.
  using ClassNames = std::set<Mox::Name>;
  /// What the actions of each policy-map's classes name, with the classes that name each, and the
  /// policy-maps that name each: a change of one looks at those classes alone.
  std::map<Mox::Name, std::map<Named, ClassNames>> namedBy_;
  std::map<Named, std::set<Mox::Name>> namers_;
  /// The groups that the rules of each policy-map's classes match on, with the classes whose rules
  /// do, and the policy-maps whose rules match on each: a group's change looks at the rules of
  /// those classes alone.
  std::map<Mox::Name, std::map<Mox::Name, ClassNames>> groupsMatchedBy_;
  std::map<Mox::Name, std::set<Mox::Name>> groupMatchers_;
};

}  // namespace Kyt
