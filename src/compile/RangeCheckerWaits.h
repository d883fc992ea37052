#pragma once

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "mox/Loop.h"
#include "mox/Reactor.h"

namespace Hardware::Vorn::AradAcl {

class L4OpsTable;

/// The rules of every feature that found every range checker held when they were built, by the old
/// version of an edit, by the restore or by another feature, and match their ranges by prefix
/// entries meanwhile. Once a checker comes free, each feature is asked to build again, beside
/// themselves, those of its ACLs and policies that could have one now: a fresh start would have
/// given it one.
///
/// A feature keeps its own waiters (`RangeCheckerWaiters`). An ACL is built again only once a row
/// has come free since its rules found none (`AradAclData::takesFreeRangeChecker`): built again
/// before that, it would find none again.
class RangeCheckerWaits : public Mox::StateMachine {
 public:
  using Walk = std::function<void()>;

  /// Adds a feature: `walk` asks for each of its waiters that could take a checker now to be built
  /// again, and forgets those that want none any more. The features are asked in this order.
  void featureIs(const void* owner, Walk walk) { walks_.emplace_back(owner, std::move(walk)); }
  /// Takes out the feature of `owner`, which is going.
  void featureDel(const void* owner) {
    std::erase_if(walks_, [&](auto& one) { return one.first == owner; });
  }
  /// Whether the restore still holds what the rows may be given to, or has its copies of the
  /// shadow's tables on the ring; the owner sets it.
  std::function<bool()> restoring;

  /// A rule of some feature found no row: from now on, every row that comes free has the features
  /// asked.
  void watch(const Mox::Ptr<L4OpsTable>& table);
  /// How often a row has come free since the rows were first watched.
  U64 rowsFreed() const { return rowsFreed_; }
  /// Has the features asked at the next turn, as when a waiter has settled.
  void recheck();

 private:
  void askFeatures();

  std::vector<std::pair<const void*, Walk>> walks_;
  /// The rows in use when last looked at; null before the first waiter.
  std::optional<U32> rowsInUse_;
  U64 rowsFreed_ = 0;
  Mox::Task task_{[this] { askFeatures(); }, this};
};

/// The ACLs or policies of one feature whose rules wait, by the feature's key.
template <class Key>
class RangeCheckerWaiters {
 public:
  void note(const Key& key) { keys_.insert(key); }
  bool contains(const Key& key) const { return keys_.contains(key); }

  /// Forgets each waiter for which `wants` is false, and calls `rebuild` for each other.
  void walk(const std::function<bool(const Key&)>& wants,
            const std::function<void(const Key&)>& rebuild) {
    // A rebuild may note its waiter again at once.
    for (const Key& key : std::set<Key>(keys_)) {
      if (!wants(key)) {
        keys_.erase(key);
      } else {
        rebuild(key);
      }
    }
  }

 private:
  std::set<Key> keys_;
};

}  // namespace Hardware::Vorn::AradAcl
