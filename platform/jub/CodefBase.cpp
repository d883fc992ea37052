#include "jub/CodefBase.h"

namespace Jub {
namespace {

Mox::Seconds defaultQuantum = CodefBase::standardQuantum;

}  // namespace

CodefBase::CodefBase() : backlogQuantum_(defaultQuantum) {}

void CodefBase::defaultBacklogQuantumIs(Mox::Seconds quantum) { defaultQuantum = quantum; }

void CodefBase::runSlice() {
  if (backlogSize() == 0) return;
  dispatchCountInc();
  updatesProcessedInc(processBacklog(Mox::now()));
  if (backlogSize() != 0) timeMinIs(0);
}

}  // namespace Jub
