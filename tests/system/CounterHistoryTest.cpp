// Counters after a long history: bindings, unbindings, edits, restarts, restarts cut short and
// changes made while the agent is down, on two chips of mixed families. Each rule's count must
// then rise by as much as on a switch that was set up with the present configuration at once.

#include <random>

#include "system/CountComparison.h"
#include "system/FreshSwitch.h"

namespace {

/// An interface and the ports by which packets come in or go out of it; one port of each chip
/// where it spans both.
struct Place {
  const char* intf;
  std::vector<const char*> ports;
};

const Place places[] = {
    {"Ethernet1", {"Ethernet1"}},
    {"Ethernet17", {"Ethernet17"}},
    {"Vlan10", {"Ethernet3"}},
    {"Vlan30", {"Ethernet4", "Ethernet16"}},
    {"Port-Channel4.300", {"Ethernet10"}},
    {"Port-Channel6.302", {"Ethernet11", "Ethernet23"}},
};

const char* const setup[] = {
    R"({"op":"routedPort","intf":"Ethernet1","routed":true})",
    R"({"op":"routedPort","intf":"Ethernet17","routed":true})",
    R"({"op":"vlan","id":10,"members":["Ethernet3"]})",
    R"({"op":"vlan","id":30,"members":["Ethernet4","Ethernet16"]})",
    R"({"op":"portChannel","intf":"Port-Channel4","members":["Ethernet10"]})",
    R"({"op":"portChannel","intf":"Port-Channel6","members":["Ethernet11","Ethernet23"]})",
    R"({"op":"subIntf","intf":"Port-Channel4.300"})",
    R"({"op":"subIntf","intf":"Port-Channel6.302"})",
};

/// Each ACL has two sets of rules to be edited between. Of each set, every rule takes one of the
/// packets, so that a count in another ACL's counter shows.
struct Counting {
  const char* name;
  const char* type;
  Json rules[2];
};

const Counting acls[] = {
    {"a",
     "ipv4",
     {R"([{"action":"deny","src":"10.1.0.0/16"},{"action":"permit","proto":6}])"_json,
      R"([{"action":"permit","proto":6,"dstPort":5001},{"action":"deny","proto":17},
          {"action":"permit","src":"10.1.0.0/16"}])"_json}},
    {"b",
     "ipv4",
     {R"([{"action":"permit","proto":6,"dstPort":5001},{"action":"deny","src":"10.2.0.0/16"},
          {"action":"permit","proto":17}])"_json,
      R"([{"action":"deny","proto":6,"dstPort":5001},{"action":"permit","src":"10.1.0.0/16"}])"_json}},
    {"c",
     "ipv6",
     {R"([{"action":"deny","src":"2001:db8:1::/48"},{"action":"permit","proto":6}])"_json,
      R"([{"action":"permit","proto":17},{"action":"deny","proto":6}])"_json}},
};

const Json packets[] = {
    R"({"src":"10.1.0.1","dst":"10.9.0.1","proto":6,"dstPort":80})"_json,
    R"({"src":"10.3.0.1","dst":"10.9.0.1","proto":6,"dstPort":5001})"_json,
    R"({"src":"10.2.0.1","dst":"10.9.0.1","proto":17,"dstPort":53})"_json,
    R"({"src":"2001:db8:1::1","dst":"2001:db8:9::1","proto":6})"_json,
    R"({"src":"2001:db8:3::1","dst":"2001:db8:9::1","proto":17})"_json,
};

constexpr const char* dirs[] = {"in", "out"};
constexpr const char* profiles[] = {"default", "qos", "tc-counters"};

class CounterHistoryTest : public SwitchTest, public testing::WithParamInterface<U32> {
 protected:
  U32 pick(U32 n) { return static_cast<U32>(random_() % n); }

  void sharing() {
    must({{"op", "aclOptions"},
          {"egressIpv4Sharing", pick(2) == 1},
          {"egressIpv6Sharing", pick(2) == 1}});
  }

  /// A change of the configuration.
  void configure() {
    const U32 what = pick(10);
    if (what < 6) {
      const Counting& acl = acls[pick(std::size(acls))];
      bind(places[pick(std::size(places))].intf, acl.type, dirs[pick(2)], acl.name);
    } else if (what < 8) {
      unbind(places[pick(std::size(places))].intf, acls[pick(std::size(acls))].type, dirs[pick(2)]);
    } else {
      const U32 which = pick(std::size(acls));
      Json request = aclRequest(acls[which].type, acls[which].name, acls[which].rules[pick(2)]);
      request["counters"] = pick(4) != 0;
      must(request);
    }
  }

  /// The agent goes down, or dies at some point of its start, and comes back.
  void goAwayAndComeBack() {
    if (pick(2)) {
      const U32 steps = pick(60);
      history_->note(Mox::concat("a restart, killed after ", steps, " steps"));
      beginRestart();
      for (U32 left = steps; left && step(); --left) {
      }
      killAgent();
    } else {
      history_->note("the agent goes down");
      killAgent();
    }
    for (U32 changes = pick(4); changes; --changes) configure();
    history_->note("restart");
    restart();
  }

  /// One step of the history.
  void change() {
    const U32 what = pick(10);
    if (what < 6) return configure();
    if (what < 9) return goAwayAndComeBack();
    if (pick(2)) {
      history_->note("restart");
      return restart();
    }
    // A cold start, of a sharing mode or a TCAM profile.
    if (pick(2)) return sharing();
    must({{"op", "tcamProfile"}, {"name", profiles[pick(std::size(profiles))]}});
  }

  Json counts() {
    Json all = Json::object();
    for (const Counting& acl : acls) {
      const Json answer = ask({{"op", "counters"}, {"type", acl.type}, {"name", acl.name}});
      if (answer["ok"] == true) all[acl.name] = answer["packets"];
    }
    return all;
  }

  /// Sends every packet through every place, each way, and says by how much each count rose.
  Json rises() {
    const Json before = counts();
    for (const Place& place : places) {
      for (const char* port : place.ports) {
        for (const Json& packet : packets) {
          must({{"op", "lookup"}, {"in", place.intf}, {"inPort", port}, {"packets", {packet}}});
          must({{"op", "lookup"},
                {"in", "Ethernet12"},
                {"out", place.intf},
                {"outPort", port},
                {"packets", {packet}}});
        }
      }
    }
    return rise(before, counts());
  }

  std::mt19937 random_{GetParam()};
  History* history_ = nullptr;
};

TEST_P(CounterHistoryTest, CountsRiseAsOnAFreshSwitch) {
  constexpr const char* mixes[][2] = {
      {"jericho", "arad"}, {"qumranAx", "jericho"}, {"arad", "qumranAx"}, {"jericho", "jericho"}};
  std::vector<Json> configuration;
  Json afterHistory;
  std::string files;
  {
    History history(*this);
    history_ = &history;
    const auto& mix = mixes[GetParam() % std::size(mixes)];
    boot({mix[0], mix[1]}, 12);
    for (const char* request : setup) must(request);
    sharing();
    for (const Counting& acl : acls) {
      Json request = aclRequest(acl.type, acl.name, acl.rules[0]);
      request["counters"] = true;
      must(request);
    }
    for (int turn = 0; turn < 24; ++turn) change();
    history_ = nullptr;
    verify();
    afterHistory = rises();
    configuration = history.presentConfiguration();
    files = history.save(Mox::concat("CounterHistory", GetParam()));
    if (HasFailure()) return;
  }
  EXPECT_EQ(afterHistory, afresh(*this, configuration, [this] { return rises(); }))
      << "the counts after the history; " << files;
}

/// A seed for each history. VORNACL_COUNTER_HISTORIES sets how many, for a longer search.
U32 histories() {
  const char* wanted = std::getenv("VORNACL_COUNTER_HISTORIES");
  return wanted ? static_cast<U32>(std::stoul(wanted)) : 16;
}

INSTANTIATE_TEST_SUITE_P(, CounterHistoryTest, testing::Range(0u, histories()));

}  // namespace

namespace {

/// An egress ACL of two SVIs, shared by label, edited while the agent is down; one SVI is unbound
/// meanwhile. The edit replaces the restored copy, whose SVIs go with it; the shadow must not keep
/// the label of the SVI that left, or the next restore takes it for one of the new copy's.
class CounterHistoryCaseTest : public SwitchTest, public testing::WithParamInterface<const char*> {
 protected:
  Json count() {
    must(R"({"op":"lookup","in":"Ethernet12","out":"Vlan10","outPort":"Ethernet9",
             "packets":[{"src":"10.1.0.1","dst":"10.2.0.1","proto":6}]})");
    return must(R"({"op":"counters","type":"ipv4","name":"a"})")["packets"];
  }
};

TEST_P(CounterHistoryCaseTest, AnSviUnboundWhileAnEditWaitedLeavesNothingForTheNextRestore) {
  boot({GetParam()}, 12);
  vlan(10, {"Ethernet9"});
  vlan(20, {"Ethernet3"});
  must(R"({"op":"aclOptions","egressIpv4Sharing":true})");
  const Json a = R"({"op":"acl","type":"ipv4","name":"a","counters":true,
                     "rules":[{"action":"deny","src":"10.1.0.0/16"},{"action":"permit","proto":6}]})"_json;
  must(a);
  bind("Vlan10", "ipv4", "out", "a");
  bind("Vlan20", "ipv4", "out", "a");
  killAgent();
  must(a);
  unbind("Vlan20", "ipv4", "out");
  restart();
  EXPECT_EQ(count(), R"([1,0])"_json) << "after the restart that replaced the copy";
  for (int restarts = 1; restarts <= 2; ++restarts) {
    restart();
    verify();
    EXPECT_EQ(status()["bindings"][0]["state"], "installed") << "after restart " << restarts;
    EXPECT_EQ(count(), R"([1,0])"_json) << "after restart " << restarts;
  }
}

INSTANTIATE_TEST_SUITE_P(, CounterHistoryCaseTest, testing::ValuesIn(SwitchTest::families));

}  // namespace
