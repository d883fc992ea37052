// One ACL or map edited again and again, watched from inside (`watch`, docs/host.md): each edit
// builds the new version beside the old one, and where the bank has no room after the old one the
// new one takes the free entries before it. Every edit must go straight from each probe's old
// result to its new one, however often the entries have been moved, and the switch must end as a
// fresh start of its configuration would be (docs/architecture.md, "Editing an ACL").

#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

using WatchedPacket = SwitchTest::WatchedPacket;

/// A source that the ACLs below deny to every port, and the toggled destination port.
std::string deniedHost(U32 host) { return Mox::concat("10.128.", host >> 8, ".", host & 255); }
constexpr int toggledPort = 8000;

/// `denied` rules of one source each, then a rule for the toggled port that permits in odd
/// versions and denies in even ones, then a permit of everything.
Json toggledRules(U32 denied, U32 version) {
  Json rules = Json::array();
  for (U32 host = 0; host < denied; ++host) {
    rules.push_back({{"action", "deny"}, {"src", deniedHost(host) + "/32"}});
  }
  rules.push_back(
      {{"action", version % 2 ? "permit" : "deny"}, {"proto", 6}, {"dstPort", toggledPort}});
  rules.push_back({{"action", "permit"}});
  return rules;
}

/// The same in IPv6, whose entries take a line in each of two banks.
Json toggledRules6(U32 version) {
  Json rules = Json::array();
  for (U32 host = 0; host < 100; ++host) {
    rules.push_back({{"action", "deny"}, {"src", Mox::format("2001:db8:80::%x/128", host)}});
  }
  rules.push_back(
      {{"action", version % 2 ? "permit" : "deny"}, {"proto", 6}, {"dstPort", toggledPort}});
  rules.push_back({{"action", "permit"}});
  return {{"op", "acl"}, {"type", "ipv6"}, {"name", "edge"}, {"rules", rules}};
}

std::vector<WatchedPacket> probes6() {
  std::vector<WatchedPacket> probes;
  for (const Json& packet :
       {Json{{"src", "2001:db8:1::7"},
             {"dst", "2001:db8::5"},
             {"proto", 6},
             {"dstPort", toggledPort}},
        Json{{"src", "2001:db8:80::7"}, {"dst", "2001:db8::5"}, {"proto", 6}, {"dstPort", 80}},
        Json{{"src", "2001:db8:1::7"}, {"dst", "2001:db8::5"}, {"proto", 6}, {"dstPort", 80}}}) {
    probes.push_back({"Ethernet1", packet});
  }
  return probes;
}

/// The packets that the toggled ACLs judge: one that each version turns over, one always denied,
/// one always permitted.
std::vector<Json> toggledPackets() {
  return {{{"src", "198.51.100.7"}, {"dst", "10.0.0.5"}, {"proto", 6}, {"dstPort", toggledPort}},
          {{"src", deniedHost(7)}, {"dst", "10.0.0.5"}, {"proto", 6}, {"dstPort", 80}},
          {{"src", "198.51.100.7"}, {"dst", "10.0.0.5"}, {"proto", 6}, {"dstPort", 80}}};
}

struct RepeatedEdit {
  const char* name;
  /// All requests that build the switch, the first version included.
  std::vector<Json> setup;
  std::vector<WatchedPacket> probes;
  /// The request that makes version `n`, from 1.
  std::function<Json(U32 n)> edit;
  U32 edits;
};

Json switchOf(const std::vector<const char*>& families) {
  Json chips = Json::array();
  for (const char* family : families) chips.push_back({{"family", family}, {"ports", 8}});
  return {{"op", "switch"}, {"chips", chips}};
}

Json aclOf(U32 version, U32 denied = 100, const char* name = "edge") {
  return {
      {"op", "acl"}, {"type", "ipv4"}, {"name", name}, {"rules", toggledRules(denied, version)}};
}

Json bindOf(const char* intf, const Json& acl = "edge") {
  return {{"op", "bind"}, {"intf", intf}, {"type", "ipv4"}, {"dir", "in"}, {"acl", acl}};
}

std::vector<WatchedPacket> probesIn(const std::string& in, const std::vector<std::string>& ports,
                                    bool routed) {
  std::vector<WatchedPacket> probes;
  for (const std::string& port : ports) {
    for (Json packet : toggledPackets()) {
      if (routed) packet["routed"] = true;
      probes.push_back({in, packet, "", port.empty() ? Json::object() : Json{{"inPort", port}}});
    }
  }
  return probes;
}

/// The same in MAC: `denied` sources, the toggled EtherType, then a permit of everything.
constexpr const char* toggledType = "0x88b5";
std::string deniedMac(U32 host) {
  return Mox::format("02:00:00:01:%02x:%02x", host >> 8, host & 255);
}

Json macAclOf(U32 version) {
  Json rules = Json::array();
  for (U32 host = 0; host < 100; ++host)
    rules.push_back({{"action", "deny"}, {"srcMac", deniedMac(host)}});
  rules.push_back({{"action", version % 2 ? "permit" : "deny"}, {"etherType", toggledType}});
  rules.push_back({{"action", "permit"}});
  return {{"op", "acl"}, {"type", "mac"}, {"name", "edge"}, {"rules", rules}};
}

/// Frames of each kind, and an ARP frame to the virtual router's MAC address, which the built-in
/// snoop ACL takes before any MAC ACL.
std::vector<WatchedPacket> macProbes() {
  std::vector<WatchedPacket> probes;
  for (const Json& frame : {Json{{"srcMac", "02:00:00:00:aa:07"}, {"etherType", toggledType}},
                            Json{{"srcMac", deniedMac(7)}, {"etherType", "0x0800"}},
                            Json{{"srcMac", "02:00:00:00:aa:07"}, {"etherType", "0x0800"}},
                            Json{{"srcMac", "02:00:00:00:aa:01"},
                                 {"dstMac", "02:00:00:00:aa:02"},
                                 {"etherType", "0x0806"}}}) {
    probes.push_back({"Ethernet1", frame});
  }
  return probes;
}

/// For a PBR class, which permits alone: one source each by UDP, the toggled port in odd versions
/// and the next one in even ones, and TCP port 80.
Json pbrAclOf(U32 version) {
  Json rules = Json::array();
  for (U32 host = 0; host < 100; ++host) {
    rules.push_back({{"action", "permit"}, {"src", deniedHost(host) + "/32"}, {"proto", 17}});
  }
  rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", toggledPort + 1 - version % 2}});
  rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", 80}});
  return {{"op", "acl"}, {"type", "ipv4"}, {"name", "http"}, {"rules", rules}};
}

/// A QoS map whose class marks what an ACL of `rules` permits, its DSCP toggled by the version.
Json qosOf(U32 version) {
  Json classes = Json::array();
  classes.push_back({{"name", "web"},
                     {"type", "ipv4"},
                     {"acl", "web"},
                     {"dscp", version % 2 ? 10 : 12},
                     {"police", {{"rate", 1000 + 1000 * (version % 2)}, {"burst", 10000}}}});
  return {{"op", "qosPolicy"}, {"name", "m"}, {"classes", classes}};
}

Json webAcl() {
  Json rules = Json::array();
  for (U32 host = 0; host < 100; ++host) {
    rules.push_back({{"action", "permit"}, {"src", deniedHost(host) + "/32"}, {"proto", 6}});
  }
  rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", 80}});
  return {{"op", "acl"}, {"type", "ipv4"}, {"name", "web"}, {"rules", rules}};
}

const RepeatedEdit repeatedEdits[] = {
    // 103 entries a version: the bank of 1,024 lines has no room after the 10th.
    {"aclAloneOnAnArad",
     {switchOf({"arad"}), aclOf(0), bindOf("Ethernet1")},
     probesIn("Ethernet1", {""}, false),
     [](U32 n) { return aclOf(n); },
     20},
    // A Jericho's bank holds twice as many: the edits on it go after the old versions longer.
    {"aclOnBothChips",
     {switchOf({"jericho", "arad"}), aclOf(0, 300), bindOf("Ethernet1"), bindOf("Ethernet9")},
     [] {
       std::vector<WatchedPacket> probes = probesIn("Ethernet1", {""}, false);
       for (WatchedPacket& probe : probesIn("Ethernet9", {""}, false)) probes.push_back(probe);
       return probes;
     }(),
     [](U32 n) { return aclOf(n, 300); },
     12},
    // Of 300 entries, between a gap of 100 that an unbound ACL leaves at the bank's start and
    // another ACL of 400: without room after it, each other version goes partly before the old
    // one and partly after the other ACL.
    {"straddlingTheOldVersion",
     {switchOf({"arad"}), aclOf(0, 97, "gap"), aclOf(0, 297), aclOf(0, 397, "pin"),
      bindOf("Ethernet2", "gap"), bindOf("Ethernet1"), bindOf("Ethernet3", "pin"),
      bindOf("Ethernet2", nullptr)},
     [] {
       std::vector<WatchedPacket> probes = probesIn("Ethernet1", {""}, false);
       for (WatchedPacket& probe : probesIn("Ethernet3", {""}, false)) probes.push_back(probe);
       return probes;
     }(),
     [](U32 n) { return aclOf(n, 297); },
     12},
    {"sharedByAVlanInterfaceAndAPortChannel",
     {switchOf({"arad"}),
      Json::parse(R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet3"]})"),
      Json::parse(
          R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet4","Ethernet5"]})"),
      aclOf(0), bindOf("Vlan10"), bindOf("Port-Channel1")},
     [] {
       std::vector<WatchedPacket> probes = probesIn("Vlan10", {"Ethernet2", "Ethernet3"}, true);
       for (WatchedPacket& probe : probesIn("Port-Channel1", {"Ethernet4", "Ethernet5"}, false)) {
         probes.push_back(probe);
       }
       return probes;
     }(),
     [](U32 n) { return aclOf(n); },
     20},
    // With the virtual-MAC snoop, which every port's ARP frames to the router's address meet
    // before any MAC ACL.
    {"macAclWithTheSnoop",
     {switchOf({"arad"}), Json::parse(R"({"op":"tcamProfile","vxlanRouting":true})"), macAclOf(0),
      Json::parse(R"({"op":"bind","intf":"Ethernet1","type":"mac","dir":"in","acl":"edge"})"),
      Json::parse(R"({"op":"virtualRouter","mac":"02:00:00:00:aa:01"})")},
     macProbes(),
     [](U32 n) { return macAclOf(n); },
     20},
    {"ipv6AclAloneOnAnArad",
     {switchOf({"arad"}), toggledRules6(0),
      Json::parse(R"({"op":"bind","intf":"Ethernet1","type":"ipv6","dir":"in","acl":"edge"})")},
     probes6(),
     [](U32 n) { return toggledRules6(n); },
     20},
    {"egressAclOfAPort",
     {switchOf({"arad"}), aclOf(0),
      Json::parse(R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"out","acl":"edge"})")},
     [] {
       std::vector<WatchedPacket> probes;
       for (const Json& packet : toggledPackets()) probes.push_back({"", packet, "Ethernet1"});
       return probes;
     }(),
     [](U32 n) { return aclOf(n); },
     20},
    // The class's ACL routes what it permits by the next hop.
    {"pbrOfARoutedPort",
     {switchOf({"arad"}), Json::parse(R"({"op":"routedPort","intf":"Ethernet1","routed":true})"),
      Json::parse(R"({"op":"nexthop","address":"192.0.2.1","fec":100})"), pbrAclOf(0),
      Json::parse(R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","acl":"http"}]})"),
      Json::parse(
          R"({"op":"pbrPolicy","name":"edge","classes":[{"class":"web","nexthop":"192.0.2.1"}]})"),
      Json::parse(R"({"op":"pbrBind","intf":"Ethernet1","policy":"edge"})")},
     probesIn("Ethernet1", {""}, true),
     [](U32 n) { return pbrAclOf(n); },
     20},
    {"mirroringFilter",
     {switchOf({"arad"}), aclOf(0),
      Json::parse(R"({"op":"mirrorSession","name":"probe","destination":"Ethernet8","sources":[
        {"intf":"Ethernet1","type":"ipv4","acl":"edge","priority":10}]})")},
     probesIn("Ethernet1", {""}, false),
     [](U32 n) { return aclOf(n); },
     20},
    {"qosPortMap",
     {switchOf({"arad"}), webAcl(), qosOf(0),
      Json::parse(R"({"op":"qosBind","intf":"Ethernet1","policy":"m"})")},
     [] {
       std::vector<WatchedPacket> probes;
       for (const Json& packet : toggledPackets()) probes.push_back({"Ethernet1", packet});
       return probes;
     }(),
     [](U32 n) { return qosOf(n); },
     20},
};

void PrintTo(const RepeatedEdit& edit, std::ostream* out) { *out << edit.name; }

class RepeatedEditTest : public SwitchTest, public testing::WithParamInterface<RepeatedEdit> {};

TEST_P(RepeatedEditTest, EveryEditGoesStraightAndEndsAsAFreshStart) {
  const RepeatedEdit& edit = GetParam();
  History history(*this);
  for (const Json& request : edit.setup) must(request);
  const std::vector<WatchedPacket>& probes = edit.probes;
  for (U32 n = 1; n <= edit.edits && !HasFailure(); ++n) {
    SCOPED_TRACE(Mox::concat("edit ", n));
    const Json answer = expectStraight(probes, [&] { must(edit.edit(n)); });
    size_t moved = 0;
    for (const Json& seen : answer["seen"]) moved += seen.size() > 1;
    EXPECT_GT(moved, 0u) << "the edit moves no probe";
  }
  verify();

  std::vector<Probe> fresh;
  for (const WatchedPacket& p : probes) {
    fresh.push_back(
        {.in = p.in, .inPort = p.more.value("inPort", ""), .out = p.out, .packet = p.packet});
  }
  FreshStart afresh;
  expectSameAsAfresh(*this, history, fresh, Mox::concat("repeated-", edit.name), {}, &afresh);
  EXPECT_EQ(tcamEntries(*this), afresh.entries);
  // Warm restarts keep every result, wherever the edits have left the entries.
  for (int i = 0; i < 2; ++i) {
    expectStraight(probes, [&] { restart(); });
    EXPECT_EQ(status()["start"], "warm");
  }
  // And the edits go on as straight after them, every third one made while the agent is down and
  // met by the warm start: some of those too find no room after the old version.
  for (U32 n = edit.edits + 1; n <= edit.edits + 10 && !HasFailure(); ++n) {
    const bool whileDown = n % 3 == 0;
    SCOPED_TRACE(Mox::concat("edit ", n, " after the restarts", whileDown ? ", while down" : ""));
    expectStraight(probes, [&] {
      if (whileDown) killAgent();
      must(edit.edit(n));
      if (whileDown) restart();
    });
    EXPECT_EQ(status()["start"], "warm");
  }
  verify();
  expectSameAsAfresh(*this, history, fresh, Mox::concat("repeated-more-", edit.name));
}

INSTANTIATE_TEST_SUITE_P(Of, RepeatedEditTest, testing::ValuesIn(repeatedEdits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
