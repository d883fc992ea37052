/*
 * Compiles rules that match payload words and checks both the instructions published for the UDF
 * engines and the fields of the resulting TCAM keys. The constructor gives two mirroring databases
 * their engines, `matching` puts one rule into a new ACL and leaves the outcome in `result`, and
 * `keyOf` builds the key of an ACL's first rule. The ACLs of a test share the engines held in
 * `aacd`, so what one ACL takes limits the next until its `freeAllUdf` runs.
 */
#include <random>

#include "src/compile/CompileFixture.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using namespace AradTcam;
using testing::ElementsAre;
using testing::IsEmpty;
using Words = std::vector<Acl::PayloadValue>;

// Masks over one 32-bit payload word. The high half is the one at the lower byte offset: for word
// 3, at byte 12, `highHalf` reads bytes 12-13 and `lowHalf` bytes 14-15.
constexpr U32 lowHalf = 0xFFFF, highHalf = 0xFFFF0000, wholeWord = 0xFFFFFFFF;

class Udfs : public CompileFixture {
 protected:
  Udfs() {
    aacd->udfConfigIs(Mox::make<UdfConfigDir>());
    aacd->udfStatusIs(Mox::make<UdfStatusDir>());
    aacd->pmfInstructionConfigIs(Mox::make<PmfInstructionConfig>());
    addEngines(dbIpMirroring, {{Q::udfIpMirror1, 16},
                               {Q::udfIpMirror2, 16},
                               {Q::udfIpMirror3, 16},
                               {Q::udfIpMirror4, 16},
                               {Q::udfIpMirror5, 32},
                               {Q::udfIpMirror6, 32}});
    addEngines(dbMacMirroring, {{Q::udfMacMirror1, 16}, {Q::udfMacMirror2, 16}});
  }

  void addEngines(Database db, const KeyRun& fields) {
    layoutIs(db, fields);
    // An engine is configured under the same qualifier as its key field, so that an instruction's
    // engine leads back to its place in the key. A width other than 16 is taken as 32.
    for (const KeyField& field : fields) {
      aacd->udfConfig()->udfIs({db, field.qualifier}, field.width == 16
                                                          ? PmfInstruction::Size::bits16
                                                          : PmfInstruction::Size::bits32);
    }
  }

  /// A mirroring ACL with one rule, or none if the engines ran out.
  Mox::Ptr<AradAclData> matching(const Words& words, Database db = dbIpMirroring,
                                 Acl::PayloadHeader header = Acl::PayloadHeader::headerEnd) {
    Acl::IpRuleConfig rule;
    rule.filter.payload = Acl::PayloadSpec::of(words, header);
    const auto acl = makeAcl(db);
    // Overwritten by each call, so a test reads `result` before it makes the next ACL.
    result = addRule(*acl, rule);
    return acl;
  }

  // Needs an ACL whose rule was accepted, since it reads rule 0. The UDF fields are filled in by a
  // second step after `createKey`.
  static Mox::Ptr<TcamHwEntry> keyOf(const Mox::Ptr<AradAclData>& acl) {
    const auto key = acl->ruleInfo(0)->createKey(arad, false);
    acl->compileUdfRuleKey(key, acl->ruleInfo(0));
    return key;
  }

  std::vector<std::string> instructions() const {
    std::vector<std::string> texts;
    for (const auto& [name, instruction] : aacd->pmfInstructionConfig()->instruction()) {
      const auto& [header, offset, length] = instruction->value();
      texts.push_back(Mox::format("%s %s+%d:%d", name, header, offset, length));
    }
    return texts;
  }

  void expectNothingInUse() const {
    EXPECT_THAT(instructions(), IsEmpty());
    EXPECT_EQ(aacd->udfStatus()->udfStatuss(), 0);
    for (const auto& [ce, engine] : aacd->udfConfig()->udf()) EXPECT_TRUE(engine->free()) << ce;
  }

  Kyt::AclCreateError result{};
};

// Words 1 and 2 use up the two 32-bit engines. Word 3 then has to be split over two 16-bit ones,
// low half first (bytes 14 and 12). Words 4 and 5 have mask bits in one half only, so a 16-bit
// engine each is enough: bytes 16 and 22.
TEST_F(Udfs, EachPieceTakesTheEngineThatSuitsIt) {
  const auto acl = matching({{1, 0x11223344, wholeWord},
                             {2, 0x55667788, wholeWord},
                             {3, 0xAABBCCDD, wholeWord},
                             {4, 0x12000000, 0xFF000000},
                             {5, 0x34, 0xFF}});
  EXPECT_THAT(instructions(), ElementsAre("dbIpMirroring-udfIpMirror1 l4Header+14:16",
                                          "dbIpMirroring-udfIpMirror2 l4Header+12:16",
                                          "dbIpMirroring-udfIpMirror3 l4Header+16:16",
                                          "dbIpMirroring-udfIpMirror4 l4Header+22:16",
                                          "dbIpMirroring-udfIpMirror5 l4Header+4:32",
                                          "dbIpMirroring-udfIpMirror6 l4Header+8:32"));
  EXPECT_EQ(fieldsOf(keyOf(acl)),
            "udfIpMirror1=ccdd/ffff udfIpMirror2=aabb/ffff udfIpMirror3=1200/ff00 "
            "udfIpMirror4=34/ff udfIpMirror5=11223344/ffffffff udfIpMirror6=55667788/ffffffff ");

  // All six engines are taken by now, so even half a word is refused.
  matching({{6, 1, lowHalf}});
  EXPECT_EQ(result, Kyt::aclCreateErrorNoUdf);
  EXPECT_EQ(log.count("VORN_UDF_ACL_HW_RESOURCE_FULL"), 1);
  acl->freeAllUdf();
  expectNothingInUse();

  // Counting from `headerStart` gives offsets from l3Header instead of l4Header: the low half of
  // word 6 is at 6 * 4 + 2 = 26.
  matching({{6, 1, lowHalf}, {7, 1, wholeWord}}, dbIpMirroring, Acl::PayloadHeader::headerStart);
  EXPECT_THAT(instructions(), ElementsAre("dbIpMirroring-udfIpMirror1 l3Header+26:16",
                                          "dbIpMirroring-udfIpMirror5 l3Header+28:32"));
  EXPECT_EQ(log.count("VORN_UDF_ACL_HW_RESOURCE_NORMAL"), 1);
}

TEST_F(Udfs, AMacRuleSplitsAWord) {
  const auto acl = makeAcl(dbMacMirroring, {"acl", Acl::mac});
  // Both MAC engines are 16 bits wide, so a whole word needs the pair.
  acl->createMacAclRule({}, {{.payload = Acl::PayloadSpec::of(Words{{0, 0x11223344, wholeWord}})}});
  EXPECT_THAT(instructions(), ElementsAre("dbMacMirroring-udfMacMirror1 l3Header+2:16",
                                          "dbMacMirroring-udfMacMirror2 l3Header+0:16"));
  EXPECT_EQ(fieldsOf(keyOf(acl)), "udfMacMirror1=3344/ffff udfMacMirror2=1122/ffff ");
}

// Both ACLs read the same half word and differ only in the pattern, which belongs to the key and
// not to the instruction. One engine therefore serves both and is freed with its last user.
TEST_F(Udfs, AJoinedUdfOutlivesItsFirstHolder) {
  const auto first = matching({{3, 0x1111, lowHalf}});
  const auto second = matching({{3, 0x2222, lowHalf}});
  first->freeAllUdf();
  EXPECT_THAT(instructions(), ElementsAre("dbIpMirroring-udfIpMirror1 l4Header+14:16"));
  EXPECT_EQ(fieldsOf(keyOf(second)), "udfIpMirror1=2222/ffff ");
  second->freeAllUdf();
  expectNothingInUse();
}

TEST_F(Udfs, AWordJoinsAHighHalfInUse) {
  // The first two words occupy the 32-bit engines, which forces the second ACL to split its word.
  // Its high half joins udfIpMirror1, and only the low half takes a new engine.
  const auto first = matching({{1, 0, wholeWord}, {2, 0, wholeWord}, {3, 0, highHalf}});
  const auto second = matching({{3, 0x11223344, wholeWord}});
  first->freeAllUdf();
  EXPECT_THAT(instructions(), ElementsAre("dbIpMirroring-udfIpMirror1 l4Header+12:16",
                                          "dbIpMirroring-udfIpMirror2 l4Header+14:16"));
  EXPECT_EQ(fieldsOf(keyOf(second)), "udfIpMirror1=1122/ffff udfIpMirror2=3344/ffff ");
  second->freeAllUdf();
  expectNothingInUse();
}

TEST_F(Udfs, DatabasesWithoutUdfs) {
  // This database has no engines here: the rule is left out without an error or a log message.
  EXPECT_EQ(matching({{1, 1, lowHalf}}, dbIpPacl)->nofRules(), 0);
  EXPECT_EQ(result, Kyt::aclCreateErrorNone);
  EXPECT_THAT(log.take(), IsEmpty());

  layoutIs(dbIpMirroring, {{Q::ipv4Sip, 32}});
  EXPECT_EQ(fieldsOf(keyOf(matching({{1, 1, lowHalf}}))), "");
  EXPECT_EQ(log.take().at(0).text,
            "The payload field configured in the IPv4 rule of policy map or ACL acl is not in the "
            "TCAM key");
}

TEST_F(Udfs, KeysMatchExactlyTheirWordsWhateverElseComesAndGoes) {
  using Payload = std::map<U32, std::pair<U32, U32>>;
  // What the key asks of each payload word, by the published instructions.
  const auto demands = [&](const Mox::Ptr<TcamHwEntry>& key) {
    Payload payload;
    for (const auto& [name, instruction] : aacd->pmfInstructionConfig()->instruction()) {
      const auto& [header, offset, length] = instruction->value();
      const U32 at = key->dbInfo()->qualifier(instruction->ce().qualifier).offset();
      // Moves a field to its place within the 32-bit word. A 16-bit field at byte 12 gives 32 - 16
      // - 0 = 16, the high half; at byte 14 it gives 32 - 16 - 16 = 0, the low half.
      const U32 shift = 32 - length - 8 * (offset % 4);
      const U32 mask = Jub::bitStreamGet(key->mask(), at, length) << shift;
      // An instruction that serves only other ACLs has an empty mask in this key and must not add
      // a word to the result.
      if (mask == 0) continue;
      payload[offset / 4].first |= Jub::bitStreamGet(key->value(), at, length) << shift;
      payload[offset / 4].second |= mask;
    }
    return payload;
  };

  std::vector<std::pair<Mox::Ptr<AradAclData>, Payload>> live(7);
  std::mt19937 random(1);
  int refusals = 0;
  for (int round = 0; round < 2000; ++round) {
    auto& [acl, wanted] = live[random() % live.size()];
    if (acl) acl->freeAllUdf();
    const U32 mask = std::array{lowHalf, highHalf, wholeWord}[random() % 3];
    // The pattern is cut to the mask, as the key is compared bit for bit. Five offsets over seven
    // ACLs make both sharing and shortage frequent.
    const Acl::PayloadValue word{U16(random() % 5), U32(random() & mask), mask};
    acl = matching({word});
    wanted = {{word.offset, {word.pattern, mask}}};
    refusals += result != Kyt::aclCreateErrorNone;

    const auto& [probed, probedWants] = live[random() % live.size()];
    // A refused ACL has no rule to build a key from.
    if (!probed || probed->nofRules() == 0) continue;
    ASSERT_EQ(demands(keyOf(probed)), probedWants) << "round " << round;
  }
  EXPECT_GT(refusals, 20) << "the engines were to run out";

  for (const auto& [acl, wanted] : live) acl->freeAllUdf();
  expectNothingInUse();
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
