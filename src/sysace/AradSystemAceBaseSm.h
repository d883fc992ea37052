#pragma once

#include <functional>

#include "config/KytHwStatus.h"
#include "config/TapAgg.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {

class TcamSystemCmds;

/// What the machines that write fixed entries on a ring of their own have in common. It gathers the
/// coprocessors that attach into one download, and tells the FAPs that aggregate taps from the
/// normal ones. It writes nothing itself.
///
/// The constructor of a derived machine calls `initializeBase` before its own set-up.
class AradSystemAceBaseSm : public Mox::StateMachine {
 public:
  using Fapmask = SchanAccel::Fapmask;

  struct Inputs {
    Mox::Ptr<SchanAccel::CmdRingConfig> cmdRingConfig;
    Mox::Ptr<SchanAccel::CmdRingStatus> cmdRingStatus;
    Mox::Ptr<const SchanAccel::CoprocessorStatus> attachedCoprocessor;
    Mox::Ptr<const Status> systemStatus;
    Mox::Ptr<const Kyt::HwStatus> kytHwStatus;
    Mox::Ptr<const TapAgg::CliConfig> tapAggCliConfig;
  };

  const auto& cmdRingConfig() const { return inputs_.cmdRingConfig; }
  const auto& systemStatus() const { return inputs_.systemStatus; }
  const auto& kytHwStatus() const { return inputs_.kytHwStatus; }
  const auto& tapAggCliConfig() const { return inputs_.tapAggCliConfig; }

  /// The attached coprocessors whose FAPs wait for the download.
  MOX_CHILD(SchanAccel::CoprocessorStatus, coprocessorsInDownload);
  /// Rises whenever `tapAggFapMask` changes after the start.
  MOX_CONST(U64, fapMaskVersion);
  /// The FAPs of the linecards that aggregate taps, attached or not.
  MOX_FAPMASK(tapAggFapMask);
  /// The other FAPs that are attached.
  MOX_FAPMASK(normalFapMask);
  MOX_CONST(bool, initialized);

  /// For the owner to call when the operational mode or the tap-aggregation mode has changed.
  void handleOperationalMode();

 protected:
  explicit AradSystemAceBaseSm(Inputs inputs);

  /// Takes the coprocessors that are attached by now into the masks, without a download.
  void initializeBase();

  /// The ring has completed batches.
  virtual void handleCmdRingStatus();
  /// The FAPs have just attached, and are to get all entries.
  virtual void handleCoprocessorReady(const Fapmask& fapmask);
  virtual void handleFapMaskVersion() {}
  virtual void handlePortMapVersion();

  /// Calls `program` with the FAPs that each slice has among `faps`, if it has any, and its name.
  void forEachSlice(const Fapmask& faps,
                    const std::function<void(const Fapmask&, const Mox::Name&)>& program) const;

  /// Hands each completed batch to `publish` with the FAPs that it reached, and then tells the
  /// ring that it has been read.
  void drainCompletions(const std::function<void(const TcamSystemCmds&, const Fapmask&)>& publish);

 private:
  void handleCoprocessor(const Mox::Name& cop);
  void handleClock();
  Fapmask configuredTapAggFaps() const;
  /// Returns whether the mask changed.
  bool doUpdateTapAggFapMask();
  void doUpdateNormalFapMask();

  Inputs inputs_;
  Mox::ClockReactor clock_{this, [this] { handleClock(); }};
};

}  // namespace Hardware::Vorn::AradAcl
