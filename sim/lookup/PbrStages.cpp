// Policy-based routing: a routed packet is sent through another FEC, or dropped.

#include "sim/lookup/Pipeline.h"
#include "vorn/DestinationId.h"

namespace Sim {
namespace {

bool routedIpv4(const Frame& frame) { return frame.context.routed() && frame.packet.isIpv4(); }
bool routedMpls(const Frame& frame) { return frame.context.routed() && frame.packet.mpls; }

/// The IPv6 lookup is a program of its own, which only ports with this profile bit run.
bool routedIpv6(const Frame& frame) {
  constexpr U32 policyProfileBit = 2;
  return frame.context.routed() && frame.packet.isIpv6() &&
         frame.chip.pmfProfile(frame.context.in.fapPortId) & policyProfileBit;
}

void decode(const Frame&, const Hit& hit, Result& result) {
  if (hit.field(TcamAction::pbrDrop)) {
    result.dropped = true;
  } else if (const std::optional<U32> destination = hit.value(TcamAction::destination)) {
    result.outcomes["nexthop"] = *destination ^ Vorn::DestinationId::fecPrefix;
  }
}

}  // namespace

void addPbrStages(Pipeline& pipeline) {
  pipeline.add({AradTcam::dbIpPbr, Phase::ingress, routedIpv4, decode});
  pipeline.add({AradTcam::dbIp6Pbr, Phase::ingress, routedIpv6, decode});
  pipeline.add({AradTcam::dbMplsPbr, Phase::ingress, routedMpls, decode});
  pipeline.add(TcamQualifier::pbrPolicyId,
               [](const Frame& f) -> U64 { return f.policyBits(5, 5); });
}

}  // namespace Sim
