/*
 * Checks chip writes at two levels: the exact words of lines and messages, and the state of the
 * simulated tables after batches have run. The plain tests compare words from doProgramSingleEntry
 * and fillSchanCmdlet with expected values. Those on ChipAccess collect records with add, hand
 * them to the ring with run, and read the tables back through memory and lines. Single records and
 * bulk copies from the shadow image are both used, so that one path can be held against the other.
 */
#include "chip/cmdring/Batches.h"
#include "chip/cmdring/PortCmds.h"
#include "chip/cmdring/TcamCmds.h"
#include "compile/TcamHwEntry.h"
#include "entrymgr/BankMap.h"
#include "runtime/Dma.h"
#include "src/ChipBench.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::DbKeySize;
using SchanAccel::Fapmask;
using Sim::Table;
using testing::ElementsAre;
using Words = std::vector<U32>;

Words line(ChipType chipType, U8 keyByte, bool isMask) {
  const std::vector<U8> key(tcamLineKeyBytes, keyByte);
  // The filler shows up in the result if a bit of the line is left unwritten.
  Words words(6, 0x55555555);
  doProgramSingleEntry(words.data(), chipType, key.data(), key.size(), !isMask, DbKeySize::bits80,
                       isMask);
  return words;
}

Words message(const VornSchanCmdlet& record, ChipType chipType) {
  SchanAccel::schan_xmsg_user_ msg;
  record.fillSchanCmdlet(&msg, chipType, 0);
  return {msg.words, msg.words + record.vorn_dwc_write(chipType)};
}

TEST(CommandRecords, LineCommands) {
  // With an all-ones key the zeros mark the other fields. On qumranAx the key starts at bit 6, the
  // gap in 0xff3fffff is bits 86 and 87 between the two 80-bit runs, and 0x3ff is the last key
  // byte with two valid bits above it. On arad all of this lies one bit lower.
  EXPECT_THAT(line(ChipType::qumranAx, 0xff, false),
              ElementsAre(0xffffffc3, ~0u, 0xff3fffff, ~0u, ~0u, 0x3ff));
  EXPECT_THAT(line(ChipType::arad, 0xff, false),
              ElementsAre(0xffffffe1, ~0u, 0xff9fffff, ~0u, ~0u, 0x1ff));
  // The mask line of qumranAx stores the key inverted, so 0xff becomes zeros, and sets the two
  // bits before each 80-bit run. On arad and jerichoEarly the bytes stay as given. The valid bits
  // are clear, hence 0x7f on arad where the value line has 0x1ff.
  EXPECT_THAT(line(ChipType::qumranAx, 0xff, true), ElementsAre(0x33, 0, 0x00c00000, 0, 0, 0));
  EXPECT_THAT(line(ChipType::arad, 0xff, true),
              ElementsAre(0xffffffe1, ~0u, 0xff9fffff, ~0u, ~0u, 0x7f));
  EXPECT_THAT(line(ChipType::jerichoEarly, 0, true), ElementsAre(3, 0, 0, 0, 0, 0));

  // An entry takes two lines. With 1024 entries in a bank the result is 3 * 2048 + 200 = 6344,
  // with 2048 entries 3 * 4096 + 200 = 12488.
  EXPECT_EQ(tcamLine(ChipType::arad, 3, 100), 6344u);
  EXPECT_EQ(tcamLine(ChipType::jericho, 3, 100), 12488u);
}

// Byte k of the key lies at bit 6 + 8k of a line, after the write bits, two more bits and the
// key size code.
TEST(CommandRecords, LinesKeepTheKeysBytesInOrder) {
  std::array<U8, tcamLineKeyBytes> key;
  for (U32 k = 0; k < key.size(); ++k) key[k] = static_cast<U8>(k + 1);
  const auto programmed = [&](ChipType chipType, U16 size, bool isMask) {
    Words words(6, 0x55555555);
    doProgramSingleEntry(words.data(), chipType, key.data(), size, !isMask, DbKeySize::bits160,
                         isMask);
    return words;
  };
  const Words line = programmed(ChipType::qumranAx, key.size(), false);
  // The low six bits, 0x13, are the write bits and the size code. The bytes 1, 2 and 3 follow at
  // bits 6, 14 and 22. Byte 4 at bit 30 crosses the word border and leaves a 1 in bit 0 of the
  // next word.
  EXPECT_EQ(line[0], 0x00c08053u);
  EXPECT_EQ(line[1], 0x01c18141u);

  // The form for many lines finds the fields once, and writes the same.
  for (ChipType chipType : {ChipType::arad, ChipType::jerichoEarly, ChipType::qumranAx}) {
    const TcamLineFormat format(chipType);
    // Size 7 covers a key shorter than the line, where both forms must treat the rest alike.
    for (U16 size : {tcamLineKeyBytes, U16{7}}) {
      for (bool isMask : {false, true}) {
        Words words(6, 0x55555555);
        format.program(words.data(), key.data(), size, !isMask, DbKeySize::bits160, isMask);
        EXPECT_EQ(words, programmed(chipType, size, isMask)) << chipType << " " << size;
      }
    }
  }
}

TEST(CommandRecords, MessagesOfTheActionTables) {
  // Opcode, block and length; the address; the data.
  const TcamActionCmd write({}, nullptr, 23, 2047, 0xabcdef, false, 24);
  // The address is the table's base plus bank * 2048 + offset, here 23 * 2048 + 2047 = 0xBFFF. The
  // read below starts at 0xBFF8, and its 8 entries end at that same last one.
  EXPECT_THAT(message(write, ChipType::jericho),
              ElementsAre(9u << 26 | 0x3f << 19 | 4 << 6, 0x1a10bfff, 0xabcdef));
  const BulkCmd read({}, nullptr, readTcamAction, 23, 2040, 0x1000, 8, true);
  EXPECT_THAT(message(read, ChipType::jericho),
              ElementsAre(5u << 26 | 0x3f << 19 | 4 << 6, 0x1a10bff8, 0x1000, 4, 8));

  // Building this record works, but filling it in for arad ends the process. Bank 32 and offset
  // 2048 are refused earlier, by the constructor.
  const TcamActionHitCmd hit({}, nullptr, 0, 13, false);
  EXPECT_DEATH(message(hit, ChipType::arad), "SIMULATION_VMID");
  EXPECT_THROW(TcamActionHitCmd({}, nullptr, 32, 0, true), Mox::RangeException);
  EXPECT_THROW(TcamActionHitCmd({}, nullptr, 31, 2048, true), Mox::RangeException);
}

TEST(CommandRecords, BlocksReachBothCores) {
  // The result depends on block and chip together: 46 changes on jericho but not on jerichoPlus,
  // which does change 50.
  EXPECT_EQ(fixupDstBlk(46, ChipType::jericho), 111);
  EXPECT_EQ(fixupDstBlk(46, ChipType::jerichoPlus), 46);
  EXPECT_EQ(fixupDstBlk(50, ChipType::jerichoPlus), 116);
  EXPECT_EQ(fixupDstBlk(60, ChipType::qumranAx), 60);
  EXPECT_DEATH(fixupDstBlk(46, ChipType::unknown), "Unknown chipType");
}

class ChipAccess : public ChipBench {
 protected:
  template <class Record, class... Args>
  Mox::Ptr<Record> add(U16 fap, const Args&... args) {
    // The record waits in the batch until run, so a caller can still set more on the pointer it
    // gets back.
    const auto record = Mox::make<Record>(Fapmask::of(fap), status, args...);
    batch->cmdEnq(record);
    return record;
  }

  void run() {
    // A fresh batch takes the place of the old one, so later records do not join a batch that is
    // already queued.
    cmdBatchEnqHelper(ring, std::exchange(batch, Mox::make<TcamBulkCmds>()));
    Mox::Loop::settle();
  }

  Words memory(U16 fap, Table table, U32 first, U32 count = 1) {
    Words words;
    for (U32 index = first; index < first + count; ++index) {
      for (U32 word : system.chip(fap).entry(table, index)) words.push_back(word);
    }
    return words;
  }
  Words lines(U16 fap, U8 bank, U16 offset, U32 entries = 1) {
    return memory(fap, Table::tcam, system.chip(fap).valueLine(bank, offset), 2 * entries);
  }

  /// A valid key in which no two words are alike.
  static Mox::Ptr<TcamHwEntry> patternKey(DbKeySize keySize) {
    const auto layout = Mox::make<AradTcam::TcamDbInfo>(AradTcam::dbIp6Pacl);
    // The size is set before the entry is made from the layout, so that the loop below covers the
    // whole key.
    layout->keySizeIs(keySize);
    const auto key = Mox::make<TcamHwEntry>(layout);
    for (U32 word = 0; word < key->words(); ++word) {
      // Word 2, for example, gets the value 0x01030507 * 3 = 0x03090F15. A word or byte out of
      // place therefore shows in a comparison.
      key->fieldIs(32 * word, 32, 0x01030507 * (word + 1), 0x11335577 * (word + 1));
    }
    key->validIs(true);
    return key;
  }

  void writeImage(U16 fap, U8 bank, U16 offset, const TcamHwEntry& key, U32 half = 0) {
    // Row 0 is the value line and row 1 the mask line, in the order an entry has them in the
    // shadow. Each half of a wide key is 20 bytes.
    U32 rows[2][6];
    for (bool isMask : {false, true}) {
      const auto* bytes = reinterpret_cast<const U8*>(isMask ? key.mask() : key.value());
      doProgramSingleEntry(rows[isMask], getChipTypeHelper(status, fap), bytes + 20 * half, 20,
                           !isMask, key.dbInfo()->keySize(), isMask);
    }
    tcams->getFapTcam(fap, bank)->shadowTcamEntryIs(bank, 2 * offset, reinterpret_cast<U8*>(rows),
                                                    2);
  }

  Mox::Ptr<SchanAccel::SchanCmds> batch = Mox::make<TcamBulkCmds>();
};

TEST_F(ChipAccess, SingleRecordsAndDmaLeaveTheSameLines) {
  for (U16 fap : allChips) {
    for (const auto& [keySize, banks] :
         {std::pair{DbKeySize::bits160, 1}, {DbKeySize::bits320, 2}}) {
      const auto key = patternKey(keySize);
      for (U8 half = 0; half < banks; ++half) {
        // The mask line goes first. The value line carries the valid bits, so the entry does not
        // become valid while an old mask is in place.
        for (bool isMask : {true, false}) {
          add<TcamEntryCmd>(fap, 2 + half, 100, key, isMask, writeWriteCmd)
              ->nextBankFor320BitsIs(half);
        }
        const U8 bank = 10 + half;
        const auto tcam = tcams->getFapTcam(fap, bank);
        writeImage(fap, bank, 1023, *key, half);
        // Copies two lines, starting at the bus address of the image that writeImage has just left
        // in the shadow.
        tcam->writeToHwTcamEntry(
            batch, nullptr,
            aacd->sharedHwShadow()->getDmaAddress(tcam->shadowTcamEntryPtr(bank, 2 * 1023)), bank,
            1023, 2);
        run();

        EXPECT_EQ(lines(fap, 2 + half, 100), lines(fap, bank, 1023));
        const Sim::Chip& chip = system.chip(fap);
        EXPECT_TRUE(chip.entryValid(bank, 1023));
        // The key starts behind the valid bits and the size code, and again after ten bytes.
        const U32 valueLine = chip.valueLine(bank, 1023);
        EXPECT_EQ(chip.field(Table::tcam, valueLine, 4, 32), key->value()[5 * half]);
        // A half has five words. The last begins at key bit 128, past the two bits between the
        // 80-bit runs, so it lies at 4 + 128 + 2 = 134.
        EXPECT_EQ(chip.field(Table::tcam, valueLine, 134, 32), key->value()[5 * half + 4]);
      }
    }
  }
}

TEST_F(ChipAccess, ReadingALineBackChangesNothing) {
  // Room for two lines of six words, 2 * 6 * 4 = 48 bytes.
  const U32 busAddress = dmamem_alloc_func("readBack", 48, "test");
  U32* buffer = static_cast<U32*>(dmamem_map("readBack", 1, 0, 0));
  const auto key = patternKey(DbKeySize::bits160);
  for (U16 fap : allChips) {
    for (bool isMask : {true, false}) add<TcamEntryCmd>(fap, 13, 127, key, isMask, writeWriteCmd);
    run();
    const Words written = lines(fap, 13, 127);
    ASSERT_TRUE(system.chip(fap).entryValid(13, 127));

    const TcamEntryCmd readCommand({}, status, 13, 127, key, false, writeReadCmd);
    const Words words = message(readCommand, getChipTypeHelper(status, fap));
    // The first two words of the message are header and address. What follows is the read command,
    // and each of the two rows gets a copy.
    for (U32 row : {0, 1}) std::copy(words.begin() + 2, words.end(), buffer + 6 * row);
    batch->cmdEnq(Mox::make<SchanAccel::AtomicBatchSchanCmd>(2, Fapmask::of(fap)));
    // The first record sends the read commands from the buffer to the chip, the second fetches the
    // lines into the same buffer. The atomic record before them covers these two, as the second is
    // of use only right after the first.
    for (bool isRead : {false, true}) add<BulkCmd>(fap, readTcam, 13, 127, busAddress, 2, isRead);
    run();
    EXPECT_EQ(Words(buffer, buffer + 12), written);
    EXPECT_EQ(lines(fap, 13, 127), written);
  }
}

TEST_F(ChipAccess, ACorruptedBankIsRepairedFromItsImage) {
  const auto key = patternKey(DbKeySize::bits160);
  // These are the first and last entries of the two pieces in which the bank is copied, where a
  // wrong start or length would show.
  for (U16 offset : {0, 1023, 1024, 2047}) writeImage(jericho, 3, offset, *key);
  const auto banks = Mox::make<VornAclBankMap>();
  banks->addBank(1 << 3 | 1 << 14, 1);
  tcams->updateHwTcamEntries(Fapmask::of(jericho), banks);
  Mox::Loop::settle();
  const Words intact = lines(jericho, 3, 0, 2048);
  Sim::Chip& chip = system.chip(jericho);
  EXPECT_TRUE(chip.entryValid(3, 1024) && chip.entryValid(3, 2047) && !chip.entryValid(3, 1));

  // Entry 1 was empty and entry 2047 valid, so the repair must clear one and restore the other.
  for (U16 offset : {1, 2047}) chip.entryIs(Table::tcam, chip.valueLine(3, offset), Words(6, 7));
  std::vector<std::pair<U32, U32>> ranges;
  system.ring().recordHookIs([&](const SchanAccel::SchanCmd& record) {
    // The reference cast throws if a record of another kind reaches the ring, so the test also
    // fails on that.
    const auto& rows = dynamic_cast<const TcamBulkEntriesCmd&>(record);
    ranges.emplace_back(rows.offset(), rows.nofEntries());
  });
  const U64 version = ring->enqueueVersion();
  // Chip 50 is not in the bench and must be passed over.
  tcams->updateHwTcamEntries(Fapmask::of(jericho) | Fapmask::of(50), banks);
  run();
  EXPECT_EQ(ring->enqueueVersion(), version + 1) << "the empty batch counts for nothing";
  // Each copy moves 2048 lines, which is 1024 entries, so the second starts at offset 1024. Bank
  // 14 in the map adds no copy.
  EXPECT_THAT(ranges, ElementsAre(std::pair(0, 2048), std::pair(1024, 2048)));
  EXPECT_EQ(lines(jericho, 3, 0, 2048), intact);
}

TEST_F(ChipAccess, ActionBanksAreCopiedWhole) {
  const auto banks = Mox::make<VornAclBankMap>();
  banks->addBankByNo(11);
  for (U16 fap : allChips) {
    const auto tcam = tcams->getFapTcam(fap, 0);
    // The second action bank of the last key bank. It is filled by the calls for small banks
    // below, while action bank 23 belongs to key bank 11 in the map.
    const U8 lastActionBank = 2 * tcam->numBanks() - 1;
    const TcamActionEntry action = 0xabcde;
    tcam->shadowTcamActionIs(23, tcam->largeBankSize() - 1, &action, 1);
    tcam->shadowTcamActionIs(lastActionBank, 127, &action, 1);
    tcams->updateHwTcamActionEntries(Fapmask::of(fap), banks);
    tcams->updateHwSmallBankTcamActionEntries(Fapmask::of(fap));
    tcams->updateHwSmallBankTcamEntries(Fapmask::of(fap));
    Mox::Loop::settle();
    EXPECT_EQ(system.chip(fap).actionWord(23, tcam->largeBankSize() - 1), action);
    EXPECT_EQ(system.chip(fap).actionWord(lastActionBank, 127), action);
    EXPECT_EQ(system.chip(fap).actionWord(lastActionBank - 1, 127), 0u);
  }
}

TEST_F(ChipAccess, PortRecordsKeepWhatSharesTheirEntry) {
  const U64 variable = 0xfedcba9876543210;
  for (U16 fap : allChips) {
    const Sim::Chip& chip = system.chip(fap);
    // The profile and the key variable of a port share an entry. The records are given the shadow,
    // which must hold the profile before the key is written, or that write would lose it.
    shadow->pmfProfileIs(fap, 12, 5);
    add<PmfProfileCmd>(fap, 5, 12, shadow);
    shadow->ipkgvIs(fap, 12, variable);
    add<InPortKeyWriteCmd>(fap, 12, variable, shadow);
    run();
    EXPECT_EQ(chip.pmfProfile(12), 5u);

    // Now the other way round: the profile changes to 2, and the key variable has to survive.
    add<PmfProfileCmd>(fap, 2, 12, shadow);
    add<OutPortKeyWriteCmd>(fap, 12, nullptr, aacd);
    add<VsiProfileCmd>(fap, 2, 100);
    add<L4opsCmd>(fap, 23, L4Range(1, 2, 3, 4));
    add<PtcProfileCmd>(fap, 255, 1);
    run();
    EXPECT_EQ(chip.pmfProfile(12), 2u);
    EXPECT_EQ(chip.keyGenVar(12), variable);
    EXPECT_EQ(chip.mtu(12), 16383u);
    EXPECT_EQ(chip.vsiProfile(100), 2u);
    // The last port is in the high half of each word: 2 << 16 | 1 and 4 << 16 | 3.
    EXPECT_THAT(memory(fap, Table::l4Ops, 23), ElementsAre(0x20001, 0x40003));
    EXPECT_THAT(memory(fap, Table::ptcPort, 255), ElementsAre(1));
  }
}

TEST_F(ChipAccess, MeterRecordsReachEveryCore) {
  const U32 busAddress = dmamem_alloc_func("meters", 16, "test");
  *static_cast<U32*>(dmamem_map("meters", 1, 0, 0)) = 0x123;
  for (U16 fap : allChips) {
    add<TcamBulkPolicerIndexCmd>(fap, 5000, busAddress, 1);
    add<TcamBulkPolicerProfileCmd>(fap, 1023, busAddress, 1, false);
    // The last argument sends the same kind of record to the raw profile table instead.
    add<TcamBulkPolicerProfileCmd>(fap, 7, busAddress, 1, true);
    run();
    EXPECT_EQ(memory(fap, Table::meterSelect, 5000)[0], 0x123u);
    EXPECT_EQ(memory(fap, Table::meterProfile, 1023)[0], 0x123u);
    EXPECT_EQ(memory(fap, Table::meterRawProfile, 7)[0], 0x123u);
  }
  // jericho has a second set of meter tables for its other core, and the records above must have
  // filled both.
  EXPECT_EQ(memory(jericho, Table::core1MeterSelect, 5000)[0], 0x123u);
  EXPECT_EQ(memory(jericho, Table::core1MeterProfile, 1023)[0], 0x123u);
}

TEST_F(ChipAccess, BankSizesAndReservedFecs) {
  for (U16 fap : allChips) {
    const Sim::Chip& chip = system.chip(fap);
    ASSERT_EQ(tcams->getFapTcam(fap, 0)->numBanks(), chip.banks());
    for (U8 bank = 0; bank < chip.banks(); ++bank) {
      EXPECT_EQ(tcams->getBankSize(fap, bank), chip.bankSize(bank));
    }
    EXPECT_EQ(tcams->getBankSize(fap, 16), fap == jericho ? 16384 : 0);
  }

  // The index is worked out anew at each call, because it follows the status: first with arad as
  // the oldest chip, then with jericho, and last with the chip revision left out of account.
  const auto receiveFec = [&] { return receiveFecIndexForFap(aacd) - DestinationId::fecPrefix; };
  EXPECT_EQ(receiveFec(), 28670u);
  status->oldestFapInSystemIs(FapType::jericho);
  EXPECT_EQ(receiveFec(), 61438u);
  status->useFapRevisionIs(false);
  EXPECT_EQ(receiveFec(), 126974u);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
