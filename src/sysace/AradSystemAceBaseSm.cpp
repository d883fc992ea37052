/*
 * Tracks which attached FAPs are normal and which aggregate taps, and passes newly attached ones
 * to the derived machine. Attaching coprocessors are gathered until a short timer fires, and then
 * go to handleCoprocessorReady as one mask. A change of mode or port map recomputes the tap mask,
 * then the normal mask that depends on it, and raises a version. Coprocessor and timer events are
 * ignored until initializeBase has run.
 */
#include "sysace/AradSystemAceBaseSm.h"

#include "chip/cmdring/Batches.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclSystemAce");

namespace {

/// Coprocessors that attach within this time share a download.
constexpr Mox::Seconds downloadDelay = 1e-6;

}  // namespace

AradSystemAceBaseSm::AradSystemAceBaseSm(Inputs inputs) : inputs_(std::move(inputs)) {
  react(inputs_.cmdRingStatus->completedVersionWatch([this] { handleCmdRingStatus(); }));
  react(inputs_.attachedCoprocessor->coprocessorWatch(
      [this](const Mox::Name& cop) { handleCoprocessor(cop); }));
  react(systemStatus()->portMapVersionNumberWatch([this] { handlePortMapVersion(); }));
}

void AradSystemAceBaseSm::initializeBase() {
  initialized_ = true;
  // The normal mask is computed here unconditionally, because the tap update below recomputes it
  // only if the tap mask changes.
  doUpdateNormalFapMask();
  doUpdateTapAggFapMask();
  coprocessorsInDownloadIs("coprocessorsInDownload");
}

void AradSystemAceBaseSm::handleCmdRingStatus() {
  TRACE(8, "");
  throw Mox::NoImplementationException(
      "handleCmdRingStatus needs to be implemented in the derived class");
}

void AradSystemAceBaseSm::handleCoprocessorReady(const Fapmask& fapmask) {
  TRACE(8, " fapmask ", fapmask);
  throw Mox::NoImplementationException(
      "handleCoprocessorReady needs to be implemented in the derived class");
}

void AradSystemAceBaseSm::handleCoprocessor(const Mox::Name& cop) {
  TRACE(8, " cop=", cop);
  if (!initialized()) return;
  const SchanAccel::Coprocessor coprocessor = inputs_.attachedCoprocessor->coprocessor(cop);
  if (!coprocessor.valid) {
    normalFapMaskDec(coprocessor.fapmask);
    return;
  }
  // Tap FAPs stay out of the normal mask, but the whole coprocessor joins the download, so the
  // derived machine has to tell them apart.
  normalFapMaskOr(coprocessor.fapmask - tapAggFapMask());
  ASSERT(coprocessorsInDownload());
  coprocessorsInDownload()->coprocessorIs(cop, coprocessor);
  // A timer that is already running is left alone, so a later coprocessor joins the pending
  // download without delaying it.
  if (clock_.timeMin() == Mox::endOfTime) clock_.timeMinIs(Mox::now() + downloadDelay);
}

void AradSystemAceBaseSm::handleClock() {
  TRACE(8, "");
  if (!initialized()) return;
  ASSERT(coprocessorsInDownload());
  if (coprocessorsInDownload()->coprocessors() == 0) return;

  Fapmask ready;
  for (const auto& [cop, coprocessor] : coprocessorsInDownload()->coprocessor()) {
    FAST_TRACE(1, " Enqueueing Download cmds for coprocessor ", cop);
    TRACE(1, " Enqueuing Download cmds for coprocessor ", cop);
    ready |= coprocessor.fapmask;
    coprocessorsInDownload()->coprocessorDel(cop);
  }
  handleCoprocessorReady(ready);
}

void AradSystemAceBaseSm::handlePortMapVersion() {
  TRACE(8, "");
  // A new port map can make a linecard of the mixed mode ready.
  handleOperationalMode();
}

void AradSystemAceBaseSm::handleOperationalMode() {
  TRACE(8, " operationalMode=", kytHwStatus()->operationalMode(),
        " tapAggCliConfig()->mode=", tapAggCliConfig()->mode());
  // The version rises only for a real change, and before the handler runs.
  if (!doUpdateTapAggFapMask()) return;
  ++fapMaskVersion_;
  handleFapMaskVersion();
}

// Exclusive mode takes all FAPs, and mixed mode those of the listed linecards. Any other case
// yields an empty mask, as does an operational mode other than tapAgg.
SchanAccel::Fapmask AradSystemAceBaseSm::configuredTapAggFaps() const {
  if (kytHwStatus()->operationalMode() != Kyt::HwOperationalMode::tapAgg) return {};
  if (tapAggCliConfig()->mode() == TapAgg::Mode::exclusive) return Fapmask::allFaps();
  if (tapAggCliConfig()->mode() != TapAgg::Mode::mixed) return {};

  Fapmask faps;
  for (U32 linecard : tapAggCliConfig()->linecardsInMixedMode().keys()) {
    const SlotInfo slot = systemStatus()->slotInfo(Mox::format("Linecard%d", linecard));
    if (slot.fapCount == 0) {
      TRACE(8, " Linecard", linecard, " is not ready. Ignored. ");
      continue;
    }
    // A slot with first FAP 6 and a count of 3 gives fapRange(6, 9).
    faps |= Fapmask::fapRange(slot.firstFapId, slot.firstFapId + slot.fapCount);
  }
  return faps;
}

bool AradSystemAceBaseSm::doUpdateTapAggFapMask() {
  const Fapmask faps = configuredTapAggFaps();
  if (faps == tapAggFapMask()) return false;
  // The tap mask has to be stored first, since the normal mask is computed by subtracting it.
  tapAggFapMaskIs(faps);
  doUpdateNormalFapMask();
  return true;
}

void AradSystemAceBaseSm::doUpdateNormalFapMask() {
  Fapmask attached;
  for (const auto& [cop, coprocessor] : inputs_.attachedCoprocessor->coprocessor()) {
    attached |= coprocessor.fapmask;
  }
  normalFapMaskIs(attached - tapAggFapMask());
}

void AradSystemAceBaseSm::forEachSlice(
    const Fapmask& faps,
    const std::function<void(const Fapmask&, const Mox::Name&)>& program) const {
  for (const auto& [slice, sliceFaps] : systemStatus()->fapmaskForSlice()) {
    if (const Fapmask mask = sliceFaps & faps; !mask.empty()) program(mask, slice);
  }
}

void AradSystemAceBaseSm::drainCompletions(
    const std::function<void(const TcamSystemCmds&, const Fapmask&)>& publish) {
  SchanAccel::CmdRingStatus& status = *inputs_.cmdRingStatus;
  // Each group is emptied batch by batch before the next is taken. The reference cast throws on a
  // batch of another type, so this ring may carry only TcamSystemCmds.
  while (const auto group = status.cmdsCompletedDeq()) {
    while (const auto batch = group->cmdBatchDeq()) {
      publish(dynamic_cast<const TcamSystemCmds&>(*batch), group->fapmask());
    }
  }
  // Reported after the loops, so that the ring does not count a batch as read before it was
  // published.
  cmdRingConfig()->dequeuedVersionIs(status.completedVersion());
}

}  // namespace Hardware::Vorn::AradAcl
