// On a PBR policy of many classes, each steering to a next hop of its own, a next hop's or a
// group's change moves the steering of the class that names it alone, and rewrites that class's
// actions alone: also after a warm restart, and on a chip that was away meanwhile.

#include "acl/AradAclSm.h"
#include "entrymgr/EntryRequest.h"
#include "system/FreshSwitch.h"

namespace {

constexpr int classCount = 40;
/// The last class steers to the group "g", the others each to a next hop of their own.
constexpr int groupClass = classCount - 1;
/// What `steering` answers for a packet that the policy matches and leaves to routing.
constexpr int leftAlone = -1;
/// The ports of the policy, one on each chip.
const char* const ports[] = {"Ethernet1", "Ethernet9"};

std::string address(int n) { return Mox::concat("198.18.0.", n + 1); }
Json packetOf(int n) { return {{"dst", Mox::concat("10.0.", n, ".1")}, {"proto", 6}}; }

class PbrNexthopChangeTest : public SwitchTest {
 protected:
  /// The n-th class matches 10.0.n.0/24 and steers to FEC 100 + n.
  void configure() {
    boot({"jericho", "arad"}, 8);
    expected_.assign(classCount, leftAlone);
    Json classes = Json::array();
    for (int n = 0; n < classCount; ++n) {
      const std::string name = Mox::concat("c", n);
      Json rules = Json::array(
          {{{"action", "permit"}, {"proto", 6}, {"dst", Mox::concat("10.0.", n, ".0/24")}}});
      Json matches = Json::array({{{"type", "ipv4"}, {"acl", name}}});
      // The first class has two rules and an IPv6 match as well.
      if (n == 0) {
        rules.push_back({{"action", "permit"}, {"proto", 17}, {"dst", "10.0.0.0/24"}});
        matches.push_back(
            {{"type", "ipv6"}, {"rules", {{{"action", "permit"}, {"dst", "2001:db8::/64"}}}}});
      }
      acl("ipv4", name, rules);
      must({{"op", "pbrClass"}, {"name", name}, {"match", matches}});
      if (n == groupClass) {
        resolveGroup(100 + n);
        classes.push_back({{"class", name}, {"nexthopGroup", "g"}});
      } else {
        resolve(n, 100 + n);
        classes.push_back({{"class", name}, {"nexthop", address(n)}});
      }
    }
    must({{"op", "pbrPolicy"}, {"name", "p"}, {"classes", classes}});
    for (const char* port : ports) {
      must({{"op", "routedPort"}, {"intf", port}, {"routed", true}});
      must({{"op", "pbrBind"}, {"intf", port}, {"policy", "p"}});
    }
  }

  /// The next hop of the n-th class; a null FEC leaves it unresolved.
  void resolve(int n, const Json& fec) {
    must({{"op", "nexthop"}, {"address", address(n)}, {"fec", fec}});
    expected_.at(n) = fec.is_null() ? leftAlone : fec.get<int>();
  }
  void resolveGroup(int fec) {
    must({{"op", "nexthopGroup"}, {"name", "g"}, {"fec", fec}});
    expected_.at(groupClass) = fec;
  }

  int steering(const char* port, const Json& packet) {
    return lookup(port, packet).value("nexthop", leftAlone);
  }
  static std::vector<Json> firstClassPackets() {
    return {{{"dst", "10.0.0.1"}, {"proto", 17}}, {{"dst", "2001:db8::1"}, {"proto", 6}}};
  }

  /// Every class's packet at both ports goes where its next hop is now, and nowhere else; so do
  /// the first class's other packets.
  void expectSteering(const std::string& when) {
    for (const char* port : ports) {
      for (int n = 0; n < classCount; ++n) {
        EXPECT_EQ(steering(port, packetOf(n)), expected_[n])
            << when << ", class " << n << " at " << port;
      }
      for (const Json& packet : firstClassPackets()) {
        EXPECT_EQ(steering(port, packet), expected_[0]) << when << ", " << packet << " at " << port;
      }
    }
  }

  static std::vector<Probe> probes() {
    std::vector<Probe> probes;
    for (const char* port : ports) {
      for (int n = 0; n < classCount; ++n) probes.push_back({.in = port, .packet = packetOf(n)});
      for (const Json& packet : firstClassPackets())
        probes.push_back({.in = port, .packet = packet});
    }
    return probes;
  }

  /// By class: the FEC, or `leftAlone`.
  std::vector<int> expected_;
};

TEST_F(PbrNexthopChangeTest, AChangedNexthopMovesItsOwnClassAlone) {
  History history(*this);
  configure();
  expectSteering("at the start");

  // One action row for the one entry of the class; no key, and no other class's action.
  const std::map<Sim::Table, U32> oneAction{{Sim::Table::action, 1}};
  for (int n : {classCount / 2, groupClass - 1}) {
    EXPECT_EQ(rowsChangedBy([&] { resolve(n, 5000 + n); }), oneAction) << "class " << n;
    expectSteering(Mox::concat("class ", n, " resolved again"));
  }
  // The first class's three entries.
  EXPECT_EQ(rowsChangedBy([&] { resolve(0, 5000); }),
            (std::map<Sim::Table, U32>{{Sim::Table::action, 3}}));
  expectSteering("class 0 resolved again");
  EXPECT_EQ(rowsChangedBy([&] { resolveGroup(7000); }), oneAction);
  expectSteering("the group resolved again");
  resolve(1, nullptr);
  expectSteering("class 1 unresolved");
  resolve(2, 5002);
  expectSteering("class 2 resolved again beside one unresolved");
  resolve(1, 6001);
  expectSteering("class 1 resolved once more");

  restart();
  expectSteering("after a warm restart");
  EXPECT_EQ(rowsChangedBy([&] { resolve(3, 5003); }), oneAction);
  expectSteering("class 3 resolved again after the restart");

  must({{"op", "chip"}, {"index", 1}, {"present", false}});
  resolve(4, 5004);
  resolveGroup(7001);
  resolve(5, nullptr);
  must({{"op", "chip"}, {"index", 1}, {"present", true}});
  expectSteering("after the second chip came back");

  expectSameAsAfresh(*this, history, probes(), "pbr-nexthop-change");
  verify();
}

}  // namespace
