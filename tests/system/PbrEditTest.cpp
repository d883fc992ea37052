// An edit of the ACL of one PBR policy among many, each on interfaces of its own, builds that
// policy again on its interfaces alone, and the switch ends as a fresh start of its configuration.

#include <gmock/gmock.h>

#include "system/FreshSwitch.h"

namespace {

using testing::HasSubstr;

std::string name(int n) { return Mox::concat("o", n); }

/// Policy n's IPv4 ACL matches 10.n.edition.0/24, and its IPv6 one 2001:db8:n::/48.
Json rules4(int n, int edition) {
  return Json::array({{{"action", "permit"},
                       {"proto", 6},
                       {"dst", Mox::concat("10.", n, ".", edition, ".0/24")}}});
}
Json packet4(int n, int edition) {
  return {{"src", "192.0.2.200"}, {"dst", Mox::concat("10.", n, ".", edition, ".1")}, {"proto", 6}};
}
Json packet6(int n) {
  return {{"src", "2001:db8:ff::1"}, {"dst", Mox::concat("2001:db8:", n, "::1")}, {"proto", 6}};
}

/// Policy n sends to FEC 100 + n.
constexpr int firstFec = 100;

/// Where each policy is bound: a lookup's `in` and `inPort`.
struct Place {
  std::string in, inPort;
};

const std::vector<std::vector<Place>> placesOf = {
    {{"Ethernet1"}, {"Ethernet2"}, {"Ethernet9"}},
    {{"Port-Channel1", "Ethernet3"}, {"Port-Channel1", "Ethernet10"}, {"Ethernet4"}},
    {{"Ethernet5.10"}, {"Ethernet5.20"}, {"Ethernet12"}},
    {{"Ethernet6"}, {"Ethernet7"}, {"Ethernet13"}},
};
constexpr int policies = 4;

class PbrEditTest : public SwitchTest {
 protected:
  /// Policies o1..o4, each of an IPv4 and an IPv6 ACL of its own, on two Jerichos: o1 on three
  /// ports, o2 on a port-channel of a port of each chip and a port, o3 on two sub-interfaces of a
  /// port and a port, o4 on three ports.
  void configure() {
    boot({"jericho", "jericho"}, 8);
    must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet3","Ethernet10"]})");
    for (const char* intf : {"Ethernet1", "Ethernet2", "Ethernet9", "Port-Channel1", "Ethernet4",
                             "Ethernet5", "Ethernet12", "Ethernet6", "Ethernet7", "Ethernet13"}) {
      must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
    }
    for (const char* intf : {"Ethernet5.10", "Ethernet5.20"})
      must({{"op", "subIntf"}, {"intf", intf}});
    for (int n = 1; n <= policies; ++n) {
      const std::string address = Mox::concat("192.0.2.", n);
      must({{"op", "nexthop"}, {"address", address}, {"fec", firstFec + n}});
      acl("ipv4", name(n) + "v4", rules4(n, 0));
      acl("ipv6", name(n) + "v6",
          Json::array({{{"action", "permit"}, {"dst", Mox::concat("2001:db8:", n, "::/48")}}}));
      must({{"op", "pbrClass"},
            {"name", name(n)},
            {"match",
             {{{"type", "ipv4"}, {"acl", name(n) + "v4"}},
              {{"type", "ipv6"}, {"acl", name(n) + "v6"}}}}});
      must({{"op", "pbrPolicy"},
            {"name", name(n)},
            {"classes", {{{"class", name(n)}, {"nexthop", address}}}}});
      std::set<std::string> bound;
      for (const Place& place : placesOf[n - 1]) bound.insert(place.in);
      for (const std::string& intf : bound) {
        must({{"op", "pbrBind"}, {"intf", intf}, {"policy", name(n)}});
      }
    }
  }

  int fecAt(const Place& place, const Json& packet) {
    Json request = {{"op", "lookup"}, {"in", place.in}, {"packets", Json::array({packet})}};
    if (!place.inPort.empty()) request["inPort"] = place.inPort;
    return must(request)["results"][0].value("nexthop", -1);
  }

  /// Every policy's packets, of each edition and family, at every place of every policy.
  static std::vector<Probe> probes() {
    std::vector<Probe> probes;
    for (const auto& places : placesOf) {
      for (const Place& place : places) {
        for (int n = 1; n <= policies; ++n) {
          for (const Json& packet : {packet4(n, 0), packet4(n, 1), packet6(n)}) {
            probes.push_back({.in = place.in, .inPort = place.inPort, .packet = packet});
          }
        }
      }
    }
    return probes;
  }
};

// Each policy's IPv4 ACL is moved to another /24 in turn, with a warm start after the second, and
// o2's is then given a rule that PBR cannot match, which is refused and leaves its rules as they
// are. After each edit every place steers as its policy now says; its IPv6 part, which the edit
// does not touch, goes on steering.
TEST_F(PbrEditTest, AnEditBuildsItsPolicyAgainOnEachOfItsPlacesAlone) {
  History history(*this);
  configure();
  for (int edited = 1; edited <= policies; ++edited) {
    acl("ipv4", name(edited) + "v4", rules4(edited, 1));
    for (int n = 1; n <= policies; ++n) {
      for (const Place& place : placesOf[n - 1]) {
        const std::string where = Mox::concat(place.in, " ", place.inPort, " after o", edited);
        EXPECT_EQ(fecAt(place, packet4(n, 0)), n > edited ? firstFec + n : -1) << where;
        EXPECT_EQ(fecAt(place, packet4(n, 1)), n <= edited ? firstFec + n : -1) << where;
        EXPECT_EQ(fecAt(place, packet6(n)), firstFec + n) << where;
      }
    }
    if (edited == 2) restart();
  }
  EXPECT_THAT(refusal(aclRequest("ipv4", "o2v4", R"([{"action":"permit","ttl":3}])"_json)),
              HasSubstr("matches the TTL"));
  EXPECT_EQ(fecAt(placesOf[1][1], packet4(2, 1)), firstFec + 2);
  const Json all = status();
  EXPECT_EQ(all["pbr"].size(), size_t(policies));
  for (const Json& row : all["pbr"]) EXPECT_EQ(row["state"], "programmed") << row;
  verify();
  expectSameAsAfresh(*this, history, probes(), "pbr-edit");
}

}  // namespace
