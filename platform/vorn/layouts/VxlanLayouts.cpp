#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {

void addVxlanLayouts(LayoutSet& layouts) {
  using enum TcamQualifier;
  using A = TcamAction;

  // The database can share the ingress system bank, whose own databases have the prefixes 0 to 2.
  constexpr U8 prefix = 3, prefixLen = 2;

  const KeyRun headers = {{parsedEtherType, 4}, {parsedNextProtocol, 4},
                          {vxlanUdpPort, 16},   {vxlanInnerEtherType, 4},
                          {vxlanInnerIpTtl, 8}, {vxlanInnerIpOptions, 1}};
  const KeyRun earlierStages = {{inPort, 8},
                                {inLifProfile, 4},
                                {ttLookup0Found, 1},
                                {ttLookup1Found, 1},
                                {ttLookup1Payload, 16},
                                {fwdHdrOffsetIndex, 4},
                                {fwdHdrOffsetValue0Base, 32}};
  // They fill an Arad's two action words exactly.
  const std::vector<ActionField> actions = {
      {A::trap, 0, 12},         {A::snoop, 12, 11},        {A::bytesToStrip, 23, 6},
      {A::ingressLearn, 29, 2}, {A::egressLearn, 31, 2},   {A::orientation, 33, 2},
      {A::fwdCode, 35, 2},      {A::policerEnable, 37, 1}, {A::policerId, 38, 2}};
  layouts.add({dbTunnelTermination, {headers, earlierStages}, actions, prefix, prefixLen});

  // The agent only asks whether this one exists.
  if (layouts.profile().vxlanRouting) layouts.add({dbVxlanRouting, {{}, {}}, {}});
}

}  // namespace Hardware::Vorn::AradTcam
