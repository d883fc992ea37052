/*
 * Connects the code that prepares and queues chip writes to a simulated System. Records put on
 * ring are carried out through the state machine made in startRing while the event loop runs, and
 * shadow and aacd hold the memory image that bulk copies read. Tests derive from the fixture and
 * use its members. Their order matters, as system is built over database and status comes from
 * system.
 */
#pragma once

#include <gmock/gmock.h>

#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "mox/Registry.h"
#include "runtime/Redundancy.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "sim/System.h"
#include "vorn/SharedHwShadow.h"
#include "vorn/SharedKestrumInfo.h"

namespace Hardware::Vorn::AradAcl {

/// The shared state and its shadow in front of one simulated chip of each family, with no feature
/// running. For tests of the layers below the features.
class ChipBench : public testing::Test {
 protected:
  static constexpr U16 arad = 0, jericho = 1, qumranAx = 2;
  static constexpr U16 allChips[] = {arad, jericho, qumranAx};

  ChipBench() {
    startRing();
    const auto memoryStatus = Mox::make<Kestrum::Status>();
    const auto audit = Mox::make<Kestrum::Audit>();
    const auto region =
        Mox::make<KestrumInfo>(Mox::make<Redundancy::RedundancyStatus>(), memoryStatus, audit);
    // The region gets its size, and pending work is run, before HwShadow takes its memory and
    // address below.
    region->kestrumMemSizeIs(Kestrum::aclShadowRegion.size);
    const auto bankRegion = Mox::make<SharedKestrumInfo>(memoryStatus, audit);
    Mox::Loop::settle();

    aacd = Mox::make<AradAclCommonData>(AradAclCommonData::Inputs{
        .hwVornStatus = status,
        .pmfInfo = database->getEntity<Mox::Dir>("hardware/vorn/tcam/pmfInfo"),
        .cmdRingConfig = ring,
        .kestrumInfo = region,
        .sharedKestrumInfo = bankRegion});
    shadow = Mox::make<HwShadow>(region->localMemory(), region->lmpaddr(), SystemMode::aradModular,
                                 status->maxFapsInSystem(), status->maxGSysportsInSystem(), region);
    shadow->sharedHwShadowIs(Mox::make<SharedHwShadow>(bankRegion));
    aacd->hwShadowIs(shadow);
    aacd->sharedHwShadowIs(shadow->sharedHwShadow());
    for (U16 fap : allChips) {
      // The shadow learns the chip's type before the chip's TCAM is added.
      shadow->fapTypeIs(fap, status->fapType(fap));
      tcams->insertFapTcam(fap);
    }
  }

  ~ChipBench() override {
    // tcams is a singleton that would otherwise hold on to this test's aacd. It is released before
    // the singletons are reset, so the next bench starts afresh.
    tcams->aacdPtrIs(nullptr);
    Mox::resetSingletons();
  }

  const Mox::Ptr<Kelbo::EntityManager> database = Mox::make<Kelbo::EntityManager>();
  Sim::System system{{.chips = {{.family = Sim::ChipFamily::arad, .ports = 2},
                                {.family = Sim::ChipFamily::jericho, .ports = 2},
                                {.family = Sim::ChipFamily::qumranAx, .ports = 2}},
                      .profile = {}},
                     *database};
  const Mox::Ptr<Status> status = system.status();
  const Mox::Ptr<SchanAccel::CmdRingConfig> ring = Mox::make<SchanAccel::CmdRingConfig>("main");
  const Mox::Ptr<VornAclTcamIface> tcams = VornAclTcamIface::tcamIface();
  Mox::Ptr<AradAclCommonData> aacd;
  Mox::Ptr<HwShadow> shadow;

 private:
  // Pairs the ring with a status before the factory is handed the pairs. The constructor calls
  // this in its body, when ring and database are already made.
  void startRing() {
    const auto pairs = Mox::make<SchanAccel::CmdRingConfigStatusPairs>();
    pairs->configEnq(ring);
    pairs->statusIs(ring, Mox::make<SchanAccel::CmdRingStatus>());
    ringSm_ = SchanAccel::cmdRingSmFactory(
        {.name = "bench",
         .pairs = pairs,
         .coprocessorStatus = database->getEntity<SchanAccel::CoprocessorStatus>(
             Cell::path("hardware/vorn/tcam/coprocessor")),
         .attachedCoprocessor = Mox::make<SchanAccel::CoprocessorStatus>(),
         .cmdRing = nullptr});
  }

  // Kept for the life of the bench, since tests queue records long after the constructor has
  // returned.
  Mox::Ptr<SchanAccel::CmdRingSm> ringSm_;
};

}  // namespace Hardware::Vorn::AradAcl
