// Counters across a warm restart: after a history in which bindings were made while the agent was
// down, each rule's count must rise by as much as on a switch that was set up with the same
// configuration at once.

#include <functional>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleCounters.h"
#include "entries/AradAclData.h"
#include "system/CountComparison.h"
#include "system/FreshSwitch.h"

namespace {

/// Where the ACLs are bound: two interfaces of the first chip, one of the second, and one on both
/// chips where the kind allows it (a port is on one).
struct Kind {
  const char* name;
  /// Makes the interfaces.
  std::vector<const char*> setup;
  /// With the port by which a packet comes in or goes out.
  std::pair<const char*, const char*> first, beside, second, both;
};

const Kind port{"Port",
                {},
                {"Ethernet1", "Ethernet1"},
                {"Ethernet3", "Ethernet3"},
                {"Ethernet17", "Ethernet17"},
                {"Ethernet2", "Ethernet2"}};
const Kind svi{"Svi",
               {R"({"op":"vlan","id":10,"members":["Ethernet3"]})",
                R"({"op":"vlan","id":20,"members":["Ethernet15"]})",
                R"({"op":"vlan","id":30,"members":["Ethernet4","Ethernet16"]})",
                R"({"op":"vlan","id":40,"members":["Ethernet5"]})"},
               {"Vlan10", "Ethernet3"},
               {"Vlan40", "Ethernet5"},
               {"Vlan20", "Ethernet15"},
               {"Vlan30", "Ethernet16"}};
const Kind portChannelSubIntf{
    "PortChannelSubIntf",
    {R"({"op":"portChannel","intf":"Port-Channel4","members":["Ethernet10"]})",
     R"({"op":"portChannel","intf":"Port-Channel5","members":["Ethernet22"]})",
     R"({"op":"portChannel","intf":"Port-Channel6","members":["Ethernet11","Ethernet23"]})",
     R"({"op":"portChannel","intf":"Port-Channel7","members":["Ethernet9"]})",
     R"({"op":"subIntf","intf":"Port-Channel4.300"})",
     R"({"op":"subIntf","intf":"Port-Channel5.301"})",
     R"({"op":"subIntf","intf":"Port-Channel6.302"})",
     R"({"op":"subIntf","intf":"Port-Channel7.303"})"},
    {"Port-Channel4.300", "Ethernet10"},
    {"Port-Channel7.303", "Ethernet9"},
    {"Port-Channel5.301", "Ethernet22"},
    {"Port-Channel6.302", "Ethernet23"}};

/// Rules and packets of one ACL type. "kept" denies the first packet and permits the second; of
/// "rival", the second rule takes the third packet.
struct Type {
  const char* name;
  Json keptRules, rivalRules;
  Json packets[3];
};

const Type ipv4{"ipv4",
                R"([{"action":"deny","src":"10.1.0.0/16"},{"action":"permit","proto":6}])"_json,
                R"([{"action":"permit","proto":6,"dstPort":5000},
                    {"action":"permit","proto":6,"dstPort":5001},
                    {"action":"permit","proto":6,"dstPort":5002}])"_json,
                {R"({"src":"10.1.0.1","dst":"10.2.0.1","proto":6})"_json,
                 R"({"src":"10.3.0.1","dst":"10.2.0.1","proto":6})"_json,
                 R"({"src":"10.3.0.1","dst":"10.2.0.1","proto":6,"dstPort":5001})"_json}};
const Type ipv6{"ipv6",
                R"([{"action":"deny","src":"2001:db8:1::/48"},{"action":"permit","proto":6}])"_json,
                R"([{"action":"permit","proto":6,"dstPort":5000},
                    {"action":"permit","proto":6,"dstPort":5001},
                    {"action":"permit","proto":6,"dstPort":5002}])"_json,
                {R"({"src":"2001:db8:1::1","dst":"2001:db8:2::1","proto":6})"_json,
                 R"({"src":"2001:db8:3::1","dst":"2001:db8:2::1","proto":6})"_json,
                 R"({"src":"2001:db8:3::1","dst":"2001:db8:2::1","proto":6,"dstPort":5001})"_json}};
const Type mac{
    "mac",
    R"([{"action":"deny","srcMac":"02:00:00:00:01:01"},
                   {"action":"permit","etherType":"0x88b5"}])"_json,
    R"([{"action":"permit","etherType":"0x88b4"},{"action":"permit","etherType":"0x88b6"},
                   {"action":"permit","etherType":"0x88b7"}])"_json,
    {R"({"srcMac":"02:00:00:00:01:01","etherType":"0x88b5"})"_json,
     R"({"srcMac":"02:00:00:00:02:02","etherType":"0x88b5"})"_json,
     R"({"srcMac":"02:00:00:00:02:02","etherType":"0x88b6"})"_json}};

struct Case {
  const char* family;
  const Type* type;
  const char* dir;
  const Kind* kind;
  /// How the agent comes back, which decides what is still installing when the restore ends.
  enum class Start {
    /// The restore ends as soon as the interface backlog has reached the restored interfaces.
    prompt,
    /// With a port of the second chip restored as well, which keeps the restore open until the
    /// backlog reaches it: the new copies take their banks before it ends.
    secondChipRestored,
    /// Not down but waiting on standby, until a switchover.
    standby,
  } start;
};

constexpr Case::Start starts[] = {Case::Start::prompt, Case::Start::secondChipRestored,
                                  Case::Start::standby};
constexpr const char* startNames[] = {"", "SecondChipRestored", "Standby"};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const char* family : SwitchTest::families) {
    for (const Type* type : {&ipv4, &ipv6}) {
      for (const char* dir : {"in", "out"}) {
        for (const Kind* kind : {&port, &svi, &portChannelSubIntf}) {
          for (Case::Start start : starts) all.push_back({family, type, dir, kind, start});
        }
      }
    }
    // MAC ACLs filter what comes in by a port.
    for (Case::Start start : starts) all.push_back({family, &mac, "in", &port, start});
  }
  return all;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.family << ' ' << c.type->name << ' ' << c.dir << ' ' << c.kind->name << ' '
       << startNames[static_cast<int>(c.start)];
}

class CounterRestoreTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  /// Two chips of the case's family, with its interfaces.
  void build() {
    const Case& c = GetParam();
    boot({c.family, c.family}, 12);
    for (const char* request : c.kind->setup) must(request);
    if (c.kind == &port && c.type != &mac) {
      for (const char* intf : {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet17"}) {
        must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
      }
    }
  }

  /// Two ACLs that count, "kept" bound to the first interface, and the agent gone.
  void startWithKeptOnTheFirstChip() {
    const Case& c = GetParam();
    build();
    counting("kept", c.type->keptRules);
    counting("rival", c.type->rivalRules);
    bindTo(c.kind->first, "kept");
    if (c.start == Case::Start::secondChipRestored) {
      acl("ipv4", "other", R"([{"action":"permit"}])");
      bind("Ethernet24", "ipv4", "in", "other");
    }
    goAway();
  }

  /// The agent stops working on the configuration, and starts again.
  void goAway() {
    killAgent();
    if (GetParam().start != Case::Start::standby) return;
    must(R"({"op":"redundancy","mode":"standby"})");
    restart();
  }
  void comeBack() {
    if (GetParam().start != Case::Start::standby) return restart();
    must(R"({"op":"redundancy","mode":"switchover"})");
    must(R"({"op":"redundancy","mode":"active"})");
    EXPECT_EQ(status()["start"], "warm");
  }

  void counting(const std::string& name, const Json& rules) {
    Json request = aclRequest(GetParam().type->name, name, rules);
    request["counters"] = true;
    must(request);
  }

  void bindTo(const std::pair<const char*, const char*>& intf, const std::string& name) {
    bind(intf.first, GetParam().type->name, GetParam().dir, name);
  }

  Json counts(const std::string& name) {
    return must({{"op", "counters"}, {"type", GetParam().type->name}, {"name", name}})["packets"];
  }

  /// Once the restore has ended, every egress counter that is not allocated is free again.
  void expectNothingHeld() {
    using Pool = Hardware::Vorn::AradAcl::EgressAclCountersHelper;
    for (const auto& [fapId, pool] : aacd().egressAclCountersHelper()) {
      EXPECT_EQ(pool->getFreeCounterIndex(), pool->allocatedCounterIndexes().findClearBitInRange(
                                                 Pool::startIndex, Pool::endIndex))
          << "on FAP " << fapId;
    }
  }

  /// Sends packets through every binding and says by how much each rule's count rose.
  Json rises() {
    const Case& c = GetParam();
    const Json before = {counts("kept"), counts("rival")};
    const auto send = [&](const std::pair<const char*, const char*>& intf, const Json& packet) {
      Json request = {{"op", "lookup"}, {"packets", {packet}}};
      if (c.dir == std::string("in")) {
        request["in"] = intf.first;
        request["inPort"] = intf.second;
      } else {
        request["in"] = "Ethernet12";
        request["out"] = intf.first;
        request["outPort"] = intf.second;
      }
      must(request);
    };
    for (const auto& intf : {c.kind->first, c.kind->beside, c.kind->second}) {
      send(intf, c.type->packets[0]);
      send(intf, c.type->packets[1]);
    }
    send(c.kind->both, c.type->packets[2]);

    return rise(before, {counts("kept"), counts("rival")});
  }

  /// Plays `history` from a first chip whose ACL is kept across a restart, and expects the counts
  /// then to rise as on a fresh switch of the configuration that it leaves.
  void expectRisesAsAfresh(const std::function<void()>& history) {
    std::vector<Json> configuration;
    Json afterHistory;
    {
      History followed(*this);
      startWithKeptOnTheFirstChip();
      history();
      verify();
      expectNothingHeld();
      afterHistory = rises();
      configuration = followed.presentConfiguration();
      if (HasFailure()) return;
    }
    EXPECT_EQ(afterHistory, afresh(*this, configuration, [this] { return rises(); }))
        << "[kept, rival] after the history";
  }
};

// A binding made while the agent is down takes counters as the agent comes back. The counters that
// the restored copies count in must stay theirs: a new copy on another chip must not leave the
// restored one uncounted, and a new ACL must not count in a restored ACL's counter.
TEST_P(CounterRestoreTest, BindingsMadeWhileDownCountAsOnAFreshSwitch) {
  const Case& c = GetParam();
  expectRisesAsAfresh([&] {
    bindTo(c.kind->beside, "kept");
    bindTo(c.kind->second, "kept");
    bindTo(c.kind->both, "rival");
    comeBack();
  });
}

// What the restore drops gives its counters back only once its entries are gone: a binding made
// afterwards counts in them alone.
TEST_P(CounterRestoreTest, CountersOfWhatTheRestoreDropsServeOnlyTheirNextOwner) {
  const Case& c = GetParam();
  expectRisesAsAfresh([&] {
    unbind(c.kind->first.first, c.type->name, c.dir);
    bindTo(c.kind->both, "rival");
    comeBack();
    bindTo(c.kind->first, "kept");
    bindTo(c.kind->beside, "kept");
    bindTo(c.kind->second, "kept");
  });
}

INSTANTIATE_TEST_SUITE_P(, CounterRestoreTest, testing::ValuesIn(cases()), [](const auto& info) {
  const Case& c = info.param;
  return Mox::concat(c.family, c.type->name, c.dir, c.kind->name,
                     startNames[static_cast<int>(c.start)]);
});

/// One Jericho whose egress pool `big` fills, bound out to Ethernet1, with `small` beside it.
void fillTheEgressPool(SwitchTest& test) {
  using Pool = Hardware::Vorn::AradAcl::EgressAclCountersHelper;
  test.boot({"jericho"});
  for (const char* port : {"Ethernet1", "Ethernet2"}) {
    test.must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
  }
  Json big = SwitchTest::aclRequest("ipv4", "big", Json::array());
  for (U32 rule = 0; rule < Pool::size; ++rule) {
    big["rules"].push_back(
        {{"action", "deny"}, {"src", Mox::concat("172.16.", rule / 256, ".", rule % 256, "/32")}});
  }
  big["counters"] = true;
  test.must(big);
  test.bind("Ethernet1", "ipv4", "out", "big");
  Json small =
      SwitchTest::aclRequest("ipv4", "small", R"([{"action":"deny","src":"10.1.0.0/16"}])");
  small["counters"] = true;
  test.must(small);
  ASSERT_EQ(test.aacd().egressAclCountersHelper(Hardware::Vorn::FapId(0))->getFreeCounterIndex(),
            Pool::noFreeIndex);
}

const std::vector<Probe> smallAndBig = {
    {.in = "Ethernet3",
     .out = "Ethernet2",
     .packet = R"({"src":"10.1.0.1","dst":"10.2.0.1","proto":6})"_json},
    {.in = "Ethernet3",
     .out = "Ethernet1",
     .packet = R"({"src":"172.16.0.0","dst":"10.2.0.1","proto":6})"_json}};
const std::vector<Json> smallAndBigCounts = {
    R"({"op":"counters","type":"ipv4","name":"small"})"_json,
    R"({"op":"counters","type":"ipv4","name":"big"})"_json};

// While the restore holds every counter of the egress pool that a restored entry names, a rule
// installed meanwhile finds none free and counts in the shared bucket. Once the restore has dropped
// the ACL that named them, the rule counts on its own, as on a fresh switch.
TEST_F(SwitchTest, ARuleThatFoundTheEgressPoolHeldCountsOnItsOwnAfterTheRestore) {
  History history(*this);
  fillTheEgressPool(*this);
  killAgent();
  Json edited = aclRequest("ipv4", "big", R"([{"action":"deny","src":"172.16.0.0/16"}])");
  edited["counters"] = true;
  must(edited);
  bind("Ethernet2", "ipv4", "out", "small");
  restart();
  expectSameAsAfresh(*this, history, smallAndBig, "held-egress-pool", smallAndBigCounts);
}

// Where the restored ACL takes back every counter, the pool is full once the restore is done: the
// rule installed meanwhile stays in the shared counter and counts 0, and takes no counter from
// the restored rules.
TEST_F(SwitchTest, ARuleThatFindsTheEgressPoolFullAfterTheRestoreStaysInTheSharedCounter) {
  fillTheEgressPool(*this);
  killAgent();
  bind("Ethernet2", "ipv4", "out", "small");
  restart();
  const std::vector<Json> rises = countedRises(*this, smallAndBig, smallAndBigCounts);
  EXPECT_EQ(rises[0], Json::array({0}));
  ASSERT_TRUE(rises[1].is_array());
  EXPECT_EQ(rises[1][0], 1);
  int total = 0;
  for (const Json& rise : rises[1]) total += rise.get<int>();
  EXPECT_EQ(total, 1);
  verify();
}

}  // namespace

namespace {

/// A pool of counters, meters or profiles that the restore rebuilds and a new binding draws from.
/// The first chip's port Ethernet1 has the feature before the agent goes down; while it is down,
/// the same policy is bound to Ethernet3 beside it and to a port of the second chip, and another
/// to Ethernet2. A packet comes in by each of them.
struct Pool {
  const char* name;
  /// After the routed ports and the ACL "tcp".
  std::vector<const char*> setup;
  /// A request that binds a policy, as a format for the port and the policy.
  const char* binding;
  const char* policies[2];
  /// The request that reads a policy's counts; none for a pool that lookups show.
  const char* read;
  Json packet;
  bool pdp = false;
};

const Json tcp = R"({"src":"10.3.0.1","dst":"10.2.0.1","proto":6,"dstPort":80})"_json;

const Pool pools[] = {
    {"Pbr",
     {R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
      R"({"op":"nexthop","address":"192.0.2.2","fec":200})",
      R"({"op":"pbrClass","name":"c","match":[{"type":"ipv4","acl":"tcp"}]})",
      R"({"op":"pbrPolicy","name":"p","classes":[{"class":"c","nexthop":"192.0.2.1"}]})",
      R"({"op":"pbrPolicy","name":"q","classes":[{"class":"c","nexthop":"192.0.2.2"}]})"},
     R"({"op":"pbrBind","intf":"%s","policy":"%s"})",
     {"p", "q"},
     R"({"op":"pbrCounters","policy":"%s"})",
     tcp},
    {"TapAgg",
     {R"({"op":"toolGroup","name":"g","multicastId":100})",
      R"({"op":"toolGroup","name":"h","multicastId":200})",
      R"({"op":"tapAggClass","name":"c","match":[{"type":"ipv4","acl":"tcp"}]})",
      R"({"op":"tapAggPolicy","name":"p","classes":[{"class":"c","toolGroup":"g"}]})",
      R"({"op":"tapAggPolicy","name":"q","classes":[{"class":"c","toolGroup":"h"}]})"},
     R"({"op":"tapAggBind","intf":"%s","policy":"%s"})",
     {"p", "q"},
     R"({"op":"tapAggCounters","policy":"%s"})",
     tcp},
    {"Pdp",
     {R"({"op":"pdpPolicy","name":"p","classes":[{"builtIn":"bgp","police":{"rate":1000,"burst":10000}}]})",
      R"({"op":"pdpPolicy","name":"q","classes":[{"builtIn":"bgp","police":{"rate":4000,"burst":20000}}]})"},
     R"({"op":"pdpBind","intf":"%s","policy":"%s"})",
     {"p", "q"},
     R"({"op":"pdpCounters","name":"%s"})",
     R"({"src":"10.3.0.1","dst":"10.2.0.1","proto":6,"dstPort":179,"destination":"receive"})"_json,
     true},
    {"QosPolicers",
     {R"({"op":"qosPolicy","name":"p","classes":[{"name":"c","type":"ipv4","acl":"tcp","dscp":10,
          "police":{"rate":1000,"burst":10000}}]})",
      R"({"op":"qosPolicy","name":"q","classes":[{"name":"c","type":"ipv4","acl":"tcp","dscp":20,
          "police":{"rate":4000,"burst":20000,"peakRate":8000,"peakBurst":40000}}]})"},
     R"({"op":"qosBind","intf":"%s","policy":"%s"})",
     {"p", "q"},
     nullptr,
     tcp},
};

void PrintTo(const Pool& pool, std::ostream* out) { *out << pool.name; }

class PoolRestoreTest : public SwitchTest,
                        public testing::WithParamInterface<std::tuple<const char*, Pool, bool>> {
 protected:
  static constexpr const char* ports[] = {"Ethernet1", "Ethernet3", "Ethernet17", "Ethernet2"};

  const Pool& pool() const { return std::get<1>(GetParam()); }

  static Json formatted(const char* format, const std::string& first, const std::string& second) {
    return Json::parse(Mox::format(format, first.c_str(), second.c_str()));
  }

  void build() {
    Json request = {{"op", "switch"}};
    for (int chip = 0; chip < 2; ++chip) {
      request["chips"].push_back({{"family", std::get<0>(GetParam())}, {"ports", 12}});
    }
    if (pool().pdp) request["pdp"] = true;
    must(request);
    for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet17", "Ethernet24"}) {
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
    }
    acl("ipv4", "tcp", R"([{"action":"permit","proto":6}])");
    for (const char* request : pool().setup) must(request);
    // An ACL beside the feature, which the restore keeps.
    Json restored = aclRequest("ipv4", "restored", R"([{"action":"permit"}])");
    restored["counters"] = true;
    must(restored);
    bind("Ethernet5", "ipv4", "in", "restored");
  }

  /// Every count there is to read.
  std::vector<Json> reads() const {
    std::vector<Json> all = {R"({"op":"counters","type":"ipv4","name":"restored"})"_json};
    if (!pool().read) return all;
    for (const char* policy : pool().policies) all.push_back(formatted(pool().read, policy, ""));
    return all;
  }

  /// Packets by the ports that are bound before the agent goes away, so that there are counts
  /// for the restart to find.
  void countBeforeTheRestart() {
    for (const char* port : {"Ethernet1", "Ethernet24", "Ethernet5"}) {
      must({{"op", "lookup"}, {"in", port}, {"packets", {pool().packet, pool().packet}}});
    }
  }

  void bindTo(const char* port, const char* policy) {
    must(formatted(pool().binding, port, policy));
  }

  /// What a packet by each port shows, and by how much each policy's counts rose.
  Json outcomes() {
    const auto counts = [this] {
      Json all = Json::array();
      if (pool().read) {
        for (const char* policy : pool().policies) {
          all.push_back(must(formatted(pool().read, policy, ""))["packets"]);
        }
      }
      return all;
    };
    const Json before = counts();
    Json seen = Json::object();
    // Where the entries, and with them the policers, lie is the placement's business; which ports
    // of a chip share a policer is not.
    std::map<std::tuple<std::string, U32, Json>, const char*> firstWith;
    for (const char* port : ports) {
      Json result =
          must({{"op", "lookup"}, {"in", port}, {"packets", {pool().packet}}})["results"][0];
      result.erase("hits");
      for (const char* placed : {"policer", "policerProfile", "pdpPolicer", "pdpPolicerProfile"}) {
        if (!result.contains(placed)) continue;
        const U32 chip = sim().port(Wevin::IntfId(port)).fapId.value();
        result[placed] = firstWith.try_emplace({placed, chip, result[placed]}, port).first->second;
      }
      seen[port] = result;
    }
    seen["counts"] = rise(before, counts());
    return seen;
  }
};

// A policy bound while the agent is down must count and police by its own counters, meters and
// profiles when it comes back, and leave those of what was restored alone. Right after the start,
// before any packet, each count reads as on a fresh switch: PBR, tap aggregation and the ACL from
// 0, the control-plane classes on from what they had counted.
TEST_P(PoolRestoreTest, BindingsMadeWhileDownCountAndPoliceAsOnAFreshSwitch) {
  std::vector<Json> configuration;
  Json afterHistory;
  {
    History history(*this);
    build();
    bindTo("Ethernet1", pool().policies[0]);
    // A restored port on the second chip keeps the restore open while the new bindings install.
    if (std::get<2>(GetParam())) bindTo("Ethernet24", pool().policies[1]);
    countBeforeTheRestart();
    CountsAtRestart restarts(*this, [this] { return reads(); });
    restarts.beforeStop();
    killAgent();
    bindTo("Ethernet3", pool().policies[0]);
    bindTo("Ethernet17", pool().policies[0]);
    bindTo("Ethernet2", pool().policies[1]);
    restart();
    restarts.expectCountsAtStart("");
    verify();
    afterHistory = outcomes();
    configuration = history.presentConfiguration();
    if (HasFailure()) return;
  }
  EXPECT_EQ(afterHistory, afresh(*this, configuration, [this] { return outcomes(); }));
}

INSTANTIATE_TEST_SUITE_P(, PoolRestoreTest,
                         testing::Combine(testing::ValuesIn(SwitchTest::families),
                                          testing::ValuesIn(pools), testing::Bool()),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param), std::get<1>(info.param).name,
                                              std::get<2>(info.param) ? "SecondChipRestored" : "");
                         });

}  // namespace

namespace {

using Hardware::Vorn::AradAcl::RuleCounterInfo;

/// What becomes of a counting ACL, "kept" on Ethernet1, while a warm start waits for the counter
/// memory of its feature, and the ACL that counts there after it.
struct Successor {
  const char* name;
  std::function<void(SwitchTest&, const char* dir)> follow;
  const char* acl;
};

Json countingAcl(const std::string& name, const Json& rules) {
  Json request = SwitchTest::aclRequest("ipv4", name, rules);
  request["counters"] = true;
  return request;
}

const Json keptRules =
    R"([{"action":"deny","src":"10.1.0.0/16"},{"action":"permit","proto":6}])"_json;
/// More rules, so that those of "kept" find their places taken by others.
const Json successorRules = R"([{"action":"deny","src":"10.4.0.0/16"},
                                {"action":"deny","src":"10.1.0.0/16"},
                                {"action":"permit","proto":17},
                                {"action":"permit","proto":6}])"_json;

const Successor successors[] = {
    {"Edited",
     [](SwitchTest& test, const char*) { test.must(countingAcl("kept", successorRules)); }, "kept"},
    {"Replaced",
     [](SwitchTest& test, const char* dir) {
       test.must(countingAcl("now", successorRules));
       test.bind("Ethernet1", "ipv4", dir, "now");
       test.acl("ipv4", "kept", nullptr);
     },
     "now"},
    {"UnboundAndRemoved",
     [](SwitchTest& test, const char* dir) {
       test.unbind("Ethernet1", "ipv4", dir);
       test.acl("ipv4", "kept", nullptr);
       test.must(countingAcl("now", successorRules));
       test.bind("Ethernet1", "ipv4", dir, "now");
     },
     "now"},
};

void PrintTo(const Successor& successor, std::ostream* out) { *out << successor.name; }

class CounterMemoryWaitTest
    : public SwitchTest,
      public testing::WithParamInterface<std::tuple<const char*, const char*, Successor>> {
 protected:
  const char* dir() const { return std::get<1>(GetParam()); }
  FlexCounters::FeatureId feature() const {
    return dir() == std::string("in") ? FlexCounters::FeatureId::ingressAcl
                                      : FlexCounters::FeatureId::egressIpv4Acl;
  }

  std::vector<Probe> probes() const {
    const Json packets[] = {R"({"src":"10.1.0.1","dst":"10.2.0.1","proto":6})"_json,
                            R"({"src":"10.3.0.1","dst":"10.2.0.1","proto":6})"_json,
                            R"({"src":"10.3.0.1","dst":"10.2.0.1","proto":17})"_json,
                            R"({"src":"10.4.0.1","dst":"10.2.0.1","proto":17})"_json};
    std::vector<Probe> all;
    for (const Json& packet : packets) {
      all.push_back(dir() == std::string("in")
                        ? Probe{.in = "Ethernet1", .packet = packet}
                        : Probe{.in = "Ethernet3", .out = "Ethernet1", .packet = packet});
    }
    return all;
  }

  /// Fails the test where a counter waits for its memory that no ACL holds any more.
  void expectOnlyHeldCountersAwait(const std::string& when) {
    std::set<const RuleCounterInfo*> held;
    for (const auto& [key, aad] : aclSm().aclHelper()->aradAclData()) {
      for (const auto& [ruleId, counters] : aad->ruleCounterInfo()) held.insert(counters.ptr());
    }
    U32 gone = 0;
    for (const RuleCounterInfo* counters : aacd().countersAwaitingMemory()) {
      if (!held.contains(counters)) ++gone;
    }
    EXPECT_EQ(gone, 0u) << "of " << aacd().countersAwaitingMemory().size()
                        << " counters awaiting their memory " << when << ", held by no ACL";
  }
};

// A warm start that finds the counter engines not yet offered restores the rules' counters and
// waits to read where they start from. What is removed or edited meanwhile leaves that wait with
// its rules, and once the memory is there the successor counts from 0, as on a fresh switch.
TEST_P(CounterMemoryWaitTest,
       WhatGoesWhileACounterMemoryIsAwayIsForgottenAndItsSuccessorCountsAfresh) {
  History history(*this);
  boot({std::get<0>(GetParam())});
  for (const char* port : {"Ethernet1", "Ethernet3"}) {
    must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
  }
  must(countingAcl("kept", keptRules));
  bind("Ethernet1", "ipv4", dir(), "kept");
  for (const Probe& probe : probes()) must(probe.request());
  killAgent();

  beginRestart();
  sim().counterEngines().featureOfferedIs(feature(), false);
  settle();
  EXPECT_EQ(status()["start"], "warm");
  ASSERT_FALSE(aacd().countersAwaitingMemory().empty()) << "the restore waits for no counter";
  expectOnlyHeldCountersAwait("after the restore");
  std::get<2>(GetParam()).follow(*this, dir());
  expectOnlyHeldCountersAwait("after the change");

  history.note("the counter engines offered again");
  sim().counterEngines().featureOfferedIs(feature(), true);
  settle();
  EXPECT_TRUE(aacd().countersAwaitingMemory().empty());
  const Json read = {{"op", "counters"}, {"type", "ipv4"}, {"name", std::get<2>(GetParam()).acl}};
  const Json counts = readCounts(*this, {read})[0];
  EXPECT_EQ(counts, Json(std::vector<int>(counts.size(), 0))) << "right after the memory came";
  verify();
  expectSameAsAfresh(*this, history, probes(), "counter-memory-wait", {read});
}

INSTANTIATE_TEST_SUITE_P(, CounterMemoryWaitTest,
                         testing::Combine(testing::ValuesIn(SwitchTest::families),
                                          testing::Values("in", "out"),
                                          testing::ValuesIn(successors)),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param), std::get<1>(info.param),
                                              std::get<2>(info.param).name);
                         });

}  // namespace
