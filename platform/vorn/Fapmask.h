#pragma once

#include <array>

#include "vorn/Ids.h"

namespace SchanAccel {

/// A FAP as the command rings address it.
struct FapId : Mox::Ranged<FapId, U8, 0, 128, 128> {
  using Ranged::Ranged;
  static constexpr U8 null = 128;
  static constexpr auto rangeError = "FapId::value < FapId::min or > FapId::null not allowed";

  FapId() = default;
  FapId(Hardware::Vorn::FapId fapId) : Ranged(fapId.value()) {}
};

/// A set of FAPs. `for (Hardware::Vorn::FapId fapId : mask)` walks a copy of it, ascending.
class Fapmask {
 public:
  class Iterator;

  Fapmask() = default;
  /// The mask of one FAP.
  static Fapmask of(FapId fapId);
  /// The FAPs from `first` up to, but not including, `end`.
  static Fapmask fapRange(FapId first, FapId end);
  static Fapmask allFaps() { return fapRange(0, FapId::null); }

  /// Whether the FAP is in the set; false for any id beyond the mask.
  bool fapId(U32 id) const { return id < FapId::null && ((words_[id / 64] >> (id % 64)) & 1); }
  void fapIdIs(FapId fapId, bool member = true);
  /// The number of FAPs.
  U32 fapIds() const;
  bool empty() const { return *this == Fapmask(); }
  /// The lowest FAP above `after` (above none for `FapId::null`); `FapId::null` when there is none.
  FapId nextFapId(FapId after = FapId::null) const;

  Fapmask& operator|=(const Fapmask& other);
  Fapmask& operator&=(const Fapmask& other);
  Fapmask& operator-=(const Fapmask& other);
  friend Fapmask operator|(Fapmask a, const Fapmask& b) { return a |= b; }
  friend Fapmask operator&(Fapmask a, const Fapmask& b) { return a &= b; }
  friend Fapmask operator-(Fapmask a, const Fapmask& b) { return a -= b; }
  auto operator<=>(const Fapmask&) const = default;

  Iterator begin() const;
  Iterator end() const;

  U64 hash() const { return words_[0] ^ words_[1]; }
  /// The whole mask in hexadecimal: "0x5" is FAPs 0 and 2.
  std::string stringValue() const;
  static Fapmask fromString(std::string_view text);

 private:
  std::array<U64, 2> words_{};
};

class Fapmask::Iterator {
 public:
  Hardware::Vorn::FapId operator*() const { return at_.value(); }
  Iterator& operator++() {
    at_ = mask_.nextFapId(at_);
    return *this;
  }
  bool operator==(const Iterator& other) const { return at_ == other.at_; }

 private:
  friend class Fapmask;
  Iterator(const Fapmask& mask, FapId at) : mask_(mask), at_(at) {}

  Fapmask mask_;
  FapId at_;
};

inline Fapmask::Iterator Fapmask::begin() const { return {*this, nextFapId()}; }
inline Fapmask::Iterator Fapmask::end() const { return {*this, FapId::null}; }

std::ostream& operator<<(std::ostream& out, const Fapmask& mask);

}  // namespace SchanAccel

/// A FAP mask attribute that also has `nameOr(mask)` and `nameDec(mask)`. Both return the new mask.
#define MOX_FAPMASK(name)                                                 \
  ::SchanAccel::Fapmask name##Or(const ::SchanAccel::Fapmask& added) {    \
    name##Is(name##_ | added);                                            \
    return name##_;                                                       \
  }                                                                       \
  ::SchanAccel::Fapmask name##Dec(const ::SchanAccel::Fapmask& removed) { \
    name##Is(name##_ - removed);                                          \
    return name##_;                                                       \
  }                                                                       \
  MOX_ATTRIBUTE(::SchanAccel::Fapmask, name)
