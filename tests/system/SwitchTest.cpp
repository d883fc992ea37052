/*
 * Drives a whole simulated switch in one process for the system tests: it sends JSON requests,
 * steps or settles the event loop, probes packets, and restarts or kills the agent. The stored
 * state in `statePath_` outlives each `switch_`, so `resume()` can put a new switch object over
 * the same state, while `wipe()` replaces both. An agent's exit arrives as a thrown `AgentExit`,
 * which `survives()` turns into a restart. Work that must die part way, or have its stores
 * counted, runs in a forked copy that shares the state directory with the test.
 */
#include "system/SwitchTest.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "entrymgr/EntryRequest.h"
#include "host/Lookup.h"
#include "mox/Registry.h"
#include "runtime/Journal.h"
#include "runtime/Kestrum.h"
#include "runtime/Posix.h"

using namespace Hardware::Vorn::AradAcl;

namespace {

/// Not a `std::exception`, so that no reactor swallows it.
struct AgentExit {};

// Counts within one call of `settle()`; the next call starts again from zero.
constexpr int maxExitsInARow = 10;
/// The longest settling seen takes some twenty turns of the loop. A switch that takes far more
/// goes round in circles, and the test fails rather than run on for ever.
constexpr U64 maxTurnsToSettle = 10000;
// Differs from EXIT_SUCCESS and EXIT_FAILURE, so that the parent can tell a copy killed at a store
// from one that finished or failed.
constexpr int killedStatus = 77;

// Counts down to the kill in `killAtStore()` and up in `storesOf()`. Both set it in the forked
// copy alone, so the test's own process keeps 0.
U32 storesLeft = 0;

// A JSON string is taken as JSON text, so callers can pass a raw literal where an object or array
// is wanted.
Json parsed(const Json& json) {
  return json.is_string() ? Json::parse(json.get<std::string>()) : json;
}

// A string goes out as it stands, without being parsed, so a test can also send text that is not
// valid JSON.
std::string textOf(const Json& request) {
  return request.is_string() ? request.get<std::string>() : request.dump();
}

Json lookupRequest(const std::string& in, const Json& packet, const std::string& out) {
  Json request = {{"op", "lookup"}, {"packets", Json::array({parsed(packet)})}};
  if (!in.empty()) request["in"] = in;
  if (!out.empty()) request["out"] = out;
  return request;
}

/// A test that goes on after a failed request only buries the cause.
Json demandSuccess(const Json& request, Json answer) {
  // A missing "ok" counts as failure too, since it reads as null.
  if (answer["ok"] == true) return answer;
  throw std::runtime_error(textOf(request).substr(0, 300) + " failed: " + answer["error"].dump());
}

void setVariable(const std::string& name, const char* value) {
  value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
}

}  // namespace

// The loop and the singletons are reset before `wipe()` makes the first switch, so nothing left by
// an earlier test in this process reaches it. SIGPIPE is ignored so that a write to a closed pipe
// returns an error instead of ending the test program.
SwitchTest::SwitchTest() {
  std::signal(SIGPIPE, SIG_IGN);
  environmentIs("SIMULATION_VMID", nullptr);
  Mox::Loop::reset();
  Mox::resetSingletons();
  wipe();
}

SwitchTest::~SwitchTest() {
  // The switch goes before its state, and the environment is restored last, once neither needs it.
  switch_->abandon();
  removeState();
  for (const auto& [name, value] : environmentBefore_) {
    setVariable(name, value ? value->c_str() : nullptr);
  }
  EXPECT_EQ(Mox::notificationExceptions(), exceptionsBefore_) << "a reactor threw";
}

void SwitchTest::boot(const std::vector<const char*>& chipFamilies, U32 ports) {
  Json request = {{"op", "switch"}};
  for (const char* family : chipFamilies) {
    request["chips"].push_back({{"family", family}, {"ports", ports}});
  }
  must(request);
}

// Runs the request and then does what the switch wants next: a restart with its agent, or one
// without. If the agent exits during the request, the answer stays the success it was set to,
// because the exit unwinds past the assignment.
Json SwitchTest::ask(const Json& request) {
  Json answer = Host::success();
  run([&] { answer = switch_->execute(textOf(request)); });
  if (requestHook_) requestHook_(parsed(request), answer);
  // Copied out first, because both calls below replace `switch_`.
  const Host::Switch::Restart wanted = switch_->restartWanted();
  if (wanted == Host::Switch::Restart::withAgent) restart();
  if (wanted == Host::Switch::Restart::withoutAgent) killAgent();
  return answer;
}

Json SwitchTest::must(const Json& request) { return demandSuccess(request, ask(request)); }

std::string SwitchTest::refusal(const Json& request) {
  const Json answer = ask(request);
  EXPECT_EQ(answer["ok"], false) << textOf(request).substr(0, 300) << " was not refused";
  return answer.value("error", "");
}

Json SwitchTest::aclRequest(const std::string& type, const std::string& name, const Json& rules) {
  return {{"op", "acl"}, {"type", type}, {"name", name}, {"rules", parsed(rules)}};
}

// Each call of the returned function sends a packet of its own before it reads the counter, so
// from one call to the next the count includes that packet. The function holds `this` and must not
// outlive the test.
std::function<Json()> SwitchTest::countEveryPacketIn(const std::string& port) {
  Json request = aclRequest("ipv4", "all", R"([{"action":"permit"}])");
  request["counters"] = true;
  must(request);
  bind(port, "ipv4", "in", "all");
  return [this, port] {
    lookup(port, R"({"dst":"10.0.0.1"})");
    return must({{"op", "counters"}, {"type", "ipv4"}, {"name", "all"}})["packets"][0];
  };
}

Json SwitchTest::bindRequest(const std::string& intf, const std::string& type,
                             const std::string& dir, const std::string& aclName) {
  // An empty name becomes null, which is how `unbind()` takes a binding away.
  const Json name = aclName.empty() ? Json() : Json(aclName);
  return {{"op", "bind"}, {"intf", intf}, {"type", type}, {"dir", dir}, {"acl", name}};
}

void SwitchTest::acl(const std::string& type, const std::string& name, const Json& rules) {
  must(aclRequest(type, name, rules));
}

void SwitchTest::bind(const std::string& intf, const std::string& type, const std::string& dir,
                      const std::string& aclName) {
  must(bindRequest(intf, type, dir, aclName));
}

void SwitchTest::unbind(const std::string& intf, const std::string& type, const std::string& dir) {
  bind(intf, type, dir, "");
}

void SwitchTest::vlan(U16 id, const std::vector<const char*>& members) {
  must({{"op", "vlan"}, {"id", id}, {"members", members}});
}

std::string SwitchTest::command(const std::string& text) {
  return must({{"op", "command"}, {"text", text}})["text"];
}

Json SwitchTest::status() { return must({{"op", "status"}}); }

void SwitchTest::verify() { must({{"op", "verify"}}); }

// Goes straight to `submit()`, not through `ask()`: the request hook does not see it and no wanted
// restart is acted on.
Json SwitchTest::lookup(const std::string& in, const Json& packet, const std::string& out) {
  const Json request = lookupRequest(in, packet, out);
  return demandSuccess(request, switch_->submit(request.dump()))["results"][0];
}

Sim::Result SwitchTest::probe(const std::string& in, const Json& packet, const std::string& out) {
  return probeRequest(lookupRequest(in, packet, out));
}

Sim::Result SwitchTest::probeRequest(const Json& json) {
  const std::string text = json.dump();
  const Host::JsonDocument document(text);
  Host::Request request(*switch_, document);
  // Only the first lookup of the request is probed.
  const Host::Lookup one = Host::readLookups(request).front();
  return sim().probe(one.packet, one.context);
}

namespace {

Json watchedLookup(const SwitchTest::WatchedPacket& probe) {
  // `more` comes first, so a non-empty `in` or `out` and the packet replace what it says under the
  // same keys.
  Json lookup = probe.more;
  if (!probe.in.empty()) lookup["in"] = probe.in;
  if (!probe.out.empty()) lookup["out"] = probe.out;
  lookup["packets"] = Json::array({parsed(probe.packet)});
  return lookup;
}

std::string describeProbe(const SwitchTest::WatchedPacket& probe) {
  return watchedLookup(probe).dump();
}

}  // namespace

void SwitchTest::watch(const std::vector<WatchedPacket>& probes) {
  Json lookups = Json::array();
  for (const WatchedPacket& probe : probes) lookups.push_back(watchedLookup(probe));
  must({{"op", "watch"}, {"lookups", lookups}});
}

void SwitchTest::unwatch() { must({{"op", "watch"}, {"lookups", Json::array()}}); }

Json SwitchTest::watched() { return must({{"op", "watched"}}); }

SwitchTest::WatchEnd SwitchTest::endWatch(const std::vector<WatchedPacket>& probes) {
  // Settled first, so that what the packets met up to the end of the change is in the record. The
  // record is read before `unwatch()` replaces the list of lookups with an empty one.
  settle();
  Json seen = watched()["seen"];
  unwatch();
  return {std::move(seen), results(probes)};
}

SwitchTest::WatchedChange SwitchTest::watchThrough(const std::vector<WatchedPacket>& probes,
                                                   bool whileDown,
                                                   const std::function<void()>& change) {
  // The results before the change are taken ahead of the watch. With `whileDown` the watch is set
  // up while the agent still runs, the change is made without it, and the restart that follows
  // must be a warm one.
  std::vector<Json> before = results(probes);
  watch(probes);
  if (whileDown) killAgent();
  change();
  if (whileDown) {
    restart();
    EXPECT_EQ(status()["start"], "warm");
  }
  auto [seen, after] = endWatch(probes);
  return {std::move(before), std::move(seen), std::move(after)};
}

std::vector<Json> SwitchTest::results(const std::vector<WatchedPacket>& probes, bool withHits) {
  std::vector<Json> results;
  for (const WatchedPacket& probe : probes) {
    Json request = watchedLookup(probe);
    request["op"] = "lookup";
    Json result = demandSuccess(request, switch_->submit(request.dump()))["results"][0];
    // Hits are dropped unless asked for, so that results can be compared by what happened to the
    // packet and not by the hits reported.
    if (!withHits) result.erase("hits");
    results.push_back(std::move(result));
  }
  return results;
}

// Checks that each packet goes from its old result to its new one with nothing in between. An
// entry of `after` that is a string is compared with the verdict alone, any other with the whole
// result; probes beyond its end are held to what they give now. Settling is left to `change`,
// since the record is read right after it.
Json SwitchTest::expectStraight(const std::vector<WatchedPacket>& probes,
                                const std::function<void()>& change,
                                const std::vector<Json>& after) {
  const std::vector<Json> before = results(probes);
  watch(probes);
  change();
  const Json answer = watched();
  unwatch();
  const std::vector<Json> now = results(probes);
  EXPECT_EQ(answer["seen"].size(), probes.size());
  for (size_t i = 0; i < probes.size() && i < answer["seen"].size(); ++i) {
    Json expected = now[i];
    if (i < after.size()) {
      if (!after[i].is_string()) expected = after[i];
      EXPECT_EQ(after[i].is_string() ? now[i]["verdict"] : now[i], after[i])
          << "after the change, probe " << i << ": " << describeProbe(probes[i]);
    }
    // A packet whose result stays A must have seen [A], and one that goes from A to B must have
    // seen [A, B]. A detour such as [A, B, A] fails, even though it starts and ends right.
    const Json straight =
        before[i] == expected ? Json::array({before[i]}) : Json::array({before[i], expected});
    EXPECT_EQ(answer["seen"][i], straight) << "probe " << i << ", in " << answer["records"]
                                           << " records: " << describeProbe(probes[i]);
  }
  return answer;
}

void SwitchTest::expectUndoneAtEachStep(const std::vector<WatchedPacket>& probes,
                                        const std::function<void()>& setUp,
                                        const std::function<void()>& change,
                                        const std::function<void()>& undo) {
  // The switch must already stand as `setUp` leaves it, because `setUp` is first called inside the
  // loop. `change` must leave its work unsettled, or there are no steps left to count.
  const std::vector<Json> before = results(probes);
  change();
  const U32 steps = stepsToSettle();
  const std::vector<Json> changed = results(probes);
  // Both ends are included: with 3 steps to settle, the undo comes after 0, 1, 2 and 3 steps, each
  // time on a wiped switch.
  for (U32 step = 0; step <= steps; ++step) {
    SCOPED_TRACE(Mox::concat("undone after ", step, " steps"));
    wipe();
    setUp();
    expectAlong(watchChangeWhileWritten(probes, change, step, undo), {before, changed, before},
                probes);
  }
  verify();
}

// Makes `second` after `records` steps of `first`, with the ring held, so that the agent handles
// it while records of `first` may still lie unprocessed. The ring is let go only when the loop has
// nothing more to do or the turn limit is reached.
Json SwitchTest::watchChangeWhileWritten(const std::vector<WatchedPacket>& probes,
                                         const std::function<void()>& first, U32 records,
                                         const std::function<void()>& second) {
  constexpr U32 loopTurnsAtMost = 10000;
  watch(probes);
  first();
  stepUpTo(records);
  Mox::Task& ring = sim().ring().task();
  ring.heldIs(true);
  second();
  for (U32 turn = 0; turn < loopTurnsAtMost && step(); ++turn) {
  }
  ring.heldIs(false);
  settle();
  const Json seen = watched()["seen"];
  unwatch();
  return seen;
}

// Each packet's results must follow the path in order, though they may skip points of it, and must
// end at its last. For the path A, B, A, the records [A], [B, A] and [A, B, A] pass; [A, B] fails
// at its end, and [A, C] because C runs `at` off the path.
void SwitchTest::expectAlong(const Json& seen, const std::vector<std::vector<Json>>& path,
                             const std::vector<WatchedPacket>& probes) {
  ASSERT_EQ(seen.size(), probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    size_t at = 0;
    for (const Json& result : seen[i]) {
      while (at < path.size() && path[at][i] != result) ++at;
    }
    EXPECT_TRUE(at < path.size() && seen[i].back() == path.back()[i])
        << "probe " << i << " (" << describeProbe(probes[i]) << "): " << seen[i].dump();
  }
}

// Unlike `ask()`, this neither settles nor acts on a wanted restart, so a test can step through
// what the request sets off. If the agent exits, a new one is started and the hook is not called.
void SwitchTest::submit(const Json& request) {
  survives([&] {
    const Json answer = demandSuccess(request, switch_->submit(textOf(request)));
    if (requestHook_) requestHook_(parsed(request), answer);
  });
}

// One step is a single ring record or, when the ring has none or is held, one turn of the loop.
// False means that the loop found nothing to run; an agent's exit counts as progress.
bool SwitchTest::step() {
  bool progress = true;
  survives([&] {
    Mox::Task& ring = sim().ring().task();
    const bool held = ring.held();
    if (!held && sim().ring().stepRecord()) return;
    // Held for this turn, so that the loop cannot process ring records in bulk and hide the states
    // between them. The earlier setting is put back afterwards.
    ring.heldIs(true);
    progress = Mox::Loop::runNext(Mox::Loop::shortTimerHorizon);
    ring.heldIs(held);
  });
  return progress;
}

// Stops early when nothing is left to do, so `n` may be larger than the work.
void SwitchTest::stepUpTo(U32 n) {
  for (U32 steps = 0; steps < n && step(); ++steps) {
  }
}

U32 SwitchTest::stepsToSettle() {
  U32 steps = 0;
  while (step()) ++steps;
  return steps;
}

void SwitchTest::settle() {
  for (int exits = 0; exits < maxExitsInARow; ++exits) {
    // After an exit `survives()` has already started a new agent, so the next round settles that
    // one.
    if (survives([this] { switch_->settle(); })) return;
  }
  throw std::runtime_error("the agent exits at every start");
}

// Work cut short by an exit is not repeated; the new agent is settled on whatever state it left.
void SwitchTest::run(const std::function<void()>& work) {
  if (!survives(work)) settle();
}

bool SwitchTest::survives(const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (const AgentExit&) {
    ++exits_;
    resume(true);
    return false;
  }
}

// Puts a new switch over the stored state, which it leaves alone. The old switch is abandoned
// before the new one is made, and the bound and the exit hook are set before `start()`, since the
// agent may exit while it starts.
void SwitchTest::resume(bool withAgent) {
  if (switch_) switch_->abandon();
  switch_ = Mox::make<Host::Switch>();
  switch_->settleBoundIs(maxTurnsToSettle);
  switch_->exitHookIs([] { throw AgentExit(); });
  switch_->start(withAgent);
}

// Leaves the new agent unsettled, so that a test can step through its start.
void SwitchTest::beginRestart() { resume(true); }

void SwitchTest::restart() {
  beginRestart();
  settle();
}

void SwitchTest::killAgent() { resume(false); }

// Does the work in a forked copy that dies at its store number `n`, counted from 1, then starts
// this process's switch without an agent on the state the copy left. Returns false when the work
// ends with fewer stores, so a caller can raise `n` until then. The caller has to restart the
// agent itself.
bool SwitchTest::killAtStore(U32 n, const std::function<void()>& work) {
  // Output still buffered would otherwise be printed by both processes.
  std::fflush(nullptr);
  const pid_t copy = fork();
  if (copy == 0) {
    storesLeft = n;
    KestrumLib::storeHookIs([] {
      // `_Exit` runs no destructors, so the copy cannot remove the state directory that the parent
      // goes on to use.
      if (--storesLeft == 0) std::_Exit(killedStatus);
    });
    try {
      work();
    } catch (const std::exception& error) {
      // Recorded as a failure, so that `HasFailure()` gives the copy a failing status and the
      // parent reports it.
      ADD_FAILURE() << error.what();
    }
    std::fflush(nullptr);
    std::_Exit(HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS);
  }
  int status = -1;
  waitpid(copy, &status, 0);
  const bool killed = WIFEXITED(status) && WEXITSTATUS(status) == killedStatus;
  EXPECT_TRUE(killed || status == 0) << "the work failed before store " << n;
  killAgent();
  return killed;
}

namespace {

/// The bytes of a file.
std::string bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::filesystem::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Keeps only what was read, should the file have become shorter since its size was taken.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

/// The bytes of every regular file under a directory.
std::map<std::filesystem::path, std::string> filesUnder(const std::string& directory) {
  std::map<std::filesystem::path, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) files[entry.path()] = bytesOf(entry.path());
  }
  return files;
}

/// Puts the files under `directory` back as `files` holds them. They are written in place, a
/// changed page at a time, so that what this process maps of them reads as before.
void putBack(const std::string& directory,
             const std::map<std::filesystem::path, std::string>& files) {
  std::vector<std::filesystem::path> added;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    // Collected first and removed afterwards, so that the directory does not change under the
    // iterator.
    if (entry.is_regular_file() && !files.contains(entry.path())) added.push_back(entry.path());
  }
  for (const auto& path : added) std::filesystem::remove(path);
  constexpr size_t page = 4096;
  for (const auto& [path, bytes] : files) {
    const std::string now = std::filesystem::exists(path) ? bytesOf(path) : std::string();
    if (now == bytes) continue;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) Runtime::throwSystemError("open");
    for (size_t at = 0; at < bytes.size(); at += page) {
      const size_t length = std::min(page, bytes.size() - at);
      if (now.compare(at, length, bytes, at, length) == 0) continue;
      if (pwrite(fd, bytes.data() + at, length, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(length)) {
        Runtime::throwSystemError("write");
      }
    }
    // Cuts off what the work appended; the writes above reach only as far as the earlier length.
    if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) Runtime::throwSystemError("truncate");
    close(fd);
  }
}

}  // namespace

// Counts the stores that the work makes, without this process doing it. The work runs in a forked
// copy, which sends its count back through a pipe because an exit status is too narrow for it.
U32 SwitchTest::storesOf(const std::function<void()>& work) {
  // The copy writes to the state directory, which both processes map: without putting it back, a
  // later copy would start from a shadow, journal and chip memory that hold the work done, under an
  // agent that has not done it.
  const auto before = filesUnder(statePath_);
  int counted[2];
  if (pipe(counted) != 0) Runtime::throwSystemError("pipe");
  std::fflush(nullptr);
  const pid_t copy = fork();
  if (copy == 0) {
    close(counted[0]);
    storesLeft = 0;
    KestrumLib::storeHookIs([] { ++storesLeft; });
    work();
    const U32 stores = storesLeft;
    Runtime::writeAll(counted[1], {reinterpret_cast<const char*>(&stores), sizeof stores});
    std::_Exit(EXIT_SUCCESS);
  }
  // With the parent's writing end closed, `read()` returns 0 instead of waiting for ever when the
  // copy ends without sending a count.
  close(counted[1]);
  U32 stores = 0;
  const ssize_t got = read(counted[0], &stores, sizeof stores);
  close(counted[0]);
  int status = -1;
  waitpid(copy, &status, 0);
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof stores)) << "the work ended its process";
  // Only after `waitpid()`, when the copy can no longer write to these files.
  putBack(statePath_, before);
  return stores;
}

// Replaces the placeholder in both keys and records of the stored settings. It must not be empty,
// since an empty text is found at every position.
void SwitchTest::renameStored(const std::string& placeholder, const std::string& name) {
  const auto renamed = [&](std::string text) {
    // The search goes on behind the inserted name, so a name that contains the placeholder is not
    // replaced again: with "X" and "XX", "aXb" becomes "aXXb" and `at` moves from 1 to 3.
    for (size_t at = 0; (at = text.find(placeholder, at)) != text.npos; at += name.size()) {
      text.replace(at, placeholder.size(), name);
    }
    return text;
  };
  Kelbo::Journal& journal = state_->journal();
  const std::string table = "settings";
  // A copy, because the loop changes the journal's table.
  const Kelbo::Journal::Table settings = journal.table(table);
  for (const auto& [key, record] : settings) {
    if (renamed(key) == key && renamed(record) == record) continue;
    // The old key is emptied before the new one is written. When only the record changes both keys
    // are the same, and the other order would lose the new record.
    journal.valueIs(table, key, {});
    journal.valueIs(table, renamed(key), renamed(record));
  }
}

// Abandons the switch while its state still exists. `switch_` is null afterwards, so `resume()`
// does not abandon it again; in the constructor it is null from the start.
void SwitchTest::wipe() {
  if (switch_) std::exchange(switch_, nullptr)->abandon();
  removeState();
  openState();
  resume(true);
}

// Differs from `wipe()` in that the old directory is not removed here; `statePath_` moves on to a
// new one.
void SwitchTest::leaveForANewSwitch() {
  std::exchange(switch_, nullptr)->abandon();
  state_.reset();
  openState();
  resume(true);
}

void SwitchTest::openState() {
  statePath_ = std::filesystem::temp_directory_path() / "vornacl-XXXXXX";
  // `mkdtemp` writes the name it chose over the X's in `statePath_` itself, so the state below
  // opens the directory just made.
  if (!mkdtemp(statePath_.data())) throw std::runtime_error("cannot create " + statePath_);
  state_.emplace(statePath_);
}

void SwitchTest::removeState() {
  state_.reset();
  std::error_code ignored;
  // The path is emptied as it is used, so a second call removes nothing. Errors are ignored, as
  // the destructor calls this too.
  if (!statePath_.empty()) std::filesystem::remove_all(std::exchange(statePath_, ""), ignored);
}

void SwitchTest::environmentIs(const std::string& name, const char* value) {
  const char* before = std::getenv(name.c_str());
  // Only the first call for a name saves its value: after changes from "1" to "2" to "3", the
  // destructor restores "1". No value means that the variable was unset. The text is copied before
  // `setVariable()` can invalidate the pointer.
  environmentBefore_.try_emplace(name, before ? std::optional<std::string>(before) : std::nullopt);
  setVariable(name, value);
}

// Needs a running agent, so it is not for use between `killAgent()` and a restart. The two below
// build on it.
VornAclAgent& SwitchTest::agent() { return dynamic_cast<VornAclAgent&>(*switch_->agent()); }
VornAclAgentSm& SwitchTest::agentSm() { return *agent().vornAclAgentSm(); }
AradAclSm& SwitchTest::aclSm() { return *agentSm().aradAclSm(); }

// Counts the rows of chip 0 that differ after the change, per table. A table without changes has
// no entry: two changed TCAM rows and no action row give one entry with 2. `change` must not
// restart the switch, since `chip` belongs to the present one.
std::map<Sim::Table, U32> SwitchTest::rowsChangedBy(const std::function<void()>& change) {
  const Sim::Chip& chip = sim().chip(0);
  std::map<std::pair<Sim::Table, U32>, std::vector<U32>> before;
  for (Sim::Table table : {Sim::Table::tcam, Sim::Table::action}) {
    for (U32 row = 0; row < chip.entries(table); ++row) {
      before[{table, row}].assign(chip.entry(table, row).begin(), chip.entry(table, row).end());
    }
  }
  const U32 lastRequest = aclSm().entryRequest()->lastRequestId();
  change();
  // The change must come about without a single new entry request.
  EXPECT_EQ(aclSm().entryRequest()->lastRequestId(), lastRequest);
  std::map<Sim::Table, U32> changed;
  for (const auto& [place, words] : before) {
    if (!std::ranges::equal(words, chip.entry(place.first, place.second))) ++changed[place.first];
  }
  return changed;
}
AradAclCommonData& SwitchTest::aacd() { return *aclSm().aacd(); }

Mox::Ptr<AradAclData> SwitchTest::aclData(const std::string& name) {
  for (const auto& [key, data] : aclSm().aclHelper()->aradAclData()) {
    // Only the name is compared, so among ACLs of the same name under different keys the first in
    // the map is returned.
    if (key.name == name) return data;
  }
  throw std::runtime_error("no such ACL");
}
