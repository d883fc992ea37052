#pragma once

#include "port/PortFilterWriter.h"
#include "vorn/Status.h"

namespace Kyt {
class KytCommonSmData;
}

namespace Hardware::Vorn::AradAcl {

/// How the frames that came in by one port are recognised.
struct SrcPortFilteringEntry {
  FapPortId fapPortId = nullFapPortId;
  SystemPhyPortId sysPhyPortId = nullSystemPhyPortId;
  /// The source system port aggregate: the port's system port, or its LAG's number with bit 15.
  U32 sspaId = 0;
  /// How many low bits of the aggregate count.
  U8 mask = 0;
  MOX_FIELDS(SrcPortFilteringEntry, fapPortId, sysPhyPortId, sspaId, mask);
};

/// The source-port filters of one FAP.
class FapSrcPortFilters : public Mox::Entity {
 public:
  explicit FapSrcPortFilters(FapId fapId) : Entity(fapId.toText()), fapId_(fapId) {}

  MOX_CONST(FapId, fapId);
  MOX_VALUES(FapPortId, SrcPortFilteringEntry, portFilter);
  void portFilterIs(const SrcPortFilteringEntry& entry) { portFilterIs(entry.fapPortId, entry); }
  /// Nothing is written before the first attach. It stays true through a detach.
  MOX_ATTRIBUTE(bool, coprocessorAttached);
};

/// Keeps a bridged frame from leaving by the port, or the LAG, by which it came in.
///
/// Every port has the two same-interface filters of its egress entry switched on. On an Arad the
/// FAP ports 2 to 33 also carry their number in their PMF data, and have a TCAM entry that drops
/// where that number meets the port's own source.
class AradSrcPortFilteringSm : public Mox::StateMachine {
 public:
  AradSrcPortFilteringSm(Mox::Ptr<const Kyt::KytCommonSmData> acsd,
                         Mox::Ptr<AradAclCommonData> aacd, Mox::Ptr<const Status> hwVornStatus,
                         const Mox::Ptr<SchanAccel::CmdRingConfig>& cmdRingConfig,
                         const Mox::Ptr<SchanAccel::CmdRingStatus>& cmdRingStatus,
                         Mox::Ptr<const SchanAccel::CoprocessorStatus> attachedCoprocessor);

  MOX_CONST(Mox::Ptr<const Kyt::KytCommonSmData>, acsd);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  MOX_CONST(Mox::Ptr<const Status>, hwVornStatus);
  MOX_CONST(Mox::Ptr<const SchanAccel::CoprocessorStatus>, attachedCoprocessor);
  MOX_ENTITIES(FapId, FapSrcPortFilters, fapSrcPortFilters);
  /// Whether the type of the system's oldest FAP is known. Until it is, events change nothing.
  MOX_ATTRIBUTE(bool, fapModeSet);

 private:
  void handleOldestFap();
  void handlePortMapVersion();
  void handlePortMap(SystemPhyPortId sysPhyPort);
  void handlePortToLag(Wevin::IntfId intf);
  void handleUniLinkSendReceiveStatus(Wevin::IntfId intf);
  void handleCoprocessor();
  void handleCoprocessor(const Mox::String8& name);
  void handleCmdRingStatus();

  /// The default value when the interface has no place in the port map.
  PortMap placeOf(Wevin::IntfId intf) const;
  SrcPortFilteringEntry entryFor(Wevin::IntfId ethIntf, FapPortId fapPort) const;
  void doProcessPort(Wevin::IntfId ethIntf);
  void doProcessUniLinkStatus(IntfMapping& mapping, bool isLagMember);
  void doProgramOutPortKeyGenVar(FapId fapId, FapPortId fapPort);
  void doProgramPortFilter(FapId fapId, FapPortId fapPort);

  PortFilterWriter writer_;
};

}  // namespace Hardware::Vorn::AradAcl
