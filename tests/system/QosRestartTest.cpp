/*
 * Restarts the agent of a simulated switch while QoS maps are bound, and checks what the chip does
 * with packets and which entries it holds. The tests follow one path: maps are configured and
 * bound, the agent is killed or restarted, often with changes made while it is down, and then
 * marks, rates and entry counts are compared with the configuration. Where nothing changed, the
 * raw entry words are taken before the restart and must be equal after it. Many tests end by
 * unbinding the maps, which shows that the restored state can also be released.
 */
#include "acl/AradAclSm.h"
#include "engines/KytCommonSmData.h"
#include "jub/CodefBase.h"
#include "qos/QosHelperBase.h"
#include "system/QosTest.h"

namespace {

class QosRestartTest : public QosTest {
 public:
  // The quantum is a static setting that one test changes; put back here, it does not reach later
  // tests of the process, even when that test ends early at an ASSERT.
  ~QosRestartTest() override {
    Jub::CodefBase::defaultBacklogQuantumIs(Jub::CodefBase::standardQuantum);
  }

  /// "both" is on Ethernet2 and Ethernet3, and "other" on Ethernet4.
  void startWithMaps(const char* family = "jericho") {
    start({family});
    policy("both", bothClasses());
    policy("other", {marking("ipv4", "dns", 3, 5000)});
    apply("Ethernet2", "both");
    apply("Ethernet3", "both");
    apply("Ethernet4", "other");
  }

  static std::vector<Json> bothClasses() {
    return {marking("ipv4", "web", 1, 1000), marking("ipv6", "web", 2, 2000)};
  }

  void expectBoth(const std::string& intf) {
    SCOPED_TRACE(intf);
    EXPECT_EQ(dscp(intf, web4), 1);
    EXPECT_EQ(dscp(intf, web6), 2);
    EXPECT_NEAR(rate(intf, web4), 1000, 20);
    EXPECT_NEAR(rate(intf, web6), 2000, 20);
  }

  /// The keys and actions of the valid entries, with their places.
  std::vector<U32> entryWords() {
    const Sim::Chip& chip = sim().chip(0);
    std::vector<U32> words;
    for (U32 bank = 0; bank < chip.largeBanks; ++bank) {
      for (U32 offset = 0; offset < chip.bankSize(bank); ++offset) {
        if (!chip.entryValid(bank, offset)) continue;
        // Bank and offset are part of the words, so an entry that moved counts as changed. A bank
        // has two action memories: bank 3 reads 6 and 7.
        words.insert(words.end(), {bank, offset, chip.actionWord(2 * bank, offset),
                                   chip.actionWord(2 * bank + 1, offset)});
        for (U32 line : {0, 1}) {
          const auto key = chip.entry(Sim::Table::tcam, chip.valueLine(bank, offset) + line);
          words.insert(words.end(), key.begin(), key.end());
        }
      }
    }
    return words;
  }

  /// Shows that the restored state gives everything back.
  void unbindAll() {
    verify();
    for (U32 n = 1; n <= 5; ++n) apply(port(n), "");
    expectClean();
  }
};

TEST_F(QosRestartTest, UnchangedMapsAreNeverTouched) {
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    startWithMaps(family);
    const auto entries = entryWords();
    const auto meters = meterWords();

    // Both snapshots precede the restart. Probing after each step shows that marks and rates hold
    // during the restore as well as at its end.
    beginRestart();
    while (step() && !HasFailure()) expectBoth("Ethernet3");
    EXPECT_EQ(status()["start"], "warm");
    EXPECT_EQ(stateOf("both"), "installed");
    EXPECT_EQ(entryWords(), entries);
    EXPECT_EQ(meterWords(), meters);

    // After the restore the map must still be known to have two users: unbinding Ethernet2 may not
    // take it from Ethernet3.
    apply("Ethernet2", "");
    expectBoth("Ethernet3");
    unbindAll();
  }
}

TEST_F(QosRestartTest, AMapEditedMeanwhileLosesItsOldEntriesAndTypes) {
  startWithMaps();
  killAgent();
  policy("both", {marking("ipv4", "dns", 7, 3000)});
  acl("ipv4", "dns", R"([{"action":"permit","proto":17}])");
  apply("Ethernet3", "");
  restart();
  EXPECT_EQ(dscp("Ethernet2", dns4), 7);
  EXPECT_NEAR(rate("Ethernet2", dns4), 3000, 30);
  EXPECT_EQ(dscp("Ethernet2", web4), unmarked);
  EXPECT_EQ(dscp("Ethernet2", web6), unmarked);
  EXPECT_EQ(dscp("Ethernet3", dns4), unmarked);
  EXPECT_EQ(dscp("Ethernet4", R"({"dst":"10.0.0.1","proto":17})"), 3);
  // Both maps now have one IPv4 class of one rule, which takes two entries: 2 + 2 = 4. Anything
  // above that would be left from the IPv6 class that was dropped.
  EXPECT_EQ(validEntries(), 4u);
  unbindAll();
}

TEST_F(QosRestartTest, AnEditKeepsTheVlanDataThatItHasRebuilt) {
  start();
  must(R"({"op":"tcamProfile","name":"qos"})");
  const auto withVlan = [&](U32 mark) {
    policy("p", {{{"name", "one"}, {"vlan", 1}, {"dscp", mark}},
                 marking("ipv4", "web", 1),
                 marking("ipv6", "web", 2)});
  };
  withVlan(10);
  apply("Ethernet1", "p");
  killAgent();
  withVlan(11);
  restart();
  // The VLAN class stands first, so web4 and web6 get its mark of 11 rather than 1 or 2, and
  // nonIp, which no ACL class matches, gets it too.
  for (const char* packet : {web4, web6, nonIp}) EXPECT_EQ(dscp("Ethernet1", packet), 11);
  unbindAll();
}

TEST_F(QosRestartTest, PortsMovedAddedAndRemovedMeanwhile) {
  startWithMaps();
  killAgent();
  apply("Ethernet1", "both");
  apply("Ethernet2", "other");
  apply("Ethernet4", "");
  restart();
  expectBoth("Ethernet1");
  expectBoth("Ethernet3");
  EXPECT_EQ(dscp("Ethernet2", web4), unmarked);
  EXPECT_NEAR(rate("Ethernet2", dns4), 5000, 50);
  EXPECT_EQ(dscp("Ethernet4", dns4), unmarked);
  verify();

  killAgent();
  // The map goes while Ethernet1 and Ethernet3 are bound to it. What remains is "other" on
  // Ethernet2, with its two entries.
  must(R"({"op":"qosPolicy","name":"both","classes":null})");
  restart();
  EXPECT_EQ(dscp("Ethernet3", web4), unmarked);
  EXPECT_EQ(validEntries(), 2u);
  unbindAll();
}

TEST_F(QosRestartTest, APortMovedToAMapThatWaitsForABankKeepsItsQosProgram) {
  start();
  policy("old", {marking("ipv4", "web", 1)});
  policy("new", {marking("ipv6", "web", 2)});
  for (U32 n : {1, 2}) apply(port(n), "old");
  killAgent();
  apply("Ethernet1", "new");
  apply("Ethernet2", "");
  restart();
  EXPECT_EQ(dscp("Ethernet1", web6), 2);
  EXPECT_TRUE(runsQos(1));
  EXPECT_FALSE(runsQos(2));
}

TEST_F(QosRestartTest, AChipsClaimedPortsLeaveWhileOthersAreStillToCome) {
  Jub::CodefBase::defaultBacklogQuantumIs(0);
  start({"arad", "arad"}, 4);
  policy("p", {marking("ipv4", "web", 1, 1000)});
  policy("other", {marking("ipv4", "web", 3, 5000)});
  for (U32 n = 1; n <= 8; ++n) apply(port(n), "p");

  // The ports of a chip that the restore has come to, or those that it has not.
  const auto ports = [&](U32 fap, bool claimed) {
    std::vector<std::string> found;
    for (U32 n = 4 * fap + 1; n <= 4 * fap + 4; ++n) {
      const auto& acsd = *aclSm().qosHelper()->acsd();
      if (acsd.intf(Wevin::IntfId(port(n))) == claimed) found.push_back(port(n));
    }
    return found;
  };
  beginRestart();
  // Steps until both chips have a claimed port; running out of steps first fails the test. One
  // chip must then still have ports to come, and that one is used.
  while (!host().agentWorking() || ports(0, true).empty() || ports(1, true).empty()) {
    ASSERT_TRUE(step());
  }
  const U32 fap = ports(0, false).empty() ? 1 : 0;
  const auto early = ports(fap, true);
  const auto late = ports(fap, false);
  ASSERT_FALSE(late.empty());

  // The other map takes the profile that the last of them gives back.
  for (const std::string& intf : early) submit(applyRequest(intf, ""));
  submit(applyRequest(early.back(), "other"));
  settle();
  EXPECT_NEAR(rate(early.back(), web4), 5000, 50);
  EXPECT_NEAR(rate(late.back(), web4), 1000, 20);
  verify();
}

// Names that a host of an earlier version took.
TEST_F(QosRestartTest, AMapWithANameTooLongForItsRecordIsProgrammedAnew) {
  start();
  for (U32 n : {1, 2}) {
    const std::string name = Mox::concat("short", n);
    policy(name, bothClasses());
    apply(port(n), name);
    // The names are 71 characters long and differ in the last one, so cutting them to a record's
    // size would make them equal. renameStored() puts them past the host's limit of 52.
    renameStored(name, std::string(70, 'x') + std::to_string(n));
  }
  restart();
  ASSERT_EQ(stateOf(std::string(70, 'x') + "2"), "installed");
  const U32 entries = validEntries();
  // The second restart runs on what the first programmed; an equal count shows that the old
  // entries were replaced and not added to.
  restart();
  expectBoth("Ethernet1");
  expectBoth("Ethernet2");
  EXPECT_EQ(validEntries(), entries);
  unbindAll();
}

// The longest name that the host takes fits the records of a map's class ACLs, and an ACL's.
TEST_F(QosRestartTest, NamesAtTheHostsLimitAreNeverTouched) {
  start();
  const std::string longest(52, 'x');
  policy(longest, bothClasses());
  apply("Ethernet3", longest);
  acl("ipv4", longest, R"([{"action":"deny","proto":17},{"action":"permit"}])");
  bind("Ethernet3", "ipv4", "in", longest);
  const auto entries = entryWords();

  beginRestart();
  while (step() && !HasFailure()) {
    expectBoth("Ethernet3");
    EXPECT_FALSE(permits("Ethernet3", dns4));
  }
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(entryWords(), entries);
  verify();
}

TEST_F(QosRestartTest, MapsWithPolicyIdsAreProgrammedAnewAndLeaveNothingBehind) {
  start();
  policy("gone", {marking("ipv4", "dns", 3, 5000), marking("ipv6", "dns", 3)});
  policy("both", bothClasses());
  vlan(10, {"Ethernet1"});
  must(R"({"op":"subIntf","intf":"Ethernet2.1"})");
  apply("Vlan10", "gone");
  apply("Ethernet2.1", "both");
  killAgent();
  apply("Vlan10", "both");
  restart();
  expectBoth("Vlan10");
  expectBoth("Ethernet2.1");
  EXPECT_EQ(dscp("Vlan10", dns4), unmarked);
  // The VLAN and the sub-interface do not share: "both" takes two IPv4 and four IPv6 entries for
  // each of them, twelve together.
  EXPECT_EQ(validEntries(), 2u * 6);
  apply("Vlan10", "");
  apply("Ethernet2.1", "");
  expectClean();
}

// A policy id's entries have no record, and the restart gives their banks back as they are. They
// are not searched there, and the bank is wiped before it serves anyone again.
TEST_F(QosRestartTest, ABankGivenBackAtTheRestartComesBackWithoutItsOldEntries) {
  start();
  must(R"({"op":"subIntf","intf":"Ethernet2.1"})");
  policy("both", bothClasses());
  apply("Ethernet2.1", "both");
  killAgent();
  apply("Ethernet2.1", "");
  restart();
  EXPECT_EQ(dscp("Ethernet2.1", web6), unmarked);

  policy("other", {marking("ipv4", "dns", 3), marking("ipv6", "dns", 4)});
  apply("Ethernet2.1", "other");
  const Sim::Chip& chip = sim().chip(0);
  U32 valid = 0;
  for (U32 bank = 0; bank < chip.largeBanks; ++bank) {
    for (U32 offset = 0; offset < chip.bankSize(bank); ++offset) {
      valid += chip.entryValid(bank, offset);
    }
  }
  // Counting over the large banks finds an old entry wherever it was left; the sum must equal
  // validEntries().
  EXPECT_EQ(valid, validEntries());
  EXPECT_EQ(dscp("Ethernet2.1", web4), unmarked);
  EXPECT_EQ(dscp("Ethernet2.1", web6), unmarked);
  EXPECT_EQ(dscp("Ethernet2.1", dns6), 4);
  apply("Ethernet2.1", "");
  expectClean();
}

TEST_F(QosRestartTest, APortsEntriesAreNotMistakenForThoseOfAnEqualPolicyId) {
  start({"arad"});
  policy("small", {marking("ipv4", "web", 1)});
  policy("svi", {marking("ipv4", "dns", 3)});
  vlan(10, {"Ethernet1"});
  apply("Ethernet2", "small");
  apply("Vlan10", "small");
  // Unbound first, so that "svi" takes the entries that "small" leaves.
  apply("Vlan10", "");
  apply("Vlan10", "svi");
  apply("Ethernet2", "");

  // This map gets number 2, and all of the bank around the two entries of policy id 2.
  Json rules = Json::array();
  for (U32 n = 1; n <= 1021; ++n)
    rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", n}});
  acl("ipv4", "big", rules);
  policy("split", {marking("ipv4", "big", 5)});
  apply("Ethernet2", "split");
  const Json last = R"({"dst":"10.0.0.1","proto":6,"dstPort":1021})";
  // Offsets 0 to 1022 are 1023 places, and 1021 rules fill all but two of them: the entries of
  // "svi" lie in between, in the same bank.
  ASSERT_EQ(probe("Ethernet2", last).hit(Sim::Database::dbIpQos)->offset, 1022u);

  restart();
  EXPECT_EQ(dscp("Ethernet2", last), 5);
  EXPECT_EQ(dscp("Vlan10", dns4), 3);
}

TEST_F(QosRestartTest, AKillAtAnyStoreOfABindingIsMadeGood) {
  // Kills at store 1, 6, 11 and so on, each from a wiped switch. The loop ends with the first run
  // that finishes the binding before store n, after that run too has been checked.
  for (U32 n = 1; !HasFailure(); n += 5) {
    SCOPED_TRACE(n);
    wipe();
    boot();
    acl("ipv4", "web", R"([{"action":"permit","proto":6,"dstPort":80}])");
    acl("ipv6", "web", R"([{"action":"permit","proto":6,"dstPort":80}])");
    policy("both", bothClasses());
    const bool killed = killAtStore(n, [&] {
      submit(applyRequest("Ethernet1", "both"));
      settle();
    });
    restart();
    // The binding is applied again because the kill may have come at any stage of it.
    apply("Ethernet1", "both");
    expectBoth("Ethernet1");
    EXPECT_EQ(validEntries(), 6u);
    apply("Ethernet1", "");
    expectClean();
    if (!killed) break;
  }
}

}  // namespace
