#pragma once

// Counts after a history against those of a fresh switch: each count must rise by as much on both
// after the same packets.

#include <functional>

#include "system/SwitchTest.h"

/// Builds the switch anew from nothing, with `configuration` made while the agent is down, starts
/// the agent, cold, and measures.
inline Json afresh(SwitchTest& test, const std::vector<Json>& configuration,
                   const std::function<Json()>& measure) {
  test.wipe();
  test.killAgent();
  for (const Json& request : configuration) test.must(request);
  test.restart();
  EXPECT_EQ(test.status()["start"], "cold");
  return measure();
}

/// Each count of `after` less the same count of `before`, in lists and objects alike.
inline Json rise(const Json& before, const Json& after) {
  if (after.is_number()) return after.get<U64>() - before.get<U64>();
  Json risen = after;
  for (auto& [key, value] : risen.items()) {
    value = rise(before.is_array() ? before[std::stoul(key)] : before[key], value);
  }
  return risen;
}
