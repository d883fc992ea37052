#pragma once

// The fixture of every system test: a whole switch in the test's process, with the agent linked in.
// It is configured by the host's requests (docs/host.md) and judged by looking packets up in chip
// memory.
//
//     TEST_F(SwitchTest, AnAclFiltersItsPort) {
//       boot({"jericho"});
//       acl("ipv4", "web", R"([{"action":"permit","proto":6,"dstPort":80}])");
//       bind("Ethernet1", "ipv4", "in", "web");
//       EXPECT_TRUE(permits("Ethernet1", R"({"dst":"10.0.0.1","proto":6,"dstPort":80})"));
//     }
//
// Wherever a `Json` is taken, a string is parsed first. When the agent exits to be restarted, the
// fixture restarts it. An exception that a reactor swallows fails the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>

#include "host/Switch.h"
#include "runtime/StateDirectory.h"
#include "sim/System.h"
#include "trace/Log.h"

namespace Hardware::Vorn::AradAcl {
class AradAclCommonData;
class AradAclData;
class AradAclSm;
class VornAclAgent;
class VornAclAgentSm;
}  // namespace Hardware::Vorn::AradAcl

using Host::Json;

class SwitchTest : public testing::Test {
 public:
  /// For `testing::ValuesIn`, or a loop with `wipe`.
  static constexpr const char* families[] = {"arad", "jericho", "qumranAx"};
  /// A bit flip in the first chip generation's TCAM: the agent rewrites the chip from its shadow.
  static constexpr U32 tcamErrorInterrupt = 10419;

  SwitchTest();
  ~SwitchTest() override;

  // Requests. Each returns once the switch has settled, and but for `ask` fails the test when the
  // outcome is not the expected one.

  /// Chip n has the ports from Ethernet(n * ports + 1) on.
  void boot(const std::vector<const char*>& chipFamilies = {"jericho"}, U32 ports = 8);
  Json ask(const Json& request);
  Json must(const Json& request);
  /// The error of a request that is to be refused.
  std::string refusal(const Json& request);

  /// Null `rules` delete the ACL.
  void acl(const std::string& type, const std::string& name, const Json& rules);
  void bind(const std::string& intf, const std::string& type, const std::string& dir,
            const std::string& aclName);
  void unbind(const std::string& intf, const std::string& type, const std::string& dir);
  void vlan(U16 id, const std::vector<const char*>& members);
  std::string command(const std::string& text);
  Json status();
  void verify();

  // The same requests, to extend, `ask` or `submit`. An empty `aclName` unbinds.
  static Json aclRequest(const std::string& type, const std::string& name, const Json& rules);
  static Json bindRequest(const std::string& intf, const std::string& type, const std::string& dir,
                          const std::string& aclName);

  // Lookups. They never run the loop, so they can be made between any two steps. `in` or `out` may
  // be empty.

  /// One result of the op `lookup`.
  Json lookup(const std::string& in, const Json& packet, const std::string& out = "");
  /// The same in full, with every hit's action fields. It sets no hit bit and counts nothing.
  Sim::Result probe(const std::string& in, const Json& packet, const std::string& out = "");
  /// The same for a whole `lookup` request of one packet, which may also choose the ports.
  Sim::Result probeRequest(const Json& request);
  bool permits(const std::string& in, const Json& packet) { return !probe(in, packet).dropped; }
  bool permitsOut(const std::string& out, const Json& packet) {
    return !probe("", packet, out).dropped;
  }

  // Watches: what packets do through a change, judged after every write that reaches chip memory.
  //
  //     const std::vector<WatchedPacket> probes = {{"Ethernet1", web}, {"Ethernet1", ssh}};
  //     expectStraight(probes, [&] { acl("ipv4", "edge", wider); });
  //     expectStraight(probes, [&] { restart(); }, {"permit", "deny"});

  /// A packet to watch, with where it goes as `lookup` takes it. `more` may add fields such as
  /// `inPort` or `outPort`.
  struct WatchedPacket {
    std::string in;
    Json packet;
    std::string out = "";
    Json more = Json::object();
  };
  /// Starts a watch of the probes, in their order (`watch`).
  void watch(const std::vector<WatchedPacket>& probes);
  /// Ends it.
  void unwatch();
  /// The answer of `watched`: "records", and in "seen" for each probe its results since the watch
  /// began or the last `watched`, without repeats.
  Json watched();
  /// What a watch saw, and where it left the probes.
  struct WatchEnd {
    /// For each probe its results seen, as `watched` gives them.
    Json seen;
    /// Each probe's result at the end, as `results` gives it.
    std::vector<Json> after;
  };
  /// Lets the switch settle, takes what the watch of the probes saw, ends it, and looks the probes
  /// up again.
  WatchEnd endWatch(const std::vector<WatchedPacket>& probes);
  /// What the probes did through a change: each one's result before it, its results seen, as
  /// `watched` gives them, and its result once the switch has settled.
  struct WatchedChange {
    std::vector<Json> before;
    Json seen;
    std::vector<Json> after;
  };
  /// Watches the probes through `change`, and ends the watch (`endWatch`). Where `whileDown`, the
  /// agent is killed before the change and started again after it, which must start warm.
  WatchedChange watchThrough(const std::vector<WatchedPacket>& probes, bool whileDown,
                             const std::function<void()>& change);
  /// Each probe's result now, as `lookup` gives it but without "hits", unless `withHits`.
  std::vector<Json> results(const std::vector<WatchedPacket>& probes, bool withHits = false);
  /// Watches the probes through `change` and expects each to go from its result before straight
  /// to its result after, with nothing between: its results seen are [old] or [old, new]. The
  /// results after are those of lookups then, or the given ones: each a verdict ("permit", "deny")
  /// or a whole result. Returns the answer of `watched`.
  Json expectStraight(const std::vector<WatchedPacket>& probes, const std::function<void()>& change,
                      const std::vector<Json>& after = {});

  /// Watches the probes through `first`, then `records` steps (`step`), then `second` with the ring
  /// held, so that it lands while the records still on the ring stay there, until the loop has
  /// nothing left to do; then lets the switch settle. Both changes only submit their requests.
  /// Returns what the watch saw.
  Json watchChangeWhileWritten(const std::vector<WatchedPacket>& probes,
                               const std::function<void()>& first, U32 records,
                               const std::function<void()>& second);
  /// Makes `change` on the switch as it is set up, then, from `setUp` again each time, at each step
  /// of its writing `undo` (`watchChangeWhileWritten`): every probe goes from its result before to
  /// its changed one at most, and back. Ends with `verify`.
  void expectUndoneAtEachStep(const std::vector<WatchedPacket>& probes,
                              const std::function<void()>& setUp,
                              const std::function<void()>& change,
                              const std::function<void()>& undo);
  /// Expects each probe's results seen to follow its results in `path` (one list of the probes'
  /// results after each change, in order), skipping some but with none other between and no way
  /// back, and to end at the last.
  static void expectAlong(const Json& seen, const std::vector<std::vector<Json>>& path,
                          const std::vector<WatchedPacket>& probes);

  /// Binds to `port` an IPv4 ACL "all" that permits and counts everything, and returns a function
  /// that sends one more packet in there and gives the ACL's count.
  std::function<Json()> countEveryPacketIn(const std::string& port);

  // Single steps. To hold a peer: `sim().allocator().task().heldIs(true)`.

  /// Stores and applies a request without running the loop.
  void submit(const Json& request);
  /// Runs one ring record, or else one turn of the loop. False when the switch has settled.
  bool step();
  /// Runs up to `n` steps, fewer where the switch settles first.
  void stepUpTo(U32 n);
  /// Runs steps until the switch has settled, and counts them.
  U32 stepsToSettle();
  void settle();
  /// Runs code that may make the agent exit, such as a direct change of the state database.
  void run(const std::function<void()>& work);

  // Death and restart, at whatever point the switch has reached. Only the state directory survives:
  // references into the old switch go stale, and held peers are released.

  void restart();
  /// Restarts without running the loop, so that `step` can walk through the start.
  void beginRestart();
  /// Leaves the agent down until the next restart. Requests and lookups still work.
  void killAgent();
  /// Runs `work` in a copy of the process that dies just before its n-th store to a shadow region
  /// (from 1), then leaves the agent down. False when `work` ended first.
  bool killAtStore(U32 n, const std::function<void()>& work);
  /// How many stores to the shadow regions `work` makes, counted in a copy of the process. The
  /// state directory, which the copy writes to, is put back as it was after, so this switch is left
  /// as it is.
  U32 storesOf(const std::function<void()>& work);
  /// Renames in the stored configuration what is named `placeholder`, as a host of an earlier
  /// version, which took longer names, would have stored it. The next start reads it so; restart
  /// before any further request. Nothing else may hold the text `placeholder`.
  void renameStored(const std::string& placeholder, const std::string& name);
  /// Starts over with an empty state directory, ready for `boot`.
  void wipe();
  /// The same in a copy of the process (`fork`), leaving the switch and its state directory to the
  /// original. The copy's own directory goes with `leaveForANewSwitch` or `removeState`.
  void leaveForANewSwitch();
  void removeState();

  /// Has `hook` called with each request that `ask` or `submit` hands to the host, and its answer.
  void requestHookIs(std::function<void(const Json& request, const Json& answer)> hook) {
    requestHook_ = std::move(hook);
  }

  /// Sets an environment switch, or with null unsets it, until the test ends.
  void environmentIs(const std::string& name, const char* value);

  // The parts of the switch.

  Host::Switch& host() { return *switch_; }
  Sim::System& sim() { return switch_->sim(); }
  template <class T>
  Mox::Ptr<T> entity(std::string_view path) {
    return switch_->entity<T>(path);
  }
  Hardware::Vorn::AradAcl::VornAclAgent& agent();
  Hardware::Vorn::AradAcl::VornAclAgentSm& agentSm();
  Hardware::Vorn::AradAcl::AradAclSm& aclSm();
  Hardware::Vorn::AradAcl::AradAclCommonData& aacd();
  /// How many rows of each table of the first chip `change` alters; it must ask for no entry.
  std::map<Sim::Table, U32> rowsChangedBy(const std::function<void()>& change);
  /// The agent's data of the ACL of that name, of whatever type and direction.
  Mox::Ptr<Hardware::Vorn::AradAcl::AradAclData> aclData(const std::string& name);
  /// All that has been logged, across restarts: `log().count("ID")`.
  Mox::LogCapture& log() { return log_; }
  /// How often the agent has exited to be restarted.
  U32 exits() const { return exits_; }

 private:
  void resume(bool withAgent);
  /// False when the agent exited; it has then been started again, but the loop has not run.
  bool survives(const std::function<void()>& work);

  void openState();

  /// A directory of our own rather than a temporary one, which would go with whichever process
  /// closed it first.
  std::string statePath_;
  std::optional<Runtime::StateDirectory> state_;
  Mox::Ptr<Host::Switch> switch_;
  Mox::LogCapture log_;
  U32 exits_ = 0;
  U64 exceptionsBefore_ = Mox::notificationExceptions();
  std::map<std::string, std::optional<std::string>> environmentBefore_;
  std::function<void(const Json&, const Json&)> requestHook_;
};
