#pragma once

#include <map>
#include <optional>
#include <set>

#include "host/Feature.h"

namespace Kelbo {
class Journal;
}

namespace Host {

/// The switch's settings. Each is kept in the journal as the request that made it.
///
/// A change is applied first and stored only when the agent has taken it, so a request that
/// crashes the agent is gone after the restart.
class Configuration {
 public:
  Configuration(Switch& sw, Kelbo::Journal& journal) : sw_(sw), journal_(journal) {}

  bool contains(const SettingId& id) const { return settings_.contains(id); }

  /// Applies the stored settings of the stages from `first` to `last`.
  void replay(Stage first, Stage last);
  /// The stored settings as the requests that made them, in the order in which a start applies
  /// them. What a deletion took along is gone from them.
  std::vector<Json> requests() const;

  /// What the journal keeps room for at a start, or for a change beyond twice its request's text:
  /// what the agent asks of its peers, and what a deletion takes along.
  static constexpr size_t roomOfAChange = 64 * 1024;

  /// Reads a request, whose text is `text`, and makes it the pending change. It is refused,
  /// naming the journal and the cause, when the journal finds no room to store it.
  void prepare(const std::string& op, Request& request, std::string_view text);
  void apply();
  /// The agent's complaint about the pending change; empty when it has none.
  std::string failure() const;
  /// Writes the pending change, if there is one, to the journal.
  void store();
  /// Stores the pending change and ends it.
  void commit();
  /// Puts back what the pending change replaced.
  void rollBack();

 private:
  struct Setting {
    std::function<void()> remove;
    std::vector<SettingId> used;
    std::vector<SettingId> owners;
  };

  struct Pending {
    SettingId id;
    Change change;
    Setting setting;
    /// What the journal is to hold, until it does.
    std::string record;
    bool stored = false;
    /// For a deletion, all that goes: dependants before their owners.
    std::vector<SettingId> doomed;
  };

  /// Pairs of a setting and one that names it.
  using References = std::set<std::pair<SettingId, SettingId>>;

  /// The stored settings by the order in which a start applies them: by stage, then by age.
  std::map<std::pair<Stage, U64>, SettingId> startOrder() const;
  /// The stored request of a setting, whose record names the journal when it cannot be read.
  Json storedRequest(const SettingId& id) const;
  void applyStored(const SettingId& id);
  void collectDoomed(const SettingId& id, std::vector<SettingId>& doomed) const;
  void enter(const SettingId& id, Setting setting);
  void forget(const SettingId& id);

  Switch& sw_;
  Kelbo::Journal& journal_;
  std::map<SettingId, Setting> settings_;
  References users_;
  References dependants_;
  U64 lastSequence_ = 0;
  std::optional<Pending> pending_;
};

}  // namespace Host
