#pragma once

// The command rings, through which batches reach the chips' coprocessors.

#include <functional>

#include "mox/Mox.h"
#include "vorn/SchanCmd.h"

namespace SchanAccel {

/// The writers' end of a logical ring.
class CmdRingConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  /// Queues the batch and raises `enqueueVersion`, which from then on identifies it.
  void doCmdBatchEnq(const Mox::Ptr<SchanCmds>& batch);

  /// The batches that the ring has not taken yet.
  MOX_QUEUE(Mox::Ptr<SchanCmds>, cmdBatch);
  MOX_COUNTER(U64, enqueueVersion);
  /// Rung by a writer after each batch, for a driver that does not watch the version.
  MOX_COUNTER(U64, doorbell);
  /// The completed version up to which the ring's owner has read the status.
  MOX_ATTRIBUTE(U64, dequeuedVersion);
};

/// Completed batches, the very objects that were enqueued, and the FAPs that they reached.
class CmdsStatus : public Mox::PtrInterface {
 public:
  explicit CmdsStatus(const Fapmask& fapmask) : fapmask_(fapmask) {}

  MOX_CONST(Fapmask, fapmask);
  MOX_QUEUE(Mox::Ptr<SchanCmds>, cmdBatch);
};

/// The owner's end of a logical ring. A batch is queued here before its version is published.
class CmdRingStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_QUEUE(Mox::Ptr<CmdsStatus>, cmdsCompleted);
  MOX_ATTRIBUTE(U64, completedVersion);
};

/// The logical rings that share one physical ring.
class CmdRingConfigStatusPairs : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_QUEUE(Mox::Ptr<CmdRingConfig>, config);

  Mox::Ptr<CmdRingStatus> status(const Mox::Ptr<CmdRingConfig>& config) const {
    return status_.get(config->name());
  }
  void statusIs(const Mox::Ptr<CmdRingConfig>& config, const Mox::Ptr<CmdRingStatus>& status) {
    status_.set(config->name(), status);
  }

 private:
  Mox::OrderedMap<Mox::Name, Mox::Ptr<CmdRingStatus>> status_;
};

/// A physical ring and its DMA buffer.
class SchanAccelCmdRing : public Mox::Entity {
 public:
  SchanAccelCmdRing(const Mox::Name& name, U32 dmabufSize, U64 dmabufRawPtr, U32 dmabufDmaAddress)
      : Entity(name),
        dmabufSize_(dmabufSize),
        dmabufRawPtr_(dmabufRawPtr),
        dmabufDmaAddress_(dmabufDmaAddress) {}

  MOX_CONST(U32, dmabufSize);
  MOX_CONST(U64, dmabufRawPtr);
  MOX_CONST(U32, dmabufDmaAddress);
  MOX_ATTRIBUTE(U32, head);
  MOX_ATTRIBUTE(U32, tail);
};

/// One command coprocessor. One that detaches turns invalid, with its FAPs still listed, and is
/// then deleted.
struct Coprocessor {
  Fapmask fapmask;
  bool valid = false;
  MOX_FIELDS(Coprocessor, fapmask, valid);
};

class CoprocessorStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_VALUES(Mox::Name, Coprocessor, coprocessor);

  /// The FAPs of the valid coprocessors.
  Fapmask fapmask() const;
};

/// Runs a physical ring for as long as it lives: it executes the batches of all logical rings in
/// the order of their enqueueing, publishes their completion, and lists the coprocessors that
/// attach. All of that happens from the loop. The system's driver derives from it.
class CmdRingSm : public Mox::Entity {
 public:
  struct Inputs {
    Mox::Name name;
    Mox::Ptr<CmdRingConfigStatusPairs> pairs;
    Mox::Ptr<const CoprocessorStatus> coprocessorStatus;  ///< Those that the system has.
    Mox::Ptr<CoprocessorStatus> attachedCoprocessor;      ///< Those that serve this ring.
    Mox::Ptr<SchanAccelCmdRing> cmdRing;
  };
  using Driver = std::function<Mox::Ptr<CmdRingSm>(const Inputs&)>;

  /// Installs what `cmdRingSmFactory` calls; an empty function removes it.
  static void driverIs(Driver driver);

 protected:
  using Entity::Entity;
};

/// Starts the installed driver on a ring.
Mox::Ptr<CmdRingSm> cmdRingSmFactory(const CmdRingSm::Inputs& inputs);

}  // namespace SchanAccel
