#pragma once

#include "mox/Mox.h"
#include "net/IntfId.h"
#include "vorn/ChipType.h"
#include "vorn/DestinationId.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn {

class LagStatus;

using DeviceId = U16;

/// FAP ids lie below this.
inline constexpr U16 maxFaps = 96;

MOX_ENUM(FapRevMajor, U32, majorUnknown = 0, arad = 1, aradPlus = 2, jericho = 3, jerichoPlus = 4,
         qumranAx = 5);

struct FapRevision {
  FapRevMajor major = FapRevMajor::majorUnknown;
  U32 minor = 0;
  MOX_FIELDS(FapRevision, major, minor);
};

/// How the software image supports a revision. One that is `exclusive` tolerates no other.
MOX_ENUM(FapRevSupport, U32, none = 0, supported = 1, exclusive = 4);

/// A class of FAPs that take the same commands. The two families span several of the others.
MOX_ENUM(FapMaskType, U32, none = 0, legacy = 1, arad = 2, aradPlus = 3, jerichoEarly = 4,
         jericho = 5, qumranAx = 6, aradFamily = 9, jerichoFamily = 10);

/// What serves a FAP's external lookups.
MOX_ENUM(ExtLkupType, U32, none = 0, kbp = 1, drex = 3);

/// How the 15 bits of a hardware LAG's system port are split between LAG and member.
MOX_ENUM(LagMode, U32, lags1024x16, lags512x32, lags256x64, lags128x128);

/// Where a system port is. The default stands for no port.
struct PortMap {
  FapId fapId;
  FapPortId fapPortId = nullFapPortId;
  MOX_FIELDS(PortMap, fapId, fapPortId);
};

/// A system port that reads as `nullSystemPhyPortId` when it is absent from a collection.
struct SystemPhyPortIdOrNull
    : Mox::Ranged<SystemPhyPortIdOrNull, U16, 0, nullSystemPhyPortId, nullSystemPhyPortId> {
  using Ranged::Ranged;
  static constexpr auto rangeError = "SystemPhyPortId::value < 0 or > 4096 not allowed";
};

/// A recirculation port of a FAP. Channels 1 to 4 recycle packets.
struct RecircPort {
  FapId fapId;
  U32 channel = 0;
  MOX_FIELDS(RecircPort, fapId, channel);

  bool recycles() const { return channel >= 1 && channel <= 4; }
};

/// The FAPs of one linecard, which are numbered consecutively.
struct SlotInfo {
  U16 firstFapId = 0;
  U16 fapCount = 0;
  MOX_FIELDS(SlotInfo, firstFapId, fapCount);
};

/// The chips of the system and their ports, as the chip agent publishes them.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;

  // The system
  MOX_ATTRIBUTE(bool, fixedSystem);
  MOX_ATTRIBUTE(U16, maxFapsInSystem);
  MOX_ATTRIBUTE(U32, maxGSysportsInSystem);
  MOX_ATTRIBUTE(FapType, oldestFapInSystem);
  FapType oldestFapType() const { return oldestFapInSystem(); }
  /// Whether table sizes follow the oldest FAP's revision (`fapRevMajorForType`), not its type.
  MOX_ATTRIBUTE(bool, useFapRevision);
  MOX_ORDERED_VALUES(FapType, FapRevMajor, fapRevMajorForType);
  MOX_ORDERED_VALUES(FapRevMajor, FapRevSupport, supportedFapRevMajor);
  /// Changes whenever the key layouts do.
  MOX_ATTRIBUTE(U32, tcamKeyVersion);
  /// The name of the TCAM profile, such as "qos" or "tc-counters".
  MOX_ATTRIBUTE(Mox::String, pmfProfile, "default");
  MOX_ATTRIBUTE(bool, igmpTrappingEnabled);

  // The FAPs
  MOX_ORDERED_VALUES(Mox::Name, FapId, fapId);
  MOX_VALUES(FapId, Mox::Name, fapName);
  MOX_VALUES(FapId, FapType, fapType);
  MOX_VALUES(FapId, FapRevision, fapRevision);
  MOX_VALUES(FapId, ExtLkupType, fapExtLkupType);
  MOX_VALUES(FapId, U32, coreClockFreqKhz);
  MOX_ORDERED_VALUES(FapMaskType, SchanAccel::Fapmask, fapmaskForType);
  MOX_ORDERED_VALUES(FapRevision, SchanAccel::Fapmask, fapmaskForRevision);
  /// By the name that `fapNameToLinecardName` gives.
  MOX_ORDERED_VALUES(Mox::Name, SchanAccel::Fapmask, fapmaskForSlice);
  MOX_ORDERED_VALUES(Mox::Name, SlotInfo, slotInfo);
  /// The type of a linecard's FAPs; `unknown` when it has none.
  FapType slotFapType(const Mox::Name& linecardName) const;

  // The ports. The three maps agree whenever the version is raised.
  MOX_ATTRIBUTE(bool, portMapValid);
  MOX_COUNTER(U32, portMapVersionNumber);
  MOX_ORDERED_VALUES(SystemPhyPortId, PortMap, portMap);
  MOX_VALUES(SystemPhyPortId, Wevin::IntfId, intfName);
  MOX_VALUES(Wevin::IntfId, SystemPhyPortIdOrNull, systemPhyPortId);
  MOX_VALUES(RecircPort, SystemPhyPortIdOrNull, recircPort);
  MOX_VALUES(SystemPhyPortId, bool, recircPortSppid);
  MOX_VALUES(Wevin::IntfId, U32, mtu);
  MOX_VALUES(Wevin::IntfId, bool, uniLinkSendReceiveStatus);

  // The port-channels
  MOX_ATTRIBUTE(LagMode, lagMode);
  MOX_ORDERED_ENTITIES(Wevin::IntfId, LagStatus, lagStatus);
};

/// The narrowest class that holds the FAP; `none` for a FAP that is not listed.
FapMaskType getFapMaskType(const Mox::Ptr<const Status>& status, SchanAccel::FapId fapId);
ChipType getChipTypeFromFapMaskType(FapMaskType maskType);

/// The revision that stands for a FAP type in this system; `majorUnknown` when there is none.
FapRevMajor maybeGetFapRevMajorFromFapType(const Mox::Ptr<const Status>& status, FapType fapType);

/// The one slice of a system without linecards.
inline constexpr const char* fixedSystemSliceName = "FixedSystem";

/// "Linecard3" for "Jericho3/1", and for "Jericho3", which has its linecard to itself.
/// `fixedSystemSliceName` for a name without a number, and empty for the empty name.
Mox::Name fapNameToLinecardName(const Mox::Name& fapName);
/// "Linecard3" for "Ethernet3/1", `fixedSystemSliceName` for any interface without a slot.
Mox::Name intfIdToLinecardName(Wevin::IntfId intfId);

/// How many low bits of a hardware LAG's system port identify the LAG, and the mask of those bits.
U8 lagIdBitsForMode(FapType fapType, LagMode lagMode);
U16 lagIdMaskForMode(FapType fapType, LagMode lagMode);

}  // namespace Hardware::Vorn
