#pragma once

#include <array>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "config/AclUniqueId.h"
#include "model/Bindings.h"
#include "model/Mappings.h"
#include "vorn/Counters.h"
#include "vorn/Tcam.h"
#include "vorn/Udf.h"

namespace Acl {
class Config;
class IntfConfig;
}  // namespace Acl
namespace Bridging {
class Config;
}
namespace Hardware::Vorn {
class SharedHwShadow;
class SharedKestrumInfo;
class Status;
class VlanToVniMapConfig;
}  // namespace Hardware::Vorn
namespace Hardware::Vorn::AradTcam {
struct PmfCe;
class PmfInstructionConfig;
class TcamDbInfo;
class TcamDbStatusDir;
class UdfConfigDir;
class UdfStatusDir;
}  // namespace Hardware::Vorn::AradTcam
namespace Hardware::VornL3Unicast::AclRoute {
class Config;
class Status;
}  // namespace Hardware::VornL3Unicast::AclRoute
namespace Hardware::VornTunnel {
class TcamSharingConfig;
class TcamSharingStatus;
}  // namespace Hardware::VornTunnel
namespace IntfVlanId {
class Table;
}
namespace Kyt {
class KytCommonSmData;
class NexthopGroupStatus;
}  // namespace Kyt
namespace Lag::Input {
class Config;
}
namespace SchanAccel {
class CmdRingConfig;
class CmdRingStatus;
}  // namespace SchanAccel
namespace Vorn::Interrupts {
class AgentInterruptData;
}

namespace Hardware::Vorn::AradAcl {

class AradAclData;
class DbBankMap;
class EgressAclCountersHelper;
class RuleCounterInfo;
struct Entry;
class EthIntfCodefSsoInfo;
class FapKeyGenVar;
class HeldPbrWithdrawals;
class HwShadow;
class Ipv4EgressAclLabelAllocator;
class HeldPolicyIdEntries;
class RebuiltPlaces;
class WarmStartHolds;
class KestrumInfo;
class L4OpsTable;
class RangeCheckerWaits;
struct PmfProfile;
struct PtcProfile;
class SviIndex;

/// The bits of a port's PMF profile. Each makes the chip run one more program for the port.
struct PmfPortProfileBit {
  static constexpr U32 recycle = 1;  ///< Recycle and L3 flood ports.
  static constexpr U32 policy = 2;   ///< PBR, mirroring and tap aggregation.
  static constexpr U32 macAcl = 4;
};

/// The bits of a port's PTC profile.
struct PtcPortProfileBit {
  static constexpr U32 qos = 1;
};

/// The state that outlives a single ACL and that the features share. There is one per agent, and
/// every machine, helper and ACL holds it as `aacd`.
class AradAclCommonData : public Mox::PtrInterface {
 public:
  struct Inputs {
    Mox::Ptr<Status> hwVornStatus{};
    Mox::Ptr<Mox::Dir> pmfInfo{};
    Mox::Ptr<SchanAccel::CmdRingConfig> cmdRingConfig{};
    Mox::Ptr<SchanAccel::CmdRingStatus> cmdRingStatus{};
    Mox::Ptr<KestrumInfo> kestrumInfo{};
    Mox::Ptr<SharedKestrumInfo> sharedKestrumInfo{};
    Mox::Ptr<::Vorn::Interrupts::AgentInterruptData> agentInterruptData{};
    Mox::Ptr<IntfVlanId::Table> intfVlanIdTable{};
    Mox::Ptr<VornL3Unicast::AclRoute::Config> aclRouteConfig{};
    Mox::Ptr<const VornL3Unicast::AclRoute::Status> aclRouteStatus{};
    Mox::Ptr<const Kyt::NexthopGroupStatus> nexthopGroupStatus{};
    Mox::Ptr<const Lag::Input::Config> lagInputConfig{};
    Mox::Ptr<VornTunnel::TcamSharingConfig> tcamSharingConfig{};
    Mox::Ptr<const VornTunnel::TcamSharingStatus> tcamSharingStatus{};
    Mox::Ptr<const Acl::Config> aclConfig{};
    Mox::Ptr<const CounterEngineStatus> counterEngineStatus{};
  };

  /// Registers itself with the TCAM interface, which keeps it for the rest of the process.
  explicit AradAclCommonData(const Inputs& inputs);
  ~AradAclCommonData() override;

  // Inputs

  MOX_CONST(Mox::Ptr<Status>, hwVornStatus);
  MOX_CONST(Mox::Ptr<Mox::Dir>, pmfInfo);
  /// The "main" command ring.
  MOX_ATTRIBUTE(Mox::Ptr<SchanAccel::CmdRingConfig>, cmdRingConfig);
  MOX_ATTRIBUTE(Mox::Ptr<SchanAccel::CmdRingStatus>, cmdRingStatus);
  MOX_CONST(Mox::Ptr<KestrumInfo>, kestrumInfo);
  MOX_CONST(Mox::Ptr<SharedKestrumInfo>, sharedKestrumInfo);
  MOX_CONST(Mox::Ptr<::Vorn::Interrupts::AgentInterruptData>, agentInterruptData);
  MOX_CONST(Mox::Ptr<IntfVlanId::Table>, intfVlanIdTable);
  MOX_CONST(Mox::Ptr<VornL3Unicast::AclRoute::Config>, aclRouteConfig);
  MOX_CONST(Mox::Ptr<const VornL3Unicast::AclRoute::Status>, aclRouteStatus);
  MOX_CONST(Mox::Ptr<const Kyt::NexthopGroupStatus>, nexthopGroupStatus);
  MOX_CONST(Mox::Ptr<const Lag::Input::Config>, lagInputConfig);
  MOX_CONST(Mox::Ptr<VornTunnel::TcamSharingConfig>, tcamSharingConfig);
  MOX_CONST(Mox::Ptr<const VornTunnel::TcamSharingStatus>, tcamSharingStatus);
  MOX_CONST(Mox::Ptr<const Acl::Config>, aclConfig);
  MOX_CONST(Mox::Ptr<const CounterEngineStatus>, counterEngineStatus);

  MOX_ATTRIBUTE(Mox::Ptr<const Kyt::KytCommonSmData>, ascsd);
  MOX_ATTRIBUTE(Mox::Ptr<EthIntfCodefSsoInfo>, ethIntfCodefSsoInfo);
  MOX_ATTRIBUTE(bool, initialized);

  // FAPs, ports and interfaces

  /// The FAP of that name; the null id when there is none.
  FapId fapId(const Mox::String8& fapName) const;
  /// Whether the FAP's external lookups go to the Drex FPGA, which then does its ACLs too.
  bool drexEnabled(FapId fapId) const;
  bool aclSupportedOnFap(FapId fapId) const;
  /// The port's port-channel; the empty id when it has none.
  Wevin::IntfId portToLag(Wevin::IntfId intfId) const;
  /// The internal VLAN of the routed interface that the port is: its port-channel, where it is a
  /// member. An egress IPv6 port ACL is selected by it.
  Bridging::VlanIdOrNone routedVlanOf(Wevin::IntfId port) const;

  // What is routed out of a VLAN interface or a sub-interface leaves by the ports of its members or
  // its parent. While its egress ACL is not in, or is being rewritten in place, those ports drop
  // what is routed out by them (`TcamHwEntry::routedDropPortAclNum`) and pass the rest.

  MOX_ATTRIBUTE(Mox::Ptr<const Bridging::Config>, bridgingConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Acl::IntfConfig>, aclIntfConfig);
  /// The ports of a VLAN interface's members, or of a sub-interface's parent.
  std::vector<Wevin::IntfId> routedOutPorts(Wevin::IntfId intf) const;
  /// Whether the configuration binds an egress ACL to the VLAN interface or sub-interface.
  bool filtersRoutedOut(Wevin::IntfId intf) const;
  /// Counts a block of what is routed out of the interface, or takes one back, and writes the out
  /// keys of its ports to the chips on the first block and the last unblock. The shadow keeps the
  /// keys without it.
  void blockRoutedOut(Wevin::IntfId intf, bool block, bool onlyCounted);
  bool routedOutBlocked(U32 fapId, U32 fapPortId) const {
    return routedOutBlocks_.contains({fapId, fapPortId});
  }

  MOX_FAPMASK(activeFapMask);
  /// The FAPs that came back and are being filled: until the backlog has announced their
  /// interfaces, the users of their pools that a cold start serves in an order of its own wait, and
  /// are then served in that order (docs/architecture.md, "A chip that returns").
  MOX_FAPMASK(fapsFilling);
  MOX_ENTITIES(FapId, FapKeyGenVar, activeFap);
  MOX_ORDERED_ENTITIES(Wevin::IntfId, IntfMapping, intfMapping);
  /// The reverse of `intfMapping`, without the entries that are marked for removal.
  MOX_ORDERED_VALUES(FapPortInfo, Wevin::IntfId, fapPortInfo);
  MOX_ORDERED_ENTITIES(FapId, FapIdToL3FloodPortMapping, fapIdToL3FloodPortMapping);
  MOX_VALUES(Wevin::IntfId, Bridging::VlanIdOrNone, internalVlanId);

  // TCAM databases. Nothing is cached, so fetch a layout once for many entries.

  /// The layouts of the FAP's slice; null until they are published.
  Mox::Ptr<const AradTcam::TcamDbStatusDir> getTcamDbStatus(FapId fapId) const;
  /// Null when the database has no layout on the FAP.
  Mox::Ptr<const AradTcam::TcamDbInfo> getDbInfo(AradTcam::Database db, FapId fapId) const;
  /// A layout to pass on to the compilation of many rules. Null while the traces of a fetch are on,
  /// so that each rule then fetches the layout, and traces it, as it would alone.
  Mox::Ptr<const AradTcam::TcamDbInfo> dbInfoForMany(AradTcam::Database db, FapId fapId) const;
  /// `known`, a layout that the caller fetched for the FAP, when it is that of `db`; else
  /// `getDbInfo`.
  Mox::Ptr<const AradTcam::TcamDbInfo> reuseDbInfo(
      AradTcam::Database db, FapId fapId, const Mox::Ptr<const AradTcam::TcamDbInfo>& known) const;
  /// The lowest FAP answers for the whole mask.
  Mox::Ptr<const AradTcam::TcamDbInfo> getDbInfoForFapmask(
      AradTcam::Database db, const SchanAccel::Fapmask& fapmask) const;
  /// The entries from `startEntry` to `endEntry` inclusive, counted across banks.
  U32 numTcamEntries(FapId fapId, Entry startEntry, Entry endEntry) const;

  /// Joins the entry's action-bank slices from the shadow. False without a layout.
  bool getTcamEntryAllActionBits(FapId fapId, Entry tcamEntry, AradTcam::Database dbType,
                                 U8* actionBuf, U32 actionBufSize) const;
  /// One field of the entry's action; -1 when the database has no such action.
  S64 getTcamEntryActionValue(FapId fapId, Entry tcamEntry, AradTcam::Database dbType,
                              AradTcam::TcamAction action) const;

  MOX_REFERENCES(AradTcam::Database, DbBankMap, aradBanksPerDb);
  /// How many L4 range checkers a database's key can carry.
  MOX_VALUES(AradTcam::Database, U8, maxL4BitsPerDbType);
  MOX_CHILD(L4OpsTable, l4Values);
  /// The rules of every feature that wait for a free range checker.
  MOX_CHILD(RangeCheckerWaits, rangeCheckerWaits);
  MOX_ATTRIBUTE(bool, ingressEgressCascadedSupported);
  MOX_ATTRIBUTE(bool, enableQosCmapTcamMapping);
  MOX_ATTRIBUTE(bool, pdpEnabled);
  bool mirrorRateLimitUseDp2() const { return pdpEnabled(); }

  // How the key of an ingress IPv6 router ACL holds the VSI profile and the policy id.
  static constexpr U8 inIp6RaclKeyVsiProfOffset = 1;
  static constexpr U8 inIp6RaclKeyVsiProfLen = 4;
  static constexpr U8 inIp6RaclKeyPolicyIdOffset = 0;
  static constexpr U8 inIp6RaclKeyPolicyIdLen = 1;
  static constexpr U8 inIp6RaclInvalidKey = 1;

  // User-defined fields

  /// Whether the copy engine fills a user-defined field of a database that the slice has.
  bool isActiveUdf(const AradTcam::PmfCe& ce,
                   const Mox::Ptr<const AradTcam::TcamDbStatusDir>& dbStatus) const;
  void showUdf(U32 socket, FapId fapId, bool detail) const;

  MOX_ATTRIBUTE(Mox::Ptr<AradTcam::UdfConfigDir>, udfConfig);
  MOX_ATTRIBUTE(Mox::Ptr<AradTcam::UdfStatusDir>, udfStatus);
  MOX_ATTRIBUTE(Mox::Ptr<AradTcam::PmfInstructionConfig>, pmfInstructionConfig);
  /// Lets go of one hold of each of these payload fields once the ring has written what is queued
  /// now: the entries that read them are erased by then. A chip applies a copy engine's change at
  /// once, not through the ring, so an engine that entries still read is not freed, nor given to
  /// another use, before they are gone.
  void releaseUdfsAfterRing(std::vector<AradTcam::UdfKey> keys);
  /// The ring has written everything up to `version`.
  void releaseUdfsUpTo(U64 version);
  /// Whether some holds wait for the ring: a copy engine may come free once it has written.
  bool udfsAwaitRing() const { return !udfsAfterRing_.empty(); }
  /// A field of the rule being created got no copy engine.
  MOX_ATTRIBUTE(bool, udfResourceError);
  /// Runs `work` once the ring has completed `version`, in the order of the versions; at once if
  /// it has already.
  void afterRing(U64 version, std::function<void()> work);
  /// The ring has completed `version`: runs what waited for it.
  void ringCompletedUpTo(U64 version);
  /// Frees, once the ring has completed `version`, entries on the FAP that an ACL let go while
  /// the ring still copied them (`FapInfo::freeEntries`).
  void freeAfterRing(FapId fapId, U64 version, std::function<void()> free);
  /// The version after which every such free on the FAP has run; 0 where none waits. A request
  /// that finds no room there waits for them (`AradAclSm::makeWayOn`).
  U64 freesAfterRingOn(FapId fapId) const;

  // Who filed each request to the entry managers

  MOX_VALUES(U32, Kyt::AclKey, aclRequests);
  MOX_VALUES(U32, Kyt::AclPolicyKey, pbrRequests);
  MOX_VALUES(U32, AradAclQosKey, qosRequests);
  MOX_VALUES(U32, Kyt::AclKey, mirroringRequests);
  MOX_VALUES(U32, TapAggAclDataKey, tapAggRequests);

  // Policy ids, which the tunnel agent applies. `vlanId` counts only on an L3 flood interface.

  U16 getPolicyId(AclFeature feature, Acl::AclType aclType, Wevin::IntfId logicalIntf, FapId fapId,
                  Acl::AclDirection direction, Bridging::VlanIdOrNone vlanId) const;
  bool hasValidIngressIp6PolicyId(Wevin::IntfId logicalIntf, FapId fapId) const;
  /// The PBR id of the interface on the FAP: the one queued to replace it, else the one applied.
  U16 latestPbrPolicyId(Wevin::IntfId logicalIntf, FapId fapId) const;
  /// The PBR id that the tunnel agent has applied for the interface on the FAP.
  U16 appliedPbrPolicyId(Wevin::IntfId logicalIntf, FapId fapId) const;
  /// The QoS id that the tunnel agent has applied for the interface on the FAP.
  U16 appliedQosPolicyId(Wevin::IntfId logicalIntf, FapId fapId) const;
  /// Applies or withdraws one feature's id. A change of PBR waits for the pending hardware writes.
  void setPolicyId(U16 policyId, AclFeature feature, Acl::AclType aclType,
                   Wevin::IntfId logicalIntf, FapId fapId, bool add, Acl::AclDirection direction,
                   Bridging::VlanIdOrNone vlanId);
  /// The same for the member `intf` of `logicalIntf`. The members on one FAP share a request.
  /// `policyId` may be null in a withdrawal.
  void updateTcamSharingConfig(Wevin::IntfId intf, Wevin::IntfId logicalIntf, FapId fapId,
                               const Mox::Ptr<PolicyId>& policyId, AclFeature feature,
                               Acl::AclType aclType, bool add, Acl::AclDirection direction,
                               Bridging::VlanIdOrNone vlanId);
  /// The same, but an egress id goes on the FAP's L3 flood port.
  void updateTcamSharingConfigPolicyId(Wevin::IntfId intf, Wevin::IntfId logicalIntf, FapId fapId,
                                       const Mox::Ptr<PolicyId>& policyId, AclFeature feature,
                                       Acl::AclType aclType, bool add, Acl::AclDirection direction,
                                       Bridging::VlanIdOrNone vlanId);

  MOX_ENTITIES(IntfToPolicyIdMapKey, IntfToPolicyIdMap, intfToPolicyIdMap);
  MOX_ENTITIES(Wevin::IntfId, LagMember, pbrLagToMemberMap);
  MOX_ENTITIES(Wevin::IntfId, LagMember, qosLagToMemberMap);
  /// The last deferred word of each request, until the tunnel agent has applied it.
  MOX_VALUES(VornTunnel::TcamSharingRequest, VornTunnel::TcamSharingPolicyId,
             pbrTcamSharingRequest);
  MOX_QUEUE(PendingTcamSharingRequestInfo, tcamSharingDeferredRequestQueue);
  /// The PBR policy id of each request at a warm start, before the start withdrew them all; until
  /// the PBR helper takes them.
  MOX_VALUES(VornTunnel::TcamSharingRequest, U16, pbrPolicyIdBeforeStart);
  /// The QoS policy id of each request at a warm start, which a map that binds the interface there
  /// first takes again if it is free; until the rebuilt features have had their turn.
  MOX_VALUES(VornTunnel::TcamSharingRequest, U16, qosPolicyIdBeforeStart);
  /// The egress IPv6 ACL id of each request of an L3 flood interface at a warm start: the id by
  /// which the entries that the start holds for the ACL of the port of that VLAN are selected
  /// (`heldEgressIp6Entries`); until those entries are let go.
  MOX_VALUES(VornTunnel::TcamSharingRequest, U16, egressIp6PolicyIdBeforeStart);
  /// While a PBR policy is built again, its withdrawals of ids wait until its copies are made
  /// again: a copy that takes the same id again then leaves its request as it was, and neither the
  /// queue nor the tunnel agent sees it. Those that no copy took back are made with
  /// `makeHeldPbrWithdrawals`, before anything else can see them.
  void holdPbrWithdrawals();
  bool holdsPbrWithdrawals() const;
  void makeHeldPbrWithdrawals();
  /// After a warm start the ids of the features that are built anew, rather than restored (PBR,
  /// QoS by policy id, the egress IPv6 ACLs of ports, which have no record), stay applied, so that
  /// their ports go on steering, marking and filtering by what the chips hold while the features
  /// are rebuilt in the same places or beside them. A rebuilt feature that sets or withdraws such a
  /// field takes it over; the fields that none has taken once the rebuilt features have had their
  /// turn are withdrawn by `withdrawRestoredPolicyIds`.
  void keepRestoredPolicyId(const VornTunnel::TcamSharingRequest& request, AclFeature feature,
                            Acl::AclType aclType, Acl::AclDirection direction, U16 policyId);
  void withdrawRestoredPolicyIds();
  bool keepsRestoredPolicyIds() const { return !restoredPolicyIds_.empty(); }
  /// The version of the ring whose writes a PBR result waits for beside `pbrTcamSharingRequest`:
  /// those of the copies that kept their requests. 0 when none.
  MOX_ATTRIBUTE(U64, pbrResultAwaitsRing);
  /// A PBR result is held back until `pbrTcamSharingRequest` is empty and the ring has passed
  /// `pbrResultAwaitsRing`.
  MOX_ATTRIBUTE(bool, postAsyncOperationResult);
  /// When the wait for the tunnel agent is given up.
  MOX_ATTRIBUTE(Mox::Seconds, tcamSharingConfigClockTimeout);

  // Port profiles. The shadow holds their values, and each feature sets and clears its own bits.

  void programPmfPortProfile(Wevin::IntfId intfId, U32 pmfProfileBitValue, bool setPortProfileBit);
  void programPtcPortProfile(Wevin::IntfId intfId, U32 ptcProfileValue, bool setPortProfileBit);
  /// Whether the port's profile in the shadow has all of these bits.
  bool ptcPortProfileHas(Wevin::IntfId intfId, U32 ptcProfileValue) const;
  void updateHwShadowPmfProfile(FapId fapId, FapPortId fapPortNo, PmfProfile pmfProfile);
  void updateHwShadowPtcProfile(FapId fapId, FapPortId fapPortNo, PtcProfile ptcProfile);
  /// On Jericho this also sends the port's key-generation variable, as the shadow has it.
  void updateHwPmfProfile(FapId fapId, FapPortId fapPortId, PmfProfile pmfProfile);
  void updateHwPtcProfile(FapId fapId, FapPortId fapPortId, PtcProfile ptcProfile);
  /// In simulation only.
  U8 pmfProfile(Wevin::IntfId intfId) const;
  U8 ptcProfile(Wevin::IntfId intfId) const;

  bool isPmfProfileQos() const;
  bool isPmfProfileTcCounters() const;

  /// The ports whose policy bit a warm start found set, and which no feature has set or cleared
  /// since. The bit stays in the shadow, as the chips hold it, until the rebuilt features are in
  /// (`eraseUnclaimedPolicyBits`): on Jericho every write of a port's key-generation variable
  /// carries its profile too.
  void holdPolicyBitsOfPorts();
  void eraseUnclaimedPolicyBits();
  /// While a warm start builds the egress IPv6 ACLs of ports again, the entries that they held.
  Mox::Ptr<HeldPolicyIdEntries> heldEgressIp6Entries;
  /// Those that the end of the restore leaves held, under the ids of egress IPv6 ACLs of ports
  /// whose own entries were still to come: they filter until those are written
  /// (`AradAclData::eraseHeldPastRestore`).
  Mox::Ptr<HeldPolicyIdEntries> egressIp6EntriesPastRestore;
  /// A routed port that goes over from one egress IPv6 ACL's id to another's, by the version of
  /// the ring that writes the new entries: until then it selects the old id
  /// (`FapInfo::holdsRoutedSelection`).
  struct HeldRoutedSelection {
    Kyt::AclKey acl;
    FapId fapId;
    Wevin::IntfId port;
  };
  std::multimap<U64, HeldRoutedSelection> routedSelectionsAwaitingRing;
  /// Whether `port` still selects another ACL's id in place of `acl`'s on the FAP. Asked at
  /// every status of an egress IPv6 ACL's interface, and nearly always of an empty list.
  bool holdsRoutedSelection(const AradAclData& acl, FapId fapId, Wevin::IntfId port) const {
    return !routedSelectionsAwaitingRing.empty() && heldRoutedSelection(acl, fapId, port);
  }
  bool heldRoutedSelection(const AradAclData& acl, FapId fapId, Wevin::IntfId port) const;

  /// Records that `logicalIntf` takes the first of the three keys that is present through the port
  /// `intfId`, or no longer does, and keeps the port's policy bit set while any does. Removing a
  /// PBR key with the empty `logicalIntf` removes it from all of them.
  void updatePmfPortProfileIntfSet(Wevin::IntfId intfId, Wevin::IntfId logicalIntf,
                                   const Kyt::AclPolicyKey& pbrPolicyKey,
                                   const Kyt::AclKey& mirroringAclKey,
                                   const Kyt::AclPolicyKey& tapAggPolicyKey, bool addPolicyKey);

  MOX_ENTITIES(Wevin::IntfId, PbrPolicyIntfSet, pbrPolicyIntfSet);
  MOX_ENTITIES(Wevin::IntfId, MirroringAclIntfSet, mirroringAclIntfSet);
  MOX_ENTITIES(Wevin::IntfId, TapAggPolicyIntfSet, tapAggPolicyIntfSet);
  MOX_ENTITIES(Wevin::IntfId, IntfPolicy, intfPolicy);
  MOX_ENTITIES(Wevin::IntfId, AclPolicyKeySet, routedPortPolicy);

  // ACL bindings. A port-channel owns its members' bindings; any other interface owns its own.

  /// The interface's own binding. With `searchMembers`, one that owns none at all gets the binding
  /// that it is a member of.
  Mox::Ptr<IntfToAclKeyTypeDir> intfToAclKeyTypeDir(Wevin::IntfId intfId, Acl::AclType aclType,
                                                    Acl::AclDirection aclDir,
                                                    bool searchMembers) const;
  /// Moves `memIntf` into the binding of the owner `intfId`, which then carries `aclKey`.
  void addIntfToAclKey(Wevin::IntfId intfId, Kyt::AclKey aclKey, Wevin::IntfId memIntf);
  /// With the empty `intfId`, takes `memIntf` out of whichever binding holds it.
  void removeIntfFromAclKey(Wevin::IntfId intfId, const Kyt::AclKey& aclKey, Wevin::IntfId memIntf,
                            bool removeFromAnyAclKey);
  void removeAclKeyFromAnyIntf(Kyt::AclKey aclKey);

  /// Changed only through the operations above.
  MOX_ENTITIES(Wevin::IntfId, IntfToAclKey, intfToAclKeyMap);
  /// The ACL that drops an interface's traffic while its own ACL is being changed.
  MOX_ATTRIBUTE(Mox::Ptr<AradAclData>, aradAclDataBlockIntf);
  /// Whether a warm start's restore still holds the numbers of what it found, claimed or not. A
  /// pool that is empty meanwhile may get numbers back when the restore drops what nothing claimed,
  /// so a number refused until then waits and is asked for once more
  /// (shadow/restore/SecondPass.cpp).
  bool restoreHoldsNumbers() const;
  /// What a warm start holds of the pools of numbers, and who waits for one.
  MOX_CHILD(WarmStartHolds, warmStartHolds);
  /// The version of the ring up to which a warm start has queued its copies of the shadow's tables
  /// to the chips, until the ring has completed it; 0 otherwise. The copies read the shadow as they
  /// reach the chips, each table's keys before its actions: what is written to the shadow
  /// meanwhile reaches the chips in their order, not in its own (a range checker's row that its
  /// old user has let go, an entry's new key before its new action).
  MOX_ATTRIBUTE(U64, restoreCopiesVersion);
  /// Where the features that a warm start builds anew had their entries, until they are built;
  /// null otherwise.
  MOX_ATTRIBUTE(Mox::Ptr<RebuiltPlaces>, rebuiltPlaces);

  static constexpr auto loopProtectName = "!QuorvaLoopProtectFeature";
  static Kyt::AclKey loopProtectAclKey();

  // VLANs, and what the L3 agent is told about them

  void addAclDataToVlan(const Mox::Ptr<AradAclData>& aad, Bridging::VlanIdOrNone vlanId,
                        const SchanAccel::Fapmask& vlanFapMask);
  /// The VLAN's egress FAP mask goes with its last ACL or, with `updateL3Agent`, its last egress
  /// one.
  void removeAclDataFromVlan(Bridging::VlanIdOrNone vlanId, const Kyt::AclKey& aclKey,
                             bool updateL3Agent);
  /// Publishes those FAPs of the mask that support ACLs.
  void egrRaclVlanToFapmaskIs(Bridging::VlanIdOrNone vlanId, const SchanAccel::Fapmask& fapmask);
  /// Withdraws the VLAN's label, unless the VLAN is blocked.
  void removeIpv4EgAclLabel(Bridging::VlanIdOrNone vlanId);
  void clearIpv4EgAclLabelKelboState();

  MOX_ENTITIES(Bridging::VlanIdOrNone, VlanToRaclInfo, vlanToRaclInfo);
  MOX_ENTITIES(Bridging::VlanIdOrNone, VlanToQosInfo, vlanToQosInfo);
  MOX_ATTRIBUTE(Mox::Ptr<VlanToVniMapConfig>, vlanToVniMap);
  /// Whether the VLAN's routed traffic may reach any FAP, whatever its members: a VLAN that is
  /// mapped to a VNI gets it out of tunnels everywhere.
  bool vlanSpansAllFaps(Bridging::VlanId vlanId) const;
  MOX_ATTRIBUTE(Mox::Ptr<Ipv4EgressAclLabelAllocator>, ipv4EgAclLabelAllocator);

  // Counters. A feature that is not bound to a source reads 0.

  static FlexCounters::FeatureId counterFeatureFromDb(AradTcam::Database dbType);
  void setupAclCounterMem(const SourceAndFapType& srcAndFapType, FlexCounters::FeatureId featureId);
  void cleanupAclCounterMem(FlexCounters::FeatureId featureId);
  U64 readCounter(FapId fapId, const CrpsIndex& index, FlexCounters::FeatureId featureId,
                  bool subtractSnapshot) const;
  /// Reads one feature's counters as `readCounter` does, having found its counter memory once:
  /// for many counters in a row, while nothing sets up or releases counter memory.
  class CounterReader {
   public:
    CounterReader(const AradAclCommonData& aacd, FlexCounters::FeatureId featureId);
    U64 read(FapId fapId, const CrpsIndex& index, bool subtractSnapshot) const;

   private:
    const AradAclCommonData& aacd_;
    FlexCounters::FeatureId featureId_;
    Mox::Ptr<ShmemAccessor> accessor_;
  };
  void clearCounters(const SchanAccel::Fapmask& fapmask, FlexCounters::FeatureId featureId,
                     const CrpsIndex& crpsIndex, U32 numIndices);
  /// Releases the counter memory.
  void doCleanup();
  /// A counter that a rule takes while its feature's counter memory is not set up, as at a warm
  /// start before the counter engines are offered. What its place holds then, perhaps the count of
  /// the entry that had the place before the start, is read as it is set up and never reported.
  /// The rule's counters are kept here without being held: they leave when they go.
  void counterAwaitsMemoryIs(RuleCounterInfo& counters);
  void counterAwaitsMemoryDel(const RuleCounterInfo& counters);
  /// In the order in which they were taken.
  const std::list<RuleCounterInfo*>& countersAwaitingMemory() const {
    return countersAwaitingMemory_;
  }

  MOX_VALUES(FlexCounters::FeatureId, bool, aclCounterMemInitialized);
  MOX_VALUES(FlexCounters::FeatureId, CrpsCounters::CrpsSourceType, aclCrpsSource);
  MOX_REFERENCES(CrpsCounters::CrpsSourceType, ShmemAccessor, shmemAccessor);
  MOX_ENTITIES(FapId, EgressAclCountersHelper, egressAclCountersHelper);
  MOX_ATTRIBUTE(S32, egqCounterCompensation);

  // The hardware shadow, and where each ACL's record lies in it. Index 0 is no record.

  MOX_ATTRIBUTE(Mox::Ptr<HwShadow>, hwShadow);
  MOX_ATTRIBUTE(Mox::Ptr<SharedHwShadow>, sharedHwShadow);
  /// The released records below the shadow's `lastAcl`.
  MOX_ORDERED_VALUES(U16, bool, shadowFreeIndex);
  MOX_VALUES(Acl::UniqueId, U16, shadowMappingById);
  MOX_VALUES(Kyt::AclKey, U16, shadowMappingByKey);
  /// In place of `shadowMappingByKey` for QoS and PDP.
  MOX_VALUES(AradAclQosKey, U16, shadowMappingByQosKey);
  /// In simulation only: the ACLs that have no record.
  MOX_VALUES(Kyt::AclKey, bool, aclNotInShadow);

  // Reading and writing the shadow

  VsiProfile getVsiProfFromHwShadow(FapId fapId, Bridging::VlanId vlan) const;
  /// Invalidates the actions of a bank that was just granted, in the shadow and on the chip.
  void clearTcamActionBanks(U8 bank, U16 fapId, AradTcam::Database db);
  void clearHwTcamActionBank(U16 fapId, U8 bank, AradTcam::Database db);
  /// Traces the record `index` and the one after it; all records for index 0.
  void printAclInfo(U16 index) const;

  // Restoring from the shadow

  void clearTcamSharingRequests();
  void clearHwShadowTcamForIpv6EgressPacl();

  // The answers of the L3 agent and the tunnel agent

  /// Counts the changes to the L3 flood ports, which may take back an answer given for any SVI.
  /// A change to the routes, flood-port masks or TCAM-sharing requests and responses of one VLAN or
  /// request takes back, through `sviIndex`, only the answers of the SVIs that it concerns. What
  /// held while the count stayed the same and nothing was taken back still holds: an answer to a
  /// new question takes no other back.
  U64 peerRevision() const { return peerRevision_; }
  /// Every SVI of every ACL by VLAN and interface. The SVIs hold it too, to leave it as they end.
  const std::shared_ptr<SviIndex>& sviIndex() const { return sviIndex_; }
  /// For a change that the watches do not see.
  void peerAnswersRevised() { ++peerRevision_; }

 private:
  std::set<std::pair<U32, U32>> heldPolicyBits_;  // (FAP, port)
  struct RoutedBlock {
    U32 count = 0;
    std::vector<std::pair<U32, U32>> ports;
  };
  std::map<Wevin::IntfId, RoutedBlock> routedBlocks_;
  /// By port, the interfaces that block what is routed out of it.
  std::map<std::pair<U32, U32>, U32> routedOutBlocks_;

  struct PeerKeys;

  void handleInitialized();
  /// Registered before the machines' reactions, so that they read an up-to-date count.
  void watchPeerAnswers();
  void deleteBinding(const Mox::Ptr<IntfToAclKeyTypeDir>& binding);
  /// Whether the PBR request that a rebuild withdrew and asks for again stays as it is.
  bool keepsPbrRequest(const VornTunnel::TcamSharingRequest& request, U16 policyId);

  // Indexes into `intfToAclKeyMap`, so that no change of a binding has to walk all of them.
  std::set<std::tuple<Wevin::IntfId, AclTypeDir, Wevin::IntfId>> ownersByMember_;
  std::set<std::pair<Kyt::AclKey, Wevin::IntfId>> ownersByAcl_;

  /// Null while the feature's counter memory is not set up.
  const Mox::Ptr<ShmemAccessor>& counterAccessor(FlexCounters::FeatureId featureId) const;
  /// The counter memory of each feature that has it set up, by the feature's number, as
  /// `setupAclCounterMem` and `cleanupAclCounterMem` leave it: every read of a counter asks.
  std::array<Mox::Ptr<ShmemAccessor>, Mox::number(FlexCounters::FeatureId::pdp) + 1>
      counterAccessors_;

  /// Of `counterAwaitsMemoryIs`, in the order in which they were taken, and where each lies in
  /// that list. A warm start registers every restored rule, so each comes and goes in one step.
  std::list<RuleCounterInfo*> countersAwaitingMemory_;
  std::unordered_map<const RuleCounterInfo*, std::list<RuleCounterInfo*>::iterator>
      awaitingMemoryPlaces_;
  U64 peerRevision_ = 1;
  std::shared_ptr<SviIndex> sviIndex_;
  std::shared_ptr<PeerKeys> peerKeys_;  // Shared only to keep its type out of this header.
  std::vector<Mox::Reactor> peerWatches_;
  std::unique_ptr<HeldPbrWithdrawals> heldPbrWithdrawals_;
  struct RestoredPolicyId {
    VornTunnel::TcamSharingRequest request;
    AclFeature feature;
    Acl::AclType aclType;
    Acl::AclDirection direction;
    U16 policyId;
  };
  /// By request, so that each change of a request's id finds its own at once.
  std::multimap<VornTunnel::TcamSharingRequest, RestoredPolicyId> restoredPolicyIds_;
  /// The payload fields to let go of once the ring has passed each version.
  std::vector<std::pair<U64, std::vector<AradTcam::UdfKey>>> udfsAfterRing_;
  std::multimap<U64, std::function<void()>> afterRing_;
  /// By FAP, the versions of the frees that wait for the ring (`freeAfterRing`).
  std::map<FapId, std::multiset<U64>> freesAfterRing_;
};

}  // namespace Hardware::Vorn::AradAcl
