#pragma once

// The entry point of the plug-in, for the switch software that hosts it (docs/integration.md).
//
//     dlopen("<prefix>/lib/libVornAclAgent.so", RTLD_NOW | RTLD_LOCAL);
//     auto agent = Mox::dynamicCast<AgentBase::CAgent>(
//         Mox::createEntity(VornAcl::agentType, VornAcl::agentName));
//     agent->run(database);
//
// Loading the plug-in registers the agent's type with `Mox::TypeRegistration`; the plug-in exports
// no symbol of its own. These names are stable across releases.

namespace VornAcl {

/// The plug-in's file, in the installed library folder.
inline constexpr const char* plugInFile = "libVornAclAgent.so";
/// The type that loading the plug-in registers, for `Mox::createEntity`.
inline constexpr const char* agentType = "Hardware::Vorn::AradAcl::VornAclAgent";
/// The name that the agent is created with.
inline constexpr const char* agentName = "VornAcl";

}  // namespace VornAcl
