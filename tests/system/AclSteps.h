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
  /// Null for a warm restart of the agent.
  Json request;
  /// The place that the switch's refusal names first, if it is to refuse.
  std::string refusedAt;
};

/// The IPv4 ACL's new rules.
inline Step editOf(const std::string& name, const Json& rules, const std::string& refusedAt = "") {
  return {Mox::concat("acl ", name, " ", rules.dump()), SwitchTest::aclRequest("ipv4", name, rules),
          refusedAt};
}

/// Makes the step's request, or restarts the agent for a null one; a refusal must name its place.
inline void make(SwitchTest& test, const Step& step) {
  SCOPED_TRACE(step.what);
  if (step.request.is_null()) {
    test.restart();
  } else if (!step.refusedAt.empty()) {
    EXPECT_THAT(test.refusal(step.request), testing::HasSubstr(" on " + step.refusedAt + ": "));
  } else {
    test.must(step.request);
  }
}
