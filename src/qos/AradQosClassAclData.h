#pragma once

#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "engines/QosData.h"
#include "entries/AradAclData.h"

namespace Hardware::Vorn::AradAcl {

class AradQosClassAclData;
class AradQosCommonData;
class AradQosPolicerClassData;
class IntfInfo;
class PdpDatabase;
class VlanToQosInfo;
enum class AradQosPolicerStatus : U8;

/// The type in a class ACL's `Kyt::AclKey`, which has none for MPLS and tunnels.
inline Acl::AclType aclKeyTypeOf(AclTypes type) {
  return type == AclTypes::ipType || type == AclTypes::ipv6Type ? type.aclType() : Acl::mac;
}

/// The class ACLs of one policy-map. They act as one: on a FAP they have one number, and a class
/// that is in several of them has one policer.
class PMapKeyAradAclData : public Mox::PtrInterface {
 public:
  explicit PMapKeyAradAclData(Kyt::QosPolicyMapKey pmapKey) : pmapKey_(std::move(pmapKey)) {}

  MOX_CONST(Kyt::QosPolicyMapKey, pmapKey);
  /// The helper owns the members, and takes each out before it drops it.
  MOX_ORDERED_VALUES(AradAclQosKey, AradQosClassAclData*, aradAclQosData);
  void aradAclQosDataIs(AradQosClassAclData* member);
};

/// The rules of all classes of one policy-map that lie in one TCAM database. The rules of a class
/// are consecutive, and carry its marking, its policer and its counter.
class AradQosClassAclData : public AradAclData {
 public:
  AradQosClassAclData(Kyt::AclKey key, U64 aclVersion, AradTcam::Database dbType,
                      Mox::Ptr<EntryRequest> entryReq, Mox::Ptr<AradAclCommonData> aacd,
                      bool shared, AclFeature feature, AradAclQosKey aradAclQosKey,
                      Mox::Ptr<AradQosCommonData> aqcd, Mox::Ptr<const PdpDatabase> pdpDatabase);

  MOX_CONST(AradAclQosKey, aradAclQosKey);
  MOX_CONST(Mox::Ptr<AradQosCommonData>, aqcd);
  /// Null under the helper that has no control-plane policy.
  MOX_CONST(Mox::Ptr<const PdpDatabase>, pdpDatabase);
  /// Whether the configuration has claimed the ACL, which a restored one is waiting for.
  MOX_ATTRIBUTE(bool, replayed);
  /// Whether a class has one counter for all ACLs of the map.
  MOX_ATTRIBUTE(bool, shareCounterIndexWithBuddy);
  MOX_ENTITIES(Kyt::QosClassDataKey, AradQosPolicerClassData, aqpcData);
  MOX_ATTRIBUTE(Mox::Ptr<PMapKeyAradAclData>, aradAclBuddyData);

  // The ACL among the others (AradQosClassAclData.cpp)

  const AradAclQosKey* shadowQosKey() const override { return &aradAclQosKey_; }
  Mox::Ptr<Request> addRequest(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                               const Mox::Ptr<Entries>& entries) override;
  void deleteRequest(U32 id) override;
  /// All types draw on the IPv4 pool.
  Acl::AclType ipkgvType() const override { return Acl::ip; }
  U16 getBuddyDataIpkgv(FapId fapId) const override;
  /// A map selected by a policy id (that of a VLAN interface, a sub-interface or a routed port that
  /// shares their entries) leaves out the ports that have a map of their own: its entries match
  /// only traffic whose port selects no map, so that the port's map marks it whichever came first.
  void compileRuleKey(const Mox::Ptr<TcamHwEntry>& key, FapPortId fapPortNo, FapId fapId) override;

  /// The state of the interface's port; null when the ACL is not on it.
  Mox::Ptr<IntfInfo> portInfo(Wevin::IntfId intfId) const;
  /// Whether the interface, or its port-channel, is bound through its port. A port that selects the
  /// ACL by its number has only one such interface, so this also enters it on a restored port.
  bool intfMapping(Wevin::IntfId intfId, Wevin::IntfId lagIntf);
  /// The ACL's state on the FAP, with a number. Null when the FAP has failed, now or before.
  /// A map selected by a policy id first takes the id that `intf` had before a warm start, if
  /// that is free: the map then finds its old entries as they are.
  Mox::Ptr<FapInfo> joinFap(FapId fapId, Wevin::IntfId intf);
  void takePolicyIdBeforeStart(FapId fapId, Wevin::IntfId intf);
  /// At a warm start, takes the policy id that the start keeps for `intf`
  /// (common/WarmStartHolds.h).
  void claimKeptPolicyId(FapId fapId, Wevin::IntfId intf);
  /// A map of VLAN interfaces waits on the FAP, without an id, for the one that it takes over from
  /// another map once the tunnel agent has withdrawn it from that map's interfaces.
  void awaitTakeOver(FapId fapId);
  VornAclStatus delFapInfo(FapId fapId) override;
  /// Whether the map waits on the FAP for the id that it takes over (`awaitTakeOver`).
  bool awaitsTakeOver(FapId fapId) const;
  /// Sets the state of the FAP with all its ports and SVIs.
  void stateOnFapIs(FapId fapId, EntriesState state);
  /// A port that selects a QoS map by number must also have the chip run the QoS program.
  bool needsPtcProfile() const { return feature() == featureQos && keyType() == keyTypePkgv; }
  /// A QoS map of ports, or a control-plane map: its class ACLs share a number on the FAP, which
  /// the port selects once all of them are in there.
  bool selectsPortNumber() const {
    return (feature() == featureQos || feature() == featurePdp) && keyType() == keyTypePkgv;
  }
  /// Whether a warm start keeps the map's number of a FAP for the interfaces that had it, so that
  /// one bound elsewhere meanwhile waits: the port map number of a map of ports, the policy id of
  /// a map of sub-interfaces and routed ports.
  bool keepsNumbersAtWarmStart() const {
    return keyType() == keyTypePkgv || keyType() == keyTypePolicyId;
  }
  /// Whether a map that finds no number of a FAP while a warm start keeps some there waits for
  /// them, and once they are back takes one from a later use, as a cold start gives it: the maps
  /// that keep theirs, and those of VLAN interfaces, which a cold start serves before them. A VLAN
  /// interface's map that took a kept id at once would have the interface that had it, which
  /// selects it until its own map takes another, mark by the VLAN interface's entries, and the
  /// VLAN meet the entries that the start holds under it.
  bool waitsForKeptNumbers() const {
    return keepsNumbersAtWarmStart() || keyType() == keyTypePolicyIdSvi;
  }
  /// Does nothing unless `needsPtcProfile`.
  void programPtcProfile(Wevin::IntfId port, bool set);
  /// Gives back the policers that the FAP's interfaces have taken, after a failure there.
  void freeResources(FapId fapId);
  /// Frees the entries and deletes the rules. The class records stay.
  void dropRules();

  // Rules and their actions (QosActions.cpp)

  /// With `internalRuleCMapName` the rule is a class of its own, which does nothing.
  Kyt::AclCreateError addRule(const Kyt::QosClassData& classData, const Acl::IpRuleConfig& rule,
                              const Acl::Ip6RuleConfig& rule6,
                              const AdditionalRuleInfo& additionalRuleInfo,
                              const Mox::Name& internalRuleCMapName);
  /// Gives the rule its class's marking, and counts it into the class.
  void updateActionForAcl(U32 ruleId, const Kyt::QosClassData& classData);
  /// Null when the rule lies in no class.
  Mox::Ptr<AradQosPolicerClassData> classOfRule(U32 ruleId) const;
  /// Whether the classes record the entry of every rule, and not just their first and last.
  bool recordsEveryEntry() const;

  PolicerIndex updatePolicerAction(FapId fapId, U32 ruleId, const Entry& tcamEntry) override;
  void updateCounterActionIngress(U32 ruleId, FapId fapId, U32 offset, U32 bank) override;
  /// The policer or counter of the rule's class on the FAP, which its first rule chooses.
  U64 updateActionIndexHelper(FapId fapId, U32 ruleId, const Entry& tcamEntry,
                              AradTcam::TcamAction action);
  /// Whether the entries hold the actions that the rules would have there, with the policers
  /// and counters that the entries name: a map that a warm start builds again as it was.
  bool holdsActionsAt(FapId fapId, const std::vector<Entry>& entries);
  // These two read the installed entry.
  PolicerIndex getPolicerIndexFromAction(const Entry& tcamEntry, FapId fapId) const;
  CounterIndex getCounterIndexFromAction(const Entry& tcamEntry, FapId fapId) const;

  // VLANs (QosVlans.cpp)

  void addQosPolicyKeyToVlan(Bridging::VlanIdOrNone vlan, const SchanAccel::Fapmask& fapmask);
  void removeQosPolicyKeyFromVlan(Bridging::VlanIdOrNone vlan, const AradAclQosKey& aclKey);
  void doHandleVlanMemberFaps(SchanAccel::Fapmask newFapmask, Bridging::VlanId vlan) override;
  /// Whether the map is one that the VLAN's interface is going over from.
  using LeavesVlan = std::function<bool(const AradQosClassAclData&, Bridging::VlanId)>;
  /// The same after the VLAN's FAPs have changed. A failed FAP then counts only while one of the
  /// ACL's VLANs is on it. For a VLAN that `leaves`, only the FAPs that it leaves change.
  void followVlan(const VlanToQosInfo& qosInfo, const LeavesVlan& leaves);

  // An edit written beside the old version (QosEdits.cpp). The old entries keep their classes,
  // policers and profiles until they are erased; the new classes take policers of their own, after
  // the places of their new entries, and profiles beside the old ones where their rates differ.

  /// The control-plane map too: its classes' counters are numbered after the places of their first
  /// entries as the policers are, so a class counts from 0 after an edit, as a map written anew
  /// did.
  bool writesEditsBeside() const override { return true; }
  /// Whether `setOldVersionAside` would begin: every FAP has its entries and policers installed;
  /// during a warm start they may also be restored ones whose ports the restore is still to claim
  /// or drop (`takeRestoredPolicers`).
  bool oldVersionSettable() const;
  /// On each FAP where the restore has claimed none of the ports yet, the old classes take the
  /// policers that the restored entries name, as the first port would: an edit then holds them
  /// until those entries have gone, rather than leave them to the end of the restore, which
  /// frees what nobody holds.
  void takeRestoredPolicers();
  /// Sets the installed entries and the classes aside as the version to retire, and takes
  /// `newVersion`, whose rules come next. False, changing nothing, unless `oldVersionSettable`.
  /// On a FAP with restored ports still to be claimed, the new entries wait for the end of the
  /// restore (`askBesideRestored`), as those of a version that changed while the agent was down:
  /// the ports that it drops share the number, and the new entries would mark them meanwhile.
  bool setOldVersionAside(U64 newVersion);
  /// Whether the new entries on the FAP wait for the end of the restore. Its ports take their
  /// uses of the new policers when the entries are asked for, not when they are claimed.
  bool besideRestoredOn(FapId fapId) const { return besideRestored_.fapId(fapId); }
  bool besideRestored() const { return !besideRestored_.empty(); }
  /// The maps that ports select by number, a port's QoS map and the control-plane map: an edit made
  /// while the agent was down leaves their restored entries selected, by the same number, until the
  /// new ones are written after them.
  bool editsRestoredBeside() const override { return keyType() == keyTypePkgv; }
  /// The same as `setOldVersionAside` for the version that the restore found. The new entries
  /// are asked for at the end of the restore (`askBesideRestored`): until then the restored ones
  /// mark every port that they had, and one that the configuration no longer binds leaves them
  /// before the new ones are written. False, changing nothing, unless every FAP came back whole
  /// (`restoredEditable`).
  bool setRestoredVersionAside(U64 newVersion);
  /// Whether the new version waits for the end of the restore. Its ports take their uses of the
  /// new policers when its entries are asked for, not when they are claimed.
  bool restoredVersionAside() const { return restoredVersionAside_; }
  /// Once the restore has dropped the ports that nobody claimed: `askBeside` for the ports that
  /// are left, on every FAP of a restored version set aside, else on those that waited.
  void askBesideRestored(const EntryManagers& managers);
  /// Also while a warm start holds entries selected by a policy id in the database on the FAP: a
  /// map that changed meanwhile lies before them where there is no room after them.
  bool writesActionsAhead(FapId fapId) const override;
  /// Nor while such entries are still held in the database on the FAP: they may be selected by
  /// the id that the new version takes.
  bool mayPlaceBeforeRetired(FapId fapId) const override;
  /// Whether the new version's entries are still to be asked for.
  bool asksBeside() const { return asksBeside_; }
  /// Takes the new classes' policers for the interfaces on each FAP, and asks for the new entries:
  /// after the old ones where each FAP has room for both, else once the old ones have gone. The
  /// FAPs that wait for the end of the restore are left to it. Where the ring is still to copy
  /// the old entries to a FAP, the new ones wait for it (`asksOnceRetiringWritten`).
  void askBeside(const EntryManagers& managers);
  /// Clears the selections of the old classes' policers on the FAP, and the profiles that nobody
  /// holds any more.
  void releaseRetiredActions(FapId fapId) override;
  /// The classes of the old version while its entries are still on some FAP.
  const std::vector<Mox::Ptr<AradQosPolicerClassData>>& retiredClasses() const {
    return retiredClasses_;
  }
  /// Whether an interface that another map still holds on the FAP can take this one beside it:
  /// its state there is sound, or it has none yet and would find a number and room.
  bool takesBeside(FapId fapId, const EntryManagers& managers) const;
  /// Whether the interface on the FAP is selected by the entries of this class ACL, or fails
  /// there: no other outcome is to come for it.
  bool settledFor(FapId fapId, Wevin::IntfId intf, Wevin::IntfId logicalIntf) const;
  /// Whether the interface on the FAP, selected by a policy id or a port's number, is marked by the
  /// old entries of an edit still being written: they stay until the new ones are in.
  bool marksBesideEdit(FapId fapId, Wevin::IntfId intf, Wevin::IntfId logicalIntf) const;
  /// A port that goes over from another map takes this map's number, which all its class ACLs
  /// share, once each of them that is on the port has its entries there (or has failed). A port
  /// that the configuration binds to another map never takes it again.
  bool portSelectionHeld(const IntfInfo& ii) const override;
  /// The same for an interface that goes over from another map by its policy id, which the map's
  /// class ACLs share on the FAP: it would lose the other map's marking of the families whose
  /// entries are not yet in chip memory. The tunnel agent applies an id apart from the ring, so
  /// the interface waits for the ring to have written them, and for the map's other class ACLs
  /// that share the id to have their entries there, or to fail. Noted, to be asked for by
  /// `selectHeldPolicyIds`.
  bool holdPolicyIdSelection(FapId fapId, Wevin::IntfId intf, Wevin::IntfId logicalIntf) override;
  /// Has the interfaces that `holdPolicyIdSelection` noted select the map's id where nothing holds
  /// them any more.
  void selectHeldPolicyIds();
  /// Whether another class ACL of the map is on the port, or on the SVI, with that interface.
  bool buddyOn(Wevin::IntfId portIntf, Wevin::IntfId logicalIntf) const;

  // Policers. Each interface on a FAP is one use of them.

  AradQosPolicerStatus allocPolicers(FapId fapId);
  /// In place of `allocPolicers` where the entries were restored.
  AradQosPolicerStatus restorePolicerInfo(FapId fapId);
  /// Whether the reply's entries would have a class take a policer on the FAP that the ring has
  /// not yet let go (`AradQosCommonData::policerReleased`): the reply then waits for the ring.
  bool takesHeldPolicer(FapId fapId, const Reply& reply) const;
  void freePolicers(FapId fapId) override;
  void deletePolicerFapInfo(FapId fapId) override;
  VornAclStatus updateHwPolicer(const SchanAccel::Fapmask& cmdmask, const FapPortInfo& fapPortInfo,
                                bool update) override;
  VornAclStatus updateHwShadowPolicerEntries(const SchanAccel::Fapmask& cmdmask,
                                             const FapPortInfo& fapPortInfo, bool update);
  VornAclStatus updateHwPolicerEntries(const SchanAccel::Fapmask& cmdmask,
                                       const FapPortInfo& fapPortInfo, bool update);

  // The rules of the control-plane policy

  Kyt::AclCreateError addBuiltInRule(Kyt::QosClassData& classData, const RuleKeyInfo& ruleKeyInfo,
                                     const Mox::Name& internalRuleCMapName);
  bool skipRuleEntry(FapId fapId, U32 ruleId) override;
  void updateVxlanPembMacPdpEntry();
  /// Writes the entries anew. A FAP with a restored port that is not claimed yet may lack the rules
  /// or the class records for that, and is left to a later `updateStaleEntries`.
  void updatePdpEntries();
  void updateStaleEntries();

  /// Whether the FAP's pool has a number or id left that this class ACL could take.
  bool numberFree(FapId fapId) const;

  // A number taken from the map that a port leaves (QosBorrowedNumbers.cpp). On a FAP without a
  // free number, a port that alone selects its old control-plane map there may take the new one
  // under the old map's number: the new entries go after the old ones, which hide them until they
  // are erased, the last first, so that each packet goes from its old class to its new one once.
  // The number goes back to the pool with the last of the two maps there.

  /// Whether the old entries of the same number hide these entirely: every class ACL of a
  /// control-plane map ends with its class-default, which matches every packet of its database.
  bool hidesWhatFollows() const { return feature() == featurePdp && selectsPortNumber(); }
  /// Takes `number` on the FAP at the next `allocFapInfo`, rather than one of the pool, with its
  /// entries after `place`.
  void borrowIs(FapId fapId, U16 number, U32 place);
  void borrowDel(FapId fapId) { borrowing_.erase(fapId); }
  /// Notes that `other`, of another map, holds this class ACL's number on the FAP.
  void numberSharedWith(FapId fapId, const Mox::Ptr<AradQosClassAclData>& other);
  /// Whether a class ACL of another map holds this one's number on the FAP.
  bool numberShared(FapId fapId) const;
  /// Writes to the chip, from the shadow, the entries in this database of the maps that hold this
  /// one's number on the FAP, with their policers, ahead of this one's erasure: a restart may have
  /// come before the ring had written them.
  void copySharersToChip(FapId fapId) const;
  /// The place of the last entry on the FAP; none without entries there.
  std::optional<U32> lastPlace(FapId fapId) const;
  std::optional<U32> placeAfterOther(FapId fapId) const override;

 protected:
  ~AradQosClassAclData() override;
  void handleInitialized() override;

 private:
  /// Gives the rule that was just made its action: that of the class, or with a name, none.
  void completeRule(const Kyt::QosClassData& classData, const Mox::Name& internalRuleCMapName);
  /// The policer that the class takes with its first entry there: that of the class in the map's
  /// other class ACLs on the FAP, else the one numbered after the entry's place.
  PolicerIndex policerAt(const AradQosPolicerClassData& aqpc, FapId fapId,
                         const Entry& tcamEntry) const;
  CounterIndex chooseCounter(const AradQosPolicerClassData& aqpc, FapId fapId,
                             const Entry& tcamEntry);
  void addSviToFap(Bridging::VlanId vlan, FapId fapId);
  /// `askBeside` on the FAPs of `faps`.
  void askBesideOn(const EntryManagers& managers, const SchanAccel::Fapmask& faps);
  /// Erases the entries that a warm start holds under the map's id on the FAP where its version
  /// there begins before the last of them: as that version's entries go, its packets would find
  /// the map of before the start again until the end of the restore.
  void eraseOwnHeldAround(FapId fapId);

  /// Whether a class of either version names the policer on the FAP.
  bool policerNamed(FapId fapId, PolicerIndex policer) const;
  /// Whether a class of a buddy on the FAP, of the old version or the new, names the policer.
  bool policerNamedByBuddy(FapId fapId, PolicerIndex policer) const;
  /// Whether the interface on the FAP selects another map's id.
  bool selectsAnotherMap(FapId fapId, Wevin::IntfId logicalIntf) const;
  /// Whether the configuration binds another map to the interface.
  bool leaving(Wevin::IntfId logicalIntf) const;
  /// Whether a class ACL of the map that shares the id has yet to have its entries for the
  /// interface on the FAP, or to fail there.
  bool buddyOnItsWay(FapId fapId, Wevin::IntfId intf, Wevin::IntfId logicalIntf) const;

  /// The records of `aqpcData` by their first rule.
  std::map<U32, Mox::Ptr<AradQosPolicerClassData>> classByStart_;
  /// The classes of the old version while its entries are still on some FAP.
  std::vector<Mox::Ptr<AradQosPolicerClassData>> retiredClasses_;
  bool asksBeside_ = false;
  bool restoredVersionAside_ = false;
  SchanAccel::Fapmask besideRestored_;
  SchanAccel::Fapmask staleFaps_;
  /// The numbers to take on FAPs from the map that a port leaves, with the place to follow.
  std::map<FapId, std::pair<U16, U32>> borrowing_;
  /// The class ACLs of another map that may hold this one's number on a FAP.
  std::map<FapId, std::vector<Mox::Ptr<AradQosClassAclData>>> numberSharers_;
  /// The interfaces whose selection of the map's id waits, each by its FAP, its port or SVI, and
  /// its logical interface, with the version of the ring that writes the entries.
  std::map<std::tuple<FapId, Wevin::IntfId, Wevin::IntfId>, U64> heldPolicyIds_;
};

}  // namespace Hardware::Vorn::AradAcl
