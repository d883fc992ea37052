#pragma once

#include "agent/CmdRingInfo.h"
#include "agent/MountHolders.h"
#include "agent/MountTable.h"
#include "mirroring/MirroringMounts.h"
#include "qos/QosMounts.h"
#include "runtime/Redundancy.h"
#include "tapagg/TapAggMounts.h"

namespace IntfVlanId {
class ConfigSm;
class Table;
}  // namespace IntfVlanId
namespace Jub {
class TimerWheel;
}
namespace PrivateVlanLib {
class LibSm;
class LibState;
}  // namespace PrivateVlanLib
namespace Hardware::VornAcl {
class VornAclCapacitySm;
}
namespace Hardware::Vorn {
class SharedKestrumInfo;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradAclReadSm;
class AradAclSm;
class AradNyqHelper;
class AradNyqSm;
class AradSystemAceConfigSm;
class AradSystemAceSm;
class AradMtuSm;
class AradSrcPortFilteringSm;
class AradVxlanSystemAceSm;
class HwShadow;
class KestrumInfo;
class VornAclCliCallback;
class VornAclVlanFapMaskSm;
class VxlanSystemAceConfigSm;

/// The agent's top machine. It decides when work may begin and whether the shadow of the last run
/// is reused, and then creates and owns every other machine. It has no ACL logic of its own.
///
/// Work begins once the supervisor is active and both shadow regions are ready. After a switchover
/// it also waits for every FAP's coprocessor, because the restore drops the ACLs of a FAP that is
/// not attached.
class VornAclAgentSm : public Mox::StateMachine {
 public:
  struct Inputs {
    Mox::Ptr<AradTcam::PmfInstructionConfig> pmfInstructionConfig;
    Mox::Ptr<AclMounts> aclMounts;
    Mox::Ptr<LagMounts> lagMounts;
    Mox::Ptr<VornTcamMounts> vornTcamMounts;
    Mox::Ptr<PbrMounts> pbrMounts;
    Mox::Ptr<NyqMounts> nyqMounts;
    Mox::Ptr<Status> sysStatus;
    Mox::Ptr<Mlag::Status> mlagStatus;
    Mox::Ptr<CliConfig> vornCliConfig;
    Mox::Ptr<Kestrum::Status> kestrumStatus;
    Mox::Ptr<Kestrum::Audit> kestrumAudit;
    Mox::Ptr<AradTcamCliInfo> aradTcamCliInfo;
    Mox::Ptr<const Redundancy::RedundancyStatus> redStatus;
    Mox::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir;
    Mox::Ptr<BitflipInterruptInfo> bitflipInterruptInfo;
    Mox::Ptr<const Kyt::HwStatus> kytHwStatus;
    Mox::Ptr<const Bridging::Config> bridgingConfig;
    Mox::Ptr<MirroringMounts> mirroringMounts;
    Mox::Ptr<QosMounts> qosMounts;
    Mox::Ptr<const VornMact::DataPlaneRemoteMacLearningConfig> rmacLearningConfig;
    Mox::Ptr<VornMact::DataPlaneRemoteMacLearningStatus> rmacLearningVornAclStatus;
    Mox::Ptr<VlanFapConfigDir> vlanFapConfigDir;
    Mox::Ptr<const AradTcam::GrantStatus> tcamGrantStatus;
    Mox::Ptr<VornTunnel::TcamSharingConfig> tcamSharingConfig;
    Mox::Ptr<const VornTunnel::TcamSharingStatus> tcamSharingStatus;
    Mox::Ptr<const CounterEngineStatus> counterEngineStatus;
    Mox::Ptr<KytCapacity::TableCapacity> capacityStatus;
    Mox::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> vrMacStatus;
    Mox::Ptr<const Interface::SubIntfConfigDir> subIntfConfigDir;
    Mox::Ptr<TapAggMounts> tapAggMounts;
    Mox::Ptr<const Bfd::ConfigGlobal> bfdConfigGlobal;
    Mox::Ptr<const Bfd::StatusIntf> bfdStatusIntf;
    Mox::Ptr<CliReqConfig> vornCliReqConfig;
    Mox::Ptr<VlanToVniMapConfig> vlanToVniMap;
    Mox::Ptr<const LoopProtect::Status::Status> loopProtectStatus;
    Mox::Ptr<const HwEpoch::Status> hwEpochStatus;
  };

  explicit VornAclAgentSm(Inputs inputs);

  /// Also switches the platform's machines that it has created.
  void hasNotificationActiveIs(bool active) override;

  /// Stops the command ring and cleans the ACL state machine up.
  void cleanup();

  MOX_CONST(Inputs, inputs);
  const auto& sysStatus() const { return inputs_.sysStatus; }
  const auto& redStatus() const { return inputs_.redStatus; }

  // The way to the start
  MOX_ATTRIBUTE(U32, maxTimeToWaitAfterSwover, 300);
  MOX_CONST(bool, initialize);
  /// The fixed TCAM banks have been asked for.
  MOX_CONST(bool, firstCopExist);
  MOX_CONST(bool, ssoDelayInProgress);
  /// The wait after a switchover ran out.
  MOX_CONST(bool, forcedStarted);
  MOX_CONST(bool, vornAclOperationsStarted);

  MOX_CONST(Mox::Ptr<CmdRingInfo>, cmdRingInfo);
  MOX_CONST(Mox::Ptr<SchanAccel::CmdRingSm>, cmdRingSm);
  MOX_CONST(Mox::Ptr<KestrumInfo>, kestrumInfo);
  MOX_CONST(Mox::Ptr<SharedKestrumInfo>, sharedKestrumInfo);

  // What the start creates
  MOX_CONST(Mox::Ptr<SystemAceInfo>, systemAceInfo);
  MOX_CONST(Mox::Ptr<EntryMgrInfo>, entryMgrInfo);
  MOX_CONST(Mox::Ptr<IntfVlanId::Table>, intfVlanIdTable);
  MOX_CONST(Mox::Ptr<PrivateVlanLib::LibState>, privateVlanLibState);
  MOX_CONST(Mox::Ptr<PrivateVlanLib::LibSm>, privateVlanLibSm);
  MOX_CONST(Mox::Ptr<IntfVlanId::ConfigSm>, intfVlanIdSm);
  MOX_CONST(Mox::Ptr<Jub::TimerWheel>, timerWheel);
  MOX_CONST(Mox::Ptr<AradAclSm>, aradAclSm);
  MOX_CONST(Mox::Ptr<VornAcl::VornAclCapacitySm>, capacitySm);
  MOX_CONST(Mox::Ptr<VornAclVlanFapMaskSm>, vornAclVlanFapMaskSm);
  MOX_CONST(Mox::Ptr<AradNyqHelper>, aradNyqHelper);
  MOX_CONST(Mox::Ptr<AradSystemAceConfigSm>, aradSystemAceConfigSm);
  MOX_CONST(Mox::Ptr<AradSystemAceSm>, aradSystemAceSm);
  MOX_CONST(Mox::Ptr<VxlanSystemAceConfigSm>, vxlanSystemAceConfigSm);
  MOX_CONST(Mox::Ptr<AradNyqSm>, aradNyqSm);
  MOX_CONST(Mox::Ptr<AradVxlanSystemAceSm>, aradVxlanSystemAceSm);
  MOX_CONST(Mox::Ptr<AradSrcPortFilteringSm>, aradAclSrcPortFilteringSm);
  MOX_CONST(Mox::Ptr<AradMtuSm>, aradAclMtuSm);
  MOX_CONST(Mox::Ptr<Agent::AgentCommandRequestDirSm>, cliRequestDirSm);
  MOX_CONST(Mox::Ptr<AradAclReadSm>, aradAclReadSm);
  MOX_CONST(Mox::Ptr<VornAclCliCallback>, vornAclCliCallback);
  MOX_CONST(Mox::Ptr<::Vorn::Interrupts::VornHandlerSm>, fapHandlerSm);

 private:
  // Readiness (VornAclAgentSm.cpp)

  void handleInitialize();
  void handleRedundancyStatus();
  void doCreateCmdRingSm();
  void handleCoprocessor(const Mox::String8& cop);
  void requestFixedBanks();
  void handleForcedStart();
  void followTapAggCliConfig();
  void handleOperationalMode();
  void handleTcamKeyVersion();

  // The start, and the shadow's fate (StartOperations.cpp)

  /// Called on every event that may complete the readiness; does its work only once.
  void startOperations();
  void prepareRegions();
  void handleKestrumMemory();
  void handleSharedKestrumMemory();
  bool mayStart() const;
  /// The file of a region that was found missing or of the wrong size, and made anew; or null.
  const char* lostRegion() const;
  Mox::Ptr<HwShadow> createHwShadow() const;
  /// Returns whether the shadow was written under another version.
  bool adoptTcamKeyVersion(const HwShadow& hwShadow);
  void clearHwShadow(HwShadow& hwShadow);

  // The other machines (CreateMachines.cpp)

  void createMachines(const Mox::Ptr<HwShadow>& hwShadow);
  void createEntryMgrInfo();
  void createIntfVlanIdTable();
  Mox::Ptr<AradAclCommonData> createSharedState(const Mox::Ptr<HwShadow>& hwShadow) const;
  void createAclSm(const Mox::Ptr<AradAclCommonData>& aacd);
  void startCapacityReporting();
  void startCapacitySm();
  void createVlanFapMaskSm();
  void createSystemAceSms(const Mox::Ptr<AradAclCommonData>& aacd);
  void createVxlanConfigSm();
  void createNyqSm();
  void createVxlanSystemAceSm(const Mox::Ptr<AradAclCommonData>& aacd);
  void createSrcPortFilteringSm();
  void createMtuSm();
  void createCommandLine();
  void createInterruptHandler();
  void programStormControl();

  Mox::ClockReactor forcedStartClock_{this, [this] { handleForcedStart(); }, Mox::endOfTime};
  Mox::Input<const TapAgg::CliConfig> tapAggCliConfig_{this};
};

}  // namespace Hardware::Vorn::AradAcl
