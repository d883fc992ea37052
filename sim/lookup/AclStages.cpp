// When the ACL databases are searched, and what selects an ACL in each. An ACL ends in an entry
// that drops everything, so a gate that lets the wrong packet in drops that packet.

#include "sim/lookup/Pipeline.h"

namespace Sim {
namespace {

using enum AradTcam::Database;
using Q = TcamQualifier;

bool anyFrame(const Frame&) { return true; }
bool ipv4(const Frame& frame) { return frame.packet.isIpv4(); }
bool ipv6(const Frame& frame) { return frame.packet.isIpv6(); }
bool routedIpv4(const Frame& frame) { return ipv4(frame) && frame.context.routed(); }
bool routedIpv6(const Frame& frame) { return ipv6(frame) && frame.context.routed(); }

/// Only the built-in entry for the virtual router's MAC address has this action.
void decodeSnoop(const Frame&, const Hit& hit, Result& result) {
  if (hit.field(TcamAction::vxlanSnoop)) {
    result.outcomes["virtualMacPolicer"] = hit.field(TcamAction::policerId);
  }
}

constexpr Stage stages[] = {
    {dbMacPacl, Phase::ingress, anyFrame, decodeSnoop},
    {dbIpPacl, Phase::ingress, ipv4},
    {dbIp6Pacl, Phase::ingress, ipv6},
    {dbIpRacl, Phase::ingress, routedIpv4},
    {dbIp6Racl, Phase::ingress, routedIpv6},
    {dbIpSubIntfAcl, Phase::ingress, routedIpv4},
    {dbIp6SubIntfAcl, Phase::ingress, routedIpv6},
    // The out port's ACL and the out VLAN's share a database, and both act.
    {dbIpEgressAcl, Phase::egress, ipv4, nullptr, Q::egressAclPmfData, true},
    {dbIpEgressAcl, Phase::egress, routedIpv4, nullptr, Q::egressAclPmfData, false},
    {dbIp6EgressSharedAcl, Phase::egress, routedIpv6},
};

U64 outVsi(const Frame& frame) {
  const PeerSettings& settings = frame.chip.settings();
  const auto label = settings.egressAclLabels.find(frame.context.outVlan);
  if (label != settings.egressAclLabels.end()) return label->second;
  return settings.egressAclSharing ? 0 : frame.context.outVlan;
}

U64 egressIp6PolicyId(const Frame& frame) {
  const Wevin::IntfId floodPort = Wevin::L3FloodIntfId::make(frame.chip.fapId(), 0);
  return frame.policyBits(floodPort, frame.context.outVlan, 17, 10);
}

constexpr std::pair<TcamQualifier, Pipeline::Source> selectors[] = {
    {Q::ipPaclSelector, [](const Frame& f) { return f.keyGenBits(0, 5); }},
    {Q::macPaclSelector, [](const Frame& f) { return f.keyGenBits(6, 6); }},
    {Q::macPaclTcCountersSelector, [](const Frame& f) { return f.keyGenBits(6, 6); }},
    {Q::ip6PaclSelector, [](const Frame& f) { return f.keyGenBits(32, 5); }},
    {Q::ipSubIntfPolicyId, [](const Frame& f) -> U64 { return f.policyBits(10, 5); }},
    {Q::ip6SubIntfPolicyId, [](const Frame& f) -> U64 { return f.policyBits(15, 1); }},
    {Q::egressAclPmfData,
     [](const Frame& f) -> U64 { return f.chip.pmfData(f.context.out.fapPortId) & 0x1F; }},
    {Q::outVsi, outVsi},
    {Q::egressIp6PolicyId, egressIp6PolicyId},
};

}  // namespace

void addAclStages(Pipeline& pipeline) {
  for (const Stage& stage : stages) pipeline.add(stage);
  for (const auto& [qualifier, source] : selectors) pipeline.add(qualifier, source);
}

}  // namespace Sim
