// A PBR policy on a VLAN interface whose members are on two chips, one of which has no policy id
// left. The policy fails on that chip alone: the other routes the VLAN's packets by it, and says
// so, whatever the order of the bindings, on a fresh start and after plain restarts.

#include "system/FreshSwitch.h"

namespace {

constexpr U32 portsPerChip = 32;
/// Policies o1 to o31 on the first chip's ports take all of its ids.
constexpr int idsPerChip = 31;
constexpr U32 steeredFec = 203;
constexpr const char* toSteer[] = {R"({"src":"192.0.2.9","dst":"10.5.3.1"})",
                                   R"({"src":"2001:db8::9","dst":"2001:db8:5:3::1"})"};

std::string port(int n) { return Mox::concat("Ethernet", n); }

/// The interfaces that the policy `z` is bound to, in order. `z` comes last by name, so that a
/// fresh start refuses it on the full chip too.
struct BindOrder {
  const char* name;
  std::vector<const char*> intfs;
};

const BindOrder orders[] = {
    {"VlanAlone", {"Vlan20"}},
    {"VlanFirst", {"Vlan20", "Ethernet34.1"}},
    {"SubInterfaceFirst", {"Ethernet34.1", "Vlan20"}},
};

void PrintTo(const BindOrder& order, std::ostream* out) { *out << order.name; }

class PbrSviFullChipTest : public SwitchTest, public testing::WithParamInterface<BindOrder> {
 protected:
  /// Arad0 holds Ethernet1-32, its ids all taken, and Jericho1 Ethernet33-64. Vlan20 has a member
  /// on each.
  void setUp() {
    boot({"arad", "qumranAx"}, portsPerChip);
    must(R"({"op":"nexthop","address":"10.9.0.2","fec":202})");
    must(R"({"op":"nexthop","address":"10.9.0.3","fec":203})");
    must(
        R"({"op":"pbrClass","name":"any4","match":[{"type":"ipv4","rules":[{"action":"permit"}]}]})");
    must(
        R"({"op":"acl","type":"ipv4","name":"steered","rules":[{"action":"permit","dst":"10.5.3.0/24"}]})");
    must(R"({"op":"pbrClass","name":"steered","match":[{"type":"ipv4","acl":"steered"},
        {"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8:5:3::/64"}]}]})");
    for (int n = 1; n <= idsPerChip; ++n) {
      const std::string name = Mox::concat("o", n);
      must({{"op", "pbrPolicy"},
            {"name", name},
            {"classes", Json::parse(R"([{"class":"any4","nexthop":"10.9.0.2"}])")}});
      must({{"op", "routedPort"}, {"intf", port(n)}, {"routed", true}});
      must({{"op", "pbrBind"}, {"intf", port(n)}, {"policy", name}});
    }
    must(R"({"op":"pbrPolicy","name":"z","classes":[{"class":"steered","nexthop":"10.9.0.3"}]})");
    vlan(20, {"Ethernet32", "Ethernet33"});
    must(R"({"op":"subIntf","intf":"Ethernet34.1"})");
  }

  /// A binding whose VLAN has a member on the full chip is refused, and stays.
  void bindZ() {
    for (const char* intf : GetParam().intfs) {
      submit({{"op", "pbrBind"}, {"intf", intf}, {"policy", "z"}});
      settle();
    }
  }

  bool boundTo(const std::string& intf) const {
    const auto& intfs = GetParam().intfs;
    return std::find(intfs.begin(), intfs.end(), intf) != intfs.end();
  }

  std::vector<Probe> probes() const {
    std::vector<Probe> all;
    for (const char* packet : toSteer) {
      all.push_back({.in = "Vlan20", .inPort = "Ethernet32", .packet = Json::parse(packet)});
      all.push_back({.in = "Vlan20", .inPort = "Ethernet33", .packet = Json::parse(packet)});
      if (boundTo("Ethernet34.1"))
        all.push_back({.in = "Ethernet34.1", .packet = Json::parse(packet)});
    }
    return all;
  }

  Json rowOfZ() {
    for (const Json& row : status().value("pbr", Json::array())) {
      if (row["policy"] == "z") return row;
    }
    return {};
  }

  /// `z` fails on Arad0 and routes on Jericho1, IPv4 and IPv6 alike, and the lookups agree.
  void expectZSplitByChip(const std::string& when) {
    SCOPED_TRACE(when);
    const Json row = rowOfZ();
    for (const char* family : {"ipv4", "ipv6"}) {
      EXPECT_EQ(readingOf(row, "Arad0", family), "failed") << row;
      EXPECT_EQ(readingOf(row, "Jericho1", family), "programmed") << row;
    }
    for (const Probe& probe : probes()) {
      const Json answer = answerOf(probeRequest(probe.request()));
      const bool onArad = probe.inPort == "Ethernet32";
      EXPECT_EQ(answer.value("nexthop", Json()), onArad ? Json() : Json(steeredFec))
          << probe.request() << " -> " << answer;
    }
  }
};

TEST_P(PbrSviFullChipTest, TheChipWithAnIdRoutesTheVlan) {
  History history(*this);
  setUp();
  bindZ();
  expectZSplitByChip("after the bindings");
  expectSameAsAfresh(*this, history, probes(), Mox::concat("pbr-svi-full-chip-", GetParam().name));
  const Json row = rowOfZ();
  for (const char* which : {"after a plain restart", "after a second plain restart"}) {
    restart();
    ASSERT_EQ(status()["start"], "warm");
    expectZSplitByChip(which);
    EXPECT_EQ(rowOfZ(), row) << which;
  }
}

// The chip with an id has no room for the policy: its refusal comes after the other chip has failed
// the binding for want of an id, and the policy reads failed on both chips, as the lookups show.
TEST_P(PbrSviFullChipTest, TheChipWithAnIdButNoRoomReadsFailedToo) {
  setUp();
  sim().allocator().refusingIs(true);
  bindZ();
  sim().allocator().refusingIs(false);
  const Json row = rowOfZ();
  EXPECT_EQ(row["state"], "failed") << row;
  for (const char* fap : {"Arad0", "Jericho1"}) {
    for (const char* family : {"ipv4", "ipv6"}) {
      EXPECT_EQ(readingOf(row, fap, family), "failed") << fap << " " << family << ": " << row;
    }
  }
  for (const Probe& probe : probes()) {
    const Json answer = answerOf(probeRequest(probe.request()));
    EXPECT_EQ(answer.value("nexthop", Json()), Json()) << probe.request() << " -> " << answer;
  }
}

// The binding of `z` ends with the full chip's refusal while the other chip still has to answer,
// and the next policy's binding, of `zz` on a port of that chip, has one part refused for room:
// each reads what its own chips did, and the lookups agree.
TEST_P(PbrSviFullChipTest, ThePolicyBoundNextReadsItsOwnFailure) {
  setUp();
  Json rules = Json::array();
  for (int n = 0; n < 2600; ++n) {
    rules.push_back(
        {{"action", "permit"}, {"dst", Mox::concat("172.16.", n / 250, ".", n % 250 + 1, "/32")}});
  }
  acl("ipv4", "huge", rules);
  must(R"({"op":"pbrClass","name":"huge","match":[{"type":"ipv4","acl":"huge"}]})");
  must(R"({"op":"pbrClass","name":"v6",
           "match":[{"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8:7::/64"}]}]})");
  must(R"({"op":"pbrPolicy","name":"zz","classes":[{"class":"huge","nexthop":"10.9.0.3"},
           {"class":"v6","nexthop":"10.9.0.3"}]})");
  // `y` gives the second chip its banks: `z` and the IPv6 part of `zz` find room without the
  // allocator, which refuses the IPv4 part of `zz`.
  must(R"({"op":"pbrPolicy","name":"y","classes":[{"class":"any4","nexthop":"10.9.0.2"},
           {"class":"v6","nexthop":"10.9.0.2"}]})");
  for (const char* intf : {"Ethernet40", "Ethernet41"})
    must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
  must(R"({"op":"pbrBind","intf":"Ethernet41","policy":"y"})");
  sim().allocator().refusingIs(true);
  for (const char* intf : GetParam().intfs) {
    submit({{"op", "pbrBind"}, {"intf", intf}, {"policy", "z"}});
  }
  submit(R"({"op":"pbrBind","intf":"Ethernet40","policy":"zz"})"_json);
  settle();
  sim().allocator().refusingIs(false);
  expectZSplitByChip("bound with the next policy");
  const Json readings = status();
  bool read = false;
  for (const Json& row : readings["pbr"]) {
    if (row["policy"] != "zz") continue;
    read = true;
    EXPECT_EQ(row["error"], "Failed to allocate 2600 entries for policy zz") << row;
    EXPECT_EQ(readingOf(row, "Jericho1", "ipv4"), "failed") << row;
    EXPECT_EQ(readingOf(row, "Jericho1", "ipv6"), "programmed") << row;
  }
  EXPECT_TRUE(read) << readings;
  EXPECT_EQ(lookup("Ethernet40",
                   Json::parse(R"({"src":"2001:db8::9","dst":"2001:db8:7::1","routed":true})"))
                .value("nexthop", 0),
            steeredFec);
  EXPECT_FALSE(
      lookup("Ethernet40", Json::parse(R"({"src":"192.0.2.9","dst":"172.16.0.1","routed":true})"))
          .contains("nexthop"));
}

// `z` routes a sub-interface of the second chip; its binding to the VLAN interface is refused for
// the full chip's want of an id, and the host puts it back. What the refusal left goes with the
// binding: `z` reads as a fresh start, and so after an edit that goes beside its entries.
TEST_F(PbrSviFullChipTest, ARefusedVlanBindingThatIsPutBackLeavesNoFailure) {
  History history(*this);
  setUp();
  must(R"({"op":"pbrBind","intf":"Ethernet34.1","policy":"z"})");
  EXPECT_EQ(refusal(R"({"op":"pbrBind","intf":"Vlan20","policy":"z"})"_json),
            "Policy Id allocation failed for policy z: Arad0 has no PBR policy id left");
  std::vector<Probe> all;
  for (const char* packet : toSteer) {
    all.push_back({.in = "Ethernet34.1", .packet = Json::parse(packet)});
    all.push_back({.in = "Vlan20", .inPort = "Ethernet32", .packet = Json::parse(packet)});
  }
  expectSameAsAfresh(*this, history, all, "pbr-svi-refusal-put-back");
  acl("ipv4", "steered", Json::parse(R"([{"action":"permit","dst":"10.5.0.0/16"}])"));
  expectSameAsAfresh(*this, history, all, "pbr-svi-refusal-put-back-edited");
}

INSTANTIATE_TEST_SUITE_P(, PbrSviFullChipTest, testing::ValuesIn(orders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
