/*
 * Prints the entries of a TCAM bank as a text table, decoded by the layout of the database that
 * owns them. buildDecodeFormat turns the layout into columns placed by row bit, and the
 * constructor keeps those of the bank at hand, highest bits first. dump then writes the header,
 * the entries that isShown lets through and a closing line. Header and entries walk the same
 * columns, skip the merged ones and append merged columns, actions and counter in that order, so a
 * change to one side needs the same change on the other.
 */
#include "diag/TcamDecoder.h"

#include <algorithm>

#include "common/AradAclCommonData.h"
#include "diag/ShortNames.h"
#include "net/Addresses.h"
#include "trace/Trace.h"
#include "vorn/BitBuffer.h"

TRACE_FACILITY("AradTcamDump");

namespace Hardware::Vorn::AradAcl {

using namespace AradTcam;
using enum TcamQualifier;

namespace {

// Counts the characters before the newline that line() appends.
constexpr size_t maxLineLength = 199;

// Bits of a row. Each half of the key follows two bits that are no part of it.
constexpr U32 validMsb = 1;
constexpr U32 keyMsb = 165;

// With 160 key bits to a bank, key bits 0 to 79 land on row bits 4 to 83 and key bits 80 to 159 on
// row bits 86 to 165, the last being keyMsb.
constexpr U32 rowBit(U32 keyBit) { return keyBit < keyBitsPerBank / 2 ? keyBit + 4 : keyBit + 6; }

// The widths of columns.
constexpr U32 ipv4Width = 11;
// Room for a slash and two digits, as in /16. ipv4Width is the same three characters on top of
// eight hex digits.
constexpr U32 prefixLengthWidth = 3;
constexpr U32 macWidth = 12;
// Eight groups of four digits with seven colons take 39 characters, and /128 takes four more.
constexpr U32 ipv6Width = 43;
// Has to agree with the %15s of the count and with the padded Counter heading.
constexpr U32 counterWidth = 15;

// The databases whose columns get a form of their own.
constexpr Database ipv4Databases[] = {dbIpPacl, dbIpRacl, dbIpSubIntfAcl};
constexpr Database ipv6Databases[] = {dbIp6Pacl,
                                      dbIp6Racl,
                                      dbIp6Pbr,
                                      dbIp6Qos,
                                      dbIp6QosIsem,
                                      dbIp6EgressAcl,
                                      dbIp6EgressSharedAcl,
                                      dbIp6SubIntfAcl,
                                      dbMplsOverGreIp6Mirroring};
constexpr Database macDatabases[] = {dbMacPacl, dbMacMirroring};
constexpr Database headerOffsetDatabases[] = {dbTunnelTermination, dbPdpTunnel};

constexpr TcamQualifier macParts[] = {macSaLow, macSaHigh, macDaLow, macDaHigh};
constexpr TcamQualifier headerOffsetParts[] = {fwdHdrOffsetValue0Base, fwdHdrOffsetValue32Base};
constexpr TcamQualifier ipv6SourceWords[] = {ipv6Sip0, ipv6Sip1, ipv6Sip2, ipv6Sip3};
constexpr TcamQualifier ipv6DestinationWords[] = {ipv6Dip0, ipv6Dip1, ipv6Dip2, ipv6Dip3};

template <class T, size_t size>
bool isOneOf(T value, const T (&values)[size]) {
  return std::ranges::find(values, value) != std::end(values);
}

/// Makes room in a cell for a heading that is wider than the value.
U32 headingAllowance(TcamQualifier qualifier) {
  // A header cell grows with its name, while a value cell is only as wide as it is told to be. TT0
  // above a one-digit value takes three characters, so the row needs two more. Lengthening a
  // heading in the short name table may call for a case here.
  switch (qualifier) {
    case fwdHdrOffsetIndex:
    case parserFwdCode:
    case innerVlan:
      return 1;
    case ttLookup0Found:
    case ttLookup1Found:
      return 2;
    case inLifProfile:
      return 3;
    case dropPrecedence:
      return 4;
    default:
      return 0;
  }
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case for full width.
constexpr U64 ones(U32 bits) { return bits >= 64 ? ~U64{0} : (U64{1} << bits) - 1; }

// The result holds 64 bits, so the count is capped there, which also keeps it within the U8 it is
// cast to.
U64 bitsOf(const ReadBuffer::Row& row, U32 lsb, U32 count) {
  return Jub::bitStreamGet(row.data(), static_cast<U16>(lsb),
                           static_cast<U8>(std::min(count, 64u)));
}

// Pads but never cuts: 0x1a in four digits gives 001a, and 0x12345 stays 12345. The min keeps the
// unsigned subtraction from wrapping on such longer values; cell does the same.
std::string hex(U64 value, U32 digits) {
  const std::string text = Mox::format("%x", value);
  return std::string(digits - std::min<size_t>(digits, text.size()), '0') + text;
}

std::string cell(std::string_view text, size_t width) {
  return std::string(text).append(width - std::min(width, text.size()), ' ') + '|';
}

std::string line(const std::string& text) { return text.substr(0, maxLineLength) + '\n'; }

bool compareKeyLsb(const decodeFormat& a, const decodeFormat& b) { return a.lsb < b.lsb; }

}  // namespace

std::vector<decodeFormat> buildDecodeFormat(const TcamDbInfo& layout) {
  std::vector<decodeFormat> format;
  for (const auto& [qualifier, place] : layout.qualifier()) {
    // The bank flag is kept with the column because a double-wide key is described here as a
    // whole; the constructor later drops the half that is not being read.
    format.push_back({rowBit(place.keyMsb), rowBit(place.keyLsb), place.second,
                      shortName(qualifier), place.shift, qualifier});
  }
  format.push_back({validMsb, 0, false, "V"});
  // Each bank of a double-wide entry has valid bits of its own, so the second half needs its own
  // column to survive the constructor's filter.
  if (layout.doubleWide()) format.push_back({validMsb, 0, true, "V"});
  if (layout.prefixBits() != TcamDbInfo::noPrefix && layout.keySize() == DbKeySize::bits160 &&
      layout.prefixLen() != 0) {
    TRACE(8, " Db: ", layout.db());
    // The prefix fills the top of the key: with a length of 4 it takes row bits 165 down to 162,
    // the same bits isShown compares.
    format.push_back({keyMsb, keyMsb + 1 - layout.prefixLen(), false, "X"});
  }
  std::ranges::stable_sort(format, compareKeyLsb);
  return format;
}

/// Some bits of an entry's two rows.
struct TcamDecoder::Field {
  U64 value = 0;
  U64 mask = 0;
  /// Whether the entry looks at any of them.
  bool used = true;

  // A bit is ignored where value and mask differ and compared where they agree. Value 0x0a000000
  // with mask 0x0a0000ff ignores the low eight bits.
  U64 ignoredBits() const { return value ^ mask; }

  /// How many low bits a prefix ignores; 32 when the field is no prefix of a 32-bit word.
  U32 hostBits() const {
    // Ignored bits that form an unbroken low run become a power of two when one is added: 0xff
    // gives 0x100, so 8. No ignored bits give 1, so 0. For 0xffffffff the cast wraps to 0, which
    // is no single bit, and the answer is 32, as it is for a run with gaps.
    const U32 size = static_cast<U32>(ignoredBits() + 1);
    return std::has_single_bit(size) ? std::countr_zero(size) : 32;
  }
};

struct TcamDecoder::Lines {
  std::string first;
  std::string second;

  // Both rows get a cell of the same width even when the field is blank, or the columns after it
  // would shift.
  void add(const Field& field, U32 digits, U32 width) {
    first += cell(field.used ? hex(field.value, digits) : "", width);
    second += cell(field.used ? hex(field.mask, digits) : "", width);
  }

  /// Joins a 48-bit field that the key holds in two parts.
  void add(const Field& high, const Field& low) {
    Field whole{high.value << 32 | low.value, high.mask << 32 | low.mask};
    // Judged on the joined 48 bits, so if one part is wholly ignored and the other is not, both
    // are still printed.
    whole.used = whole.ignoredBits() != ones(48);
    add(whole, macWidth, macWidth);
  }
};

TcamDecoder::TcamDecoder(const AradTcamReadConfig& request, const TcamDbInfo& layout,
                         const ReadBuffer& buffer, FapType fapType, const AradAclCommonData& aacd)
    : request_(request),
      layout_(layout),
      buffer_(buffer),
      aacd_(aacd),
      jericho_(fapType == FapType::jericho),
      counterFeature_(AradAclCommonData::counterFeatureFromDb(layout.db())),
      fields_(buildDecodeFormat(layout)) {
  // The odd bank of a double-wide database holds the second half of each entry. A single-wide
  // database uses the first-half columns in either bank.
  const bool secondBank = layout.doubleWide() && oddBank();
  TRACE(8, " FormatSize: ", fields_.size(), " secondBank: ", secondBank);
  std::erase_if(fields_, [=](const decodeFormat& field) { return field.second != secondBank; });
  std::ranges::reverse(fields_);
}

// endOffset is not included. The header has to be written first, as it also yields the length of
// the closing line.
void TcamDecoder::dump(U32 firstOffset, U32 endOffset) const {
  const size_t length = doDumpTcamHeader();
  for (U32 offset = firstOffset; offset < endOffset; ++offset) doDumpTcamEntry(offset);
  request_.write(line(std::string(length, '-')));
}

bool TcamDecoder::mergesMac() const {
  return !request_.detailOld() && isOneOf(layout_.db(), macDatabases);
}

bool TcamDecoder::mergesHeaderOffsets() const {
  return !request_.detailOld() && isOneOf(layout_.db(), headerOffsetDatabases);
}

bool TcamDecoder::mergesIpv6() const {
  return !request_.detailOld() && isOneOf(layout_.db(), ipv6Databases);
}

// No database is in more than one of the three lists, so at most one kind of merging applies and
// the order of the tests does not matter.
bool TcamDecoder::isMerged(TcamQualifier qualifier) const {
  if (mergesMac()) return isOneOf(qualifier, macParts);
  if (mergesHeaderOffsets()) return isOneOf(qualifier, headerOffsetParts);
  return mergesIpv6() &&
         (isOneOf(qualifier, ipv6SourceWords) || isOneOf(qualifier, ipv6DestinationWords));
}

bool TcamDecoder::isIpv4Address(const decodeFormat& column) const {
  return isOneOf(column.qualifier, {ipv4Sip, ipv4Dip}) && isOneOf(layout_.db(), ipv4Databases);
}

bool TcamDecoder::isIpv6Port(const decodeFormat& column) const {
  return isOneOf(column.qualifier, {l4SrcPort, l4DstPort}) && isOneOf(layout_.db(), ipv6Databases);
}

// The header and each entry ask this separately; the answer must be the same for both, or the
// counter column would lose its heading.
bool TcamDecoder::showsCounters() const {
  using Banks = AradTcam::Constants;
  return !request_.detailOld() &&
         !isOneOf(request_.bank(), {Banks::systemBank, Banks::egressSystemBank}) &&
         layout_.cntrLsb() != TcamDbInfo::noCounter &&
         aacd_.aclCounterMemInitialized(counterFeature_);
}

size_t TcamDecoder::doDumpTcamHeader() const {
  std::string header = "|Offs|";
  for (const decodeFormat& column : fields_) {
    if (isMerged(column.qualifier)) continue;
    const U32 width = isIpv4Address(column) ? ipv4Width
                      : isIpv6Port(column)  ? column.digits() + prefixLengthWidth
                                            : column.digits();
    header += cell(column.name, width);
  }
  if (mergesMac()) header += cell("SA", macWidth) + cell("DA", macWidth);
  if (mergesHeaderOffsets()) header += cell("HDR OFFSETS", macWidth);
  if (mergesIpv6()) {
    // An IPv6 row carries both action words side by side, hence the double width. The odd bank
    // holds the destination words of the address and the even bank the source words.
    header += cell(oddBank() ? "V6_DIP" : "V6_SIP", ipv6Width) + cell("ACTION", 2 * actionDigits());
  } else {
    header += cell("ACT", actionDigits());
  }
  header += "H|";
  TRACE(8, " DB: ", layout_.db(), " featureId: ", counterFeature_, " bank: ", request_.bank());
  if (showsCounters()) header += "    Counter    |";

  const std::string dashes = line(std::string(header.size(), '-'));
  request_.write(dashes + line(header) + dashes);
  return header.size();
}

void TcamDecoder::doDumpTcamEntry(U32 offset) const {
  TRACE(8, " offset=", offset);
  if (!isShown(offset)) return;

  Lines lines{Mox::format("|%-4d|", offset), "|    |"};
  for (const decodeFormat& column : fields_) {
    if (!isMerged(column.qualifier)) addField(lines, column, read(offset, column));
  }
  addMergedColumns(lines, offset);
  addActions(lines, offset);
  if (showsCounters()) {
    lines.first += Mox::format("%15s|", counter(offset));
    lines.second += cell("", counterWidth);
  }
  // In merged IPv6 form the addresses and ports carry prefix lengths, so the mask row is built but
  // not written.
  request_.write(line(lines.first) + (mergesIpv6() ? "" : line(lines.second)));
}

bool TcamDecoder::isShown(U32 offset) const {
  if (layout_.db() == dbNone) {
    TRACE(0, " Bank ", request_.bank(), " released while being read!");
    return false;
  }
  const ReadBuffer::Row& value = buffer_.tcam[offset].value;
  // Both valid bits must be clear for an entry to count as empty.
  if (bitsOf(value, 0, validMsb + 1) == 0 && !request_.showAll()) return false;
  if (request_.showHits() && !buffer_.hit(0, offset) && !buffer_.hit(1, offset)) return false;
  if (layout_.prefixBits() == TcamDbInfo::noPrefix) return true;

  TRACE(8, " shared");
  // Databases can share a bank, told apart by the top key bits. With a length of 4, an entry with
  // prefix 0x5 is left out of the dump of a database whose prefix is 0x6.
  const U64 prefix = bitsOf(value, keyMsb + 1 - layout_.prefixLen(), layout_.prefixLen());
  const U64 ownPrefix = layout_.prefixBits() & ones(layout_.prefixLen());
  if (prefix == ownPrefix) return true;
  TRACE(8, " offset=", offset, " does not belong to db: ", layout_.db(), " tcamPrefixVal: ", prefix,
        " dbPrefixVal: ", ownPrefix);
  return false;
}

TcamDecoder::Field TcamDecoder::read(U32 offset, const decodeFormat& column) const {
  const U32 lsb = column.lsb + column.shift;
  // The shift drops low bits of the field, so the width is taken after it: bits 11 to 4 with a
  // shift of 2 leave six bits from bit 6.
  const U32 bits = column.msb + 1 - lsb;
  const ReadBuffer::TcamEntry& entry = buffer_.tcam[offset];
  Field field{bitsOf(entry.value, lsb, bits), bitsOf(entry.mask, lsb, bits)};
  // Jericho stores the mask row complemented.
  if (jericho_) field.mask ^= ones(bits);
  // A field that ignores all its bits is printed blank, except in columns without a qualifier,
  // which always show their bits.
  field.used = field.ignoredBits() != ones(bits) || column.qualifier == TcamQualifier::none;
  return field;
}

TcamDecoder::Field TcamDecoder::read(U32 offset,
                                     std::initializer_list<TcamQualifier> qualifiers) const {
  // If none of the qualifiers has a column in this bank, the result is a zero field that ignores
  // nothing.
  Field field;
  for (const decodeFormat& column : fields_) {
    if (std::ranges::count(qualifiers, column.qualifier) != 0) field = read(offset, column);
  }
  return field;
}

void TcamDecoder::addField(Lines& lines, const decodeFormat& column, const Field& field) const {
  const U32 digits = column.digits();
  if (isIpv4Address(column)) {
    // 32 means no usable prefix, so value and mask go out as plain hex, or blank if the whole
    // address is ignored. Otherwise eight host bits print as 0a000000/24 and the mask cell stays
    // empty.
    if (field.hostBits() == 32) return lines.add(field, 8, ipv4Width);
    lines.first += Mox::format("%-.8x/%.2d|", field.value, 32 - field.hostBits());
    lines.second += cell("", ipv4Width);
  } else if (isIpv6Port(column)) {
    // hostBits answers 32 for bits that form no prefix, so the min keeps the subtraction from
    // wrapping. A port that ignores its low eight bits gets /8.
    const U32 length = 16 - std::min(field.hostBits(), 16u);
    const std::string block = Mox::concat(hex(field.value, digits), "/", length);
    lines.first += cell(field.used ? block : "", digits + prefixLengthWidth);
  } else {
    TRACE(8, " buff: ", lines.first, "used: ", field.used);
    lines.add(field, digits, digits + headingAllowance(column.qualifier));
  }
}

void TcamDecoder::addMergedColumns(Lines& lines, U32 offset) const {
  if (mergesMac()) {
    lines.add(read(offset, {macSaHigh}), read(offset, {macSaLow}));
    lines.add(read(offset, {macDaHigh}), read(offset, {macDaLow}));
  } else if (mergesHeaderOffsets()) {
    lines.add(read(offset, {fwdHdrOffsetValue32Base}), read(offset, {fwdHdrOffsetValue0Base}));
  } else if (mergesIpv6()) {
    lines.first += cell(ipv6Address(offset), ipv6Width);
  }
}

/// Empty when the entry ignores the address.
std::string TcamDecoder::ipv6Address(U32 offset) const {
  Wevin::Ip6AddrWithMask prefix{.len = 128};
  auto byte = prefix.address.bytes.rbegin();
  for (U32 word = 0; word < std::size(ipv6SourceWords); ++word) {
    // A bank holds source or destination words, so asking for both finds whichever is there. Word
    // 0 is the lowest, which is why the bytes are filled from the end of the address.
    const Field field = read(offset, {ipv6SourceWords[word], ipv6DestinationWords[word]});
    for (U32 shift = 0; shift < 32; shift += 8) *byte++ = static_cast<U8>(field.value >> shift);
    // The prefix ends in the highest word that has an ignored bit.
    if (field.ignoredBits() != 0) prefix.len = static_cast<U8>(128 - 32 * word - field.hostBits());
  }
  return prefix.len == 0 ? "" : prefix.stringValue();
}

U32 TcamDecoder::actionWord(U32 half, U32 offset) const {
  return buffer_.action[half][offset] & ones(4 * actionDigits());
}

void TcamDecoder::addActions(Lines& lines, U32 offset) const {
  const auto word = [&](U32 half) { return hex(actionWord(half, offset), actionDigits()); };
  // The leading bar closes the action cell, which is added without one.
  const auto hit = [&](U32 half) { return buffer_.hit(half, offset) ? "|1|" : "|0|"; };
  if (isOneOf(layout_.db(), ipv6Databases)) {
    lines.first += word(1) + word(0) + hit(0);
  } else {
    lines.first += word(0) + hit(0);
    lines.second += word(1) + hit(1);
  }
}

/// The count that the entry's action points to.
std::string TcamDecoder::counter(U32 offset) const {
  constexpr U32 ingressValidBits = 0x3, ingressFieldMask = 0x3FFFF;
  constexpr U32 noAcePointer = 0xFFF, firstAceCounter = 8192;

  const U32 wordBits = 4 * actionDigits();
  const U32 bitsPerBank = actionBanksPerBank * wordBits;
  const U64 action = U64{actionWord(1, offset)} << wordBits | actionWord(0, offset);
  // The counter's position runs on across the banks, so the remainder gives its place in this one:
  // if a bank had 40 action bits, position 45 would be bit 5.
  const U32 field = static_cast<U32>(action >> layout_.cntrLsb() % bitsPerBank);

  const bool ingress = CrpsCounters::isIngressCounterFeature(counterFeature_);
  U32 index;
  if (ingress) {
    const bool inOtherBank = layout_.cntrLsb() >= bitsPerBank && !oddBank();
    // Both low bits must be set for the pointer to count. A field of 0x2b passes, and the bits
    // above them give index 10.
    if (inOtherBank || (field & ingressValidBits) != ingressValidBits) return "-";
    index = (field & ingressFieldMask) >> 2;
  } else {
    ASSERT(CrpsCounters::isEgressCounterFeature(counterFeature_));
    // Twelve set bits mean no counter, so one constant serves as mask and as marker. Pointer 5
    // leads to index 8197 on Jericho and to 16394 otherwise.
    const U32 acePointer = field & noAcePointer;
    if (acePointer == noAcePointer) return "-";
    // Arad spreads an egress counter over two entries.
    index = (firstAceCounter + acePointer) * (jericho_ ? 1 : 2);
  }

  TRACE(5, ingress ? " Ingress" : " Egress", " Crps index is ", index);
  // Has to come before the read, so that an ingress index beyond the range prints a placeholder
  // and is never looked up.
  if (ingress && index > IngressAclCrpsIndex::maxOffset) {
    TRACE(0, " Invalid counterIndex:", index);
    return "XXXXXXXX";
  }
  return hex(aacd_.readCounter(request_.fapId(), {.offset = index}, counterFeature_, false), 1);
}

}  // namespace Hardware::Vorn::AradAcl
