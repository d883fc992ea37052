#pragma once

#include <deque>

#include "sim/chip/Chip.h"
#include "vorn/CmdRing.h"

namespace Sim {

/// The physical command ring and the coprocessors behind it. It turns records into messages, has
/// the chips execute them, and hands the batches back. It serves the agent that started it last,
/// and forgets an agent's batches when that agent goes.
class CommandRing : public Mox::StateMachine {
 public:
  explicit CommandRing(std::map<FapId, Chip*> chips) : chips_(std::move(chips)) {}

  /// What `SchanAccel::cmdRingSmFactory` does: serves these rings while the result lives.
  Mox::Ptr<SchanAccel::CmdRingSm> start(const SchanAccel::CmdRingSm::Inputs& inputs);
  void stop();

  /// Executes the batches that were queued when it began. Hold it to stop the ring.
  Mox::Task& task() { return execution_; }

  /// Executes one record, held or not, and completes its batch if it was the last. Returns false
  /// when there was nothing to do.
  bool stepRecord();

  /// Has `hook` called after every record, before its batch completes.
  void recordHookIs(std::function<void(const SchanAccel::SchanCmd&)> hook) {
    recordHook_ = std::move(hook);
  }
  /// The same for the system's watch of chip memory, which runs first; it leaves the other free.
  void executedHookIs(std::function<void()> hook) { executedHook_ = std::move(hook); }

 private:
  class Session;

  struct Batch {
    Mox::Ptr<SchanAccel::CmdRingConfig> ring;
    U64 version;
    Mox::Ptr<SchanAccel::SchanCmds> cmds;
    /// The index of the next record to execute.
    U32 next = 0;
    Fapmask faps;
  };

  void watchLogicalRing(const Mox::Ptr<SchanAccel::CmdRingConfig>& ring);
  void takeBatches(const Mox::Ptr<SchanAccel::CmdRingConfig>& ring);
  void handleCoprocessor(const Mox::Name& name);
  void attachCoprocessors();
  void executeQueued();
  void execute(const SchanAccel::SchanCmd& record);
  void complete(const Batch& batch);

  std::map<FapId, Chip*> chips_;
  const Session* session_ = nullptr;
  SchanAccel::CmdRingSm::Inputs inputs_;
  std::vector<Mox::Reactor> reactors_;
  Fapmask attached_;
  std::deque<Batch> queue_;
  U64 completedBatches_ = 0;
  std::function<void(const SchanAccel::SchanCmd&)> recordHook_;
  std::function<void()> executedHook_;
  Mox::Task attachment_{[this] { attachCoprocessors(); }, this};
  Mox::Task execution_{[this] { executeQueued(); }, this};
};

}  // namespace Sim
