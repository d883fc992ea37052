// The system ACEs switched, watched: every packet that the families take, or leave to the next
// family down the bank, goes from its old result to its new one once, whether one family is
// switched or two at once, live or while the agent is down, on each chip.

#include "system/CaseNames.h"
#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

/// A field of the `systemAces` request, and what it is when the request leaves it out.
struct Flag {
  const char* field;
  bool byDefault;
};

const Flag flags[] = {
    {"linkLocalMulticast", true},
    {"ipv6Multicast", true},
    {"ospf", true},
    {"bgp", true},
    {"mlag", true},
    {"greIsis", true},
    {"bfd", true},
    {"ipOptions", true},
    {"cpuVsi", true},
    {"ttl1", true},
    {"igmp", false},
    {"bgpPbrRedirect", false},
};

// The starts of packets, which the list below completes.
#define V4 R"("dst":"10.0.0.1",)"
#define V6 R"("src":"2001:db8::1","dst":"2001:db8::2",)"
#define TO_CPU R"("routed":true,"destination":"receive",)"
#define TO_MAC R"("destination":"receiveL2",)"
#define MULTICAST R"("dst":"239.1.1.1","routed":true,"multicast":true,)"

/// A packet for each family, and for each that the next entry down the bank takes when its own is
/// switched off.
const char* const packets[] = {
    "{" V4 TO_CPU R"("proto":6,"dstPort":179})",
    "{" V4 TO_CPU R"("proto":6,"srcPort":179})",
    "{" V6 TO_CPU R"("proto":6,"dstPort":179})",
    "{" V6 TO_CPU R"("proto":6,"srcPort":179})",
    "{" V4 TO_CPU R"("proto":17})",
    "{" V6 TO_CPU R"("proto":17})",
    "{" TO_MAC R"("etherType":"0x0806"})",
    "{" V6 TO_MAC R"("proto":17})",
    "{" V4 TO_CPU R"("proto":17,"dstPort":4432,"ttl":255})",
    "{" V4 TO_CPU R"("proto":6,"srcPort":4432,"ttl":255})",
    "{" V4 TO_MAC R"("proto":6,"dstPort":4432,"ttl":255})",
    "{" V4 TO_CPU R"("proto":17,"dstPort":3785,"ttl":255})",
    "{" V6 TO_CPU R"("proto":17,"dstPort":3784,"ttl":255})",
    R"({"dst":"224.0.0.5","proto":89})",
    "{" V4 TO_CPU R"("proto":89})",
    R"({"dst":"ff02::5","proto":89})",
    "{" V6 TO_CPU R"("proto":89})",
    R"({"dst":"ff02::5","proto":51})",
    R"({"dst":"ff02::5","proto":50})",
    "{" V4 TO_CPU R"("proto":47})",
    R"({"dst":"224.0.0.251"})",
    R"({"dst":"ff02::fb"})",
    R"({"dst":"239.1.1.1","proto":2})",
    R"({"dst":"224.0.0.13"})",
    R"({"dst":"224.0.0.13","proto":2})",
    "{" V4 R"("routed":true,"ttl":1})",
    "{" V4 TO_CPU R"("proto":6,"dstPort":179,"ttl":1})",
    "{" V6 R"("routed":true,"ttl":1})",
    "{" MULTICAST R"("ttl":1})",
    R"({"dst":"224.0.0.5","proto":89,"ttl":1})",
    "{" V4 R"("routed":true,"ipOptions":true})",
    "{" V4 TO_CPU R"("proto":6,"dstPort":179,"ipOptions":true})",
    "{" MULTICAST R"("ipOptions":true})",
    R"({"dst":"224.0.0.251","ipOptions":true})",
    R"({"given":{"cpuTrapCode":31}})",
    R"({"given":{"cpuTrapCode":40}})",
    R"({"given":{"cpuTrapCode":24}})",
    R"({"given":{"cpuTrapCode":39}})",
    "{" V6 R"("given":{"cpuTrapCode":38}})",
    R"({"given":{"cpuTrapCode":155}})",
    R"({"given":{"snoopCode":9}})",
    R"({"destination":"broadcast","vlan":4000})",
    R"({"given":{"cpuTrapCode":215}})",
    R"({"given":{"cpuTrapCode":246}})",
};

#undef V4
#undef V6
#undef TO_CPU
#undef TO_MAC
#undef MULTICAST

/// A `systemAces` request that sets these fields and leaves the others to their defaults.
Json request(const std::vector<std::pair<const char*, bool>>& fields) {
  Json request = {{"op", "systemAces"}};
  for (const auto& [field, value] : fields) request[field] = value;
  return request;
}

/// One change: the request before it, the request that makes it, and a name.
struct Change {
  std::string name;
  Json before, after;
};

/// The flag switched alone, both ways, and with each flag after it in the list: both away from
/// their defaults, both back, and the one away for the other.
std::vector<Change> changesOf(size_t first) {
  const Flag& one = flags[first];
  const auto away = [](const Flag& flag) { return std::pair(flag.field, !flag.byDefault); };
  std::vector<Change> changes = {
      {Mox::concat(one.field, " switched"), request({}), request({away(one)})},
      {Mox::concat(one.field, " switched back"), request({away(one)}), request({})},
  };
  for (size_t second = first + 1; second < std::size(flags); ++second) {
    const Flag& other = flags[second];
    const std::string both = Mox::concat(one.field, " and ", other.field);
    changes.push_back({both + " switched", request({}), request({away(one), away(other)})});
    changes.push_back({both + " switched back", request({away(one), away(other)}), request({})});
    changes.push_back({both + " swapped", request({away(one)}), request({away(other)})});
    changes.push_back({both + " swapped back", request({away(other)}), request({away(one)})});
  }
  return changes;
}

struct Case {
  size_t flag;
  bool whileDown;
};

class SystemAceWatchTest : public SwitchTest {
 protected:
  static std::vector<WatchedPacket> probes() {
    std::vector<WatchedPacket> probes;
    for (const char* port : {"Ethernet1", "Ethernet9"}) {
      for (const char* packet : packets) probes.push_back({port, Json::parse(packet)});
    }
    return probes;
  }

  /// Packets to the switch from and to the controller's ports, and some between them, and
  /// micro-BFD's packets to each local address, on each chip.
  static std::vector<WatchedPacket> controllerProbes() {
    std::vector<WatchedPacket> watched;
    for (const char* port : {"Ethernet1", "Ethernet9"}) {
      for (const char* way : {R"("routed":true,"destination":"receive",)", ""}) {
        for (U32 tcp : {9979, 9980, 9981, 9982, 9983, 50003, 50004, 50005}) {
          for (const char* side : {"srcPort", "dstPort"}) {
            watched.push_back(
                {port, Json::parse(Mox::format(R"({"dst":"10.0.0.1",%s"proto":6,"%s":%d})", way,
                                               side, tcp))});
          }
        }
      }
      for (const char* dst : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        watched.push_back({port, {{"dst", dst}, {"proto", 17}, {"dstPort", 6784}, {"ttl", 255}}});
      }
      // A packet from one rule's port to another's meets two entries, and the higher decides.
      for (U32 src : {9979, 9980, 50003, 50004, 50005}) {
        for (U32 dst : {9979, 9983, 50003, 50004, 50005}) {
          if (src == dst) continue;
          watched.push_back({port,
                             {{"dst", "10.0.0.1"},
                              {"routed", true},
                              {"destination", "receive"},
                              {"proto", 6},
                              {"srcPort", src},
                              {"dstPort", dst}}});
        }
      }
    }
    return watched;
  }

  /// A result that a probe may have for a while between its old one and its new one.
  using Between = std::function<bool(const Json& before, const Json& middle, const Json& after)>;

  /// The probes that did not go straight from their old result to their new one through `change`,
  /// or by one result that `between` accepts.
  std::vector<std::string> crooked(const std::vector<WatchedPacket>& probes,
                                   const std::function<void()>& change,
                                   const Between& between = {}) {
    const std::vector<Json> before = results(probes);
    watch(probes);
    change();
    const Json seen = watched()["seen"];
    unwatch();
    const std::vector<Json> after = results(probes);
    std::vector<std::string> crooked;
    for (size_t i = 0; i < probes.size(); ++i) {
      const Json straight =
          before[i] == after[i] ? Json::array({before[i]}) : Json::array({before[i], after[i]});
      const bool byWayOf = between && seen[i].size() == 3 && seen[i][0] == before[i] &&
                           seen[i][2] == after[i] && between(before[i], seen[i][1], after[i]);
      if (seen[i] != straight && !byWayOf) {
        crooked.push_back(
            Mox::concat(probes[i].in, " ", probes[i].packet.dump(), ": ", seen[i].dump()));
      }
    }
    return crooked;
  }

  /// Kills the agent at each store to the shadow of the change from `before` to `after`, and
  /// checks what the start that follows leaves; `name` names the fresh start to compare with.
  void dieAtEveryStoreOf(History& history, const Json& before, const Json& after, const char* name);

  /// The virtual router's address changed again and again, live and while the agent is down, with
  /// frames from each address watched; `between` as for `crooked`. The switch then reads as a
  /// fresh start of its history, named `name`, now and after plain restarts.
  void moveTheVirtualMac(History& history, const char* name, const Between& between);
};

class SystemAceSwitchTest : public SystemAceWatchTest, public testing::WithParamInterface<Case> {};

TEST_P(SystemAceSwitchTest, EveryPacketGoesFromItsOldResultToItsNewOnce) {
  const Case& param = GetParam();
  History history(*this);
  boot({"jericho", "arad"});
  const std::vector<WatchedPacket> watched = probes();
  for (const Change& change : changesOf(param.flag)) {
    SCOPED_TRACE(change.name);
    must(change.before);
    EXPECT_THAT(crooked(watched,
                        [&] {
                          if (param.whileDown) killAgent();
                          must(change.after);
                          if (param.whileDown) restart();
                        }),
                testing::IsEmpty());
  }
  std::vector<Probe> fresh;
  for (const WatchedPacket& p : watched) fresh.push_back({.in = p.in, .packet = p.packet});
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh,
                                         Mox::concat("system-aces-", flags[param.flag].field));
  verify();
}

void SystemAceWatchTest::moveTheVirtualMac(History& history, const char* name,
                                           const Between& between) {
  const char* const sources[] = {"02:00:00:00:aa:01", "02:00:00:00:aa:02", "00:00:00:00:00:00"};
  std::vector<WatchedPacket> watched;
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    for (const char* source : sources) {
      for (U32 etherType : {0x0806, 0x0800}) {
        watched.push_back(
            {port,
             {{"srcMac", source}, {"dstMac", "02:00:00:00:00:07"}, {"etherType", etherType}}});
      }
    }
  }
  const Json first = {{"op", "virtualRouter"}, {"mac", sources[0]}};
  const Json second = {{"op", "virtualRouter"}, {"mac", sources[1]}};
  const Json none = {{"op", "virtualRouter"}};
  must(first);
  const std::pair<const Json*, bool> changes[] = {{&second, false}, {&none, false}, {&first, false},
                                                  {&second, true},  {&none, false}, {&first, true},
                                                  {&none, true},    {&second, true}};
  for (const auto& [change, whileDown] : changes) {
    SCOPED_TRACE(Mox::concat(change->dump(), whileDown ? " while the agent was down" : ""));
    const std::vector<Json> before = results(watched);
    EXPECT_THAT(crooked(
                    watched,
                    [&] {
                      if (whileDown) killAgent();
                      must(*change);
                      if (whileDown) restart();
                    },
                    between),
                testing::IsEmpty());
    EXPECT_NE(results(watched), before);
  }
  std::vector<Probe> fresh;
  for (const WatchedPacket& p : watched) fresh.push_back({.in = p.in, .packet = p.packet});
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, name);
  verify();
}

// The snoop of what the virtual router sends is rewritten in place for its new address: each frame
// goes from its old result to its new one once, live and at the start after a change while the
// agent was down.
TEST_F(SystemAceWatchTest, TheVirtualMacSnoopMovesEveryFrameOnce) {
  History history(*this);
  boot({"jericho", "arad"});
  must(R"({"op":"tcamProfile","vxlanRouting":true})");
  moveTheVirtualMac(history, "virtual-mac-snoop", {});
}

// With the control-plane policy, the class that polices the virtual router's IPv4 frames follows
// the address too, in a database of its own, one write apart from the snoop: such a frame goes
// from its old result to its new one with at most its snoop or its policer moved between, and
// every other frame straight.
TEST_F(SystemAceWatchTest, TheVirtualMacSnoopAndItsControlPlaneClassMoveEachOnce) {
  History history(*this);
  must(R"({"op":"switch","chips":[{"family":"jericho","ports":8},{"family":"arad","ports":8}],
           "pdp":true})");
  must(R"({"op":"tcamProfile","vxlanRouting":true})");
  must(R"({"op":"pdpPolicy","name":"cp","classes":"default"})");
  for (const char* intf : {"Ethernet1", "Ethernet9"}) {
    must({{"op", "pdpBind"}, {"intf", intf}, {"policy", "cp"}});
  }
  // The result with the snoop's fields, or the policy's, as they are after, and the rest before.
  const auto moved = [](const Json& before, const Json& after, bool policy) {
    Json middle = before;
    for (const Json* from : {&before, &after}) {
      for (const auto& [field, value] : from->items()) {
        const bool ofPolicy = field.starts_with("pdp");
        if ((field == "virtualMacPolicer" && !policy) || (ofPolicy && policy)) {
          if (after.contains(field)) {
            middle[field] = after[field];
          } else {
            middle.erase(field);
          }
        }
      }
    }
    return middle;
  };
  moveTheVirtualMac(history, "virtual-mac-snoop-policy",
                    [&](const Json& before, const Json& middle, const Json& after) {
                      return middle == moved(before, after, false) ||
                             middle == moved(before, after, true);
                    });
}

// The controller's entries follow its ports, and the micro-BFD entry the local address, in their
// places: each packet goes from its old result to its new one once, live and at the start after a
// change while the agent was down.
TEST_F(SystemAceWatchTest, TheControllersPortsAndTheBfdAddressMoveEveryPacketOnce) {
  History history(*this);
  boot({"jericho", "arad"});
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet2","Ethernet10"]})");
  must(R"({"op":"bfdPerLink","intf":"Port-Channel1","mode":"microBfd"})");
  const std::vector<WatchedPacket> watched = controllerProbes();
  // Each side also stops, and starts, as the heartbeat port changes. A port's entries rewritten in
  // their place for another port match for a moment neither (9980 to 9983 takes in 9981 and 9982).
  const Json changes[] = {
      Json::parse(R"({"op":"controller","port":9979,"clientPort":50003,"heartbeatPort":50004})"),
      Json::parse(R"({"op":"controller","clientPort":50003,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":9979,"clientPort":50003,"heartbeatPort":50004})"),
      Json::parse(R"({"op":"controller","port":9979,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":9979,"clientPort":50003,"heartbeatPort":50004})"),
      // The controller's port and the heartbeat port changed in one request need two spare
      // places (`ControllerOrder.TwoPortsChangedTogetherNeedTwoSparePlaces`).
      Json::parse(R"({"op":"controller","port":9980,"clientPort":50003,"heartbeatPort":50004})"),
      Json::parse(R"({"op":"controller","port":9980,"clientPort":50003,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":9983,"clientPort":50003,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","clientPort":50003,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":9979,"clientPort":50004,"heartbeatPort":50005})"),
      // Ports swapped between rules, held meanwhile by a copy in a micro-BFD place: the
      // controller's and its client's, then a side's and the heartbeat's, then all three turned
      // round at once.
      Json::parse(R"({"op":"controller","port":50004,"clientPort":9979,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":50005,"clientPort":9979,"heartbeatPort":50004})"),
      Json::parse(R"({"op":"controller","port":50004,"clientPort":50005,"heartbeatPort":9979})"),
      Json::parse(R"({"op":"controller","port":9979,"clientPort":50004,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"bfd","localAddress":"10.0.0.2"})"),
      Json::parse(R"({"op":"bfd","localAddress":"10.0.0.3"})"),
      // With both micro-BFD places taken, the copy goes where the client's rules, off, would be.
      Json::parse(R"({"op":"controller","port":9979,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":50005,"heartbeatPort":9979})"),
      Json::parse(R"({"op":"controller","port":9979,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":9979,"clientPort":50004,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"bfd"})"),
  };
  for (bool whileDown : {false, true}) {
    for (const Json& change : changes) {
      SCOPED_TRACE(Mox::concat(change.dump(), whileDown ? " while the agent was down" : ""));
      EXPECT_THAT(crooked(watched,
                          [&] {
                            if (whileDown) killAgent();
                            must(change);
                            if (whileDown) restart();
                          }),
                  testing::IsEmpty());
    }
  }
  must(changes[6]);
  must(changes[9]);
  std::vector<Probe> fresh;
  for (const WatchedPacket& p : watched) fresh.push_back({.in = p.in, .packet = p.packet});
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, "controller-and-bfd");
  verify();
}

// With micro-BFD's two places and the controller's six all taken, no place is spare for a key
// that an entry leaves while it is rewritten, and no order takes every packet of a swap, or of a
// port moved, straight: each key needs a place at every moment, and a place rewritten holds none
// for a moment. The order written has a packet of a port that changes meet, once at most, the
// receive trap or the trap of another controller rule between its old trap and its new one; every
// other packet goes straight, live and at the start after a change while the agent was down.
TEST_F(SystemAceWatchTest, TheControllersPortsSwappedWithoutASparePlaceStrayOnceAtMost) {
  History history(*this);
  boot({"jericho", "arad"});
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet2","Ethernet10"]})");
  must(R"({"op":"bfdPerLink","intf":"Port-Channel1","mode":"microBfd"})");
  must(R"({"op":"bfd","localAddress":"10.0.0.2"})");
  const std::vector<WatchedPacket> watched = controllerProbes();
  const Json changes[] = {
      Json::parse(R"({"op":"controller","port":9979,"clientPort":50004,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":50004,"clientPort":9979,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":50005,"clientPort":9979,"heartbeatPort":50004})"),
      Json::parse(R"({"op":"controller","port":50004,"clientPort":50005,"heartbeatPort":9979})"),
      Json::parse(R"({"op":"controller","port":9979,"clientPort":50004,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":9980,"clientPort":50004,"heartbeatPort":50005})"),
  };
  must(changes[0]);
  for (bool whileDown : {false, true}) {
    for (const Json& change : changes) {
      SCOPED_TRACE(Mox::concat(change.dump(), whileDown ? " while the agent was down" : ""));
      EXPECT_THAT(crooked(
                      watched,
                      [&] {
                        if (whileDown) killAgent();
                        must(change);
                        if (whileDown) restart();
                      },
                      [](const Json&, const Json& middle, const Json&) {
                        const U32 trap = middle.value("trap", 0);
                        return middle.size() == 2 && middle["verdict"] == "permit" &&
                               (trap == 230 || trap == 231 || trap == 255);
                      }),
                  testing::IsEmpty());
    }
  }
  std::vector<Probe> fresh;
  for (const WatchedPacket& p : watched) fresh.push_back({.in = p.in, .packet = p.packet});
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, "controller-no-spare");
  verify();
}

// An agent that dies at any store of a swap of the controller's ports to the shadow leaves no copy
// that held a key meanwhile: the start that follows gives every packet the trap of the swapped
// ports, with the entries of a fresh start.
void SystemAceWatchTest::dieAtEveryStoreOf(History& history, const Json& before, const Json& after,
                                           const char* name) {
  std::vector<WatchedPacket> probes;
  for (const char* port : {"Ethernet1", "Ethernet9"}) {
    for (U32 src : {0, 9979, 50004, 50005}) {
      for (U32 dst : {0, 9979, 50004, 50005}) {
        if (src == dst) continue;
        Json packet = {
            {"dst", "10.0.0.1"}, {"routed", true}, {"destination", "receive"}, {"proto", 6}};
        if (src != 0) packet["srcPort"] = src;
        if (dst != 0) packet["dstPort"] = dst;
        probes.push_back({port, packet});
      }
    }
  }
  must(before);
  const std::vector<Json> unswapped = results(probes);
  must(after);
  const std::vector<Json> swapped = results(probes);
  const Json entries = tcamEntries(*this);
  bool killed = true;
  for (U32 store = 1; killed && !HasFailure(); ++store) {
    SCOPED_TRACE(Mox::concat("dead at store ", store));
    must(before);
    killed = killAtStore(store, [&] { must(after); });
    restart();
    // The request took effect wholly or not at all.
    const std::vector<Json> now = results(probes);
    EXPECT_TRUE(now == swapped || now == unswapped) << Json(now).dump();
    EXPECT_EQ(tcamEntries(*this), entries);
    must(after);
    EXPECT_EQ(results(probes), swapped);
  }
  std::vector<Probe> fresh;
  for (const WatchedPacket& p : probes) fresh.push_back({.in = p.in, .packet = p.packet});
  expectAsAfreshNowAndAfterPlainRestarts(*this, history, fresh, name);
  verify();
}

TEST_F(SystemAceWatchTest, ADeathInASwapOfTheControllersPortsLeavesNoCopy) {
  History history(*this);
  boot({"jericho", "arad"});
  dieAtEveryStoreOf(history,
                    Json::parse(R"({"op":"controller","port":9979,"heartbeatPort":50004})"),
                    Json::parse(R"({"op":"controller","port":50004,"heartbeatPort":9979})"),
                    "controller-swap-death");
}

// With one spare place, the swap of the controller's port and its client's lends the heartbeat's
// places on the way: a death there too leaves the entries of a fresh start.
TEST_F(SystemAceWatchTest, ADeathInASwapThatLendsAPlaceLeavesNoCopy) {
  History history(*this);
  boot({"jericho", "arad"});
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet2","Ethernet10"]})");
  must(R"({"op":"bfdPerLink","intf":"Port-Channel1","mode":"microBfd"})");
  dieAtEveryStoreOf(
      history,
      Json::parse(R"({"op":"controller","port":9979,"clientPort":50004,"heartbeatPort":50005})"),
      Json::parse(R"({"op":"controller","port":50004,"clientPort":9979,"heartbeatPort":50005})"),
      "controller-lent-death");
}

std::vector<Case> cases() {
  std::vector<Case> cases;
  for (bool whileDown : {false, true}) {
    for (size_t flag = 0; flag < std::size(flags); ++flag) cases.push_back({flag, whileDown});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Switched, SystemAceSwitchTest, testing::ValuesIn(cases()),
                         [](const auto& info) {
                           return Mox::concat(flags[info.param.flag].field,
                                              info.param.whileDown ? "WhileDown" : "Live");
                         });

}  // namespace
