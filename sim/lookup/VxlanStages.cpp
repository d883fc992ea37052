// Tunnel termination. Whether the tunnel's far end and its network are known is for the context to
// say.

#include "sim/lookup/Pipeline.h"

namespace Sim {
namespace {

bool tunnelled(const Frame& frame) { return frame.packet.tunnel != Tunnel::none; }

void decode(const Frame&, const Hit& hit, Result& result) {
  for (const auto& [action, name] :
       {std::pair(TcamAction::bytesToStrip, "strippedBytes"),
        std::pair(TcamAction::egressLearn, "learn"), std::pair(TcamAction::orientation, "hub")}) {
    if (const auto value = hit.value(action)) result.outcomes[name] = *value;
  }
  if (hit.field(TcamAction::policerEnable)) {
    result.outcomes["tunnelPolicer"] = hit.field(TcamAction::policerId);
  }
}

}  // namespace

void addVxlanStages(Pipeline& pipeline) {
  pipeline.add({AradTcam::dbTunnelTermination, Phase::ingress, tunnelled, decode});
}

}  // namespace Sim
