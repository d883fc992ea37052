#pragma once

#include "mox/Collection.h"
#include "mox/Loop.h"

namespace Jub {

/// The set of keys that a `CodefBase` works off. Each slice resumes where the last one stopped, so
/// keys that keep coming back cannot starve the others.
template <class Key>
class Backlog {
 public:
  size_t size() const { return keys_.size(); }

  /// Returns false when the key is waiting already.
  bool add(const Key& key) { return keys_.set(key, true); }
  void remove(const Key& key) { keys_.take(key); }

  /// The first key that was left over when a slice last ran out of time.
  const Key& bookmark() const { return bookmark_; }

  /// Takes keys out and hands them to `process` until none is left or the deadline has come, but
  /// always one. Returns how many it took.
  template <class Process>
  U64 drain(Mox::Seconds deadline, Process process) {
    U64 count = 0;
    for (auto cursor = keys_.from(bookmark_); !keys_.empty(); ++cursor, ++count) {
      if (!cursor) cursor = keys_.begin();
      if (count > 0 && Mox::now() >= deadline) {
        bookmark_ = cursor->key;
        break;
      }
      keys_.take(cursor->key);
      process(cursor->key);
    }
    return count;
  }

 private:
  Mox::HashMap<Key, bool> keys_;
  Key bookmark_{};
};

}  // namespace Jub
