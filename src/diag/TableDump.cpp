// The text of the tables other than the TCAM. Scripts read these formats, so they stay as they are
// even where a row does not line up with its title.

#include "chip/cmdring/IpkgvPmf.h"
#include "chip/cmdring/MeterEncodings.h"
#include "chip/tables/Tables.h"
#include "common/AradAclCommonData.h"
#include "diag/AradAclReadSm.h"
#include "model/PortKeyGenVar.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using Mox::format;

/// The fields that are shown lie at the same bits on every chip.
template <class Table, class Entry>
Table viewOf(Entry& entry) {
  // The length is taken from the type of the entry, so callers must pass the buffer element
  // itself; given a pointer, sizeof would measure the pointer.
  return Table(ChipType::arad, reinterpret_cast<U8*>(&entry), sizeof entry);
}

// The title comes back without a newline because displayInfo uses its length for the dashes. The
// raw flag makes no difference to the PMF profile and policer titles.
std::string titleOf(RequestType type, bool raw) {
  switch (type) {
    case readIpkgv:
      // A width in these formats is a minimum, so %5s still prints all six letters of Offset, and
      // the cell ends up as wide as the %-6d in the rows.
      if (raw) return format("|%5s|%16s|", "Offset", "IPKGV entry");
      return format("|%6s|%-8s|%9s|%8s|%8s|%9s|%10s|%3s|%7s|%5s|%5s|%-4s|%-3s|%-2s|", "Offset",
                    "Mirrorv4", "MirrorMac", "TapAggv6", "TapAggv4", "TapAggMac", "QosPolicer",
                    "Qos", "PbrMpls", "Pbrv6", "Pbrv4", "Ipv6", "Mac", "Ip");
    case readOpkgv:
      if (raw) return format("|%5s|%8s|", "Offset", "pmfData");
      return format("|%5s|%11s|", "Offset", "PmfData");
    case readL4ops:
      if (raw) return format("|%5s|%16s|", "Offset", "L4ops entry");
      return format("|%6s|%6s|%6s|%6s|%6s|", "Offset", "SrcMin", "SrcMax", "DstMin", "DstMax");
    case readVsiLowCfg2:
      if (raw) return format("|%5s|%16s|", "Offset", "VsiLowCfg2 entry");
      return format("|%5s|%10s|", "Offset", "vsiProfile");
    case readPmfProfile:
      return format("|%12s|%1s|", "Offset", "PmfProfile");
    case readPolicerProfile:
      return format("|%6s|%10s|%11s|%10s|%11s|", "Offset", "CIR (Kbps)", "CBS (Bytes)",
                    "PIR (Kbps)", "PBS (Bytes)");
    // Any type not handled above has to be readPolicerIndex. TableRows::row relies on this check,
    // as its own default case has none.
    default:
      ASSERT(type == readPolicerIndex);
      return format("|%6s|%8s|%8s|%8s|%8s|", "Offset", "Profile1", "Profile2", "Profile3",
                    "Profile4");
  }
}

/// Formats the entries of one part of a table.
struct TableRows {
  const AradReadConfig& request;
  // Not const, because viewOf casts the address of an entry to a plain U8 pointer.
  ReadBuffer& buffer;
  /// Where the part lies in the buffer.
  const U8* image;
  // Rows index the buffer from zero within the part; policerIndexRow adds this to print the offset
  // within the whole table.
  U32 firstEntry;
  FapType fapType;
  U32 coreClockHz;

  /// Empty for an entry that is not shown.
  std::string row(U32 index) const {
    switch (request.requestType()) {
      case readIpkgv:
        return inPortRow(index);
      case readOpkgv:
        return outPortRow(index);
      case readL4ops:
        return l4OpsRow(index);
      case readVsiLowCfg2:
        return vsiRow(index);
      case readPmfProfile:
        // Only the low three bits of the profile are shown, so the printed value ranges from 0 to
        // 7.
        return format("|%-12d|%-6x|\n", index, IpkgvPmf{fapType, index}.pmfProfile(image) & 7);
      case readPolicerProfile:
        return policerProfileRow(index);
      default:
        return policerIndexRow(index);
    }
  }

  std::string inPortRow(U32 port) const {
    const PortKeyGenVar var{IpkgvPmf{fapType, port}.ipkgv(image)};
    if (request.rawDump()) return format("|%-6d|%-.16x|\n", port, var.value);

    using enum PortKeyGenVarType;
    // The order must match the headings in titleOf, from Mirrorv4 to Ip. The widths need not: the
    // qosPolicer cell is 5 wide under a heading of 10.
    static constexpr std::pair<PortKeyGenVarType, const char*> columns[] = {
        {ipMirroring, "%-8.2x|"}, {macMirroring, "%-9.2x|"}, {ip6TapAgg, "%-8.2x|"},
        {ipTapAgg, "%-8.2x|"},    {macTapAgg, "%-9.2x|"},    {qosPolicer, "%-5.2x|"},
        {qos, "%-5.2x|"},         {mplsPbr, "%-7.2x|"},      {ip6Pbr, "%-5.2x|"},
        {ipPbr, "%-5.2x|"},       {ipv6, "%-4.2x|"},         {mac, "%-3.2x|"},
        {ip, "%-2.2x|"}};
    std::string text = format("|%-6d|", port);
    for (const auto& [field, cell] : columns) text += format(cell, var.portAclNum(field));
    return text + '\n';
  }

  std::string outPortRow(U32 port) const {
    const U32 data = viewOf<EgqPpPpctTable>(buffer.opkgv[port]).pmfData();
    if (request.rawDump()) return format("|%-6d|%-.8x|\n", port, data);
    // Splits the low 18 bits into three 6-bit numbers, highest first: 0x12345 prints as 12, 0d and
    // 05.
    return format("|%-6d|%-3.2x|%-3.2x|%-3.2x|\n", port, data >> 12 & 0x3F, data >> 6 & 0x3F,
                  data & 0x3F);
  }

  std::string l4OpsRow(U32 index) const {
    const auto [src, dst] = buffer.l4Ops[index];
    // The destination word goes first, so the two words read as one 64-bit number with the source
    // in its low half.
    if (request.rawDump()) return format("|%-6d|%-.8x%-.8x|\n", index, dst, src);
    // Each word holds the minimum in its low 16 bits and the maximum in its high 16: a source word
    // of 0x00500010 prints as 0010 and 0050.
    return format("|%-6d|%-6.4x|%-6.4x|%-6.4x|%-6.4x|\n", index, src & 0xFFFF, src >> 16,
                  dst & 0xFFFF, dst >> 16);
  }

  std::string vsiRow(U32 vsi) const {
    constexpr U32 parityBit = 1 << 26;
    constexpr U32 profileMask = 0xF;
    if (request.rawDump()) return format("|%-6d|%-.16x|\n", vsi, buffer.vsi[vsi] & ~parityBit);
    return format("|%-6d|%-.10x|\n", vsi, buffer.vsi[vsi] & profileMask);
  }

  std::string policerProfileRow(U32 index) const {
    const auto meter = viewOf<IdrMcdaPrfcfgFormat1Table>(buffer.policerProfile[index]);
    const U32 cir =
        cirFromRevExpMnt(meter.cirRevExp2(), meter.cirMantExp(), meter.cirMant(), coreClockHz);
    // A profile with no committed rate is left out unless everything is asked for. Later rows keep
    // their own index, so gaps in the offsets are normal.
    if (cir == 0 && !request.showAll()) return {};
    const std::string committed = format("|%-6d|%10.2d|%11.2d|", index, cir,
                                         cbsFromExpMnt(meter.cbsMant64(), meter.cbsExponent()));
    if (meter.resetEir()) return committed + format("%10s|%11s|\n", "n/a", "n/a");

    // The peak rate printed below is the sum of both rates. Holding this one in 64 bits makes the
    // addition 64-bit, so two large 32-bit rates cannot wrap.
    const U64 eir =
        cirFromRevExpMnt(meter.eirRevExp2(), meter.eirMantExp(), meter.eirMant(), coreClockHz);
    return committed + format("%10.2d|%11.2d|\n", cir + eir,
                              cbsFromExpMnt(meter.ebsMant64(), meter.ebsExponent()));
  }

  std::string policerIndexRow(U32 index) const {
    if (buffer.policerIndex[index] == PolicerProfileMap{} && !request.showAll()) return {};
    const auto meters = viewOf<IdrMcdaPrfselTable>(buffer.policerIndex[index]);
    // In a part that starts at entry 1024, index 5 is printed as 1029.
    return format("|%-6d|%8.2d|%8.2d|%8.2d|%8.2d|\n", firstEntry + index, meters.profile0(),
                  meters.profile1(), meters.profile2(), meters.profile3());
  }
};

}  // namespace

// Runs once for each command of a request and prints the part that command fetched. The title is
// built every time, even when it is not printed, because the closing dashes need its length.
void AradAclReadSm::displayInfo(const AradReadConfig& request) const {
  const std::string title = titleOf(request.requestType(), request.rawDump());
  const std::string dashes = std::string(title.size(), '-') + '\n';
  std::string text = request.cmdCount() == 1 ? dashes + title + '\n' + dashes : "";

  const TablePart part = tablePart(request);
  const U32 coreClockHz = aacd_->hwVornStatus()->coreClockFreqKhz(request.fapId()) * 1000;
  const TableRows rows{request,         *dataBuf_,           part.place,
                       part.firstEntry, getFapType(request), coreClockHz};
  for (U32 index = 0; index < part.entries; ++index) text += rows.row(index);
  request.write(text);

  // While commands remain, the socket stays open for the parts still to come. The last one writes
  // the closing dashes first and closes the socket after that.
  if (request.cmdCount() < getCmdCount(request.requestType())) return;
  request.write(dashes);
  closeSocket(request.socket());
}

}  // namespace Hardware::Vorn::AradAcl
