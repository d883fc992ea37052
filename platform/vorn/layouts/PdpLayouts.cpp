/*
 * Adds the five databases that pick a policer and a QoS counter by the IPv4, IPv6, non-IP, MPLS or
 * tunnel fields of a packet. Each key has two runs, put together from shared pieces that build on
 * one another: `selector`, `forwarded`, `routed`.
 */
#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {

void addPdpLayouts(LayoutSet& layouts) {
  using enum TcamQualifier;
  // The two fields lie back to back, 17 bits each, 34 in all.
  const std::vector<ActionField> actions = {{TcamAction::policer, 0, 17},
                                            {TcamAction::qosCounter, 17, 17}};
  // It leads the first run of all five keys, so it has the same place in each.
  const KeyRun selector = {{pdpSelector, 5}};
  const KeyRun forwarded = selector + KeyRun{{destination, 19}};
  const KeyRun routed = forwarded + KeyRun{{fwdType, 4}, {l4SrcPort, 16}, {l4DstPort, 16}};

  const KeyRun ipv4 = {
      {ipv4Dip, 32}, {ipv4Protocol, 8}, {ipv4Ttl, 8}, {ipv4Options, 1}, {parsedNextProtocol, 4}};
  layouts.add({dbPdpIp, {routed, ipv4}, actions});

  const KeyRun ipv6 = {{ipv6McastPrefix, 16}, {ipv6NextHeader, 8}, {ipv6HopLimit, 8}};
  layouts.add({dbPdpIp6, {routed, ipv6}, actions});

  const KeyRun srcMac = {{macSaLow, 32}, {macSaHigh, 16, 32}};
  const KeyRun dstMac = {{macDaLow, 32}, {macDaHigh, 16, 32}};
  const KeyRun etherTypes = {{etherType, 16}, {parsedEtherType, 4}};
  // This builds on `forwarded`, not `routed`: 24 + 48 bits make 72, while the 60 bits of `routed`
  // would bring the run to 108.
  layouts.add({dbPdpNonIp, {forwarded + srcMac, dstMac + etherTypes}, actions});

  layouts.add({dbPdpMpls, {selector, {{mplsTtl, 8}, {lemLookup2Found, 1}}}, actions});

  const KeyRun outer = {{parsedEtherType, 4},
                        {parsedNextProtocol, 4},
                        {vxlanUdpPort, 16},
                        {ttLookup0Found, 1},
                        {ttLookup1Found, 1}};
  const KeyRun inner = {{fwdHdrOffsetIndex, 3},
                        {fwdHdrOffsetValue0Base, 32},
                        {vxlanInnerEtherType, 4},
                        {vxlanInnerIpTtl, 8},
                        {vxlanInnerIpOptions, 1}};
  layouts.add({dbPdpTunnel, {selector + outer, inner}, actions});
}

}  // namespace Hardware::Vorn::AradTcam
