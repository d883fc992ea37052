/*
 * Drives a HwShadow over a local memory region and reads the raw words back, so the tests fix the
 * byte layout as well as the accessors. The Shadow fixture builds the region and the shadow for
 * two FAPs; its tests then cover field offsets, store bounds, the images a cold start writes and
 * the check that verifies them. The RulePlacement tests need no fixture: they map rule numbers to
 * places in blocks of TCAM entries. Changing an offset, a stride or an entry image means changing
 * the numbers here too.
 */
#include "compile/RuleInfo.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "shadow/RuleRanges.h"
#include "shadow/TcamImages.h"
#include "vorn/SharedHwShadow.h"
#include "vorn/SharedKestrumInfo.h"
#include "vorn/TcamRequests.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using testing::ElementsAre;
using Words = std::vector<U32>;

// Copying with memcpy lets the place have any alignment and any declared type.
Words wordsAt(const void* place, size_t count) {
  Words words(count);
  std::memcpy(words.data(), place, count * sizeof(U32));
  return words;
}

// Twelve words make the 48 bytes of one stored entry, which is the stride in the offsets below.
const Words aradInvalidEntry{0x9,        0,   0x200000,   0,   0,   0,
                             0xFFFFFFE9, ~0u, 0xFFBFFFFF, ~0u, ~0u, 0x7F};
const Words jerichoInvalidEntry{0x13, 0, 0x400000, 0, 0, 0, 0x23, 0, 0x800000, 0, 0, 0};

/// The shadow of two FAPs.
class Shadow : public testing::Test {
 protected:
  // The two FAP areas are 209936 bytes each and the records follow the second. From there to the
  // end is room for 15200 records of 664 bytes.
  static constexpr U32 fap0 = 238160, fap1 = 448096, records = 658032, size = 10750832;

  Shadow() {
    const auto bankImages = Mox::make<SharedKestrumInfo>(nullptr, nullptr);
    Mox::Loop::settle();
    // The region is given its size before its address is passed on to the shadow.
    region->kestrumMemSizeIs(size);
    shadow = Mox::make<HwShadow>(region->localMemory(), 0x1000000, SystemMode::aradModular, 2, 0,
                                 region);
    shadow->sharedHwShadowIs(Mox::make<SharedHwShadow>(bankImages));
    createInvalidRule();
  }
  // Singletons outlive a fixture, so they are dropped here to keep one test's state out of the
  // next.
  ~Shadow() override { Mox::resetSingletons(); }

  // The offset is in bytes from the start of the region, while the count is in words.
  Words at(U32 offset, size_t count = 1) const {
    return wordsAt(shadow->address() + offset, count);
  }

  const Mox::Ptr<KestrumInfo> region = Mox::make<KestrumInfo>(nullptr, nullptr, nullptr);
  const Mox::Ptr<AradTcam::GrantStatus> grants = Mox::make<AradTcam::GrantStatus>();
  Mox::Ptr<HwShadow> shadow;
};

TEST_F(Shadow, FieldsLieAtTheirStoredOffsets) {
  shadow->paclEntriesIs(1, 11, 2047, 0xA1);
  // Entries are two bytes and a bank takes 4096: 11 * 4096 + 2047 * 2 = 49150, the upper half of
  // the word at 49148.
  EXPECT_THAT(at(fap1 + 49148), ElementsAre(0x00A10000));
  shadow->paclEntriesIs(1, 13, 2, 0xA2);
  // Banks from 12 on lie in a separate area at 98304 with 256 bytes each, so bank 13 is the second
  // one there.
  EXPECT_THAT(at(fap1 + 98304 + 256 + 4), ElementsAre(0xA2));
  shadow->raclEntriesIs(0, 3, 1, 0x1234);
  EXPECT_THAT(at(fap0 + 49152 + 3 * 4096), ElementsAre(0x12340000));
  EXPECT_EQ(shadow->policerDmaAddress(1, 7), 0x1000000 + fap1 + 125976);
  EXPECT_EQ(shadow->policerProfileDmaAddress(0, 2), 0x1000000 + fap0 + 113704);

  AclInfo record{};
  record.type = 1;
  record.feature = 10;
  // The whole record is stored first, because storing it after the single fields would overwrite
  // them.
  shadow->aclInfoIs(1, &record);
  shadow->aclInfoAclStateIs(1, 1, acl_installed);
  shadow->aclInfoEntryOffsetIs(1, 1, ShadowFormat::entryOffset(5, 17));
  EXPECT_THAT(at(records + 664 + 72), ElementsAre(0xA100));
  EXPECT_THAT(at(records + 664 + 88), ElementsAre(0x0700));
  // Bank 5 and entry 17 pack into 0x5011. Index 1 of these two-byte offsets is the upper half of
  // the word.
  EXPECT_THAT(at(records + 664 + 472), ElementsAre(0x50110000));
}

TEST_F(Shadow, APortsProfileAndKeyGenVariableLeaveEachOtherAlone) {
  shadow->fapTypeIs(0, FapType::arad);
  shadow->fapTypeIs(1, FapType::jericho);
  for (U32 fap : {0, 1}) {
    shadow->ipkgvIs(fap, 2, 0x8000'0001'0000'00FF);
    shadow->pmfProfileIs(fap, 2, 5);
    // Writing back the value just read must not disturb the profile, even where both share a word.
    shadow->ipkgvIs(fap, 2, shadow->ipkgv(fap, 2));
    EXPECT_EQ(shadow->pmfProfile(fap, 2), 5);
  }
  EXPECT_THAT(at(fap0 + 107520 + 24, 3), ElementsAre(0xFF, 0x80000001, 0));
  EXPECT_THAT(at(fap0 + 191504 + 8), ElementsAre(5));
  // On jericho the variable is shifted left by 3 and the profile takes the low bits: 0xFF becomes
  // 0x7F8, and with 5 it is 0x7FD. The top bit moves into the third word.
  EXPECT_THAT(at(fap1 + 107520 + 24, 3), ElementsAre(0x7FD, 0x8, 0x4));
  // The separate profile table used for arad stays untouched on jericho.
  EXPECT_THAT(at(fap1 + 191504 + 8), ElementsAre(0));
}

TEST_F(Shadow, AStoreOutsideTheRegionStops) {
  const U32 word = 0;
  const U8* start = region->localMemory();
  // This store ends exactly at the region's end and is the last one allowed; starting one byte
  // later is fatal.
  region->doWrite(start + size - 4, &word, 4);
  EXPECT_DEATH(region->doWrite(start + size - 3, &word, 4), "kestrumMemSize.. >= . offset");
  // In 32 bits 8 + ~0u wraps to 7, so a bounds check on a wrapped sum would let this store
  // through.
  EXPECT_DEATH(region->doWrite(start + 8, &word, ~0u), "kestrumMemSize.. >= . offset");
  EXPECT_DEATH(region->doWrite(nullptr, &word, 1), "localMemDest >= ");
}

TEST_F(Shadow, AColdStartBuildsTheInvalidImages) {
  // Both values are set beforehand so that the clearing has something to remove; 15199 is the last
  // record.
  shadow->lastAclIs(9);
  shadow->aclInfoUniqueIdIs(15199, 1);
  shadow->clearAllMemoryContents(grants);

  EXPECT_THAT(at(0, 4), ElementsAre(0xdeadbeef, 0, 0, 0));
  EXPECT_THAT(at(size - 664), ElementsAre(0));
  EXPECT_EQ(at(208 + 1023 * 48, 12), aradInvalidEntry);
  // The arad image fills only the first 1024 of its 2048 places, and the rest stay zero. The
  // jericho image fills all of its places.
  EXPECT_EQ(at(208 + 1024 * 48, 12), Words(12));
  EXPECT_EQ(at(208 + 98304 + 2047 * 48, 12), jerichoInvalidEntry);
  // The action images follow the two key images at 208 + 2 * 98304. Each has 2048 words, so a step
  // of 8192 bytes reaches the last word of the next.
  U32 lastWord = 196816 + 2047 * 4;
  for (U32 action : {0x01000000, 0xFFF00, 0xFF, 0x3FFC00, 0}) {
    EXPECT_THAT(at(lastWord), ElementsAre(action));
    lastWord += 8192;
  }
  // The largest MTU, and counter profile 4.
  EXPECT_THAT(at(fap1 + 110592 + 255 * 12, 3), ElementsAre(0x0FFFC000, 0, 0x2));
}

TEST_F(Shadow, AColdStartClearsOnlyThisAgentsBanks) {
  // The allocation is a mask of banks. Bit 14 is small bank 2, as the small banks are numbered
  // from 12.
  grants->grantIs({1, AradTcam::dbIpPacl}, {.allocation = 1 << 3 | 1 << 14, .holder = "VornAcl"});
  grants->grantIs({1, AradTcam::dbIpRacl}, {.allocation = 1 << 4, .holder = "Other"});
  shadow->clearAllMemoryContents(grants);

  EXPECT_EQ(wordsAt(shadow->bankHwPtr(1, 3, 2046), 12), aradInvalidEntry);
  EXPECT_EQ(wordsAt(shadow->smallBankHwPtr(1, 2, 254), 12), aradInvalidEntry);
  // FAP 0 has no grant here, yet its small bank is filled with invalid entries.
  EXPECT_EQ(wordsAt(shadow->smallBankHwPtr(0, 0, 254), 12), aradInvalidEntry);
  EXPECT_EQ(wordsAt(shadow->bankHwPtr(1, 4, 0), 12), Words(12));
  EXPECT_EQ(wordsAt(shadow->bankHwPtr(0, 3, 0), 12), Words(12));

  shadow->fapTypeIs(1, FapType::jericho);
  // This call does not depend on grants: it also fills bank 3 of FAP 0, and each FAP gets the
  // image of its own type.
  shadow->clearTcamBankFap(HwShadow::everyFap, 3);
  EXPECT_EQ(wordsAt(shadow->bankHwPtr(0, 3, 0), 12), aradInvalidEntry);
  EXPECT_EQ(wordsAt(shadow->bankHwPtr(1, 3, 4094), 12), jerichoInvalidEntry);
}

TEST_F(Shadow, TheInitialisationCheckFindsOneChangedWord) {
  shadow->clearAllMemoryContents(grants);
  std::vector<const void*> places{shadow->invalidTcamEntryPtr(aradKeyImage, 2047),
                                  shadow->invalidTcamEntryPtr(jerichoKeyImage, 4095),
                                  shadow->smallBankHwPtr(1, 1, 255)};
  for (U32 image = 0; image < invalidActionImages; ++image) {
    places.push_back(shadow->invalidActionBankPtr(image, 2047));
  }
  for (const void* place : places) {
    U8& byte = *static_cast<U8*>(const_cast<void*>(place));
    // Passing here on the next round also shows that the byte changed before was put back.
    EXPECT_EQ(shadow->handleVerifyHwShadowInit(), success);
    byte ^= 0x40;
    EXPECT_EQ(shadow->handleVerifyHwShadowInit(), failure);
    byte ^= 0x40;
  }
}

TEST(RulePlacement, RulesFillTheBlocksInOrder) {
  const auto entries = Mox::make<Entries>();
  // The blocks are added out of order, but rules are placed by ascending bank: 0 to 2 go to bank 3
  // and 3 to 4 to bank 5.
  entries->entryIs(Mox::make<EntryBlock>(5, 0, 2));
  entries->entryIs(Mox::make<EntryBlock>(3, 10, 3));
  EXPECT_THAT(placeRules(*entries, 1, 4), ElementsAre(Entry(3, 11), Entry(3, 12), Entry(5, 0)));
  EXPECT_THAT(placeRules(*entries, 4, 5), ElementsAre(Entry(5, 1)));
  // The end is exclusive, so an empty range at the very end is valid, while asking for a sixth
  // rule is fatal.
  EXPECT_THAT(placeRules(*entries, 5, 5), ElementsAre());
  EXPECT_DEATH(placeRules(*entries, 0, 6), "`et'");
}

/// A copy of a rule range takes a part of each block it crosses: the first from the range's start,
/// the others from their block's first entry.
TEST(RulePlacement, ARangeIsCopiedABlockAtATime) {
  const auto entries = Mox::make<Entries>();
  entries->entryIs(Mox::make<EntryBlock>(5, 0, 2));
  entries->entryIs(Mox::make<EntryBlock>(3, 10, 3));
  entries->entryIs(Mox::make<EntryBlock>(7, 4, 4));
  using Chunk = std::tuple<U32, U32, U32>;
  const auto chunks = [&](U32 from, U32 to) {
    std::vector<Chunk> out;
    for (const auto& c : rangeChunks(*entries, from, to)) {
      out.emplace_back(c->bankNo(), c->offset(), c->nofEntries());
    }
    return out;
  };
  EXPECT_THAT(chunks(0, 2), ElementsAre(Chunk(3, 10, 2)));
  // Rule 1 is the second entry of bank 3, so that block gives 11 and 12, and rule 3 starts bank 5.
  EXPECT_THAT(chunks(1, 4), ElementsAre(Chunk(3, 11, 2), Chunk(5, 0, 1)));
  EXPECT_THAT(chunks(3, 4), ElementsAre(Chunk(5, 0, 1)));
  EXPECT_THAT(chunks(2, 9), ElementsAre(Chunk(3, 12, 1), Chunk(5, 0, 2), Chunk(7, 4, 4)));
  EXPECT_THAT(chunks(5, 5), ElementsAre());
  EXPECT_THAT(chunks(9, 9), ElementsAre());
  // A range whose end lies before its start gives no chunks instead of failing.
  EXPECT_THAT(chunks(6, 2), ElementsAre());
  // The blocks hold nine entries, so an end of 10 is fatal even when the range starts past the
  // last entry.
  EXPECT_DEATH(chunks(9, 10), "`et'");
  EXPECT_DEATH(chunks(8, 10), "`et'");
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
