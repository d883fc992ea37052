/*
 * Checks how an ACL rule's layer-4 conditions expand into port ranges, blocks of value and mask,
 * TCP flags and subrules. The expansion is compared with slow models that share none of its code:
 * `meets` judges one port by definition, and `smallestCover` counts blocks by recursion. `expand`
 * runs a filter through `createIpAclRuleData`, and `listed` turns the result into text, so that
 * two expansions compare in one step. The later tests cover refused conditions, the round trip
 * through text and the sequence of unique ids.
 */
#include <gmock/gmock.h>

#include <random>

#include "config/AclUniqueId.h"
#include "engines/AclRuleData.h"

namespace {

using Acl::CompareOper;
using Acl::PortSpec;
using testing::ElementsAre;
using namespace Kyt;

// The reference for what a condition means. `gt`, `lt` and `range` index `ports` unchecked, so the
// spec must hold the ports its operator needs; an operator without a case here is met by every
// port.
bool meets(U16 port, const PortSpec& spec) {
  const auto ports = spec.ports();
  const bool listed = std::find(ports.begin(), ports.end(), port) != ports.end();
  switch (spec.oper()) {
    case CompareOper::eq:
      return listed;
    case CompareOper::neq:
      return !listed;
    case CompareOper::gt:
      return port > ports[0];
    case CompareOper::lt:
      return port < ports[0];
    case CompareOper::range:
      return ports[0] <= port && port <= ports[1];
    default:
      return true;
  }
}

// A side left out is a default `PortSpec`, which alone does not make an L4 rule.
AclIpRuleCreateData_ expand(PortSpec sport, PortSpec dport = {}, bool established = false) {
  AclIpRuleCreateData_ data;
  createIpAclRuleData({.established = established, .sport = sport, .dport = dport}, data);
  return data;
}

/// The fewest blocks that cover the range, by halving the space of ports.
U32 smallestCover(U32 low, U32 high, U32 first = 0, U32 size = 0x10000) {
  // The range is closed but the block ends before `first + size`. A block of one port is either
  // outside or inside, so the halving stops before `size` reaches 0. Ports 1 to 3 give 2: the
  // block 1-1 and the block 2-3.
  if (high < first || first + size <= low) return 0;
  if (low <= first && first + size - 1 <= high) return 1;
  size /= 2;
  return smallestCover(low, high, first, size) + smallestCover(low, high, first + size, size);
}

TEST(RuleExpander, BlocksMatchEachPortOfTheConditionOnceAndNoOther) {
  for (const char* text : {"any", "eq 0", "eq 65535", "eq 443 80 80", "neq 0", "neq 65535",
                           "neq 22", "neq 1 2 4 6 8 10 12 14 16 18", "gt 0", "gt 1023", "lt 1",
                           "lt 65535", "range 100 200", "range 1 65534", "range 0 65535"}) {
    const PortSpec spec = PortSpec::fromString(text);
    // Counts rather than flags, so that overlapping blocks show up as 2.
    std::vector<int> matches(0x10000);
    for (const PortRangeData& range : expand(spec).srcPortRanges) {
      for (const PortBlock& block : range.blocks) {
        for (U32 port = 0; port <= 0xFFFF; ++port)
          matches[port] += (port & block.mask) == block.value;
        if (block.mask != 0) {
          // The port bits that the mask leaves open are all ones in the last port: value 100 under
          // mask 0xfffc ends at 103. The cast drops the upper bits that `~` sets. A zero mask
          // would give 65535 here, and is left to the test of any port.
          EXPECT_EQ(block.high, U16(block.value | ~block.mask)) << text;
        }
      }
    }
    for (U32 port = 0; port <= 0xFFFF; ++port) {
      // `meets` counts as 0 or 1 here, so a port matched twice fails just as a missed one does.
      // The first mismatch ends the test, which spares thousands of messages.
      if (matches[port] != meets(port, spec)) FAIL() << text << ": port " << port;
    }
  }
}

TEST(RuleExpander, CoversAreTheSmallest) {
  std::mt19937 random(1);
  for (int i = 0; i < 2000; ++i) {
    // The random shift, by 0 to 31 bits, makes small ports common, so ranges at the low end get
    // their share.
    const U16 a = random() >> random() % 32, b = random();
    // `std::minmax` returns references to its arguments; they stay valid because `a` and `b` are
    // named variables.
    const auto [low, high] = std::minmax(a, b);
    ASSERT_EQ(numL4PortMasks(low, high), smallestCover(low, high)) << low << "-" << high;
  }
}

TEST(RuleExpander, AnyPortIsAllZerosAndOnlyLayer4ConditionsMakeAnL4Rule) {
  // The full range 0 to 65535 must expand as no condition does, with a high of 0 instead of 65535.
  const auto any = expand({}, PortSpec::range(0, 65535));
  EXPECT_EQ(any.dstPortRanges.at(0).high, 0);
  EXPECT_THAT(any.dstPortRanges.at(0).blocks, ElementsAre(PortBlock{}));
  EXPECT_THAT(any.tcpFlags, ElementsAre(0));

  EXPECT_FALSE(expand({}).l4Rule);
  // Zero is a value, not an absent condition: port 0 makes an L4 rule, and so does ICMP type 0
  // below.
  EXPECT_TRUE(expand({}, PortSpec::eq(0)).l4Rule);
  EXPECT_TRUE(expand({}, {}, true).l4Rule);
  AclIpRuleCreateData_ icmp;
  createIpAclRuleData({.icmpType = 0}, icmp);
  EXPECT_TRUE(icmp.l4Rule);
}

/// Every list of the expansion, for comparing two.
std::string listed(const AclIpRuleCreateData_& data) {
  std::string text;
  for (const auto* side : {&data.srcPortRanges, &data.dstPortRanges}) {
    for (const PortRangeData& range : *side) {
      text += Mox::format("%d-%d:", range.low, range.high);
      for (const PortBlock& block : range.blocks) {
        text += Mox::format(" %d/%d/%x", block.value, block.high, block.mask);
      }
      text += "; ";
    }
    // The bar closes a side, so a range that lands on the wrong side changes the text.
    text += "| ";
  }
  for (U8 flags : data.tcpFlags) text += Mox::format("%x ", flags);
  return text + (data.l4Rule ? "l4" : "");
}

TEST(RuleExpander, RulesExpandedOneAfterAnotherIntoOneExpansionGetWhatEachGetsAlone) {
  struct Rule {
    const char* sport;
    const char* dport;
    bool established;
  };
  // Lives across the loop and is not cleared here, so whatever one rule leaves behind shows in the
  // next one's text. Rules with several ranges or flags come before plainer ones for that reason.
  AclIpRuleCreateData_ reused;
  for (const Rule& rule :
       {Rule{"neq 22", "range 100 200", true}, Rule{"any", "eq 80", false},
        Rule{"range 0 65535", "neq 1 2", false}, Rule{"eq 443 80 80", "any", true},
        Rule{"lt 1", "gt 1023", false}, Rule{"any", "any", false}}) {
    const Acl::IpFilterBase filter{.established = rule.established,
                                   .sport = PortSpec::fromString(rule.sport),
                                   .dport = PortSpec::fromString(rule.dport)};
    AclIpRuleCreateData_ alone;
    createIpAclRuleData(filter, alone);
    createIpAclRuleData(filter, reused);
    EXPECT_EQ(listed(reused), listed(alone)) << rule.sport << ", " << rule.dport;
  }
}

TEST(RuleExpander, ARefusedSideIsOfferedAgainInBlocks) {
  const auto offered = [](AclCreateError refusal, bool established = false) {
    std::string text;
    const auto data = expand(PortSpec::range(1, 3), PortSpec::range(4, 6), established);
    const AclCreateError result = createIpSubrules(data, [&](const IpSubrule& subrule) {
      // A zero mask marks a side offered as a whole range. Only a subrule with both sides whole is
      // refused, so splitting one side is enough to be accepted.
      if (subrule.src.mask == 0 && subrule.dst.mask == 0) return refusal;
      text += Mox::format("%d-%d:%d-%d/%x ", subrule.src.value, subrule.src.high, subrule.dst.value,
                          subrule.dst.high, subrule.tcpFlags);
      return aclCreateErrorNone;
    });
    return result == aclCreateErrorNone ? text : stringValue(result);
  };
  // Ports 1-3 split into 1-1 and 2-3, ports 4-6 into 4-5 and 6-6. An error that names both sides
  // splits both, which gives four pairs; the next one splits the source alone.
  EXPECT_EQ(offered(aclCreateErrorSrcDstRange), "1-1:4-5/0 1-1:6-6/0 2-3:4-5/0 2-3:6-6/0 ");
  EXPECT_EQ(offered(aclCreateErrorSrcRange), "1-1:4-6/0 2-3:4-6/0 ");
  // `established` gives two flag values, ACK (0x10) and RST (0x4), and the blocks are offered once
  // for each.
  EXPECT_EQ(offered(aclCreateErrorDstRange, true), "1-3:4-5/10 1-3:6-6/10 1-3:4-5/4 1-3:6-6/4 ");
  // This error is not answered with blocks but comes back as the result.
  EXPECT_EQ(offered(aclCreateErrorIpLenSrcRange), "aclCreateErrorIpLenSrcRange");
}

TEST(AclRule, ConditionsThatNothingMeetsAreRefused) {
  // Besides conditions that no port meets, this has wrong numbers of ports, a port beyond 16 bits
  // and a list of eleven, one more than the longest list expanded above.
  for (const char* text : {"gt 65535", "lt 0", "range 2 1", "range 1", "eq", "any 1", "eq 65536",
                           "eq 1 2 3 4 5 6 7 8 9 10 11"}) {
    EXPECT_THROW(PortSpec::fromString(text), Mox::RangeException) << text;
  }
  using Values = std::vector<Acl::PayloadValue>;
  // Refused are a first member of 64, where 63 passes in the next test, a third member of 0, and
  // two values with the same first member.
  for (const Values& values :
       {Values{{64, 1, 1}}, Values{{1, 1, 0}}, Values{{1, 1, 1}, {1, 2, 2}}}) {
    EXPECT_THROW(Acl::PayloadSpec::of(values), Mox::RangeException);
  }
}

TEST(AclRule, RulesSurviveTheirTextForm) {
  const Acl::PayloadValue words[] = {{0, 0x12340000, 0xFFFF0000}, {63, 0xAB, 0xFF}};
  Acl::IpRuleConfig rule{.action = Acl::deny, .log = true};
  rule.filter.source = Wevin::IpAddrWithFullMask::fromString("10.0.0.0/8");
  rule.filter.dport = PortSpec::fromString("neq 22 23");
  rule.filter.payload = Acl::PayloadSpec::of(words, Acl::PayloadHeader::headerStart);
  const auto read = Mox::strepToValue<Acl::IpRuleConfig>(Mox::valueToStrep(rule));
  EXPECT_EQ(read, rule);

  Acl::PayloadValue values[6];
  // The array has room for six, so the result must be the number of values stored. A wrong count
  // stops the test before the first two are read.
  ASSERT_EQ(Acl::payloadSpecToValue(values, 6, read.filter.payload), 2);
  EXPECT_THAT(std::vector(values, values + 2), testing::ElementsAreArray(words));
}

TEST(AclUniqueId, GoesOnFromTheStoredIdAndSkipsTheReservedOnes) {
  U32 stored = 0xFFFFFFFD;
  Acl::UniqueId::lastIdStorageIs(&stored);
  // The low half goes on from the stored number: fffffffd leads to fffffffe, then ffffffff and 0
  // are skipped and 1 follows.
  EXPECT_EQ(Acl::UniqueId::fresh().val, 0xFFFFFFFF'FFFFFFFE);
  EXPECT_EQ(Acl::UniqueId::fresh().val, 0xFFFFFFFF'00000001);
  EXPECT_EQ(stored, 1u);
  // The storage is a local variable, so it must be detached before the test returns, or a later id
  // would be written to a dead stack frame.
  Acl::UniqueId::lastIdStorageIs(nullptr);
}

}  // namespace
