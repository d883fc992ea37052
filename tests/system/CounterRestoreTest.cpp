// Counters across a warm restart: after a history in which bindings were made while the agent was
// down, each rule's count must rise by as much as on a switch that was set up with the same
// configuration at once.

#include "system/FreshSwitch.h"

namespace {

/// Where the ACLs are bound: an interface of the first chip, one of the second, and one of both.
struct Kind {
  const char* name;
  /// Makes the interfaces.
  std::vector<const char*> setup;
  /// With the port by which a packet comes in or goes out.
  std::pair<const char*, const char*> first, second, both;
};

const Kind port{"Port",
                {},
                {"Ethernet1", "Ethernet1"},
                {"Ethernet17", "Ethernet17"},
                {"Ethernet2", "Ethernet2"}};
const Kind svi{"Svi",
               {R"({"op":"vlan","id":10,"members":["Ethernet3"]})",
                R"({"op":"vlan","id":20,"members":["Ethernet15"]})",
                R"({"op":"vlan","id":30,"members":["Ethernet4","Ethernet16"]})"},
               {"Vlan10", "Ethernet3"},
               {"Vlan20", "Ethernet15"},
               {"Vlan30", "Ethernet16"}};
const Kind portChannelSubIntf{
    "PortChannelSubIntf",
    {R"({"op":"portChannel","intf":"Port-Channel4","members":["Ethernet10"]})",
     R"({"op":"portChannel","intf":"Port-Channel5","members":["Ethernet22"]})",
     R"({"op":"portChannel","intf":"Port-Channel6","members":["Ethernet11","Ethernet23"]})",
     R"({"op":"subIntf","intf":"Port-Channel4.300"})",
     R"({"op":"subIntf","intf":"Port-Channel5.301"})",
     R"({"op":"subIntf","intf":"Port-Channel6.302"})"},
    {"Port-Channel4.300", "Ethernet10"},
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
  /// Whether a port of the second chip is restored as well, which keeps the restore open until
  /// the interface backlog reaches it: the new copies then take their banks before it ends, or
  /// else after.
  bool secondChipRestored;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const char* family : SwitchTest::families) {
    for (const Type* type : {&ipv4, &ipv6}) {
      for (const char* dir : {"in", "out"}) {
        for (const Kind* kind : {&port, &svi, &portChannelSubIntf}) {
          all.push_back({family, type, dir, kind, false});
          all.push_back({family, type, dir, kind, true});
        }
      }
    }
    // MAC ACLs filter what comes in by a port.
    all.push_back({family, &mac, "in", &port, false});
    all.push_back({family, &mac, "in", &port, true});
  }
  return all;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.family << ' ' << c.type->name << ' ' << c.dir << ' ' << c.kind->name
       << (c.secondChipRestored ? " with a restored port on the second chip" : "");
}

class CounterRestoreTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  /// Two chips of the case's family, with its interfaces.
  void build() {
    const Case& c = GetParam();
    boot({c.family, c.family}, 12);
    for (const char* request : c.kind->setup) must(request);
    if (c.kind == &port && c.type != &mac) {
      for (const char* intf : {"Ethernet1", "Ethernet2", "Ethernet17", "Ethernet18"}) {
        must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
      }
    }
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
    for (const auto& intf : {c.kind->first, c.kind->second}) {
      send(intf, c.type->packets[0]);
      send(intf, c.type->packets[1]);
    }
    send(c.kind->both, c.type->packets[2]);

    Json rise = {counts("kept"), counts("rival")};
    for (size_t acl = 0; acl < 2; ++acl) {
      for (size_t rule = 0; rule < rise[acl].size(); ++rule) {
        rise[acl][rule] = rise[acl][rule].get<U64>() - before[acl][rule].get<U64>();
      }
    }
    return rise;
  }

  /// The same packets on a switch that is set up with `configuration` at once.
  Json risesAfresh(const std::vector<Json>& configuration) {
    wipe();
    killAgent();
    for (const Json& request : configuration) must(request);
    restart();
    EXPECT_EQ(status()["start"], "cold");
    return rises();
  }
};

// A binding made while the agent is down takes counters as the agent comes back. The counters that
// the restored copies count in must stay theirs: a new copy on another chip must not leave the
// restored one uncounted, and a new ACL must not count in a restored ACL's counter.
TEST_P(CounterRestoreTest, BindingsMadeWhileDownCountAsOnAFreshSwitch) {
  const Case& c = GetParam();
  std::vector<Json> configuration;
  Json afterHistory;
  {
    History history(*this);
    build();
    counting("kept", c.type->keptRules);
    counting("rival", c.type->rivalRules);
    bindTo(c.kind->first, "kept");
    if (c.secondChipRestored) {
      acl("ipv4", "other", R"([{"action":"permit"}])");
      bind("Ethernet24", "ipv4", "in", "other");
    }
    killAgent();
    bindTo(c.kind->second, "kept");
    bindTo(c.kind->both, "rival");
    restart();
    verify();
    afterHistory = rises();
    configuration = history.presentConfiguration();
    if (HasFailure()) return;
  }
  EXPECT_EQ(afterHistory, risesAfresh(configuration)) << "[kept, rival] after the history";
}

INSTANTIATE_TEST_SUITE_P(, CounterRestoreTest, testing::ValuesIn(cases()), [](const auto& info) {
  const Case& c = info.param;
  return Mox::concat(c.family, c.type->name, c.dir, c.kind->name,
                     c.secondChipRestored ? "SecondChipRestored" : "");
});

}  // namespace
