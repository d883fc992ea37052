#pragma once

#include <vector>

#include "diag/ReadBuffer.h"
#include "diag/ReadRequests.h"
#include "vorn/Counters.h"
#include "vorn/TcamDbInfo.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// One field of a decoded key. Its bits are those of a row in the read buffer.
struct decodeFormat {
  U32 msb;
  U32 lsb;
  /// In the second bank of a pair.
  bool second;
  std::string_view name;
  /// The value starts this many bits above `lsb`.
  U32 shift = 0;
  /// None for the valid bits and the prefix.
  AradTcam::TcamQualifier qualifier{};

  /// In hexadecimal.
  U32 digits() const { return (msb - lsb) / 4 + 1; }
};

/// The fields of a database's key, from the lowest bits up.
std::vector<decodeFormat> buildDecodeFormat(const AradTcam::TcamDbInfo& layout);

/// Writes entries of the request's bank as a table with a column for each field of one database.
///
/// An entry takes two lines, its value row and its mask row, and ignores the bits in which the two
/// differ. A field that it ignores altogether is left blank.
class TcamDecoder {
 public:
  TcamDecoder(const AradTcamReadConfig& request, const AradTcam::TcamDbInfo& layout,
              const ReadBuffer& buffer, FapType fapType, const AradAclCommonData& aacd);

  /// The header, the entries from `firstOffset` up to but not including `endOffset`, and the
  /// closing line.
  void dump(U32 firstOffset, U32 endOffset) const;

 private:
  struct Field;
  struct Lines;

  /// Returns the length of the header line.
  size_t doDumpTcamHeader() const;
  void doDumpTcamEntry(U32 offset) const;
  bool isShown(U32 offset) const;

  /// Whether the qualifier is part of a wider column.
  bool isMerged(AradTcam::TcamQualifier qualifier) const;
  bool isIpv4Address(const decodeFormat& column) const;
  bool isIpv6Port(const decodeFormat& column) const;
  Field read(U32 offset, const decodeFormat& column) const;
  /// The field of whichever of the qualifiers this bank holds; all zeros when it holds none.
  Field read(U32 offset, std::initializer_list<AradTcam::TcamQualifier> qualifiers) const;

  void addField(Lines& lines, const decodeFormat& column, const Field& field) const;
  void addMergedColumns(Lines& lines, U32 offset) const;
  std::string ipv6Address(U32 offset) const;
  void addActions(Lines& lines, U32 offset) const;
  U32 actionWord(U32 half, U32 offset) const;
  std::string counter(U32 offset) const;

  bool mergesMac() const;
  bool mergesHeaderOffsets() const;
  bool mergesIpv6() const;
  bool showsCounters() const;
  bool oddBank() const { return request_.bank() % 2 != 0; }
  U32 actionDigits() const { return jericho_ ? 6 : 5; }

  const AradTcamReadConfig& request_;
  const AradTcam::TcamDbInfo& layout_;
  const ReadBuffer& buffer_;
  const AradAclCommonData& aacd_;
  const bool jericho_;
  const FlexCounters::FeatureId counterFeature_;
  /// Those of this bank, from the highest bits down.
  std::vector<decodeFormat> fields_;
};

}  // namespace Hardware::Vorn::AradAcl
