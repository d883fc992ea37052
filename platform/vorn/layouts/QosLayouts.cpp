#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {
namespace {

using enum TcamQualifier;

const std::vector<ActionField> qosActions = {
    {TcamAction::trafficClass, 0, 4}, {TcamAction::dscp, 4, 9}, {TcamAction::policer, 13, 17}};

/// What the profiles do with the bits that the IPv4 header leaves.
KeyRun ipv4Extras(const std::string& profile) {
  if (profile == TcamProfile::qos) return {{l4OpsQos, 7}, {fwdType, 4}, {vlan, 12}};
  if (profile == TcamProfile::tcCounters) return {{ipLength, 16}};
  return {{l4Ops, 24}};
}

/// No rule matches the sixth TCP flag, URG, and there is no room for it.
void addIpv4Layout(LayoutSet& layouts) {
  const KeyRun header = {{l4DstPort, 16},   {ipv4Protocol, 8}, {ipv4Tos, 8},     {ipv4Ttl, 8},
                         {ipv4TcpFlags, 5}, {ipv4Fragment, 1}, {qosSelector, 5}, {qosPolicyId, 5}};
  layouts.add({dbIpQos,
               {{{ipv4Sip, 32}, {ipv4Dip, 32}, {l4SrcPort, 16}},
                header + ipv4Extras(layouts.profile().name)},
               qosActions});
}

/// The VLAN and the range checkers of the "qos" profile cost the last word of the source address.
void addIpv6Layout(LayoutSet& layouts, Database db, TcamQualifier selector) {
  const KeyRun always = {{ipv6Sip1, 32}, {ipv6TcpFlags, 6}, {selector, 5}};
  const KeyRun extras = layouts.profile().name == TcamProfile::qos
                            ? KeyRun{{ipv6L4Ops, 24}, {vlan, 12}}
                            : KeyRun{{ipv6Sip0, 32}};
  layouts.add({db,
               {always + extras,
                {{ipv6Sip2, 32}, {ipv6Sip3, 32}, {ipv6NextHeader, 8}, {ipv6TrafficClass, 8}},
                {{ipv6Dip0, 32}, {ipv6Dip1, 32}, {l4SrcPort, 16}},
                {{ipv6Dip2, 32}, {ipv6Dip3, 32}, {l4DstPort, 16}}},
               qosActions});
}

}  // namespace

void addQosLayouts(LayoutSet& layouts) {
  addIpv4Layout(layouts);
  addIpv6Layout(layouts, dbIp6Qos, qosSelector);
  addIpv6Layout(layouts, dbIp6QosIsem, qosPolicyId);
  layouts.add(
      {dbMacQos,
       {{{qosSelector, 5}, {qosPolicyId, 5}, {fwdType, 4}, {vlan, 12}, {parsedEtherType, 4}}, {}},
       qosActions});
}

}  // namespace Hardware::Vorn::AradTcam
