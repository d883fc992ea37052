/*
 * Checks that a switch which lived through a series of requests ends up like one set up at once
 * with the same configuration. A `History` records the requests through the test's hook, and
 * `expectSameAsAfresh` takes the living switch's answers, count rises and status. `startAfresh`
 * then forks: the copy turns to a new switch, plays the configuration to it and sends a JSON
 * report back through a pipe, so the living switch stays as it was. Both sides must probe and
 * count in the same order for their results to be comparable. The remaining expectations wrap this
 * comparison in restarts, a chip's return and counts of TCAM entries.
 */
#include "system/FreshSwitch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "mox/Registry.h"
#include "vorn/Tcam.h"

namespace {

/// Requests that change nothing, and so are no part of a history.
const std::set<std::string> reads = {"lookup",      "status",         "verify",
                                     "command",     "counters",       "pdpCounters",
                                     "pbrCounters", "tapAggCounters", "tapAggShow"};

/// Outcomes that say where a policer lies, not what it does. Policy-map classes take policers by
/// the place of their entries and profiles from a pool (docs/features.md, "Policers"); what they
/// hold is compared.
const std::set<std::string> placedOutcomes = {"policer", "policerProfile", "pdpPolicer",
                                              "pdpPolicerProfile"};

// Puts the claim into JSON, so that it can cross the pipe from the copy of the process and be
// compared by value.
Json claimOf(const Sim::CpuClaim& claim) {
  return {{"code", claim.code}, {"strength", claim.strength}, {"db", Mox::number(claim.db)}};
}

/// How much `after` exceeds `before`, number by number; where the two are not alike, both.
Json riseOf(const Json& before, const Json& after) {
  // Recurses down to the integers: [3,10] before and [5,10] after give [2,0].
  if (before.is_number_integer() && after.is_number_integer()) {
    return after.get<S64>() - before.get<S64>();
  }
  if (before.is_array() && after.is_array() && before.size() == after.size()) {
    Json rise = Json::array();
    for (size_t i = 0; i < before.size(); ++i) rise.push_back(riseOf(before[i], after[i]));
    return rise;
  }
  // Looks one way only. Together with the equal sizes tested below it proves that both objects
  // have the same keys, which `after[key]` needs, as a const lookup must not meet a missing key.
  const auto sameKeys = [&] {
    return std::ranges::all_of(after.items(),
                               [&](const auto& item) { return before.contains(item.key()); });
  };
  if (before.is_object() && after.is_object() && before.size() == after.size() && sameKeys()) {
    Json rise = Json::object();
    for (const auto& [key, value] : before.items()) rise[key] = riseOf(value, after[key]);
    return rise;
  }
  // Error texts end here too, even when both are the same. Two switches that fail a read with the
  // same words therefore still compare equal.
  return {{"before", before}, {"after", after}};
}

/// The lists of `status` that hold bindings and policies, and the fields that name a row.
struct StateList {
  // A JSON pointer into `status`. `statesOf` drops its leading slash to begin the key of a row.
  const char* pointer;
  std::vector<const char*> naming;
};

// The naming fields must tell the rows of a list apart: `statesOf` keeps one row for each key, and
// a second with the same key would replace the first.
const StateList stateLists[] = {
    // A member's own binding, which sleeps, shares its place with the port-channel's.
    {"/bindings", {"intf", "type", "dir", "via"}},
    {"/qos/policies", {"name", "type"}},
    {"/pbr", {"policy"}},
    {"/tapAgg", {"policy"}},
    {"/mirrorFilters", {"session", "intf", "type"}},
    {"/mlagPorts", {"intf"}},
};

// Loops because a write to a pipe may take only part of the text. An error ends it with the rest
// unsent.
void writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += written;
  }
}

// Reads until the end of the stream, which comes only when no process holds the write end open any
// more. The caller must close its own first, or this waits forever.
std::string readAll(int fd) {
  std::string text;
  char buffer[1 << 16];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  return text;
}

/// Sets the fresh switch up and reports what it made of the configuration; runs in the copy of the
/// process.
Json playAfresh(SwitchTest& test, const std::vector<Json>& configuration,
                const std::vector<Probe>& probes, const std::vector<std::string>& logIds,
                const Counting& counting) {
  // The copy inherits the log and the exception count as they stood at the fork, so only what
  // exceeds these starting values belongs to the fresh switch.
  std::map<std::string, U64> before;
  for (const std::string& id : logIds) before[id] = test.log().count(id);
  const U64 exceptionsBefore = Mox::notificationExceptions();
  // Without this the requests made below would still reach the hook of the `History` that the copy
  // inherited.
  test.requestHookIs({});
  test.leaveForANewSwitch();

  // The agent is down while the configuration is made, so that it meets all of it in its one
  // start, which is cold.
  test.killAgent();
  // The two lists exist from the start, so they are arrays in the report even when nothing is
  // refused or probed.
  Json report = {{"refusals", Json::array()}, {"answers", Json::array()}};
  for (const Json& request : configuration) {
    const Json answer = test.ask(request);
    // A refusal is kept as the pair of request and error, and the set-up goes on, so that one run
    // shows all the refusals.
    if (answer["ok"] != true) report["refusals"].push_back({request, answer["error"]});
  }
  test.restart();
  report["status"] = test.status();
  // Any error set here or below makes `expectSameAsAfresh` stop before it compares anything.
  if (report["status"]["start"] != "cold") report["error"] = "the fresh switch's start is not cold";
  for (const std::string& id : logIds) report["logged"][id] = test.log().count(id) - before[id];
  for (const Probe& probe : probes) {
    const Sim::Result result = test.probeRequest(probe.request());
    report["answers"].push_back(answerOf(result));
    report["hits"].push_back(hitDatabasesOf(result));
  }
  // Comes after the probes for the answers, as on the living switch. `countedRises` reads the
  // counts itself before it probes, so those earlier lookups don't add to the rise.
  report["rises"] = countedRises(test, counting.probes, counting.reads);
  report["entries"] = tcamEntries(test);
  if (Mox::notificationExceptions() != exceptionsBefore) report["error"] = "a reactor threw";
  return report;
}

/// What the copy of the process reported, read back.
FreshStart freshStartOf(const Json& report) {
  // Each field may be missing: if the set-up threw, the report holds nothing but `error`, and the
  // rest keeps its defaults.
  FreshStart fresh{.status = report.value("status", Json()), .error = report.value("error", "")};
  if (report.contains("refusals")) {
    for (const Json& refusal : report["refusals"]) {
      fresh.refusals.emplace_back(refusal[0], refusal[1].get<std::string>());
    }
  }
  if (report.contains("logged")) {
    for (const auto& [id, count] : report["logged"].items()) fresh.logged[id] = count;
  }
  if (report.contains("answers")) fresh.answers = report["answers"].get<std::vector<Json>>();
  if (report.contains("hits")) fresh.hits = report["hits"].get<std::vector<Json>>();
  if (report.contains("rises")) fresh.rises = report["rises"].get<std::vector<Json>>();
  fresh.entries = report.value("entries", Json());
  return fresh;
}

}  // namespace

// Counts the valid entries by chip and database, not their places, as two switches may lay the
// same entries out differently. A database without valid entries is left out, so holding an empty
// bank reads the same as holding none.
Json tcamEntries(SwitchTest& test) {
  Json all = Json::object();
  for (U16 fap = 0; fap < test.sim().spec().chips.size(); ++fap) {
    const Sim::Chip& chip = test.sim().chip(fap);
    for (const auto& [db, banks] : chip.settings().banks) {
      U32 valid = 0;
      for (U32 bank = 0; bank < chip.banks(); ++bank) {
        // `banks` is a bit mask and the shift binds before the `&`: a mask of 5 selects banks 0
        // and 2.
        if (!(banks >> bank & 1)) continue;
        for (U32 offset = 0; offset < chip.bankSize(bank); ++offset) {
          valid += chip.entryValid(bank, offset);
        }
      }
      if (valid != 0) all[Mox::concat(fap)][Mox::concat(db)] = valid;
    }
  }
  return all;
}

// The hook holds `this`, so the object must stay where it is while it listens, and the destructor
// has to take the hook back before the object is gone.
History::History(SwitchTest& test) : test_(test) {
  test.requestHookIs([this](const Json& request, const Json& answer) { follow(request, answer); });
}

History::~History() { test_.requestHookIs({}); }

// Records what happened other than by a request. The event becomes a comment line that a replay
// passes over; `nearest`, if given, is a request that the replay does carry out in its place.
void History::note(const std::string& event, const Json& nearest) {
  lines_.push_back("# " + event);
  if (!nearest.is_null()) lines_.push_back(nearest.dump());
}

// A request without an `op` is kept, as the empty name is not among the reads. A refused one is
// kept too, with the refusal as a comment after it, so a replay meets it at the same point.
void History::follow(const Json& request, const Json& answer) {
  const std::string op = request.value("op", "");
  if (reads.contains(op)) return;
  lines_.push_back(request.dump());
  if (answer["ok"] != true) lines_.push_back("# refused: " + answer.value("error", ""));
}

// Asks the host for what is configured now rather than deriving it from the recorded lines, so the
// result depends on when it is called.
std::vector<Json> History::presentConfiguration() const {
  return test_.host().configuration().requests();
}

// Writes two files that can be replayed, each ending in `tail`, the requests that show the
// difference. The files are named after `name` and overwritten if they exist, so comparisons
// within one test need different names to keep both.
std::string History::save(const std::string& name, const std::vector<Json>& tail) const {
  const std::string directory = testing::TempDir();
  const std::string historyFile = directory + name + "-history.jsonl";
  const std::string freshFile = directory + name + "-fresh.jsonl";
  {
    std::ofstream out(historyFile);
    out << "# The requests since the start. Comments mark what the host cannot replay.\n";
    for (const std::string& line : lines_) out << line << '\n';
    for (const Json& request : tail) out << request.dump() << '\n';
  }
  {
    std::ofstream out(freshFile);
    out << "# The same configuration, set up at once. The test's agent is down from the start and\n"
           "# starts once, cold; here it starts with the switch, and again, warm, at the end.\n";
    const std::vector<Json> requests = presentConfiguration();
    for (const Json& request : requests) {
      out << request.dump() << '\n';
      // Compares addresses to find the first request, which works only because the loop takes
      // references. The agent goes down right after that request, so the remaining configuration
      // is made without it.
      if (&request == &requests.front()) out << R"({"op":"restart","agent":"down"})" << '\n';
    }
    out << R"({"op":"restart"})" << '\n';
    for (const Json& request : tail) out << request.dump() << '\n';
  }
  // The number of lines includes the comments in the history, but neither the heading nor the
  // tail.
  return Mox::concat("the history (", lines_.size(), " lines) is in ", historyFile,
                     ", the fresh start in ", freshFile,
                     "; replay each with build/release/bin/vornacl-host FILE");
}

// The ports of a watched packet lie in `more`, where a missing one reads as empty.
// `Probe::request` leaves empty fields out again.
std::vector<Probe> probesOf(const std::vector<SwitchTest::WatchedPacket>& watched) {
  std::vector<Probe> probes;
  for (const SwitchTest::WatchedPacket& one : watched) {
    probes.push_back({.in = one.in,
                      .inPort = one.more.value("inPort", ""),
                      .out = one.out,
                      .outPort = one.more.value("outPort", ""),
                      .packet = one.packet});
  }
  return probes;
}

std::vector<SwitchTest::WatchedPacket> watchedOf(const std::vector<Probe>& probes) {
  std::vector<SwitchTest::WatchedPacket> watched;
  for (const Probe& probe : probes) {
    Json more = Json::object();
    if (!probe.inPort.empty()) more["inPort"] = probe.inPort;
    watched.push_back({.in = probe.in, .packet = probe.packet, .more = more});
  }
  return watched;
}

// A lookup of a single packet. Empty fields are omitted rather than sent as empty names: a probe
// with only `in` set to Ethernet1 asks with `in` and no `inPort`, `out` or `outPort`.
Json Probe::request() const {
  Json request = {{"op", "lookup"}, {"packets", Json::array({packet})}};
  if (!in.empty()) request["in"] = in;
  if (!inPort.empty()) request["inPort"] = inPort;
  if (!out.empty()) request["out"] = out;
  if (!outPort.empty()) request["outPort"] = outPort;
  return request;
}

// Flattens a result into one object whose keys `differences` can compare one by one. A claim that
// was not made leaves no key. Where entries were hit is not part of it; `hitDatabasesOf` gives the
// databases separately.
Json answerOf(const Sim::Result& result) {
  Json answer = {{"verdict", result.dropped ? "deny" : "permit"}};
  if (result.logged) answer["logged"] = true;
  if (result.trap) answer["trap"] = claimOf(*result.trap);
  if (result.snoop) answer["snoop"] = claimOf(*result.snoop);
  for (const auto& [name, value] : result.outcomes) {
    if (placedOutcomes.contains(name)) continue;
    answer[name] = value;
  }
  return answer;
}

// The set sorts the numbers and drops repeats: hits in databases 7, 3 and 7 give [3,7].
Json hitDatabasesOf(const Sim::Result& result) {
  std::set<int> dbs;
  for (const Sim::Hit& hit : result.hits) dbs.insert(static_cast<int>(hit.db));
  return dbs;
}

// Goes over the keys of both sides, so an outcome that only one of them has is found too. A
// missing key reads as null and thus equals an explicit null. `ignored` may be an empty function,
// which ignores nothing.
std::vector<std::string> differences(const Json& answer, const Json& other,
                                     const std::function<bool(const std::string&)>& ignored) {
  std::set<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.insert(key);
  for (const auto& [key, value] : other.items()) keys.insert(key);
  std::vector<std::string> differing;
  for (const std::string& key : keys) {
    if (ignored && ignored(key)) continue;
    if (answer.value(key, Json()) != other.value(key, Json())) differing.push_back(key);
  }
  return differing;
}

// Puts the read on both sides of the probes, so that a replay shows the rise and not just a total.
std::vector<Json> countedTail(const std::vector<Probe>& probes, const Json& read) {
  std::vector<Json> tail = {read};
  for (const Probe& probe : probes) tail.push_back(probe.request());
  tail.push_back(read);
  return tail;
}

// Gives one result per read, in the order of the reads. A failed read yields its error text
// instead of counts, and callers recognise it by its being a string.
std::vector<Json> readCounts(SwitchTest& test, const std::vector<Json>& reads) {
  std::vector<Json> counts;
  for (const Json& read : reads) {
    const Json answer = test.ask(read);
    counts.push_back(answer["ok"] == true ? answer["packets"] : answer["error"]);
  }
  return counts;
}

// What a read should give right after a start: the earlier count for a control-plane policy after
// a warm start, otherwise zeros in the shape of `now`. So {"a":5,"b":[2]} becomes {"a":0,"b":[0]}.
// A null or textual `before` means that no count was read, and zeros are due as well. `now` must
// be a number or be built of numbers; the caller filters out error texts.
Json countAtStart(const Json& read, bool warm, const Json& before, const Json& now) {
  if (warm && read.value("op", "") == "pdpCounters" && !before.is_string() && !before.is_null()) {
    return before;
  }
  if (now.is_number()) return 0;
  Json zero = now;
  // Passes `warm` as false, since the earlier counts were dealt with as a whole above.
  for (auto& [key, value] : zero.items()) value = countAtStart(read, false, {}, value);
  return zero;
}

void CountsAtRestart::beforeStop() {
  // Returns before clearing. When the agent is stopped by one request and started by another, the
  // second call finds it down and must leave the counts taken at the first.
  if (!test_.host().agentWorking()) return;
  before_.clear();
  const std::vector<Json> reads = reads_();
  const std::vector<Json> counts = readCounts(test_, reads);
  // Keyed by the request's text, not its position, because the list of reads may be another one by
  // the time the agent starts.
  for (size_t i = 0; i < reads.size(); ++i) before_[reads[i].dump()] = counts[i];
}

// Must run before any packet is sent, or the counts would no longer be those of the start. Does
// nothing while the agent is down, and then keeps the earlier counts for the start that is still
// to come.
void CountsAtRestart::expectCountsAtStart(const std::string& name) {
  if (!test_.host().agentWorking()) return;
  const bool warm = test_.status()["start"] == "warm";
  const std::vector<Json> reads = reads_();
  const std::vector<Json> counts = readCounts(test_, reads);
  for (size_t i = 0; i < reads.size(); ++i) {
    // A read that fails names what is not there, on a fresh switch too.
    if (counts[i].is_string()) continue;
    const auto before = before_.find(reads[i].dump());
    // A read that was not made before the stop, such as for a policy bound while the agent was
    // down, has no earlier count and so is due zeros.
    const Json due =
        countAtStart(reads[i], warm, before == before_.end() ? Json() : before->second, counts[i]);
    if (counts[i] == due) continue;
    ADD_FAILURE() << "right after a " << (warm ? "warm" : "cold") << " start, " << reads[i]
                  << " reads " << counts[i] << " where a fresh switch reads " << due
                  << (before == before_.end()
                          ? ""
                          : ", having read " + before->second.dump() + " before it")
                  << "\n"
                  << (history_ ? history_->save(name, {reads[i]}) : "");
  }
  // The next stop must take its own counts; old ones would stand in for them if the agent were not
  // working then.
  before_.clear();
}

// A request that only takes the agent down ends after the counts are noted. They are checked by
// the later call that starts it: {"op":"restart","agent":"down"} and then {"op":"restart"} make
// one check.
void CountsAtRestart::restart(const Json& request, const std::string& name) {
  beforeStop();
  test_.must(request);
  if (request.value("agent", "") != "down") expectCountsAtStart(name);
}

// Compares rises rather than totals, because a switch with a history may have counted before while
// a fresh one has not. Without reads it sends no probes at all.
std::vector<Json> countedRises(SwitchTest& test, const std::vector<Probe>& probes,
                               const std::vector<Json>& reads) {
  if (reads.empty()) return {};
  const std::vector<Json> before = readCounts(test, reads);
  for (const Probe& probe : probes) test.ask(probe.request());
  const std::vector<Json> after = readCounts(test, reads);
  std::vector<Json> rises;
  for (size_t i = 0; i < reads.size(); ++i) rises.push_back(riseOf(before[i], after[i]));
  return rises;
}

// The union lets the comparison see a row that only one side has.
std::set<std::string> keysOfEither(const std::map<std::string, Json>& one,
                                   const std::map<std::string, Json>& other) {
  std::set<std::string> keys;
  for (const auto& [key, row] : one) keys.insert(key);
  for (const auto& [key, row] : other) keys.insert(key);
  return keys;
}

// Turns the lists into a map, so that the order of the rows doesn't matter. A row of `/pbr` for
// policy p gets the key `pbr "p"`, and a naming field that the row lacks appears as null.
std::map<std::string, Json> statesOf(const Json& status) {
  std::map<std::string, Json> states;
  for (const StateList& list : stateLists) {
    const Json rows = status.value(Json::json_pointer(list.pointer), Json::array());
    for (const Json& row : rows) {
      std::string key = list.pointer + 1;
      for (const char* field : list.naming) key += ' ' + row.value(field, Json()).dump();
      Json held = row;
      // The wording of an error is not compared; the row's other fields still are.
      held.erase("error");
      states[key] = std::move(held);
    }
  }
  return states;
}

// Takes the status lists whole, error texts included, along with the answers to the probes. Counts
// and the databases hit are left out.
Json userReading(SwitchTest& test, const std::vector<Probe>& probes) {
  const Json now = test.status();
  Json read = Json::object();
  for (const char* list : {"tapAgg", "pbr", "qos", "bindings", "mirrorFilters"}) {
    read[list] = now.value(list, Json());
  }
  for (const Probe& probe : probes) {
    read["answers"].push_back(answerOf(test.probeRequest(probe.request())));
  }
  return read;
}

void expectPlainRestartsChangeNothing(SwitchTest& test, const std::vector<Probe>& probes,
                                      int times) {
  // Read once, before the first restart, so that a change that creeps in over several restarts is
  // not taken for the new normal.
  const Json before = userReading(test, probes);
  for (int again = 1; again <= times; ++again) {
    test.restart();
    ASSERT_EQ(test.status()["start"], "warm");
    EXPECT_EQ(userReading(test, probes), before) << "plain restart " << again;
    test.verify();
  }
}

void expectAsAfreshNowAndAfterPlainRestarts(SwitchTest& test, const History& history,
                                            const std::vector<Probe>& probes,
                                            const std::string& name) {
  expectSameAsAfresh(test, history, probes, name);
  // Both restarts are measured against this one reading, and each is also compared with a fresh
  // start of its own. The suffix of the name keeps the files saved for one from overwriting the
  // other's.
  const Json before = userReading(test, probes);
  for (const char* restart : {"first", "second"}) {
    SCOPED_TRACE(Mox::concat("after the ", restart, " plain restart"));
    test.restart();
    ASSERT_EQ(test.status()["start"], "warm");
    EXPECT_EQ(userReading(test, probes), before);
    expectSameAsAfresh(test, history, probes, Mox::concat(name, "-", restart));
  }
}

// The comparison and the entry count come before the restart, so a failure there is the history's
// doing. The restart then runs inside `expectStraight`, which is given the same packets.
void expectAsAfreshThroughAPlainRestart(SwitchTest& test, const History& history,
                                        const std::vector<SwitchTest::WatchedPacket>& all,
                                        const std::string& name, bool verifying) {
  if (verifying) test.verify();
  const std::vector<Probe> fresh = probesOf(all);
  FreshStart afresh;
  expectSameAsAfresh(test, history, fresh, name, {}, &afresh);
  EXPECT_EQ(tcamEntries(test), afresh.entries);
  test.expectStraight(all, [&] { test.restart(); });
  EXPECT_EQ(test.status()["start"], "warm");
  if (verifying) test.verify();
}

// Also finds entries that are left over or missing without changing the answer to any probe.
// `afresh` is filled in before the comparison's first assertion, so the entries are compared even
// if that one fails.
void expectSameAsAfreshWithEntries(SwitchTest& test, const History& history,
                                   const std::vector<Probe>& probes, const std::string& name) {
  FreshStart afresh;
  expectSameAsAfresh(test, history, probes, name, {}, &afresh);
  EXPECT_EQ(tcamEntries(test), afresh.entries);
}

// One fresh start gives the number of entries for both checks, before the restarts and after the
// two of them. The `-entries` suffix keeps the first comparison's files apart from the next one's.
void expectAsAfreshWithEntriesThroughPlainRestarts(SwitchTest& test, const History& history,
                                                   const std::vector<Probe>& probes,
                                                   const std::string& name) {
  FreshStart afresh;
  expectSameAsAfresh(test, history, probes, name + "-entries", {}, &afresh);
  EXPECT_EQ(tcamEntries(test), afresh.entries);
  expectAsAfreshNowAndAfterPlainRestarts(test, history, probes, name);
  EXPECT_EQ(tcamEntries(test), afresh.entries);
}

// Compares only once the chip is back. The entry counts show a chip that returned with too few or
// too many entries, even if the probes are answered alike.
void expectAsAfreshAfterTheChipReturns(SwitchTest& test, int index,
                                       const std::vector<Probe>& probes, const History& history,
                                       const std::string& name) {
  test.must({{"op", "chip"}, {"index", index}, {"present", false}});
  test.must({{"op", "chip"}, {"index", index}, {"present", true}});
  expectSameAsAfreshWithEntries(test, history, probes, name);
}

// Takes the most specific state there is: the chip's own, if one text covers it; the family's on
// that chip; the family's part as a whole; then the row's. With `state` installed, `parts`
// {"ipv6":"failed"} and `faps` {"x":{"ipv4":"programmed"}}, chip x reads programmed for ipv4,
// failed for ipv6 and installed for mac.
std::string readingOf(const Json& row, const std::string& fap, const std::string& family) {
  const Json chip = row.value("faps", Json::object()).value(fap, Json());
  if (chip.is_string()) return chip;
  if (chip.contains(family)) return chip[family];
  const Json part = row.value("parts", Json::object()).value(family, Json());
  return part.is_string() ? part.get<std::string>() : row.value("state", "");
}

namespace {

using enum Hardware::Vorn::AradTcam::Database;
using Hardware::Vorn::AradTcam::Database;

/// A feature that binds policies to interfaces: its bind request, where `status` lists it (and the
/// `type` of its rows there, if they have one), the outcome of a lookup that shows it acting, and
/// the databases of each family's part. A packet of one family may meet another family's part, as
/// an IPv6 packet meets a MAC rule: a part acts on it only by a hit in its own databases.
struct PolicyFeature {
  const char* bindOp;
  const char* list;
  const char* naming;
  const char* type;
  const char* outcome;
  // For a family that is not listed, `partActs` goes by the outcome alone.
  std::map<std::string, std::vector<Database>> dbs;
};

// The first two features share a list in `status`, so only the type of a row tells theirs apart.
// An empty type matches rows that have none.
const PolicyFeature policyFeatures[] = {
    {"qosBind",
     "/qos/policies",
     "name",
     "qos",
     "dscp",
     {{"ipv4", {dbIpQos}}, {"ipv6", {dbIp6Qos, dbIp6QosIsem}}, {"mac", {dbMacQos}}}},
    {"pdpBind",
     "/qos/policies",
     "name",
     "pdp",
     "pdpCirKbps",
     {{"ipv4", {dbPdpIp}}, {"ipv6", {dbPdpIp6}}, {"mac", {dbPdpNonIp}}}},
    {"pbrBind", "/pbr", "policy", "", "nexthop", {{"ipv4", {dbIpPbr}}, {"ipv6", {dbIp6Pbr}}}},
    {"tapAggBind",
     "/tapAgg",
     "policy",
     "",
     "multicastId",
     {{"ipv4", {dbIpTapAgg}}, {"ipv6", {dbIp6TapAgg}}, {"mac", {dbMacTapAgg}}}},
};

/// Whether the family's part of the feature's policy acts in the answer: the answer has the
/// feature's outcome, by a hit in one of the part's databases where the feature has any.
bool partActs(const PolicyFeature& feature, const std::string& family, const Json& answer,
              const Json& hits) {
  // Both tests are needed: an IPv6 packet that gets its `dscp` from a MAC rule has the outcome,
  // but no hit in an IPv6 database, so the IPv6 part doesn't act.
  if (!answer.contains(feature.outcome)) return false;
  const auto own = feature.dbs.find(family);
  if (own == feature.dbs.end()) return true;
  return std::ranges::any_of(hits, [&](const Json& db) {
    return std::ranges::count(own->second, static_cast<Database>(db.get<int>())) != 0;
  });
}

/// The family of the probe's packet, or empty for one that no family's part alone judges.
std::string familyOf(const Json& packet) {
  // Goes by the destination, or by the source if there is none: a colon makes it IPv6, as in
  // 2001:db8::1, and a packet with no address counts as MAC. A label or a tunnel header gives no
  // family, and the caller skips the probe.
  if (packet.contains("mplsLabel") || packet.contains("vxlan")) return "";
  const std::string address = packet.value("dst", packet.value("src", ""));
  if (address.empty()) return "mac";
  return address.find(':') == address.npos ? "ipv4" : "ipv6";
}

/// The name of the FAP of a port, by the ranges of `status`'s chips.
std::string fapOf(const Json& status, const std::string& port) {
  // Only plain Ethernet ports lie on one chip by their number. Vlan10, Port-Channel1 and
  // Ethernet5.100 give an empty name. The 8 used below is the length of "Ethernet".
  if (port.rfind("Ethernet", 0) != 0 || port.find('.') != port.npos) return "";
  const int number = std::stoi(port.substr(8));
  for (const Json& chip : status.value("chips", Json::array())) {
    const std::string ports = chip.value("ports", "");
    const size_t dash = ports.find('-');
    if (ports.rfind("Ethernet", 0) != 0 || dash == ports.npos) continue;
    // The end of the range is a bare number: for the ports "Ethernet9-16" the bounds are 9 and 16,
    // both included, so Ethernet12 is found there.
    if (number >= std::stoi(ports.substr(8, dash - 8)) &&
        number <= std::stoi(ports.substr(dash + 1)))
      return chip.value("fap", "");
  }
  return "";
}

}  // namespace

bool partActs(const std::string& bindOp, const std::string& family, const Json& answer,
              const Json& hits) {
  // Compares the text of the names, since `bindOp` is a string here. An operation that binds none
  // of these features acts on nothing.
  const auto feature = std::ranges::find(policyFeatures, bindOp, &PolicyFeature::bindOp);
  if (feature == std::end(policyFeatures)) return false;
  return partActs(*feature, family, answer, hits);
}

// Holds what `status` claims against what lookups do. A part that reads failed must not act; one
// that reads installed or programmed must act wherever it does on the other switch, the reference.
// The reference is needed because a policy may rightly leave a packet alone that its rules don't
// match. Other states are not judged. The result lets the caller save the history once for all
// disagreements.
bool expectReadingsAgreeWithLookups(const Json& status, const std::vector<Json>& configuration,
                                    const std::vector<Probe>& probes,
                                    const std::vector<Json>& answers, const std::vector<Json>& hits,
                                    const std::vector<Json>& reference,
                                    const std::vector<Json>& referenceHits,
                                    const std::string& side) {
  bool agree = true;
  for (const PolicyFeature& feature : policyFeatures) {
    std::map<std::string, std::string> boundAt;
    for (const Json& request : configuration) {
      // A bind request that takes a policy away has null there and is skipped. The key itself must
      // be present, as the request is const.
      if (request.value("op", "") != feature.bindOp || !request["policy"].is_string()) continue;
      boundAt[request["intf"]] = request["policy"];
    }
    const Json rows = status.value(Json::json_pointer(feature.list), Json::array());
    for (size_t i = 0; i < probes.size() && i < answers.size(); ++i) {
      const Probe& probe = probes[i];
      const auto bound = boundAt.find(probe.in);
      const std::string family = familyOf(probe.packet);
      // A VLAN or port-channel can span chips, so the member port decides: a probe into Vlan10 by
      // Ethernet9 is judged on the chip of Ethernet9. Without `inPort` such a probe has no chip
      // and is passed over.
      const std::string fap = fapOf(status, probe.inPort.empty() ? probe.in : probe.inPort);
      if (bound == boundAt.end() || family.empty() || fap.empty()) continue;
      for (const Json& row : rows) {
        if (row.value(feature.naming, "") != bound->second || row.value("type", "") != feature.type)
          continue;
        // What a policy given up while a peer was silent holds is for the peer to settle.
        if (row.value("error", "").find("Timed out") != std::string::npos) continue;
        const std::string reading = readingOf(row, fap, family);
        const Json noHits = Json::array();
        const bool acts = partActs(feature, family, answers[i], i < hits.size() ? hits[i] : noHits);
        if (reading == "failed") {
          agree &= !acts;
          EXPECT_FALSE(acts) << side << ": " << row << "\nreads failed for " << family << " on "
                             << fap << ", yet " << probe.request() << "\ngives " << answers[i]
                             << " by the databases " << (i < hits.size() ? hits[i] : noHits);
        } else if (reading == "installed" || reading == "programmed") {
          const bool actsThere = i < reference.size() &&
                                 partActs(feature, family, reference[i],
                                          i < referenceHits.size() ? referenceHits[i] : noHits);
          // Fails only if the part acts there and not here. Acting here alone is left to the
          // comparison of the answers.
          agree &= acts || !actsThere;
          EXPECT_TRUE(acts || !actsThere)
              << side << ": " << row << "\nreads " << reading << " for " << family << " on " << fap
              << ", yet " << probe.request() << "\ngives " << answers[i]
              << "\nwhere the policy acts on it as " << reference[i];
        }
      }
    }
  }
  return agree;
}

// The fork gives the fresh switch the whole state of the test process to start from, while nothing
// it does reaches the caller's memory. Only the report comes back.
FreshStart startAfresh(SwitchTest& test, const std::vector<Json>& configuration,
                       const std::vector<Probe>& probes, const std::vector<std::string>& logIds,
                       const Counting& counting) {
  int ends[2];
  if (pipe(ends) != 0) return {.error = "no pipe"};
  // Text still in the output buffers would be copied by the fork and printed by both processes.
  std::fflush(nullptr);
  const pid_t copy = fork();
  if (copy == 0) {
    close(ends[0]);
    Json report;
    // An exception must not leave this block, or the copy would carry on with the rest of the test
    // program beside the original.
    try {
      report = playAfresh(test, configuration, probes, logIds, counting);
    } catch (const std::exception& error) {
      report = {{"error", error.what()}};
    }
    // Called by hand because `_Exit` runs no destructors.
    test.removeState();
    // Replaces invalid UTF-8, which `dump` would otherwise answer with an exception, here outside
    // the `try`.
    writeAll(ends[1], report.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::fflush(nullptr);
    // Skips exit handlers and destructors, which belong to the original process. It need not flush
    // the streams either, hence the flush before it. Errors travel in the report, not in the exit
    // status.
    std::_Exit(0);
  }
  // While this end stays open, `readAll` never sees the end of the stream.
  close(ends[1]);
  // Reading comes before waiting: a report larger than the pipe's buffer would block the copy in
  // its write, and a parent already waiting for it would never return.
  const std::string text = readAll(ends[0]);
  close(ends[0]);
  int status = -1;
  waitpid(copy, &status, 0);
  if (text.empty()) return {.error = Mox::concat("the fresh switch died with status ", status)};
  return freshStartOf(Json::parse(text));
}

void expectSameAsAfresh(SwitchTest& test, const History& history, const std::vector<Probe>& probes,
                        const std::string& name, const std::vector<Json>& counterReads,
                        FreshStart* seen) {
  // The living switch is read first, in the order that `playAfresh` follows: the answers, then the
  // rises.
  std::vector<Json> answers, hits;
  for (const Probe& probe : probes) {
    const Sim::Result result = test.probeRequest(probe.request());
    answers.push_back(answerOf(result));
    hits.push_back(hitDatabasesOf(result));
  }
  const std::vector<Json> rises = countedRises(test, probes, counterReads);
  const std::map<std::string, Json> states = statesOf(test.status());
  const FreshStart fresh =
      startAfresh(test, history.presentConfiguration(), probes, {}, {counterReads, probes});
  // Handed over before the assertions, so the caller has the fresh start's data even when one of
  // them ends this function.
  if (seen) *seen = fresh;
  ASSERT_EQ(fresh.error, "");
  // The living switch holds this configuration, so a fresh one that refuses part of it already
  // differs.
  for (const auto& [request, error] : fresh.refusals) {
    ADD_FAILURE() << "a fresh switch refuses " << request << ": " << error;
  }
  // The loop below uses one index for both lists, so their lengths must agree first. The same goes
  // for the rises.
  ASSERT_EQ(fresh.answers.size(), probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    const std::vector<std::string> differing = differences(answers[i], fresh.answers[i], {});
    if (differing.empty()) continue;
    ADD_FAILURE() << "after the history, " << probes[i].request() << "\ngives " << answers[i]
                  << "\nbut at a fresh start " << fresh.answers[i] << "\n"
                  << history.save(name, {probes[i].request()});
  }
  ASSERT_EQ(fresh.rises.size(), counterReads.size());
  for (size_t i = 0; i < counterReads.size(); ++i) {
    if (rises[i] == fresh.rises[i]) continue;
    ADD_FAILURE() << "after the history, the probes raise " << counterReads[i] << " by " << rises[i]
                  << "\nbut at a fresh start by " << fresh.rises[i] << "\n"
                  << history.save(name, countedTail(probes, counterReads[i]));
  }
  const Json ourStatus = test.status();
  const std::vector<Json> configuration = history.presentConfiguration();
  // Checked in both directions, with each switch as the reference for the other, so a part that
  // claims to be installed but doesn't act is found on either side.
  const bool ours = expectReadingsAgreeWithLookups(ourStatus, configuration, probes, answers, hits,
                                                   fresh.answers, fresh.hits, "after the history");
  const bool theirs =
      expectReadingsAgreeWithLookups(fresh.status, configuration, probes, fresh.answers, fresh.hits,
                                     answers, hits, "at a fresh start");
  if (!ours || !theirs) ADD_FAILURE() << history.save(name, {Json{{"op", "status"}}});
  const std::map<std::string, Json> freshStates = statesOf(fresh.status);
  for (const std::string& key : keysOfEither(states, freshStates)) {
    const auto ours = states.find(key), theirs = freshStates.find(key);
    // A row that one side lacks is null here and so differs from the other side's row.
    const Json mine = ours == states.end() ? Json() : ours->second;
    const Json fresher = theirs == freshStates.end() ? Json() : theirs->second;
    if (mine == fresher) continue;
    ADD_FAILURE() << "after the history, the status has " << key << " as " << mine
                  << "\nbut at a fresh start as " << fresher << "\n"
                  << history.save(name, {Json{{"op", "status"}}});
  }
}
