// The ACL records of the shadow, and the blocks of entries that the checks and a restart find
// there.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "shadow/TcamImages.h"
#include "shadow/verify/HwShadowVerifyInfo.h"
#include "system/SwitchTest.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

/// Bank, offset and length.
using Block = std::tuple<int, int, int>;

/// Rule n permits TCP to port n + 1; the rest is denied.
Json portRules(U32 count) {
  Json rules = Json::array();
  for (U32 port = 1; port <= count; ++port) {
    rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", port}});
  }
  return rules;
}

Json toPort(U32 port) { return {{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", port}}; }

class ShadowBlocksTest : public SwitchTest {
 protected:
  HwShadow& shadow() { return *aacd().hwShadow(); }

  /// The ACL's blocks on the first FAP.
  std::vector<Block> blocksOf(const std::string& name) {
    std::vector<Block> blocks;
    for (const auto& [place, block] : aclData(name)->fapInfo(0)->rep()->entries()->entry()) {
      blocks.emplace_back(block->bankNo(), block->offset(), block->nofEntries());
    }
    return blocks;
  }

  /// The name in each record up to `lastAcl`; empty for a free one.
  std::vector<std::string> records() {
    std::vector<std::string> names;
    for (U32 index = 1; index <= shadow().lastAcl(); ++index) {
      const AclInfo& record = *shadow().aclInfoPtr(index);
      names.emplace_back(record.uniqueId ? record.name : "");
    }
    return names;
  }

  /// Binds a new ACL of `rules` to the port.
  void install(const std::string& name, const std::string& port, U32 rules) {
    acl("ipv4", name, portRules(rules));
    bind(port, "ipv4", "in", name);
  }
};

TEST_F(ShadowBlocksTest, RecordsAreTakenLowestFreeFirstAndTheLastIsGivenUp) {
  boot();
  const std::vector<std::string> before = records();
  const auto expectRecords = [&](std::vector<std::string> mine) {
    std::vector<std::string> wanted = before;
    wanted.insert(wanted.end(), mine.begin(), mine.end());
    EXPECT_EQ(records(), wanted);
    EXPECT_EQ(shadow().numAcls(),
              std::ranges::count_if(wanted, [](auto& n) { return !n.empty(); }));
  };
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) acl("ipv4", name, "[]");
  // ACL "a" on Ethernet1, "b" on Ethernet2, and so on.
  const auto port = [](const char* name) { return Mox::concat("Ethernet", name[0] - 'a' + 1); };
  for (const char* name : {"a", "b", "c", "d"}) bind(port(name), "ipv4", "in", name);
  expectRecords({"a", "b", "c", "d"});

  unbind(port("b"), "ipv4", "in");
  unbind(port("c"), "ipv4", "in");
  expectRecords({"a", "", "", "d"});
  unbind(port("d"), "ipv4", "in");
  expectRecords({"a", "", ""});
  const std::pair<const char*, std::vector<std::string>> steps[] = {
      {"e", {"a", "e", ""}}, {"f", {"a", "e", "f"}}, {"g", {"a", "e", "f", "g"}}};
  for (const auto& [name, wanted] : steps) {
    bind(port(name), "ipv4", "in", name);
    expectRecords(wanted);
  }
  restart();
  expectRecords({"a", "e", "f", "g"});
  verify();
}

// The checks compare an ACL block by block, each with its own part of the compiled rules.
TEST_F(ShadowBlocksTest, AChangeInALaterBlockIsFound) {
  environmentIs("SIMULATION_VMID", "1");
  environmentIs("VORNACL_SYSTEM", "1");
  boot();
  install("long", "Ethernet1", 2100);
  const std::vector<Block> blocks = blocksOf("long");
  ASSERT_GE(blocks.size(), 2u);
  verify();
  const auto [bank, offset, length] = blocks.back();
  const U16 lastEntry = static_cast<U16>(offset + length - 1);
  const auto contentsCheck = [&] {
    const std::string result = Mox::invokeOperation(aclSm(), "handleVerifyHwContents");
    const auto fail = Mox::make<HwShadowVerifyInfo>(aclData("long"))->matchFailInfo();
    return std::pair(result, fail ? fail->bank() : -1);
  };

  U8* maskRow = const_cast<U8*>(shadow().bankHwPtr(0, bank, 2 * lastEntry + 1));
  *maskRow ^= 0x40;
  EXPECT_THAT(
      refusal(R"({"op":"verify"})"),
      HasSubstr(Mox::concat("keys of ACL long differ from the shadow in bank ", bank, " ")));
  EXPECT_EQ(contentsCheck(), std::pair(std::string("'failure'"), bank));
  *maskRow ^= 0x40;

  U32* actionWord = const_cast<U32*>(shadow().actionBankHwPtr(0, 2 * bank + 1, lastEntry));
  *actionWord ^= 0x40;
  EXPECT_EQ(contentsCheck(), std::pair(std::string("'failure'"), bank));
  *actionWord ^= 0x40;
  EXPECT_EQ(contentsCheck(), std::pair(std::string("'success'"), -1));
  verify();
}

// Each block of an ACL takes its rules' actions in their order, and gives its entries the invalid
// action back when the ACL goes.
TEST_F(ShadowBlocksTest, EachRuleInAnyBlockHasItsOwnAction) {
  boot();
  constexpr U32 count = 2100;
  Json rules = portRules(count);
  for (U32 rule = 1; rule < count; rule += 2) rules[rule]["action"] = "deny";
  acl("ipv4", "long", rules);
  bind("Ethernet1", "ipv4", "in", "long");
  ASSERT_GE(blocksOf("long").size(), 2u);
  for (U32 rule = 0; rule < count; ++rule) {
    ASSERT_EQ(permits("Ethernet1", toPort(rule + 1)), rule % 2 == 0) << "rule " << rule;
  }
  verify();
  unbind("Ethernet1", "ipv4", "in");
  verify();
}

// An ACL that was given two gaps of one bank is found again in both by a restart, from its record's
// first entry and the owner table.
TEST_F(ShadowBlocksTest, AnAclSplitInsideOneBankIsRestoredWhole) {
  boot({"arad"});
  install("a", "Ethernet1", 50);
  install("b", "Ethernet2", 100);
  install("c", "Ethernet3", 50);
  // The entries of n rules.
  const int fifty = std::get<2>(blocksOf("a").front());
  const int perRule = (std::get<2>(blocksOf("b").front()) - fifty) / 50;
  const auto entries = [&](int rules) { return fifty + (rules - 50) * perRule; };
  const auto [bank, offset, length] = blocksOf("c").back();
  const int rest = sim().chip(0).bankSize(bank) - (offset + length);
  ASSERT_EQ((rest - entries(0)) % perRule, 0);
  install("fill", "Ethernet4", (rest - entries(0)) / perRule);
  unbind("Ethernet1", "ipv4", "in");
  unbind("Ethernet3", "ipv4", "in");
  install("x", "Ethernet5", 100);
  const std::vector<Block> placed = blocksOf("x");
  ASSERT_THAT(placed,
              ElementsAre(Block{bank, 0, fifty}, Block{bank, offset, entries(100) - fifty}));

  beginRestart();
  do {
    ASSERT_TRUE(permits("Ethernet5", toPort(1)) && permits("Ethernet5", toPort(100)));
    ASSERT_FALSE(permits("Ethernet5", toPort(101)));
  } while (step());
  EXPECT_EQ(status()["start"], "warm");
  EXPECT_EQ(blocksOf("x"), placed);
  verify();
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
