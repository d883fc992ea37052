// Tap aggregation. The in port's key-gen variable alone selects the policy.

#include "sim/lookup/Pipeline.h"

namespace Sim {
namespace {

using enum AradTcam::Database;
using Q = TcamQualifier;

template <bool ipv6, bool labelled>
bool carriesIp(const Frame& frame) {
  const Packet& packet = frame.packet;
  return packet.ip && packet.ip->isIpv6() == ipv6 && packet.mpls.has_value() == labelled;
}

/// A frame can hit an IP rule and a MAC rule. The first, which is the IP rule, steers it.
void steer(const Frame&, const Hit& hit, Result& result) {
  const std::optional<U32> destination = hit.value(TcamAction::destination);
  if (!destination || !(*destination & Vorn::DestinationId::mcgPrefix)) return;
  const U32 multicastId = *destination & ~Vorn::DestinationId::mcgPrefix;
  if (!result.outcomes.emplace("multicastId", multicastId).second) return;

  if (const auto snoop = hit.value(TcamAction::snoop))
    result.outcomes["snoopStrength"] = *snoop >> 8;
  const std::optional<U32> tag = hit.value(TcamAction::vlanEditVid);
  if (tag && hit.value(TcamAction::vlanEditCommand)) result.outcomes["idTag"] = *tag;
}

constexpr Stage stages[] = {
    {dbIpTapAgg, Phase::ingress, carriesIp<false, false>, steer},
    {dbIpMplsTapAgg, Phase::ingress, carriesIp<false, true>, steer},
    {dbIp6TapAgg, Phase::ingress, carriesIp<true, false>, steer},
    {dbIp6MplsTapAgg, Phase::ingress, carriesIp<true, true>, steer},
    {dbMacTapAgg, Phase::ingress, [](const Frame&) { return true; }, steer},
};

}  // namespace

void addTapAggStages(Pipeline& pipeline) {
  for (const Stage& stage : stages) pipeline.add(stage);
  pipeline.add(Q::ipTapAggSelector, [](const Frame& f) { return f.keyGenBits(48, 5); });
  pipeline.add(Q::macTapAggSelector, [](const Frame& f) { return f.keyGenBits(54, 5); });
  pipeline.add(Q::ip6TapAggSelector, [](const Frame& f) { return f.keyGenBits(59, 5); });
}

}  // namespace Sim
