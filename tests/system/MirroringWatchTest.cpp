// Mirroring filters watched through restarts and edits: every probe keeps its copy, or goes from
// its old copy straight to its new one, at every write that reaches chip memory; afterwards the
// switch reads as a fresh start with the same configuration does.

#include "system/CaseNames.h"
#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

/// Filters with one packet each that only they copy, and one that both `udp` and `dns` match.
constexpr auto acls = {
    R"({"op":"acl","type":"ipv4","name":"udp","rules":[{"action":"deny","dst":"10.9.0.0/16"},
         {"action":"permit","proto":17}]})",
    R"({"op":"acl","type":"ipv4","name":"ssh","rules":[{"action":"permit","proto":6,"dstPort":22}]})",
    R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
    R"({"op":"acl","type":"ipv4","name":"dns","rules":[{"action":"permit","proto":17,"dstPort":53}]})",
};

/// A session whose filter `acl` is on `port`, and on `also` if given.
std::string sessionRequest(const char* name, const char* destination, const char* port,
                           const char* acl, int priority, const char* also = nullptr) {
  const auto source = [&](const char* intf) {
    return Mox::concat(R"({"intf":")", intf, R"(","type":"ipv4","acl":")", acl, R"(","priority":)",
                       priority, "}");
  };
  return Mox::concat(R"({"op":"mirrorSession","name":")", name, R"(","destination":")", destination,
                     R"(","sources":[)", source(port), also ? "," + source(also) : "", "]}");
}

/// Sessions "m" (udp), "n" (ssh) and, with three, "o" (web) from one port; `other` has "m" alone.
std::vector<std::string> sessions(const char* port, int filters, const char* other = nullptr) {
  std::string m = sessionRequest("m", "Ethernet8", port, "udp", 10);
  if (other) {
    m.insert(m.rfind(']'),
             Mox::concat(R"(,{"intf":")", other, R"(","type":"ipv4","acl":"udp","priority":10})"));
  }
  std::vector<std::string> all = {m, sessionRequest("n", "Ethernet7", port, "ssh", 20)};
  if (filters > 2) all.push_back(sessionRequest("o", "Ethernet6", port, "web", 30));
  return all;
}

const char* const packets[] = {
    R"({"dst":"10.1.1.1","proto":17,"dstPort":53})",  // udp, dns
    R"({"dst":"10.1.1.1","proto":17,"dstPort":99})",  // udp
    R"({"dst":"10.9.1.1","proto":17,"dstPort":53})",  // dns, where udp denies
    R"({"dst":"10.1.1.1","proto":6,"dstPort":22})",   // ssh
    R"({"dst":"10.1.1.1","proto":6,"dstPort":80})",   // web
    R"({"dst":"10.1.1.1","proto":6,"dstPort":443})",  // none
};

enum class When { restart, editWhileDown, editLive };

/// Makes the change with the agent running, or with the agent down and then a warm start.
void changeAt(SwitchTest& test, When when, const std::function<void()>& change) {
  if (when == When::editLive) {
    change();
    return;
  }
  test.killAgent();
  change();
  test.restart();
}

/// ACLs "f1" to "fN", each with a destination of its own, and the sources that put each on the
/// port of its number, Ethernet1 to EthernetN.
Json ownFilterSources(SwitchTest& test, int count) {
  Json sources = Json::array();
  for (int n = 1; n <= count; ++n) {
    test.acl(
        "ipv4", Mox::concat("f", n),
        Json::array({{{"action", "permit"}, {"dst", Mox::concat("10.", 100 + n, ".0.0/16")}}}));
    sources.push_back({{"intf", Mox::concat("Ethernet", n)},
                       {"type", "ipv4"},
                       {"acl", Mox::concat("f", n)},
                       {"priority", 1}});
  }
  return sources;
}

std::vector<Probe> asProbes(const std::vector<SwitchTest::WatchedPacket>& probes) {
  std::vector<Probe> all;
  for (const SwitchTest::WatchedPacket& p : probes) all.push_back({.in = p.in, .packet = p.packet});
  return all;
}

/// The switch reads as a fresh start with the same configuration does, its mirroring filters too,
/// and holds the same TCAM entries where `sameEntries`. Answers the fresh start.
FreshStart expectFiltersAsAfresh(SwitchTest& test, const History& history,
                                 const std::vector<Probe>& probes, const std::string& name,
                                 bool sameEntries) {
  FreshStart fresh;
  ::expectSameAsAfresh(test, history, probes, name, {}, &fresh);
  EXPECT_EQ(test.status()["mirrorFilters"], fresh.status["mirrorFilters"]);
  if (sameEntries) {
    EXPECT_EQ(tcamEntries(test), fresh.entries);
  }
  return fresh;
}

/// Each probe's results seen are its result before, then its result after, and between them only
/// either of those or no copy at all.
void expectOldNewOrNoCopy(const std::vector<SwitchTest::WatchedPacket>& probes, const Json& seen,
                          const std::vector<Json>& before, const std::vector<Json>& after) {
  const Json nothing = {{"verdict", "permit"}};
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(Mox::concat("probe ", i, ": ", probes[i].in, " ", probes[i].packet.dump()));
    EXPECT_EQ(seen[i].front(), before[i]);
    EXPECT_EQ(seen[i].back(), after[i]);
    for (const Json& result : seen[i]) {
      EXPECT_TRUE(result == before[i] || result == after[i] || result == nothing) << seen[i];
    }
  }
}

struct Case {
  const char* name;
  std::vector<const char*> chips;
  const char* port;
  int filters;
  When when;
  /// The requests of the change; none for a plain restart.
  std::vector<std::string> change = {};
  const char* other = nullptr;
  /// A filter of another session on Ethernet11 whose ACL takes the rest of the Arad's bank, so
  /// that an aggregate there finds no room beside its entries in the banks of its database: it
  /// goes beside in a bank that nobody holds. Before, its ports there copied nothing until its
  /// new entries were written.
  bool fillTheArad = false;
  /// A port of that chip, whose probes copy nothing for the moment of an edit without room; they
  /// are not watched, but end as on a fresh start.
  const char* gapAt = nullptr;
  /// An ACL on Ethernet12 that takes the Arad's banks that nobody holds.
  bool noFreeBank = false;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const std::string udpEdited =
    R"({"op":"acl","type":"ipv4","name":"udp","rules":[{"action":"permit","proto":17,"dstPort":53}]})";

const Case cases[] = {
    {"two filters on a Jericho port", {"jericho", "arad"}, "Ethernet2", 2, When::restart},
    {"two filters on an Arad port", {"jericho", "arad"}, "Ethernet10", 2, When::restart},
    {"three filters on a port", {"jericho"}, "Ethernet3", 3, When::restart},
    {"two filters, and a port that shares the first",
     {"jericho"},
     "Ethernet2",
     2,
     When::restart,
     {},
     "Ethernet4"},
    {"a filter's ACL edited while down",
     {"jericho", "arad"},
     "Ethernet2",
     2,
     When::editWhileDown,
     {udpEdited},
     "Ethernet10"},
    {"a session's filter changed while down",
     {"jericho"},
     "Ethernet2",
     2,
     When::editWhileDown,
     {sessionRequest("n", "Ethernet7", "Ethernet2", "web", 20)}},
    {"a filter's ACL edited",
     {"jericho", "arad"},
     "Ethernet2",
     2,
     When::editLive,
     {udpEdited},
     "Ethernet10"},
    {"a lone filter's ACL edited", {"jericho"}, "Ethernet2", 1, When::editLive, {udpEdited}},
    {"a session's filter bound to another ACL",
     {"jericho"},
     "Ethernet2",
     2,
     When::editLive,
     {sessionRequest("n", "Ethernet7", "Ethernet2", "dns", 20)}},
    {"a filter added to a port",
     {"jericho"},
     "Ethernet2",
     2,
     When::editLive,
     {sessionRequest("o", "Ethernet6", "Ethernet2", "web", 30)}},
    // Without room after the restored entries or before them, nor a bank that nobody holds.
    {"a filter's ACL edited while down, its aggregate without room on the other chip",
     {"jericho", "arad"},
     "Ethernet2",
     1,
     When::editWhileDown,
     {udpEdited},
     "Ethernet10",
     true,
     "Ethernet10",
     true},
    {"a filter's ACL edited, its aggregate without room on the other chip",
     {"jericho", "arad"},
     "Ethernet2",
     1,
     When::editLive,
     {udpEdited},
     "Ethernet10",
     true,
     "Ethernet10",
     true},
    {"a filter's ACL edited while down, its aggregate beside in a free bank on the other chip",
     {"jericho", "arad"},
     "Ethernet2",
     1,
     When::editWhileDown,
     {udpEdited},
     "Ethernet10",
     true},
    {"a filter's ACL edited, its aggregate beside in a free bank on the other chip",
     {"jericho", "arad"},
     "Ethernet2",
     1,
     When::editLive,
     {udpEdited},
     "Ethernet10",
     true},
};

/// With the two entries of `udp`, the 1,024 of the Arad's pair of banks of IPv4 mirroring.
constexpr int aradBankFill = 1022;
/// Binds to `port` an ACL whose rules take the Arad's banks that nobody holds.
void takeTheFreeBanks(SwitchTest& test, const char* port) {
  constexpr int rules = 10000;
  Json all = Json::array();
  for (int n = 0; n < rules; ++n) {
    all.push_back(
        {{"action", "permit"}, {"dst", Mox::concat("12.", n / 250, ".", n % 250, ".0/24")}});
  }
  test.acl("ipv4", "banks", all);
  test.bind(port, "ipv4", "in", "banks");
}

class MirroringWatchTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  void configure() {
    boot(GetParam().chips);
    for (const char* request : acls) must(request);
    std::vector<std::string> all = sessions(GetParam().port, GetParam().filters, GetParam().other);
    if (GetParam().filters == 1) all.resize(1);
    for (const std::string& request : all) must(request);
    if (GetParam().fillTheArad) {
      Json rules = Json::array();
      for (int n = 0; n < aradBankFill; ++n) {
        rules.push_back(
            {{"action", "permit"}, {"dst", Mox::concat("11.", n / 250, ".", n % 250, ".0/24")}});
      }
      acl("ipv4", "fill", rules);
      must(sessionRequest("x", "Ethernet8", "Ethernet11", "fill", 10));
    }
    if (GetParam().noFreeBank) takeTheFreeBanks(*this, "Ethernet12");
  }

  std::vector<WatchedPacket> probes() const {
    std::vector<WatchedPacket> all;
    for (const char* port : {GetParam().port, GetParam().other}) {
      if (!port || port == GetParam().gapAt) continue;
      for (const char* packet : packets) all.push_back({port, Json::parse(packet)});
    }
    return all;
  }

  void applyChange() {
    for (const std::string& request : GetParam().change) must(request);
  }

  /// Every probe goes from its result before `change` to its result after, and each mirrored probe
  /// is copied by some session throughout, or then by none.
  void expectStraightThrough(const std::function<void()>& change, bool restarts = true) {
    const Json answer = expectStraight(probes(), change);
    if (restarts) {
      EXPECT_EQ(status()["start"], "warm");
    }
    for (const Json& seen : answer["seen"]) EXPECT_LE(seen.size(), 2u) << seen.dump();
  }

  void expectSameAsAfresh(const History& history) {
    std::vector<Probe> all = asProbes(probes());
    if (const char* port = GetParam().gapAt) {
      for (const char* packet : packets) all.push_back({.in = port, .packet = Json::parse(packet)});
    }
    ::expectSameAsAfresh(*this, history, all, "mirroring-watch");
    verify();
  }
};

TEST_P(MirroringWatchTest, EveryProbeGoesStraightFromOldToNew) {
  History history(*this);
  configure();
  switch (GetParam().when) {
    case When::restart:
      expectStraightThrough([&] { restart(); });
      // A second start finds what the first left.
      expectStraightThrough([&] { restart(); });
      break;
    case When::editWhileDown:
      expectStraightThrough([&] {
        killAgent();
        applyChange();
        restart();
      });
      expectStraightThrough([&] { restart(); });
      break;
    case When::editLive:
      expectStraightThrough([&] { applyChange(); }, false);
      expectStraightThrough([&] { restart(); });
      break;
  }
  expectSameAsAfresh(history);
}

TEST_P(MirroringWatchTest, EveryProbeGoesStraightAfterTheAgentWasAway) {
  History history(*this);
  configure();
  const bool live = GetParam().when == When::editLive;
  if (live) applyChange();
  expectStraightThrough([&] {
    killAgent();
    must(R"({"op":"advance","seconds":60})");
    if (!live) applyChange();
    restart();
  });
  expectSameAsAfresh(history);
}

INSTANTIATE_TEST_SUITE_P(Changes, MirroringWatchTest, testing::ValuesIn(cases), byCaseName);

class MirroringRebindUndoneWatchTest : public SwitchTest {};

// A session's filter on a port of each chip bound to another ACL, and back at each step of that
// writing: the aggregate that the ports leave keeps its entries until the ring has copied them, as
// the records already queued may point the ports at it first.
TEST_F(MirroringRebindUndoneWatchTest, ARebindUndoneWhileItIsWrittenGoesOnlyBetweenTheTwo) {
  const auto filterOn = [](const char* acl) {
    return sessionRequest("n", "Ethernet7", "Ethernet2", acl, 20, "Ethernet10");
  };
  const auto configure = [&] {
    boot({"jericho", "arad"});
    for (const char* request : acls) must(request);
    must(sessionRequest("m", "Ethernet8", "Ethernet2", "udp", 10, "Ethernet10"));
    must(filterOn("ssh"));
  };
  std::vector<WatchedPacket> all;
  for (const char* port : {"Ethernet2", "Ethernet10"}) {
    for (const char* packet : packets) all.push_back({port, Json::parse(packet)});
  }
  configure();
  expectUndoneAtEachStep(
      all, configure, [&] { submit(filterOn("dns")); }, [&] { submit(filterOn("ssh")); });
}

}  // namespace

namespace {

/// A payload filter's edit: the rules before and after.
struct PayloadEdit {
  const char* name;
  std::vector<std::pair<int, const char*>> before, after;
};

std::ostream& operator<<(std::ostream& out, const PayloadEdit& edit) { return out << edit.name; }

const PayloadEdit payloadEdits[] = {
    {"to another word", {{0, "0x11111111"}}, {{1, "0x22222222"}}},
    {"to another pattern of the word", {{0, "0x11111111"}}, {{0, "0x22222222"}}},
    {"with a second word", {{0, "0x11111111"}}, {{0, "0x11111111"}, {1, "0x22222222"}}},
    {"without its first word", {{0, "0x11111111"}, {1, "0x22222222"}}, {{1, "0x22222222"}}},
};

// The edit of a filter that matches the payload goes from the old copies to the new for every
// packet. A chip applies a copy engine's change at once, not through the ring, so the new rules
// share the engines of the words that the old ones read too, take free ones for the others, and
// the old rules' engines are let go only once the ring has erased the old entries. Before, the old
// engines were freed and given the new words at once while the old entries still read them: a
// packet that neither version copies was copied for a moment.
class PayloadEditWatchTest : public SwitchTest, public testing::WithParamInterface<PayloadEdit> {
 protected:
  void filter(const std::vector<std::pair<int, const char*>>& words) {
    Json payload = Json::array();
    for (const auto& [offset, pattern] : words) {
      payload.push_back({{"offset", offset}, {"pattern", pattern}, {"mask", "0xffffffff"}});
    }
    acl("ipv4", "p", Json::array({{{"action", "permit"}, {"payload", payload}}}));
  }
};

TEST_P(PayloadEditWatchTest, EveryProbeGoesStraightFromOldToNew) {
  History history(*this);
  boot({"jericho", "arad"});
  filter(GetParam().before);
  must(R"({"op":"mirrorSession","name":"m","destination":"Ethernet8","sources":[
         {"intf":"Ethernet2","type":"ipv4","acl":"p","priority":10},
         {"intf":"Ethernet10","type":"ipv4","acl":"p","priority":10}]})");
  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet2", "Ethernet10"}) {
    for (const char* payload : {"1111111100000000", "0000000022222222", "1111111122222222",
                                "0000000000000000", "2222222211111111"}) {
      probes.push_back({port, {{"dst", "10.0.0.1"}, {"proto", 200}, {"payload", payload}}});
    }
  }
  expectStraight(probes, [&] { filter(GetParam().after); });
  expectStraight(probes, [&] { restart(); });
  ASSERT_EQ(status()["start"], "warm");

  const std::vector<Probe> all = asProbes(probes);
  FreshStart fresh;
  ::expectSameAsAfresh(*this, history, all, "payload-edit-watch", {}, &fresh);
  // The old rules' fields are let go of: what is held is what a fresh start holds, on as many
  // engines. Which engine serves a field follows the history.
  EXPECT_EQ(status()["mirrorUdfKeys"], fresh.status["mirrorUdfKeys"]);
  EXPECT_EQ(status()["mirrorUdfQualifiers"].size(), fresh.status["mirrorUdfQualifiers"].size());
  // A second plain restart keeps every copy.
  expectStraight(probes, [&] { restart(); });
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(answerOf(probeRequest(all[i].request())), fresh.answers[i]) << all[i].request();
  }
  verify();
}

INSTANTIATE_TEST_SUITE_P(Edits, PayloadEditWatchTest, testing::ValuesIn(payloadEdits), byCaseName);

/// A payload filter's edit whose new words find too few free engines beside the old ones'.
struct PayloadEditWithoutEngines {
  const char* name;
  /// A filter of another session on the same ports.
  bool withAnotherFilter;
  When when;
  /// The other filter's priority: after the edited filter's 10, or before it.
  int otherPriority = 20;
};

std::ostream& operator<<(std::ostream& out, const PayloadEditWithoutEngines& edit) {
  return out << edit.name;
}

const PayloadEditWithoutEngines payloadEditsWithoutEngines[] = {
    {"alone", false, When::editLive},
    {"beside another filter", true, When::editLive},
    {"beside another filter that comes first", true, When::editLive, 5},
    {"beside another filter while down", true, When::editWhileDown},
};

// Three words before and three others after, of the four word engines of the database: the new
// words cannot go beside the old ones'. The edited filter's old rules make way first for rules that
// copy nothing and read one old word each, written beside the old entries; once the ring has erased
// those, the new rules take the engines that they leave, beside. The edited filter copies nothing
// for that moment, but never a packet that neither version copies, and the port's other filter
// copies its packets throughout. Before, the old engines were given the new words while the old
// entries still read them, and a packet with the old patterns at the new offsets was copied; beside
// another filter the edit was refused, and the host put the old version back; and then the old
// entries were erased first, and the other filter copied nothing for that moment too.
class PayloadEditWithoutEnginesWatchTest
    : public SwitchTest,
      public testing::WithParamInterface<PayloadEditWithoutEngines> {
 protected:
  void filter(int firstOffset, const std::vector<const char*>& patterns) {
    Json payload = Json::array();
    int offset = firstOffset;
    for (const char* pattern : patterns) {
      payload.push_back({{"offset", offset++}, {"pattern", pattern}, {"mask", "0xffffffff"}});
    }
    acl("ipv4", "p", Json::array({{{"action", "permit"}, {"payload", payload}}}));
  }
};

TEST_P(PayloadEditWithoutEnginesWatchTest, NothingThatNeitherVersionCopiesIsCopied) {
  History history(*this);
  boot({"jericho", "arad"});
  for (const char* request : acls) must(request);
  const std::vector<const char*> oldWords = {"0x11111111", "0x22222222", "0x33333333"};
  const std::vector<const char*> newWords = {"0x44444444", "0x55555555", "0x66666666"};
  filter(0, oldWords);
  must(R"({"op":"mirrorSession","name":"m","destination":"Ethernet8","sources":[
         {"intf":"Ethernet2","type":"ipv4","acl":"p","priority":10},
         {"intf":"Ethernet10","type":"ipv4","acl":"p","priority":10}]})");
  if (GetParam().withAnotherFilter) {
    must(sessionRequest("n", "Ethernet7", "Ethernet2", "ssh", GetParam().otherPriority,
                        "Ethernet10"));
  }
  const auto payloadPacket = [](const char* payload) {
    return Json{{"dst", "10.0.0.1"}, {"proto", 200}, {"payload", payload}};
  };
  const std::string zeros(24, '0');
  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet2", "Ethernet10"}) {
    // Copied before, copied after, and two that neither copies: the old words at the new offsets,
    // and the new at the old.
    probes.push_back({port, payloadPacket("111111112222222233333333")});
    probes.push_back({port, payloadPacket((zeros + "444444445555555566666666").c_str())});
    probes.push_back({port, payloadPacket((zeros + "111111112222222233333333").c_str())});
    probes.push_back({port, payloadPacket("444444445555555566666666")});
    probes.push_back({port, Json::parse(packets[3])});  // ssh
    // Both versions and the other filter match it: it never goes to the other filter's session
    // while the edited filter is away, where that comes after.
    Json both = payloadPacket("111111112222222233333333444444445555555566666666");
    both["proto"] = 6;
    both["dstPort"] = 22;
    probes.push_back({port, both});
  }
  const std::vector<Json> before = results(probes);
  ASSERT_TRUE(before[0].contains("mirrorSession")) << before[0];
  ASSERT_EQ(before[4].contains("mirrorSession"), GetParam().withAnotherFilter) << before[4];
  if (GetParam().when == When::editWhileDown) killAgent();
  watch(probes);
  filter(3, newWords);
  if (GetParam().when == When::editWhileDown) restart();
  const auto [seen, after] = endWatch(probes);
  ASSERT_TRUE(after[1].contains("mirrorSession")) << after[1];
  ASSERT_FALSE(after[0].contains("mirrorSession")) << after[0];
  expectOldNewOrNoCopy(probes, seen, before, after);
  // What neither version copies is never copied, and the other filter's packet goes on copying.
  for (size_t i = 0; i < probes.size(); ++i) {
    const size_t kind = i % 6;
    if (kind == 2 || kind == 3 || (kind == 4 && GetParam().withAnotherFilter)) {
      EXPECT_EQ(seen[i].size(), 1u) << "probe " << i << ": " << seen[i];
    }
  }
  if (GetParam().when == When::editWhileDown) {
    EXPECT_EQ(status()["start"], "warm");
  }

  const std::vector<Probe> all = asProbes(probes);
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, all,
                                         Mox::concat("payload-without-engines-", GetParam().name));
  const FreshStart fresh =
      expectFiltersAsAfresh(*this, history, all, "payload-without-engines", true);
  EXPECT_EQ(status()["mirrorUdfKeys"], fresh.status["mirrorUdfKeys"]);
  verify();
}

INSTANTIATE_TEST_SUITE_P(Edits, PayloadEditWithoutEnginesWatchTest,
                         testing::ValuesIn(payloadEditsWithoutEngines), byCaseName);

// Filter q's word is served by the second engine, since p's took the first, and p goes. The
// engines' instructions outlive the agent, and a warm start holds each again under its word, so
// that q's rules take the engine that its entries read. Before, the replay gave q the first free
// engine, kept its entries, which read the second, and dropped the second's instruction: q copied
// nothing from the restore on, and after every further restart.
class PayloadRestartWatchTest : public SwitchTest {};

TEST_F(PayloadRestartWatchTest, AFilterKeepsTheEngineThatItsEntriesRead) {
  const auto filter = [&](const char* name, int offset, const char* pattern) {
    acl("ipv4", name,
        Json::array({{{"action", "permit"},
                      {"payload", Json::array({{{"offset", offset},
                                                {"pattern", pattern},
                                                {"mask", "0xffffffff"}}})}}}));
  };
  boot({"jericho"});
  filter("p", 0, "0x11111111");
  filter("q", 1, "0x22222222");
  must(sessionRequest("m", "Ethernet8", "Ethernet2", "p", 10));
  must(sessionRequest("n", "Ethernet7", "Ethernet3", "q", 10));
  must(R"({"op":"mirrorSession","name":"m","sources":null})");
  const std::vector<WatchedPacket> probes = {
      {"Ethernet3", {{"dst", "10.0.0.1"}, {"proto", 200}, {"payload", "0000000022222222"}}},
      {"Ethernet3", {{"dst", "10.0.0.1"}, {"proto", 200}, {"payload", "1111111100000000"}}}};
  const std::vector<Json> copies = results(probes);
  ASSERT_TRUE(copies[0].contains("mirrorSession")) << copies[0];
  for (int start = 1; start <= 2; ++start) {
    expectStraight(probes, [&] { restart(); });
    EXPECT_EQ(results(probes), copies) << "start " << start;
  }
  verify();
}

}  // namespace

namespace {

/// A change of the filters on a port whose chip has no mirroring number left.
struct FullPoolChange {
  const char* name;
  const char* chip;
  /// The requests of the change, after sessions "m" (udp) and "n" (ssh) from Ethernet29.
  std::vector<std::string> change;
  When when;
};

std::ostream& operator<<(std::ostream& out, const FullPoolChange& c) { return out << c.name; }

const FullPoolChange fullPoolChanges[] = {
    {"a filter bound to another ACL",
     "jericho",
     {sessionRequest("n", "Ethernet30", "Ethernet29", "web", 20)},
     When::editLive},
    {"a filter added",
     "jericho",
     {sessionRequest("o", "Ethernet31", "Ethernet29", "web", 30)},
     When::editLive},
    {"a filter taken off",
     "arad",
     {R"({"op":"mirrorSession","name":"n","sources":null})"},
     When::editLive},
    {"a filter bound to another ACL while down",
     "jericho",
     {sessionRequest("n", "Ethernet30", "Ethernet29", "web", 20)},
     When::editWhileDown},
    {"a filter added while down",
     "arad",
     {sessionRequest("o", "Ethernet31", "Ethernet29", "web", 30)},
     When::editWhileDown},
    {"a filter taken off while down",
     "jericho",
     {R"({"op":"mirrorSession","name":"n","sources":null})"},
     When::editWhileDown},
};

// Ethernet1 to Ethernet28 have a filter each of their own, and Ethernet29 two: their aggregates
// take the 29 IPv4 mirroring numbers of the chip. A change of Ethernet29's filters moves the port
// to another aggregate, which finds no free number: it takes the number of the one that the port
// leaves, which selects the port alone, and is written after that one's entries; each packet goes
// from its old copy to its new one once. Before, the old aggregate gave its number up first, and
// the port copied nothing, on and off, until its new entries were written.
class FullPoolWatchTest : public SwitchTest, public testing::WithParamInterface<FullPoolChange> {
 protected:
  static constexpr int ownFilters = 28;

  void configure() {
    boot({GetParam().chip}, 32);
    for (const char* request : acls) must(request);
    must({{"op", "mirrorSession"},
          {"name", "f"},
          {"destination", "Ethernet32"},
          {"sources", ownFilterSources(*this, ownFilters)}});
    must(sessionRequest("m", "Ethernet32", "Ethernet29", "udp", 10));
    must(sessionRequest("n", "Ethernet30", "Ethernet29", "ssh", 20));
  }

  std::vector<WatchedPacket> probes() const {
    std::vector<WatchedPacket> all;
    for (const char* packet : packets) all.push_back({"Ethernet29", Json::parse(packet)});
    all.push_back({"Ethernet1", {{"dst", "10.101.0.1"}, {"proto", 17}}});
    all.push_back({"Ethernet28", {{"dst", "10.128.0.1"}, {"proto", 17}}});
    return all;
  }

  void applyChange() {
    for (const std::string& request : GetParam().change) must(request);
  }
};

TEST_P(FullPoolWatchTest, EveryProbeGoesStraightFromOldToNew) {
  History history(*this);
  configure();
  const Json now = status();
  for (const Json& row : now["mirrorFilters"]) ASSERT_EQ(row["state"], "installed") << row;
  Json answer =
      expectStraight(probes(), [&] { changeAt(*this, GetParam().when, [&] { applyChange(); }); });
  for (const Json& seen : answer["seen"]) EXPECT_LE(seen.size(), 2u) << seen.dump();
  answer = expectStraight(probes(), [&] { restart(); });
  for (const Json& seen : answer["seen"]) EXPECT_EQ(seen.size(), 1u) << seen.dump();
  EXPECT_EQ(status()["start"], "warm");

  expectFiltersAsAfresh(*this, history, asProbes(probes()), "full-pool-watch", true);
  verify();
}

INSTANTIATE_TEST_SUITE_P(Changes, FullPoolWatchTest, testing::ValuesIn(fullPoolChanges),
                         byCaseName);

}  // namespace
namespace {

/// A change of the filters of Ethernet28 and Ethernet29 that moves each to another aggregate, on a
/// chip with no number left.
struct MoveOfTwo {
  const char* name;
  /// Session "n" (ssh) is on the first port, and "m" (udp) on both.
  const char* first;
  const char* second;
  std::vector<std::string> change;
  When when;
};

std::ostream& operator<<(std::ostream& out, const MoveOfTwo& c) { return out << c.name; }

const std::string sshToTheOther = sessionRequest("n", "Ethernet30", "Ethernet28", "ssh", 20);
const std::string webOnTheFirst = sessionRequest("o", "Ethernet31", "Ethernet29", "web", 30);
const std::string webHereSshThere =
    R"({"op":"mirrorSession","name":"n","destination":"Ethernet30","sources":[
         {"intf":"Ethernet28","type":"ipv4","acl":"web","priority":20},
         {"intf":"Ethernet29","type":"ipv4","acl":"ssh","priority":20}]})";

const MoveOfTwo movesOfTwo[] = {
    // Ethernet28 leaves udp's aggregate for the one that Ethernet29 leaves, whose new one takes
    // the number that udp's gives up. Before, Ethernet28 went on selecting that number until its
    // next aggregate was written, and in the while-down case copied the web packet by Ethernet29's
    // new entries meanwhile.
    {"the second goes to the first's old aggregate",
     "Ethernet29",
     "Ethernet28",
     {sshToTheOther, webOnTheFirst},
     When::editLive},
    {"the second goes to the first's old aggregate while down",
     "Ethernet29",
     "Ethernet28",
     {sshToTheOther, webOnTheFirst},
     When::editWhileDown},
    // In one request: Ethernet28's new aggregate takes the number of the one that it leaves, and
    // then Ethernet29 comes to that one. Under one number both ports would select both, for good:
    // the new aggregate takes the number that udp's gives up instead.
    {"the second comes to the aggregate whose number the first's new one took",
     "Ethernet28",
     "Ethernet29",
     {webHereSshThere},
     When::editLive},
    {"the second comes to the aggregate whose number the first's new one took while down",
     "Ethernet28",
     "Ethernet29",
     {webHereSshThere},
     When::editWhileDown},
};

// As above, but with 27 filters of their own, and the second port with udp alone.
class MoveOfTwoWatchTest : public SwitchTest, public testing::WithParamInterface<MoveOfTwo> {};

TEST_P(MoveOfTwoWatchTest, EveryProbeGoesStraightFromOldToNew) {
  History history(*this);
  boot({"jericho"}, 32);
  for (const char* request : acls) must(request);
  must({{"op", "mirrorSession"},
        {"name", "f"},
        {"destination", "Ethernet32"},
        {"sources", ownFilterSources(*this, 27)}});
  must(sessionRequest("m", "Ethernet32", GetParam().first, "udp", 10, GetParam().second));
  must(sessionRequest("n", "Ethernet30", GetParam().first, "ssh", 20));
  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet28", "Ethernet29"}) {
    for (const char* packet : packets) probes.push_back({port, Json::parse(packet)});
  }
  expectStraight(probes, [&] {
    changeAt(*this, GetParam().when, [&] {
      for (const std::string& request : GetParam().change) must(request);
    });
  });
  expectStraight(probes, [&] { restart(); });

  expectFiltersAsAfresh(*this, history, asProbes(probes), "move-of-two-watch", false);
  verify();
}

INSTANTIATE_TEST_SUITE_P(Changes, MoveOfTwoWatchTest, testing::ValuesIn(movesOfTwo), byCaseName);

}  // namespace

namespace {

Json macFilterRule(int etherType) { return {{"action", "permit"}, {"etherType", etherType}}; }
Json macFrame(int etherType) {
  return {
      {"srcMac", "02:00:00:00:09:09"}, {"dstMac", "02:00:00:00:02:00"}, {"etherType", etherType}};
}

// Ethernet1 to Ethernet28 have an IPv4 and a MAC filter each of their own, and Ethernet29 two of
// each type: both pools of the chip are full. Both of Ethernet29's aggregates move while the agent
// is down, and at the warm start each takes the number of the one that it leaves in the same turn.
// Before, the second to take one took the first's turn to ask for its entries: the IPv4 filters
// stayed `pending`, copied by the old entries for good.
class TwoTypesFullPoolWatchTest : public SwitchTest {};

TEST_F(TwoTypesFullPoolWatchTest, BothAggregatesOfAPortGoStraightToTheirNewOnes) {
  History history(*this);
  boot({"jericho"}, 32);
  for (const char* request : acls) must(request);
  constexpr int macBase = 0x0900;
  for (int n = 1; n <= 3; ++n)
    acl("mac", Mox::concat("g", n), Json::array({macFilterRule(macBase + n)}));
  Json ipv4Sources = Json::array(), macSources = Json::array();
  for (int n = 1; n <= 28; ++n) {
    acl("ipv4", Mox::concat("f", n),
        Json::array({{{"action", "permit"}, {"dst", Mox::concat("10.", 100 + n, ".0.0/16")}}}));
    acl("mac", Mox::concat("h", n), Json::array({macFilterRule(macBase + 0x100 + n)}));
    const std::string port = Mox::concat("Ethernet", n);
    ipv4Sources.push_back(
        {{"intf", port}, {"type", "ipv4"}, {"acl", Mox::concat("f", n)}, {"priority", 1}});
    macSources.push_back(
        {{"intf", port}, {"type", "mac"}, {"acl", Mox::concat("h", n)}, {"priority", 1}});
  }
  must({{"op", "mirrorSession"},
        {"name", "f"},
        {"destination", "Ethernet32"},
        {"sources", ipv4Sources}});
  must({{"op", "mirrorSession"},
        {"name", "g"},
        {"destination", "Ethernet32"},
        {"sources", macSources}});
  const auto session = [](const char* name, const char* destination, const char* type,
                          const char* acl, int priority) {
    return Json{{"op", "mirrorSession"},
                {"name", name},
                {"destination", destination},
                {"sources",
                 {{{"intf", "Ethernet29"}, {"type", type}, {"acl", acl}, {"priority", priority}}}}};
  };
  must(session("m", "Ethernet32", "ipv4", "udp", 10));
  must(session("mm", "Ethernet32", "mac", "g1", 10));
  must(session("n", "Ethernet30", "ipv4", "ssh", 20));
  must(session("nn", "Ethernet30", "mac", "g2", 20));
  const Json now = status();
  for (const Json& row : now["mirrorFilters"]) ASSERT_EQ(row["state"], "installed") << row;

  std::vector<WatchedPacket> probes;
  for (const char* packet : packets) probes.push_back({"Ethernet29", Json::parse(packet)});
  for (int n = 1; n <= 3; ++n) probes.push_back({"Ethernet29", macFrame(macBase + n)});
  expectStraight(probes, [&] {
    killAgent();
    must(session("n", "Ethernet30", "ipv4", "web", 20));
    must(session("nn", "Ethernet30", "mac", "g3", 20));
    restart();
  });
  expectStraight(probes, [&] { restart(); });

  expectFiltersAsAfresh(*this, history, asProbes(probes), "two-types-full-pool-watch", false);
  verify();
}

}  // namespace
namespace {

/// A change, made while the agent is down, of the filters of ports on a chip whose IPv4 mirroring
/// numbers are all taken.
struct WhileDownOnAFullChip {
  const char* name;
  const char* chip;
  /// The port of "m" (udp) and "n" (ssh), and a port of "m" alone.
  const char* first;
  const char* second;
  /// Another port of "m" alone, unless null.
  const char* alsoUdp;
  /// The rest of the chip's bank is taken by the entries of another port's filter.
  bool fillTheBank;
  /// The change also takes Ethernet27's own filter off, which gives its number back.
  bool dropsOwnFilter;
  std::vector<std::string> change;
  /// Whether the chip leaves a way from the old copies to the new: else the ports whose aggregate
  /// finds none copy nothing for the moment, but never what neither version copies.
  bool straight;
  /// An ACL on Ethernet38 takes the Arad's banks that nobody holds.
  bool noFreeBank = false;
};

std::ostream& operator<<(std::ostream& out, const WhileDownOnAFullChip& c) { return out << c.name; }

/// "n" goes from the first port to the second, and "o" (web) comes to the first.
std::vector<std::string> sshToTheSecondWebOnTheFirst(const char* first, const char* second) {
  return {sessionRequest("n", "Ethernet30", second, "ssh", 20),
          sessionRequest("o", "Ethernet31", first, "web", 30)};
}

const WhileDownOnAFullChip whileDownOnAFullChip[] = {
    // The second port comes to the aggregate that the first restored, and the first goes to a new
    // one. The udp aggregate that the second leaves gives its number back.
    {"a port comes to the restored aggregate of another", "jericho", "Ethernet29", "Ethernet28",
     nullptr, false, false, sshToTheSecondWebOnTheFirst("Ethernet29", "Ethernet28"), true},
    // The first port's new aggregate has taken the number of the one that it leaves by the time
    // the second comes to that one, and then needs another: the udp aggregate that the second
    // port restored and no longer selects gives its number up, and the first port goes over once
    // its new entries are written under it. Before, the new aggregate was dropped, and the port
    // went on copying by the old one for good; and then its filters read failed until the restore
    // ended, and the port copied nothing from then until its new entries were written.
    {"a port comes to the restored aggregate of another that the engine reaches later", "jericho",
     "Ethernet28", "Ethernet29", nullptr, false, false,
     sshToTheSecondWebOnTheFirst("Ethernet28", "Ethernet29"), true},
    {"the same on an Arad", "arad", "Ethernet28", "Ethernet29", nullptr, false, false,
     sshToTheSecondWebOnTheFirst("Ethernet28", "Ethernet29"), true},
    // The same, but Ethernet33 keeps the udp aggregate, and the number comes from another port's
    // filter, whose restored aggregate the restore holds until it ends.
    {"a port comes to the restored aggregate of another, and another port's number comes free",
     "jericho", "Ethernet29", "Ethernet28", "Ethernet33", false, true,
     sshToTheSecondWebOnTheFirst("Ethernet29", "Ethernet28"), true},
    // No room after the restored aggregate's entries for the new one under its number: it goes
    // beside them in a bank that nobody holds. Before, the port copied nothing from the end of
    // the restore until its new entries were written.
    {"a port moves to a new aggregate, without room after its restored one",
     "arad",
     "Ethernet29",
     "Ethernet28",
     nullptr,
     true,
     false,
     {sessionRequest("o", "Ethernet31", "Ethernet29", "web", 30)},
     true},
    // Nor a bank that nobody holds.
    {"a port moves to a new aggregate, without room beside its restored one",
     "arad",
     "Ethernet29",
     "Ethernet28",
     nullptr,
     true,
     false,
     {sessionRequest("o", "Ethernet31", "Ethernet29", "web", 30)},
     false,
     true},
};

class WhileDownOnAFullChipWatchTest : public SwitchTest,
                                      public testing::WithParamInterface<WhileDownOnAFullChip> {};

TEST_P(WhileDownOnAFullChipWatchTest, NothingIsCopiedThatNeitherVersionCopies) {
  History history(*this);
  boot({GetParam().chip}, 40);
  for (const char* request : acls) must(request);
  const int own = GetParam().fillTheBank ? 26 : 27;
  Json sources = ownFilterSources(*this, own);
  if (GetParam().fillTheBank) {
    Json rules = Json::array();
    // With the others' 31 entries, all of the bank but one.
    for (int n = 0; n < aradBankFill - 30; ++n) {
      rules.push_back(
          {{"action", "permit"}, {"dst", Mox::concat("11.", n / 250, ".", n % 250, ".0/24")}});
    }
    acl("ipv4", "fill", rules);
    sources.push_back({{"intf", "Ethernet27"}, {"type", "ipv4"}, {"acl", "fill"}, {"priority", 1}});
  }
  if (GetParam().noFreeBank) takeTheFreeBanks(*this, "Ethernet38");
  const Json ownSession = {
      {"op", "mirrorSession"}, {"name", "f"}, {"destination", "Ethernet40"}, {"sources", sources}};
  must(ownSession);
  const char* first = GetParam().first;
  std::string udp = sessionRequest("m", "Ethernet32", first, "udp", 10, GetParam().second);
  if (const char* also = GetParam().alsoUdp) {
    udp.insert(udp.rfind(']'),
               Mox::concat(R"(,{"intf":")", also, R"(","type":"ipv4","acl":"udp","priority":10})"));
  }
  must(udp);
  must(sessionRequest("n", "Ethernet30", first, "ssh", 20));
  const Json now = status();
  for (const Json& row : now["mirrorFilters"]) ASSERT_EQ(row["state"], "installed") << row;

  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet28", "Ethernet29", GetParam().alsoUdp}) {
    if (!port) continue;
    for (const char* packet : packets) probes.push_back({port, Json::parse(packet)});
  }
  const std::vector<Json> before = results(probes);
  killAgent();
  for (const std::string& request : GetParam().change) must(request);
  if (GetParam().dropsOwnFilter) {
    Json fewer = ownSession;
    fewer["sources"].erase(own - 1);
    must(fewer);
  }
  watch(probes);
  restart();
  const auto [seen, after] = endWatch(probes);
  ASSERT_EQ(status()["start"], "warm");
  expectOldNewOrNoCopy(probes, seen, before, after);
  bool paused = false;
  for (size_t i = 0; i < probes.size(); ++i) {
    const bool straight = seen[i].size() == 1 || (seen[i].size() == 2 && seen[i][0] != seen[i][1]);
    if (GetParam().straight) {
      EXPECT_TRUE(straight) << "probe " << i << ": " << seen[i];
    }
    paused = paused || !straight;
  }
  if (!GetParam().straight) {
    EXPECT_TRUE(paused) << "the chip left a way from the old copies to the new";
  }

  const std::vector<Probe> all = asProbes(probes);
  expectAsAfreshNowAndAfterPlainRestarts(
      *this, history, all, Mox::concat("full-chip-down-", testNameOf(GetParam().name)));
  expectFiltersAsAfresh(*this, history, all, "full-chip-down", true);
  verify();
}

INSTANTIATE_TEST_SUITE_P(Changes, WhileDownOnAFullChipWatchTest,
                         testing::ValuesIn(whileDownOnAFullChip), byCaseName);

}  // namespace
