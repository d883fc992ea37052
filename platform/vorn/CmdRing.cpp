/*
 * Keeps the ring driver in one process-wide slot, which must be filled before a ring is started,
 * and implements the batch queueing and the union of attached FAPs.
 */
#include "vorn/CmdRing.h"

namespace SchanAccel {
namespace {

CmdRingSm::Driver& installedDriver() {
  static auto* driver = new CmdRingSm::Driver;
  return *driver;
}

}  // namespace

void CmdRingConfig::doCmdBatchEnq(const Mox::Ptr<SchanCmds>& batch) {
  cmdBatchEnq(batch);
  // Raised after the queueing, so that whoever sees the new version finds its batch.
  enqueueVersionInc();
}

Fapmask CoprocessorStatus::fapmask() const {
  Fapmask faps;
  for (const auto& [name, cop] : coprocessor()) {
    if (cop.valid) faps |= cop.fapmask;
  }
  return faps;
}

void CmdRingSm::driverIs(Driver driver) { installedDriver() = std::move(driver); }

Mox::Ptr<CmdRingSm> cmdRingSmFactory(const CmdRingSm::Inputs& inputs) {
  ASSERT_AS("a command ring driver is installed", installedDriver());
  return installedDriver()(inputs);
}

}  // namespace SchanAccel
