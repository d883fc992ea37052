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

void decodeEgress(const Frame&, const Hit& hit, Result& result) {
  if (const auto tc = hit.value(TcamAction::trafficClass)) result.outcomes["egressTc"] = *tc;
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
}

}  // namespace Sim
