/*
 * Checks how TCAM actions are built from rules, packed into hardware words and written, for two
 * chip types whose words differ in width. Some tests make an ACL through the fixture, take the
 * action of its rule 0 and compare the words buildAction gives for arad and jericho; others set
 * fields on a TcamHwAction directly. The last test turns one key and one action into write
 * commands and reads their order and form back as strings.
 */
#include <map>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/TcamCmds.h"
#include "compile/TcamWriteCmds.h"
#include "engines/KytCommonSmData.h"
#include "src/compile/CompileFixture.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using enum AradTcam::Database;
using A = AradTcam::TcamAction;
using Actions = CompileFixture;
using testing::ElementsAre;

TEST_F(Actions, AclActionsOnBothChips) {
  constexpr auto in = Acl::AclDirection::in, out = Acl::AclDirection::out;
  using Words = std::array<U32, 4>;
  // Bit 30 falls in the second word on both chips, but at different places: a word holds 20 bits
  // on arad, so 30 - 20 = 10 gives 0x400, and 24 on jericho, so 30 - 24 = 6 gives 0x40. Words a
  // row leaves out are zero and are compared as well.
  const struct {
    AradTcam::Database db;
    Acl::AclDirection direction;
    U16 vlan;
    Acl::Action action;
    // On dbIpPacl a logged permit builds nothing, while logging a deny changes the trap code and
    // keeps the strength: 0xBEF is 5 << 9 | 0xF7 << 1 | 1, and 0xBDF is 5 << 9 | 0xEF << 1 | 1.
    bool log;
    Words onArad;
    Words onJericho;
  } cases[] = {
      {dbIpPacl, in, 0, Acl::permit, true, {}, {}},
      // Strength 5, the trap code and a valid bit; the VSI override is bit 30.
      {dbIpPacl, in, 0, Acl::deny, false, {0xBEF, 0x400}, {0xBEF, 0x40}},
      {dbIpRacl, in, 10, Acl::deny, false, {0xBEF, 0x400}, {0xBEF, 0x40}},
      {dbIpPacl, in, 0, Acl::deny, true, {0xBDF, 0x400}, {0xBDF, 0x40}},
      {dbIpSubIntfAcl, in, 4095, Acl::deny, true, {0xBDF, 0x400}, {0xBDF, 0x40}},
      {dbIpRacl, in, 10, Acl::deny, true, {0xBD3, 0x400}, {0xBD3, 0x40}},
      // An egress permit is the very word that invalidates an action.
      {dbIpEgressAcl, out, 0, Acl::permit, false, {0xFFF00, 0xFF}, {0x3FFC00}},
      {dbIpEgressAcl, out, 0, Acl::deny, false, {0x7103, 0x1FF}, {0xC1C400, 1}},
      {dbIpEgressAcl, out, 0, Acl::deny, true, {0x7101, 0x1C7}, {0x41C505, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Mox::concat(c.db, " ", c.action, " log ", c.log));
    const auto acl = makeAcl(c.db, {"acl", Acl::ip, c.direction, false, c.vlan});
    addRule(*acl, Acl::IpRuleConfig{.action = c.action, .log = c.log});
    const auto action = acl->ruleInfo(0)->action();
    EXPECT_EQ(action->buildAction(aacd, arad).words(), c.onArad);
    EXPECT_EQ(action->buildAction(aacd, jericho).words(), c.onJericho);
  }

  // The second argument counts words from 1. On arad the ones run from bit 8 to bit 27 and spill
  // into word 2; on jericho they run from bit 10 to bit 21 and fit in word 1, so word 2 is zero.
  EXPECT_EQ(TcamHwAction::invalidEgressAction(FapType::arad, 1), 0xFFF00);
  EXPECT_EQ(TcamHwAction::invalidEgressAction(FapType::arad, 2), 0xFF);
  EXPECT_EQ(TcamHwAction::invalidEgressAction(FapType::jericho, 1), 0x3FFC00);
  EXPECT_EQ(TcamHwAction::invalidEgressAction(FapType::jericho, 2), 0);
}

// The one rule of the egress system database is the MLAG drop. It names no ACE of its own, but
// counts as the egress ACLs' drops do.
TEST_F(Actions, TheMlagRuleDropsAtEgressAndCounts) {
  const auto acl = makeAcl(dbEgressSystem, {"MlagAcl", Acl::mac, Acl::AclDirection::out});
  ASSERT_EQ(acl->createMlagRule(), success);
  const auto action = acl->ruleInfo(0)->action();
  EXPECT_EQ(action->db(), dbEgressSystem);
  // Where the unlogged egress deny above has 0x71, at bit 8 on arad and bit 10 on jericho, this
  // action has 0xFFF. The other bits are the same.
  EXPECT_EQ(action->buildAction(aacd, arad).words(), (std::array<U32, 4>{0xFFF03, 0x1FF}));
  EXPECT_EQ(action->buildAction(aacd, jericho).words(), (std::array<U32, 4>{0xFFFC00, 1}));
}

TEST_F(Actions, EachKindOfFieldIsPlacedInItsOwnWay) {
  const auto placed = [&](AradTcam::Database db, A code, U32 value) {
    // With 24-bit words, bits 56 to 71 are the top 16 of bank3 and bits 72 to 79 the low 8 of
    // bank4, hence the shifts that join them in the return.
    layoutIs(db, {})->actionIs(code, {79, 56});
    TcamHwAction action(db);
    action.fieldIs(code, 0);
    // The second set must replace the first, not add to it.
    action.fieldIs(code, value);
    action.fieldIs(A::snoopStrength, 3);
    const TcamHwActionBank banks = action.buildAction(aacd, jericho);
    return banks.bank3 >> 8 | banks.bank4 << 16;
  };
  // A value of zero still sets the low bit, so it differs from a field that is absent.
  EXPECT_EQ(placed(dbIpQos, A::trafficClass, 0), 1);
  // The id moves up two places and both low bits are set: 0x1234 << 2 | 3 = 0x48D3.
  EXPECT_EQ(placed(dbIpQos, A::qosCounter, 0x1234), 0x48D3);
  EXPECT_EQ(placed(dbIpQos, A::policerId, 0xFFFFFFFF), 0xFFFFFF);
  // Snoop takes in the strength set in the helper: 3 << 9 | 0xE8 << 1 | 1 = 0x7D1.
  EXPECT_EQ(placed(dbIpQos, A::snoop, 0xE8), 0x7D1);
  EXPECT_EQ(placed(dbIpTapAgg, A::destination, 0x40005), 0x8000B);
  EXPECT_EQ(placed(dbIpPbr, A::destination, 0x1FFFF), 0x7FFFF);
  // One past the 17-bit maximum throws, whereas the oversized policerId above is cut to the
  // field's 24 bits.
  EXPECT_THROW(placed(dbIpPbr, A::destination, 0x20000), Mox::RangeException);

  EXPECT_EQ(placed(dbIpPbr, A::pbrDrop, 1), 1);
  // One linecard without the deny action is enough to turn the field to 0. The status is a
  // singleton, so the check that expects 1 has to come first.
  Mox::singletonIs<Kyt::KytEpochStatus>()->pbrDenyActionUnsupportedIs("Linecard2", true);
  EXPECT_EQ(placed(dbIpPbr, A::pbrDrop, 1), 0);

  // The helper sets a strength for snoop but none for trap, and building a trap without one
  // aborts.
  EXPECT_DEATH(placed(dbIpQos, A::trap, 1), "trap_strength_");
  EXPECT_DEATH(placed(dbIpQos, A::outTmPort, 1), "Unhandled action");
}

// An action keeps its first few fields beside it and the others apart; whatever the mix of sets
// and deletions, it holds what a plain map of the same steps holds.
TEST_F(Actions, AnActionHoldsEachFieldItWasLastGivenHoweverManyItHas) {
  constexpr A codes[] = {A::trap, A::snoop, A::mirror,       A::policer, A::counter,
                         A::dscp, A::ecn,   A::trafficClass, A::outLif};
  TcamHwAction action(dbIpQos);
  std::map<A, U32> expected;
  U32 seed = 1;
  for (int step = 0; step < 400; ++step) {
    // Unsigned wraparound from a fixed seed gives the same steps on each run. Step 0 gives
    // 0x41C67EA6: 0x41C6 % 9 = 8 picks outLif, and 0x41C67E % 3 = 2 sets it.
    seed = seed * 1103515245 + 12345;
    const A code = codes[(seed >> 16) % std::size(codes)];
    if ((seed >> 8) % 3 == 0) {
      action.fieldDel(code);
      expected.erase(code);
    } else {
      action.fieldIs(code, step);
      expected[code] = step;
    }
    if (step % 97 == 96) {
      action.fieldDelAll();
      expected.clear();
    }
    for (const A held : codes) {
      const auto it = expected.find(held);
      // Presence is checked apart from the value, because a missing field reads as 0 and step 0
      // stores a real 0.
      ASSERT_EQ(action.hasField(held), it != expected.end()) << "step " << step << " " << held;
      ASSERT_EQ(action.field(held), it != expected.end() ? it->second : 0) << "step " << step;
    }
  }
}

TEST_F(Actions, AnActionThatIsNeitherPermitNorDenyMakesNoRule) {
  const auto acl = makeAcl(dbMacPacl, {"acl", Acl::mac});
  EXPECT_EQ(acl->createMacAclRule({}, {.action = Acl::remark}), Kyt::aclCreateErrorAction);
  // The refused rule must leave nothing behind, neither in the count nor in the rule infos.
  EXPECT_EQ(acl->nofRules(), 0);
  EXPECT_EQ(acl->ruleInfos(), 0);
}

TEST_F(Actions, TheSnoopRuleFollowsItsAddress) {
  const auto acl = makeAcl(dbMacPacl, {AradAclData::vxlanPembMacName, Acl::mac}, true);
  acl->createVxlanRoutingPembMacSnoopRule(Wevin::EthAddr());
  const auto rule = acl->ruleInfo(0);
  EXPECT_EQ(rule->action()->buildAction(aacd, jericho).bank2, 0);

  // The rule was fetched before this call, so the update has to show in that same rule. The
  // address splits into its low 32 bits, 7, and its high 16, 0x200.
  acl->updateVxlanRoutingPembMacSnoopRule(Wevin::EthAddr(0x0200'00000007));
  EXPECT_EQ(rule->action()->buildAction(aacd, jericho).bank2, 0x580);
  EXPECT_EQ(fieldsOf(rule->createKey(jericho, false)), "macSaLow=7/ffffffff macSaHigh=200/ffff ");
}

TEST_F(Actions, OneWriteServesEachRevisionInItsOwnForm) {
  const auto key = Mox::make<TcamHwEntry>(aacd->getDbInfo(dbIpPacl, arad));
  doCompileKey(key, Q::ipv4Sip, 0x10, 0xF0);
  const auto action = TcamHwAction::denyAclWithoutLogCtrTrap();
  action->dbIs(dbIpPacl);
  // Lists the writes in order, each with its chip mask and bank/offset; other kinds of command are
  // skipped. The action words for bank 3 go to banks 6 and 7, at the entry's own offset.
  const auto recordsOf = [&](U16 bank, U16 entryNo, bool enable) {
    const auto cmds =
        doCreateTcamWriteCmds(aacd, key, action, bank, entryNo, aacd->activeFapMask(), enable);
    std::vector<std::string> records;
    for (const auto& [index, cmd] : cmds->cmd()) {
      if (const auto line = Mox::dynamicCast<TcamEntryCmd>(cmd)) {
        records.push_back(Mox::format("%s %d/%d %s", cmd->fapmaskIn(), line->bank(), line->offset(),
                                      line->mask() ? "mask" : "value"));
      } else if (const auto word = Mox::dynamicCast<TcamActionCmd>(cmd)) {
        records.push_back(Mox::format("%s %d/%d %x:%d", cmd->fapmaskIn(), word->bank(),
                                      word->offset(), word->action(), word->width()));
      }
    }
    return records;
  };
  // The action before the key of an entry that is switched on.
  EXPECT_THAT(
      recordsOf(3, 300, true),
      ElementsAre("0x1 6/300 bef:20", "0x1 7/300 400:20", "0x1 3/300 mask", "0x1 3/300 value",
                  "0x2 6/300 bef:24", "0x2 7/300 40:24", "0x2 3/300 mask", "0x2 3/300 value"));
  // Switched off, it loses its key first, the value line that holds the valid bit ahead of the
  // mask.
  EXPECT_THAT(
      recordsOf(3, 300, false),
      ElementsAre("0x1 3/300 value", "0x1 3/300 mask", "0x1 6/300 bef:20", "0x1 7/300 400:20",
                  "0x2 3/300 value", "0x2 3/300 mask", "0x2 6/300 bef:24", "0x2 7/300 40:24"));
  const auto cmds = doCreateTcamWriteCmds(aacd, key, action, 3, 300, aacd->activeFapMask(), true);
  // The number is the entry's offset modulo 256: 300 - 256 = 44.
  EXPECT_EQ(cmds->aclNum(), 44);
  EXPECT_TRUE(key->valid());
  EXPECT_EQ(key->mask()[0], 0xFFFFFF1F);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
