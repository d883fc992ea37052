#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {
namespace {

using enum TcamQualifier;
using A = TcamAction;

// The ingress databases share a bank with each other and with tunnel termination, which has the
// prefix 3.
constexpr U8 prefixLen = 2;
constexpr U8 ipPrefix = 0, ip6Prefix = 1, mplsPrefix = 2;

/// IPv6 entries carry actions that were built for the IPv4 database, so both have these. They fill
/// an Arad's two action words exactly.
const std::vector<ActionField> ipActions = {{A::trap, 0, 12},          {A::snoop, 12, 10},
                                            {A::ecn, 22, 3},           {A::userHeader, 25, 9},
                                            {A::policerEnable, 34, 1}, {A::policerId, 35, 4},
                                            {A::vsiOverride, 39, 1}};

void addIngressLayouts(LayoutSet& layouts) {
  const KeyRun ports = {{l4DstPort, 16}, {l4SrcPort, 16}};
  const KeyRun earlierStages = {
      {destination, 19}, {cpuTrapCode, 8}, {ipPaclSelector, 5}, {fwdType, 4}, {vsiProfile, 4}};

  layouts.add({dbIpSystem,
               {ports + KeyRun{{ipv4Dip, 32}, {ipv4Protocol, 8}, {ipv4Ttl, 8}},
                earlierStages + KeyRun{{snoopCode, 8},
                                       {parsedEtherType, 4},
                                       {parsedNextProtocol, 4},
                                       {ipv4Tos, 8},
                                       {ipv4TcpFlags, 6},
                                       {l4OpsSystem, 2},
                                       {ipv4Fragment, 1},
                                       {ipv4Options, 1}}},
               ipActions,
               ipPrefix,
               prefixLen});

  const KeyRun ipv6Header = {
      {ipv6McastPrefix, 16}, {ipv6NextHeader, 8}, {ipv6HopLimit, 8}, {ipv6TrafficClass, 8}};
  layouts.add({dbIp6System, {ports + ipv6Header, earlierStages}, ipActions, ip6Prefix, prefixLen});

  layouts.add({dbMplsSystem,
               {{{eei, 24}, {parserFwdCode, 8}, {mplsTtl, 8}, {inLifProfile, 4}}, {}},
               {{A::trap, 0, 12}, {A::fwdHdrEncap, 12, 2}, {A::vsiOverride, 14, 1}},
               mplsPrefix,
               prefixLen});
}

/// It has a bank to itself, which also holds the MLAG, source-port and MTU filters.
void addEgressLayout(LayoutSet& layouts) {
  std::vector<ActionField> actions = egressActionFields(layouts.fapType());
  actions.push_back({A::trafficClass, 29, 5});
  layouts.add({dbEgressSystem,
               {{{egressFwdCode, 4},
                 {outPort, 8},
                 {srcSystemPort, 16},
                 {egressPmfData, 17},
                 {dropPrecedence, 4},
                 {egressActionProfile, 4}},
                {}},
               actions});
}

}  // namespace

void addSystemLayouts(LayoutSet& layouts) {
  addIngressLayouts(layouts);
  addEgressLayout(layouts);
}

}  // namespace Hardware::Vorn::AradTcam
