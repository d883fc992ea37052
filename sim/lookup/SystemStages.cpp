// When the system databases are searched, and what their actions mean besides traps and drops.

#include "sim/lookup/Pipeline.h"

namespace Sim {
namespace {

using enum AradTcam::Database;

bool anyFrame(const Frame&) { return true; }
bool ipv6(const Frame& frame) { return frame.packet.isIpv6(); }
bool mpls(const Frame& frame) { return frame.packet.mpls.has_value(); }
bool ipv4OrNonIp(const Frame& frame) { return !ipv6(frame) && !mpls(frame); }

void decodeIngress(const Frame&, const Hit& hit, Result& result) {
  if (hit.field(TcamAction::policerEnable)) {
    result.outcomes["systemPolicer"] = hit.field(TcamAction::policerId);
  }
  if (const auto ecn = hit.value(TcamAction::ecn)) result.outcomes["ecnState"] = *ecn;
}

/// A packet that is longer than the out port's MTU gets the action profile 7, with a valid bit.
U64 egressActionProfile(const Frame& frame) {
  constexpr U64 mtuProfile = 15;
  const U32 mtu = frame.chip.mtu(frame.context.out.fapPortId);
  return frame.packet.ip && mtu && frame.packet.ip->length > mtu ? mtuProfile : 0;
}

/// The port of the traffic manager that gets the packet in place of its out port.
std::optional<U32> outTmPort(const Chip& chip, const Hit& hit) {
  constexpr U32 noPort = 255;
  if (!chip.isArad()) return hit.value(TcamAction::egressActionIndex);
  const U32 port = hit.field(TcamAction::egressActionIndex);
  return port && port != noPort ? std::optional(port) : std::nullopt;
}

void decodeEgress(const Frame& frame, const Hit& hit, Result& result) {
  if (const auto tc = hit.value(TcamAction::trafficClass)) result.outcomes["egressTc"] = *tc;
  if (const auto port = outTmPort(frame.chip, hit)) result.outcomes["outTmPort"] = *port;
}

constexpr Stage stages[] = {
    {dbIpSystem, Phase::ingress, ipv4OrNonIp, decodeIngress},
    {dbIp6System, Phase::ingress, ipv6, decodeIngress},
    {dbMplsSystem, Phase::ingress, mpls},
    {dbEgressSystem, Phase::egress, anyFrame, decodeEgress},
};

}  // namespace

void addSystemStages(Pipeline& pipeline) {
  for (const Stage& stage : stages) pipeline.add(stage);
  pipeline.add(TcamQualifier::egressActionProfile, egressActionProfile);
}

}  // namespace Sim
