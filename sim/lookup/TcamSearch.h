#pragma once

#include <array>
#include <optional>

#include "sim/chip/Chip.h"

namespace Sim {

/// A search key. Its bits lie where they do in the chip's lines.
class TcamKey {
 public:
  /// The key bits of one bank.
  using Line = std::array<U64, 3>;

  /// Sets the bits of the value that the qualifier copies.
  void set(const AradTcam::QualifierInfo& place, U64 value);
  void setPrefix(U32 bits, U32 length);

  const Line& half(U32 index) const { return halves_[index]; }

 private:
  void setBits(U32 half, U32 keyBit, U32 width, U64 value);

  std::array<Line, 2> halves_{};
};

/// Narrows a search to the entries that test some of `bits`, or to those that test none of them.
struct EntryFilter {
  TcamKey bits;
  bool tested = false;
};

/// Searches one chip's TCAM. It keeps the lines of each bank decoded until that bank is written.
class TcamSearch {
 public:
  struct Place {
    U32 bank;
    U32 offset;
  };

  explicit TcamSearch(const Chip& chip) : chip_(chip) {}

  /// The first valid entry that matches, by bank and then by offset. A double-wide entry begins in
  /// an even bank and goes on in the next.
  std::optional<Place> find(U16 banks, bool doubleWide, const TcamKey& key,
                            const EntryFilter& filter = {});

 private:
  /// A key matches when its `care` bits equal `value`.
  struct Pattern {
    TcamKey::Line care;
    TcamKey::Line value;

    bool matches(const TcamKey::Line& key) const;
    bool tests(const TcamKey::Line& bits) const;
  };

  struct Bank {
    std::optional<U32> version;
    /// By offset, up to the last valid entry.
    std::vector<Pattern> patterns;
  };

  const std::vector<Pattern>& patterns(U32 bank);
  Pattern decode(U32 bank, U32 offset) const;

  const Chip& chip_;
  std::array<Bank, AradTcam::Constants::numTcamBanks> banks_;
};

}  // namespace Sim
