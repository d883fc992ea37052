// An ACL's life on the chips: sharing, limits, swaps, edits, and waiting for the peers.

#include <random>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "config/AclStatus.h"
#include "config/Bridging.h"
#include "engines/KytCommonSmData.h"
#include "entries/AradAclData.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "system/Leaks.h"
#include "system/SwitchTest.h"
#include "vorn/AclRoute.h"

namespace {

using namespace Hardware::Vorn;
using testing::HasSubstr;
using Wevin::IntfId;

// "a" and "b" each permit one of the first two packets and deny the third.
constexpr auto forA = R"({"dst":"10.0.0.1"})";
constexpr auto forB = R"({"dst":"10.0.0.2"})";
constexpr auto forNeither = R"({"dst":"10.0.0.3"})";
constexpr auto rulesA = R"([{"action":"permit","dst":"10.0.0.1/32"}])";
constexpr auto rulesB = R"([{"action":"permit","dst":"10.0.0.2/32"}])";
constexpr auto anyIpv6 = R"({"dst":"2001:db8::1"})";

// The first chip is of the family under test and the second always a Jericho, with 64 ports each:
// Ethernet1 to Ethernet64 are on chip 0, and the ports from Ethernet65 on are on chip 1.
class AclLifeTest : public SwitchTest, public testing::WithParamInterface<const char*> {
 protected:
  AclLifeTest() {
    boot({GetParam(), "jericho"}, 64);
    acl("ipv4", "a", rulesA);
    acl("ipv4", "b", rulesB);
  }

  static std::string port(int number) { return Mox::concat("Ethernet", number); }

  /// Rule B followed by enough others to need a second bank.
  static Json longRulesB() {
    // Fills up to 2100 rules, which with the final drop make the 2101 valid entries that the tests
    // expect. Rule B stays first, so filterAt still answers "b" for this list.
    Json rules = Json::parse(rulesB);
    while (rules.size() < 2100) rules.push_back({{"action", "deny"}, {"src", "192.0.2.1/32"}});
    return rules;
  }

  /// "a", "b", "open" or "blocked".
  std::string filterAt(const std::string& intf) {
    // This packet must be tried first: a port without an ACL passes all three, and would otherwise
    // be taken for "a". "blocked" means that even the packets of both ACLs are dropped.
    if (permits(intf, forNeither)) return "open";
    return permits(intf, forA) ? "a" : permits(intf, forB) ? "b" : "blocked";
  }

  // Gives the first binding listed for the interface, whatever its type or direction. Without one
  // it gives a null value, whose fields are null too, so a comparison with a state fails instead
  // of throwing.
  Json bindingAt(const std::string& intf) {
    const Json answer = status();
    for (const Json& binding : answer["bindings"]) {
      if (binding["intf"] == intf) return binding;
    }
    return {};
  }

  U32 validEntries(AradTcam::Database db) {
    Sim::Chip& chip = sim().chip(0);
    U32 valid = 0;
    for (U32 bank = 0; bank < Sim::Chip::largeBanks; ++bank) {
      // The setting is a bit mask of the banks that the database holds, bank 0 in the lowest bit.
      // Entries in banks of other databases are left out of the count.
      if (!(chip.settings().banks[db] >> bank & 1)) continue;
      for (U32 offset = 0; offset < chip.bankSize(bank); ++offset)
        valid += chip.entryValid(bank, offset);
    }
    return valid;
  }

  // The IPv4 number takes the lowest five bits of the port's variable. 31 is the number that a
  // block puts there.
  U64 ipv4NumberAt(int portNumber) { return sim().chip(0).keyGenVar(portNumber) & 31; }

  /// Binds a new ACL to one interface after the other, and returns how many were accepted.
  int room(const char* type, const char* dir, const std::function<std::string(int)>& intf) {
    // Stops at the first refusal and leaves the accepted ACLs bound, so the caller goes on with a
    // used-up stock. The limit of 63 lies above the largest stock expected here, 61. The first
    // ACL, "in0" for example, goes to interface number 1.
    int bound = 0;
    for (; bound < 63; ++bound) {
      const std::string name = Mox::concat(dir, bound);
      acl(type, name, "[]");
      if (ask(bindRequest(intf(bound + 1), type, dir, name))["ok"] != true) break;
    }
    return bound;
  }
};

TEST_P(AclLifeTest, PortsOfOneChipShareTheEntriesAndTheNumber) {
  bind("Ethernet1", "ipv4", "in", "a");
  bind("Ethernet2", "ipv4", "in", "a");
  // The one rule and the final drop make two entries, and a second port with the same ACL adds
  // none.
  EXPECT_EQ(validEntries(AradTcam::dbIpPacl), 2u);
  EXPECT_EQ(ipv4NumberAt(1), 1u);
  EXPECT_EQ(ipv4NumberAt(2), 1u);
  EXPECT_EQ(filterAt("Ethernet3"), "open");
  unbind("Ethernet1", "ipv4", "in");
  EXPECT_EQ(filterAt("Ethernet1"), "open");
  EXPECT_EQ(filterAt("Ethernet2"), "a");

  // With the bank allocator held up, the entries must still become invalid as soon as the last
  // port lets go of the ACL, without waiting for an answer about the bank.
  sim().allocator().task().heldIs(true);
  unbind("Ethernet2", "ipv4", "in");
  EXPECT_EQ(validEntries(AradTcam::dbIpPacl), 0u);
  sim().allocator().task().heldIs(false);
  bind("Ethernet1", "ipv4", "in", "b");
  EXPECT_EQ(ipv4NumberAt(1), 2u);
}

TEST_P(AclLifeTest, AChipHasAFixedStockOfNumbers) {
  // The ACLs of one call are still bound when the next begins, so full counts in all four show
  // that each type and direction draws on a stock of its own. Only the MAC stock depends on the
  // chip family.
  EXPECT_EQ(room("ipv4", "in", port), 29);
  EXPECT_EQ(room("ipv4", "out", port), 29);
  EXPECT_EQ(room("ipv6", "in", port), 29);
  EXPECT_EQ(room("mac", "in", port), sim().chip(0).isArad() ? 29 : 61);
}

TEST_P(AclLifeTest, AChipHasAFixedStockOfPolicyIds) {
  const auto subIntf = [](int number) { return Mox::concat("Ethernet1.", number); };
  // One sub-interface more than the 31 ACLs that fit, so that the refusal of the last comes from
  // the stock of ids and not from an interface that does not exist. The IPv6 ACLs are then counted
  // with the IPv4 ones still bound.
  for (int number = 1; number <= 32; ++number) must({{"op", "subIntf"}, {"intf", subIntf(number)}});
  EXPECT_EQ(room("ipv4", "in", subIntf), 31);
  EXPECT_EQ(room("ipv6", "in", subIntf), 27);
}

TEST_P(AclLifeTest, AnAclWithoutANumberNeverReachesThePortsWithoutAnAcl) {
  ASSERT_EQ(room("ipv4", "in", port), 29);
  // The refusal must name the chip that has run out, and Ethernet50, which has no ACL, must stay
  // open: an entry written without a proper number could match the ports that carry none.
  const auto expectRefusedAndHarmless = [this](const char* intf) {
    settle();
    EXPECT_EQ(bindingAt(intf)["code"], 2);
    EXPECT_THAT(bindingAt(intf)["error"].get<std::string>(), HasSubstr(sim().status()->fapName(0)));
    EXPECT_EQ(filterAt("Ethernet50"), "open");
  };
  submit(bindRequest("Ethernet40", "ipv4", "in", "a"));
  expectRefusedAndHarmless("Ethernet40");
  submit(bindRequest("Ethernet41", "ipv4", "in", "a"));
  expectRefusedAndHarmless("Ethernet41");
  submit(aclRequest("ipv4", "a", rulesB));
  expectRefusedAndHarmless("Ethernet41");

  // Taking the ACL off one refused port must not make it look installed on the other.
  unbind("Ethernet40", "ipv4", "in");
  expectRefusedAndHarmless("Ethernet41");
  // Frees one number. Binding the ACL at Ethernet40 again then brings it to Ethernet41 as well,
  // and both show "b", since the edit made while the ACL was refused has replaced its rules.
  unbind("Ethernet1", "ipv4", "in");
  bind("Ethernet40", "ipv4", "in", "a");
  EXPECT_EQ(filterAt("Ethernet40"), "b");
  EXPECT_EQ(filterAt("Ethernet41"), "b");
}

TEST_P(AclLifeTest, APortWithoutANumberDoesNotShareAnotherChipsLateSuccess) {
  // Uses up the numbers of the second chip, whose ports start at 65, while the first chip keeps
  // all of its own.
  ASSERT_EQ(room("ipv4", "in", [](int n) { return port(64 + n); }), 29);
  sim().allocator().task().heldIs(true);
  // With the allocator held up, Ethernet1 waits for its bank on the first chip, while the two
  // ports on the second get no number. Ethernet100 then lets go, and the first chip succeeds only
  // afterwards; that success must not be taken for Ethernet101's.
  for (int number : {1, 100, 101}) submit(bindRequest(port(number), "ipv4", "in", "a"));
  settle();
  submit(bindRequest("Ethernet100", "ipv4", "in", ""));
  settle();
  sim().allocator().task().heldIs(false);
  settle();
  EXPECT_EQ(filterAt("Ethernet101"), "open");
  EXPECT_EQ(bindingAt("Ethernet101")["state"], "failed");
}

TEST_P(AclLifeTest, ASwapAlwaysGivesTheVerdictOfOneOfTheTwo) {
  acl("ipv4", "b", longRulesB());
  for (const char* intf : {"Ethernet1", "Ethernet2"}) bind(intf, "ipv4", "in", "a");
  sim().allocator().task().heldIs(true);
  for (const char* intf : {"Ethernet1", "Ethernet2"}) submit(bindRequest(intf, "ipv4", "in", "b"));
  // The first round runs with the allocator held up, so both ports must stay on "a" throughout.
  // The second lets the grant come, and each may then change from "a" to "b" at its own step. The
  // verdict is checked before the first step too, and "open" or "blocked" fails at any point.
  for (const char* outcome : {"a", "b"}) {
    do {
      ASSERT_THAT(filterAt("Ethernet1"), testing::AnyOf("a", outcome));
      ASSERT_THAT(filterAt("Ethernet2"), testing::AnyOf("a", outcome));
    } while (step());
    EXPECT_EQ(filterAt("Ethernet1"), outcome);
    EXPECT_EQ(filterAt("Ethernet2"), outcome);
    sim().allocator().task().heldIs(false);
  }
  // The long ACL's 2100 rules and final drop are all that is left; the two entries of "a" must be
  // gone.
  EXPECT_EQ(validEntries(AradTcam::dbIpPacl), 2101u);
}

TEST_P(AclLifeTest, ARefusedSwapLeavesTheOldAclAndRoomForASmallOne) {
  acl("ipv4", "long", longRulesB());
  bind("Ethernet1", "ipv4", "in", "a");
  // Offers just the banks that the database already holds, so the long ACL cannot get the second
  // one that it needs.
  sim().allocator().offeredBanksIs(sim().chip(0).settings().banks[AradTcam::dbIpPacl]);
  submit(bindRequest("Ethernet1", "ipv4", "in", "long"));
  while (step()) ASSERT_NE(filterAt("Ethernet1"), "open");
  EXPECT_EQ(bindingAt("Ethernet1")["state"], "failed");
  EXPECT_EQ(filterAt("Ethernet1"), "a");
  expectNothingOrphaned(*this);
  // The refused ACL must have given back what it took in the bank: a small ACL still has to fit
  // there without a new grant.
  bind("Ethernet2", "ipv4", "in", "b");
  EXPECT_EQ(filterAt("Ethernet2"), "b");
}

TEST_P(AclLifeTest, ASwapMayUseTheNumberThatItFrees) {
  ASSERT_EQ(room("ipv4", "in", port), 29);
  // Ethernet1 has one of the 29 numbers in use, and "a" can get none but that one. The port must
  // change over without being open for a single step.
  submit(bindRequest("Ethernet1", "ipv4", "in", "a"));
  while (step()) ASSERT_NE(filterAt("Ethernet1"), "open");
  EXPECT_EQ(filterAt("Ethernet1"), "a");
}

TEST_P(AclLifeTest, AnEditWaitingForABankLeavesItsInterfacesOnTheOldVersion) {
  vlan(10, {"Ethernet5"});
  bind("Ethernet1", "ipv4", "in", "a");
  bind("Vlan10", "ipv4", "in", "a");
  sim().allocator().task().heldIs(true);
  submit(aclRequest("ipv4", "a", longRulesB()));
  const auto stepThrough = [this] {
    while (step()) {
      ASSERT_NE(filterAt("Ethernet1"), "open");
      ASSERT_NE(filterAt("Vlan10"), "open");
    }
  };
  stepThrough();
  // The chips have banks that nobody holds: the new version waits for one beside the old, which
  // filters meanwhile, unblocked.
  EXPECT_EQ(filterAt("Ethernet1"), "a");
  EXPECT_EQ(filterAt("Vlan10"), "a");
  // 31 is the number of a blocked port and 15 the profile of a blocked VLAN. filterAt would show a
  // block as well, but these also cover the second chip, which has no member in the VLAN.
  EXPECT_NE(ipv4NumberAt(1), 31u);
  for (FapId fapId : {0, 1}) EXPECT_NE(sim().chip(fapId).vsiProfile(10), 15u);

  sim().allocator().task().heldIs(false);
  stepThrough();
  EXPECT_EQ(filterAt("Ethernet1"), "b");
  EXPECT_EQ(filterAt("Vlan10"), "b");
  // The VLAN's entries are in a database apart from the port's. It too must hold the new version
  // alone, with nothing of the old one left.
  EXPECT_EQ(validEntries(AradTcam::dbIpRacl), 2101u);
  verify();
}

TEST_P(AclLifeTest, BlocksAreCountedAndOutlastEdits) {
  acl("mac", "m", R"([{"action":"permit"}])");
  bind("Ethernet1", "mac", "in", "m");
  bind("Ethernet1", "ipv4", "in", "a");
  const auto block = [this](bool on) { aclSm().aclHelper()->blockIntf(IntfId("Ethernet1"), on); };
  // The block's number goes to the chip's in and out variables of the port, never to the shadow.
  const auto stepThroughBlocked = [this] {
    while (step()) {
      ASSERT_EQ(ipv4NumberAt(1), 31u);
      ASSERT_EQ(sim().chip(0).pmfData(1) >> 6 & 31, 31u);
      ASSERT_NE(aacd().hwShadow()->ipkgv(0, 1) & 31, 31u);
      ASSERT_NE(aacd().hwShadow()->egressPmfData(0, 1) >> 6 & 31, 31u);
    }
  };
  // Blocks twice, so that the first release below must change nothing and the second must open the
  // port. In between, one ACL is edited and another swapped, either of which could write the
  // port's variable and so lift the block.
  block(true);
  block(true);
  settle();
  submit(aclRequest("mac", "m", R"([{"action":"permit"},{"action":"deny"}])"));
  submit(bindRequest("Ethernet1", "ipv4", "in", "b"));
  block(false);
  stepThroughBlocked();
  // The swap went through beneath the block: the shadow already has the number of "b", which the
  // chip gets when the block ends.
  EXPECT_EQ(aacd().hwShadow()->ipkgv(0, 1) & 31, 2u);
  submit(aclRequest("ipv4", "b", R"([{"action":"permit","dst":"10.0.0.2/32"},{"action":"deny"}])"));
  stepThroughBlocked();
  block(false);
  settle();
  EXPECT_EQ(filterAt("Ethernet1"), "b");
  verify();
}

TEST_P(AclLifeTest, AclsThatPeersSelectWaitForThem) {
  must({{"op", "subIntf"}, {"intf", "Ethernet1.1"}});
  must({{"op", "subIntf"}, {"intf", "Ethernet1.2"}});
  vlan(10, {"Ethernet5"});
  acl("ipv6", "six", "[]");
  sim().tunnelAgent().task().heldIs(true);
  sim().l3Agent().task().heldIs(true);
  submit(bindRequest("Ethernet1.1", "ipv4", "in", "a"));
  submit(bindRequest("Ethernet1.2", "ipv6", "in", "six"));
  submit(bindRequest("Vlan10", "ipv6", "out", "six"));
  const auto states = [this] {
    settle();
    return std::vector<std::string>{bindingAt("Ethernet1.1")["state"],
                                    bindingAt("Ethernet1.2")["state"],
                                    bindingAt("Vlan10")["state"]};
  };
  EXPECT_THAT(states(), testing::Each("pending"));
  sim().tunnelAgent().task().heldIs(false);
  // The ingress ACLs of the sub-interfaces wait for the tunnel agent and the VLAN's egress IPv6
  // ACL for the L3 agent. An answer from one must not let through what waits for the other.
  EXPECT_THAT(states(), testing::ElementsAre("installed", "installed", "pending"));
  sim().l3Agent().task().heldIs(false);
  EXPECT_THAT(states(), testing::Each("installed"));

  // Ethernet70 is on the second chip, which has no part in Vlan10 at first. The ACL must reach
  // that chip when the port joins the VLAN, and leave it when the port does.
  const auto secondChipFilters = [this] {
    return !permitsOut("Ethernet70", R"({"dst":"2001:db8::1","routed":true,"outVlan":10})");
  };
  EXPECT_FALSE(secondChipFilters());
  vlan(10, {"Ethernet5", "Ethernet70"});
  EXPECT_TRUE(secondChipFilters());
  vlan(10, {"Ethernet5"});
  EXPECT_FALSE(secondChipFilters());
}

// The chip's ids are withdrawn and asked for again while the tunnel agent is busy, and the word of
// each sub-interface comes back bit by bit to what the tunnel agent shows. That leaves it nothing
// to change and so nothing to answer.
TEST_P(AclLifeTest, AChipThatLeavesAndReturnsWhileTheTunnelAgentIsBusyHoldsNothingUp) {
  // Two sub-interfaces on the first chip and one on the second, so that whichever chip leaves,
  // some ACLs lose their ids while others keep theirs. All must be installed again after each
  // round.
  const std::vector<std::string> intfs = {"Ethernet1.2", "Ethernet1.3", "Ethernet70.2"};
  acl("ipv6", "six", "[]");
  for (const std::string& intf : intfs) {
    must({{"op", "subIntf"}, {"intf", intf}});
    bind(intf, "ipv6", "in", "six");
  }
  // Both ACLs of a sub-interface select their entries by bits of one word.
  for (const std::string& intf : intfs) bind(intf, "ipv4", "in", "a");
  for (const int chip : {0, 1}) {
    sim().tunnelAgent().task().heldIs(true);
    for (const bool present : {false, true}) {
      must({{"op", "chip"}, {"index", chip}, {"present", present}});
    }
    sim().tunnelAgent().task().heldIs(false);
    settle();
    for (const std::string& intf : intfs) {
      EXPECT_EQ(bindingAt(intf)["state"], "installed") << intf << " after chip " << chip;
    }
  }
  verify();
}

TEST_P(AclLifeTest, ASharedAclWaitsUntilAllAnswersStandAtOnce) {
  must({{"op", "aclOptions"}, {"egressIpv4Sharing", true}});
  for (U16 id : {10, 11, 12}) vlan(id, {"Ethernet5", "Ethernet70"});
  sim().l3Agent().task().heldIs(true);
  for (const char* svi : {"Vlan10", "Vlan11", "Vlan12"})
    submit(bindRequest(svi, "ipv4", "out", "a"));
  settle();

  const auto answers =
      entity<Hardware::VornL3Unicast::AclRoute::Status>("hardware/vorn/l3/acl/status");
  // Answers for one VLAN in place of the L3 agent, which is held up, by copying the wanted chip
  // mask into the agent's status.
  const auto stateAfterAnswering = [&](U16 id) {
    answers->egrRaclVlanToFapmaskIs(id, aacd().aclRouteConfig()->egrRaclVlanToFapmask(id));
    settle();
    return bindingAt("Vlan11")["state"];
  };
  EXPECT_EQ(stateAfterAnswering(11), "pending");
  EXPECT_EQ(stateAfterAnswering(10), "pending");
  // Takes back the answer for Vlan10 before Vlan12 is answered. Every VLAN has then been answered
  // once, yet the ACL must stay pending, so a mere count of the answers that came in would not do.
  answers->egrRaclVlanToFapmaskDel(10);
  EXPECT_EQ(stateAfterAnswering(12), "pending");
  EXPECT_EQ(stateAfterAnswering(10), "installed");
}

// The readiness of a shared ACL looks again only at the SVIs that changed while the peers' answers
// stand: whatever order the binds, answers and withdrawals come in, it is through exactly when the
// L3 agent has answered every VLAN that the ACL is bound to.
TEST_P(AclLifeTest, ASharedAclIsThroughExactlyWhenEveryVlanIsAnswered) {
  constexpr U16 firstVlan = 10, nofVlans = 6;
  must({{"op", "aclOptions"}, {"egressIpv4Sharing", true}});
  for (U16 id = firstVlan; id < firstVlan + nofVlans; ++id) vlan(id, {"Ethernet5", "Ethernet70"});
  sim().l3Agent().task().heldIs(true);
  const auto config = aacd().aclRouteConfig();
  const auto answers =
      entity<Hardware::VornL3Unicast::AclRoute::Status>("hardware/vorn/l3/acl/status");
  // The fixed seed gives the same steps on every run, so a failure at a given step can be
  // repeated.
  std::mt19937 random(5);
  std::set<U16> bound;
  for (int step = 0; step < 400; ++step) {
    const U16 id = firstVlan + random() % nofVlans;
    // One draw in four binds or unbinds the VLAN, one withdraws its answer and the other two
    // answer it, so that the ACL is often through and not pending nearly all the time.
    switch (random() % 4) {
      case 0:
        submit(bindRequest(Mox::concat("Vlan", id), "ipv4", "out", bound.contains(id) ? "" : "a"));
        bound.contains(id) ? void(bound.erase(id)) : void(bound.insert(id));
        break;
      case 1:
        answers->egrRaclVlanToFapmaskDel(id);
        break;
      default:
        // A VLAN for which the configuration wants nothing gets no answer. An old answer may stay
        // behind, and must not count once another mask is wanted.
        if (const auto* wanted = config->egrRaclVlanToFapmask().find(id)) {
          answers->egrRaclVlanToFapmaskIs(id, *wanted);
        }
    }
    settle();
    // Works out the expected readiness from the beginning after each step, as a check on the
    // product's own record of changes. An answer counts only if it equals the mask that is wanted
    // now.
    const bool allAnswered = std::ranges::all_of(bound, [&](U16 one) {
      const auto* applied = answers->egrRaclVlanToFapmask().find(one);
      return applied && *applied == config->egrRaclVlanToFapmask(one);
    });
    for (const auto& [key, data] : aclSm().aclHelper()->aradAclData()) {
      if (data->name() != "a" || !data->shared()) continue;
      ASSERT_EQ(data->aclProcessed(), allAnswered ? AradAcl::success : AradAcl::pending)
          << "step " << step;
    }
  }
}

TEST_P(AclLifeTest, AChipMayLeaveWhileASubInterfacesAclWaitsForItsBank) {
  must({{"op", "subIntf"}, {"intf", "Ethernet1.1"}});
  acl("ipv6", "six", "[]");
  sim().allocator().task().heldIs(true);
  // The ACL asks for a bank and the chip leaves before the allocator has run. The allocator goes
  // on while the chip is still out, so what it then does must not disturb the chip's return, after
  // which the empty ACL has to drop.
  submit(bindRequest("Ethernet1.1", "ipv6", "in", "six"));
  settle();
  submit({{"op", "chip"}, {"index", 0}, {"present", false}});
  settle();
  sim().allocator().task().heldIs(false);
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  EXPECT_FALSE(permits("Ethernet1.1", anyIpv6));
}

TEST_P(AclLifeTest, AnEditEndsWhenTheChipThatItWaitsForLeavesTheVlan) {
  vlan(10, {"Ethernet5"});
  bind("Vlan10", "ipv4", "in", "a");
  sim().allocator().task().heldIs(true);
  // The second chip joins the VLAN and waits for a bank. The edit that follows cannot finish
  // there, so the VLAN is blocked meanwhile, on the first chip too.
  submit({{"op", "vlan"}, {"id", 10}, {"members", {"Ethernet5", "Ethernet70"}}});
  settle();
  submit(aclRequest("ipv4", "a", rulesB));
  settle();
  ASSERT_EQ(filterAt("Vlan10"), "blocked");

  // Once the second chip has left the VLAN, nothing is left to wait for: the edit has to finish
  // and the block to end, with no answer from that chip.
  submit({{"op", "vlan"}, {"id", 10}, {"members", {"Ethernet5"}}});
  settle();
  sim().allocator().task().heldIs(false);
  settle();
  EXPECT_EQ(filterAt("Vlan10"), "b");
  EXPECT_EQ(bindingAt("Vlan10")["state"], "installed");
}

TEST_P(AclLifeTest, APortBoundJustAsItsChipLeavesIsFilteredOnItsReturn) {
  // The chip leaves before anything has settled, so it catches the eight bindings while they are
  // still under way. None may be taken for done and then be missing when the chip returns.
  for (int number = 1; number <= 8; ++number) submit(bindRequest(port(number), "ipv4", "in", "a"));
  submit({{"op", "chip"}, {"index", 0}, {"present", false}});
  settle();
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  for (int number = 1; number <= 8; ++number) EXPECT_EQ(filterAt(port(number)), "a") << number;
}

TEST_P(AclLifeTest, ALineCardWithoutAclsRefusesThem) {
  Mox::singletonIs<Kyt::KytEpochStatus>()->aclUnsupportedIs("Linecard0", true);
  EXPECT_THAT(refusal(bindRequest("Ethernet1", "ipv4", "in", "a")), HasSubstr("does not support"));
  EXPECT_EQ(log().count("ACL_UNSUPPORTED_HARDWARE"), 1u);
  // Ethernet65 is on the second chip, which the mark on Linecard0 does not affect, so the same ACL
  // is accepted there.
  bind("Ethernet65", "ipv4", "in", "a");
}

TEST_P(AclLifeTest, AnEgressIpv6AclWaitsForItsPortToBeRouted) {
  acl("ipv6", "six", "[]");
  bind("Ethernet1", "ipv6", "out", "six");
  EXPECT_EQ(log().count("ACL_IPV6_ERACL_SWITCHPORT"), 1u);
  EXPECT_EQ(bindingAt("Ethernet1")["state"], "waitingForRouting");
  // The binding itself is accepted, and follows the port from then on. On a switched port the ACL
  // lets everything pass, and the second change to routed must install it just as the first did.
  for (bool routed : {true, false, true}) {
    must({{"op", "routedPort"}, {"intf", "Ethernet1"}, {"routed", routed}});
    EXPECT_EQ(permitsOut("Ethernet1", anyIpv6), !routed);
    EXPECT_EQ(bindingAt("Ethernet1")["state"], routed ? "installed" : "waitingForRouting");
  }
}

TEST_P(AclLifeTest, ASharedEgressIpv6AclTellsWhenItsPortBecomesRouted) {
  must({{"op", "aclOptions"}, {"egressIpv6Sharing", true}});
  acl("ipv6", "six", "[]");
  bind("Ethernet1", "ipv6", "out", "six");
  bind("Ethernet2", "ipv6", "out", "six");
  EXPECT_TRUE(permitsOut("Ethernet1", anyIpv6));
  // Clears the messages of the two bindings, so that the one expected below can come only from the
  // change of Ethernet1. Ethernet2 shares the ACL but is still switched, so it must stay open and
  // cause no message.
  log().take();

  must({{"op", "routedPort"}, {"intf", "Ethernet1"}, {"routed", true}});
  EXPECT_FALSE(permitsOut("Ethernet1", anyIpv6));
  EXPECT_TRUE(permitsOut("Ethernet2", anyIpv6));
  EXPECT_EQ(bindingAt("Ethernet1")["state"], "installed");
  EXPECT_EQ(bindingAt("Ethernet2")["state"], "waitingForRouting");
  const auto routed = log().take();
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].id, "ACL_IPV6_ERACL_ROUTEDPORT");
  EXPECT_EQ(routed[0].text,
            "The IPv6 Egress ACL that was applied to interface Ethernet1 will now be installed");

  must({{"op", "routedPort"}, {"intf", "Ethernet1"}, {"routed", false}});
  EXPECT_TRUE(permitsOut("Ethernet1", anyIpv6));
  const auto switched = log().take();
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0].id, "ACL_IPV6_ERACL_SWITCHPORT");
}

// The members of a port-channel share its VLAN, and each records the policy id of its chip. One
// that goes while another on its chip keeps the VLAN withdraws nothing, but its record goes too.
TEST_P(AclLifeTest, APortChannelMemberThatGoesTakesItsRecordOfThePolicyId) {
  acl("ipv6", "six", "[]");
  for (const bool chipLeaves : {false, true}) {
    SCOPED_TRACE(chipLeaves ? "its chip leaves" : "it leaves the port-channel");
    must({{"op", "portChannel"},
          {"intf", "Port-Channel1"},
          {"members", {"Ethernet1", "Ethernet2", "Ethernet65"}}});
    must({{"op", "routedPort"}, {"intf", "Port-Channel1"}, {"routed", true}});
    bind("Port-Channel1", "ipv6", "out", "six");
    if (chipLeaves) {
      must({{"op", "chip"}, {"index", 0}, {"present", false}});
    } else {
      // Ethernet2 stays on the first chip, which therefore keeps the VLAN while Ethernet1 goes. In
      // the other round the whole chip leaves, and with it both members.
      must({{"op", "portChannel"},
            {"intf", "Port-Channel1"},
            {"members", {"Ethernet2", "Ethernet65"}}});
    }
    expectNothingOrphaned(*this);
    if (chipLeaves) must({{"op", "chip"}, {"index", 0}, {"present", true}});
    unbind("Port-Channel1", "ipv6", "out");
    // Also lets the second round start from an empty switch, so that what it finds left over is
    // its own.
    expectEverythingFree(*this);
  }
}

TEST_P(AclLifeTest, ASubInterfacesAclsFollowItsInternalVlan) {
  must({{"op", "aclOptions"}, {"egressIpv4Sharing", true}});
  must({{"op", "subIntf"}, {"intf", "Ethernet1.1"}});
  acl("ipv6", "six", "[]");
  bind("Ethernet1.1", "ipv4", "out", "a");
  bind("Ethernet1.1", "ipv6", "in", "six");
  const U16 before = aacd().internalVlanId(IntfId("Ethernet1.1"));
  const auto bridging = entity<Bridging::Config>("bridging/config");
  // The new VLAN is given before the old one is taken away, so both name the sub-interface for a
  // while. Afterwards both ACLs must drop on VLAN 77, and the old VLAN must be back at label 0 and
  // profile 0, or a later user of it would inherit the filter.
  bridging->vlanConfigIs(77, IntfId("Ethernet1.1"));
  bridging->vlanConfigDel(before);
  settle();

  EXPECT_FALSE(permits("Ethernet1.1", R"({"dst":"2001:db8::1","vlan":77})"));
  EXPECT_FALSE(permitsOut("Ethernet1.1", R"({"dst":"10.0.0.3","outVlan":77})"));
  EXPECT_EQ(aacd().aclRouteConfig()->ipv4EgAclLabel(before), 0);
  EXPECT_EQ(sim().chip(0).vsiProfile(before), 0u);
}

TEST_P(AclLifeTest, ASubInterfaceUnboundWhileItsChipIsOutStaysUnbound) {
  must({{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", {"Ethernet1"}}});
  must({{"op", "subIntf"}, {"intf", "Port-Channel1.1"}});
  bind("Port-Channel1.1", "ipv4", "in", "a");
  must({{"op", "chip"}, {"index", 0}, {"present", false}});
  // The chip is out, so it cannot be written now. Its return must go by the bindings of that
  // moment and not bring back the ACL that it had when it left.
  unbind("Port-Channel1.1", "ipv4", "in");
  must({{"op", "chip"}, {"index", 0}, {"present", true}});
  EXPECT_EQ(filterAt("Port-Channel1.1"), "open");
  EXPECT_EQ(aacd().vlanToRaclInfos(), 0u);
}

TEST_P(AclLifeTest, AnEgressAclThatFindsNoLabelIsRefused) {
  must({{"op", "aclOptions"}, {"egressIpv4Sharing", true}});
  vlan(10, {"Ethernet5"});
  // Takes all labels; 0 is the allocator's answer when none is left. The refused ACL must then
  // leave behind neither a label for the VLAN nor a record of it.
  while (aacd().ipv4EgAclLabelAllocator()->allocateAclLabel() != 0) {
  }
  EXPECT_THAT(refusal(bindRequest("Vlan10", "ipv4", "out", "a")), HasSubstr("insufficient"));
  EXPECT_EQ(aacd().aclRouteConfig()->ipv4EgAclLabels(), 0u);
  EXPECT_EQ(aacd().vlanToRaclInfos(), 0u);
}

TEST_P(AclLifeTest, AnEgressAclWithoutALabelStaysOffTheChips) {
  must({{"op", "aclOptions"}, {"egressIpv4Sharing", true}});
  vlan(10, {"Ethernet5"});
  vlan(11, {"Ethernet70"});
  must({{"op", "subIntf"}, {"intf", "Ethernet70.1"}});
  const auto labels = aacd().ipv4EgAclLabelAllocator();
  U16 lastLabel = 0;
  while (const U16 label = labels->allocateAclLabel()) lastLabel = label;
  submit(bindRequest("Vlan10", "ipv4", "out", "a"));
  submit(bindRequest("Vlan11", "ipv4", "out", "b"));
  settle();
  // Moves Vlan11 from the second chip to the first. The ACL "b" has no label and must not follow
  // the VLAN there, so the first chip still has no egress entry at all.
  vlan(11, {"Ethernet6"});
  EXPECT_EQ(validEntries(AradTcam::dbIpEgressAcl), 0u);
  EXPECT_EQ(bindingAt("Vlan10")["state"], "failed");

  // A label comes free, and the failed ACL reaches a sub-interface whose chip returns. Bound
  // afresh everywhere, it gets the label for both.
  must({{"op", "chip"}, {"index", 1}, {"present", false}});
  submit(bindRequest("Ethernet70.1", "ipv4", "out", "a"));
  settle();
  // The label is freed only after Ethernet70.1 has been bound with its chip out, so it is the
  // chip's return that makes the ACL try again. Vlan10, refused before, must be served by the same
  // label.
  labels->freeAclLabel(lastLabel);
  must({{"op", "chip"}, {"index", 1}, {"present", true}});
  EXPECT_EQ(bindingAt("Vlan10")["state"], "installed");
  EXPECT_TRUE(permitsOut("Vlan10", forA));
  EXPECT_FALSE(permitsOut("Vlan10", forNeither));
}

TEST_P(AclLifeTest, RulesThatTheChipsCannotMatchAreRefused) {
  vlan(10, {"Ethernet5"});
  acl("ipv6", "six", R"([{"action":"permit","dscp":10}])");
  submit(bindRequest("Vlan10", "ipv6", "in", "six"));
  settle();
  EXPECT_EQ(bindingAt("Vlan10")["code"], 13);
  EXPECT_THAT(bindingAt("Vlan10")["error"].get<std::string>(),
              HasSubstr("DSCP match not allowed in IPV6 ACLs applied to vlan interfaces"));
  // Editing the ACL so that it no longer asks for a DSCP is enough to install it: the refused
  // binding is kept and tried again, with no need to bind it anew.
  acl("ipv6", "six", "[]");
  EXPECT_FALSE(permits("Vlan10", anyIpv6));

  bind("Ethernet1", "ipv4", "in", "a");
  // Each of these edits must be refused with the port still on the old version at every step. The
  // second and third come on top of a refused one, so the version that filters is then not the one
  // configured last.
  for (const char* rules : {R"([{"action":"permit","ecn":1}])",
                            R"([{"action":"permit","payload":[{"offset":0,"pattern":1}]}])",
                            R"([{"action":"permit","ttl":{"gt":1}}])"}) {
    submit(aclRequest("ipv4", "a", rules));
    while (step()) ASSERT_EQ(filterAt("Ethernet1"), "a");
    EXPECT_EQ(bindingAt("Ethernet1")["state"], "failed") << rules;
  }
  acl("mac", "m", "[]");
  EXPECT_THAT(refusal(bindRequest("Ethernet2", "mac", "out", "m")), HasSubstr("not supported"));
}

TEST_P(AclLifeTest, TheUpdateTimeWaitsForTheGrant) {
  const auto aclStatus = aclSm().aclStatusDp();
  sim().allocator().task().heldIs(true);
  submit(bindRequest("Ethernet1", "ipv4", "in", "a"));
  // Asks for the time to be reported once the changes so far are in the chips. The binding still
  // waits for its bank, so the reported time has to stay 0 until the allocator goes on.
  entity<Acl::HwConfig>("acl/hwconfig")->dpAclUpdateRequestTimeIs(5000);
  settle();
  EXPECT_EQ(aclStatus->dpAclUpdateTime(), 0);
  sim().allocator().task().heldIs(false);
  settle();
  EXPECT_EQ(aclStatus->dpAclUpdateTime(), 5000);
}

INSTANTIATE_TEST_SUITE_P(Families, AclLifeTest, testing::Values("arad", "jericho"));

TEST_F(SwitchTest, AChipHasRoomFor1023EgressIpv6Acls) {
  boot();
  for (U16 id = 1; id <= 1024; ++id) {
    submit({{"op", "vlan"}, {"id", id}, {"members", {"Ethernet1"}}});
    submit(aclRequest("ipv6", std::to_string(id), "[]"));
    // Binds the first 1023 ACLs and only prepares the last, whose binding is tried once the others
    // are in place. Each VLAN has an ACL of its own, so that none of them can share.
    if (id < 1024) submit(bindRequest(Mox::concat("Vlan", id), "ipv6", "out", std::to_string(id)));
  }
  settle();
  EXPECT_FALSE(permitsOut("Vlan1023", anyIpv6));
  EXPECT_THAT(refusal(bindRequest("Vlan1024", "ipv6", "out", "1024")), HasSubstr("insufficient"));
}

}  // namespace
