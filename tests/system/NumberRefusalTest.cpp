// A chip that has no number left for one more ACL or QoS map: the refusal names the chip and the
// pool, and the switch goes on as it was.

#include "system/NumberPools.h"

namespace {

/// A pool, and what its refusal says that the chip lacks.
struct Case : NumberPool {
  const char* lacks;
};

const Case cases[] = {
    {{"Ipv4In", "arad", "ipv4", "in", false, 29}, "ingress IPv4 ACL number"},
    {{"Ipv4Out", "jericho", "ipv4", "out", false, 29}, "egress IPv4 ACL number"},
    {{"Ipv6In", "qumranAx", "ipv6", "in", false, 29}, "ingress IPv6 ACL number"},
    {{"MacInArad", "arad", "mac", "in", false, 29}, "ingress MAC ACL number"},
    {{"MacInJericho", "jericho", "mac", "in", false, 61}, "ingress MAC ACL number"},
    {{"MacInQumranAx", "qumranAx", "mac", "in", false, 61}, "ingress MAC ACL number"},
    {{"Ipv4SubIntf", "jericho", "ipv4", "in", true, 31}, "ingress IPv4 sub-interface ACL number"},
    {{"Ipv6SubIntf", "arad", "ipv6", "in", true, 27}, "ingress IPv6 sub-interface ACL number"},
    {{"QosPorts", "jericho", "qos", "in", false, 29}, "QoS port map number"},
    {{"QosSubIntfs", "arad", "qos", "in", true, 31}, "QoS policy id"},
};

class NumberRefusalTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  NumberRefusalTest() { boot({GetParam().family}, 64); }

  bool qos() const { return GetParam().qos(); }
  std::string intf(int n) const { return GetParam().intf(n); }
  static std::string name(int n) { return Mox::concat("n", n); }

  /// Each ACL or map n permits, or marks, its own packet.
  Json define(int n) {
    std::vector<Json> requests = GetParam().memberRequests(
        n, name(n), Mox::concat("10.0.", n, ".0/24"), name(n), {{"action", "permit"}});
    // The map's class ACL is made here; the map, or the counting ACL, is the caller's to make.
    Json last = requests.back();
    requests.pop_back();
    for (const Json& request : requests) must(request);
    if (!qos()) last["counters"] = true;
    return last;
  }

  Json bindRequest(int n) const { return GetParam().bindRequest(n, name(n)); }

  Json packet(int n) const {
    return GetParam().ownPacket(
        n, {{"src", "192.0.2.1"}, {"dst", Mox::concat("10.0.", n, ".1")}, {"proto", 6}});
  }

  /// What becomes of every ACL's or map's packet at every interface, counted in the ACLs.
  Json lookups(int last) {
    Json results = Json::array();
    const bool egress = GetParam().egress();
    for (int at = 1; at <= last; ++at) {
      for (int n : {1, at, last}) {
        results.push_back(egress ? lookup("", packet(n), intf(at)) : lookup(intf(at), packet(n)));
      }
    }
    return results;
  }

  Json counters(int last) {
    Json all = Json::array();
    if (qos()) return all;
    for (int n = 1; n <= last; ++n) {
      all.push_back(must({{"op", "counters"}, {"type", GetParam().type}, {"name", name(n)}}));
    }
    return all;
  }

  /// The status without the row of the refused interface or map.
  static Json without(Json answer, const std::string& rows, const std::string& field,
                      const std::string& value) {
    Json& table = rows == "qos" ? answer["qos"]["policies"] : answer[rows];
    if (!table.is_array()) return answer;
    Json kept = Json::array();
    for (const Json& row : table) {
      if (row.value(field, "") != value) kept.push_back(row);
    }
    table = kept;
    return answer;
  }
};

TEST_P(NumberRefusalTest, TheRefusalNamesThePoolAndChangesNothing) {
  const Case& c = GetParam();
  const int refused = c.room + 1;
  for (int n = 1; n <= refused; ++n) {
    if (c.subIntfs) must({{"op", "subIntf"}, {"intf", intf(n)}});
    must(define(n));
  }
  for (int n = 1; n <= c.room; ++n) must(bindRequest(n));

  const Json lookupsBefore = lookups(refused);
  // At interface 1, its own packet, packet 1, passes or is marked; packet `refused` is not.
  ASSERT_EQ(lookupsBefore[0], lookupsBefore[1]);
  if (qos()) {
    EXPECT_EQ(lookupsBefore[0].value("dscp", -1), 1) << lookupsBefore[0];
    EXPECT_EQ(lookupsBefore[2].value("dscp", -1), -1) << lookupsBefore[2];
  } else {
    EXPECT_EQ(lookupsBefore[0]["verdict"], "permit");
    EXPECT_EQ(lookupsBefore[2]["verdict"], "deny");
  }
  const Json countersBefore = counters(refused);
  const Json statusBefore = status();

  const std::string fap = sim().status()->fapName(0);
  const std::string error =
      Mox::concat("insufficient hardware resources: ", fap, " has no ", c.lacks, " left");
  const std::string owner = qos() ? Mox::concat("policy-map ", name(refused))
                                  : Mox::concat("ACL ", name(refused), " on ", intf(refused));
  EXPECT_EQ(refusal(bindRequest(refused)), Mox::concat(owner, ": ", error));
  EXPECT_EQ(status(), statusBefore);
  EXPECT_EQ(counters(refused), countersBefore);
  verify();

  // Kept in the configuration, the binding reads failed with the same cause, and the others stay.
  submit(bindRequest(refused));
  settle();
  const Json after = status();
  if (qos()) {
    const Json row = without(after, "qos", "name", name(refused));
    EXPECT_EQ(row, without(statusBefore, "qos", "name", name(refused)));
    bool found = false;
    for (const Json& policy : after["qos"]["policies"]) {
      if (policy["name"] != name(refused)) continue;
      found = true;
      EXPECT_EQ(policy["state"], "failed");
      EXPECT_EQ(policy["error"], error);
    }
    EXPECT_TRUE(found) << after["qos"].dump();
  } else {
    EXPECT_EQ(without(after, "bindings", "intf", intf(refused)), statusBefore);
    Json row;
    for (const Json& binding : after["bindings"]) {
      if (binding["intf"] == intf(refused)) row = binding;
    }
    EXPECT_EQ(row.value("state", ""), "failed");
    EXPECT_EQ(row.value("error", ""), error);
  }
  EXPECT_EQ(counters(refused), countersBefore);
  EXPECT_EQ(lookups(refused), lookupsBefore);
  verify();
}

INSTANTIATE_TEST_SUITE_P(Pools, NumberRefusalTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A port-channel's ACL lies on each member's chip. Only the chip that has no number refuses it, and
// only its member says why.
class PortChannelNumberRefusalTest : public SwitchTest {};

TEST_F(PortChannelNumberRefusalTest, NamesOnlyTheChipThatLacks) {
  boot({"arad", "arad"}, 32);
  const Json rules = R"([{"action":"deny","src":"10.1.0.0/16"},{"action":"permit"}])"_json;
  // Every ingress IPv4 ACL number of Arad1, whose ports start at Ethernet33.
  constexpr int aradIpv4Numbers = 29, firstPortOfArad1 = 33;
  for (int n = 1; n <= aradIpv4Numbers; ++n) {
    acl("ipv4", Mox::concat("n", n), rules);
    bind(Mox::concat("Ethernet", firstPortOfArad1 + n), "ipv4", "in", Mox::concat("n", n));
  }
  acl("ipv4", "pc", rules);
  must(
      {{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {"Ethernet1", "Ethernet33"}}});
  const Json before = status();
  const std::string error =
      "insufficient hardware resources: Arad1 has no ingress IPv4 ACL number left";
  EXPECT_EQ(refusal(bindRequest("Port-Channel1", "ipv4", "in", "pc")),
            "ACL pc on Port-Channel1: " + error);
  EXPECT_EQ(status(), before);
  verify();

  submit(bindRequest("Port-Channel1", "ipv4", "in", "pc"));
  settle();
  const Json after = status();
  std::map<std::string, Json> rows;
  for (const Json& row : after["bindings"]) rows[row["intf"].get<std::string>()] = row;
  EXPECT_EQ(rows["Ethernet1"].value("state", ""), "installed");
  EXPECT_EQ(rows["Ethernet33"].value("error", ""), error);
  EXPECT_EQ(rows["Port-Channel1"].value("error", ""), error);
  EXPECT_FALSE(permits("Ethernet1", R"({"src":"10.1.0.1","dst":"10.2.0.1"})"));
  verify();
}

}  // namespace
