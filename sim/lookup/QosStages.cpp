// When the QoS databases are searched, and the marking and the policer that a hit stands for.

#include "sim/lookup/Meters.h"
#include "sim/lookup/Pipeline.h"

namespace Sim {
namespace {

using enum AradTcam::Database;

bool ipv4(const Frame& frame) { return frame.packet.isIpv4(); }
bool notIpv4(const Frame& frame) { return !ipv4(frame); }
bool ipv6(const Frame& frame) { return frame.packet.isIpv6(); }

/// An IPv6 packet can hit in several databases. The first to set an outcome keeps it.
void decode(const Frame& frame, const Hit& hit, Result& result) {
  constexpr U32 ecnBits = 2;
  if (const auto tos = hit.value(TcamAction::dscp))
    result.outcomes.emplace("dscp", *tos >> ecnBits);
  if (const auto tc = hit.value(TcamAction::trafficClass)) {
    result.outcomes.emplace("trafficClass", *tc);
  }
  decodePolicer(frame, hit, result);
}

}  // namespace

void addQosStages(Pipeline& pipeline) {
  pipeline.add({dbIpQos, Phase::ingress, ipv4, decode});
  pipeline.add({dbIp6Qos, Phase::ingress, ipv6, decode});
  pipeline.add({dbIp6QosIsem, Phase::ingress, ipv6, decode});
  pipeline.add({dbMacQos, Phase::ingress, notIpv4, decode});
  pipeline.add(TcamQualifier::qosSelector, [](const Frame& f) { return f.keyGenBits(24, 5); });
  pipeline.add(TcamQualifier::qosPolicyId,
               [](const Frame& f) -> U64 { return f.policyBits(0, 5); });
  pipeline.add(TcamQualifier::l4OpsQos, [](const Frame& f) -> U64 { return f.l4RangeBits(); });
}

}  // namespace Sim
