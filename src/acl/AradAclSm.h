#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "acl/AradAclSmInputs.h"
#include "acl/FeatureDatabases.h"
#include "config/AclConfig.h"
#include "entrymgr/VornAclStatus.h"
#include "model/Keys.h"
#include "mox/Mox.h"
#include "shadow/restore/Leftovers.h"
#include "vorn/Fapmask.h"
#include "vorn/Tcam.h"
#include "vorn/TcamSharingTypes.h"

namespace FlexCounters {
enum class FeatureId : U32;
}
namespace PolicyMap {
class ServicePolicySm;
}  // namespace PolicyMap
namespace Kyt {
class KytCommonSmData;
class LoopProtectSm;
}  // namespace Kyt
namespace SchanAccel {
class CmdRingStatus;
class SchanCmd;
}  // namespace SchanAccel
namespace Vorn::Interrupts {
struct VornInterruptData;
}
namespace Hardware::Vorn {
struct SourceAndFapType;
class VlanToVniMapConfig;
}  // namespace Hardware::Vorn

namespace Hardware::Vorn::AradAcl {

class AclHelper;
class AclMlagHelper;
class AradAclData;
class AradKytAclSm;
class AradKytPbrSm;
class AradKytQosSm;
class AradMirroringSm;
class AradMlagStatusSm;
class AradVxlanRoutingPembMacSm;
class DbBankMap;
class DbSm;
struct Entry;
class EthIntfCodef;
class EthIntfCodefInput;
class EthIntfCodefSsoInfo;
class IntfMapping;
class IntfToAclKey;
class LagSm;
class MirroringAclStatus;
class MirroringHelper;
class PbrHelper;
class QosHelperBase;
class TapAggHelper;
class TapAggPolicyHelper;
class TapAggServicePolicySm;
class VlanToRaclInfo;
class VornAclBankMap;
class VornAclLoopProtectHelper;
struct PendingTcamSharingRequestInfo;

/// The top machine of the ACL back end. It owns each feature's helper (the chip side) and engine
/// (the configuration side), and passes on to them what happens to FAPs, interfaces, VLANs and the
/// command ring.
///
/// Under DRYRUN the constructor creates none of them, and a derived class supplies the ACL helper.
/// The handlers still run then, so they skip every other feature that is absent.
class AradAclSm : public Mox::StateMachine {
 public:
  using Inputs = AradAclSmInputs;
  using Fapmask = SchanAccel::Fapmask;

  explicit AradAclSm(Inputs inputs);

  /// Also switches the engines.
  void hasNotificationActiveIs(bool active) override;

  /// Ends the engines that hold policies, and cleans the shared state up.
  void doCleanup();

  MOX_CONST(Inputs, inputs);
  const auto& aacd() const { return inputs_.aacd; }
  const auto& aclConfig() const { return inputs_.aclConfig; }
  const auto& aclStatusDp() const { return inputs_.aclStatusDp; }
  const auto& attachedCoprocessor() const { return inputs_.attachedCoprocessor; }
  const auto& entryRequest() const { return inputs_.entryRequest; }
  const auto& entryReply() const { return inputs_.entryReply; }
  const auto& hwVornStatus() const { return inputs_.hwVornStatus; }
  const auto& tcamGrantStatus() const { return inputs_.tcamGrantStatus; }
  const auto& tcamSharingStatus() const { return inputs_.tcamSharingStatus; }
  const auto& vlanFapConfig() const { return inputs_.vlanFapConfig; }

  MOX_ATTRIBUTE(bool, initialized);

  // What the engines know about the interfaces
  MOX_CONST(Mox::Ptr<Kyt::KytCommonSmData>, ascsd);
  MOX_CONST(Mox::Ptr<EthIntfCodefInput>, ethIntfCodefInput);
  MOX_CONST(Mox::Ptr<EthIntfCodef>, ethIntfCodef);
  MOX_CONST(Mox::Ptr<LagSm>, lagSm);

  // The features
  MOX_ATTRIBUTE(Mox::Ptr<AclHelper>, aclHelper);
  MOX_CONST(Mox::Ptr<AradKytAclSm>, aclSm);
  MOX_CONST(Mox::Ptr<PbrHelper>, pbrHelper);
  MOX_CONST(Mox::Ptr<AradKytPbrSm>, pbrSm);
  MOX_CONST(Mox::Ptr<QosHelperBase>, qosHelper);
  MOX_CONST(Mox::Ptr<AradKytQosSm>, qosSm);
  MOX_CONST(Mox::Ptr<MirroringAclStatus>, mirroringAclStatus);
  MOX_CONST(Mox::Ptr<MirroringHelper>, mirroringHelper);
  MOX_CONST(Mox::Ptr<AradMirroringSm>, mirroringSm);
  MOX_CONST(Mox::Ptr<TapAggHelper>, tapAggHelper);
  MOX_CONST(Mox::Ptr<TapAggPolicyHelper>, tapAggPolicyHelper);
  MOX_CONST(Mox::Ptr<TapAggServicePolicySm>, tapAggSm);
  MOX_CONST(Mox::Ptr<AclMlagHelper>, aclMlagHelper);
  MOX_CONST(Mox::Ptr<AradMlagStatusSm>, aclMlagStatusSm);
  MOX_CONST(Mox::Ptr<VornAclLoopProtectHelper>, loopProtectHelper);
  MOX_CONST(Mox::Ptr<Kyt::LoopProtectSm>, loopProtectSm);
  MOX_CONST(Mox::Ptr<AradVxlanRoutingPembMacSm>, aradVxlanRoutingPembMacSm);

  // FAPs that come and go (AradAclSmFaps.cpp)

  /// Attached, and waiting for the clock to insert them.
  MOX_FAPMASK(fapsInDownload);
  /// Detached, and waiting for the clock to take the features off them.
  MOX_FAPMASK(fapsRemoved);

  /// Takes up the coprocessors that are attached already.
  void handleCoprocessor();
  void handleFapInserts();
  void handleFapRemoves();
  /// Ends the filling of each FAP whose interfaces the backlog has all announced.
  void endFills();
  /// What VLANs hold: the ACLs of VLAN interfaces and of sub-interfaces, in the order of the VLANs.
  void placeAllRacls();
  void noLongerAwaited(Wevin::IntfId intf);
  void updateFapTcam();
  /// Resets the shadow's TCAM and VSI images of those FAPs whose type is not the recorded one.
  void setFaptypeInHwShadow(const Fapmask& fapmask);
  /// Resets the ports' key-generation variables on the chips, but not in the shadow.
  void clearPKGV(const Fapmask& fapmask);
  /// Overwrites the active mask, and brings nothing in line with it.
  void tamperActiveFapMask(const Fapmask& fapmask);

  // Interfaces and VLANs (AradAclSmIntfs.cpp, AradAclSmVlans.cpp)

  void handlePortMapVersion();
  /// Copies the whole table of internal VLANs, and moves no ACL.
  void handleInternalVlanId();
  /// Gives every recirculation port in the shadow the recycle profile, and no other bit.
  void updateHwShadowL3FloodPortPmfProfile();

  // The command ring and the tunnel agent (AradAclSmSharing.cpp)

  static constexpr Mox::Seconds pendingTcamSharingOperationTimeout = 10;

  // Counters and interrupts (AradAclSmCounters.cpp, AradAclSmInterrupts.cpp)

  /// Takes up the whole counter-engine status.
  void handleCounterEngine();
  /// Rewrites all that the shadow holds for the FAP.
  void copyShadowToFap(FapId fapId);
  /// Copies to one FAP the given banks, and the tables that select the ACLs in them.
  void updateHwBanksAndSelectors(const Fapmask& fapmask, const Mox::Ptr<VornAclBankMap>& bankMap);
  /// Copies to the FAPs the tables that are in use even when no bank is. A warm start leaves out
  /// the places of the system bank that the VXLAN machine writes again at every start.
  void updateHwProfilesAndSmallBanks(const Fapmask& fapmask, bool pmfProfiles = true,
                                     bool warm = false);

  // TCAM usage (AradAclSmUsage.cpp)

  /// The banks of all databases, by FAP. With `store`, each database's are also recorded in the
  /// shadow's `KestrumInfo`.
  Mox::Ptr<DbBankMap> banksUsed(bool store);
  /// The TCAM lines that one database uses on the named FAP; with `print`, also a row per bank.
  U32 doGetTcamUsage(const Mox::Ptr<DbSm>& dbSm, const Mox::String8& fapName, int socket,
                     bool print) const;
  void showTcamSummary(int socket, const Mox::String8& fapName) const;
  void showTcamDetail(int socket) const;
  void showTcamEM(int socket) const;
  void showUdf(int socket, FapId fapId, bool detail) const;
  void showMirroringAggAcl(int socket) const;
  VornAclStatus handleVerifyDbs();

  // The restore after a restart (shadow/restore/)

  VornAclStatus restoreAclInfo();
  void restoreL4Ops();
  void handleCodefProcessedRestoredIntf();
  void finishRestorationFromShadow();
  void restoreAclInfoSecondPass();
  void restoreL4OpsSecondPass();
  void cleanupRoutes();
  /// After a warm start every entry manager keeps its banks until the features that are rebuilt
  /// rather than restored have had their turn: until the engines know every interface.
  void keepBanksForRebuiltFeatures();
  void awaitRebuiltFeatures();
  void handleRebuiltFeatures();
  void copyRebuiltFeatures();
  /// Notes the tap-aggregation databases whose units are still to be built on a FAP as the
  /// rebuilt features are copied (`tapUnitsToCome_`).
  void noteTapUnitsToCome();
  /// Drops the places noted before the start, but for those of `tapUnitsToCome_`.
  void forgetRebuiltPlaces();
  /// Copies to the chip the banks of a database noted by `noteTapUnitsToCome`, erasing what its
  /// units did not write again, before its reserved banks go back.
  void copyTapBanksOnceBuilt(AradTcam::Database db, FapId fapId);
  /// A database of `tapUnitsToCome_` has had its turn: its noted places go, and once none is
  /// left, the tap copies held closed among the restored entries open.
  void tapUnitsDone();
  /// Takes the kept numbers that nobody claimed off the ports of the FAPs where no tap-aggregation
  /// database has units to come any more, and gives those FAPs, whose numbers may go back now.
  std::set<FapId> eraseTapNumbersOnceBuilt();
  /// Which of the entries that the start held for the egress IPv6 ACLs of ports stay past the end
  /// of the restore, for ACLs whose own entries are still to come; the ports of those whose held
  /// entries cannot stay are closed.
  std::function<bool(FapId, const Entry&)> keepHeldForEntriesToCome() const;
  /// Whether a unit of the PBR or tap-aggregation engine that draws on the database is still to
  /// be built: an operation that waits for a bank holds the units behind it.
  bool rebuiltUsersToCome(AradTcam::Database db, FapId fapId) const;
  /// Whether a unit of the engine that draws on one of `byOption`'s databases (on `db` alone,
  /// when given) is still to be built, bound or taken down on the FAP, or is being so.
  bool engineHasWorkOn(const PolicyMap::ServicePolicySm* engine,
                       std::span<const FeatureDatabases::OptionDatabase> byOption, FapId fapId,
                       std::optional<AradTcam::Database> db = std::nullopt) const;
  /// Releases the banks reserved for rebuilt users once none is to come, or at the deadline.
  void handleRebuiltUsers();
  /// The engine of PBR or tap aggregation whose units draw on the database; null for the rest.
  PolicyMap::ServicePolicySm* rebuildingEngineOf(AradTcam::Database db) const;
  /// Whether the engine is still to build a unit that a database reserves banks for, or holds
  /// back the engine that is to build one: tap aggregation's requests yield to PBR's work.
  bool holdsBackReservingUsers(const PolicyMap::ServicePolicySm* engine) const;
  /// Whether requests of the engine's databases wait for the work of `other` (yieldsBanks).
  bool yieldsTo(const PolicyMap::ServicePolicySm* engine,
                const PolicyMap::ServicePolicySm* other) const;
  /// Has the rebuilt features take from the shadow the numbers that they are to keep for what
  /// held them before the start, before the restore erases them.
  void takeKeptNumbers();
  /// Takes the kept numbers out of the new pools of the FAPs, before any feature draws on them.
  void withholdKeptNumbers(const SchanAccel::Fapmask& fapmask);
  /// A FAP that is gone comes back blank, with nothing to keep.
  void forgetKeptNumbers(const SchanAccel::Fapmask& fapmask);
  /// Gives back the numbers that the rebuilt features kept for what held them before the start.
  void returnKeptNumbers();
  /// Tells the holds of a warm start how each feature asks again for a number.
  void followNumberHolds();
  /// What found no bank while the banks were kept is served again once the allocator has answered
  /// every request and return that the entry managers have made of it since.
  void awaitReturnedBanks();
  void handleReturnedBanks();

  // Checks for tests and diagnostics (shadow/verify/). They change nothing, and trace what is
  // wrong.

  /// Whether no record, port number or VSI profile is left, as after the last ACL has gone.
  bool hwShadowCleanedUp() const;
  /// Whether the large banks in use hold only invalid entries.
  bool hwShadowTcamCleanedUp() const;
  /// Whether the bank's actions are the invalid ones from entry `numEntries` on.
  VornAclStatus handleVerifyHwShadowActionBankInit(U8 bankNo, FapId fap, U16 numEntries,
                                                   AradTcam::Database dbType) const;
  /// Traces each L4 row beside its image in the shadow.
  void verifyL4Ops() const;
  bool ethIntfCodefInSaneState() const;
  /// In simulation only: whether every ACL is recorded as installed.
  bool hwShadowInSaneState() const;
  /// In simulation only: stops the agent at the first difference between shadow and ACLs.
  VornAclStatus handleVerifyShadow() const;
  /// Compiles every ACL again and compares it with the shadow. Counter pointers are those of the
  /// last install, so this suits only freshly installed ACLs on a single FAP.
  VornAclStatus handleVerifyHwContents() const;
  /// The checks that hold whenever the agent has settled. Describes the first that fails; empty
  /// when none does.
  std::string shadowInconsistency() const;
  /// In simulation only: makes one entry of a chip's table (`HwTables`) differ from the shadow.
  void tamperHwEntry(U8 table, const Mox::String8& fapName, U8 bank, U16 offset);

 protected:
  // The steps of the set-up that a dry run takes too (AradAclSm.cpp)

  void ascsdIs(const Mox::Name& name);
  void configureL4opsEntries();
  /// Starts the ACL engine on `aclHelper`.
  void aclSmIs();

 private:
  // Set-up (AradAclSm.cpp)

  void watchInputs();
  void watchSharedState();
  void followCmdRingStatus();
  void followVlanToVniMap();
  void followRestoredIntfs();
  void handleInitialized();
  void createOwnHwShadow();
  void createHelpers();
  void createQosHelper();
  void createMirroringHelper();
  void createEntryManagers();
  /// Has the databases of tap aggregation yield their bank requests on a FAP to those of PBR, and
  /// to those of tap aggregation's match options before theirs.
  void orderBankRequests();
  /// Whether `db`, a database of tap aggregation, is to wait before it asks for a bank on the FAP.
  bool yieldsBanks(FapId fapId, AradTcam::Database db) const;
  /// Whether a database of a tap aggregation match option that a cold start builds before that of
  /// `db` has a request with the allocator on the FAP.
  bool earlierTapPartAsks(FapId fapId, AradTcam::Database db) const;
  /// For a request of `asking` that finds no bank on the FAP: says whether tap aggregation has a
  /// set there to give up, and has it give one up once no request of the FAP is with the
  /// allocator (`makeWayWhereAsked`).
  bool makeWayOn(FapId fapId, const DbSm& asking);
  /// Whether, at the end of a warm start, the tap-aggregation engine has units still to build on
  /// the FAP, for which its databases there reserve their banks (`tapUnitsToCome_`).
  bool tapUnitsToComeOn(FapId fapId) const;
  /// On each FAP where requests found no bank and none is with the allocator any more, has tap
  /// aggregation give up the set that a cold start builds last of those whose banks would serve
  /// them all.
  void makeWayWhereAsked();
  /// Whether the banks that nobody holds on the FAP, with `freed`, give each database of
  /// `asking` one more bank or pair, as the allocator grants them.
  bool servesEach(FapId fapId, AradTcam::AradBankMap freed,
                  const std::set<AradTcam::Database>& asking) const;
  void resumeYieldedBankRequests();
  template <class Helper>
  void addEntryManagers(Helper& helper, std::span<const AradTcam::Database> databases);
  void setL4Budgets();
  void createIntfBacklog();
  void restoreFirstPass();
  void startEngines();
  void startLoopProtection();
  void startMirroring();
  void pbrSmIs();
  /// Stores a sub-machine in its attribute, and has it switched off and on with this machine.
  template <class Machine, class... Args>
  Machine& createEngine(Mox::Ptr<Machine>& attribute, Args&&... args);
  void handleEntryReply(U32 id);
  void handleIpEgAclSharing();
  void handleIp6EgAclSharing();

  // Tap aggregation (tapagg/AradAclSmTapAgg.cpp)

  void createTapAggHelper();
  void startTapAgg();
  /// Offers the engine the ports that were not valid when they were to be bound.
  void retryTapAggIntfs();

  // FAPs

  void handleCoprocessor(const Mox::String8& name);
  void handleClock();
  void activateAllFaps();
  void deactivateFaps(const Fapmask& fapmask);
  void queueFaps(const Fapmask& newFapMask);
  /// Of the FAPs, those whose ports the engines have still to be told are gone.
  Fapmask fapsWithdrawing(const Fapmask& fapmask) const;
  void admitReturningFaps();
  void armClock();
  void prepareFaps(const Fapmask& fapmask);
  // Closed ports (AradAclSmClosedPorts.cpp)

  /// A place of a VLAN interface or a sub-interface that keeps FAPs that came back closed. Its
  /// binding reads settled from the other FAPs, so it opens on each by what its ACL's data holds
  /// for that FAP.
  struct ReturnedPlace {
    Bridging::VlanId vlan;
    /// The ACL that the configuration binds there, by name, type and direction.
    Kyt::AclKey acl;
    Fapmask faps;
  };
  using ReturnedPlaces = std::map<Acl::IntfAclKey, ReturnedPlace>;

  void closeBoundPorts(const Fapmask& fapmask);
  Bridging::VlanIdOrNone closingVlan(const Acl::IntfAclKey& place) const;
  /// Closes the VLANs on the FAPs, in the shadow and, with `write`, on the chips.
  void closeVlans(const Fapmask& fapmask,
                  std::map<Bridging::VlanId, std::set<Acl::IntfAclKey>>& closedVlans,
                  bool write = true);
  /// The records that write the profiles of the VLANs closed on a FAP, from the shadow: one for
  /// each run of them, which goes on across the VLANs that the shadow holds blank.
  std::vector<Mox::Ptr<SchanAccel::SchanCmd>> closedVlanCopies(
      FapId fapId, const std::map<Bridging::VlanId, std::set<Acl::IntfAclKey>>& closedVlans) const;
  void withdrawStaleBankRequests();
  bool placeSettled(const Acl::IntfAclKey& place) const;
  void handleBindingStatus(const Acl::IntfAclKey& place);
  /// Opens on the FAPs what waits there for a place that has settled, but where it waits for a
  /// FAP that came back (`openReturnedPlace`) or for held entries to go.
  void openSettledPlaceOn(const Acl::IntfAclKey& place, const std::set<FapId>& faps);
  /// Opens on the FAPs, once they are filled after coming back, what waits for a binding that
  /// reads failed and whose ACL has nothing to come there.
  void openFailedPlacesOn(const Fapmask& fapmask);
  bool nothingToComeOn(const Acl::IntfAclKey& place, FapId fapId) const;
  /// Whether the egress IPv6 ACL of a routed port waits on the FAP for the entries that the start
  /// holds in its database there to go: the new entries that went around them do not filter
  /// alone until then (`AradAclData::heldEntriesFor`).
  bool awaitsHeldEntries(const Acl::IntfAclKey& place, FapId fapId) const;
  /// Opens what waited for the held entries to go.
  void openAfterHeldEntries();
  /// The VLAN that selects the ACLs of a VLAN interface or a sub-interface.
  Bridging::VlanIdOrNone selectingVlan(Wevin::IntfId intf) const;
  /// Keeps the place of a VLAN interface or a sub-interface waiting on a FAP that came back.
  void awaitOnReturn(const Acl::IntfAclKey& place, FapId fapId);
  /// Whether the ACL of a place that waits on a FAP that came back is in there: its entries,
  /// what selects them and the peers' answers for it on that FAP.
  bool placeInOn(const Acl::IntfAclKey& place, FapId fapId) const;
  /// Opens on the FAP what waits there for the place, where it waits for nothing else.
  void openPlaceOn(const Acl::IntfAclKey& place, FapId fapId);
  /// Opens, on the FAPs that came back, the places that wait there for the ACL, where it is in.
  void openReturnedPlacesOf(const AradAclData& aad);
  /// The same for every place that waits on these FAPs.
  void openReturnedPlaces(const Fapmask& fapmask);
  void openReturnedPlace(const Acl::IntfAclKey& place);
  void forgetReturnedPlaces(const Fapmask& fapmask);
  /// Takes a place that waits on no FAP any more off the record, and returns the next one.
  ReturnedPlaces::iterator eraseReturnedPlace(ReturnedPlaces::iterator at);
  void openVlan(FapId fapId, Bridging::VlanId vlan);
  void openPort(FapId fapId, FapPortId fapPortId, Acl::AclDirection direction);
  void offerIntfsOf(const Fapmask& fapmask);
  void addSnoopAclToFaps(const Fapmask& fapmask);
  void removeSnoopAclFromFaps(const Fapmask& fapmask);
  void addLoopProtectAclToFaps(const Fapmask& fapmask);
  void removeLoopProtectAclFromFaps(const Fapmask& fapmask);

  // Interfaces

  void updateIntfMapping();
  void markVanishedIntfs();
  /// Returns the interface's FAP; the empty mask when nothing was mapped.
  Fapmask mapIntf(Wevin::IntfId intf, SystemPhyPortId sysPort);
  void updateSubIntfMapping(Wevin::IntfId intf);
  void handleSubIntfConfig();
  void handleSubIntfConfig(Wevin::IntfId intf);
  void handleEthIntf(Wevin::IntfId intf);
  void updateKytCommonData();
  void updateKytCommonData(Wevin::IntfId intf);
  void offerOrWithdraw(const IntfMapping& mapping, int traceLevel);
  void programPmfPortProfileForRecircPorts(const Fapmask& fapmask);

  // VLANs

  void handleInternalVlanId(Wevin::IntfId intf);
  void handleIntfVlanId(Wevin::IntfId intf, Bridging::VlanIdOrNone oldVlanId,
                        Bridging::VlanIdOrNone newVlanId);
  void handleVlanFapConfig(Bridging::VlanId vlan);
  /// Brings the VLAN's router ACLs in line with its FAPs.
  void placeRacls(const VlanToRaclInfo& raclInfo, bool checkSharing);
  void handleAclRouteStatus(Bridging::VlanIdOrNone vlan);
  void handleAclRouteL3FloodPortStatus(Bridging::VlanIdOrNone vlan);

  // The command ring and the tunnel agent

  void handleCmdRingStatus();
  void releaseTcamSharingRequest(const PendingTcamSharingRequestInfo& held);
  bool tcamSharingAnswered(const VornTunnel::TcamSharingRequest& request,
                           VornTunnel::TcamSharingPolicyId policyId) const;
  void handleTcamSharingStatus(const VornTunnel::TcamSharingRequest& request);
  void checkAclsWaitingFor(const VornTunnel::TcamSharingRequest& request);
  void answerUnchangedTcamSharingRequests();
  Mox::Ptr<IntfToAclKey> bindingsOf(const VornTunnel::TcamSharingRequest& request) const;
  void handleTcamSharingConfigClockTimeout();
  void handleTcamSharingConfigClock();

  // Counters and interrupts

  void handleCounterSource(const SourceAndFapType& key);
  void handleCounterFeatureCrpsSource(FlexCounters::FeatureId feature);
  void doMaybeEnableAclCounters(const SourceAndFapType& key, FlexCounters::FeatureId feature);
  void takeSnapshotCounterMem(FlexCounters::FeatureId feature);
  void handleInterrupt(const ::Vorn::Interrupts::VornInterruptData& interrupt);

  // TCAM usage

  bool isTcamUsed(const DbSm& dbSm, const Mox::String8& fapName) const;

  /// Those of all helpers, in the order of the usage report.
  std::vector<Mox::Ptr<DbSm>> entryManagers_;
  /// Each gives one sub-machine, or null once that has been dropped.
  std::vector<std::function<Mox::StateMachine*()>> engines_;

  /// Attached again before all that their leaving entailed was done. They are inserted once it is.
  Fapmask fapsReturning_;
  /// The FAPs that have left once; one that is inserted again is filled (`fapsFilling`).
  Fapmask fapsThatLeft_;
  /// Those that have left and whose chips, blank when they come back, have not been closed since.
  Fapmask fapsLeftBlank_;
  /// Whether a cold start has withdrawn the PBR policy ids that the chips hold.
  bool pbrIdsWithdrawn_ = false;
  /// The places that keep FAPs that came back closed.
  ReturnedPlaces returnedPlaces_;
  /// The same places by the VLAN, for the ACLs of a VLAN's own, and by the ACL, for those that
  /// interfaces share.
  std::map<Bridging::VlanId, std::set<Acl::IntfAclKey>> returnedPlacesByVlan_;
  std::map<Kyt::AclKey, std::set<Acl::IntfAclKey>> returnedPlacesByAcl_;
  /// By FAP that is being filled, its interfaces that the backlog has not announced yet.
  std::map<FapId, std::set<Wevin::IntfId>> unannounced_;
  Mox::ClockReactor clock_{this, [this] { handleClock(); }, Mox::endOfTime};
  Mox::ClockReactor tcamSharingConfigClock_{this, [this] { handleTcamSharingConfigClock(); },
                                            Mox::endOfTime};
  Mox::Task unchangedTcamSharingRequests_{[this] { answerUnchangedTcamSharingRequests(); }, this};
  bool keepingBanks_ = false;
  /// The range checkers that only the restore held at its end: the entries of the features that
  /// are built anew may still name them on the chips until `copyRebuiltFeatures`.
  U32 rebuiltFeaturesL4Rows_ = 0;
  /// The ports on which the first pass of a warm start left tap-aggregation numbers; after the
  /// rebuilt features are copied, those of FAPs where tap units are still to come.
  std::vector<FapPortInfo> portsWithKeptTapNumbers_;
  /// The tap-aggregation databases, by FAP, whose units the engine is still to build as the
  /// rebuilt features are copied: held up behind a request that waits, they would find their
  /// numbers given away and their old entries erased, and the packets that they steered would go
  /// unsteered until they are built. The chips keep those entries, and the ports those numbers,
  /// until the database's reservation ends.
  std::set<std::pair<AradTcam::Database, FapId>> tapUnitsToCome_;
  /// The FAPs whose kept tap-aggregation numbers wait for `tapUnitsToCome_` to end there.
  std::set<FapId> tapNumbersToReturn_;
  /// What the first pass found closed, held so until the rebuilt features are copied.
  ClosedAtStart closedAtStart_;
  /// Later than what the engines do in the same turn, so that it follows their replay.
  Mox::ClockReactor rebuiltFeaturesClock_{this, [this] { handleRebuiltFeatures(); },
                                          Mox::endOfTime};
  /// While an entry manager reserves banks for rebuilt users that are still to come; and when it
  /// ends at the latest.
  Mox::ClockReactor rebuiltUsersClock_{this, [this] { handleRebuiltUsers(); }, Mox::endOfTime};
  Mox::Seconds rebuiltUsersDeadline_ = 0;
  /// From the return of the kept banks until the requests that waited for them are served, and
  /// the banks reserved for rebuilt users are back.
  Mox::Reactor returnedBanksReactor_;
  /// The engines whose requests were served while banks were reserved: what failed meanwhile is
  /// asked once more when they are back.
  std::set<PolicyMap::ServicePolicySm*> servedWhileReserving_;
  /// After a grant, or a pass of the PBR engine, whatever yields may ask.
  Mox::Task yieldedBankRequests_{[this] { resumeYieldedBankRequests(); }, this};
  /// The FAPs where tap aggregation has given up a set whose banks the requests that wait for
  /// them have not yet been served again with.
  std::set<FapId> makingWayOn_;
  /// By FAP, the databases whose requests found no bank there and wait for a set to give way.
  std::map<FapId, std::set<AradTcam::Database>> wayAsked_;
  /// A turn after a grant, so that every entry manager has seen it.
  Mox::ClockReactor returnedBanksClock_{this, [this] { handleReturnedBanks(); }, Mox::endOfTime};
  /// The requests written since that task last ran.
  std::set<VornTunnel::TcamSharingRequest> rewrittenTcamSharingRequests_;
  Mox::Input<SchanAccel::CmdRingStatus> cmdRingStatusIn_{this};
  Mox::Input<const VlanToVniMapConfig> vlanToVniMapIn_{this};
  Mox::Input<EthIntfCodefSsoInfo> ethIntfCodefSsoInfoIn_{this};
};

template <class Machine, class... Args>
Machine& AradAclSm::createEngine(Mox::Ptr<Machine>& attribute, Args&&... args) {
  attribute = Mox::make<Machine>(std::forward<Args>(args)...);
  engines_.push_back([&attribute]() -> Mox::StateMachine* { return attribute.ptr(); });
  return *attribute;
}

}  // namespace Hardware::Vorn::AradAcl
