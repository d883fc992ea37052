#pragma once

// How a feature joins the host. A feature is one file in host/features, with static instances of
// the registrations below; Acl.cpp is a good example. It keeps its state in the state database or
// in `Mox::singletonIs`, never in static variables.
//
// A request is handled in two steps. Reading it validates everything and changes nothing. What the
// reader returns is run only if the whole request was good, and must not refer to the request.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/Fields.h"
#include "host/JsonDocument.h"

namespace Sim {
struct Packet;
struct Context;
struct Result;
}  // namespace Sim

namespace Host {

class Switch;

/// Names one piece of configuration: the op that makes it, and its key among those of that op.
struct SettingId {
  std::string op;
  std::string key;
  auto operator<=>(const SettingId&) const = default;
};

class Request : public Fields {
 public:
  /// A `stored` one is read again from the journal.
  Request(Switch& sw, const JsonDocument& json, bool stored = false)
      : Fields(Field(json, stored)), sw(sw), replayed_(stored) {}
  Request(Switch& sw, const JsonDocument&& json, bool stored = false) = delete;

  Switch& sw;

  /// Fails `field` unless the setting exists. It then cannot be deleted while this one names it.
  void uses(const Field& field, SettingId setting);
  /// Fails `field` unless the setting exists. Deleting it then deletes this one too.
  void belongsTo(const Field& field, SettingId setting);

  /// A number that is stored with the setting, such as a version: `choose` gives it for a new
  /// request, and it comes back, by the order of the calls, when the setting is read again.
  U32 remembered(const std::function<U32()>& choose);

  /// Whether this is a stored setting that is being read again. It was good when it was made, so a
  /// check against other settings, which may have changed or not be back yet, should be skipped.
  bool replayed() const { return replayed_; }

 private:
  friend class Configuration;

  bool replayed_ = false;
  std::vector<SettingId> used_;
  std::vector<SettingId> owners_;
  std::vector<U32> numbers_;
  size_t numbersTaken_ = 0;
};

/// What a request for configuration amounts to. The host stores the request under the key, reads
/// and applies it again at every start, and puts the previous one back when the agent refuses it.
struct Change {
  std::string key;
  /// Publishes the setting in place of any earlier one of this key. Empty when it is to be deleted.
  std::function<void()> apply;
  /// Withdraws the setting.
  std::function<void()> remove;
  /// Optional. Asked once the switch has settled: the agent's error, or nothing.
  std::function<std::string()> failure;
};

/// The order in which settings are applied at a start. One may name only those of earlier stages.
enum class Stage {
  // These two come before the simulated system is built, and edit `Switch::spec`.
  chassis,
  hardware,

  system,
  portChannels,
  interfaces,
  vlans,
  /// What ACLs and policies refer to: next-hop groups, tool groups.
  resources,
  acls,
  classMaps,
  policies,
  bindings,
};

/// An op that changes the configuration.
struct SettingOp {
  SettingOp(std::string_view name, Stage stage, Change (*read)(Request&));

  Stage stage;
  Change (*read)(Request&);
};

/// Does what a request asks and adds to its answer. It may throw `RequestError`.
using Action = std::function<void(Json& answer)>;

/// An op that leaves the configuration alone.
struct ActionOp {
  ActionOp(std::string_view name, Action (*read)(Request&));

  Action (*read)(Request&);
};

/// Null when there is no such op.
const SettingOp* findSettingOp(std::string_view name);
const ActionOp* findActionOp(std::string_view name);

/// A function that the host calls at a certain point, in the order of the features' names.
template <class Signature, class Point>
struct Hook {
  Hook(std::string_view feature, Signature* function) {
    all().emplace_back(feature, function);
    std::ranges::stable_sort(all(), {}, &Entry::first);
  }

  template <class... Args>
  static void runAll(Args&&... args) {
    for (const Entry& entry : all()) entry.second(args...);
  }

 private:
  using Entry = std::pair<std::string_view, Signature*>;

  static std::vector<Entry>& all() {
    static std::vector<Entry> hooks;
    return hooks;
  }
};

/// Runs at every start, before the simulated system, the settings and the agent: the place for
/// `KELBO_PERSIST`.
using StartHook = Hook<void(Switch&), struct AtStart>;

/// Adds what the agent publishes to the answer of `status`.
using StatusHook = Hook<void(Switch&, Json& status), struct AtStatus>;

/// Reads further fields of a packet of `lookup`.
using PacketHook =
    Hook<void(Switch&, Fields& packet, Sim::Packet&, Sim::Context&), struct AtPacket>;

/// Adds further outcomes to the result for a packet.
using OutcomeHook = Hook<void(Switch&, const Sim::Result&, Json& result), struct AtOutcome>;

}  // namespace Host
