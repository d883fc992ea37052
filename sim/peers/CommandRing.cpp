/*
 * Moves batches of records from the agent's logical rings to the chips and reports them done.
 * Watches on the rings fill one queue, the execution task or stepRecord() works through it record
 * by record, and complete() hands a finished batch back. One session at a time owns the queue, the
 * watches and the inputs; stop() drops these, while the chips, the hooks and the batch count stay.
 */
#include "sim/peers/CommandRing.h"

namespace Sim {

using SchanAccel::CmdRingConfig;
using SchanAccel::CmdRingSm;

/// The agent's hold on the ring.
class CommandRing::Session : public CmdRingSm {
 public:
  Session(const Mox::Name& name, Mox::Ptr<CommandRing> ring)
      : CmdRingSm(name), ring_(std::move(ring)) {}
  ~Session() override {
    // After a restart the old session may die once the new one is already running, and must not
    // stop it.
    if (ring_->session_ == this) ring_->stop();
  }

 private:
  Mox::Ptr<CommandRing> ring_;
};

Mox::Ptr<CmdRingSm> CommandRing::start(const CmdRingSm::Inputs& inputs) {
  stop();
  const auto session = Mox::make<Session>(inputs.name, this);
  session_ = session.ptr();
  inputs_ = inputs;

  attachment_.schedule();
  reactors_.push_back(govern(inputs.coprocessorStatus->coprocessorWatch(
      [this](const Mox::Name& name) { handleCoprocessor(name); })));
  reactors_.push_back(govern(inputs.pairs->configWatch([this](U32 index) {
    if (const auto ring = inputs_.pairs->config(index)) watchLogicalRing(ring);
  })));
  for (const auto& [index, ring] : inputs.pairs->config()) watchLogicalRing(ring);
  return session;
}

void CommandRing::stop() {
  session_ = nullptr;
  // The watches go before the inputs, since their handlers read `inputs_`.
  reactors_.clear();
  attached_ = {};
  attachment_.timeMinIs(Mox::endOfTime);
  execution_.timeMinIs(Mox::endOfTime);
  inputs_ = {};
  // A batch may hold the last reference to agent objects, whose destructors must find us stopped.
  std::deque<Batch>().swap(queue_);
}

void CommandRing::watchLogicalRing(const Mox::Ptr<CmdRingConfig>& ring) {
  reactors_.push_back(govern(ring->enqueueVersionWatch([this, ring] { takeBatches(ring); })));
  // Batches that were queued before the watch began are picked up here.
  takeBatches(ring);
}

void CommandRing::takeBatches(const Mox::Ptr<CmdRingConfig>& ring) {
  while (ring->cmdBatchs() > 0) {
    const Mox::Ptr<SchanAccel::SchanCmds> cmds = ring->cmdBatchDeq();
    // The batch just taken no longer counts as waiting: at version 7 with three waiting, they get
    // 5, 6 and 7.
    queue_.push_back({ring, ring->enqueueVersion() - ring->cmdBatchs(), cmds});
    execution_.schedule();
  }
}

/// A chip that goes is gone at once; one that comes takes a turn to attach.
void CommandRing::handleCoprocessor(const Mox::Name& name) {
  if (inputs_.coprocessorStatus->coprocessor(name).valid) return attachment_.schedule();

  const auto attached = inputs_.attachedCoprocessor;
  // A coprocessor that was not attached yet, or is already detached, has nothing to undo.
  if (!attached->coprocessor(name).valid) return;
  const Fapmask faps = attached->coprocessor(name).fapmask;
  attached_ -= faps;
  attached->coprocessorIs(name, {faps, false});
  attached->coprocessorDel(name);
}

void CommandRing::attachCoprocessors() {
  // A copy, so that a stop() set off by the writes below cannot clear what the loop walks over.
  const CmdRingSm::Inputs inputs = inputs_;
  for (const auto& [name, coprocessor] : inputs.coprocessorStatus->coprocessor()) {
    if (!coprocessor.valid) continue;
    attached_ |= coprocessor.fapmask;
    inputs.attachedCoprocessor->coprocessorIs(name, coprocessor);
  }
}

void CommandRing::executeQueued() {
  // Fixes the goal up front, so batches that arrive meanwhile do not prolong this run: with 10
  // completed and 3 queued it ends at 13.
  const U64 end = completedBatches_ + queue_.size();
  while (completedBatches_ < end && stepRecord()) {
  }
}

bool CommandRing::stepRecord() {
  if (queue_.empty()) return false;

  if (const auto place = queue_.front().cmds->cmd().from(queue_.front().next)) {
    queue_.front().next = place->key + 1;
    // This includes FAPs that are not attached. execute() skips them, but the batch still
    // completes and reports them.
    queue_.front().faps |= place->value->fapmaskIn();
    execute(*place->value);
    if (executedHook_) executedHook_();
    if (recordHook_) recordHook_(*place->value);
  }

  // The hook may have stopped the ring.
  if (!queue_.empty() && !queue_.front().cmds->cmd().from(queue_.front().next)) {
    // The batch leaves the queue first, so that reactions to its completion see a queue without
    // it.
    const Batch batch = std::move(queue_.front());
    queue_.pop_front();
    complete(batch);
  }
  return true;
}

void CommandRing::execute(const SchanAccel::SchanCmd& record) {
  // Nothing else runs between two records, so the marker of an atomic batch has nothing to do.
  const auto* cmdlet = dynamic_cast<const Vorn::VornSchanCmdlet*>(&record);
  // Other kinds of record reach no chip but still count as executed.
  if (!cmdlet) return;

  for (FapId fapId : record.fapmaskIn() & attached_) {
    Chip& chip = *chips_.at(fapId);
    const U32 length = cmdlet->vorn_dwc_write(chip.chipType());
    ASSERT(length <= SchanAccel::schan_xmsg_user_::maxWords);
    // Without `eachCore` a single message goes out, filled in for core 0.
    const U32 cores = cmdlet->coreInfo() == Vorn::CoreInfo::eachCore ? chip.cores() : 1;
    for (U8 core = 0; core < cores; ++core) {
      SchanAccel::schan_xmsg_user_ message;
      cmdlet->fillSchanCmdlet(&message, chip.chipType(), core);
      try {
        chip.execute({message.words, length});
      } catch (const ChipError& error) {
        ASSERT_AS(error.what(), false);
      }
    }
  }
}

void CommandRing::complete(const Batch& batch) {
  ++completedBatches_;
  const auto status = inputs_.pairs->status(batch.ring);
  const auto completed = Mox::make<SchanAccel::CmdsStatus>(batch.faps);
  completed->cmdBatchEnq(batch.cmds);
  // The batch is handed over before its version is published, so whoever waits for the version
  // finds it there.
  status->cmdsCompletedEnq(completed);
  status->completedVersionIs(batch.version);
}

}  // namespace Sim
