/*
 * Turns one version of a policy-map into a fixed sequence of back-end hook calls. createQosRules
 * settles the address families, then has one MapWriter write the classes in classPrio order and
 * the default class last. For an ACL class, each rule passes a check for unsupported conditions
 * and is then multiplied out over length and port ranges into subrules. An error travels back as a
 * return value to the writer, which turns it into text and stops the build. The same class and ACL
 * lookup also feeds aclsOf and versionOf, which tell whether a map must be built anew.
 */
#include "engines/QosRules.h"

#include "engines/AclRules.h"

namespace Kyt {
namespace {

using Acl::CompareOper;
using Qos::ClassMapMatchOption;
using Qos::PolicyClass;
using CreateSubrule = std::function<AclCreateError(const QosSubrule&)>;

/// A back end counts entries in 16 bits.
constexpr U32 maxSubrules = 0xFFFE;

/// A map whose classes have no ACL is for both families.
QosPMapAclTypes aclTypesOf(const Qos::PolicyMapConfig& config) {
  bool ipv4 = false;
  bool ipv6 = false;
  for (const auto& [priority, policyClass] : config.classPrio()) {
    ipv4 |= aclTypeOf(policyClass.match) == Acl::ip;
    ipv6 |= aclTypeOf(policyClass.match) == Acl::ipv6;
  }
  // Equal flags mean either that both families occur or that neither does, as with a map of VLAN
  // classes only; both cases give ipv4AndIpv6.
  if (ipv4 == ipv6) return QosPMapAclTypes::ipv4AndIpv6;
  return ipv4 ? QosPMapAclTypes::ipv4Only : QosPMapAclTypes::ipv6Only;
}

// The conditions that a back end would leave out without a word

const char* unsupportedInBoth(const Acl::IpFilterBase& filter) {
  if (!filter.payload.text.empty()) return "the payload";
  if (!filter.nexthopGroup.empty()) return "a next-hop group";
  const bool ttlEqual = filter.ttlOper == CompareOper::any || filter.ttlOper == CompareOper::eq;
  return ttlEqual ? nullptr : "a TTL other than by equality";
}

const char* unsupportedCondition(const Acl::IpFilter& filter) {
  if (filter.matchInnerIp() || filter.matchInnerIp6()) return "an inner address";
  return unsupportedInBoth(filter);
}

const char* unsupportedCondition(const Acl::Ip6Filter& filter) { return unsupportedInBoth(filter); }

// Lengths

/// Lengths are compared as ports are, and so are split as ports are.
std::vector<PortRangeData> lengthRanges(const Acl::IpFilterBase& filter) {
  // The length condition is put in the source port of an otherwise default filter, so that
  // createIpAclRuleData splits it; the result is read back from srcPortRanges.
  Acl::IpFilterBase asPorts;
  if (filter.ipLenOper == CompareOper::range) {
    asPorts.sport = Acl::PortSpec::range(filter.ipLenLow, filter.ipLenHigh);
  } else if (filter.ipLenOper != CompareOper::any) {
    asPorts.sport = {filter.ipLenOper, std::array{filter.ipLenLow}};
  }
  AclIpRuleCreateData_ expansion;
  createIpAclRuleData(asPorts, expansion);
  return expansion.srcPortRanges;
}

/// What an error says about the ports alone.
AclCreateError portError(AclCreateError error) {
  // Errors that name the length together with ports are reduced to their port half, since
  // createIpSubrules, which receives them, handles ports only. aclCreateErrorIpLenRange does not
  // come here: createForLengths deals with it first.
  switch (error) {
    case aclCreateErrorIpLenSrcDstRange:
      return aclCreateErrorSrcDstRange;
    case aclCreateErrorIpLenSrcRange:
      return aclCreateErrorSrcRange;
    case aclCreateErrorIpLenDstRange:
      return aclCreateErrorDstRange;
    default:
      return error;
  }
}

/// Offers the range whole, and then as its blocks if the back end cannot check it.
AclCreateError createForLengths(QosSubrule subrule, const PortRangeData& lengths,
                                const CreateSubrule& create) {
  const bool oneBlock = lengths.blocks.size() == 1;
  subrule.ipLen = oneBlock ? lengths.blocks[0] : PortBlock{lengths.low, lengths.high, 0};
  AclCreateError error = create(subrule);
  // Any other answer is final, success included; going on to the blocks after a success would
  // write the same lengths twice.
  if (error != aclCreateErrorIpLenRange) return portError(error);

  for (const PortBlock& block : lengths.blocks) {
    subrule.ipLen = block;
    if ((error = create(subrule)) != aclCreateErrorNone) break;
  }
  return error;
}

AclCreateError createSubrules(const Acl::IpFilterBase& filter, const CreateSubrule& create) {
  AclIpRuleCreateData_ expansion;
  createIpAclRuleData(filter, expansion);
  AclCreateError error = aclCreateErrorNone;
  // Lengths form the outer loop and ports the inner one, so the result is a cross product: two
  // length ranges with three port combinations each take at least six calls of create.
  for (const PortRangeData& lengths : lengthRanges(filter)) {
    error = createIpSubrules(expansion, [&](const IpSubrule& ports) {
      return createForLengths({ports, {}, filter.ecn, filter.ecnMask}, lengths, create);
    });
    if (error != aclCreateErrorNone) break;
  }
  return error;
}

/// Runs the hooks of one build. Each step returns false, with `error` set, when the map has failed.
class MapWriter {
 public:
  MapWriter(KytHelper::QosAclHelper& helper, const QosPolicyMapState& state,
            std::vector<QosClassAcl>& created)
      : helper_(helper), state_(state), created_(created) {}

  const std::string& error() const { return error_; }

  bool writeClass(U32 priority, const PolicyClass& policyClass) {
    beginClass(priority, policyClass);
    const Qos::ClassMatch& match = policyClass.match;
    if (const auto type = aclTypeOf(match)) return writeAcl(match.option, *type, match.aclName);
    return forEachFamily(match.option, [&](const AclKey& key) {
      return match.option == Qos::matchVlan
                 ? helper_.createVlanRule(state_, *class_, match.option, key)
                 : helper_.createBuiltInClassMatchRule(state_, *class_);
    });
  }

  bool writeDefault(const Qos::ClassAction& action) {
    // The largest U32 as priority means that no configured class can have a place after the
    // default class.
    beginClass(std::numeric_limits<U32>::max(),
               {.cmapName = Qos::PolicyMapConfig::classDefaultName, .action = action});
    // Outside PDP maps the default class uses matchIpAccessGroup for IPv6 too; only the type in
    // the key tells the two families apart.
    const auto option = isPdp() ? Qos::matchBuiltIn : Qos::matchIpAccessGroup;
    return forEachFamily(option, [&](const AclKey& key) {
      return helper_.createDefaultRule(state_, *class_, option, key);
    });
  }

 private:
  bool isPdp() const { return state_.key().pmapType == Qos::mapPdp; }

  void beginClass(U32 priority, const PolicyClass& config) {
    class_ = Mox::make<QosClassData>(QosClassDataKey{state_.key(), config.cmapName, priority});
    class_->vlanId = config.match.vlan;
    class_->vlanMask = config.match.vlanMask;
    class_->builtIn = config.match.builtIn;
    class_->action = config.action.action;
    class_->policer = config.action.policer;
  }

  bool precreate(ClassMapMatchOption option, const AclKey& key, U32 numRules) {
    // The entry must be in the class before the hook runs, so that the hook can find it through
    // aclData.
    class_->match[option].acl[key] = {key.type, static_cast<U16>(numRules)};
    // Recorded before the result is known, so the caller's list also has an ACL whose precreateAcl
    // failed. The pointer keeps the class data alive after the writer moves on.
    created_.push_back({class_, option, key});
    return check(helper_.precreateAcl(state_, *class_, option, key));
  }

  /// For a class without an ACL. A built-in class covers its families itself.
  bool forEachFamily(ClassMapMatchOption option,
                     const std::function<AclCreateError(const AclKey&)>& create) {
    const auto write = [&](Acl::AclType type) {
      // With no ACL to name, the key takes the name of the class.
      const AclKey key{class_->key.cmapName, type};
      return precreate(option, key, 0) && check(create(key));
    };
    if (isPdp()) return write(Acl::ip);
    // A family not in use counts as written. With ipv4Only the first write runs and the second is
    // skipped; if IPv4 fails, IPv6 is not tried.
    const QosPMapAclTypes types = state_.pmapAclTypes();
    return (types == QosPMapAclTypes::ipv6Only || write(Acl::ip)) &&
           (types == QosPMapAclTypes::ipv4Only || write(Acl::ipv6));
  }

  /// An ACL that is not there matches nothing.
  bool writeAcl(ClassMapMatchOption option, Acl::AclType type, const Mox::Name& name) {
    const auto acl = helper_.mainAclConfig()->acl(type, name);
    const auto rules = acl ? acl->currCfg() : nullptr;
    // Returning before precreate means that no hook sees this class and nothing is added to the
    // created list.
    if (!rules) return true;

    const AclKey key{name, type};
    if (!precreate(option, key, rules->ruleBySequences())) return false;
    for (const auto& [sequence, id] : rules->ruleBySequence()) {
      const bool written = type == Acl::ip ? writeRule(key, sequence, id, rules->ipRuleById(id))
                                           : writeRule(key, sequence, id, rules->ip6RuleById(id));
      if (!written) return false;
    }
    return true;
  }

  template <class Rule>
  bool writeRule(const AclKey& key, U32 sequence, Acl::UniqueId id, const Rule& rule) {
    const Acl::RuleConfig config(rule);
    const CreateSubrule create = [&](const QosSubrule& subrule) {
      // The count covers the whole map and includes attempts that the back end refuses: a range
      // tried whole and then as three blocks counts four. The 65534th call still reaches the hook,
      // the 65535th does not.
      if (++subrules_ > maxSubrules) return aclCreateErrorNoResource;
      return helper_.createIpAclSubrule(key.type, config, id, state_, *class_, key, subrule);
    };
    if (rule.action == Acl::remark) return true;
    if (rule.action == Acl::deny) return check(create({}));
    // Checked before the rule is expanded, so a rule refused here has no subrules written.
    if (const char* condition = unsupportedCondition(rule.filter)) {
      return fail(Mox::concat("rule ", sequence, " of ACL ", key.name, " matches ", condition,
                              ", which is not supported"));
    }
    return check(createSubrules(rule.filter, create));
  }

  bool check(AclCreateError error) { return error == aclCreateErrorNone || fail(describe(error)); }

  bool fail(const std::string& reason) {
    // Needs class_, so beginClass must have run before any step that can fail.
    error_ = Mox::concat("class ", class_->key.cmapName, ": ", reason);
    return false;
  }

  KytHelper::QosAclHelper& helper_;
  const QosPolicyMapState& state_;
  std::vector<QosClassAcl>& created_;
  Mox::Ptr<QosClassData> class_;
  U32 subrules_ = 0;
  std::string error_;
};

}  // namespace

std::optional<Acl::AclType> aclTypeOf(const Qos::ClassMatch& match) {
  if (match.option == Qos::matchIpAccessGroup) return Acl::ip;
  if (match.option == Qos::matchIpv6AccessGroup) return Acl::ipv6;
  return std::nullopt;
}

AclConfigs aclsOf(const Qos::PolicyMapConfig& config, const Acl::Config& aclConfig) {
  AclConfigs acls;
  for (const auto& [priority, policyClass] : config.classPrio()) {
    const auto type = aclTypeOf(policyClass.match);
    if (auto acl = type ? aclConfig.acl(*type, policyClass.match.aclName) : nullptr) {
      // An ACL named by two classes is listed twice, and versionOf then hashes it twice.
      acls.push_back(std::move(acl));
    }
  }
  return acls;
}

U32 versionOf(const Qos::PolicyMapConfig& config, const AclConfigs& acls) {
  // The versions of ACLs count up from 1.
  constexpr U32 beyondAcls = 1u << 31;
  U32 version = config.version();
  for (const auto& acl : acls) {
    // Each step hashes the result of the one before, so the order of the ACLs counts as well as
    // their ids. An ACL without a current configuration adds nothing.
    if (acl->currCfg()) version = Mox::oneAtATimeHash(version, acl->currCfg()->id().id());
  }
  // The top bit also keeps the result from being 0. A map of version 5 without ACLs gives
  // 0x80000005.
  return version | beyondAcls;
}

std::string createQosRules(KytHelper::QosAclHelper& helper, QosPolicyMapState& state,
                           const Qos::PolicyMapConfig& config, std::vector<QosClassAcl>& created) {
  // Must come before the first class is written, because forEachFamily reads the families back
  // from the state.
  state.pmapAclTypesIs(aclTypesOf(config));
  MapWriter writer(helper, state, created);
  for (const auto& [priority, policyClass] : config.classPrio()) {
    if (!writer.writeClass(priority, policyClass)) return writer.error();
  }
  // The result can be ignored here: error() is empty after success and holds the reason after a
  // failure. Nothing is undone on failure; what the back end saw stays listed in created.
  writer.writeDefault(config.classActionDefault());
  return writer.error();
}

}  // namespace Kyt
