/*
 * Checks how port ranges share the 24 rows of the L4 table and what happens when no row is to be
 * had. A rule with a range either refers to a row by a bit in its l4Bitmap or expands into several
 * rules with port prefixes. Rows are counted by their users, and changes reach the chips as
 * commands, which sent() drains, and the shadow. The last test compares the outcome with the
 * configured ranges under random changes.
 */
#include <random>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/PortCmds.h"
#include "compile/L4OpsTable.h"
#include "runtime/Kestrum.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "src/compile/CompileFixture.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using enum AradTcam::Database;
using Acl::PortSpec;
using testing::ElementsAre;
using testing::IsEmpty;

class L4Ops : public CompileFixture {
 protected:
  L4Ops() {
    const auto region =
        Mox::make<KestrumInfo>(nullptr, Mox::make<Kestrum::Status>(), Mox::make<Kestrum::Audit>());
    region->kestrumMemory()->doMap();
    region->kestrumMemSizeIs(region->kestrumMemory()->size());
    aacd->hwShadowIs(
        Mox::make<HwShadow>(region->localMemory(), 0, SystemMode::aradModular, 2, 0, region));

    for (U8 row = 0; row < 24; ++row) table->rowIs(row, L4OpsTable::fullRange);
    // Rows 0 and 1 are static: source ports from 1024 and destination ports from 1024. Each keeps
    // one user from here on, so an idle table has bitmap 3. Nothing is sent for them.
    table->allocateRow(nullptr, {1024, 65535, 0, 65535}, 0);
    table->allocateRow(nullptr, {0, 65535, 1024, 65535}, 1);
    // The limit is the highest row that a database can refer to: IPv4 port ACLs take row 23 first,
    // IPv6 ones have just row 2 besides the static rows.
    aacd->maxL4BitsPerDbTypeIs(dbIpPacl, 23);
    aacd->maxL4BitsPerDbTypeIs(dbIpRacl, 17);
    aacd->maxL4BitsPerDbTypeIs(dbIp6Pacl, 2);
    aacd->maxL4BitsPerDbTypeIs(dbIpEgressAcl, 1);
  }
  // Runs ahead of the fixture's own destructor, so aacd is still there to let go of the shadow.
  ~L4Ops() override { aacd->hwShadowIs(nullptr); }

  template <class Rule = Acl::IpRuleConfig>
  static Rule withPorts(PortSpec src, PortSpec dst = {}) {
    Rule rule;
    rule.filter.sport = src;
    rule.filter.dport = dst;
    return rule;
  }

  static std::vector<U32> bitmapsOf(const AradAclData& acl) {
    std::vector<U32> bitmaps;
    // There is one bitmap for each rule, so the length also tells into how many rules a
    // configuration expanded.
    for (const auto& [ruleNum, rule] : acl.ruleInfo()) bitmaps.push_back(rule->l4Bitmap());
    return bitmaps;
  }

  /// The rows sent to the chips since the last call.
  std::vector<std::string> sent() {
    std::vector<std::string> rows;
    // Takes the batches off the ring until it is empty, so the next call reports only newer rows.
    while (const auto batch = aacd->cmdRingConfig()->cmdBatchDeq()) {
      for (const auto& [index, cmd] : batch->cmd()) {
        const auto row = Mox::dynamicCast<L4opsCmd>(cmd);
        const L4Range& range = row->value();
        rows.push_back(Mox::format("%d: %d-%d %d-%d", row->l4EntryNum(), range.srcMin, range.srcMax,
                                   range.dstMin, range.dstMax));
      }
    }
    return rows;
  }

  const Mox::Ptr<L4OpsTable> table = aacd->l4ValuesIs();
  const Acl::IpRuleConfig from100To200 = withPorts(PortSpec::range(100, 200));
};

TEST_F(L4Ops, AclsShareARowUntilTheLastIsGone) {
  auto first = makeAcl(dbIpPacl), second = makeAcl(dbIpPacl);
  addRule(*first, from100To200);
  addRule(*second, from100To200);
  EXPECT_THAT(bitmapsOf(*second), ElementsAre(1 << 23));
  EXPECT_THAT(sent(), ElementsAre("23: 100-200 0-65535"));

  first = nullptr;
  // One user is left, so the row is sent again unchanged; only when the last one goes does it
  // return to the full range. The second ACL's arrival had sent nothing, as the row was already
  // right.
  EXPECT_THAT(sent(), ElementsAre("23: 100-200 0-65535"));
  second = nullptr;
  EXPECT_THAT(sent(), ElementsAre("23: 0-65535 0-65535"));
  EXPECT_EQ(*aacd->hwShadow()->l4OpsPtr(23), L4OpsTable::fullRange.value);
  EXPECT_EQ(table->bitmap(), 3);
}

TEST_F(L4Ops, AFullTableMakesARangeExpand) {
  const auto filler = makeAcl(dbIpPacl), acl = makeAcl(dbIpPacl);
  // The 22 different ranges take rows 2 to 23, which fills the table.
  for (U16 i = 0; i < 22; ++i) addRule(*filler, withPorts(PortSpec::range(1, 2 + i)));
  ASSERT_EQ(table->bitmap(), 0xFFFFFF);

  addRule(*acl, withPorts(PortSpec::range(100, 200), PortSpec::fromString("gt 1023")));
  // 100-200 splits into 100-103, 104-111, 112-127, 128-191, 192-199 and 200. Each of the six rules
  // uses static row 1 for the destination, so with its permanent user that row counts 7.
  EXPECT_THAT(bitmapsOf(*acl), ElementsAre(2, 2, 2, 2, 2, 2));
  EXPECT_EQ(table->row(1)->l4RangeCount(), 7);
}

TEST_F(L4Ops, EgressRulesUseTheStaticRowsOnlyWhenTheBitsAreHandedOn) {
  const auto acl = makeAcl(dbIpEgressAcl, {"acl", Acl::ip, Acl::AclDirection::out});
  const auto rule = withPorts(PortSpec::fromString("gt 1023"));
  addRule(*acl, rule);
  aacd->ingressEgressCascadedSupportedIs(true);
  addRule(*acl, rule);
  // At first "gt 1023" becomes six prefixes, from 1024-2047 up to 32768-65535. Once cascading is
  // supported, one rule with static row 0 is enough.
  EXPECT_THAT(bitmapsOf(*acl), ElementsAre(0, 0, 0, 0, 0, 0, 1));
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(L4Ops, Ipv6KeepsItsOneRowForALargeExpansion) {
  const auto acl = makeAcl(dbIp6Pacl, {"acl", Acl::ipv6});
  const auto add = [&](U16 srcHigh, U16 dstHigh) {
    const U32 before = acl->nofRules();
    addRule(*acl, withPorts<Acl::Ip6RuleConfig>(PortSpec::range(1, srcHigh),
                                                PortSpec::range(1, dstHigh)));
    return acl->nofRules() - before;
  };
  // 1-127 takes 7 prefixes, so both ports make 49 rules and the row stays free. 1-31 with 1-1023
  // makes 5 * 10 = 50, which is enough to claim it. An equal rule shares the row, but a different
  // one finds it taken and has to expand.
  EXPECT_EQ(add(127, 127), 7 * 7);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(add(31, 1023), 1) << "5 times 10 pieces";
  EXPECT_EQ(add(31, 1023), 1);
  EXPECT_THAT(sent(), ElementsAre("2: 1-31 1-1023"));
  EXPECT_EQ(table->row(2)->l4RangeCount(), 2);
  EXPECT_EQ(add(1023, 31), 50) << "the row is taken";
}

TEST_F(L4Ops, ARefusedRuleGivesItsRowsBack) {
  status->pmfProfileIs("tc-counters");
  Acl::IpRuleConfig remark = from100To200, withLength = from100To200;
  remark.action = Acl::remark;
  withLength.filter.ipLenOper = Acl::CompareOper::range;
  const auto acl = makeAcl(dbIpPacl);
  for (const auto& [rule, error] : {std::pair(remark, Kyt::aclCreateErrorAction),
                                    {withLength, Kyt::aclCreateErrorIpLenRange}}) {
    EXPECT_EQ(addRule(*acl, rule), error);
    EXPECT_EQ(acl->ruleInfos(), 0);
    EXPECT_EQ(table->bitmap(), 3);
    // The row is claimed before the rule is refused, so it is sent twice: once with the range and
    // once to clear it.
    EXPECT_THAT(sent(), ElementsAre("23: 100-200 0-65535", "23: 0-65535 0-65535"));
  }
}

TEST_F(L4Ops, RulesMatchTheirPortsWhateverElseComesAndGoes) {
  // As the chip would, with the rows as the shadow has them.
  const auto matches = [&](const AradAclData& acl, U16 src, U16 dst) {
    U32 hits = 0;
    for (U8 row = 0; row < 24; ++row) {
      // The static rows are read from the table, the others from the shadow. The limits lie 16
      // bits apart, from the lowest source port at bit 0 to the highest destination port at bit
      // 48.
      const U64 range =
          row < 2 ? table->row(row)->l4Range().value : *aacd->hwShadow()->l4OpsPtr(row);
      hits |= (U16(range) <= src && src <= U16(range >> 16) && U16(range >> 32) <= dst &&
               dst <= U16(range >> 48))
              << row;
    }
    return std::any_of(acl.ruleInfo().begin(), acl.ruleInfo().end(), [&](const auto& rule) {
      const auto part = rule.value->ruleKeyInfo()->ipRule();
      // A rule matches if both ports agree under their masks and each row in its bitmap is hit.
      return ((src ^ part->srcL4Port) & part->srcL4PortMask) == 0 &&
             ((dst ^ part->dstL4Port) & part->dstL4PortMask) == 0 && (part->l4Bitmap & ~hits) == 0;
    });
  };

  struct Live {
    Mox::Ptr<AradAclData> acl;
    U16 srcLow, srcHigh, dstLow, dstHigh;
  };
  std::vector<Live> live(16);
  std::mt19937 random(1);
  // The limits crowd around 1024, where the static rows begin, so that some rules can use those
  // and many share rows. A low limit is at most 1024 and a high one at least that, so no range is
  // empty.
  const auto low = [&] { return U16(1019 + random() % 6); };
  const auto high = [&] { return U16(random() % 3 ? 1024 + random() % 6 : 65535); };
  int expansions = 0;
  for (int round = 0; round < 300; ++round) {
    Live& made = live[random() % live.size()];
    // Replacing a slot drops its former ACL, which gives rows back in the middle of the run.
    made = {makeAcl(random() % 2 ? dbIpPacl : dbIpRacl), low(), high(), low(), high()};
    ASSERT_EQ(addRule(*made.acl, withPorts(PortSpec::range(made.srcLow, made.srcHigh),
                                           PortSpec::range(made.dstLow, made.dstHigh))),
              Kyt::aclCreateErrorNone);
    expansions += made.acl->nofRules() > 1;

    const Live& probed = live[random() % live.size()];
    if (!probed.acl) continue;
    // Probes each limit and the port just outside it. After 65535 comes 0 in a U16, which lies
    // below each low limit and must not match. The plus signs make all four values int, as the
    // list needs one type.
    for (U16 src : {probed.srcLow - 1, +probed.srcLow, +probed.srcHigh, probed.srcHigh + 1}) {
      for (U16 dst : {probed.dstLow - 1, +probed.dstLow, +probed.dstHigh, probed.dstHigh + 1}) {
        ASSERT_EQ(matches(*probed.acl, src, dst), probed.srcLow <= src && src <= probed.srcHigh &&
                                                      probed.dstLow <= dst && dst <= probed.dstHigh)
            << "round " << round << ", ports " << src << " " << dst;
      }
    }
  }
  // Without enough expansions the run would not have tested a full table.
  EXPECT_GT(expansions, 20) << "the table was to run full";

  live.clear();
  EXPECT_EQ(table->bitmap(), 3);
  for (const auto& [rowNo, row] : table->row()) EXPECT_EQ(row->l4RangeCount(), rowNo < 2);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
