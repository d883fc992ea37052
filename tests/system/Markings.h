#pragma once

#include <vector>

#include "system/FreshSwitch.h"
#include "system/QosTest.h"

/// The dscp that each probe comes out with, or QosTest::unmarked.
inline std::vector<int> markingsOf(SwitchTest& test, const std::vector<Probe>& probes) {
  std::vector<int> seen;
  for (const Probe& probe : probes) {
    const auto outcomes = test.probeRequest(probe.request()).outcomes;
    seen.push_back(outcomes.contains("dscp") ? static_cast<int>(outcomes.at("dscp"))
                                             : QosTest::unmarked);
  }
  return seen;
}
