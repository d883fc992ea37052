#pragma once

// History against a fresh start: the chips' answers after a history of changes are to be those
// that the same configuration gives on a switch that is set up with it at once, and so are the
// rise of every counter over the same packets and the state of every binding and policy in
// `status`. `History` follows what a `SwitchTest` is asked; `startAfresh` builds the second
// switch, cold, in a copy of the process, and looks the same packets up there.
//
//     History history(*this);
//     ...configure, reconfigure...
//     expectSameAsAfresh(*this, history, {{.in = "Ethernet2", .packet = tcp}}, "tap-set",
//                        {Json::parse(R"({"op":"tapAggCounters","policy":"p"})")});

#include <set>

#include "sim/lookup/Result.h"
#include "system/SwitchTest.h"

/// Every request made of a switch, and its present configuration: the settings that the host
/// holds, as the requests that made them. A deletion takes along what the host deletes with it,
/// such as a port-channel's bindings or a map's, and a request that the agent refused leaves
/// what was there before.
class History {
 public:
  /// Follows the requests of `test` from now on, by its request hook.
  explicit History(SwitchTest& test);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  /// An event that no request makes, such as a peer held silent. It becomes a comment, followed
  /// by the request that comes nearest to it, if there is one.
  void note(const std::string& event, const Json& nearest = {});
  /// What the request hook does: takes a request and its answer.
  void follow(const Json& request, const Json& answer);

  /// All requests but lookups and other reads, as JSON lines for the host, with the notes.
  const std::vector<std::string>& lines() const { return lines_; }
  /// What a fresh switch is to be given: what the host holds now, in the order in which it applies
  /// its settings at a start (by stage, then by age), so that each request finds what it names.
  std::vector<Json> presentConfiguration() const;
  /// Writes the history and the present configuration to files named after `name`, each ending
  /// with `tail` (say, the lookup that differs), and says where they are.
  std::string save(const std::string& name, const std::vector<Json>& tail = {}) const;

 private:
  SwitchTest& test_;
  std::vector<std::string> lines_;
};

/// A packet looked up on both switches. Empty names are left out, as in `SwitchTest::lookup`.
struct Probe {
  std::string in, inPort, out, outPort;
  Json packet;

  Json request() const;
};

/// The same packets as the watch has them, with the ports that their `more` names.
std::vector<Probe> probesOf(const std::vector<SwitchTest::WatchedPacket>& watched);
/// The probes as packets to watch, by their way in (what `probesOf` takes back).
std::vector<SwitchTest::WatchedPacket> watchedOf(const std::vector<Probe>& probes);

/// What a lookup reports, but for where the entries lie: the verdict, the claims of the CPU and
/// every outcome. A QoS or control-plane policer's index, and so its profile's, follows from the
/// place of its class's first entry (docs/features.md, "QoS"), and is left out.
Json answerOf(const Sim::Result& result);

/// The keys of `answer` in which `other` differs, leaving out those for which `ignored` is true.
std::vector<std::string> differences(const Json& answer, const Json& other,
                                     const std::function<bool(const std::string&)>& ignored);

/// The rise of each count that `reads` answer (requests of the ops `counters`, `pdpCounters`,
/// `pbrCounters` and `tapAggCounters`) while every probe is looked up once more, counted: a count
/// for each count, or the read's error.
std::vector<Json> countedRises(SwitchTest& test, const std::vector<Probe>& probes,
                               const std::vector<Json>& reads);

/// What each of `reads` answers now: its `packets`, or the read's error.
std::vector<Json> readCounts(SwitchTest& test, const std::vector<Json>& reads);

/// What a count is to read right after a start, before any packet, as on a fresh switch: 0, but
/// after a warm start a control-plane class's count goes on from `before`, what it read before the
/// agent went away (docs/architecture.md, "Restart"). `now` gives the shape.
Json countAtStart(const Json& read, bool warm, const Json& before, const Json& now);

/// Reads every count of `reads` before the agent goes away, and again as soon as it works again,
/// before any packet: each must then read as `countAtStart` says. A failure names the read, both
/// answers and, with a history, the files that reproduce it.
class CountsAtRestart {
 public:
  CountsAtRestart(SwitchTest& test, std::function<std::vector<Json>()> reads,
                  const History* history = nullptr)
      : test_(test), reads_(std::move(reads)), history_(history) {}

  /// Before whatever stops the agent. Nothing while it is down already.
  void beforeStop();
  /// Once the agent works again.
  void expectCountsAtStart(const std::string& name);
  /// Makes a `restart` request between the two, the second only when the agent comes back.
  void restart(const Json& request, const std::string& name);
  /// Forgets what `read` answered before the agent went away: a control-plane class's count is to
  /// start from 0 at the next start too, as when its policy has lost every binding meanwhile.
  void startsAnew(const Json& read) { before_.erase(read.dump()); }

 private:
  SwitchTest& test_;
  std::function<std::vector<Json>()> reads_;
  const History* history_;
  /// By the read's text.
  std::map<std::string, Json> before_;
};

/// What a saved history ends with to show the rise of one count: the read, the counted probes and
/// the read again.
std::vector<Json> countedTail(const std::vector<Probe>& probes, const Json& read);

/// Each binding's and policy's row in a status by what names it (`bindings Ethernet1 ipv4 in`,
/// `tapAgg t`), with what it holds and its state. Errors are left out: they name banks and FAPs,
/// which may differ.
std::map<std::string, Json> statesOf(const Json& status);

/// The keys of either of two sets of rows, such as two switches' `statesOf`, once each.
std::set<std::string> keysOfEither(const std::map<std::string, Json>& one,
                                   const std::map<std::string, Json>& other);

/// What a policy's row in `status` reads for one family of packets (`ipv4`, `ipv6`, `mac`) on one
/// FAP: its state there under `faps`, else that of the family under `parts`, else its `state`.
std::string readingOf(const Json& row, const std::string& fap, const std::string& family);

/// The databases that a lookup hit, by number, each once.
Json hitDatabasesOf(const Sim::Result& result);

/// Whether the part for `family` (`ipv4`, `ipv6`, `mac`) of a policy that `bindOp` binds acts in a
/// lookup's answer: the answer has the policy's outcome by a hit (`hits`, its `hitDatabasesOf`) in
/// one of the part's own databases. A packet of a family whose part failed on a chip may still be
/// steered there by another family's part, as an IPv6 packet by a MAC rule.
bool partActs(const std::string& bindOp, const std::string& family, const Json& answer,
              const Json& hits);

/// Fails the test where a policy's reading for a family on a FAP (`readingOf`) disagrees with a
/// probe of that family that meets the policy there, in by an interface that `configuration` binds
/// it to, by whether the family's part acts on it (`partActs`, with `hits` a `hitDatabasesOf` for
/// each answer). A part read failed must not act on the probe, and one read acting must act on it
/// wherever it acts on the probe in `reference` (answers of the same probes with their
/// `referenceHits`, or empty). `side` names the switch in the failure. False where one disagrees.
bool expectReadingsAgreeWithLookups(const Json& status, const std::vector<Json>& configuration,
                                    const std::vector<Probe>& probes,
                                    const std::vector<Json>& answers, const std::vector<Json>& hits,
                                    const std::vector<Json>& reference,
                                    const std::vector<Json>& referenceHits,
                                    const std::string& side);

/// What a user reads of the switch at once: the rows of every binding and policy in `status`, with
/// their errors, and each probe's answer.
Json userReading(SwitchTest& test, const std::vector<Probe>& probes);

/// Restarts the agent `times` times, each time warm, and fails the test where a restart changes
/// the `userReading` of the probes from what it was before the first.
void expectPlainRestartsChangeNothing(SwitchTest& test, const std::vector<Probe>& probes,
                                      int times = 3);

/// Fails the test unless the switch reads as a fresh start of its configuration
/// (`expectSameAsAfresh`) now and after each of two plain restarts, every one warm, and unless
/// those restarts change nothing of its `userReading`, errors included.
void expectAsAfreshNowAndAfterPlainRestarts(SwitchTest& test, const History& history,
                                            const std::vector<Probe>& probes,
                                            const std::string& name);

/// Fails the test unless the switch reads as a fresh start of its configuration, status, lookups
/// and the entries of every database on each chip, and unless a plain restart then starts warm and
/// moves no probe of `all`. With `verifying`, `verify` runs before the comparison and after the
/// restart.
void expectAsAfreshThroughAPlainRestart(SwitchTest& test, const History& history,
                                        const std::vector<SwitchTest::WatchedPacket>& all,
                                        const std::string& name, bool verifying = false);

/// `expectSameAsAfresh`, and the entries of every database on each chip too.
void expectSameAsAfreshWithEntries(SwitchTest& test, const History& history,
                                   const std::vector<Probe>& probes, const std::string& name);

/// `expectAsAfreshNowAndAfterPlainRestarts`, the chips holding the entries of a fresh start
/// (`name` "-entries") before the restarts and after them.
void expectAsAfreshWithEntriesThroughPlainRestarts(SwitchTest& test, const History& history,
                                                   const std::vector<Probe>& probes,
                                                   const std::string& name);

/// Chip `index` leaves and comes back blank: the switch is then to read as a fresh start, entries
/// too (`expectSameAsAfreshWithEntries`).
void expectAsAfreshAfterTheChipReturns(SwitchTest& test, int index,
                                       const std::vector<Probe>& probes, const History& history,
                                       const std::string& name);

/// The valid TCAM entries that each chip's databases hold, by chip and database: what a rule costs
/// where `status` has no `capacity` for its feature.
Json tcamEntries(SwitchTest& test);

/// Counts to compare: the reads, and the probes that are counted between them.
struct Counting {
  std::vector<Json> reads;
  std::vector<Probe> probes;
};

/// What a switch set up at once made of a configuration.
struct FreshStart {
  /// The requests that it refused, with their errors.
  std::vector<std::pair<Json, std::string>> refusals;
  Json status;
  /// How often each of the asked log ids was logged.
  std::map<std::string, U64> logged;
  /// An `answerOf` for each probe, and its `hitDatabasesOf`.
  std::vector<Json> answers;
  std::vector<Json> hits;
  /// The `countedRises` of the counting, after the answers.
  std::vector<Json> rises;
  /// Its `tcamEntries`.
  Json entries;
  /// Empty, or why there are no answers.
  std::string error;
};

/// Builds a switch from nothing in a copy of this process, with `configuration` made while the
/// agent is down, starts the agent, cold, lets it settle and looks up the probes, then counts as
/// `counting` says. `test` and its switch are left as they are.
FreshStart startAfresh(SwitchTest& test, const std::vector<Json>& configuration,
                       const std::vector<Probe>& probes,
                       const std::vector<std::string>& logIds = {}, const Counting& counting = {});

/// Fails the test unless a fresh start gives every probe the answer that `test` gives it now, every
/// count of `counterReads` the same rise over the probes, and every binding and policy the same
/// state. A failure names what differs, both sides and the files that reproduce them. `seen`, if
/// given, gets the fresh start, for judging what the states leave out, such as errors.
void expectSameAsAfresh(SwitchTest& test, const History& history, const std::vector<Probe>& probes,
                        const std::string& name, const std::vector<Json>& counterReads = {},
                        FreshStart* seen = nullptr);
