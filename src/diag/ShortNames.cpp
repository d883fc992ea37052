/*
 * Maps TCAM qualifiers to the short column headings of a dump and writes the same mapping out as a
 * legend. Both functions read one constexpr table, so a column heading and its legend line come
 * from the same entry. A second, smaller table supplies legend lines for headings that stand for
 * no single qualifier. A static_assert keeps the first table in the order of the enum's values, so
 * a new qualifier has to be inserted at its place in that order or the build fails. Nothing here
 * changes at run time, so the functions may be called in any order.
 */
#include "diag/ShortNames.h"

#include <algorithm>

#include "mox/Format.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::TcamQualifier;
using enum TcamQualifier;
using ShortName = std::pair<TcamQualifier, std::string_view>;

// clang-format off
constexpr ShortName shortNames[] = {
    {fwdType, "R"}, {ethernetTagFormat, "E"}, {inPort, "PP"}, {ipv6McastPrefix, "V6MC"},
    {ipv6Sip2, "V6_SIP2"}, {ipv6Sip3, "V6_SIP3"}, {fid, "FID"}, {vlan, "VLN"}, {outerVlan, "VLN"},
    {innerVlan, "IVLN"}, {vsiProfile, "P"}, {ip6PaclSelector, "PP"}, {l4DstPort, "DPRT"},
    {l4SrcPort, "SPRT"}, {ipv6Dip2, "V6_DIP2"}, {ipv6Dip3, "V6_DIP3"}, {ipv6Dip0, "V6_DIP0"},
    {ipv6Dip1, "V6_DIP1"}, {ipv6HopLimit, "TT"}, {l4Offset, "L4O"}, {parsedNextProtocol, "PN"},
    {ipv6NextHeader, "PR"}, {ipv6Sip0, "V6_SIP0"}, {ipv6Sip1, "V6_SIP1"}, {ipv6TrafficClass, "TC"},
    {ipv6TcpFlags, "CL"}, {l4Checksum, "CSK"}, {parsedEtherType, "PT"}, {l4OpsSystem, "L"},
    {ipv6L4Ops, "L"}, {ipPaclSelector, "PP"}, {ipPortSelector, "PP"}, {ip6PortSelector, "PP"},
    {qosSelector, "PP"}, {pdpSelector, "QI"}, {ipv4Dip, "V4_DIP"}, {ipv4Fragment, "F"},
    {ipv4Options, "O"}, {ipv4Protocol, "PR"}, {ipv4Sip, "V4_SIP"}, {ipv4TcpFlags, "CL"},
    {ipv4Tos, "TC"}, {ipv4Ttl, "TT"}, {l4Ops, "L4OPS"}, {l4OpsLow, "L4OPS"}, {l4OpsHigh, "L4OPS"},
    {l4OpsQos, "LQ"}, {destination, "DEST"}, {macDaLow, "DALO"}, {macDaHigh, "DAHI"},
    {etherType, "ET"}, {macPaclSelector, "PM"}, {macPaclTcCountersSelector, "PP"},
    {macSaLow, "SALO"}, {macSaHigh, "SAHI"}, {ttLookup1Found, "TT1"}, {ttLookup1Payload, "TT1P"},
    {ttLookup0Found, "TT0"}, {egressIp6PolicyId, "PI"}, {vtLookup1Found, "VT1"},
    {pbrPolicyId, "VP"}, {qosPolicyId, "VQ"}, {ipSubIntfPolicyId, "V4"}, {ip6SubIntfPolicyId, "6"},
    {pbrPolicyIdDrex, "VP"}, {qosPolicyIdDrex, "VQ"}, {vxlanUdpPort, "VXDP"},
    {fwdHdrOffsetIndex, "FOI"}, {fwdHdrOffsetValue0Base, "FOV0"}, {fwdHdrOffsetValue32Base, "FOV1"},
    {egressFwdType, "R"}, {egressFwdCode, "R"}, {outPort, "OP"}, {srcSystemPort, "SSPA"},
    {egressTos, "TC"}, {egressTtl, "TT"}, {egressIpv4Dip, "V4_DIP"}, {egressL4DstPort, "DPRT"},
    {egressL4SrcPort, "SPRT"}, {egressProtocol, "PR"}, {egressIpv4Sip, "V4_SIP"}, {outVsi, "VSI"},
    {outLif, "OLIF"}, {egressAclPmfData, "PD"}, {egressPmfData, "PD"}, {dropPrecedence, "DP_TM"},
    {l4Flags, "U"}, {egressActionProfile, "A"}, {ipMirrorSelector, "PP"}, {ip6MirrorSelector, "PP"},
    {udfIpMirror1, "UDF1"}, {udfIpMirror2, "UDF2"}, {udfIpMirror3, "UDF3"}, {udfIpMirror4, "UDF4"},
    {udfIpMirror5, "UDF5"}, {udfIpMirror6, "UDF6"}, {udfMacMirror1, "UDF1"},
    {udfMacMirror2, "UDF2"}, {macMirrorSelector, "PP"}, {udfIp6Mirror1, "UDF1"},
    {udfIp6Mirror2, "UDF2"}, {udfIp6Mirror3, "UDF3"}, {udfIp6Mirror4, "UDF4"},
    {mplsMirrorSelector, "PP"}, {mplsOverGreIpMirrorSelector, "PP"},
    {mplsOverGreIp6MirrorSelector, "PP"}, {eei, "EEI"}, {parserFwdCode, "PFC"}, {padding1, "PAD"},
    {padding2, "PAD"}, {innerTos, "ITOS"}, {mplsTtl, "TT"}, {innerIpv4Dip, "MOG_V4_DIP"},
    {innerIpv6Dip2, "MOG_V6_DIP2"}, {innerIpv6Dip3, "MOG_V6_DIP3"}, {innerIpv6Dip0, "MOG_V6_DIP0"},
    {innerIpv6Dip1, "MOG_V6_DIP1"}, {inLifProfile, "LIFP"}, {ipLength, "IL"}, {inInterface, "I"},
    {lemLookup2Found, "L"}, {vxlanInnerIpTtl, "ITTL"}, {vxlanInnerEtherType, "IET"},
    {vxlanInnerIpOptions, "IIPO"}, {ipTapAggSelector, "PP"}, {ip6TapAggSelector, "PP"},
    {macTapAggSelector, "PP"}, {udfIpTapAgg1, "UDF1"}, {udfIpTapAgg2, "UDF2"},
    {udfIpTapAgg3, "UDF3"}, {udfIpTapAgg4, "UDF4"}, {udfIpTapAgg5, "UDF5"}, {udfIpTapAgg6, "UDF6"},
    {udfIp6TapAgg1, "UDF1"}, {udfIp6TapAgg2, "UDF2"}, {udfMacTapAgg1, "UDF1"},
    {udfMacTapAgg2, "UDF2"},
};
// clang-format on
static_assert(std::ranges::is_sorted(shortNames));

/// The columns that show no single qualifier.
constexpr std::pair<std::string_view, std::string_view> otherColumns[] = {
    {"SA", "mac_src_addr"},
    {"DA", "mac_dest_addr"},
    {"V6_DIP", "ipv6_dest_ip"},
    {"V6_SIP", "ipv6_src_ip"},
    {"V", "Valid"},
    {"Offs", "Offset"},
    {"ACT", "Action"},
    {"H", "Action Hit Indication"},
};

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run. A heading cannot be
// turned back into a qualifier, because several may share one: vlan and outerVlan both give VLN.
std::string_view shortName(TcamQualifier qualifier) {
  // The projection compares the qualifier alone. The search is linear and does not rely on the
  // sorting; were a qualifier listed twice, its first entry would win.
  const auto found = std::ranges::find(shortNames, qualifier, &ShortName::first);
  // The end test has to come first, since end must not be dereferenced. A qualifier without an
  // entry is no error and yields an empty view.
  return found == std::end(shortNames) ? "" : found->second;
}

std::string tcamLegend() {
  std::string text = "Legend : \n";
  // Writes one line per table entry and not per heading, so a shared heading such as PP comes up
  // once for each of its qualifiers. The lines follow the enum's order.
  for (const auto& [qualifier, name] : shortNames)
    text += Mox::concat(name, " : ", qualifier, "\n");
  // These headings have no enum value to print, so their meaning is plain text. SA, for instance,
  // covers macSaHigh and macSaLow, which the TCAM dump joins into one column.
  for (const auto& [name, meaning] : otherColumns) text += Mox::concat(name, " : ", meaning, "\n");
  return text;
}

}  // namespace Hardware::Vorn::AradAcl
