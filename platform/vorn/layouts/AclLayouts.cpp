#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {
namespace {

using enum TcamQualifier;
using A = TcamAction;

const std::vector<ActionField> ingressActions = {
    {A::trap, 0, 12}, {A::counter, 12, 18}, {A::vsiOverride, 30, 1}};

void addMacLayout(LayoutSet& layouts) {
  const bool tcCounters = layouts.profile().name == TcamProfile::tcCounters;
  const TcamQualifier selector = tcCounters ? macPaclTcCountersSelector : macPaclSelector;

  // The loop-protect and snoop entries live here too, and need the in port and three more actions.
  std::vector<ActionField> actions = ingressActions;
  actions.insert(actions.end(),
                 {{A::vxlanSnoop, 31, 1}, {A::userHeaderOverride, 32, 1}, {A::policerId, 33, 4}});
  layouts.add({dbMacPacl,
               {{{macSaLow, 32}, {macDaLow, 32}, {etherType, 16}},
                {{macSaHigh, 16, 32},
                 {macDaHigh, 16, 32},
                 {vlan, 12},
                 {innerVlan, 12},
                 {inPort, 8},
                 {selector, 6}}},
               actions});
}

void addIpv4Layouts(LayoutSet& layouts) {
  const KeyRun addresses = {{ipv4Sip, 32}, {ipv4Dip, 32}, {l4SrcPort, 16}};
  const KeyRun header = {{l4DstPort, 16}, {ipv4Protocol, 8}, {ipv4Tos, 8}, {ipv4Ttl, 8}};
  const KeyRun ingress = header + KeyRun{{ipv4TcpFlags, 6}, {ipv4Fragment, 1}};

  layouts.add(
      {dbIpPacl, {addresses, ingress + KeyRun{{l4Ops, 24}, {ipPaclSelector, 5}}}, ingressActions});
  layouts.add({dbIpRacl, {addresses, ingress + KeyRun{{l4Ops, 18}, {vlan, 12}}}, ingressActions});
  layouts.add({dbIpSubIntfAcl,
               {addresses, ingress + KeyRun{{l4Ops, 18}, {ipSubIntfPolicyId, 5}}},
               ingressActions});

  // No TCP flags here: an egress "established" rule is one entry, which relies on `l4Flags`.
  layouts.add({dbIpEgressAcl,
               {addresses, header + KeyRun{{l4Flags, 8}, {egressAclPmfData, 5}, {outVsi, 12}}},
               egressActionFields(layouts.fapType())});
}

void addIpv6Layouts(LayoutSet& layouts) {
  const KeyRun sourceLow = {{ipv6Sip0, 32}, {ipv6Sip1, 32}, {ipv6NextHeader, 8}};
  const KeyRun sourceHigh = {{ipv6Sip2, 32}, {ipv6Sip3, 32}, {ipv6TcpFlags, 6}};
  const KeyRun destinationLow = {{ipv6Dip0, 32}, {ipv6Dip1, 32}, {l4SrcPort, 16}};
  const KeyRun destinationHigh = {{ipv6Dip2, 32}, {ipv6Dip3, 32}, {l4DstPort, 16}};
  const KeyRun trafficClass = {{ipv6TrafficClass, 8}};
  const auto add = [&](Database db, const KeyRun& low, const KeyRun& high) {
    layouts.add({db,
                 {sourceLow + low, sourceHigh + high, destinationLow, destinationHigh},
                 ingressActions});
  };

  add(dbIp6Pacl, trafficClass, {{ipv6L4Ops, 3}, {ip6PaclSelector, 5}});
  // The VLAN leaves no room beside the TCP flags, which move into the place of the traffic class.
  layouts.add({dbIp6Racl,
               {sourceLow + KeyRun{{ipv6TcpFlags, 6}},
                {{ipv6Sip2, 32}, {ipv6Sip3, 32}, {vlan, 12}},
                destinationLow,
                destinationHigh},
               ingressActions});
  add(dbIp6SubIntfAcl, trafficClass, {{vsiProfile, 4}, {ip6SubIntfPolicyId, 1}});
  // Egress IPv6 ACLs are looked up in the ingress pipeline, after a recycling pass.
  add(dbIp6EgressSharedAcl, trafficClass, {{egressIp6PolicyId, 10}});
}

}  // namespace

/// These positions make the words that invalidate an egress action read as "permit, no counter".
std::vector<ActionField> egressActionFields(FapType fapType) {
  if (fapType == FapType::jericho) {
    return {{A::egressActionIndex, 0, 9},
            {A::acePointer, 10, 12},
            {A::egressActionValid, 22, 2},
            {A::counterProfile, 24, 1}};
  }
  return {{A::egressActionValid, 0, 2},
          {A::acePointer, 8, 12},
          {A::egressActionIndex, 20, 8},
          {A::counterProfile, 28, 1}};
}

void addAclLayouts(LayoutSet& layouts) {
  addMacLayout(layouts);
  addIpv4Layouts(layouts);
  addIpv6Layouts(layouts);
}

}  // namespace Hardware::Vorn::AradTcam
