// QoS maps watched from inside (`watch`, docs/host.md) through warm restarts: each probe's marking
// and policer, judged from chip memory after every write that reaches it, stay through a restart,
// and go from the old ones straight to the new ones where the map was edited while the agent was
// down; for the maps that ports select by number and for those selected by a policy id (VLAN
// interfaces, sub-interfaces and routed ports that share the sub-interfaces' entries).

#include <algorithm>

#include "acl/AradAclSm.h"
#include "acl/EthIntfCodef.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "system/CaseNames.h"
#include "system/FreshSwitch.h"
#include "system/QosTest.h"

namespace {

/// What the watch saw of each probe, `seen` holding as many as `before`: from its result before to
/// its result after, and between them none but those two and unmarked.
void expectOldNewOrUnmarked(const Json& seen, const std::vector<Json>& before,
                            const std::vector<Json>& after) {
  const Json unmarked = {{"verdict", "permit"}};
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(seen[i].front(), before[i]) << seen[i];
    EXPECT_EQ(seen[i].back(), after[i]) << seen[i];
    for (const Json& result : seen[i]) {
      EXPECT_TRUE(result == before[i] || result == after[i] || result == unmarked) << seen[i];
    }
  }
}

using WatchedPacket = SwitchTest::WatchedPacket;

/// One map bound to every kind of interface on both chips: ports by number (Ethernet1, Ethernet9),
/// a VLAN interface (Vlan10 on Ethernet2 and Ethernet10), sub-interfaces (Ethernet3.1,
/// Ethernet11.1) and routed ports that share their entries (Ethernet4, Ethernet12).
class QosWatchTest : public QosTest {
 public:
  static constexpr const char* ports[] = {"Ethernet1", "Ethernet9"};
  static constexpr const char* subIntfs[] = {"Ethernet3.1", "Ethernet11.1"};
  static constexpr const char* routed[] = {"Ethernet4", "Ethernet12"};

  /// The probes read, and the chips hold per database, what a fresh start of the configuration
  /// gives, `name` naming its state directory; a plain restart then moves no probe.
  void expectAsAfreshThroughAPlainRestart(History& history, const std::vector<WatchedPacket>& all,
                                          const std::string& name) {
    FreshStart afresh;
    expectSameAsAfresh(*this, history, probesOf(all), name, {}, &afresh);
    EXPECT_EQ(tcamEntries(*this), afresh.entries);
    expectStraight(all, [&] { restart(); });
    verify();
  }

  void editAgainDuringTheRestore(bool whileWritten);

  /// An IPv4 ACL that permits TCP to each of `count` ports from `firstPort`, a rule a port.
  void portsAcl(const std::string& name, U32 firstPort, U32 count) {
    Json rules = Json::array();
    for (U32 n = 0; n < count; ++n) {
      rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", firstPort + n}});
    }
    acl("ipv4", name, rules.dump());
  }

  /// An Arad whose bank of 1,024 entries holds sub-interface Ethernet4.1's map `m2`, selected by a
  /// policy id, in the 501 entries after the first 501, which `m1` left free. The probes, in by
  /// Ethernet4.1, are marked by `m2` as it is only, by both it and an edit of `b` to ports 3400 to
  /// 3909, by that edit only, by neither.
  std::vector<WatchedPacket> heldPolicyIdSwitch() {
    start({"arad"});
    portsAcl("a", 1000, 500);
    portsAcl("b", 3000, 500);
    for (const char* intf : {"Ethernet3.1", "Ethernet4.1"}) {
      must({{"op", "subIntf"}, {"intf", intf}});
    }
    policy("m1", {marking("ipv4", "a", 11, 1000)});
    policy("m2", {marking("ipv4", "b", 22, 2000)});
    apply("Ethernet3.1", "m1");
    apply("Ethernet4.1", "m2");
    apply("Ethernet3.1", "");
    std::vector<WatchedPacket> all;
    for (U32 port : {3000, 3400, 3499, 3700, 3999}) {
      all.push_back({"Ethernet4.1", {{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", port}}});
    }
    return all;
  }

  /// `profile`, if given, is the TCAM profile. The map is bound to `interfaces` in their order.
  void configure(const std::vector<Json>& classes, const std::string& profile = "",
                 bool portsFirst = false) {
    start({"jericho", "arad"});
    if (!profile.empty()) must({{"op", "tcamProfile"}, {"name", profile}});
    must(R"({"op":"qosOptions","routedPortSharing":true})");
    vlan(10, {"Ethernet2", "Ethernet10"});
    for (const char* intf : subIntfs) must({{"op", "subIntf"}, {"intf", intf}});
    for (const char* intf : routed) must({{"op", "routedPort"}, {"intf", intf}, {"routed", true}});
    policy("m", classes);
    for (const std::string& intf : interfaces(portsFirst)) apply(intf, "m");
  }

  /// With `portsFirst` the ports come before the VLAN interface, whose map then lies after theirs
  /// and before the sub-interfaces' in the database that it shares with the sub-interfaces.
  static std::vector<std::string> interfaces(bool portsFirst = false) {
    std::vector<std::string> all;
    if (portsFirst) all.insert(all.end(), ports, ports + 2);
    all.push_back("Vlan10");
    for (const auto* group : {&ports, &subIntfs, &routed}) {
      if (group != &ports || !portsFirst) all.insert(all.end(), *group, *group + 2);
    }
    return all;
  }

  /// Every packet in by every interface, the VLAN interface by each of its ports.
  static std::vector<WatchedPacket> probes() {
    std::vector<Json> packets;
    for (const char* packet : {web4, dns4, web6, dns6, nonIp})
      packets.push_back(Json::parse(packet));
    packets.push_back(Json::parse(R"({"dst":"10.0.0.1","proto":6,"dstPort":8080})"));
    std::vector<WatchedPacket> all;
    for (const std::string& intf : interfaces()) {
      for (const Json& packet : packets) {
        if (intf != "Vlan10") {
          all.push_back({intf, packet});
          continue;
        }
        for (const char* port : {"Ethernet2", "Ethernet10"}) {
          all.push_back({intf, packet, "", {{"inPort", port}}});
        }
      }
    }
    return all;
  }

  /// Marks IPv4 and IPv6 web traffic, and polices the IPv4.
  static std::vector<Json> classes() {
    return {marking("ipv4", "web", 10, 1000), marking("ipv6", "web", 12, 2000)};
  }

  /// Expects the probes to be marked as `classes` marks them.
  void expectMarked() {
    for (const WatchedPacket& p : probes()) {
      const Json result = lookup(p.in, p.packet);
      SCOPED_TRACE(Mox::concat(p.in, " ", p.more.dump(), " ", p.packet.dump()));
      if (p.packet == Json::parse(web4)) {
        EXPECT_EQ(result["dscp"], 10);
      } else if (p.packet == Json::parse(web6)) {
        EXPECT_EQ(result["dscp"], 12);
      } else {
        EXPECT_FALSE(result.contains("dscp")) << result.dump();
      }
    }
  }

  /// Every probe keeps its marking and its policer at every step of a restart: the maps of the
  /// ports are restored, and those selected by a policy id take back their own entries.
  void expectKeptThroughRestart() {
    const auto all = probes();
    const std::vector<Json> before = results(all);
    watch(all);
    restart();
    const Json seen = watched()["seen"];
    unwatch();
    EXPECT_EQ(status()["start"], "warm");
    ASSERT_EQ(seen.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(seen[i], Json::array({before[i]})) << describe(all[i], seen[i]);
    }
  }

  /// Where a policer lies follows the history of the banks, not what it polices.
  static std::vector<Json> meaning(std::vector<Json> results) {
    for (Json& result : results) {
      result.erase("policer");
      result.erase("policerProfile");
    }
    return results;
  }

  static std::string describe(const WatchedPacket& probe, const Json& seen) {
    return Mox::concat(probe.in, " ", probe.more.dump(), " ", probe.packet.dump(), ": ",
                       seen.dump());
  }
};

TEST_F(QosWatchTest, PolicyIdMapsKeepTheirMarkingThroughWarmRestarts) {
  configure(classes());
  expectMarked();
  expectKeptThroughRestart();
  // The second start finds what the first left.
  expectKeptThroughRestart();
  expectMarked();
  verify();
}

TEST_F(QosWatchTest, PolicyIdMapsKeepTheirMarkingAfterTheAgentWasAway) {
  configure(classes());
  killAgent();
  must(R"({"op":"advance","seconds":60})");
  expectKeptThroughRestart();
  expectKeptThroughRestart();
  expectMarked();
  verify();
}

// On the `qos` profile a map also has VLAN data, which carries class-default to the other
// families. An edit that moves the map's classes to another family writes the class ACLs that
// both versions have beside their old entries, and takes away those that the new one has none for;
// so does one made while the agent was down, at the warm start, where the Arad's sub-interfaces and
// routed ports take their new IPv6 entries while the restore's copies of the shadow are still on
// the ring. Each ends as a fresh start of the edited switch.
TEST_F(QosWatchTest, OnTheQosProfileAnEditToAnotherFamilyGoesStraight) {
  const auto withDefault = [](const std::vector<Json>& classes) {
    Json request = policyRequest("m", classes);
    request["default"] = {{"dscp", 1}, {"police", {{"rate", 500}, {"burst", 10000}}}};
    return request;
  };
  const auto all = probes();
  for (const bool whileDown : {false, true}) {
    SCOPED_TRACE(whileDown ? "while the agent is down" : "live");
    wipe();
    History history(*this);
    configure(classes(), "qos");
    must(withDefault({marking("ipv4", "dns", 4, 3000)}));
    if (whileDown) killAgent();
    expectStraight(all, [&] {
      must(withDefault({marking("ipv6", "dns", 6, 3000)}));
      if (whileDown) restart();
    });
    if (whileDown) {
      EXPECT_EQ(status()["start"], "warm");
    }
    EXPECT_EQ(dscp("Ethernet1", dns6), 6);
    EXPECT_EQ(dscp("Ethernet1", dns4), unmarked);
    expectAsAfreshThroughAPlainRestart(history, all,
                                       whileDown ? "qos-family-down" : "qos-family-live");
  }
}

/// Of the Arad's twelve banks, beside the one that the map's 1,000 entries take: the rules of a
/// port ACL that take all the others.
constexpr U32 aradAllOtherBanks = 10500;

// An edit without room after the old entries for the new ones in the banks that its database holds
// goes beside them in a bank that nobody holds on the chip, live and at a warm start alike: each
// probe goes from its old marking and policer to its new ones once. Where the chip has no such
// bank, the old ones make way first: a packet is unmarked for that moment, and never meets a
// marking or policer of neither version.
TEST_F(QosWatchTest, AnEditWithoutRoomForBothVersionsInItsBanksTakesAFreeBankOrTheOldOffFirst) {
  const auto bigAcl = [&](U32 firstPort) { portsAcl("big", firstPort, 1000); };
  for (const bool freeBank : {true, false}) {
    for (const bool whileDown : {false, true}) {
      SCOPED_TRACE(Mox::concat(freeBank ? "a free bank" : "no free bank", ", ",
                               whileDown ? "while the agent is down" : "live"));
      wipe();
      History history(*this);
      start({"arad"});
      bigAcl(1000);
      policy("m", {marking("ipv4", "big", 10, 1000)});
      apply("Ethernet1", "m");
      if (!freeBank) {
        Json rules = Json::array();
        for (U32 n = 0; n < aradAllOtherBanks; ++n) {
          rules.push_back(
              {{"action", "permit"}, {"dst", Mox::concat("10.", n / 256, ".", n % 256, ".1/32")}});
        }
        acl("ipv4", "fill", rules);
        bind("Ethernet2", "ipv4", "in", "fill");
      }
      std::vector<WatchedPacket> probes;
      // Marked by the old version only, by both, by the new one only, by neither.
      for (U32 port : {1000, 1999, 2499, 2999}) {
        probes.push_back({"Ethernet1", {{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", port}}});
      }
      const std::vector<Json> before = results(probes);
      if (whileDown) killAgent();
      watch(probes);
      bigAcl(1500);
      if (whileDown) restart();
      const auto [seen, after] = endWatch(probes);
      const Json unmarkedResult = {{"verdict", "permit"}};
      EXPECT_EQ(after[0], unmarkedResult);
      EXPECT_EQ(after[1]["dscp"], 10);
      EXPECT_EQ(after[2]["cirKbps"], before[1]["cirKbps"]);
      ASSERT_EQ(seen.size(), probes.size());
      expectOldNewOrUnmarked(seen, before, after);
      EXPECT_EQ(std::ranges::count(seen[1], unmarkedResult), freeBank ? 0 : 1) << seen[1];
      if (freeBank) {
        for (size_t i = 0; i < probes.size(); ++i)
          expectStages(probes[i], seen[i], before[i], {}, after[i]);
      }
      expectAsAfreshThroughAPlainRestart(
          history, probes,
          Mox::concat("qos-edit-without-room-", freeBank ? "free-bank" : "full",
                      whileDown ? "-down" : ""));
    }
  }
}

// A map with IPv4 and IPv6 classes has class-default in both class ACLs, under one policer. As
// the map leaves its last port on each chip, unbound or deleted, every probe goes from that
// policer straight to none: never to it without its rate, let go by one class ACL while the
// other's entries still name it.
TEST_F(QosWatchTest, AMapLeavingItsLastPortsNeverLeavesAPolicerWithoutARate) {
  const Json unbind[] = {applyRequest(ports[0], ""), applyRequest(ports[1], "")};
  const std::pair<const char*, std::vector<Json>> ways[] = {
      {"unbound", {unbind[0], unbind[1]}},
      {"deleted", {{{"op", "qosPolicy"}, {"name", "m"}, {"classes", nullptr}}}},
  };
  for (const auto& [way, requests] : ways) {
    SCOPED_TRACE(way);
    wipe();
    History history(*this);
    start({"jericho", "arad"});
    Json map = policyRequest("m", {marking("ipv4", "dns", 4), marking("ipv6", "dns", 6)});
    map["default"] = {{"police", {{"rate", 500}, {"burst", 10000}}}};
    must(map);
    for (const char* intf : ports) must(applyRequest(intf, "m"));
    std::vector<WatchedPacket> all;
    for (const char* intf : ports) {
      for (const char* packet : {web4, web6}) all.push_back({intf, Json::parse(packet)});
    }
    const std::vector<Json> before = results(all);
    watch(all);
    for (const Json& request : requests) must(request);
    const auto [seen, after] = endWatch(all);
    ASSERT_EQ(seen.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_TRUE(before[i].contains("cirKbps")) << describe(all[i], seen[i]);
      EXPECT_EQ(seen[i], Json::array({before[i], after[i]})) << describe(all[i], seen[i]);
      for (const Json& result : seen[i]) {
        EXPECT_EQ(result.contains("policer"), result.contains("cirKbps"))
            << describe(all[i], seen[i]);
      }
    }
    expectAsAfreshThroughAPlainRestart(history, all, Mox::concat("qos-leave-", way));
  }
}

// A port that the configuration no longer binds leaves the restored version before the new one is
// written beside it: the two ports of one chip select the same number, by which the new entries
// would mark the one that left.
TEST_F(QosWatchTest, APortUnboundWhileTheAgentIsDownLeavesTheRestoredVersionFirst) {
  History history(*this);
  start({"jericho", "arad"});
  policy("m", classes());
  for (const char* intf : {"Ethernet1", "Ethernet2", "Ethernet9"}) apply(intf, "m");
  std::vector<WatchedPacket> all;
  for (const char* intf : {"Ethernet1", "Ethernet2", "Ethernet9"}) {
    for (const char* packet : {web4, web6}) all.push_back({intf, Json::parse(packet)});
  }
  expectStraight(all, [&] {
    killAgent();
    policy("m", {marking("ipv4", "web", 10, 4000), marking("ipv6", "web", 12, 2000)});
    apply("Ethernet2", "");
    apply("Ethernet9", "");
    restart();
  });
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(rate("Ethernet1", Json::parse(web4)), 3991);
  EXPECT_EQ(dscp("Ethernet2", Json::parse(web4)), unmarked);
  expectAsAfreshThroughAPlainRestart(history, all, "qos-unbound-while-down");
}

// A map selected by a policy id that changed while the agent was down, without room after the
// entries that the start holds for it, lies before them where a map that went before the restart
// left room: its actions are written ahead of its keys, so that the chip never finds a new key
// without its marking and policer. Each probe goes straight from its old result to its new one.
TEST_F(QosWatchTest, AMapByPolicyIdWithoutRoomAfterItsHeldEntriesIsNeverFoundHalfWritten) {
  History history(*this);
  const std::vector<WatchedPacket> all = heldPolicyIdSwitch();
  const Json seen = expectStraight(all, [&] {
    killAgent();
    portsAcl("b", 3400, 510);
    restart();
  });
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(seen["seen"][1].size(), 2u) << "both versions mark it, by other policers";
  EXPECT_EQ(dscp("Ethernet4.1", all[3].packet), 22);
  EXPECT_EQ(dscp("Ethernet4.1", all[0].packet), unmarked);
  verify();
  expectAsAfreshThroughAPlainRestart(history, all, "qos-policy-id-without-room-down");
}

// The same map edited again before the end of the restore has erased the held entries. Its warm
// start's version lies around them, and the edit is written beside it once they are erased: a
// packet must never meet the held entries again, the map of before the restart, whose marking and
// policer differ from both versions. `whileWritten`: the edit comes at the first moment that the
// chip marks by the warm start's version, while records of it are still on the ring; else once
// the ring has written them.
void QosWatchTest::editAgainDuringTheRestore(bool whileWritten) {
  History history(*this);
  const std::vector<WatchedPacket> all = heldPolicyIdSwitch();
  const Json before = results(all);
  watch(all);
  killAgent();
  portsAcl("b", 3400, 510);
  beginRestart();
  const auto granted = [&] {
    if (!agent().vornAclAgentSm() || !agentSm().aradAclSm()) return false;
    const auto& helper = aclSm().qosHelper();
    if (!helper || !helper->aqcd() || !helper->aqcd()->heldPolicyIdEntries) return false;
    for (const auto& [key, data] : helper->aradAclQosData()) {
      const auto fap =
          key.pmapKey.pmapName == "m2" ? data->fapInfo(Hardware::Vorn::FapId(0)) : nullptr;
      if (fap && fap->rep() && fap->rep()->entries()) return true;
    }
    return false;
  };
  // Until the chip marks by that version, which only it marks port 3700 by.
  while (!granted() || !results({all[3]})[0].contains("dscp")) ASSERT_TRUE(step());
  const auto ringWrites = [&] {
    return aacd().cmdRingStatus()->completedVersion() < aacd().cmdRingConfig()->enqueueVersion();
  };
  while (!whileWritten && ringWrites()) ASSERT_TRUE(step());
  ASSERT_TRUE(aclSm().qosHelper()->aqcd()->heldPolicyIdEntries);
  // Taken without letting the switch settle, which would let the ring run.
  const Json restored = host().submit(R"({"op":"watched"})")["seen"];
  const std::vector<Json> warm = results(all);
  // Its marking changes too: the held entries mark by 22.
  policy("m2", {marking("ipv4", "b", 33, 3000)});
  const Json edited = watched()["seen"];
  unwatch();
  const std::vector<Json> after = results(all);
  for (size_t i = 0; i < all.size(); ++i) {
    // Once a probe has left the held entries' result, it never meets it again.
    const auto left =
        std::ranges::find_if(restored[i], [&](const Json& r) { return r != before[i]; });
    EXPECT_TRUE(std::find(left, restored[i].end(), before[i]) == restored[i].end())
        << "probe " << i << ": " << restored[i].dump();
    // The chip has room for both versions: the edit takes each probe straight to its new result.
    const Json straight = warm[i] == after[i] ? Json{warm[i]} : Json{warm[i], after[i]};
    EXPECT_EQ(edited[i], straight) << "probe " << i;
  }
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(dscp("Ethernet4.1", all[3].packet), 33);
  verify();
  expectAsAfreshThroughAPlainRestart(history, all, "qos-policy-id-edited-during-restore");
}

TEST_F(QosWatchTest, AMapByPolicyIdEditedAgainDuringTheRestoreNeverMarksByItsHeldEntries) {
  editAgainDuringTheRestore(false);
}

// The records that copy the warm start's version from the shadow, its actions after its keys, are
// still on the ring: the edit waits for them before that version leaves the shadow, which they
// would copy with its keys but not its actions (a marking without its policer, then none).
TEST_F(QosWatchTest, AMapByPolicyIdEditedAgainWhileItsWarmVersionIsWrittenMarksOnce) {
  editAgainDuringTheRestore(true);
}

// An interface bound to another map where its chip has no room for both maps' entries leaves the
// old one first, as an edit without room does: its packets are unmarked for that moment, never
// marked by neither map, and it ends with the new map, as a fresh start gives it.
TEST_F(QosWatchTest, ARebindWithoutRoomForBothMapsTakesTheOldOffFirst) {
  const auto configure = [&] {
    start({"arad"});
    must({{"op", "subIntf"}, {"intf", "Ethernet2.1"}});
    vlan(10, {"Ethernet3"});
    // Together more than the chip's twelve banks of 1,024 entries hold.
    portsAcl("a", 1000, 6000);
    portsAcl("b", 10000, 6500);
    policy("m", {marking("ipv4", "a", 10, 1000)});
    policy("n", {marking("ipv4", "b", 20, 2000)});
  };
  const Json unmarkedResult = {{"verdict", "permit"}};
  for (const char* intf : {"Ethernet1", "Ethernet2.1", "Vlan10"}) {
    SCOPED_TRACE(intf);
    wipe();
    configure();
    apply(intf, "n");
    const WatchedPacket onlyNew{intf, {{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", 10000}}};
    const Json fresh = results({onlyNew})[0];
    EXPECT_EQ(fresh["dscp"], 20);

    wipe();
    configure();
    apply(intf, "m");
    const std::vector<WatchedPacket> probes = {
        {intf, {{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", 1000}}}, onlyNew};
    const std::vector<Json> before = results(probes);
    EXPECT_EQ(before[0]["dscp"], 10);
    watch(probes);
    apply(intf, "n");
    const auto [seen, after] = endWatch(probes);
    EXPECT_EQ(after[0], unmarkedResult);
    EXPECT_EQ(meaning({after[1]}), meaning({fresh})) << "as a fresh start";
    ASSERT_EQ(seen.size(), probes.size());
    expectOldNewOrUnmarked(seen, before, after);
    verify();
  }
}

// A map that failed on one chip for room is edited beside itself on the chips where it is
// installed, whose probes go straight from the old marking to the new one; on the other chip its
// interfaces are applied anew, and end as a fresh start of the edited switch gives them. On the
// Jericho the VLAN interface's new class comes to the place of the sub-interface's old one, whose
// policer it takes only once the ring has erased the old entry.
TEST_F(QosWatchTest, AnEditOfAMapThatFailedOnAChipGoesStraightWhereItIsInstalled) {
  const std::vector<Json> edited = {marking("ipv4", "web", 30, 5000), marking("ipv6", "web", 31)};
  const auto configure = [&](const std::vector<Json>& classes) {
    start({"jericho", "arad"});
    // The IPv4 QoS database takes every bank of the Arad.
    Json rules = Json::array();
    for (U32 n = 0; n < 12287; ++n) {
      rules.push_back(
          {{"action", "permit"}, {"src", Mox::concat("10.", n >> 8, ".", n & 255, ".1")}});
    }
    acl("ipv4", "full", rules.dump());
    policy("full", {marking("ipv4", "full", 1)});
    apply("Ethernet16", "full");
    vlan(10, {"Ethernet2", "Ethernet10"});
    for (const char* intf : subIntfs) must({{"op", "subIntf"}, {"intf", intf}});
    policy("m", classes);
    for (const char* intf : {"Ethernet1", "Ethernet9", "Vlan10", "Ethernet3.1", "Ethernet11.1"}) {
      submit(applyRequest(intf, "m"));
      settle();
    }
  };
  std::vector<WatchedPacket> all;
  for (const auto& [in, port] :
       std::vector<std::pair<const char*, const char*>>{{"Ethernet1", ""},
                                                        {"Vlan10", "Ethernet2"},
                                                        {"Ethernet3.1", ""},
                                                        {"Ethernet9", ""},
                                                        {"Vlan10", "Ethernet10"},
                                                        {"Ethernet11.1", ""}}) {
    for (const char* packet : {web4, web6}) {
      all.push_back({in, Json::parse(packet), "", *port ? Json{{"inPort", port}} : Json::object()});
    }
  }
  // The interfaces on the Jericho.
  const auto straight = [](size_t i) { return i < 6; };

  configure(edited);
  const std::vector<Json> fresh = meaning(results(all));
  wipe();
  configure(classes());
  const std::vector<Json> before = results(all);
  EXPECT_EQ(before[0]["dscp"], 10);
  watch(all);
  // Refused, as the map fails on the Arad.
  submit(policyRequest("m", edited));
  settle();
  sim().tunnelAgent().task().heldIs(false);
  const auto [seen, after] = endWatch(all);
  EXPECT_EQ(meaning(after), fresh) << "as a fresh start of the edited switch";
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (straight(i)) {
      EXPECT_EQ(seen[i], Json::array({before[i], after[i]})) << describe(all[i], seen[i]);
    } else {
      EXPECT_EQ(seen[i].back(), after[i]) << describe(all[i], seen[i]);
    }
  }
  verify();
}

// A map still asking for its entries on one chip holds nothing there: its interfaces there are
// applied anew with the new version, and on the chips where it is installed the edit goes beside
// the old version. A probe there goes straight from its old marking to its new one; one on the chip
// that waited goes from unmarked to the new marking once its banks come. The switch then reads as
// a fresh start of the edited configuration, through a plain restart.
TEST_F(QosWatchTest, AnEditOfAMapStillAskingOnAChipGoesStraightWhereItIsInstalled) {
  struct Case {
    const char* name;
    /// Where the map is installed, and where it then waits for banks on the Arad.
    std::function<void(QosWatchTest&)> installed, waiting;
    std::vector<WatchedPacket> onJericho, onArad;
  };
  const auto both = [](const char* in, const Json& more = Json::object()) {
    return std::vector<WatchedPacket>{{in, Json::parse(web4), "", more},
                                      {in, Json::parse(web6), "", more}};
  };
  const auto concat = [](std::vector<WatchedPacket> first, const std::vector<WatchedPacket>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  };
  const Case cases[] = {
      {"ports", [](QosWatchTest& t) { t.apply("Ethernet1", "m"); },
       [](QosWatchTest& t) { t.submit(applyRequest("Ethernet9", "m")); }, both("Ethernet1"),
       both("Ethernet9")},
      {"subInterfaces",
       [](QosWatchTest& t) {
         for (const char* intf : subIntfs) t.must({{"op", "subIntf"}, {"intf", intf}});
         t.apply("Ethernet3.1", "m");
       },
       [](QosWatchTest& t) { t.submit(applyRequest("Ethernet11.1", "m")); }, both("Ethernet3.1"),
       both("Ethernet11.1")},
      {"vlanInterfaces",
       [](QosWatchTest& t) {
         t.vlan(20, {"Ethernet3"});
         t.vlan(10, {"Ethernet2", "Ethernet10"});
         t.apply("Vlan20", "m");
       },
       [](QosWatchTest& t) { t.submit(applyRequest("Vlan10", "m")); },
       concat(both("Vlan20", {{"inPort", "Ethernet3"}}), both("Vlan10", {{"inPort", "Ethernet2"}})),
       both("Vlan10", {{"inPort", "Ethernet10"}})},
  };
  const std::vector<Json> edited = {marking("ipv4", "web", 30, 5000), marking("ipv6", "web", 31)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wipe();
    History history(*this);
    start({"jericho", "arad"});
    policy("m", classes());
    c.installed(*this);
    history.note("the allocator grants no bank");
    sim().allocator().task().heldIs(true);
    c.waiting(*this);
    settle();
    std::vector<WatchedPacket> all = c.onJericho;
    all.insert(all.end(), c.onArad.begin(), c.onArad.end());
    const std::vector<Json> before = results(all);
    for (size_t i = c.onJericho.size(); i < all.size(); ++i) {
      EXPECT_EQ(before[i], Json({{"verdict", "permit"}})) << "the Arad waits";
    }
    watch(all);
    submit(policyRequest("m", edited));
    settle();
    history.note("the allocator grants banks again");
    sim().allocator().task().heldIs(false);
    const auto [seen, after] = endWatch(all);
    ASSERT_EQ(seen.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(after[i]["dscp"], i % 2 ? 31 : 30) << describe(all[i], seen[i]);
      EXPECT_EQ(seen[i], Json::array({before[i], after[i]})) << describe(all[i], seen[i]);
    }
    verify();
    expectAsAfreshThroughAPlainRestart(history, all, Mox::concat("qos-edit-asking-", c.name));
  }
}

// An interface unbound goes from its marking and policer straight to none, whichever way it
// selects the map: the entries go before the policers that they name. A VLAN interface selects its
// entries by an id until the tunnel agent has taken that off, and its last entries on a chip went
// after their policers' profiles, marking by no profile for a moment. The others keep theirs.
TEST_F(QosWatchTest, AnInterfaceUnboundGoesStraightFromItsMarkingToNone) {
  const auto all = probes();
  for (const char* intf : {"Vlan10", "Ethernet1", "Ethernet3.1", "Ethernet4"}) {
    SCOPED_TRACE(intf);
    wipe();
    History history(*this);
    configure(classes());
    expectStraight(all, [&] { apply(intf, ""); });
    const std::vector<Json> now = results(all);
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].in != intf) continue;
      EXPECT_FALSE(now[i].contains("dscp")) << describe(all[i], now[i]);
    }
    verify();
    expectAsAfreshThroughAPlainRestart(history, all, Mox::concat("qos-unbound-", intf));
  }
}

// A map edited while one of its chips is away goes straight on the chips that are present; the
// chip that comes back gets the new version, as a fresh start of the edited switch has it.
TEST_F(QosWatchTest, AnEditWhileAChipIsAwayGoesStraightOnTheOthers) {
  const std::vector<Json> edited = {marking("ipv4", "web", 30, 5000), marking("ipv6", "web", 31)};
  const auto all = probes();
  configure(edited);
  const std::vector<Json> fresh = meaning(results(all));
  wipe();
  configure(classes());
  must(R"({"op":"chip","index":1,"present":false})");
  std::vector<WatchedPacket> present;
  for (const WatchedPacket& probe : all) {
    // Ethernet1 to Ethernet8 are the Jericho's.
    const std::string port = probe.more.value("inPort", probe.in);
    if (std::stoi(port.substr(std::strlen("Ethernet"))) <= 8) present.push_back(probe);
  }
  ASSERT_EQ(present.size(), all.size() / 2);
  expectStraight(present, [&] { policy("m", edited); });
  must(R"({"op":"chip","index":1,"present":true})");
  EXPECT_EQ(meaning(results(all)), fresh) << "as a fresh start of the edited switch";
  verify();
}

/// The switch of `QosWatchTest` through a warm start that the interface backlog holds: the restore
/// stays open for the restored ports that it has not announced.
class QosRestoreWatchTest : public QosWatchTest {
 public:
  ~QosRestoreWatchTest() override {
    Jub::CodefBase::defaultBacklogQuantumIs(Jub::CodefBase::standardQuantum);
  }

  /// Restarts, and holds the backlog once it has announced `known` and not `waiting`.
  void restartAndHold(const std::vector<const char*>& known,
                      const std::vector<const char*>& waiting) {
    Jub::CodefBase::defaultBacklogQuantumIs(0);
    beginRestart();
    while (!restoring()) ASSERT_TRUE(step());
    const auto announced = [&](const char* intf) {
      return aclSm().ethIntfCodef()->acsd()->intf(Wevin::IntfId(intf));
    };
    while (!std::ranges::all_of(known, announced)) ASSERT_TRUE(step());
    aclSm().ethIntfCodef()->hasNotificationActiveIs(false);
    for (const char* intf : waiting) ASSERT_FALSE(announced(intf)) << intf;
    settle();
    ASSERT_TRUE(restoring()) << "the restore ended without the backlog";
  }
  void release() {
    aclSm().ethIntfCodef()->hasNotificationActiveIs(true);
    settle();
    ASSERT_FALSE(restoring());
  }
  bool restoring() {
    return agent().vornAclAgentSm() && agentSm().aradAclSm() &&
           aacd().aradAclDataBlockIntf()->restoringFromHwShadow();
  }
  /// Map "m" of `classes` on the ports, which select it by number.
  void ports(const std::vector<const char*>& bound) {
    start({"jericho", "arad"});
    policy("m", classes());
    for (const char* intf : bound) apply(intf, "m");
  }
};

/// What a map edited during a warm start that waits for some of its ports meets: the switch
/// before the restart, what changes while the agent is down, the interfaces that the restore has
/// announced and those that it holds back when the edit comes, and what comes after the edit.
struct RestoreEdit {
  const char* name;
  std::function<void(QosRestoreWatchTest&)> configure, whileDown = nullptr;
  std::vector<const char*> known, waiting;
  std::vector<Json> edited;
  std::vector<Json> meanwhile = {};
  /// The interfaces whose web packets are watched, or none for all of `QosWatchTest::probes`.
  std::vector<const char*> watched = {};
};

std::ostream& operator<<(std::ostream& out, const RestoreEdit& e) { return out << e.name; }

const RestoreEdit restoreEdits[] = {
    {.name = "APortOnEachChip",
     .configure =
         [](QosRestoreWatchTest& t) {
           t.ports({"Ethernet1", "Ethernet9"});
         },
     .known = {"Ethernet1"},
     .waiting = {"Ethernet9"},
     .edited = {QosTest::marking("ipv4", "web", 30, 5000), QosTest::marking("ipv6", "web", 31)},
     .watched = {"Ethernet1", "Ethernet9"}},
    {.name = "APortThatTheRestoreDrops",
     .configure =
         [](QosRestoreWatchTest& t) {
           t.ports({"Ethernet1", "Ethernet9", "Ethernet10"});
         },
     .whileDown = [](QosRestoreWatchTest& t) { t.apply("Ethernet10", ""); },
     .known = {"Ethernet1"},
     .waiting = {"Ethernet9", "Ethernet10"},
     .edited = {QosTest::marking("ipv6", "web", 12, 2000)},
     .watched = {"Ethernet1", "Ethernet9", "Ethernet10"}},
    {.name = "APortBoundOnTheChipThatWaits",
     .configure =
         [](QosRestoreWatchTest& t) {
           t.ports({"Ethernet1", "Ethernet9"});
         },
     .known = {"Ethernet1"},
     .waiting = {"Ethernet9", "Ethernet11"},
     .edited = {QosTest::marking("ipv4", "web", 10, 4000),
                QosTest::marking("ipv6", "web", 12, 2000)},
     .meanwhile = {QosTest::applyRequest("Ethernet11", "m")},
     .watched = {"Ethernet1", "Ethernet9", "Ethernet11"}},
    {.name = "EveryChipWaits",
     .configure =
         [](QosRestoreWatchTest& t) {
           t.ports({"Ethernet1", "Ethernet2", "Ethernet9"});
         },
     .known = {"Ethernet1"},
     .waiting = {"Ethernet2", "Ethernet9"},
     .edited = {QosTest::marking("ipv4", "web", 30, 5000), QosTest::marking("ipv6", "web", 31)},
     .watched = {"Ethernet1", "Ethernet2", "Ethernet9"}},
    {.name = "EveryKindOfInterface",
     .configure =
         [](QosRestoreWatchTest& t) { t.QosWatchTest::configure(QosWatchTest::classes()); },
     .known = {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet4", "Ethernet3.1"},
     .waiting = {"Ethernet9", "Ethernet10", "Ethernet11.1", "Ethernet12"},
     .edited = {QosTest::marking("ipv4", "web", 30, 5000), QosTest::marking("ipv6", "web", 31)}},
};

class QosRestoreEditWatchTest : public QosRestoreWatchTest,
                                public testing::WithParamInterface<RestoreEdit> {};

// A map edited while the warm start still waits on a chip for a port whose entries it restored
// goes beside its old version on the chips where it has claimed every port; on a chip that waits,
// beside the restored entries once the restore has claimed or dropped their ports, which share the
// number with those that stay. Its old classes there hold the restored policers until those
// entries have gone, and a policer profile that no class uses any more stays while the start still
// holds entries by a policy id that select it. Every probe goes straight from its old marking and
// policer to its new ones, and the switch ends as a fresh start of the edited configuration,
// through a plain restart.
TEST_P(QosRestoreEditWatchTest, AnEditWhileTheRestoreWaitsForAChipGoesStraight) {
  const RestoreEdit& c = GetParam();
  History history(*this);
  c.configure(*this);
  std::vector<WatchedPacket> all;
  for (const char* intf : c.watched) {
    for (const char* packet : {web4, web6}) all.push_back({intf, Json::parse(packet)});
  }
  if (c.watched.empty()) all = probes();
  const std::vector<Json> before = results(all);
  if (c.whileDown) {
    killAgent();
    c.whileDown(*this);
  }
  watch(all);
  restartAndHold(c.known, c.waiting);
  submit(policyRequest("m", c.edited));
  for (const Json& request : c.meanwhile) submit(request);
  settle();
  release();
  const auto [seen, after] = endWatch(all);
  EXPECT_EQ(status()["start"], "warm");
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const Json straight =
        before[i] == after[i] ? Json::array({before[i]}) : Json::array({before[i], after[i]});
    EXPECT_EQ(seen[i], straight) << describe(all[i], seen[i]);
  }
  verify();
  expectAsAfreshThroughAPlainRestart(history, all, Mox::concat("qos-edit-restoring-", c.name));
}

INSTANTIATE_TEST_SUITE_P(Qos, QosRestoreEditWatchTest, testing::ValuesIn(restoreEdits),
                         [](const auto& info) { return std::string(info.param.name); });

struct Edit {
  const char* name;
  /// Applied to the switch of `QosWatchTest::configure`.
  std::function<void(QosWatchTest&)> change;
};

std::ostream& operator<<(std::ostream& out, const Edit& e) { return out << e.name; }

const Edit edits[] = {
    {"AClassAdded",
     [](QosWatchTest& t) {
       t.policy("m", {QosTest::marking("ipv4", "dns", 20, 3000),
                      QosTest::marking("ipv4", "web", 10, 1000),
                      QosTest::marking("ipv6", "web", 12, 2000)});
     }},
    {"AClassRemoved",
     [](QosWatchTest& t) { t.policy("m", {QosTest::marking("ipv6", "web", 12, 2000)}); }},
    {"ItsActionsChanged",
     [](QosWatchTest& t) {
       t.policy("m",
                {QosTest::marking("ipv4", "web", 30, 5000), QosTest::marking("ipv6", "web", 31)});
     }},
    {"ItsPolicerChanged",
     [](QosWatchTest& t) {
       t.policy("m", {QosTest::marking("ipv4", "web", 10, 4000),
                      QosTest::marking("ipv6", "web", 12, 2000)});
     }},
    {"AClassAclEdited",
     [](QosWatchTest& t) {
       t.acl(
           "ipv4", "web",
           R"([{"action":"permit","proto":6,"dstPort":80},{"action":"permit","proto":6,"dstPort":8080}])");
     }},
    {"BoundToAnotherMap",
     [](QosWatchTest& t) {
       t.policy("n",
                {QosTest::marking("ipv4", "web", 40, 7000), QosTest::marking("ipv4", "dns", 41)});
       for (const std::string& intf : QosWatchTest::interfaces()) t.apply(intf, "n");
     }},
    {"BoundToAMapInstalledOnTheChips",
     [](QosWatchTest& t) {
       t.policy("n",
                {QosTest::marking("ipv4", "web", 40, 7000), QosTest::marking("ipv4", "dns", 41)});
       for (const char* spare : {"Ethernet5", "Ethernet13", "Ethernet6.1", "Ethernet14.1"}) {
         if (std::strchr(spare, '.')) t.must({{"op", "subIntf"}, {"intf", spare}});
         t.apply(spare, "n");
       }
       t.vlan(20, {"Ethernet7", "Ethernet15"});
       t.apply("Vlan20", "n");
       t.settle();
       for (const std::string& intf : QosWatchTest::interfaces()) t.apply(intf, "n");
     }},
    {"BoundToAMapOnTheFirstChipOnly",
     [](QosWatchTest& t) {
       t.policy("n",
                {QosTest::marking("ipv4", "web", 40, 7000), QosTest::marking("ipv4", "dns", 41)});
       t.apply("Ethernet5", "n");
       t.settle();
       for (const std::string& intf : QosWatchTest::interfaces()) t.apply(intf, "n");
     }},
    {"BoundToAnotherMapOneByOne",
     [](QosWatchTest& t) {
       t.policy("n", {QosTest::marking("ipv4", "web", 40, 7000),
                      QosTest::marking("ipv6", "web", 42, 3000)});
       for (const std::string& intf : QosWatchTest::interfaces()) {
         t.apply(intf, "n");
         t.settle();
       }
     }},
};

class QosEditWatchTest : public QosWatchTest, public testing::WithParamInterface<Edit> {
 protected:
  static bool byNumber(const WatchedPacket& probe) {
    return std::ranges::count(ports, probe.in) != 0;
  }
};

// A live edit writes the new entries, policers and profiles beside the old ones, then takes the
// old ones away: every probe goes from its old marking and policer straight to its new ones. So
// does a rebind, of every kind of interface, to a map on its chips or not yet: the new map's
// entries are written, the interface selects them, and the old map lets it go. The switch then
// reads as a fresh start of the edited configuration, and the ids and places that the edit leaves
// are kept by a restart after it.
TEST_P(QosEditWatchTest, ALiveEditGoesStraightFromOldToNew) {
  configure(classes());
  const auto all = probes();
  const std::vector<Json> before = results(all);
  watch(all);
  GetParam().change(*this);
  const auto [seen, after] = endWatch(all);
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const Json straight =
        before[i] == after[i] ? Json::array({before[i]}) : Json::array({before[i], after[i]});
    EXPECT_EQ(seen[i], straight) << describe(all[i], seen[i]);
  }
  verify();
  const std::vector<Json> edited = results(all);
  expectKeptThroughRestart();

  wipe();
  configure(classes());
  GetParam().change(*this);
  EXPECT_EQ(meaning(results(all)), meaning(edited)) << "as a fresh start of the edited switch";
}

// At the warm start a map that changed while the agent was down is built after the old version's
// entries, which go once it is, whether the ports select it by number or the interfaces by a
// policy id: each probe goes straight from its old marking and policer to its new ones. The switch
// then reads as a fresh start of the edited configuration, by its lookups, its status and the
// TCAM entries of each chip and database, and a plain restart keeps every result.
TEST_P(QosEditWatchTest, AnEditWhileTheAgentIsDownGoesStraightAtTheWarmStart) {
  History history(*this);
  configure(classes());
  const auto all = probes();
  killAgent();
  const std::vector<Json> before = results(all);
  GetParam().change(*this);
  // The chips have not changed while the agent was away.
  EXPECT_EQ(results(all), before);
  watch(all);
  restart();
  const auto [seen, edited] = endWatch(all);
  EXPECT_EQ(status()["start"], "warm");
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const Json straight =
        before[i] == edited[i] ? Json::array({before[i]}) : Json::array({before[i], edited[i]});
    EXPECT_EQ(seen[i], straight) << describe(all[i], seen[i]);
  }
  verify();
  const std::string name = Mox::concat("qos-edit-down-", GetParam().name);
  FreshStart afresh;
  expectSameAsAfresh(*this, history, probesOf(all), name, {}, &afresh);
  EXPECT_EQ(tcamEntries(*this), afresh.entries);
  // A plain restart after the warm one changes nothing.
  expectKeptThroughRestart();
  EXPECT_EQ(tcamEntries(*this), afresh.entries);
  verify();
}

// The ports bound first, the VLAN interface's map lies between theirs and the sub-interfaces' in
// the database that it shares with the sub-interfaces, and an edit of both finds the place of
// the sub-interfaces' old entries free before the VLAN interface's new ones are asked for. A
// class whose first entry comes there takes the policer that the old entries name, after the
// place: it waits until the ring has erased them, or they would police at its rate. Every probe
// goes straight, and the switch ends as a fresh start gives it, through a plain restart.
TEST_P(QosEditWatchTest, MapsThatShareADatabaseGoStraightWhenEditedTogether) {
  History history(*this);
  configure(classes(), "", true);
  const auto all = probes();
  expectStraight(all, [&] { GetParam().change(*this); });
  verify();
  expectAsAfreshThroughAPlainRestart(history, all, Mox::concat("qos-shared-db-", GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Qos, QosEditWatchTest, testing::ValuesIn(edits),
                         [](const auto& info) { return std::string(info.param.name); });

/// An interface that goes over to another map; whether its old map is edited first; and the point
/// of the first change, in tenths of the steps that it takes alone, at which the second comes.
using RebindAndEdit = std::tuple<const char*, bool, U32>;

/// The switch of `QosWatchTest`, and a second map "n" that the interfaces may go over to.
class QosRebindWatchTest : public QosWatchTest {
 public:
  static std::vector<Json> edited() {
    return {marking("ipv4", "web", 30, 5000), marking("ipv6", "web", 31)};
  }
  static std::vector<Json> other() {
    return {marking("ipv4", "web", 40, 7000), marking("ipv6", "web", 42, 3000)};
  }
  void begin() {
    configure(classes());
    policy("n", other());
  }

  /// Expects the probes to have gone from `before` to what they show now, those in by `intf` by
  /// way of the old map's new version only where `viaEdited`, the others straight, and none
  /// unmarked on the way; and the switch to read as a fresh start of the configuration, through a
  /// plain restart.
  void expectMovedStraight(History& history, const std::vector<WatchedPacket>& all,
                           const std::vector<Json>& before, const std::string& intf, bool viaEdited,
                           const std::string& name) {
    const auto [seen, after] = endWatch(all);
    ASSERT_EQ(seen.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      const bool moved = all[i].in == intf;
      if (all[i].packet == Json::parse(web4)) {
        EXPECT_EQ(after[i]["dscp"], moved ? 40 : 30) << describe(all[i], after[i]);
      } else if (all[i].packet == Json::parse(web6)) {
        EXPECT_EQ(after[i]["dscp"], moved ? 42 : 31) << describe(all[i], after[i]);
      }
      if (!moved || !viaEdited) {
        const Json straight =
            before[i] == after[i] ? Json::array({before[i]}) : Json::array({before[i], after[i]});
        EXPECT_EQ(seen[i], straight) << describe(all[i], seen[i]);
        continue;
      }
      // The old map's new version, as a port that stays on it has it: the configuration bound
      // the interface to it until the rebind came.
      const size_t same =
          std::ranges::find_if(all,
                               [&](const WatchedPacket& p) {
                                 return p.in == "Ethernet9" && p.packet == all[i].packet;
                               }) -
          all.begin();
      const auto stageOf = [&](const Json& result) {
        if (result == before[i]) return 0;
        if (meaning({result}) == meaning({after[same]})) return 1;
        return result == after[i] ? 2 : 3;
      };
      EXPECT_EQ(seen[i].back(), after[i]) << describe(all[i], seen[i]);
      int stage = 0;
      for (const Json& result : seen[i]) {
        EXPECT_TRUE(stageOf(result) < 3 && stageOf(result) >= stage) << describe(all[i], seen[i]);
        stage = stageOf(result);
      }
    }
    verify();
    expectAsAfreshThroughAPlainRestart(history, all, name);
  }
};

class QosRebindEditWatchTest : public QosRebindWatchTest,
                               public testing::WithParamInterface<RebindAndEdit> {};

// An interface bound to another map goes from its old map's marking and policer straight to the
// new map's, though the old map is edited during the move: it had left the old map before the
// edit, and never meets its new version. Where the edit came first, the interface may meet the
// new version on its way, as it would have, but is never unmarked: while that edit is still being
// written the new map's entries come beside both versions before the interface leaves the old
// map. The interfaces that stay on the old map go straight from its old version to its new one.
TEST_P(QosRebindEditWatchTest, AnInterfaceMeetsItsOldMapsNewVersionOnlyIfTheEditCameFirst) {
  const auto& [intf, editFirst, tenth] = GetParam();
  const Json rebind = applyRequest(intf, "n");
  const Json edit = policyRequest("m", edited());
  begin();
  submit(editFirst ? edit : rebind);
  const U32 steps = stepsToSettle();
  ASSERT_GT(steps, lastTenth);

  wipe();
  History history(*this);
  begin();
  const auto all = probes();
  const std::vector<Json> before = results(all);
  watch(all);
  submit(editFirst ? edit : rebind);
  stepUpTo(stepsUntil(tenth, steps));
  submit(editFirst ? rebind : edit);
  settle();
  expectMovedStraight(history, all, before, intf, editFirst,
                      Mox::concat("qos-rebind-edit-", testNameOf(intf), editFirst, "-", tenth));
}

INSTANTIATE_TEST_SUITE_P(Qos, QosRebindEditWatchTest,
                         testing::Combine(testing::Values("Ethernet1", "Ethernet3.1", "Ethernet4",
                                                          "Vlan10"),
                                          testing::Bool(), testing::Range(0u, 10u)),
                         [](const auto& info) {
                           return Mox::concat(testNameOf(std::get<0>(info.param)),
                                              std::get<1>(info.param) ? "EditedFirst" : "", "At",
                                              std::get<2>(info.param));
                         });

class QosRebindUndoneWatchTest : public QosRebindWatchTest,
                                 public testing::WithParamInterface<const char*> {};

// An interface bound to "n" and back to "m" at each step of the rebind's writing. Left (README):
// at some steps of the writing a port meets its old map's IPv6 policer without a rate, and a
// routed port or a sub-interface no marking, for a moment before the new map.
TEST_P(QosRebindUndoneWatchTest, DISABLED_ARebindUndoneWhileItIsWrittenGoesOnlyBetweenTheTwo) {
  const char* intf = GetParam();
  begin();
  expectUndoneAtEachStep(
      probes(), [&] { begin(); }, [&] { submit(applyRequest(intf, "n")); },
      [&] { submit(applyRequest(intf, "m")); });
}

INSTANTIATE_TEST_SUITE_P(Qos, QosRebindUndoneWatchTest,
                         testing::Values("Ethernet1", "Ethernet3.1", "Ethernet4", "Vlan10"),
                         [](const auto& info) { return testNameOf(info.param); });

/// Whether the VLAN leaves the Arad (else it comes to it), and the point of the rebind, in tenths
/// of the steps that it takes alone, at which the VLAN changes chips; none while the tunnel agent
/// holds the new map's id back until the VLAN has changed.
using VlanMove = std::tuple<bool, std::optional<U32>>;

class QosVlanMoveWatchTest : public QosRebindWatchTest,
                             public testing::WithParamInterface<VlanMove> {};

// A VLAN interface whose VLAN changes chips while it goes over to another map goes from the old
// map's marking and policer straight to the new map's on the chips that the VLAN keeps. The old
// map does not follow it to a chip that it comes to, where the new map is the first, and keeps
// marking on a chip that it leaves until it has left. The switch then reads as a fresh start of
// the configuration, through a plain restart.
TEST_P(QosVlanMoveWatchTest, EachChipGoesFromTheOldMapToTheNewOnce) {
  const auto& [leaves, tenth] = GetParam();
  const std::vector<const char*> both = {"Ethernet2", "Ethernet10"};
  const std::vector<const char*> jericho = {"Ethernet2"};
  const auto begin = [&] {
    start({"jericho", "arad"});
    vlan(10, leaves ? both : jericho);
    policy("m", classes());
    policy("n", other());
    apply("Vlan10", "m");
  };
  const Json rebind = applyRequest("Vlan10", "n");
  const Json moved = {{"op", "vlan"}, {"id", 10}, {"members", leaves ? jericho : both}};
  U32 steps = 0;
  if (tenth) {
    begin();
    submit(rebind);
    steps = stepsToSettle();
    wipe();
  }
  History history(*this);
  begin();
  std::vector<WatchedPacket> all;
  for (const char* port : both) {
    for (const char* packet : {web4, web6}) {
      all.push_back({"Vlan10", Json::parse(packet), "", {{"inPort", port}}});
    }
  }
  // The Arad's port is watched while it is the VLAN's, which a watch asks of every probe.
  const std::vector<WatchedPacket> onTheJericho(all.begin(), all.begin() + 2);
  const std::vector<WatchedPacket> first = leaves ? all : onTheJericho;
  const std::vector<Json> old = results(first);
  watch(first);
  Json seenBefore = Json::array({Json::array(), Json::array()});
  const auto move = [&] {
    submit(moved);
    if (leaves) return;
    // Without running the loop, which `watched` and `watch` would.
    seenBefore = host().submit(R"({"op":"watched"})")["seen"];
    Json lookups = Json::array();
    for (const WatchedPacket& p : all) {
      lookups.push_back({{"in", p.in}, {"inPort", p.more["inPort"]}, {"packets", {p.packet}}});
    }
    ASSERT_TRUE(host().submit(Json{{"op", "watch"}, {"lookups", lookups}}.dump())["ok"]);
  };
  if (tenth) {
    submit(rebind);
    stepUpTo(stepsUntil(*tenth, steps));
    move();
  } else {
    sim().tunnelAgent().task().heldIs(true);
    submit(rebind);
    settle();
    move();
    settle();
    sim().tunnelAgent().task().heldIs(false);
  }
  settle();
  Json seen = watched()["seen"];
  unwatch();
  ASSERT_EQ(seen.size(), all.size());
  // The Jericho's probes before the watch that took in the Arad's.
  for (size_t i = 0; !leaves && i < onTheJericho.size(); ++i) {
    Json whole = seenBefore[i];
    for (size_t n = 1; n < seen[i].size(); ++n) whole.push_back(seen[i][n]);
    seen[i] = whole;
  }
  const std::vector<WatchedPacket> members = leaves ? onTheJericho : all;
  const std::vector<Json> now = results(members);
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(now[i]["dscp"], i % 2 ? 42 : 40) << now[i];
    if (i >= onTheJericho.size()) {
      // It came to the Arad, where the old map was not: its marking is the new map's only.
      EXPECT_EQ(seen[i].back(), now[i]) << describe(all[i], seen[i]);
      EXPECT_LE(seen[i].size(), 2u) << describe(all[i], seen[i]);
      EXPECT_FALSE(seen[i].front().contains("dscp")) << describe(all[i], seen[i]);
      continue;
    }
    EXPECT_EQ(seen[i], Json::array({old[i], now[i]})) << describe(all[i], seen[i]);
  }
  // Marked by the old map until the VLAN left the Arad, or by the new one where it had taken the
  // interface over there by then.
  for (size_t i = onTheJericho.size(); leaves && i < all.size(); ++i) {
    const Json gone = {{"error", "inPort: must be a port of Vlan10"}};
    const Json& asTheNew = now[i - onTheJericho.size()];
    const auto stageOf = [&](const Json& result) {
      if (result == old[i]) return 0;
      if (meaning({result}) == meaning({asTheNew})) return 1;
      return result == gone ? 2 : 3;
    };
    EXPECT_EQ(seen[i].front(), old[i]) << describe(all[i], seen[i]);
    EXPECT_EQ(seen[i].back(), gone) << describe(all[i], seen[i]);
    int stage = 0;
    for (const Json& result : seen[i]) {
      EXPECT_TRUE(stageOf(result) < 3 && stageOf(result) >= stage) << describe(all[i], seen[i]);
      stage = stageOf(result);
    }
  }
  expectAsAfreshThroughAPlainRestart(history, members, "qos-vlan-moves");
}

INSTANTIATE_TEST_SUITE_P(Qos, QosVlanMoveWatchTest,
                         testing::Combine(testing::Bool(),
                                          testing::Values(std::nullopt, 2u, 5u, 8u)),
                         [](const auto& info) {
                           const std::optional<U32> tenth = std::get<1>(info.param);
                           return Mox::concat(
                               std::get<0>(info.param) ? "LeavesTheArad" : "ComesToTheArad",
                               tenth ? Mox::concat("At", *tenth) : std::string("WhileTheIdIsHeld"));
                         });

// An interface selected by a policy id goes on selecting the old map's id until the tunnel agent
// has applied the new map's: an edit of the old map while the tunnel agent is slow leaves it the
// old version until then, and each probe goes straight, as above.
TEST_F(QosRebindWatchTest, AnEditWaitsForTheTunnelAgentToTakeTheMovingInterfaceOver) {
  for (const char* intf : {"Vlan10", "Ethernet3.1", "Ethernet4"}) {
    SCOPED_TRACE(intf);
    wipe();
    History history(*this);
    begin();
    const auto all = probes();
    const std::vector<Json> before = results(all);
    watch(all);
    sim().tunnelAgent().task().heldIs(true);
    submit(applyRequest(intf, "n"));
    settle();
    submit(policyRequest("m", edited()));
    settle();
    sim().tunnelAgent().task().heldIs(false);
    settle();
    expectMovedStraight(history, all, before, intf, false,
                        Mox::concat("qos-rebind-edit-held-", testNameOf(intf)));
  }
}

}  // namespace
