#include "engines/KytPbrSm.h"

namespace Kyt {

using namespace PolicyMap;

namespace {

/// The group that a rule matches on; empty for none.
Mox::Name matchedGroup(const AclRuleKey& key, const ClassMapSmCommonData& classData) {
  switch (key.option) {
    case matchIpAccessGroup:
      return classData.getIpRule(key.aclName, {}, key.seqNum).filter.nexthopGroup;
    case matchIpv6AccessGroup:
      return classData.getIp6Rule(key.aclName, {}, key.seqNum).filter.nexthopGroup;
    default:
      return {};
  }
}

}  // namespace

KytPbrSm::KytPbrSm(Inputs inputs, Nexthops nexthops)
    : ServicePolicySm(std::move(inputs)), nexthops_(std::move(nexthops)) {
  allowMplsAclIs(true);
}

void KytPbrSm::start() {
  ServicePolicySm::start();
  react(inputs().policyConfig->pmapWatch([this](const Mox::Name&) { requestNexthops(); }));
  react(nexthops_.nexthopStatus->nexthopIndexWatch([this](const Mox::Name&) { reevaluate(); }));
  react(nexthops_.nexthopGroupStatus->nexthopGroupIndexWatch(
      [this](const Mox::Name& group) { handleNexthopGroup(group); }));
  requestNexthops();
}

void KytPbrSm::pbrConfigIs(const Mox::Ptr<const Pbr::Config>& pbrConfig) {
  pbrConfig_.notifierIs(pbrConfig, [this](const Pbr::Config& config) {
    pbrConfig_.add(config.dropUnresolvedNexthopWatch([this] { reevaluate(); }));
  });
  reevaluate();
}

Mox::Ptr<ClassMapSmCommonData> KytPbrSm::createClassData(const PolicyClass& config) const {
  return Mox::make<PbrClassMapSmCommonData>(config, resolve(config.actions));
}

const char* KytPbrSm::unsupportedCondition(const Acl::IpFilterBase& filter) const {
  return filter.payload.text.empty() ? nullptr : "matches the payload";
}

std::optional<ResolvedNexthop> KytPbrSm::resolve(const Actions& actions) const {
  if (actions.empty()) return std::nullopt;
  const auto& [kind, value] = *actions.begin();
  if (kind == ActionType::drop) return ResolvedNexthop();

  const Pbr::NexthopIndex index = kind == ActionType::setNexthopGroup
                                      ? nexthops_.nexthopGroupStatus->nexthopGroupIndex(value.name)
                                      : nexthops_.nexthopStatus->nexthopIndex(value.name);
  if (index.valid()) return ResolvedNexthop{kind, static_cast<U32>(index.value)};
  const auto& config = pbrConfig_.notifier();
  if (config && config->dropUnresolvedNexthop()) return ResolvedNexthop();
  return std::nullopt;
}

/// Asks the routing agent to resolve what the actions name.
void KytPbrSm::requestNexthops() {
  std::map<ActionType, std::set<Mox::Name>> named;
  for (const auto& [name, classes] : inputs().policyConfig->pmap()) {
    for (const PolicyClass& one : classes) {
      for (const auto& [kind, value] : one.actions) named[kind].insert(value.name);
    }
  }

  NexthopConfig& nexthops = *nexthops_.nexthopConfig;
  for (const auto& old : nexthops.nexthop()) {
    if (!named[ActionType::setNexthop].contains(old.key)) nexthops.nexthopDel(old.key);
  }
  for (const Mox::Name& name : named[ActionType::setNexthop]) nexthops.nexthopIs(name, true);

  NexthopGroupConfig& groups = *nexthops_.nexthopGroupConfig;
  for (const auto& old : groups.nexthopGroup()) {
    if (!named[ActionType::setNexthopGroup].contains(old.key)) groups.nexthopGroupDel(old.key);
  }
  for (const Mox::Name& name : named[ActionType::setNexthopGroup])
    groups.nexthopGroupIs(name, true);
}

void KytPbrSm::handleNexthopGroup(const Mox::Name& group) {
  forEachRule([&](const AclRuleKey& key, const PolicyDataPtr& data, const ClassDataPtr& classData) {
    if (matchedGroup(key, *classData) != group) return Mox::String8();
    return inputs().aclHelper->updateNexthopGroupMatch(key, data, classData);
  });
  reevaluate();
}

}  // namespace Kyt
