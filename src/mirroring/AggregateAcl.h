#pragma once

// A port has one mirroring lookup per ACL type, so the filters of all its sessions are merged into
// one ACL. That is named after its components, and ports with the same ones share it.

#include <map>
#include <set>

#include "config/AclConfig.h"
#include "engines/Keys.h"
#include "model/Enums.h"

namespace Hardware::Vorn::AradAcl {

/// One session's filter.
struct AggregateAclComponent {
  Mox::String8 aclName;
  U8 aclPriority = 0;
  /// The rules as they were when the component was recorded.
  Mox::Ptr<const Acl::AclSubConfig> aclSubConfig;
  /// The engine's session number plus one, as the chip counts sessions.
  U8 globalId = 0;

  bool operator==(const AggregateAclComponent&) const = default;

  /// The rules are written as their address, which does not read back: they come back null.
  std::string toText() const;
  static AggregateAclComponent fromText(Mox::TextReader& in);
};
std::ostream& operator<<(std::ostream& out, const AggregateAclComponent& component);

struct AggAclComponentPrioCompare {
  bool operator()(const AggregateAclComponent& a, const AggregateAclComponent& b) const {
    return a.aclPriority < b.aclPriority;
  }
};
/// Holds one component per priority.
using AggAclComponentPrioSet = std::set<AggregateAclComponent, AggAclComponentPrioCompare>;
using AggAclComponentMap = std::map<Mox::String8, AggregateAclComponent>;

class AggregateAcl : public Mox::PtrInterface {
 public:
  AggregateAcl(Kyt::AclKey key, AclFeature feature) : key_(std::move(key)), feature_(feature) {}
  void reinstantiate(AclFeature feature) const {
    Mox::checkReinstantiation("feature", feature, feature_);
  }

  MOX_CONST(Kyt::AclKey, key);
  MOX_CONST(AclFeature, feature);
  /// By ACL name.
  MOX_ORDERED_VALUES(Mox::String8, AggregateAclComponent, component);
  /// The merged rules, numbered from 1.
  MOX_CHILD(Acl::AclConfig, aclConfig);
  /// The session of each merged rule.
  MOX_VALUES(U16, U16, globalIdBySequence);

  AggAclComponentMap componentMap() const;
};

/// Where one aggregate can be attached.
struct MirroringIntfAclVariant {
  Wevin::IntfId intfId;
  Acl::AclType aclType = Acl::ip;
  MOX_FIELDS(MirroringIntfAclVariant, intfId, aclType);
};

/// Of components with equal priorities, the first by name is kept.
AggAclComponentPrioSet componentMapToPrioSet(const AggAclComponentMap& components);

/// The name has the form "(a1:10->3,b2:20->5)".
Kyt::AclKey createAggAclKey(const AggAclComponentPrioSet& prioSet, Acl::AclType aclType,
                            Acl::AclDirection direction);

/// Replaces the aggregate's merged rules by those of the components, one after the other.
void buildAggAclConfig(const AggAclComponentPrioSet& prioSet, AggregateAcl& aggregate);

/// Tells the merged rules from those of any other versions of the components. It is the version
/// of the aggregate's entries, so that a warm start knows the entries that its shadow holds for
/// the very rules that the replay merges again.
Acl::UniqueId rulesVersion(const AggregateAcl& aggregate);
Acl::UniqueId rulesVersion(const AggAclComponentMap& components);

}  // namespace Hardware::Vorn::AradAcl
