#pragma once

#include <vector>

#include "mox/Types.h"

namespace Jub {

/// A fixed number of positions, all free at first. A position outside them stops the process.
class Bitmap {
 public:
  static constexpr U32 none = 0xFFFFFFFF;

  explicit Bitmap(U32 size);

  U32 size() const { return size_; }
  U32 setBits() const;
  bool bit(U32 position) const;
  void bitIs(U32 position, bool set);

  /// The lowest free position from `first` to `last` inclusive, or `none`.
  U32 findClearBitInRange(U32 first, U32 last) const;

 private:
  U32 size_;
  std::vector<U64> words_;
};

}  // namespace Jub
