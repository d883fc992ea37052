// What an ACL leaves in the shadow, how that reaches the chip, and the checks that judge it.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "chip/cmdring/BulkCmds.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "model/Constants.h"
#include "model/PortProfiles.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "shadow/MeterTables.h"
#include "shadow/TableCopies.h"
#include "shadow/verify/HwShadowVerifyInfo.h"
#include "system/SwitchTest.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::TcamAction;
using testing::ElementsAre;
using testing::HasSubstr;

// Permits TCP to port 80 and nothing else: the closing drop takes the rest, as the refused probe
// to port 22 in `AnAclThatGetsNoRecordIsRefused` shows.
constexpr auto webOnly = R"([{"action":"permit","proto":6,"dstPort":80}])";

/// Rule n is about port n + 1.
Json portRules(U32 count, const char* action) {
  // The list is indexed from 0 and the ports from 1, so `rules[2050]` is the rule about port 2051.
  // Tests that edit single rules afterwards rely on this.
  Json rules = Json::array();
  for (U32 port = 1; port <= count; ++port) {
    rules.push_back({{"action", action}, {"proto", 6}, {"dstPort", port}});
  }
  return rules;
}

// Writes straight into the shadow's memory behind its const accessors, so the chip is left as it
// was and the two differ. Being an exclusive or, a second call on the same place restores it.
void flipBit(const void* place) { *static_cast<U8*>(const_cast<void*>(place)) ^= 0x40; }

class ShadowTest : public SwitchTest {
 protected:
  // Fetched at each call rather than kept, as several tests wipe and boot again within one body.
  HwShadow& shadow() { return *aacd().hwShadow(); }

  /// On the first FAP.
  std::vector<Entry> entriesOf(const std::string& name) {
    // Gives one place per compiled entry, not per rule, in the order of the rules: a port range
    // may take several entries, and the closing drop has one too.
    const auto data = aclData(name);
    return placeRules(*data->fapInfo(0)->rep()->entries(), 0, data->nofRules());
  }

  std::vector<S64> actionFields(const std::string& name, TcamAction field) {
    std::vector<S64> values;
    for (const Entry& entry : entriesOf(name)) {
      values.push_back(aacd().getTcamEntryActionValue(0, entry, aclData(name)->dbType(), field));
    }
    return values;
  }

  // `acl()` leaves the counters unrequested, so the flag has to be put on the request itself.
  void countedAcl(const std::string& name, const Json& rules) {
    Json request = aclRequest("ipv4", name, rules);
    request["counters"] = true;
    must(request);
  }

  // Call it before `boot()`. The second variable matters as much as the first: with the first
  // alone, the check of cleared actions fails, as `ANewBanksActionsAreClearedUnlessOnlySimulated`
  // shows.
  void simulate() {
    environmentIs("SIMULATION_VMID", "1");
    environmentIs("VORNACL_SYSTEM", "1");
  }

  // The result comes back as text: a status in quotes of its own, such as `'success'`, and a truth
  // value as `True` or `False`.
  std::string check(const char* name) { return Mox::invokeOperation(aclSm(), name); }
};

TEST_F(ShadowTest, ARecordFollowsItsAclFromInstallToRemoval) {
  boot();
  acl("ipv4", "web", webOnly);
  acl("ipv4", "other", webOnly);
  // A reference into the shadow at a fixed byte offset, not a copy: each expectation below sees
  // the record as it is by then, and a change of the shadow's layout breaks the test here.
  const auto& record = *reinterpret_cast<const AclInfo*>(shadow().address() + 448760);

  // With the ring held, `settle()` returns while the install is still unfinished, so the state in
  // between can be seen. That state is `deleting_hw`, although the ACL is on its way in.
  sim().ring().task().heldIs(true);
  submit(bindRequest("Ethernet1", "ipv4", "in", "web"));
  settle();
  EXPECT_EQ(record.aclState[0], deleting_hw);
  sim().ring().task().heldIs(false);
  settle();
  EXPECT_EQ(record.aclState[0], acl_installed);
  EXPECT_STREQ(record.name, "web");
  EXPECT_EQ(record.uniqueId, aclData("web")->aclVersion());
  EXPECT_EQ(record.ipkgv[0], 1);
  EXPECT_EQ(record.numEntries, aclData("web")->nofRules());
  // Kept by value, since the same places are looked up again once the ACL has gone.
  const auto entries = entriesOf("web");
  // Bank and offset share one number, the offset in the low twelve bits: bank 3, offset 5 gives
  // 0x3005.
  EXPECT_EQ(record.entryOffset[0], entries[0].bankNo << 12 | entries[0].offset);
  for (Entry entry : entries) EXPECT_EQ(shadow().paclEntries(0, entry.bankNo, entry.offset), 1);

  unbind("Ethernet1", "ipv4", "in");
  // The whole record is compared with a zeroed one, so a single field left behind by the removal
  // fails the test.
  const AclInfo free{};
  EXPECT_EQ(std::memcmp(&record, &free, sizeof free), 0);
  for (Entry entry : entries) EXPECT_EQ(shadow().paclEntries(0, entry.bankNo, entry.offset), 0);
  // The actions went with the keys.
  EXPECT_EQ(aclSm().handleVerifyHwShadowActionBankInit(entries[0].bankNo, 0, entries[0].offset,
                                                       AradTcam::dbIpPacl),
            success);
  // The next ACL lands in the same record, which shows that it was really given back.
  bind("Ethernet1", "ipv4", "in", "other");
  EXPECT_STREQ(record.name, "other");
}

TEST_F(ShadowTest, AnAclThatGetsNoRecordIsRefused) {
  boot();
  acl("ipv4", "last", webOnly);
  acl("ipv4", "surplus", webOnly);
  // Moves the mark of the last record up instead of installing thousands of ACLs. "last" then
  // takes 15199, and "surplus" finds no record left.
  shadow().lastAclIs(15198);
  bind("Ethernet1", "ipv4", "in", "last");
  refusal(bindRequest("Ethernet2", "ipv4", "in", "surplus"));
  EXPECT_EQ(shadow().lastAcl(), 15199u);

  // The removal frees the record, so the bind refused above now succeeds. The denied probe shows
  // that "surplus" really filters its port.
  unbind("Ethernet1", "ipv4", "in");
  bind("Ethernet2", "ipv4", "in", "surplus");
  EXPECT_FALSE(permits("Ethernet2", R"({"dst":"10.0.0.1","proto":6,"dstPort":22})"));
  verify();
}

TEST_F(ShadowTest, AWideAclTravelsAsOneBatchPerBlockAndReportsItsEndOnce) {
  boot({"arad"});
  // The edits make the order of the rules visible. Port 2051 is permitted by `rules[2050]` and
  // denied by the later `rules[2099]`, so it passes only if the earlier rule wins. Port 2100 has
  // lost its own rule and passes by the final permit, while 2099 is still denied.
  Json rules = portRules(2100, "deny");
  rules[2050]["action"] = "permit";
  rules[2099]["dstPort"] = 2051;
  rules.push_back({{"action", "permit"}});
  acl("ipv6", "wide", rules);

  // A key record is k and an action record a, or A when it is marked as the last.
  std::string batches;
  const auto ring = aacd().cmdRingConfig();
  // The watch may report an index that holds no batch any more, hence the null check. Records of
  // other kinds, and action records that are not valid, add no letter, and a batch without letters
  // is left out.
  const Mox::Reactor watch = ring->cmdBatchWatch([&](U32 index) {
    const auto batch = ring->cmdBatch(index);
    if (!batch) return;
    std::string records;
    for (const auto& [place, record] : batch->cmd()) {
      if (Mox::dynamicCast<TcamBulkEntriesCmd>(record)) records += 'k';
      const auto actions = Mox::dynamicCast<TcamBulkActionsCmd>(record);
      if (actions && actions->valid()) records += actions->lastSetOfEntries() ? 'A' : 'a';
    }
    if (!records.empty()) batches += records + ' ';
  });
  bind("Ethernet1", "ipv6", "in", "wide");
  // The keys of all three blocks go ahead of the first actions, two key records and four action
  // records to a block. Only the suffix is compared, so other batches may come before; the count
  // below makes sure that none of them carries a mark of the end.
  EXPECT_THAT(batches, testing::EndsWith("kk kk kk aaaa aaaa aaaA "));
  EXPECT_EQ(std::ranges::count(batches, 'A'), 1);

  for (U32 port : {1, 1030, 2051, 2099, 2100}) {
    const Json packet{{"dst", "2001:db8::1"}, {"proto", 6u}, {"dstPort", port}};
    EXPECT_EQ(permits("Ethernet1", packet), port == 2051 || port == 2100) << port;
  }
}

TEST_F(ShadowTest, EgressRulesGetTheCountersThatTheirChipOffers) {
  // The first rule takes two entries.
  constexpr auto rules = R"([{"action":"deny","proto":6,"dstPort":[3,5]},
                             {"action":"permit","proto":17}])";
  for (const char* family : {"arad", "jericho"}) {
    wipe();
    boot({family});
    countedAcl("counted", rules);
    acl("ipv4", "uncounted", rules);
    bind("Ethernet1", "ipv4", "out", "counted");
    bind("Ethernet2", "ipv4", "out", "uncounted");
    EXPECT_THAT(actionFields("uncounted", TcamAction::acePointer),
                ElementsAre(113, 113, 4095, 113));
    // Both entries of the range share pointer 128. On the Arad the permit gets no counter and
    // keeps 4095, so the closing drop follows with 129; on the Jericho the permit takes 129 and
    // the closing drop moves on to 130.
    EXPECT_EQ(actionFields("counted", TcamAction::acePointer),
              family == std::string("arad") ? (std::vector<S64>{128, 128, 4095, 129})
                                            : (std::vector<S64>{128, 128, 129, 130}));
  }
}

TEST_F(ShadowTest, EgressRulesBeyondThePoolCountInTheBucket) {
  boot();
  // Rule i gets pointer 128 + i as long as the pool lasts: rule 3965 gets 4093 and rule 3966 gets
  // 4094. Rule 3967 would reach 4095, so it falls back to 113, as the closing drop does.
  countedAcl("long", portRules(3968, "deny"));
  bind("Ethernet1", "ipv4", "out", "long");
  const auto pointers = actionFields("long", TcamAction::acePointer);
  EXPECT_THAT(std::span(pointers).subspan(3965), ElementsAre(4093, 4094, 113, 113));
}

TEST_F(ShadowTest, TheEntriesOfAnIngressRuleShareTheCounterOfTheFirst) {
  boot();
  // More ranges than the chip has checkers, so that some are expanded.
  Json rules = portRules(30, "deny");
  // The ranges 3 to 5, 7 to 9 and so on are disjoint, and none is a single aligned block:
  // expanded, the first needs one entry for 3 and another for 4 and 5.
  for (U32 i = 0; i < rules.size(); ++i) rules[i]["dstPort"] = {4 * i + 3, 4 * i + 5};
  countedAcl("ranges", rules);
  bind("Ethernet1", "ipv4", "in", "ranges");

  const auto counters = actionFields("ranges", TcamAction::counter);
  const size_t withClosingDrop = rules.size() + 1;
  // Unless some rule took more than one entry, the count of distinct counters below would prove
  // nothing about sharing.
  EXPECT_GT(counters.size(), withClosingDrop);
  EXPECT_EQ(std::set(counters.begin(), counters.end()).size(), withClosingDrop);
}

TEST_F(ShadowTest, TheChecksPassWithEveryKindOfAclAndFindNothingOnceAllHaveGone) {
  simulate();
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    boot({family});
    must(R"({"op":"aclOptions","egressIpv4Sharing":true,"egressIpv6Sharing":true})");
    vlan(10, {"Ethernet2"});
    acl("ipv4", "a", R"([{"action":"permit","proto":6,"dstPort":[1001,4002]}])");
    acl("ipv6", "a", webOnly);
    const std::array<const char*, 3> bindings[] = {
        {"Ethernet1", "ipv4", "in"}, {"Ethernet1", "ipv4", "out"}, {"Ethernet1", "ipv6", "in"},
        {"Vlan10", "ipv4", "in"},    {"Vlan10", "ipv4", "out"},    {"Vlan10", "ipv6", "out"}};
    for (const auto& [intf, type, direction] : bindings) bind(intf, type, direction, "a");
    EXPECT_EQ(check("handleVerifyHwContents"), "'success'");
    EXPECT_EQ(check("hwShadowInSaneState"), "True");
    EXPECT_EQ(check("handleVerifyShadow"), "'success'");
    // The clean-up checks have to fail while the ACLs are in place; otherwise their passing after
    // the unbinds would mean nothing.
    EXPECT_EQ(check("hwShadowCleanedUp"), "False");
    EXPECT_EQ(check("hwShadowTcamCleanedUp"), "False");

    for (const auto& [intf, type, direction] : bindings) unbind(intf, type, direction);
    EXPECT_EQ(check("hwShadowCleanedUp"), "True");
    EXPECT_EQ(check("hwShadowTcamCleanedUp"), "True");
  }
}

TEST_F(ShadowTest, ANewBanksActionsAreClearedUnlessOnlySimulated) {
  // `cleared` is the expected verdict on the actions behind the ACL's last entry. Only simulation
  // without the system variable leaves them uncleared, and the ACL itself must work in all three
  // cases.
  const struct {
    const char* simulation;
    const char* system;
    VornAclStatus cleared;
  } cases[] = {{nullptr, nullptr, success}, {"1", nullptr, failure}, {"1", "1", success}};
  for (const auto& one : cases) {
    SCOPED_TRACE(Mox::concat(one.simulation ? "simulation" : "", one.system ? " system" : ""));
    wipe();
    environmentIs("SIMULATION_VMID", one.simulation);
    environmentIs("VORNACL_SYSTEM", one.system);
    boot();
    acl("ipv6", "web", webOnly);
    bind("Ethernet1", "ipv6", "in", "web");
    const Entry last = entriesOf("web").back();
    // Starts one past the last entry: the ACL's own entries hold real actions and would fail this
    // check.
    EXPECT_EQ(aclSm().handleVerifyHwShadowActionBankInit(last.bankNo, 0, last.offset + 1,
                                                         AradTcam::dbIp6Pacl),
              one.cleared);
    EXPECT_TRUE(permits("Ethernet1", R"({"dst":"2001:db8::1","proto":6,"dstPort":80})"));
  }
}

TEST_F(ShadowTest, AFapsNumbersCanBeWrittenIntoTheRecordByName) {
  boot();
  acl("ipv4", "web", webOnly);
  bind("Ethernet1", "ipv4", "in", "web");
  const auto data = aclData("web");
  FapInfo& fap = *data->fapInfo(0);
  const AclInfo& record = *shadow().aclInfoPtr(data->aclInfoIndex());
  ASSERT_NE(fap.aclNum(), 0);
  ASSERT_EQ(record.ipkgv[0], fap.aclNum());

  // Zeroed first, so that the number found afterwards can only come from the operation. The record
  // keeps just its low byte, 0x123 becoming 0x23, and each operation writes its own direction
  // alone.
  shadow().aclInfoIpkgvIs(0, data->aclInfoIndex(), 0);
  fap.aclNumIs(0x123);
  Mox::invokeOperation(fap, "updateHwShadowIpkgv");
  EXPECT_EQ(record.ipkgv[0], 0x23);
  EXPECT_EQ(record.opkgv[0], 0);
  Mox::invokeOperation(fap, "updateHwShadowOpkgv");
  EXPECT_EQ(record.opkgv[0], 0x23);
}

TEST_F(ShadowTest, TheCleanUpCheckFindsANumberOrAProfileLeftBehind) {
  simulate();
  boot();
  vlan(10, {"Ethernet2"});
  acl("ipv4", "a", webOnly);
  bind("Ethernet1", "ipv4", "in", "a");
  unbind("Ethernet1", "ipv4", "in");
  ASSERT_EQ(check("hwShadowCleanedUp"), "True");

  // The values of the clean state, put back after each case.
  const U64 ipkgv = shadow().ipkgv(0, 5);
  const U32 egressPmfData = shadow().egressPmfData(0, 5);
  const U32 vsiConfig = shadow().vsiConfig(0, 10);
  const struct {
    const char* leftover;
    std::function<void()> leave;
    const char* verdict;
  } cases[] = {
      {"ingress number", [&] { shadow().ipkgvIs(0, 5, ipkgv | 3); }, "False"},
      {"egress number", [&] { shadow().egressPmfDataIs(0, 5, egressPmfData | 3); }, "False"},
      {"other egress data", [&] { shadow().egressPmfDataIs(0, 5, egressPmfData | 0x1000); },
       "True"},
      {"VLAN profile",
       [&] {
         // Replaces only the profile bits and keeps the rest of the VLAN's entry.
         const U32 changed = (vsiConfig & ~U32{VsiProfile::max}) | 3;
         shadow().vsiConfigIs(0, 10, &changed, 1);
       },
       "False"},
      {"ACL record", [&] { shadow().numAclsIs(shadow().numAcls() + 1); }, "False"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.leftover);
    one.leave();
    EXPECT_EQ(check("hwShadowCleanedUp"), one.verdict);
    // All tables are restored whichever one was changed, and the check must pass again, so no case
    // can fail on the leftovers of the one before.
    shadow().ipkgvIs(0, 5, ipkgv);
    shadow().egressPmfDataIs(0, 5, egressPmfData);
    shadow().vsiConfigIs(0, 10, &vsiConfig, 1);
    shadow().numAclsIs(0);
    EXPECT_EQ(check("hwShadowCleanedUp"), "True");
  }
}

TEST_F(ShadowTest, AChangedShadowIsFoundWithItsBankAndBlock) {
  simulate();
  boot();
  acl("ipv6", "first", webOnly);
  acl("ipv6", "web", webOnly);
  bind("Ethernet2", "ipv6", "in", "first");
  bind("Ethernet1", "ipv6", "in", "web");
  const Entry first = entriesOf("web").front(), last = entriesOf("web").back();
  // A mismatch is reported by its block's first entry, not by the entry that differs. Of the last
  // two numbers, which count from 1, the one for the part that agrees stays 0.
  const auto mismatch = [&] {
    EXPECT_EQ(check("handleVerifyHwContents"), "'failure'");
    const auto fail = Mox::make<HwShadowVerifyInfo>(aclData("web"))->matchFailInfo();
    return std::vector<int>{fail->bank(), fail->offset(), fail->tcamEntriesBank(), fail->actBank()};
  };

  // An IPv6 entry spans two key banks, and each entry has two rows in a bank, the mask in the odd
  // one. The flipped bit lies in the second bank, hence the 2 in the report.
  const U8* maskRow = shadow().bankHwPtr(0, last.bankNo + 1, 2 * last.offset + 1);
  flipBit(maskRow);
  EXPECT_THAT(mismatch(), ElementsAre(first.bankNo + 1, first.offset, 2, 0));
  EXPECT_THAT(refusal(R"({"op":"verify"})"), HasSubstr("keys of ACL web"));
  flipBit(maskRow);

  // Each key bank goes with two action banks. For key bank 4 the ACL's action banks start at 8, so
  // index 10 is the third, hence the 3 in the report.
  const U32* word = shadow().actionBankHwPtr(0, 2 * last.bankNo + 2, last.offset);
  flipBit(word);
  EXPECT_THAT(mismatch(), ElementsAre(first.bankNo, first.offset, 0, 3));
  EXPECT_THAT(refusal(R"({"op":"verify"})"), HasSubstr("differs from the shadow"));
  flipBit(word);

  const auto freeActions = [&](U16 from) {
    return aclSm().handleVerifyHwShadowActionBankInit(last.bankNo, 0, from, AradTcam::dbIp6Pacl);
  };
  EXPECT_EQ(freeActions(last.offset + 1), success);
  EXPECT_EQ(freeActions(last.offset), failure);

  // Comes last because the tampered state is not put back. The death check runs in a process of
  // its own, so the failed assertion does not end the test.
  aclData("web")->tamperAclState(SchanAccel::Fapmask::of(0), Mox::number(updating_hw));
  EXPECT_EQ(check("hwShadowInSaneState"), "False");
  EXPECT_DEATH(check("handleVerifyShadow"), "== acl_installed");
}

TEST_F(ShadowTest, AnAclThatWaitsForItsBankFailsTheContentsCheck) {
  boot();
  acl("ipv4", "web", webOnly);
  // With the allocator held, the ACL is bound but has no entries yet. The check must report that
  // as a failure rather than pass for want of anything to compare.
  sim().allocator().task().heldIs(true);
  submit(bindRequest("Ethernet1", "ipv4", "in", "web"));
  settle();
  EXPECT_EQ(check("handleVerifyHwContents"), "'failure'");
}

TEST_F(ShadowTest, ARestartRepairsEveryTamperedTable) {
  simulate();
  boot();
  acl("ipv4", "web", webOnly);
  bind("Ethernet1", "ipv4", "in", "web");
  // The loop uses this place after its restarts too, so it relies on a restart leaving the ACL
  // where it is.
  const Entry entry = entriesOf("web")[0];
  // Tampering resets an egress port's entry, which shows only where the port has an ACL.
  acl("ipv4", "leaving", webOnly);
  bind("Ethernet2", "ipv4", "out", "leaving");
  constexpr U16 ethernet2 = 2;
  const Mox::Name fap = aacd().hwVornStatus()->fapName(0);

  for (U8 table : {HwTables::tcamEntriesAndAction, HwTables::l4ops, HwTables::ipkgv,
                   HwTables::opkgv, HwTables::pmfProfile, HwTables::vsiConfig}) {
    SCOPED_TRACE(int{table});
    const bool tcam = table == HwTables::tcamEntriesAndAction;
    // The egress table is tampered with at the port that "leaving" is bound to; the other tables
    // take an arbitrary index.
    const U16 index = table == HwTables::opkgv ? ethernet2 : 20;
    aclSm().tamperHwEntry(table, fap, tcam ? +entry.bankNo : 7, tcam ? entry.offset : index);
    EXPECT_THAT(refusal(R"({"op":"verify"})"), HasSubstr("differs from the shadow"));
    // The restart must both repair the table and leave everything else in order, as the next round
    // starts from its result.
    restart();
    verify();
  }
}

TEST_F(ShadowTest, BulkCopiesMakeWipedTablesEqualToTheShadow) {
  using Sim::Table;
  for (const char* family : families) {
    wipe();
    // The chip under test is the second, behind one that may be of another family, so a copy that
    // mixes up the chips or their images shows.
    boot({"jericho", family}, 2);
    constexpr U16 fap = 1;
    // The last entry of each table is set, so that a short copy shows.
    constexpr U32 lastPort = 255, vsiProfile = 5;
    shadow().ipkgvIs(fap, lastPort, 0x1234'5678'9abc);
    shadow().egressPmfDataIs(fap, lastPort, 0x1234);
    shadow().pmfProfileIs(fap, lastPort, 6);
    shadow().ptcProfileIs(fap, lastPort, 1);
    shadow().vsiConfigIs(fap, 4095, &vsiProfile, 1);
    shadow().l4OpsIs(23, 0xffff'0000'0020'0010);
    PolicerProfileKey rate;
    rate.cirMant = 55;
    MeterTables(aacd(), fap).profileIs(1023, rate);
    // Policer 32767 falls in the last of the table's 8192 entries, four policers to an entry.
    for (U16 policer : {1, 16383, 32767}) MeterTables(aacd(), fap).selectionIs(policer, 1023);

    // Nine tables face seven copies: the policer copy has to fill the selection and both profile
    // tables, and the two profile tables are compared with the same image.
    const std::tuple<Table, const void*, U32> images[] = {
        {Table::keyGenVar, shadow().ipkgvPtr(fap, 0), 256},
        {Table::egressPort, shadow().opkgvPtr(fap, 0), 256},
        {Table::pmfPort, shadow().pmfProfilePtr(fap, 0), 256},
        {Table::ptcPort, shadow().ptcProfilePtr(fap, 0), 256},
        {Table::vsi, shadow().vsiConfigPtr(fap, 0), 4096},
        {Table::l4Ops, shadow().l4OpsPtr(0), 24},
        {Table::meterSelect, shadow().policerToProfileMapPtr(fap, 0), 8192},
        {Table::meterProfile, shadow().profileInfoPtr(fap, 0), 1024},
        {Table::meterRawProfile, shadow().profileInfoPtr(fap, 0), 1024}};
    Sim::Chip& chip = sim().chip(fap);
    // Wiped on the chip alone, so the shadow still holds what the copies must bring back.
    for (const auto& [table, image, entries] : images) chip.clear(table);

    // Writing entry by entry would also make the tables equal, so the kind of each record is
    // checked as well.
    sim().ring().recordHookIs([](const SchanAccel::SchanCmd& record) {
      EXPECT_TRUE(dynamic_cast<const BulkWriteCmd*>(&record));
    });
    using namespace TableCopies;
    for (auto copy : {updateHwIpkgv, updateHwOpkgv, updateHwVsiConfig, updateHwL4OpsTable,
                      updateHwPolicerProfileEntries, updateHwPmfProfile, updateHwPtcProfile}) {
      copy(aacd(), SchanAccel::Fapmask::of(fap));
    }
    settle();

    for (const auto& [table, image, entries] : images) {
      // The chip gives an entry's width in 32-bit words and the image is walked in bytes: at a
      // width of 2, entry i starts at byte 8 * i.
      const U32 size = chip.width(table) * sizeof(U32);
      for (U32 i = 0; i < entries; ++i) {
        const U8* expected = static_cast<const U8*>(image) + i * size;
        ASSERT_EQ(std::memcmp(chip.entry(table, i).data(), expected, size), 0)
            << Mox::concat(family, " ", table, " entry ", i);
      }
    }
  }
}

TEST_F(ShadowTest, AStaleBindingTakesOnlyItsOwnNumberAndProfileBitAlong) {
  boot();
  acl("ipv4", "ip", webOnly);
  acl("mac", "mac", "[]");
  bind("Ethernet1", "ipv4", "in", "ip");
  bind("Ethernet1", "mac", "in", "mac");
  // Port 2 has the same in the shadow, but its mapping has let go of the numbers.
  constexpr U32 bothBits = PmfPortProfileBit::policy | PmfPortProfileBit::macAcl;
  // Port 1 has both ACLs bound, so its value carries both numbers, that of "ip" being 1.
  const U64 bothNumbers = shadow().ipkgv(0, 1);
  shadow().ipkgvIs(0, 2, bothNumbers);
  for (U8 port : {1, 2}) shadow().pmfProfileIs(0, port, bothBits);

  const auto after = [this](const char* name, U8 port) {
    aclData(name)->fapInfo(0)->removeIntfFromShadow(port);
    return std::pair<U64, U32>(shadow().ipkgv(0, port), shadow().pmfProfile(0, port));
  };
  // Port 1's mapping still holds both numbers, so neither removal may change anything there.
  EXPECT_THAT(after("ip", 1), testing::Pair(bothNumbers, bothBits));
  EXPECT_THAT(after("mac", 1), testing::Pair(bothNumbers, bothBits));
  // The two removals on port 2 build on each other: "ip" takes off its 1 and leaves the profile
  // alone, then "mac" takes the remaining number and its own profile bit. In the other order the
  // values would differ.
  EXPECT_THAT(after("ip", 2), testing::Pair(bothNumbers - 1, bothBits));
  EXPECT_THAT(after("mac", 2), testing::Pair(0u, PmfPortProfileBit::policy));
}

TEST_F(ShadowTest, TheDumpListsARecordWithItsFapsAndPorts) {
  // The second chip holds nothing of the ACL, and is left out.
  boot({"jericho", "jericho"});
  acl("ipv4", "web", webOnly);
  bind("Ethernet1", "ipv4", "in", "web");

  std::string text;
  Trace::settingIs("VornAcl/0");
  Trace::sinkIs([&](const std::string& line) { text += line; });
  Mox::invokeOperation(aacd(), "printAclInfo", {"0"});
  // The sink holds a reference to `text`, so it has to go before the test returns.
  Trace::sinkIs({});
  Trace::settingIs("");
  EXPECT_THAT(text, testing::ContainsRegex("0001 +web +in +0x0\n +fap +0 +7 +0x1 *\n.* 0x1 *\n\n"
                                           "Magic 0xdeadbeef numAcls: 1 lastAcl: 1"));
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
