#pragma once

#include <array>

#include "vorn/TcamDbInfo.h"

namespace Hardware::Vorn::AradAcl {

/// The key of one TCAM entry. Key bit n is bit n mod 32 of word n / 32.
///
/// While the key is being built, a mask bit 1 means that the packet must have the value's bit.
/// `encode` is the last step, and turns the pair into the chip's form.
class TcamHwEntry : public Mox::PtrInterface {
 public:
  // In bytes.
  static constexpr U8 size160bitkey = 20;
  static constexpr U8 size320bitkey = 40;

  static constexpr U8 cpuPortAclNum = 30;
  static constexpr U8 dropPortAclNum = 31;
  /// In an out port's PMF data: what is routed out by the port is dropped, the rest goes on.
  static constexpr U8 routedDropPortAclNum = 29;
  /// The bit of the L4 flags qualifier that stands for ACK or RST.
  static constexpr U8 tcpEstablished = 0x80;
  static constexpr U32 erspanStartOutLif = 0x6000;
  static constexpr U32 erspanOutlifMask = 0xFFFFFFE1;
  static constexpr U32 cpuTrapFwdCode = 7;

  /// An invalid key that matches everything. Without a layout it has no size yet.
  explicit TcamHwEntry(Mox::Ptr<const AradTcam::TcamDbInfo> dbInfo);

  MOX_CONST(Mox::Ptr<const AradTcam::TcamDbInfo>, dbInfo);
  MOX_ATTRIBUTE(bool, valid);

  /// Of the value and of the mask, in bytes.
  U8 size() const { return size_; }
  size_t words() const { return size_ / sizeof(U32); }
  const U32* value() const { return value_.data(); }
  const U32* mask() const { return mask_.data(); }

  /// Gives a key without a layout its size.
  void allocTcamHwEntry(U8 size);
  /// Replaces `width` bits of the value and of the mask, from key bit `offset` on.
  void fieldIs(U32 offset, U32 width, U32 value, U32 mask);
  void fieldIs(const AradTcam::QualifierInfo& place, U32 value, U32 mask) {
    fieldIs(place.offset(), place.nofCopyBits(), value, mask);
  }
  /// Leaves `valid` as it is.
  void clear();
  /// Takes the bits and the valid flag, but not the layout.
  void copy(const TcamHwEntry& other);

  /// Afterwards the value has the bits that must be 1, and the mask those that may be.
  void encode();

  /// The words from the last to the first.
  std::string valueStr() const { return wordsText(value_); }
  std::string maskStr() const { return wordsText(mask_); }
  void doPrint() const;

 private:
  using Words = std::array<U32, size320bitkey / sizeof(U32)>;

  std::string wordsText(const Words& bits) const;

  U8 size_ = 0;
  Words value_{};
  Words mask_{};
};

/// Writes a qualifier that the key's layout holds. The mask is cut to the field's width; the value
/// must lie within what is left of it.
void doCompileKey(const Mox::Ptr<TcamHwEntry>& key, AradTcam::TcamQualifier qualifier, U32 value,
                  U32 mask);

/// Writes the database's prefix, if it has one, into the top bits of the key's first half.
void doSetPrefix(const Mox::Ptr<TcamHwEntry>& key,
                 const Mox::Ptr<const AradTcam::TcamDbInfo>& dbInfo);

}  // namespace Hardware::Vorn::AradAcl
