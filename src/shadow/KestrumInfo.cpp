/*
 * Creates the shared-memory region and its state machine on construction, then answers address and
 * redundancy queries from them. A store arrives as a pointer into the local mapping, is turned
 * into an offset from the region's base, checked against the region's size, and only then handed
 * to the region object.
 */
#include "shadow/KestrumInfo.h"

#include <cstdlib>

#include "mox/Registry.h"
#include "runtime/Kestrum.h"
#include "runtime/Redundancy.h"
#include "shadow/RestartTestSupport.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

const Mox::OperationRegistration modeActive("modeActive", &KestrumInfo::modeActive);
const Mox::OperationRegistration protocolSso("protocolSso", &KestrumInfo::protocolSso);

}  // namespace

KestrumInfo::KestrumInfo(Mox::Ptr<const Redundancy::RedundancyStatus> redStatus,
                         Mox::Ptr<Kestrum::Status> kestrumStatus,
                         Mox::Ptr<Kestrum::Audit> kestrumAudit)
    : redStatus_(std::move(redStatus)),
      kestrumStatus_(std::move(kestrumStatus)),
      kestrumAudit_(std::move(kestrumAudit)) {
  handleInitialize();
}

KestrumInfo::~KestrumInfo() = default;

void KestrumInfo::handleInitialize() {
  FAST_TRACE(0);
  kestrumMemoryIs(Mox::make<KestrumLib::KestrumMemory>(regionName));
  // The state machine is given `kestrumMemory_`, so the region has to be set first.
  kestrumMemorySmIs(Mox::make<KestrumLib::KestrumMemorySm>(regionName, kestrumStatus_,
                                                           kestrumAudit_, kestrumMemory_));
  // Only the variable's presence counts, so setting it to 0 also forces the region to be not
  // ready.
  if (std::getenv("FORCE_KESTRUM_MEM_NOT_READY")) kestrumMemory_->localMemoryReadyIs(false);
  initializeIs(true);
}

U64 KestrumInfo::lmvaddr() const { return kestrumMemory_ ? kestrumMemory_->lmvaddr() : 0; }
U64 KestrumInfo::lmpaddr() const { return kestrumMemory_ ? kestrumMemory_->lmpaddr() : 0; }
U64 KestrumInfo::rmvaddr() const { return kestrumMemory_ ? kestrumMemory_->rmvaddr() : 0; }
U64 KestrumInfo::rmpaddr() const { return kestrumMemory_ ? kestrumMemory_->rmpaddr() : 0; }

bool KestrumInfo::modeActive() const {
  return redStatus_->mode() == Redundancy::RedundancyMode::active;
}

bool KestrumInfo::protocolSso() const {
  return redStatus_->protocol() == Redundancy::RedundancyProtocol::sso;
}

void KestrumInfo::doWrite(const void* pmDest, const void* src, U32 size) {
  const U64 localMemDest = reinterpret_cast<uintptr_t>(pmDest);
  const U64 offset = localMemDest - lmvaddr();
  TRACE(8, " offset ", offset, " size ", size);
  ASSERT_AS("(U32)localMemDest >= (U32)lmvaddr()", localMemDest >= lmvaddr());
  // Comparing `size` with the space left avoids a sum that could wrap, and the first test keeps
  // the subtraction from going below zero. In a region of 0x100 bytes, offset 0xF0 accepts 0x10
  // bytes but not 0x11. The offset then also fits the U32 cast below.
  ASSERT_AS("kestrumMemSize() >= ( offset + size )",
            offset <= kestrumMemSize_ && size <= kestrumMemSize_ - offset);
  kestrumMemory_->doWrite(static_cast<U32>(offset), src, size);
}

}  // namespace Hardware::Vorn::AradAcl
