#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {
namespace {

using enum TcamQualifier;
using A = TcamAction;

/// These need more than two action banks, so every key is 320 bits wide. All databases must agree:
/// an action is changed in place with the positions of the database that is not for MPLS.
const std::vector<ActionField> tapAggActions = {{A::destination, 0, 20},
                                                {A::snoop, 20, 11},
                                                {A::vlanEditVid, 31, 13},
                                                {A::vlanEditCommand, 44, 9},
                                                {A::counter, 53, 18}};

void addIpv4Layouts(LayoutSet& layouts) {
  const KeyRun addresses = {{ipv4Sip, 32}, {ipv4Dip, 32}, {l4SrcPort, 16}};
  const KeyRun header = {{l4DstPort, 16},   {ipv4Protocol, 8}, {ipv4Tos, 8}, {ipv4Ttl, 8},
                         {ipv4TcpFlags, 6}, {ipv4Fragment, 1}, {l4Ops, 24},  {ipTapAggSelector, 5}};
  const KeyRun outerTag = {{vlan, 12}};
  const KeyRun innerTag = {{innerVlan, 12}};
  const KeyRun halfWords = {
      {udfIpTapAgg1, 16}, {udfIpTapAgg2, 16}, {udfIpTapAgg3, 16}, {udfIpTapAgg4, 16}};
  const KeyRun words = {{udfIpTapAgg5, 32}, {udfIpTapAgg6, 32}};

  layouts.add(
      {dbIpTapAgg, {addresses, header, outerTag + halfWords, innerTag + words}, tapAggActions});
  layouts.add({dbIpMplsTapAgg, {addresses, header, outerTag, innerTag}, tapAggActions});
}

/// The range checkers cost the last word of the source address.
void addIpv6Layout(LayoutSet& layouts, Database db) {
  layouts.add(
      {db,
       {{{ipv6Sip1, 32}, {ipv6TcpFlags, 6}, {ipv6L4Ops, 24}, {vlan, 12}, {ip6TapAggSelector, 5}},
        {{ipv6Sip2, 32}, {ipv6Sip3, 32}, {ipv6NextHeader, 8}, {ipv6TrafficClass, 8}},
        {{ipv6Dip0, 32}, {ipv6Dip1, 32}, {l4SrcPort, 16}},
        {{ipv6Dip2, 32}, {ipv6Dip3, 32}, {l4DstPort, 16}}},
       tapAggActions});
}

void addMacLayout(LayoutSet& layouts) {
  layouts.add({dbMacTapAgg,
               {{{macSaLow, 32}, {macDaLow, 32}, {etherType, 16}},
                {{macSaHigh, 16, 32},
                 {macDaHigh, 16, 32},
                 {vlan, 12},
                 {innerVlan, 12},
                 {macTapAggSelector, 5}},
                {{udfMacTapAgg1, 16}, {udfMacTapAgg2, 16}},
                {}},
               tapAggActions});
}

}  // namespace

void addTapAggLayouts(LayoutSet& layouts) {
  addIpv4Layouts(layouts);
  addIpv6Layout(layouts, dbIp6TapAgg);
  addIpv6Layout(layouts, dbIp6MplsTapAgg);
  addMacLayout(layouts);
}

}  // namespace Hardware::Vorn::AradTcam
