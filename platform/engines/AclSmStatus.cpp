// What the ACL engine tells: the status of each binding, rule counters, and the show command.

#include <algorithm>
#include <cstdio>
#include <optional>

#include "engines/AclRules.h"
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

/// Where a member's state ranks in its port-channel's status: the lowest wins. An inactive member
/// does not count.
std::optional<U32> memberRank(Acl::BindingState state) {
  using enum Acl::BindingState;
  // The rank is the index in this list: failed is 0, pending 3, installed 4. A state that is
  // missing from it would get 5 and so rank behind installed.
  constexpr Acl::BindingState order[] = {failed, waitingForRouting, waitingForChip, pending,
                                         installed};
  if (state == inactive) return std::nullopt;
  return static_cast<U32>(std::ranges::find(order, state) - order);
}

}  // namespace

// Works the status out anew, stores it, then does the same for the port-channel that owns the
// place. The member goes first because portChannelStatus reads the stored states of members. The
// recursion stops at an interface that is its own owner, or at an owner without a binding.
void AclSm::publish(const Place& place) {
  const Binding& binding = bindings_.at(place);
  statusIs(place, binding,
           Wevin::isPortChannel(place.intfId) ? portChannelStatus(place, binding)
                                              : statusAt(place, binding));
  publishSleeping(place);
  const Place owner{binding.owner, place.type, place.direction};
  if (owner != place && bindings_.contains(owner)) publish(owner);
}

void AclSm::statusIs(const Place& place, const Binding& binding, const Acl::BindingStatus& status) {
  const Place lag{binding.owner, place.type, place.direction};
  const bool member = binding.owner && binding.owner != place.intfId;
  // memberStates_ files a member under the rank of its published state, so the old entry must go
  // while that state can still be read, and the new one follows the change. From pending to
  // installed, {3, member} goes out and {4, member} comes in. In another order the entry with 3
  // would stay behind and hold the port-channel at pending.
  if (member) memberStateDel(lag, place);
  if (status.aclName.empty()) {
    inputs_.aclStatusDp->bindingStatusDel(place);
  } else {
    inputs_.aclStatusDp->bindingStatusIs(place, status);
  }
  if (member) memberStateIs(lag, place);
}

void AclSm::memberStateDel(const Place& lag, const Place& member) {
  const Acl::BindingStatus* published = inputs_.aclStatusDp->bindingStatus().find(member);
  if (!published) return;
  const std::optional<U32> rank = memberRank(published->state);
  if (!rank) return;
  const auto states = memberStates_.find(lag);
  if (states == memberStates_.end()) return;
  states->second.erase({*rank, member});
  // No empty set is left behind, so portChannelStatus can take the first element of a set that it
  // finds.
  if (states->second.empty()) memberStates_.erase(states);
}

// A member with no published status yet gets no entry here; statusIs adds it once there is one.
void AclSm::memberStateIs(const Place& lag, const Place& member) {
  const Acl::BindingStatus* published = inputs_.aclStatusDp->bindingStatus().find(member);
  if (!published) return;
  if (const std::optional<U32> rank = memberRank(published->state)) {
    memberStates_[lag].insert({*rank, member});
  }
}

void AclSm::publishSleeping(const Place& place) {
  const Mox::Name own = inputs_.aclIntfConfig->intfAcl(place);
  // An ACL configured on the interface itself sleeps while a port-channel owns the interface.
  // Without an own ACL, or once the interface is its own owner again, the entry is withdrawn.
  if (own.empty() || ownerOf(place.intfId) == place.intfId) {
    inputs_.aclStatusDp->sleepingBindingStatusDel(place);
    return;
  }
  Acl::BindingStatus status{own, place.intfId};
  status.state = Acl::BindingState::waitingForPortChannelExit;
  inputs_.aclStatusDp->sleepingBindingStatusIs(place, status);
}

bool AclSm::failsAt(const Instance& acl, const Place& place) const {
  if (!acl.outcome.failed()) return false;
  const Mox::Name unit = helper_.intfUnitName(place.intfId);
  // A failure that names no units counts everywhere, as does one at an interface whose unit is
  // unknown. With units {A}, a place on A fails and a place on B does not.
  return unit.empty() || acl.outcome.units.empty() || std::ranges::count(acl.outcome.units, unit);
}

// A failure that the back end places on some units leaves the interfaces of the others as they
// are: their chips hold the ACL.
Acl::BindingStatus AclSm::statusAt(const Place& place, const Binding& binding) const {
  Acl::BindingStatus status{configuredName(place), binding.owner};
  if (status.aclName.empty()) return status;

  const Instance* acl = binding.acl.ptr();
  // While the ACL is in unchecked_, its outcome is about to be asked for again, so an earlier
  // failure is not reported from it.
  const bool awaited = acl && unchecked_.contains(acl->key());
  Outcome failure;
  // A refusal kept on the binding outranks the ACL's own outcome: the place may by now hold an ACL
  // that works, such as the version from before a restart, and must still show why the configured
  // one was refused.
  if (binding.refusal) {
    failure = binding.refusal->outcome;
  } else if (acl && !awaited && failsAt(*acl, place)) {
    failure = acl->outcome;
    const Mox::Name unit = helper_.intfUnitName(place.intfId);
    // An interface reads the part of the failure that concerns its own unit.
    if (!unit.empty() && !failure.units.empty()) failure.text = failure.textAt(unit);
  }
  if (failure.failed()) {
    status.state = Acl::BindingState::failed;
    status.errorCode = Mox::number(failure.error);
    status.error = failure.text;
  } else if (helper_.intfAwaitsUnit(place.intfId)) {
    status.state = Acl::BindingState::waitingForChip;
  } else if (acl && acl->unconfirmed.contains(place)) {
    status.state = Acl::BindingState::pending;
  } else if (acl) {
    status.state = helper_.intfAwaitsRouting(place.intfId, binding.acl)
                       ? Acl::BindingState::waitingForRouting
                       : Acl::BindingState::installed;
  }
  return status;
}

Acl::BindingStatus AclSm::portChannelStatus(const Place& place, const Binding& binding) const {
  Acl::BindingStatus status = statusAt(place, binding);
  // A failure of the port-channel's own binding stands, whatever its members report.
  if (status.aclName.empty() || status.state == Acl::BindingState::failed) return status;
  // The worst state of the members wins, and of those in one state the first.
  const auto states = memberStates_.find(place);
  if (states == memberStates_.end()) return status;
  // The set is ordered by rank and then by place, so its first element is the worst member. Its
  // state and error replace the port-channel's own, while the ACL name stays. With no ranked
  // member the port-channel keeps its own status.
  const Acl::BindingStatus worst =
      inputs_.aclStatusDp->bindingStatus(states->second.begin()->second);
  status.state = worst.state;
  status.errorCode = worst.errorCode;
  status.error = worst.error;
  return status;
}

void AclSm::pollCounters() {
  Acl::StatusDp& status = *inputs_.aclStatusDp;
  std::set<Acl::UniqueId> counting;
  for (const auto& [key, acl] : instances_) {
    // An ACL built again as it is goes on counting from where it was.
    if (acl->rebuilding) {
      // buildRules has cleared the installed mark, so without this the counts would be dropped
      // below while the rebuild runs.
      for (const auto& [sequence, id] : acl->config->ruleBySequence()) counting.insert(id);
    }
    if (!acl->installed() || !helper_.aclCountersAllocated(acl)) continue;
    addCounts(*acl);
    for (const auto& [sequence, id] : acl->config->ruleBySequence()) counting.insert(id);
  }
  for (const auto& [id, count] : status.ruleCount()) {
    if (!counting.contains(id)) status.ruleCountDel(id);
  }
}

void AclSm::addCounts(const Instance& acl) {
  Acl::StatusDp& status = *inputs_.aclStatusDp;
  const KytHelper::AclHelper::AclPtrConst self(&acl);
  U32 ruleNum = 0;
  for (const auto& [sequence, id] : acl.config->ruleBySequence()) {
    // Rule numbers follow the sequence order from 0, so sequences 10 and 20 are rules 0 and 1. The
    // final rule is built with the number after the last of these and is not counted here.
    const U64 matches = helper_.aclRuleCountersSinceLastPoll(self, ruleNum++, id);
    // The reading is added to the stored count, so keys that share a version of one ACL add up
    // under the same rule id.
    status.ruleCountIs(id, status.ruleCount(id) + matches);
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
      // A version kept from before a restart has rules that the configuration no longer holds.
      const std::string state = acl->holdsRestored          ? "kept from before the restart"
                                : acl->outcome.text.empty() ? "pending"
                                                            : acl->outcome.text;
      std::string line =
          Mox::format("  %s %s, %d rules, %s, on", key.name, key.direction, acl->numRules(), state);
      // Places that are moving to another ACL are in leaving and are not listed here, although
      // they may still be filtered by this one.
      for (const Place& place : acl->places) {
        line += ' ';
        line += place.intfId.shortName();
      }
      writeLine(socket, line);
      helper_.showAclHeader(unit, socket, detail, acl);
      // For a restored ACL, config is the refused version, so its rules would not be those that
      // the chips hold.
      if (detail && !acl->holdsRestored) showRules(acl);
    }
  }
}

}  // namespace Kyt
