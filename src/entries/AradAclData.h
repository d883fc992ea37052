#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "config/AclUniqueId.h"
#include "engines/AclRuleData.h"
#include "entrymgr/VornAclStatus.h"
#include "model/Keys.h"
#include "model/L4Types.h"
#include "model/Mappings.h"
#include "mox/Mox.h"
#include "vorn/Fapmask.h"
#include "vorn/Tcam.h"
#include "vorn/Udf.h"

namespace Acl {
struct IntfAclKey;
}  // namespace Acl

namespace Hardware::Vorn::AradTcam {
class TcamDbInfo;
}  // namespace Hardware::Vorn::AradTcam

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class DbSm;
class Entries;
class EntryRequest;
class FapInfo;
class HwShadow;
class IntfInfo;
class PolicyKeyGenVar;
struct PoolOnFap;
class Reply;
class Request;
class RuleCounterInfo;
class RuleInfo;
class RuleKeyInfo;
class SviInfo;
class TcamHwAction;
class TcamHwEntry;
struct AdditionalRuleInfo;
struct Entry;
enum class AclInfoState : U8;
struct Ipv4v6RuleInfo;
struct MplsRuleInfo;
struct TtRuleInfo;

/// The payload field that a copy engine's instruction serves in a database of rules of `type`, as
/// `AradAclData::allocateUdf` programs it; none for what it does not program. A 32-bit engine
/// reads as the whole word.
std::optional<AradTcam::UdfKey> udfKeyOf(AradTcam::Database db, Acl::AclType type,
                                         const AradTcam::PmfInstructionValue& value);
/// Lets go of one hold of a payload field, and frees its copy engine with the last.
void releaseUdfHold(AradAclCommonData& aacd, const AradTcam::UdfKey& held);

/// A feature's entry manager of each database; null for one it has none of.
using EntryManagers = std::function<Mox::Ptr<DbSm>(AradTcam::Database)>;

/// The entry managers that a feature's helper keeps by database (its `dbSm`).
template <class Helper>
EntryManagers entryManagersOf(const Helper& helper) {
  return [&helper](AradTcam::Database db) { return helper.dbSm(db); };
}

/// More than a request can hold becomes the most that it can, which no TCAM has room for.
U16 entriesToRequest(U32 nofRules);

/// One ACL in one TCAM database as the hardware holds it: its compiled rules, its state on each
/// FAP, and its record in the shadow. Policies and mirroring ACLs are kinds of it that override
/// the virtual steps.
///
/// An ACL and its `FapInfo`s refer to each other, so the owner calls `doCleanup` before it lets go.
class AradAclData : public Mox::PtrInterface {
 public:
  static constexpr auto loopProtectName = "!QuorvaLoopProtectFeature";
  static constexpr auto vxlanPembMacName = "QuorvaVxlanPembMacSnoop";
  /// The ACL number that a blocked port carries, and the bank of the per-port block entries.
  static constexpr U8 blockIntfAclNum = 31;
  static constexpr U8 blockIntfBank = 12;

  AradAclData(Kyt::AclKey key, U64 aclVersion, AradTcam::Database dbType,
              Mox::Ptr<EntryRequest> entryReq, Mox::Ptr<AradAclCommonData> aacd, bool shared,
              AclFeature feature);

  /// For the owners' collections: takes the new version and sharing, and refuses other changes.
  void reinstantiate(U64 aclVersion, AradTcam::Database dbType,
                     const Mox::Ptr<EntryRequest>& entryReq,
                     const Mox::Ptr<AradAclCommonData>& aacd, bool shared, AclFeature feature);

  // Attributes

  MOX_CONST(Kyt::AclKey, key);
  /// Where the entries sit in the chip. An egress IPv6 ACL is enforced at ingress, and then only
  /// the key still says "out".
  MOX_ATTRIBUTE(Acl::AclDirection, direction);
  MOX_ATTRIBUTE(U64, aclVersion);
  MOX_CONST(AradTcam::Database, dbType);
  MOX_CONST(Mox::Ptr<EntryRequest>, entryReq);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  /// One set of entries per FAP serves all interfaces, which select it by a number.
  MOX_ATTRIBUTE(bool, shared);
  MOX_CONST(AclFeature, feature);
  MOX_ATTRIBUTE(PortKeyGenVarType, portKeyGenVarType, PortKeyGenVarType::ip);
  MOX_ATTRIBUTE(AradAclKeyType, keyType, keyTypePkgv);
  MOX_ATTRIBUTE(AclUnsupportedRule, unsupportedRule, AclUnsupportedRule::none);
  /// The label of an egress IPv4 router ACL; 0 for none.
  MOX_ATTRIBUTE(U16, ipv4EgAclLabel);
  /// The set of VLANs on which a shared ACL is active. It stores only true.
  MOX_ORDERED_VALUES(U16, bool, activeSvi);
  /// The interface bindings, as the owner counts them.
  MOX_COUNTER(U16, refCount);
  /// The owner's summary. Readiness comes from the FAPs, ports and SVIs, not from this.
  MOX_ATTRIBUTE(EntriesState, state, entriesInit);
  MOX_ENTITIES(FapId, FapInfo, fapInfo);
  /// The FAPs of `fapInfo`.
  SchanAccel::Fapmask fapsMask() const;
  MOX_ATTRIBUTE(Mox::Ptr<Request>, req);
  MOX_ATTRIBUTE(Mox::Ptr<Reply>, rep);
  MOX_ATTRIBUTE(bool, initialized);

  MOX_ATTRIBUTE(bool, finalRuleCreated);
  MOX_DENSE_ENTITIES(U32, RuleInfo, ruleInfo);
  /// How many TCAM entries the rules need.
  MOX_COUNTER(U32, nofRules);
  /// How many rules a built-in ACL has.
  MOX_ATTRIBUTE(U16, numAclRules);
  MOX_ENTITIES(Acl::UniqueId, RuleCounterInfo, ruleCounterInfo);
  MOX_ATTRIBUTE(Acl::UniqueId, dropRuleId);

  /// Set on the built-in ACL that blocks interfaces.
  MOX_ATTRIBUTE(bool, dropIntf);
  /// Holds the key-generation variables that a blocked port gets.
  MOX_CHILD(IntfMapping, blockIntfMapping);
  MOX_VALUES(Wevin::IntfId, Bridging::VlanIdOrNone, intfToBlockVlanId);
  MOX_COUNTER(U8, blockCount);
  MOX_VALUES(U16, U32, blockVlanCount);

  /// The ACL's record in the shadow; 0 for none.
  MOX_ATTRIBUTE(U16, aclInfoIndex);
  MOX_ATTRIBUTE(bool, restoringFromHwShadow);
  /// The set of VLANs that were restored and that the configuration has not claimed yet.
  MOX_ORDERED_VALUES(U16, bool, restoringSviFromHwShadow);

  // What kind of ACL this is (entries/AradAclData.cpp)

  virtual Mox::Name name() const { return key_.name; }
  Acl::AclType type() const { return key_.type; }
  bool standard() const { return key_.standard; }
  /// 0 for a port ACL.
  U16 vlanId() const { return key_.vlanId; }
  /// The type of the pool that the ACL's number comes from.
  virtual Acl::AclType ipkgvType() const { return type(); }

  bool isRacl() const { return vlanId() != 0; }
  bool isSharedRacl() const { return isRacl() && shared_; }
  bool isUnsharedRacl() const { return isRacl() && !shared_; }
  /// Whether each FAP holds one request for all its interfaces; otherwise each port has its own.
  bool isFapEntriesShared() const { return isRacl() || shared_; }
  bool isUsingPolicyId() const {
    return keyType_ == keyTypePolicyId || keyType_ == keyTypePolicyIdSvi;
  }
  /// The configured direction, which `direction` need not be.
  bool keyEgress() const { return key_.direction == Acl::AclDirection::out; }
  bool egressIpPacl() const { return egressIp() && !isRacl(); }
  bool egressIpRacl() const { return egressIp() && isRacl(); }
  bool egressIpSharedRacl() const { return keyEgress() && type() == Acl::ip && isSharedRacl(); }
  bool egressIp6Pacl() const { return egressIp6() && !isFapEntriesShared(); }
  bool egressIp6Racl() const { return egressIp6() && isUnsharedRacl(); }
  bool egressIp6SharedPacl() const { return egressIp6() && !isRacl() && shared_; }
  bool egressIp6SharedRacl() const { return egressIp6() && isSharedRacl(); }
  /// The egress IPv6 ACLs whose interfaces select their id by the VLAN at the FAP's flood port.
  bool egressIp6SharedByVlan() const { return egressIp6SharedPacl() || egressIp6SharedRacl(); }
  bool subIntfAcl() const;
  bool isLoopProtect() const { return name() == loopProtectName; }
  bool isVxlanPembMacAcl() const { return name() == vxlanPembMacName; }

  Mox::Ptr<HwShadow> hwShadow() const;

  U32 nofFaps() const { return fapInfos(); }
  virtual U16 nofInterfaces() const;
  U32 numVlansActive() const;
  bool intfPresentInInternalVlan(Bridging::VlanIdOrNone vlan) const;
  void printInfo(bool printFapInfo, bool printIntfInfo) const;

  // ACL numbers, policy ids and labels (entries/AclNumbers.cpp)

  /// The FAP's pool of policy ids for this ACL; null when it has none.
  Mox::Ptr<PolicyKeyGenVar> getPolicyKeyGenVar(FapId fapId) const;
  /// The kind of the pools of policy ids that the ACL draws on.
  KeyGenType policyPoolKind() const;
  /// The pool that the ACL's number on the FAP comes from.
  PoolOnFap numberPool(FapId fapId) const;
  /// The number that another part of the same policy already holds on the FAP; 0 for none.
  virtual U16 getBuddyDataIpkgv(FapId) const { return 0; }
  /// Whether the port is to go on selecting what it selects now, though its entries here are
  /// written: the owner switches it over itself once the port may leave the other.
  virtual bool portSelectionHeld(const IntfInfo&) const { return false; }
  /// The same for an interface that selects the ACL by its policy id on the FAP: whether it is to
  /// go on selecting the id that it has. The owner notes it where it holds it, and asks for the
  /// id itself once the interface may leave the other.
  virtual bool holdPolicyIdSelection(FapId, Wevin::IntfId /*intf*/, Wevin::IntfId /*logicalIntf*/) {
    return false;
  }
  /// Takes a label unless the ACL has one. The label stays 0 when all are taken.
  void setIpv4EgAclLabel();
  /// What a FAP that has no number for the ACL lacks, as the refusal says it after the FAP's name:
  /// "has no ingress IPv4 ACL number left". Empty for a pool that users do not meet.
  Mox::String8 noNumberLeft() const;

  // The life of the entries (entries/AclLifecycle.cpp)

  /// Creates the FAP's state. Fails, with the state created, when a shared ACL gets no number.
  virtual VornAclStatus allocFapInfo(FapId fapId);
  virtual VornAclStatus allocFapInfos(const SchanAccel::Fapmask& fapmask);
  virtual VornAclStatus delFapInfo(FapId fapId);
  virtual VornAclStatus delFapInfos(const SchanAccel::Fapmask& fapmask);

  /// Files a request. The reply may have come, and been acted on, by the time this returns.
  virtual Mox::Ptr<Request> addRequest(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                                       const Mox::Ptr<Entries>& entries);
  /// Withdraws a request, if it is still there.
  virtual void deleteRequest(U32 id);
  /// The entries that request `id` is to adopt of those that a warm start holds for the ACL's
  /// kind, or null; then the request may be told where to lie.
  Mox::Ptr<Entries> heldEntriesFor(U32 id, FapId fapId, U16 nofEntries);

  VornAclStatus allocEntries(U32 nofRules);
  VornAclStatus allocIntfEntries(U32 nofRules, Wevin::IntfId intf);
  VornAclStatus installEntries();
  VornAclStatus updateEntries();
  VornAclStatus updatePeerLinkPort(SystemPhyPortId srcSysPort, bool add);
  void doProgramMacPortProfile(Wevin::IntfId intf, bool belongsToAnother, bool add);

  /// Pending while anything is in progress on any FAP; otherwise failure if anything failed.
  VornAclStatus aclProcessed() const;
  /// The same for one interface of the ACL of VLANs on one FAP, its peers' answers there included:
  /// success where the FAP holds nothing of it.
  VornAclStatus processedOn(FapId fapId, Wevin::IntfId intf) const;
  /// Opens on each FAP the VLANs that a kept version closed and whose SVIs now select the new
  /// version's entries (`FapInfo::openKeptClosedSvis`).
  void openKeptClosedSvis();
  /// A kept version filters by the entries that its FAPs held before the start. Once every FAP
  /// left holds none, only closed, it filters nothing: its ports and VLANs open, as a fresh start
  /// leaves those of a refused ACL.
  void openWhereKeptHoldsNothing();
  /// Whether the ACL is a kept version that `openWhereKeptHoldsNothing` opened: until its next
  /// edit it is a refused ACL, whose interfaces a FAP that comes to it leaves open, and which that
  /// edit takes straight to the new version, as from a fresh start of it.
  bool keptHoldsNothing() const { return heldRestored_ && keptOpened_; }
  bool allEntriesAllocated() const;
  bool allEntriesInstalled() const;
  bool pendingEntriesInstall() const;

  // An edit written beside the old version (entries/AclEdits.cpp). The old entries stay on each
  // FAP, and the chip finds them first, until the new ones are written after them; then they are
  // erased, last first, so that every packet goes from its old verdict to its new one.

  /// Whether `beginEditBeside` would begin: every FAP has all its entries installed. With
  /// `portsToClaim`, a FAP may also hold restored ports that the restore has yet to claim or drop.
  bool editableBeside(bool portsToClaim = false) const;
  /// Sets the old entries of every FAP aside, and takes `newVersion`, whose rules come next. False,
  /// changing nothing, unless `editableBeside(portsToClaim)`.
  bool beginEditBeside(U64 newVersion, bool portsToClaim = false);
  /// Whether the ACL's kind has its edits written beside the old version.
  virtual bool writesEditsBeside() const {
    return feature_ == featureAcl || feature_ == featurePbr || feature_ == featureTapAgg;
  }
  /// The same for the version that the restore found, when the configuration has another: its
  /// entries go on filtering, selected by the same numbers, until the new ones are written after
  /// them. False, changing nothing, unless every FAP came back whole.
  bool beginRestoredEdit(U64 newVersion);
  /// Whether the actions of the entries to be installed on the FAP go to the chip ahead of their
  /// keys, which the chip may find at once. An old version that ends in a drop of everything hides
  /// the entries written after it; those of a policy it does not hide from what it leaves alone,
  /// and a key that came before its action would be found with the action of an entry that is
  /// free; so would those of an edit that lie before the old ones, which go ahead of their keys
  /// too (`liesBeforeRetired`). The virtual-MAC snoop that loses its address is rewritten in
  /// place, and its old key with the new action snoops nothing, as the new entry does.
  virtual bool writesActionsAhead(FapId fapId) const;
  /// Whether the ACL's kind keeps its restored version until an edit of it is written beside.
  virtual bool editsRestoredBeside() const { return feature_ == featureAcl; }
  /// Whether `beginRestoredEdit` would begin, which changes nothing.
  bool restoredEditable(U64 newVersion) const;
  /// After `abandonEdit` of a restored edit: keeps what the restore found, without rules, where
  /// the places bound so far select it. The range checkers that its entries use stay held, and
  /// the next `beginRestoredEdit` sets it aside. False, changing nothing, unless the restore
  /// found it whole.
  bool holdRestored();
  /// Whether `holdRestored` can keep an ACL of this kind: one whose bindings claim its places.
  bool keepsOnPorts() const;
  /// The same for an egress IPv6 ACL of ports, which has no record, when the version that a warm
  /// start rebuilds at its first ports is refused: drops the refused rules and keeps instead, on
  /// each FAP, the entries that the start holds (`heldEgressIp6Entries`) under the policy id that
  /// the FAP's ports selected before the start, where that is the FAP's number now. On a FAP where
  /// it is not, its ports are closed (`FapInfo::closeForKeptVersion`). False, changing nothing,
  /// where no FAP's ports were filtered before the start.
  bool keepChipEntries();
  /// Whether the ACL is such a kept version, and no edit of it is under way.
  bool keepsChipEntries() const;
  /// Whether the entries that the start holds on the FAP under policy `id` are another's: some are
  /// held there, and none is a run of the keys that this version writes under it. False where its
  /// rules are not there to tell.
  bool heldUnderIdIsAnothers(FapId fapId, U16 id);
  /// The policy id that the keys carry on the FAP: its number, or the one being tried
  /// (`heldUnderIdIsAnothers`).
  U16 policyIdInKeys(FapId fapId) const;
  /// Whether a port that selected `id` on the FAP before the start is bound now to another egress
  /// IPv6 ACL: a port rebound while the agent was down shares the id with its old ACL's ports.
  bool idSelectedByAnother(FapId fapId, U16 id) const;
  /// The id that the ACL gave back on the FAP to the ACL whose entries it selects, and takes no
  /// more while the restore holds the pool; 0 for none.
  U16 idLeftToOwner(FapId fapId) const;
  void idLeftToOwnerIs(FapId fapId, U16 id) { idsLeftToOwners_[fapId] = id; }
  /// Keeps them on a FAP that a port brings to such a version later, or gives a port's state the
  /// FAP's. A FAP where nothing is held under its number has none.
  void keepChipEntriesOn(FapInfo& fap);
  /// The entries kept on the FAP are in: they are on the chip as they were.
  void chipEntriesIn(FapInfo& fap);
  /// Whether the ACL is the restored version that `holdRestored` keeps, or an edit of it is
  /// under way.
  bool heldRestored() const { return heldRestored_; }
  /// Whether a FAP that the ACL joins gets entries now: its rules are all created, or it is a kept
  /// version of VLANs, which has none to create and selects what the FAP holds or closes there.
  bool entriesForJoinedFap() const {
    return finalRuleCreated() || (shared() && heldRestored() && !nofRules());
  }
  /// Whether the version being retired is the one that the restore found.
  bool restoredEdit() const { return restoredEdit_; }
  /// Whether the present version replaced the restored one, rather than claiming it.
  bool writtenAtRestore() const { return writtenAtRestore_; }
  /// Whether the last look at the ACL's status stopped at the SVI on the FAP, waiting for its
  /// peers: the answer hangs on it until it is looked at again.
  bool awaitsSvi(FapId fapId, Wevin::IntfId intf) const {
    return awaitedSvi_ == std::pair{fapId, intf};
  }
  /// Goes back to the version before, whose rules the caller builds again over its entries; or,
  /// after `beginRestoredEdit`, to what the restore found.
  void abandonEdit();
  /// Whether the new version's `nofEntries` entries find room after the old ones on every FAP, in
  /// the banks that their databases hold there (`DbSm::roomAfter`); before the edit begins, after
  /// the installed ones.
  bool fitsBeside(const EntryManagers& managers, U32 nofEntries) const;
  /// The same on one FAP.
  bool fitsBesideOn(FapId fapId, const EntryManagers& managers, U32 nofEntries) const;
  /// Whether the old entries of an edit are still on some FAP.
  bool editUnderWay() const { return !retiredRules_.empty(); }
  /// The version of the ring that is still to copy the entries set aside on the FAP from the
  /// shadow, or 0 where the ring has passed it. Retired before then, they would leave the shadow
  /// under copies that bring their keys without their actions.
  U64 retiringOnRing(FapId fapId) const;
  /// Whether the new version's entries on the FAPs of `faps` wait for the ring to copy the entries
  /// set aside there (`retiringOnRing`); `ask` then asks for them once it has, if this edit is
  /// still under way. The old entries leave the shadow as the new ones are written, or before them
  /// where there is no room for both.
  bool asksOnceRetiringWritten(const SchanAccel::Fapmask& faps, std::function<void()> ask);
  /// The FAPs where the new version's entries would not find room even once the old ones have
  /// gone (`DbSm::roomInPlace`), with the banks that a warm start keeps as they stand. A database
  /// without a manager is not asked.
  std::vector<FapId> fapsWithoutRoomInPlace(const EntryManagers& managers) const;
  /// Whether the ACL is an egress IPv6 ACL of ports that a warm start builds while it holds the
  /// chips' entries of such ACLs (`heldEgressIp6Entries`), before it asks for entries of its own.
  bool replacesHeldEntries() const;
  /// For such an ACL: the FAPs where its entries would not find room even once the entries held
  /// under the FAP's number have gone (`DbSm::roomInPlace`, the banks as they stand).
  std::vector<FapId> fapsWithoutRoomForHeld(const EntryManagers& managers) const;
  /// Takes the old entries off every FAP before the new ones are asked for.
  void retireOldVersions();
  /// ... off each FAP where the new version's `nofEntries` entries would not fit beside them
  /// (`fitsBesideOn`); the other FAPs go from the old entries to the new.
  void retireWhereNoRoomBeside(const EntryManagers& managers, U32 nofEntries);
  /// Erases one FAP's old entries, in the shadow and then the chip: the keys last first, then the
  /// actions. The caller frees them.
  void eraseRetiredEntries(FapId fapId, const Mox::Ptr<Entries>& entries);
  /// The same for entries that the ACL let go while the ring still copied them
  /// (`FapInfo::freeEntries`); where it has asked for no entries on the FAP since, the FAP then
  /// leaves its record in the shadow as well.
  void eraseFreedEntries(FapId fapId, const Mox::Ptr<Entries>& entries);
  /// Erases from the chip the keys of the entries that the FAP's reply holds, the last first,
  /// ahead of whatever is queued after: an erasure that follows through the shadow clears the
  /// actions before the keys, and an entry still found by its key would meet them half cleared.
  void eraseKeysFirst(FapId fapId);
  /// Lets go of what the old entries' actions named on the FAP, once they are erased there.
  virtual void releaseRetiredActions(FapId) {}
  /// Lets go of the old rules, with their range checkers, once no FAP keeps old entries; and
  /// after an abandoned edit finds the counters of the rules built again.
  void retiredOnFap();
  /// Lets go of the range checkers of restored entries that an edit has erased. The erase is in
  /// the chip by the time the new entries are: a copy of the shadow's table that the start had
  /// queued before it may still be on its way until then.
  void releaseRetiredRanges();
  /// Where the entries that the FAP asks for may lie: after its old ones, during an edit.
  std::optional<U32> placeAfterRetired(FapId fapId) const;
  /// Whether, without room after the old ones, they may lie before them too, in rising order
  /// (`EntryRequest::placeBeforeToo`). Not where the chips may still find, in places that the entry
  /// manager counts as free, entries that a warm start keeps, nor where another owner's entries
  /// that match the same packets would come to follow the new ones.
  virtual bool mayPlaceBeforeRetired(FapId fapId) const;
  /// Whether the entries to be installed lie before some of the old ones: the chip may find each
  /// as soon as its key is in.
  bool liesBeforeRetired(const SchanAccel::Fapmask& cmdmask, const FapPortInfo& fapPortInfo) const;
  /// Where they are to lie if there is room: after the entries of another ACL that the chip
  /// selects by the same number on the FAP, until they go.
  virtual std::optional<U32> placeAfterOther(FapId) const { return std::nullopt; }
  /// Where a warm start found this ACL's keys, for a feature that it builds anew: the place of the
  /// run that it takes again (shadow/restore/RebuiltPlaces.h).
  std::optional<U32> placeBeforeStart(FapId fapId, FapPortId fapPortNo, U16 nofEntries);
  /// Whether the reply's entries, of a unit that a warm start builds anew or of an edit beside
  /// during the restore, went over restored entries, because neither the run that it had nor room
  /// after or apart from the restored entries was free: the chips may then find them among the
  /// restored entries while they are written. A unit that drops has its interfaces closed until the
  /// end of the restore has erased those; one that drops nothing has them erased first
  /// (`eraseRestoredFirst`).
  bool landsAmongRestored(const Reply& reply);
  /// For such a unit: erases from the chip of the reply,
  /// ahead of the unit's own writes on the ring and the last first, the restored entries that its
  /// interfaces select there (its old version) and those that it takes, and returns whether there
  /// were any. Its next install there writes its actions ahead of its keys, over the old action
  /// words: a packet goes from its old result to none, and from none to its new one.
  bool eraseRestoredFirst(const Reply& reply);
  /// The run that `placeBeforeStart` gives; with `granted`, its first place where those entries,
  /// in order, hold what the unit would write there.
  std::optional<U32> matchRestored(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                                   const Entries* granted);
  /// What the unit's entries on the FAP carry in place of a port, as `matchRestored` compiles them.
  std::optional<FapPortId> restoredLabel(FapId fapId, FapPortId fapPortNo) const;
  /// The database that serves the ACL's requests on the FAP (`requestDb`).
  AradTcam::Database entryDb(FapId fapId) const { return requestDb(fapId); }

  // Freeing entries and releasing interfaces (entries/AclRelease.cpp). `belongsToAnother` says that
  // another ACL has taken the interface over, so that its settings in the chip are to stay.

  VornAclStatus freeEntries();
  VornAclStatus freeFapEntries(FapId fapId);
  VornAclStatus freeIntfEntries(Wevin::IntfId intf, Wevin::IntfId logicalIntf,
                                bool belongsToAnother);
  /// Acts on `fapId` alone with `fromFap`, and otherwise on every FAP.
  virtual VornAclStatus freeSviEntries(Wevin::IntfId intfId, bool belongsToAnother, FapId fapId,
                                       bool fromFap);
  /// The release operations also delete a FAP's state when its last interface goes.
  VornAclStatus releaseIntf(Wevin::IntfId intf, Wevin::IntfId logicalIntf);
  virtual VornAclStatus releaseIntfs();
  virtual VornAclStatus releaseSvi(Wevin::IntfId intf, FapId fapId, bool fromFap);
  VornAclStatus releaseSvis();
  void clearSharingState();
  /// Frees the entries and deletes the rules; with `release` also the interfaces and the FAPs.
  void doCleanup(bool release);

  // VLAN membership and the L3 agent's routes (entries/AclVlans.cpp)

  /// The FAPs on which the ACL serves the VLAN.
  SchanAccel::Fapmask vlanFapmask(Bridging::VlanIdOrNone vlan) const;
  /// The SVI's state on a FAP that holds it.
  Mox::Ptr<SviInfo> existingSvi(FapId fapId, Wevin::IntfId svi) const;
  /// Takes a VLAN that has left the FAP off it, unless the second pass of the restore is yet to
  /// decide about the SVI.
  void leaveSviFap(FapId fapId, Wevin::IntfId svi);
  /// Whether a cold start gives the ACL its number on a FAP in the order of its VLANs there, at
  /// the first of them (`vlanOrder`): the ingress ACLs of sub-interfaces, whose VLANs it places
  /// in their order once their interfaces are known, and the egress IPv6 ACLs of VLAN interfaces
  /// and sub-interfaces, which it serves after those of the routed ports of their pool.
  bool servedInVlanOrder() const;
  /// The lowest of the ACL's VLANs on the FAP, none where it has none there.
  std::optional<U32> vlanOrder(FapId fapId) const;
  /// The SVI of `vlan` joins the FAP, as when the VLAN gains a member there.
  void joinSviFap(FapId fapId, Wevin::IntfId svi, Bridging::VlanId vlan);
  void handleIntfVlanId(Wevin::IntfId intf, Bridging::VlanIdOrNone oldVlanId,
                        Bridging::VlanIdOrNone newVlanId, SchanAccel::Fapmask fapmask);
  virtual void doHandleVlanMemberFaps(SchanAccel::Fapmask newVlanFapmask, Bridging::VlanId vlan);
  /// Withdraws the VLAN's egress IPv6 route; without `force`, not while the VLAN is blocked.
  void removeRoute(Bridging::VlanIdOrNone vlan, bool force);
  bool routeUpdated(Bridging::VlanIdOrNone vlan) const;
  bool l3floodPortUpdated(Bridging::VlanIdOrNone vlan) const;

  // Blocking ports and VLANs (entries/AclBlocks.cpp). Blocks are counted, and never reach the
  // shadow.

  VornAclStatus blockIntf(Wevin::IntfId intf, bool block);
  /// The bindings that select the ACL by routing: of VLAN interfaces and sub-interfaces, that of
  /// its VLAN or those that it is shared by; and for an egress IPv6 ACL of ports, the ports bound
  /// to it. A place whose binding stands otherwise would not open again.
  std::vector<Acl::IntfAclKey> routedPlaces() const;
  /// Closes on the FAPs what the egress ACL filters, as a cold start does: what is routed out of
  /// its interfaces is dropped at the ports by which it leaves, each until its binding is in
  /// (acl/AradAclSmClosedPorts.cpp).
  void closeRoutedOut(const SchanAccel::Fapmask& fapmask) const;
  /// The same on the FAPs where a warm start still holds entries of the ACL, for an edit that
  /// lets its old version go first: a packet that it leaves to them, or that its new one meets
  /// only after them, would meet the version of before the start again until they are erased.
  void closeWhereOwnHeld() const;
  /// As the end of a warm start erases what the chips held, on the FAPs where an egress IPv6 ACL
  /// of ports whose ports selected entries before the start has not had its own yet (its request
  /// waits for a bank, or behind one that does): the held entries that its ports select there go
  /// on filtering until its own are written (`keepHeld`, `eraseHeldPastRestore`). Where a request
  /// of the FAP waits for the room that held entries leave (`roomAwaitedOn`), or its ports selected
  /// another's, they are closed instead: they would meet none. A request that adopts its held
  /// entries has them already.
  void keepOrCloseWhereEntriesToCome(
      const SchanAccel::Fapmask& roomAwaitedOn,
      const std::function<void(FapId, std::function<bool(const Entry&)>)>& keepHeld) const;
  /// The FAPs where its request waits for banks that may come only as the held entries go.
  const SchanAccel::Fapmask& heldRoomAwaitedOn() const { return heldRoomAwaitedOn_; }
  /// Whether the end of the restore left entries held for the ACL on the FAP.
  bool holdsPastRestore(FapId fapId) const;
  /// Erases the entries that the end of the restore left held for the ACL on the FAP, in the
  /// shadow and then the chip, the last first, once its own are written there or it leaves the FAP.
  void eraseHeldPastRestore(FapId fapId);
  /// Where its entries are refused on the FAP: its ports there leave the id that they took over
  /// at the end of the restore, as a refused ACL's select none, and the held entries go.
  void refusedPastRestore(FapId fapId);
  VornAclStatus installBlockVlanEntry(Bridging::VlanIdOrNone vlan);
  VornAclStatus installInvalidBlockVlanEntry(Bridging::VlanIdOrNone vlan);
  VornAclStatus doCreateVsiProfileCmds(Bridging::VlanIdOrNone vlan, VsiProfile profile,
                                       const SchanAccel::Fapmask& cmdmask);

  // Writing entries to one FAP (entries/AclInstall.cpp)

  VornAclStatus installHwEntries(const SchanAccel::Fapmask& cmdmask,
                                 const FapPortInfo& fapPortInfo);
  VornAclStatus installInvalidHwEntries(const SchanAccel::Fapmask& cmdmask,
                                        const FapPortInfo& fapPortInfo);
  /// These three write a single entry straight to the chip, past the shadow.
  void installHwEntry(const Mox::Ptr<RuleInfo>& rule, U8 bankNo, U16 offset, FapPortId fapPortId,
                      const SchanAccel::Fapmask& cmdmask);
  void installInvalidHwEntry(U8 bankNo, U16 offset, const SchanAccel::Fapmask& cmdmask,
                             bool finalEntry);
  void programHwEntryAndAction(U8 bankNo, U16 offset, const SchanAccel::Fapmask& cmdmask,
                               const Mox::Ptr<TcamHwEntry>& key, const Mox::Ptr<RuleInfo>& rule,
                               const Mox::Ptr<TcamHwAction>& action);

  // What only some kinds have

  /// The key of a QoS or control-plane class ACL; null for any other.
  virtual const AradAclQosKey* shadowQosKey() const { return nullptr; }
  /// Checks a rule's action just before it is encoded for the FAP.
  virtual void updateDropAction(FapId, const Mox::Ptr<TcamHwAction>&) {}
  /// Whether the rule's entry is to stay invalid on the FAP.
  virtual bool skipRuleEntry(FapId, U32 /*ruleId*/) { return false; }
  virtual PolicerIndex updatePolicerAction(FapId, U32 /*ruleId*/, const Entry&) {
    return PolicerIndex::invalid;
  }
  virtual VornAclStatus updateHwPolicer(const SchanAccel::Fapmask&, const FapPortInfo&,
                                        bool /*update*/) {
    return VornAclStatus::success;
  }
  virtual void freePolicers(FapId) {}
  virtual void deletePolicerFapInfo(FapId) {}

  // Making rules (compile/AclRules.cpp). Each rule takes the next number. A call that fails leaves
  // what it has made so far; the caller decides what becomes of the ACL.

  /// Expands a configured rule into any number of rules. One with a payload match makes none in a
  /// database without UDFs.
  Kyt::AclCreateError createIpAclRule(const Acl::IpRuleConfig& ipRule,
                                      const Acl::Ip6RuleConfig& ip6Rule, Acl::AclType aclType,
                                      const Acl::UniqueId& aclRuleId);
  Kyt::AclCreateError createMacAclRule(const Acl::UniqueId& aclRuleId,
                                       const Acl::MacRuleConfig& macRule);

  /// Makes the next rule with its action. The caller gives it its key and counts it.
  VornAclStatus createRuleAndAction(Acl::Action action, const Acl::UniqueId& aclRuleId, bool log,
                                    bool fragRule);
  /// These make one rule, or fail and make none.
  Kyt::AclCreateError createIpHwRule(const Mox::Ptr<Ipv4v6RuleInfo>& iprule);
  Kyt::AclCreateError createMacHwRule(const Acl::MacRuleConfig& macRule,
                                      const Acl::UniqueId& aclRuleId,
                                      const Mox::Ptr<AdditionalRuleInfo>& additional = nullptr);
  /// These two leave the action to the caller.
  Kyt::AclCreateError createMplsHwRule(const Mox::Ptr<MplsRuleInfo>& mplsRule);
  Kyt::AclCreateError createTtHwRule(const Mox::Ptr<TtRuleInfo>& ttRule);
  VornAclStatus createMlagRule();

  // Rules that no configuration holds (compile/BuiltInRules.cpp)

  /// Closes the ACL with the rule that denies everything.
  Kyt::AclCreateError createDropHwRule();
  Kyt::AclCreateError createIpDropHwRule();
  Kyt::AclCreateError createMacDropHwRule();
  void createBlockIntfEntry();
  void createLoopProtectRule(Wevin::EthAddr source);
  /// With the zero address the rule does not snoop.
  void createVxlanRoutingPembMacSnoopRule(Wevin::EthAddr source);
  void updateVxlanRoutingPembMacSnoopRule(Wevin::EthAddr source);

  // Range checkers (compile/RangeCheckers.cpp)

  /// Takes the rows that the rule's port ranges need. When both sides need one and only one gets
  /// it, the answer still names that row, but it has been given back.
  L4RangeChecker useRangeChecker(const Mox::Ptr<Ipv4v6RuleInfo>& iprule);
  bool useIpLenRangeChecker(const Mox::Ptr<Ipv4v6RuleInfo>& iprule) const;
  /// Whether a rule of the present rules asked for a row and found none free, and matches its
  /// ports with more entries: built again once a row is free, it would take fewer.
  bool rangeCheckerWanted() const { return rangeCheckerWanted_; }
  /// Whether a row is free now that a rule of this ACL's database could take.
  bool rangeCheckerFree() const;
  /// The only rows that the rules may take, as they are built over entries that name them: those
  /// of the record while the ACL is being restored, those of the old rules while an abandoned
  /// edit's old version is built again. Null where any row may be taken.
  std::optional<U32> rowsToTakeAgain() const;
  /// Whether its rules wanted a row, one has come free since and is free now, and the ACL stands
  /// installed as an edit beside itself would find it (`editableBeside`): built again, it would
  /// take fewer entries (`RangeCheckerWaits`).
  bool takesFreeRangeChecker() const;

  // The key fields that select the ACL (compile/AclKeyFields.cpp)

  /// Adds them, and the database's prefix, to a rule's key.
  virtual void compileRuleKey(const Mox::Ptr<TcamHwEntry>& key, FapPortId fapPortNo, FapId fapId);
  /// The encoded key of each rule on the FAP, as the install writes it; null for a rule that the
  /// FAP gives an invalid entry.
  std::vector<Mox::Ptr<TcamHwEntry>> compiledKeys(FapId fapId, FapPortId fapPortId);
  AradTcam::TcamQualifier fapPortIdQualifierInKey(FapId fapId) const;
  AradTcam::TcamQualifier vlanIdQualifierInKey() const;
  /// The name under which the ACL's policy id is kept.
  Mox::String8 getPolicyIdKey() const;

  // Payload matches (compile/Udfs.cpp)

  /// The set of UDFs that count this ACL among their holders.
  MOX_ORDERED_VALUES(AradTcam::UdfKey, bool, udfKey);
  Mox::Ptr<AradTcam::UdfConfigDir> udfConfigDir() const;
  Mox::Ptr<AradTcam::UdfStatusDir> udfStatusDir() const;

  /// Finds or claims the UDFs for one payload word; false when the copy engines have run out.
  bool allocateUdf(const Acl::PayloadValue& payload, bool headerStart);
  /// For an ACL that is about to go: `udfKey` is left as it is.
  void freeAllUdf();
  /// For rules whose entries have just been erased: lets go of their fields, and of the retired
  /// ones, once the ring has written what is queued now, and empties `udfKey`.
  void releaseUdfsAfterRing();
  /// At an edit beside the old entries: takes the old rules' fields out of `udfKey`, still held,
  /// so that the new rules share those that read the same words and take free engines for others.
  std::vector<AradTcam::UdfKey> setUdfsAside();
  /// Gives the set-aside fields back to `udfKey`, for an edit that does not go beside after all.
  void takeUdfsBack(const std::vector<AradTcam::UdfKey>& aside);
  /// The old rules' fields, let go of once the old entries are erased on every FAP and the ring
  /// has written that.
  void retiredUdfsIs(std::vector<AradTcam::UdfKey> aside);
  void releaseRetiredUdfs();
  /// While rules are compiled on trial, a payload word that finds no engine is not logged: the
  /// caller tries again otherwise.
  bool udfTrial() const { return udfTrial_; }
  void udfTrialIs(bool trial) { udfTrial_ = trial; }
  void writePmfInstruction(const Mox::Name& name, const SchanAccel::Fapmask& fapmask,
                           AradTcam::PmfInstruction::Size size, const AradTcam::PmfCe& ce,
                           const AradTcam::PmfInstructionValue& value);
  /// Adds the rule's payload matches to its key.
  virtual void compileUdfRuleKey(const Mox::Ptr<TcamHwEntry>& key, const Mox::Ptr<RuleInfo>& rule);

  // Rule counters (compile/RuleCounters.cpp)

  void removeCounters(const SchanAccel::Fapmask& fapmask);
  void removeEgressAclCounter(RuleCounterInfo& counters, FapId fapId);

  // Where the rules lie (compile/EntryLookup.cpp). The port counts only if it has its own entries.

  /// Bank 0 with offset `noEntryOffset` when the rule has no entry.
  Entry getTcamEntryForRuleId(FapId fapId, FapPortId fapPortId, RuleIndex ruleIndex) const;
  /// `RuleIndex::invalid` when the entry is not the ACL's.
  RuleIndex getRuleIdForTcamEntry(FapId fapId, FapPortId fapPortId, const Entry& entry) const;
  static constexpr U16 noEntryOffset = 0xFFFF;

  // The shadow's writers (shadow/). `update` is true to install and false to remove.

  virtual VornAclStatus updateHwShadowAclInfo(const SchanAccel::Fapmask& cmdmask,
                                              const FapPortInfo& fapPortInfo);
  virtual VornAclStatus updateHwShadowTcamEntries(const SchanAccel::Fapmask& cmdmask,
                                                  const FapPortInfo& fapPortInfo, bool update,
                                                  const Mox::Ptr<Entries>& entriesToClear);
  virtual VornAclStatus updateHwShadowTcamActionEntries(const SchanAccel::Fapmask& cmdmask,
                                                        const FapPortInfo& fapPortInfo, bool update,
                                                        const Mox::Ptr<Entries>& entriesToClear);
  virtual VornAclStatus updateHwTcamEntries(const SchanAccel::Fapmask& cmdmask,
                                            const FapPortInfo& fapPortInfo, bool update);
  virtual VornAclStatus updateHwTcamActionEntries(const SchanAccel::Fapmask& cmdmask,
                                                  const FapPortInfo& fapPortInfo, bool update);
  virtual void updateCounterActionIngress(U32 ruleId, FapId fapId, U32 offset, U32 bank);
  void updateCounterActionEgress(U32 ruleId, FapId fapId);
  /// Gives each rule that went to the shared egress counter on the FAP while a restore held the
  /// free ones a counter of its own, as long as the pool has one, and rewrites its actions.
  void giveOwnCounters(FapId fapId);

  // The ACL's record in the shadow (shadow/AclRecords.cpp)

  /// Finds or takes `aclInfoIndex`. Fails, changing nothing, when all records are in use.
  VornAclStatus getHwShadowIndex();
  void releaseHwShadowIndex();
  /// Records that the ring has written the entries to the mask's one FAP.
  void aclEntriesInstalled(const SchanAccel::Fapmask& cmdmask);
  void aclEntriesUninstalled(const SchanAccel::Fapmask& cmdmask);
  /// Deletes the record with its last FAP.
  void removeFromHwShadowAclInfo(FapId fapId);
  void deleteHwShadowAclInfo();
  /// The rows of the L4 operations table that the rules use, and those that the record names.
  U32 l4OpsUsed() const;
  U32 l4OpsUsedFromHwShadow() const;
  /// For tests: overwrites the record's state on those FAPs, with any number.
  void tamperAclState(const SchanAccel::Fapmask& fapmask, U8 aclstate);

  // The restore after a restart (shadow/restore/)

  /// Rebuilds a new ACL from its record, on every FAP where that can be done. Fails when there is
  /// none; the caller then deletes the record and the ACL. An ACL edited meanwhile whose FAPs went
  /// only for want of interfaces stays without FAPs (`restoredWithoutPlaces`).
  virtual VornAclStatus restoreFromHwShadow(U16 aclInfoIndex);
  /// Whether the restore found the version only in its record: it held entries on FAPs that no
  /// interface of it keeps, and the configuration has another version meanwhile. Should that be
  /// refused it is kept as any restored version is, and its interfaces are closed where they come
  /// (`FapInfo::closeForKeptVersion`); otherwise it goes, or is edited, as one with entries does.
  bool restoredWithoutPlaces() const { return restoredWithoutPlaces_; }
  /// The number that the ACL had on the FAP; 0 when it had none, or the shadow has lost it.
  U16 recordedAclNum(FapId fap) const;
  /// Whether the shadow holds all of the ACL's entries for the FAP, completely written.
  bool entriesRestorable(FapId fap) const;
  /// Hands the ACL's entries to the entry manager. Otherwise erases them from the shadow, and
  /// fails.
  VornAclStatus restoreEntries(FapId fap, bool informEntryMgr);
  /// Keeps the egress counters that the FAP's restored entries name from being handed out before
  /// `restoreCounters` gives them back to their rules, or the restore ends.
  void holdRestoredCounters(FapId fap, const Entries& entries, U32 nofEntries) const;
  /// Takes from the FAPs' pools the egress counters that a version kept without rules
  /// (`holdRestored`) counts in, which the end of the restore would otherwise hand out, and gives
  /// a FAP's back once its entries are erased.
  void takeKeptCounters();
  void giveKeptCounters(FapId fap);
  /// Finds each rule's counter again on the FAPs whose entries are installed. The other FAPs take
  /// theirs as they install. What the counters hold now is never reported.
  void restoreCounters(const SchanAccel::Fapmask& fapmask);

 protected:
  ~AradAclData() override;

  /// Chooses how the TCAM key selects the ACL. A kind calls its own at the end of its constructor.
  virtual void handleInitialized();

  /// The database that serves the ACL's requests on the FAP: the one that shares its entries, if
  /// any. On a FAP that does not know the database there is none.
  AradTcam::Database requestDb(FapId fapId) const;
  /// Files the request `id`, which the caller has entered in its feature's table.
  Mox::Ptr<Request> fileRequest(U32 id, AradTcam::Database db, FapId fapId, FapPortId fapPortNo,
                                U16 nofEntries, const Mox::Ptr<Entries>& entries);

 private:
  /// Drops the rules of the present version, their counters and what they asked for, as a version
  /// kept without rules has none.
  void forgetRules();
  VornAclStatus svisProcessed(const FapInfo& fap) const;
  /// While the count of the peers' changes stands, an SVI that was through and has not changed is
  /// through still. This brings the FAP's list of the SVIs that are not through up to date from
  /// those that changed; false when only a walk over all of them can, during a restore or once the
  /// count has moved.
  bool lookAtSvis(const FapInfo& fap) const;
  void walkSvis(const FapInfo& fap) const;
  /// Whether a peer has yet to do its share for the SVI, which then becomes `awaitedSvi_`.
  bool awaitsPeers(const SviInfo& si) const;
  /// Whether `awaitedSvi_` still awaits its peers; the walk answers for the others.
  bool stillAwaitsPeers() const;

  /// The key info of the rule numbered `nofRules`, which is made if it is not there yet.
  Mox::Ptr<RuleKeyInfo> nextRuleKeyInfoIs(RuleType ruleType, AradTcam::Database db);

  /// The answer that holds the FAP's entries, or the port's if it has its own; null before it came.
  Mox::Ptr<Reply> replyFor(FapId fapId, FapPortId fapPortId) const;
  /// The same for the writers, whose mask has one FAP.
  Mox::Ptr<Reply> replyToWrite(const SchanAccel::Fapmask& cmdmask,
                               const FapPortInfo& fapPortInfo) const;
  /// Whether the entries to be installed lie after the restored entries that a warm start still
  /// holds, or apart from them, as those of a unit built anew that changed meanwhile do.
  bool liesAfterRestoredEntries(const SchanAccel::Fapmask& cmdmask,
                                const FapPortInfo& fapPortInfo) const;
  /// Copies the actions of the entries to be installed from the shadow to the chip, ahead of their
  /// keys and outside the shadow record's states.
  void copyActionsAhead(const SchanAccel::Fapmask& cmdmask, const FapPortInfo& fapPortInfo);
  AclInfoState shadowState(FapId fapId) const;
  /// The entry of each rule.
  std::vector<Entry> ruleEntries(const Reply& reply) const;
  void writeRuleKeys(FapId fapId, FapPortId fapPortId, const std::vector<Entry>& entries);
  /// `reuse` as in `RuleKeyInfo::buildKey`.
  Mox::Ptr<TcamHwEntry> compiledKey(FapId fapId, FapPortId fapPortId, U32 ruleId,
                                    const Mox::Ptr<const AradTcam::TcamDbInfo>& layout,
                                    const Mox::Ptr<TcamHwEntry>* reuse = nullptr);
  void writeRuleActions(FapId fapId, const std::vector<Entry>& entries);
  void eraseKeys(FapId fapId, const std::vector<Entry>& entries);
  /// Records in the shadow who holds the entry; 0 frees it.
  void entryOwnerIs(FapId fapId, const Entry& entry, U16 owner);
  /// The same for each of the entries, with a store for each run of them that lie one after
  /// another in a bank.
  void entriesOwnerIs(FapId fapId, std::span<const Entry> entries, U16 owner);
  bool egressIp() const { return direction_ == Acl::AclDirection::out && type() == Acl::ip; }
  bool egressIp6() const { return keyEgress() && type() == Acl::ipv6; }

  /// The old version's rules during an edit beside it, which keep their range checkers until its
  /// entries are gone; and its version, for an edit that is abandoned.
  std::vector<Mox::Ptr<RuleInfo>> retiredRules_;
  U64 retiredVersion_ = 0;
  /// The old version's payload fields during an edit beside it (`retiredUdfsIs`).
  std::vector<AradTcam::UdfKey> retiredUdfs_;
  bool udfTrial_ = false;
  /// An abandoned edit is to find its counters again once the rules are built again.
  bool countersToFind_ = false;
  /// While the rules of an abandoned edit's old version are built again over the entries that the
  /// chips hold, the range checkers that those rules had: they take no others.
  std::optional<U32> keptL4Rows_;
  /// The old version is the one that the restore found, which has no rules here; and the range
  /// checkers that its entries use, held until they are erased.
  bool restoredEdit_ = false;
  U32 retiredL4Rows_ = 0;
  /// Whether the entries that the restore found, without rules, are whole on every FAP. With
  /// `keeping`, a FAP that a refused version brought, which holds and asks for nothing, may be
  /// among them.
  bool restoredAsFound(bool keeping = false) const;
  /// What the ports of the FAP selected before the start: the policy id that all of them had, 0
  /// where they differ or one had none; and whether one was found closed, when it selected
  /// nothing.
  struct SelectedBeforeStart {
    U32 id = 0;
    bool closed = false;
  };
  SelectedBeforeStart selectedBeforeStart(const FapInfo& fap) const;
  /// Whether the start holds entries of the ACL's under the FAP's number, which its ports there
  /// selected before the start (`keepChipEntries`).
  bool selectsHeldEntries(const FapInfo& fap) const;
  /// Whether a port that the configuration binds the ACL to, on `onFap` where given, was filtered
  /// before the start: by entries that the start holds under the id that its VLAN selected,
  /// whichever ACL takes it now, or closed for a kept version.
  bool placesFilteredBeforeStart(std::optional<FapId> onFap = std::nullopt) const;
  /// Whether the port by which `intf` leaves is closed out for this ACL's place there: by a closing
  /// that waits for the place, or by a hold, which names no place, where no egress ACL of another
  /// type is bound to `intf` whose kept version may be the one that holds it.
  bool closedOutFor(Wevin::IntfId intf, FapId fapId, FapPortId port) const;
  /// Whether a held entry's key carries the FAP's number, or `id`, as the egress IPv6 policy id.
  static std::function<bool(const Entry&)> heldUnderNumberOf(const FapInfo& fap);
  std::function<bool(const Entry&)> heldUnderNumber(FapId fapId, U32 id) const;
  /// Whether `entries` begin before the last of the entries that a warm start still holds under
  /// the FAP's number: a version written around them (`heldEntriesFor`).
  bool liesBeforeOwnHeld(const FapInfo& fap, const Entries& entries) const;
  /// The entries held on the FAP that no port bound now to another such ACL selected before the
  /// start: the end of the restore erases them, unless this ACL takes them back.
  U32 heldForNoOther(const FapInfo& fap) const;
  /// Counts the range checkers that the restored entries use, which their record lists, as held.
  void holdRestoredRanges();
  /// Lets them go: to the chips, or while a restore lasts only in the count.
  void releaseHeldRanges(bool toChips);
  bool writtenAtRestore_ = false;
  /// Set only while `heldUnderIdIsAnothers` compiles the keys that it looks for.
  U16 triedPolicyId_ = 0;
  std::map<FapId, U16> idsLeftToOwners_;
  bool heldRestored_ = false;
  bool keptOpened_ = false;
  /// The FAPs whose next install writes the actions ahead of the keys.
  std::set<FapId> actionsAheadOnce_;
  SchanAccel::Fapmask heldRoomAwaitedOn_;
  bool restoredWithoutPlaces_ = false;
  /// The pool positions that the kept version's entries count in, by FAP.
  std::map<FapId, std::vector<U32>> keptCounters_;
  bool rangeCheckerWanted_ = false;
  /// `RangeCheckerWaits::rowsFreed` when a rule last found no row.
  U64 rangeCheckerWantedAt_ = 0;

  /// Where `aclProcessed` last had to wait. It is asked after each of the peers' answers, and would
  /// otherwise walk through all the earlier ones every time.
  mutable std::optional<std::pair<FapId, Wevin::IntfId>> awaitedSvi_;
};

}  // namespace Hardware::Vorn::AradAcl
