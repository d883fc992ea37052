#pragma once

// Shared memory: named regions that outlive the agent and that the chips read by DMA.

#include <functional>
#include <memory>

#include "mox/Mox.h"

namespace Runtime {
class MappedFile;
}

namespace Kestrum {

struct Region {
  const char* name;
  U32 size;
};

// The regions describe each other, so they are kept or lost together.
inline constexpr Region aclShadowRegion{"KestrumVornAcl", 37'226'496};
inline constexpr Region bankImageRegion{"KestrumVornShared", 137'625'600};

class Status : public Mox::Entity {
 public:
  using Entity::Entity;

  /// No region becomes ready while this is false.
  MOX_ATTRIBUTE(bool, available, true);
};

/// What this process has done with its regions.
class Audit : public Mox::Entity {
 public:
  using Entity::Entity;

  /// Has an entry for each region that is mapped: whether its old contents were given up.
  MOX_VALUES(Mox::Name, bool, wiped);
};

}  // namespace Kestrum

namespace KestrumLib {

/// One of the regions of `Kestrum`, by name. Its addresses read 0 until it is mapped.
class KestrumMemory : public Mox::Entity {
 public:
  explicit KestrumMemory(const Mox::Name& name);
  ~KestrumMemory() override;

  MOX_ATTRIBUTE(bool, localMemoryReady);
  /// Set by a fill that starts at the region's first byte.
  MOX_ATTRIBUTE(bool, wiped);
  /// Set when the region had been made before and was missing or of the wrong size when it was
  /// mapped: it starts empty, and so does the other.
  MOX_ATTRIBUTE(bool, lost);
  MOX_CONST(U32, size);

  U8* data() const { return data_; }
  U64 lmvaddr() const { return reinterpret_cast<uintptr_t>(data_); }
  U64 lmpaddr() const { return busAddress_; }
  /// No second supervisor mirrors the region.
  U64 rmvaddr() const { return 0; }
  U64 rmpaddr() const { return 0; }

  void doWrite(U32 offset, const void* source, U32 size);
  void doSet(U32 offset, U8 value, U32 size);

  /// Maps the region, with the contents that it had, and puts it on the bus.
  void doMap();

 private:
  void prepareStore(U32 offset, U32 size) const;

  std::unique_ptr<Runtime::MappedFile> file_;
  U8* data_ = nullptr;
  U32 busAddress_ = 0;
};

/// Maps a region and makes it ready, from the loop. FORCE_KESTRUM_MEM_NOT_READY keeps it unready.
class KestrumMemorySm : public Mox::Entity {
 public:
  KestrumMemorySm(const Mox::Name& name, const Mox::Ptr<Kestrum::Status>& status,
                  const Mox::Ptr<Kestrum::Audit>& audit, const Mox::Ptr<KestrumMemory>& memory);

 private:
  void bringUp();
  void updateAudit();

  Mox::Ptr<Kestrum::Status> status_;
  Mox::Ptr<Kestrum::Audit> audit_;
  Mox::Ptr<KestrumMemory> memory_;
  Mox::Task bringUp_{[this] { bringUp(); }, this};
};

/// Has `hook` run before every `doWrite` and `doSet` of every region: the place to inject a fault.
void storeHookIs(void (*hook)());

}  // namespace KestrumLib
