#pragma once

#include "port/PortFilterWriter.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {

/// The MTU state of one FAP, from its first attach on.
class MtuFilter : public Mox::PtrInterface {
 public:
  explicit MtuFilter(FapId fapId) : fapId_(fapId) {}

  MOX_CONST(FapId, fapId);
  /// While it is false, ports are recorded but nothing is written.
  MOX_ATTRIBUTE(bool, coprocessorAttached);
  /// The ports that have an MTU.
  MOX_VALUES(FapPortId, Wevin::IntfId, ethIntf);
  /// A port's MTU has had the two TCAM entries written since the last detach.
  MOX_ATTRIBUTE(bool, mtuActionProfileSet);
};

/// Keeps each port's MTU in its egress entry. The chip gives a longer packet an action profile, and
/// two TCAM entries on every FAP say what then becomes of it: IPv4 multicast is dropped, and all
/// else goes to another port of the traffic manager.
///
/// An MTU that is removed, or 0, leaves the port with its last one.
class AradMtuSm : public Mox::Entity {
 public:
  static constexpr U32 mtuActionProfile = 7;

  AradMtuSm(Mox::Ptr<AradAclCommonData> aacd, Mox::Ptr<const Status> hwVornStatus,
            const Mox::Ptr<SchanAccel::CmdRingConfig>& cmdRingConfig,
            const Mox::Ptr<SchanAccel::CmdRingStatus>& cmdRingStatus,
            Mox::Ptr<const SchanAccel::CoprocessorStatus> attachedCoprocessor);

  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  MOX_CONST(Mox::Ptr<const Status>, hwVornStatus);
  MOX_CONST(Mox::Ptr<const SchanAccel::CoprocessorStatus>, attachedCoprocessor);
  MOX_ENTITIES(FapId, MtuFilter, mtuFilter);
  MOX_ATTRIBUTE(U64, mtuAction);
  /// Unless 0, where the unicast entry sends packets, from the next time that it is written.
  MOX_ATTRIBUTE(U32, mtuOutTmPort);
  MOX_ATTRIBUTE(bool, initialized);

 private:
  void handleInitialized();
  void handleCoprocessor();
  void handleCoprocessor(const Mox::String8& name);
  void handlePortMapVersion();
  void handlePortMap(SystemPhyPortId sysPhyPort);
  void handleMtu(Wevin::IntfId intf);
  void handleCmdRingStatus() { writer_.drainCompletions(); }

  /// No more than the chip's field holds; 0 when the interface has none.
  U16 mtuOf(Wevin::IntfId intf) const;
  /// The default value when the interface has no place in the port map.
  PortMap placeOf(Wevin::IntfId intf) const;

  void attach(FapId fapId);
  void detach(FapId fapId);
  void pruneStalePorts(MtuFilter& filter);
  void configurePortMtu(Wevin::IntfId intf, U16 mtu);
  void configureMtuActionProfile();
  void programSlices(const SchanAccel::Fapmask& fapmask);
  void doProgramMtuActionProfile(const SchanAccel::Fapmask& fapmask, U32 profile);
  void doProgramEgqPpPpct(FapId fapId, FapPortId fapPortId, U32 mtu);

  PortFilterWriter writer_;
};

}  // namespace Hardware::Vorn::AradAcl
