#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/Names.h"

namespace Sim {

/// The entry that won in one database.
struct Hit {
  FapId fapId;
  Database db{};
  U32 bank = 0;
  U32 offset = 0;
  /// Every field of the layout's action as the chip holds it, with its valid bits.
  std::map<TcamAction, U32> fields;

  /// 0 when the layout has no such field.
  U32 field(TcamAction action) const {
    const auto found = fields.find(action);
    return found == fields.end() ? 0 : found->second;
  }

  /// The value of a field whose lowest bit says that it is set.
  std::optional<U32> value(TcamAction action) const {
    const U32 raw = field(action);
    return raw & 1 ? std::optional(raw >> 1) : std::nullopt;
  }
};

MOX_ENUM(Verdict, U8, permit, trap, drop);

/// A packet, or a copy of it, goes to the CPU. The strongest claim wins.
struct CpuClaim {
  U32 code = 0;
  U32 strength = 0;
  Database db{};
};

/// What the chips would do with a packet.
struct Result {
  /// Ingress before egress, each in the order of the databases' numbers.
  std::vector<Hit> hits;
  bool dropped = false;
  /// Dropped by a rule that logs.
  bool logged = false;
  std::optional<CpuClaim> trap;
  std::optional<CpuClaim> snoop;
  /// Whatever else the features decide (next hop, marking, policer, mirror session), under the
  /// name by which it is reported.
  std::map<std::string, U64> outcomes;

  Verdict verdict() const {
    return dropped ? Verdict::drop : trap ? Verdict::trap : Verdict::permit;
  }

  /// The first hit in the database; null when it missed.
  const Hit* hit(Database db) const {
    for (const Hit& one : hits) {
      if (one.db == db) return &one;
    }
    return nullptr;
  }
};

}  // namespace Sim
