#pragma once

#include <string>

#include "system/SwitchTest.h"

/// An IPv4 ACL that denies what comes from the prefix and permits the rest.
inline Json denying(const std::string& prefix) {
  return Json::array({{{"action", "deny"}, {"src", prefix}}, {{"action", "permit"}}});
}

/// A request of a test's sequence, and whether the switch is to refuse it.
struct Step {
  /// What the request is, as a failure shows it.
  std::string what;
  /// Null, where a test allows it, for a warm restart of the agent.
  Json request;
  /// The place that the switch's refusal names first, if it is to refuse.
  std::string refusedAt;
};

/// The IPv4 ACL's new rules.
inline Step editOf(const std::string& name, const Json& rules, const std::string& refusedAt = "") {
  return {Mox::concat("acl ", name, " ", rules.dump()), SwitchTest::aclRequest("ipv4", name, rules),
          refusedAt};
}
