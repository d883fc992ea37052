// A port range that finds every range checker held for a moment, by the old version of an edit or
// by the restore, is matched by prefix entries meanwhile. Once a checker is free the rule is to end
// as a fresh start gives it, a checker and one entry, and to get there as an edit does: written
// beside, switched over, then freed, with every probe keeping its result.

#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

/// 21 rules, each with a port range of its own that takes a checker; with `edge`'s range the 22
/// checkers of IPv4 port ACLs are all in use.
Json otherRules() {
  Json rules = Json::array();
  for (int i = 0; i < 21; ++i) {
    rules.push_back({{"action", "permit"},
                     {"proto", 17},
                     {"dstPort", Json::array({1001 + 16 * i, 1014 + 16 * i})}});
  }
  return rules;
}

/// One ranged rule, counted. 8000-8080 and 8000-8040 each take three prefixes without a checker.
Json edgeRequest(int high) {
  return {{"op", "acl"},
          {"type", "ipv4"},
          {"name", "edge"},
          {"counters", true},
          {"rules", Json::array({{{"action", "permit"},
                                  {"proto", 6},
                                  {"dst", "10.0.0.0/24"},
                                  {"dstPort", Json::array({8000, high})}}})}};
}

const Json otherRequest = {
    {"op", "acl"}, {"type", "ipv4"}, {"name", "other"}, {"rules", otherRules()}};
const Json counted = Json::parse(R"({"op":"counters","type":"ipv4","name":"edge"})");

enum class Change {
  /// `edge`, bound with one range, is edited to another, while the old one holds its checker.
  edit,
  /// `edge`, bound to Ethernet3 beside `old`, which holds the checker, finds none; `old` goes.
  anotherGoes,
  /// `edge` is bound to Ethernet1 in place of `old`, which held the checker there; `old` goes.
  anotherReplaced,
};

struct Case {
  const char* name;
  Change change;
  /// The change is made while the agent is down, and a warm start follows.
  bool whileDown;
  /// `other` is bound after `edge`.
  bool otherLast;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case cases[] = {
    {"edited", Change::edit, false, false},
    {"editedOtherFirst", Change::edit, false, true},
    {"editedWhileDown", Change::edit, true, false},
    {"editedWhileDownOtherFirst", Change::edit, true, true},
    {"anotherGoes", Change::anotherGoes, false, false},
    {"anotherGoesWhileDown", Change::anotherGoes, true, false},
    {"boundWhileDownInPlaceOfAnother", Change::anotherReplaced, true, false},
};

class RangeCheckerWaitTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  std::vector<WatchedPacket> probes() const {
    std::vector<WatchedPacket> all;
    for (int port : {7999, 8000, 8031, 8032, 8040, 8041, 8079, 8080, 8081}) {
      all.push_back({"Ethernet1", {{"dst", "10.0.0.5"}, {"proto", 6}, {"dstPort", port}}});
    }
    for (int port : {1000, 1001, 1014, 1015, 1337, 1334}) {
      all.push_back({"Ethernet9", {{"dst", "10.0.0.5"}, {"proto", 17}, {"dstPort", port}}});
    }
    return all;
  }

  static std::vector<Probe> freshProbes(const std::vector<WatchedPacket>& watched) {
    std::vector<Probe> fresh;
    for (const WatchedPacket& p : watched) fresh.push_back({.in = p.in, .packet = p.packet});
    return fresh;
  }

  /// The TCAM entries that the ACLs take on each chip.
  static Json aclEntries(const Json& status) {
    Json used = Json::object();
    for (const Json& row : status["capacity"]) {
      if (row["feature"] == "ACL") used[row["fap"].get<std::string>()] = row["used"];
    }
    return used;
  }
};

TEST_P(RangeCheckerWaitTest, TheRuleEndsAsAFreshStartGivesIt) {
  const Case& c = GetParam();
  History history(*this);
  boot({"jericho", "arad"});
  const auto bindOther = [&] {
    must(otherRequest);
    bind("Ethernet9", "ipv4", "in", "other");
  };
  Json old = edgeRequest(8080);
  old["name"] = "old";
  if (!c.otherLast) bindOther();
  if (c.change == Change::edit) {
    must(edgeRequest(8080));
    bind("Ethernet1", "ipv4", "in", "edge");
  } else {
    must(old);
    bind("Ethernet1", "ipv4", "in", "old");
  }
  if (c.change == Change::anotherGoes) {
    must(edgeRequest(8040));
    bind("Ethernet3", "ipv4", "in", "edge");
  }
  if (c.otherLast) bindOther();
  std::vector<WatchedPacket> watched = probes();
  if (c.change == Change::anotherGoes) {
    for (WatchedPacket& probe : watched) {
      if (probe.in == "Ethernet1") probe.in = "Ethernet3";
    }
  }
  // Built again without an edit while the agent works, edge keeps its counts: the watch counts
  // nothing. A warm start counts from 0, as a fresh one does.
  const bool keepsCounts = c.change == Change::anotherGoes && !c.whileDown;
  if (keepsCounts) {
    for (const WatchedPacket& probe : watched) lookup(probe.in, probe.packet);
  }

  Json counts;
  const auto change = [&] {
    if (keepsCounts) counts = must(counted)["packets"];
    if (c.whileDown) killAgent();
    if (c.change == Change::edit) must(edgeRequest(8040));
    if (c.change == Change::anotherGoes) {
      must(R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","acl":null})");
    }
    if (c.change == Change::anotherReplaced) {
      must(edgeRequest(8040));
      bind("Ethernet1", "ipv4", "in", "edge");
    }
    if (c.change != Change::edit) must(R"({"op":"acl","type":"ipv4","name":"old","rules":null})");
    if (c.whileDown) restart();
    if (keepsCounts) {
      EXPECT_EQ(must(counted)["packets"], counts);
    }
  };
  if (c.change == Change::anotherReplaced) {
    // The binding moves to another ACL while the agent is down, which is not hitless: only the end
    // is held to a fresh start's.
    change();
  } else {
    expectStraight(watched, change);
  }
  EXPECT_EQ(status()["start"], c.whileDown ? "warm" : "cold");

  FreshStart fresh;
  expectSameAsAfresh(*this, history, freshProbes(watched), c.name, {counted}, &fresh);
  EXPECT_EQ(aclEntries(status()), aclEntries(fresh.status));
  // A plain restart finds what a fresh start has, and changes nothing.
  const Json seen = expectStraight(watched, [&] { restart(); })["seen"];
  for (const Json& results : seen) EXPECT_EQ(results.size(), 1u) << results.dump();
  EXPECT_EQ(aclEntries(status()), aclEntries(fresh.status));
  expectSameAsAfresh(*this, history, freshProbes(watched), Mox::concat(c.name, "-again"),
                     {counted});
  verify();
}

INSTANTIATE_TEST_SUITE_P(Of, RangeCheckerWaitTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
