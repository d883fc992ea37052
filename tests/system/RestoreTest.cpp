// A warm restart of a switch that was at rest.

#include <cstring>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"
#include "shadow/TcamImages.h"
#include "system/Binding.h"
#include "system/Leaks.h"
#include "vorn/AclRoute.h"
#include "vorn/Tcam.h"

namespace {

using Hardware::Vorn::AradAcl::HwShadow;
using Hardware::Vorn::AradAcl::invalidKeyImage;

/// One of each way in which an interface selects its ACL.
constexpr Binding bindings[] = {
    {"Ethernet1", "ipv4", "in"},    {"Ethernet1", "ipv6", "in"},    {"Ethernet2", "ipv4", "out"},
    {"Vlan10", "ipv4", "in"},       {"Vlan10", "ipv6", "in"},       {"Vlan10", "ipv4", "out"},
    {"Vlan10", "ipv6", "out"},      {"Ethernet4.5", "ipv4", "in"},  {"Ethernet4.5", "ipv6", "in"},
    {"Ethernet4.5", "ipv4", "out"}, {"Ethernet4.5", "ipv6", "out"},
};

// The parameter is the chip family. Each test starts with ACL A on every binding, changes
// something around a restart, and reads from the verdicts which ACL is in force.
class RestoreTest : public SwitchTest, public testing::WithParamInterface<const char*> {
 protected:
  // The permitted ranges, 2001 to 2021 for A and 3001 to 3021 for B, do not overlap, so one lookup
  // at each port tells A, B and no ACL apart.
  static constexpr U32 portOfA = 2001;
  static constexpr U32 portOfB = 3001;

  void SetUp() override {
    // The test that binds new ACLs until one is refused goes up to Ethernet38, hence 48 ports.
    boot({GetParam()}, 48);
    vlan(10, {"Ethernet3"});
    must(R"({"op":"subIntf","intf":"Ethernet4.5"})");
    for (const char* type : {"ipv4", "ipv6"}) {
      acl(type, "A", permitting(portOfA));
      acl(type, "B", permitting(portOfB));
    }
    for (const Binding& b : bindings) bind(b.intf, b.type, b.dir, "A");
  }

  // The one rule covers 21 ports. TCP to other ports matches no rule and is denied, and the range
  // makes the ACL use a range checker as well as entries.
  static Json permitting(U32 port) {
    return Json::array({{{"action", "permit"}, {"proto", 6u}, {"dstPort", {port, port + 20}}}});
  }

  Json result(const Binding& b, U32 port) {
    const bool v6 = b.type == std::string("ipv6");
    const Json packet = {{"src", v6 ? "2001:db8::2" : "10.0.0.2"},
                         {"dst", v6 ? "2001:db8::1" : "10.0.0.1"},
                         {"proto", 6u},
                         {"dstPort", port},
                         {"routed", true}};
    // An ingress ACL is looked up by the interface the packet enters. For egress the entry side
    // stays empty and the interface goes last, so that no ingress ACL affects the verdict.
    return b.dir == std::string("in") ? lookup(b.intf, packet) : lookup("", packet, b.intf);
  }

  bool passes(const Binding& b, U32 port) { return result(b, port)["verdict"] == "permit"; }

  // (true, false) means that A is in force, (false, true) that B is, and (true, true) that nothing
  // filters.
  void expectVerdicts(bool aPasses, bool bPasses) {
    for (const Binding& b : bindings) {
      SCOPED_TRACE(Mox::concat(b.intf, " ", b.type, " ", b.dir));
      EXPECT_EQ(passes(b, portOfA), aPasses);
      EXPECT_EQ(passes(b, portOfB), bPasses);
    }
  }

  void expectRestored() {
    // Verdicts alone would also be right after a cold start that installed everything anew, so the
    // kind of start is checked too.
    EXPECT_EQ(status()["start"], "warm");
    EXPECT_EQ(aacd().hwShadow()->magic(), HwShadow::hwShadowMagic);
    verify();
  }
};

TEST_P(RestoreTest, NoVerdictChangesAtAnyStepOfTheStart) {
  expectVerdicts(true, false);
  const U32 records = aacd().hwShadow()->numAcls();
  // The verdicts are read between single steps, so even a gap that a later step closes is caught.
  // The loop ends at the first failure, which keeps one lapse from being reported again at each
  // step.
  beginRestart();
  while (step() && !HasFailure()) expectVerdicts(true, false);
  expectRestored();
  // An equal count shows that the restore took over the existing records and did not add new ones
  // beside them.
  EXPECT_EQ(aacd().hwShadow()->numAcls(), records);
}

TEST_P(RestoreTest, InterfacesThatMovedToAnotherAclKeepTheNewOne) {
  killAgent();
  // The agent is down, so this changes the configuration only. The shadow still names A, and the
  // restore has to let the configuration win.
  for (const Binding& b : bindings) bind(b.intf, b.type, b.dir, "B");
  restart();
  expectRestored();
  expectVerdicts(false, true);
}

TEST_P(RestoreTest, AclsThatWereUnboundLeaveNothingBehind) {
  killAgent();
  for (const Binding& b : bindings) unbind(b.intf, b.type, b.dir);
  restart();
  expectRestored();
  // With no ACL bound both ports pass. An entry of A left behind would still deny port 3001.
  expectVerdicts(true, true);
  expectEverythingFree(*this);
  // Rows 0 and 1 are left out because they belong to the static range checkers; the rows after
  // them must all be back at the idle value.
  for (U32 row = 2; row < 24; ++row) {
    EXPECT_EQ(sim().chip(0).field(Sim::Table::l4Ops, row, 0, 64), 0xFFFF0000FFFF0000u) << row;
  }
}

TEST_P(RestoreTest, AnAclThatWasEditedIsInstalledAnew) {
  killAgent();
  // Name and bindings stay as they were and only the rule differs, so a restore that matched ACLs
  // by name alone would keep permitting port 2001.
  for (const char* type : {"ipv4", "ipv6"}) acl(type, "A", permitting(portOfB));
  restart();
  expectRestored();
  expectVerdicts(false, true);
}

TEST_P(RestoreTest, EntriesKeepTheirPlacesAndNoBankIsAskedFor) {
  // A place is the list of TCAM hits for each binding together with the key variable of port 1, so
  // both a moved entry and a renumbered ACL make the pair differ.
  const auto places = [this] {
    std::vector<Json> hits;
    for (const Binding& b : bindings) hits.push_back(result(b, portOfA)["hits"]);
    return std::pair(hits, sim().chip(0).keyGenVar(1));
  };
  const auto before = places();
  beginRestart();
  // From here on a request for a bank fails, so the restore has to manage with the banks that the
  // ACLs already hold. The refusal also stays in force for the binds below.
  sim().allocator().refusingIs(true);
  settle();
  EXPECT_EQ(places(), before);

  // New ACLs get neither the restored entries nor the restored number.
  int bound = 0;
  for (; bound < 40; ++bound) {
    acl("ipv4", std::to_string(bound), "[]");
    const std::string port = Mox::concat("Ethernet", 10 + bound);
    // The refusal is an expected answer here, so the request goes through ask and its result ends
    // the loop.
    if (ask(bindRequest(port, "ipv4", "in", std::to_string(bound)))["ok"] != true) break;
  }
  // ACLs 0 to 27 fit and number 28, on Ethernet38, is refused. The loop's limit of 40 lies well
  // above, so the refusal is what stops it.
  EXPECT_EQ(bound, 28);
  expectVerdicts(true, false);
}

TEST_P(RestoreTest, ASharingModeThatChangedMeanwhileIsFollowed) {
  // Whatever the mode was at first, the second round is a real change, from true to false.
  for (bool sharing : {true, false}) {
    killAgent();
    must({{"op", "aclOptions"}, {"egressIpv4Sharing", sharing}});
    restart();
    expectVerdicts(true, false);
    verify();
  }
}

INSTANTIATE_TEST_SUITE_P(Families, RestoreTest, testing::ValuesIn(SwitchTest::families));

// An ACL without rules denies everything, as no rule matches; a rule without match fields permits
// everything.
constexpr auto denyAll = "[]";
constexpr auto permitAll = R"([{"action":"permit"}])";
constexpr auto anyIpv4 = R"({"dst":"10.0.0.1"})";
constexpr auto anyIpv6 = R"({"dst":"2001:db8::1"})";

using RestoreCaseTest = SwitchTest;

TEST_F(RestoreCaseTest, AnUntouchedAclNeverLapsesWhileOthersChangeAndAChipIsAway) {
  boot({"jericho", "arad"});
  for (const char* name : {"kept", "deleted", "edited"}) acl("ipv4", name, denyAll);
  for (const char* port : {"Ethernet1", "Ethernet9"}) bind(port, "ipv4", "in", "kept");
  bind("Ethernet2", "ipv4", "in", "deleted");
  bind("Ethernet3", "ipv4", "in", "edited");
  killAgent();
  // The binding on Ethernet2 remains although its ACL is gone. A port bound to a missing ACL
  // filters nothing, hence the permit expected at the end.
  acl("ipv4", "deleted", nullptr);
  acl("ipv4", "edited", permitAll);
  must({{"op", "chip"}, {"index", 1}, {"present", false}});
  beginRestart();
  while (step()) ASSERT_FALSE(permits("Ethernet1", anyIpv4));
  // The request is only submitted, so the loop below runs the chip's return step by step and can
  // check Ethernet1 after each one.
  submit({{"op", "chip"}, {"index", 1}, {"present", true}});
  while (step()) ASSERT_FALSE(permits("Ethernet1", anyIpv4));
  EXPECT_FALSE(permits("Ethernet9", anyIpv4));
  EXPECT_TRUE(permits("Ethernet2", anyIpv4) && permits("Ethernet3", anyIpv4));
  verify();
}

TEST_F(RestoreCaseTest, AnAclOverSeveralBanksIsFoundAgainInAllOfThem) {
  boot({"jericho"});
  int pairs = 0;
  for (const char* type : {"ipv4", "ipv6"}) {
    SCOPED_TRACE(type);
    const bool v6 = type == std::string("ipv6");
    const auto host = [v6](int n) {
      return v6 ? Mox::format("2001:db8::%x", n) : Mox::format("10.0.%d.%d", n / 256, n % 256);
    };
    // The last rule lies in another bank than the first.
    Json rules = {{{"action", "permit"}, {"dst", host(1)}}};
    for (int n = 2; rules.size() < 2100; ++n)
      rules.push_back({{"action", "deny"}, {"src", host(n)}});
    rules.push_back({{"action", "permit"}, {"dst", host(3)}});
    acl(type, "long", rules);
    bind("Ethernet1", type, "in", "long");
    const Json toFirst = {{"dst", host(1)}}, toLast = {{"dst", host(3)}};
    const Json before = {lookup("Ethernet1", toFirst)["hits"], lookup("Ethernet1", toLast)["hits"]};
    const auto aclBank = [v6](const Json& hits) {
      using namespace Hardware::Vorn::AradTcam;
      // A lookup may hit in several databases, and only a hit in the ACL's own database tells its
      // bank. The result is -1 if there is none.
      for (const Json& hit : hits) {
        if (hit["db"] == Mox::number(v6 ? dbIp6Pacl : dbIpPacl)) return hit["bank"].get<int>();
      }
      return -1;
    };
    ASSERT_NE(aclBank(before[0]), -1);
    // If both rules lay in one bank, the restore would have no second bank to find.
    ASSERT_NE(aclBank(before[0]), aclBank(before[1]));
    // Marks of the ACL in the second bank of a pair, which holds only the rest of each entry: a
    // stale bank, or a wrong write. They must not pass for entries.
    const auto db = v6 ? Hardware::Vorn::AradTcam::dbIp6Pacl : Hardware::Vorn::AradTcam::dbIpPacl;
    if (aacd().getDbInfo(db, 0)->doubleWide()) {
      ++pairs;
      HwShadow& shadow = *aacd().hwShadow();
      const U32 first = aclBank(before[0]), size = sim().chip(0).bankSize(first);
      // The ACL fills its first bank to the end.
      const U8 owner = shadow.paclEntries(0, first, size - 1);
      ASSERT_NE(owner, 0);
      // Every offset of the second bank is marked, so a restore that read owners there would count
      // a whole bank of entries too many.
      for (U32 offset = 0; offset < size; ++offset)
        shadow.paclEntriesIs(0, first + 1, offset, owner);
    }

    // No rule permits host 4, so this lookup catches a moment without the ACL, when the two
    // permitted ones would pass as well.
    const Json other = {{"dst", host(4)}};
    beginRestart();
    do {
      ASSERT_TRUE(permits("Ethernet1", toFirst) && permits("Ethernet1", toLast));
      ASSERT_FALSE(permits("Ethernet1", other));
    } while (step());
    EXPECT_EQ(status()["start"], "warm");
    const Json after = {lookup("Ethernet1", toFirst)["hits"], lookup("Ethernet1", toLast)["hits"]};
    EXPECT_EQ(after, before);
    verify();
    unbind("Ethernet1", type, "in");
  }
  // Exactly one of the two types uses double-wide entries on this chip, so the marked bank was
  // really exercised.
  EXPECT_EQ(pairs, 1);
}

TEST_F(RestoreCaseTest, PolicyIdsBeyondOneByteAreKept) {
  boot();
  // Cut to one byte, 257 becomes 1 and 256 becomes 0. ACL 1 permits while the others deny, so
  // taking one number for another turns a verdict around.
  for (U16 id = 1; id <= 257; ++id) {
    submit({{"op", "vlan"}, {"id", id}, {"members", {"Ethernet1"}}});
    submit(aclRequest("ipv6", std::to_string(id), id == 1 ? permitAll : denyAll));
    submit(bindRequest(Mox::concat("Vlan", id), "ipv6", "out", std::to_string(id)));
  }
  settle();
  beginRestart();
  do {
    ASSERT_TRUE(permitsOut("Vlan1", anyIpv6));
    ASSERT_FALSE(permitsOut("Vlan256", anyIpv6) || permitsOut("Vlan257", anyIpv6));
  } while (step());
  verify();
}

// Names that a host of an earlier version took.
TEST_F(RestoreCaseTest, NamesThatTheRecordsCannotTellApartDoNoHarm) {
  boot();
  acl("ipv4", "short1", denyAll);
  acl("ipv4", "short2", permitAll);
  bind("Ethernet1", "ipv4", "in", "short1");
  bind("Ethernet2", "ipv4", "in", "short2");
  // Both names become 70 characters long and differ only in the last. The ACLs have opposite
  // verdicts, so a mix-up of their records shows at once.
  for (const char* n : {"1", "2"}) renameStored(Mox::concat("short", n), std::string(69, 'x') + n);
  restart();
  ASSERT_EQ(status()["bindings"][0]["acl"], std::string(69, 'x') + "1");
  // The restart above was the first to see the long names; these two start from what an agent
  // recorded under them.
  for (int i = 0; i < 2; ++i) {
    restart();
    EXPECT_FALSE(permits("Ethernet1", anyIpv4));
    EXPECT_TRUE(permits("Ethernet2", anyIpv4));
    verify();
  }
}

TEST_F(RestoreCaseTest, ARecordThatWasFreedIsUsedAgain) {
  boot();
  for (const std::string number : {"1", "2", "3", "4"}) acl("ipv4", number, denyAll);
  for (const std::string number : {"1", "2", "3"}) bind("Ethernet" + number, "ipv4", "in", number);
  // This frees record 2 between two that stay in use. The restarted agent has to find the gap from
  // the shadow, or ACL 4 would get a record after the third.
  unbind("Ethernet2", "ipv4", "in");
  restart();
  bind("Ethernet4", "ipv4", "in", "4");
  EXPECT_EQ(aacd().shadowMappingByKey(Kyt::AclKey{"4"}), 2);
}

TEST_F(RestoreCaseTest, WhatNoRestoredAclOwnsIsSweptFromTheShadowAndTheChips) {
  boot();
  vlan(10, {"Ethernet3"});
  vlan(20, {"Ethernet3"});
  acl("ipv4", "kept", denyAll);
  bind("Ethernet1", "ipv4", "in", "kept");
  // An ACL that holds VLAN 20 on the chip but takes no label, so the VLAN's label still goes.
  must(R"({"op":"aclOptions","egressIpv6Sharing":true})");
  acl("ipv6", "routed", denyAll);
  bind("Vlan20", "ipv6", "out", "routed");
  Mox::Ptr<HwShadow> shadow = aacd().hwShadow();
  const Json hit = lookup("Ethernet1", anyIpv4)["hits"].at(0);
  const U32 bank = hit["bank"], entry = hit["entry"];

  // What work that a restart cut short, or a feature that is rebuilt, may leave: valid copies of
  // the ACL's entry outside its place, one of them with its owner.
  constexpr U32 rowsPerEntry = 2, ownedCopy = 100, foreignCopy = 101;
  // An entry takes two rows of its key bank, so copy 100 lies in rows 200 and 201 and copy 101 in
  // rows 202 and 203.
  for (U32 copy : {ownedCopy, foreignCopy}) {
    shadow->bankHwIs(0, bank, rowsPerEntry * copy, shadow->bankHwPtr(0, bank, rowsPerEntry * entry),
                     rowsPerEntry);
    // Each key bank has two action banks, for example 6 and 7 for bank 3. They are indexed by
    // entry, so the copy needs no factor of two there.
    for (U32 actionBank : {2 * bank, 2 * bank + 1}) {
      shadow->actionBankHwIs(0, actionBank, copy, shadow->actionBankHwPtr(0, actionBank, entry), 1);
    }
  }
  // Only the first copy gets an owner. The other has to be found by its valid image, since the
  // owner table shows its place as free.
  shadow->paclEntriesIs(0, bank, ownedCopy, shadow->paclEntries(0, bank, entry));
  // The ACL's number on a port that has no binding, and numbers, a VSI profile and labels that no
  // ACL has.
  constexpr U32 stalePort = 5, foreignPort = 6, foreignEgressPort = 7, foreignNumber = 9;
  // Port 5 gets the number of a live ACL, so the sweep cannot go by whether the number is known;
  // it has to ask whether the port has a binding.
  shadow->ipkgvIs(0, stalePort, shadow->ipkgv(0, 1));
  shadow->ipkgvIs(0, foreignPort, foreignNumber);
  shadow->egressPmfDataIs(0, foreignEgressPort, foreignNumber);
  const U32 vsiProfile = 3;
  shadow->vsiConfigIs(0, 20, &vsiProfile, 1);
  shadow->ipv4EgAclLabelIs(0, 20, 5);
  // The label is kept both in the shadow and in the route configuration, and the sweep must clear
  // it from both.
  aacd().aclRouteConfig()->ipv4EgAclLabelIs(20, 5);

  restart();
  EXPECT_EQ(status()["start"], "warm");
  // The restart brings up a new agent, so the pointer taken before it is replaced.
  shadow = aacd().hwShadow();
  // A swept entry holds the invalid key image of its chip family, so the copies are compared with
  // that image and not with zeros.
  const U8* invalid = shadow->invalidTcamEntryPtr(invalidKeyImage(shadow->fapType(0)), 0);
  for (U32 copy : {ownedCopy, foreignCopy}) {
    EXPECT_EQ(std::memcmp(shadow->bankHwPtr(0, bank, rowsPerEntry * copy), invalid, 48), 0) << copy;
    EXPECT_EQ(shadow->paclEntries(0, bank, copy), 0) << copy;
  }
  for (U32 port : {stalePort, foreignPort}) {
    EXPECT_EQ(shadow->ipkgv(0, port), 0u) << port;
    EXPECT_EQ(sim().chip(0).keyGenVar(port), 0u) << port;
  }
  // The mask limits the check to the low 12 bits; the other bits of the word may hold anything.
  EXPECT_EQ(shadow->egressPmfData(0, foreignEgressPort) & 0xFFF, 0u);
  EXPECT_EQ(sim().chip(0).pmfData(foreignEgressPort) & 0xFFF, 0u);
  EXPECT_EQ(shadow->vsiConfig(0, 20) & 0xF, 0u);
  EXPECT_EQ(sim().chip(0).vsiProfile(20), 0u);
  EXPECT_EQ(shadow->ipv4EgAclLabel(0, 20), 0);
  EXPECT_EQ(aacd().aclRouteConfig()->ipv4EgAclLabels(), 0u);
  // The sweep must spare the real entry, from which both copies were made.
  EXPECT_FALSE(permits("Ethernet1", anyIpv4));
  EXPECT_FALSE(permitsOut("Vlan20", anyIpv6));
  verify();

  unbind("Ethernet1", "ipv4", "in");
  unbind("Vlan20", "ipv6", "out");
  // These hold only once the last ACLs are unbound, as the entries and numbers of a live ACL also
  // count as content of the shadow.
  EXPECT_TRUE(aclSm().hwShadowCleanedUp());
  EXPECT_TRUE(aclSm().hwShadowTcamCleanedUp());
  expectEverythingFree(*this);
}

TEST_F(RestoreCaseTest, ARecordThatCountsOtherEntriesThanTheRulesGiveIsInstalledAnew) {
  // A port and an SVI select their ACL in different ways, so the damaged record is tried with
  // each, starting from a wiped switch.
  for (const char* intf : {"Ethernet1", "Vlan10"}) {
    SCOPED_TRACE(intf);
    wipe();
    boot();
    vlan(10, {"Ethernet3"});
    acl("ipv4", "web", R"([{"action":"permit","proto":6},{"action":"permit","proto":17}])");
    bind(intf, "ipv4", "in", "web");
    // Damaged, or written by a build that expands rules otherwise: the record counts fewer
    // entries than the three that the rules compile to, and the owner table has them.
    const U16 index = aacd().shadowMappingByKey(aclSm().aclHelper()->aradAclData().begin()->key);
    Hardware::Vorn::AradAcl::AclInfo record = *aacd().hwShadow()->aclInfoPtr(index);
    // The rules give two permits and the closing deny, so the count drops from 3 to 2 while three
    // places keep their owner.
    --record.numEntries;
    aacd().hwShadow()->aclInfoIs(index, &record);

    restart();
    EXPECT_TRUE(permits(intf, R"({"dst":"10.0.0.1","proto":17})"));
    // Protocol 1 matches neither permit, so this verdict depends on the third entry, the one the
    // record leaves out.
    EXPECT_FALSE(permits(intf, R"({"dst":"10.0.0.1","proto":1})"));
    verify();
    unbind(intf, "ipv4", "in");
    expectEverythingFree(*this);
  }
}

TEST_F(RestoreCaseTest, CountersGoOnFromTheRestore) {
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    boot({family});
    const auto install = [this](const char* name, const char* port, const char* dir) {
      Json request = aclRequest("ipv4", name, R"([{"action":"deny"}])");
      // Counting is off unless the request asks for it, so the flag is added before the ACL is
      // sent.
      request["counters"] = true;
      must(request);
      bind(port, "ipv4", dir, name);
    };
    const auto send = [this](int packets, const char* in, const char* out) {
      while (packets-- > 0) lookup(in, anyIpv4, out);
    };
    const auto count = [this](const char* name) {
      return must({{"op", "counters"}, {"type", "ipv4"}, {"name", name}})["packets"][0];
    };
    install("in", "Ethernet1", "in");
    install("out", "Ethernet2", "out");
    // Five packets each make the old counts differ from zero, so a restored counter that went on
    // from them would show 6 and 7 at the end.
    send(5, "Ethernet1", "");
    send(5, "", "Ethernet2");
    restart();
    // An ACL installed after the restore needs a counter of its own. The different packet numbers
    // 1, 2 and 3 reveal two ACLs that share one.
    install("later", "Ethernet3", "out");
    send(1, "Ethernet1", "");
    send(2, "", "Ethernet2");
    send(3, "", "Ethernet3");
    EXPECT_EQ(count("in"), 1);
    EXPECT_EQ(count("out"), 2);
    EXPECT_EQ(count("later"), 3);
  }
}

}  // namespace
