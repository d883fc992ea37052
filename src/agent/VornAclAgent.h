#pragma once

#include "runtime/AgentBase.h"
#include "runtime/Startup.h"

namespace Vorn::Interrupts {
class AgentInterruptData;
}

namespace Hardware::Vorn::AradAcl {

class VornAclAgentSm;

/// The plug-in's only entry point. The framework creates it by its type name and takes it through
/// `doInit` and `doMountsComplete`; the start-up machinery then calls `doStartAgent`.
class VornAclAgent : public AgentBase::CAgent {
 public:
  /// The agent's name in the start-up machinery's paths.
  static constexpr auto startupStateMountPoint = "VornAcl";

  using CAgent::CAgent;

  void doInit() override;
  void doMountsComplete(Kelbo::MountStatus mountStatus,
                        const Mox::Ptr<Kelbo::EntityManager>& entityManager) override;
  void doStage(const Mox::String& stageClass, const Mox::String& stageName) override;
  Mox::Ptr<Mox::Entity> privateEntity(const Mox::Name& entityName) const override;

  /// Hands the mounted entities to a new top state machine. Every mode starts the same way.
  void doStartAgent(Agent::StartupMode mode);
  void doCleanup();
  /// Describes the policy-map to the descriptor, once the agent is at work.
  void showTapAggPolicy(U32 fd, const Mox::Name& policyName, bool detail) const;

  MOX_ATTRIBUTE(Mox::Ptr<VornAclAgentSm>, vornAclAgentSm);
  MOX_CHILD(::Vorn::Interrupts::AgentInterruptData, agentInterruptData);
  MOX_ATTRIBUTE(Mox::Ptr<KytEzu::KytEzuAgentStartupSm>, agentStartupSm);
  MOX_ATTRIBUTE(Mox::Ptr<KytEzu::KytEzuAgentStartupHelper>, agentStartupHelper);
  MOX_ATTRIBUTE(Mox::Ptr<Kelbo::EntityManager>, mountGroup);
  MOX_ATTRIBUTE(Agent::StartupMode, startupMode);
};

}  // namespace Hardware::Vorn::AradAcl
