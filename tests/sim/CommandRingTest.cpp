/*
 * Runs command batches through the simulated ring, from the queue of a ring's configuration to the
 * chips' tables and the completed version in its status. The fixture builds two rings that share
 * one state machine. Enqueuing alone writes nothing: the work is done when the loop runs, or
 * record by record through stepRecord. Each test writes recognizable values to the meter selection
 * table and reads them back from the chips.
 */
#include "sim/SimTest.h"

namespace Sim {
namespace {

using namespace SchanAccel;
using Hardware::ChipType;

/// Writes the first word of one entry of the meter selection table, on every core if asked to.
class MeterSelectCmd : public Vorn::VornSchanCmdlet {
 public:
  MeterSelectCmd(const Fapmask& faps, U32 value) : VornSchanCmdlet(faps, nullptr), value_(value) {}

  // Header, address and the two data words of one entry; it has to agree with what fillSchanCmdlet
  // copies.
  U32 dwc_write() const override { return 4; }
  void fillSchanCmdlet(schan_xmsg_user_* msg, ChipType chipType, U8 core) const override {
    // On jericho each core has its own block, 3 for core 0 and 4 for core 1, while the other types
    // use one block whatever the core.
    const U32 block = chipType == ChipType::arad      ? 0x32
                      : chipType == ChipType::jericho ? 3 + core
                                                      : 4;
    std::ranges::copy(writeMessage(block, 0x200000, {value_, 0}), msg->words);
  }

 private:
  U32 value_;
};

class CommandRingTest : public SimTest {
 protected:
  CommandRingTest() {
    const auto pairs = Mox::make<CmdRingConfigStatusPairs>();
    for (int ring : {0, 1}) {
      pairs->configEnq(config[ring]);
      // The status is filed under its configuration, which is how the state machine knows where to
      // report for each ring.
      pairs->statusIs(config[ring], status[ring]);
    }
    ringSm = cmdRingSmFactory(
        {"ring", pairs,
         database->getEntity<CoprocessorStatus>(Cell::path("hardware/vorn/tcam/coprocessor")),
         attached});
  }

  // Puts one command per value into a single batch. The batch is returned so that a test can still
  // change it before the loop runs, or recognize it when it completes.
  Mox::Ptr<SchanCmds> enqueue(int ring, const Fapmask& faps, const Words& values) {
    const auto batch = Mox::make<SchanCmds>();
    for (U32 value : values) batch->cmdEnq(Mox::make<MeterSelectCmd>(faps, value));
    config[ring]->doCmdBatchEnq(batch);
    return batch;
  }

  U32 written(FapId fapId, Table table = Table::meterSelect) {
    // Entry 0 is the one that MeterSelectCmd writes, and its first word holds the value.
    return system->chip(fapId).entry(table, 0)[0];
  }

  const Fapmask allFaps = Fapmask::fromString("0x7");
  Mox::Ptr<CmdRingConfig> config[2] = {Mox::make<CmdRingConfig>("a"),
                                       Mox::make<CmdRingConfig>("b")};
  Mox::Ptr<CmdRingStatus> status[2] = {Mox::make<CmdRingStatus>("a"),
                                       Mox::make<CmdRingStatus>("b")};
  Mox::Ptr<CoprocessorStatus> attached = Mox::make<CoprocessorStatus>();
  Mox::Ptr<CmdRingSm> ringSm;
};

TEST_F(CommandRingTest, StepsThroughAllRingsInEnqueueOrder) {
  // Holding the task keeps the loop from draining the rings, so the records can be stepped one at
  // a time.
  system->ring().task().heldIs(true);
  const auto first = enqueue(1, allFaps, {1, 2});
  enqueue(0, Fapmask::of(arad), {3});
  enqueue(1, allFaps, {4});
  Mox::Loop::runUntilIdle();
  EXPECT_EQ(written(arad), 0u);

  // Versions count whole batches: value 1 completes nothing, value 2 ends the first batch of ring
  // 1, value 3 the one on ring 0, and value 4 the second on ring 1.
  const struct {
    U32 value;
    U64 completed[2];
  } steps[] = {{1, {0, 0}}, {2, {0, 1}}, {3, {1, 1}}, {4, {1, 2}}};
  for (const auto& [value, completed] : steps) {
    ASSERT_TRUE(system->ring().stepRecord());
    EXPECT_EQ(written(arad), value);
    for (int ring : {0, 1}) EXPECT_EQ(status[ring]->completedVersion(), completed[ring]);
  }
  EXPECT_FALSE(system->ring().stepRecord());

  const auto group = status[1]->cmdsCompletedDeq();
  EXPECT_EQ(group->fapmask(), allFaps);
  // Completed batches come out oldest first and still hold their commands.
  EXPECT_EQ(group->cmdBatchDeq(), first);
  EXPECT_EQ(first->cmds(), 2u);
}

TEST_F(CommandRingTest, OnlyRecordsForEachCoreReachTheSecond) {
  enqueue(0, allFaps, {1});
  Mox::Loop::runUntilIdle();
  // By default a command goes to the first core, so the table of the second is untouched.
  EXPECT_EQ(written(jericho, Table::core1MeterSelect), 0u);

  const auto batch = enqueue(0, allFaps, {2});
  // The batch is already queued, but nothing is sent before the loop runs, so the change still
  // takes effect.
  Mox::dynamicCast<MeterSelectCmd>(batch->cmd(0))->coreInfoIs(Vorn::CoreInfo::eachCore);
  batch->cmdEnq(Mox::make<AtomicBatchSchanCmd>(2, allFaps));
  Mox::Loop::runUntilIdle();
  EXPECT_EQ(written(jericho, Table::core1MeterSelect), 2u);
  EXPECT_EQ(written(qumranAx), 2u);
  EXPECT_EQ(status[0]->completedVersion(), 2u);
}

TEST_F(CommandRingTest, ARemovedChipDetachesAndComesBackEmpty) {
  // Chips attach when the loop runs, not when the fixture is built.
  EXPECT_TRUE(attached->fapmask().empty());
  enqueue(0, allFaps, {1});
  Mox::Loop::runUntilIdle();
  EXPECT_EQ(attached->fapmask(), allFaps);

  std::vector<Coprocessor> seen;
  const auto reactor = attached->coprocessorWatch(
      [&](const Mox::Name& name) { seen.push_back(attached->coprocessor(name)); });
  system->removeChip(jericho);
  // Sent while jericho is away: the batch completes for the chips that remain and is not replayed
  // later.
  enqueue(0, allFaps, {2});
  Mox::Loop::runUntilIdle();
  system->insertChip(jericho);
  Mox::Loop::runUntilIdle();

  const Fapmask fap = Fapmask::of(jericho);
  // Leaving takes two steps, first marked as not attached and then deleted; coming back is a
  // single one.
  EXPECT_EQ(seen, (std::vector<Coprocessor>{{fap, false}, {}, {fap, true}}));
  EXPECT_EQ(written(jericho), 0u);
  EXPECT_EQ(written(arad), 2u);
  EXPECT_EQ(status[0]->completedVersion(), 2u);
}

TEST_F(CommandRingTest, BatchesAreLostWithTheirAgent) {
  enqueue(0, allFaps, {1});
  // Dropped before the loop has run, so the queued batch goes with it and is neither written nor
  // counted as completed.
  ringSm = nullptr;
  Mox::Loop::runUntilIdle();
  EXPECT_EQ(written(arad), 0u);
  EXPECT_EQ(status[0]->completedVersion(), 0u);
}

}  // namespace
}  // namespace Sim
