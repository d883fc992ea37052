#pragma once

#include <set>

#include "system/SwitchTest.h"

/// What a check of leftovers takes as still there. Call it on a settled switch, with no peer held.
struct Remaining {
  /// Whether anything may still be bound. When not, only what the agent keeps for itself stays:
  /// no ACL, policy, binding, request, number, label, range checker, policer or shadow record.
  bool bindings = false;
  /// The chips that are still there, by index. Unset: those that the switch has present.
  std::optional<std::set<U32>> faps;
};

/// Whatever is bound, every object that the agent holds belongs to something that is still there:
/// each entry request to an ACL's chip or port and to one feature's list, each reply and reply
/// machine to a request, each allocated entry to a reply; each policy id, TCAM-sharing request,
/// policer record and label to a chip that is there and to something that uses it; no restore mark
/// outlives the restore. With `remaining.bindings` false, nothing is left but what an empty
/// configuration holds.
void expectNothingLeft(SwitchTest& test, const Remaining& remaining);

/// For a switch on which nothing is bound.
inline void expectEverythingFree(SwitchTest& test) { expectNothingLeft(test, {}); }

/// For a switch that may have anything bound: nothing is left of what has gone.
inline void expectNothingOrphaned(SwitchTest& test) { expectNothingLeft(test, {.bindings = true}); }
