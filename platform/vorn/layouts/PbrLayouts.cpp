#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {

void addPbrLayouts(LayoutSet& layouts) {
  using enum TcamQualifier;
  using A = TcamAction;

  // The same in all three, since an update in place encodes by the IPv4 layout.
  const std::vector<ActionField> actions = {
      {A::destination, 0, 20}, {A::pbrDrop, 20, 1}, {A::counter, 21, 18}};

  // The key is full. The TCP flags end at ACK, and the destination at the bit that marks a FEC,
  // which is all that a rule can ask of either.
  layouts.add({.db = dbIpPbr,
               .key = {{{ipv4Sip, 32}, {ipv4Dip, 32}, {l4SrcPort, 16}},
                       {{l4DstPort, 16},
                        {ipv4Protocol, 8},
                        {ipv4Tos, 8},
                        {ipv4TcpFlags, 5},
                        {ipv4Fragment, 1},
                        {l4Ops, 18},
                        {destination, 18},
                        {pbrPolicyId, 5}}},
               .actions = actions,
               .prefixBits = 0,
               .prefixLen = 1});

  // Beside two address words a run has 16 bits left, which cuts the destination short. There is no
  // room for the TCP flags or the traffic class.
  layouts.add({.db = dbIp6Pbr,
               .key = {{{ipv6Sip0, 32}, {ipv6Sip1, 32}, {ipv6NextHeader, 8}, {pbrPolicyId, 5}},
                       {{ipv6Sip2, 32}, {ipv6Sip3, 32}, {destination, 16}},
                       {{ipv6Dip0, 32}, {ipv6Dip1, 32}, {l4SrcPort, 16}},
                       {{ipv6Dip2, 32}, {ipv6Dip3, 32}, {l4DstPort, 16}}},
               .actions = actions});

  layouts.add({.db = dbMplsPbr,
               .key = {{{pbrPolicyId, 5}}, {}},
               .actions = actions,
               .prefixBits = 1,
               .prefixLen = 1,
               .primaryDb = dbIpPbr});
}

}  // namespace Hardware::Vorn::AradTcam
