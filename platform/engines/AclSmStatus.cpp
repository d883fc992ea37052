// What the ACL engine tells: the status of each binding, rule counters, and the show command.

#include <cstdio>

#include "engines/AclSm.h"

namespace Kyt {
namespace {

void writeLine(U32 socket, const std::string& line) {
  dprintf(static_cast<int>(socket), "%s\n", line.c_str());
}

Acl::Action actionOf(Acl::AclType type, const Acl::AclSubConfig& config, Acl::UniqueId id) {
  if (type == Acl::mac) return config.macRuleById(id).action;
  return type == Acl::ip ? config.ipRuleById(id).action : config.ip6RuleById(id).action;
}

}  // namespace

void AclSm::publish(const Place& place) {
  const Binding& binding = bindings_.at(place);
  Acl::BindingStatus status{configuredName(place), binding.owner};
  if (status.aclName.empty()) {
    inputs_.aclStatusDp->bindingStatusDel(place);
    return;
  }

  const Instance* acl = binding.acl.ptr();
  const bool awaited = acl && unchecked_.contains(acl->key());
  if (binding.refusal || (acl && !awaited && acl->outcome.failed())) {
    const Outcome& outcome = binding.refusal ? binding.refusal->outcome : acl->outcome;
    status.state = Acl::BindingState::failed;
    status.errorCode = Mox::number(outcome.error);
    status.error = outcome.text;
  } else if (acl) {
    status.state = acl->unconfirmed.contains(place) ? Acl::BindingState::pending
                                                    : Acl::BindingState::installed;
  }
  inputs_.aclStatusDp->bindingStatusIs(place, status);
}

void AclSm::pollCounters() {
  Acl::StatusDp& status = *inputs_.aclStatusDp;
  std::set<Acl::UniqueId> counting;
  for (const auto& [key, acl] : instances_) {
    if (!acl->installed() || !helper_.aclCountersAllocated(acl)) continue;
    U32 ruleNum = 0;
    for (const auto& [sequence, id] : acl->config->ruleBySequence()) {
      const U64 matches = helper_.aclRuleCountersSinceLastPoll(acl, ruleNum++, id);
      status.ruleCountIs(id, status.ruleCount(id) + matches);
      counting.insert(id);
    }
  }
  for (const auto& [id, count] : status.ruleCount()) {
    if (!counting.contains(id)) status.ruleCountDel(id);
  }
}

void AclSm::showAcls(U32 unit, U32 socket, bool detail) const {
  const auto showRules = [&](const Mox::Ptr<Instance>& acl) {
    const Acl::AclType type = acl->key().type;
    U32 ruleNum = 0;
    for (const auto& [sequence, id] : acl->config->ruleBySequence()) {
      writeLine(socket, Mox::format("    %6d %s", sequence, actionOf(type, *acl->config, id)));
      if (type == Acl::mac) {
        helper_.showMacAclRule(unit, socket, acl, ruleNum++, id);
      } else {
        helper_.showIpAclRule(unit, socket, acl, ruleNum++, id);
      }
    }
  };

  for (Acl::AclType type : Mox::enumerators<Acl::AclType>()) {
    writeLine(socket, Mox::concat(type, " ACLs"));
    helper_.showAclTypeHeader(unit, socket, type);
    for (const auto& [key, acl] : instances_) {
      if (key.type != type) continue;
      std::string line =
          Mox::format("  %s %s, %d rules, %s, on", key.name, key.direction, acl->numRules(),
                      acl->outcome.text.empty() ? "pending" : acl->outcome.text);
      for (const Place& place : acl->places) line += " " + place.intfId.shortName();
      writeLine(socket, line);
      helper_.showAclHeader(unit, socket, detail, acl);
      if (detail) showRules(acl);
    }
  }
}

}  // namespace Kyt
