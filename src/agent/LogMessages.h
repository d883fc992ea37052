#pragma once

// Every message that the agent logs, by feature.

#include "trace/Log.h"

namespace Hardware::Vorn::AradAcl {

// The agent

// TCAM entries

// Rule compilation

// ACLs

// Policy-based routing

// QoS and the control-plane policy

// Mirroring

// Tap aggregation

// System ACEs

// Port filters

}  // namespace Hardware::Vorn::AradAcl
