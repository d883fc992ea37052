#pragma once

#include "mox/Value.h"

namespace Acl {

/// Names one rule, or one version of an ACL. The low half of `val` is the id proper; the two 16-bit
/// fields above it are all ones. The default, with every bit set, names nothing.
struct UniqueId {
  U64 val = ~U64{0};
  MOX_FIELDS(UniqueId, val);

  static constexpr UniqueId fromId(U32 id) { return {~U64{0} << 32 | id}; }
  static UniqueId fresh();

  U32 id() const { return static_cast<U32>(val); }
  U64 hash() const { return val; }

  /// Takes an id that is neither 0 nor the default's, and was not given out before.
  void doInit();

  /// Keeps the last id given out in `*storage`, which is to outlive the process so that no id
  /// repeats after a restart. Null goes back to the process's own memory.
  static void lastIdStorageIs(U32* storage);
};

}  // namespace Acl
