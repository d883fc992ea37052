#pragma once

// The environment switches that more than one class asks about. Any value turns a switch on.

#include <cstdlib>

namespace Hardware::Vorn::AradAcl::Env {

/// The agent runs against models of the chips, and skips or changes what only hardware needs.
inline bool simulation() { return std::getenv("SIMULATION_VMID"); }
/// ACLs are recorded, not programmed.
inline bool dryRun() { return std::getenv("DRYRUN"); }
inline bool ignoreActiveFap() { return std::getenv("VORNACL_IGNORE_ACTIVEFAP"); }
/// Every VLAN counts as present on every active FAP.
inline bool ignoreVlanFapMembership() { return std::getenv("VORNACL_IGNORE_VLANFAPMEMBERSHIP"); }

}  // namespace Hardware::Vorn::AradAcl::Env
