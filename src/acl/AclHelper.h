#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "acl/ReplySm.h"
#include "common/WarmStartHolds.h"
#include "compile/RangeCheckerWaits.h"
#include "engines/AclHelper.h"
#include "entrymgr/VornAclStatus.h"
#include "model/Enums.h"
#include "mox/Loop.h"
#include "net/VlanId.h"
#include "vorn/Fapmask.h"
#include "vorn/Tcam.h"

namespace Acl {
class Config;
class IntfConfig;
}  // namespace Acl

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradAclData;
class DbSm;
class EntryReply;
class EntryRequest;
class FapInfo;
struct NumberWaiter;
struct PoolOnFap;
class VlanFapConfigDir;

/// The TCAM database of the ACLs with this key; none when the chips cannot hold them.
AradTcam::Database getVornTcamDbType(const Kyt::AclKey& aclKey);

/// The chip side of the generic ACL engine. It holds the hardware state of every ACL, and the entry
/// managers of the ACL databases.
class AclHelper : public KytHelper::AclHelper {
 public:
  AclHelper(Mox::Ptr<EntryRequest> entryRequest, Mox::Ptr<EntryReply> entryReply,
            Mox::Ptr<AradAclCommonData> aacd, Mox::Ptr<const VlanFapConfigDir> vlanFapConfig,
            Mox::Ptr<const Acl::Config> aclConfig);
  ~AclHelper() override;

  MOX_CONST(Mox::Ptr<EntryRequest>, entryRequest);
  MOX_CONST(Mox::Ptr<EntryReply>, entryReply);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  MOX_CONST(Mox::Ptr<const VlanFapConfigDir>, vlanFapConfig);
  MOX_CONST(Mox::Ptr<const Acl::Config>, aclConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Acl::IntfConfig>, aclIntfConfig);
  MOX_ENTITIES(Kyt::AclKey, AradAclData, aradAclData);
  MOX_ENTITIES(AradTcam::Database, DbSm, dbSm);
  /// By request id.
  MOX_ENTITIES(U32, ReplySm, replySm);
  MOX_ATTRIBUTE(bool, initialized);

  void doCleanup();

  // Capabilities

  void hwInit() override;
  bool holdsRestoredAcls() const override;
  bool aclSupported(const AclPtrConst& aclData) const;
  bool intfSupportsAcl(Wevin::IntfId intf) const override;
  Mox::Name intfLinecardName(Wevin::IntfId intf) const override;
  Mox::Name intfUnitName(Wevin::IntfId intf) const override;
  bool intfAwaitsRouting(Wevin::IntfId intf, const AclPtrConst& aclData) const override;
  bool intfAwaitsUnit(Wevin::IntfId intf) const override;
  /// The FAPs that would hold the interface's entries, present or not.
  SchanAccel::Fapmask intfFaps(Wevin::IntfId intf) const;
  /// Tells the engine of the interfaces whose FAPs follow the VLAN's: its VLAN interface, or the
  /// routed interface whose internal VLAN it is.
  void vlanFapsChanged(Bridging::VlanId vlan);
  void logAclUnsupportedHardware(const Mox::Name& aclName, Wevin::IntfId intf) const override;
  bool sharedAclDataForVlansSupported(const Kyt::AclKey& aclKey) const override;
  bool subIntfAclSharingSupported(const Kyt::AclKey&) const override { return true; }
  bool needToInstallIcmp6NeighborDiscoveryRules() const override;

  // Building and taking down

  Error precreateAcl(const AclPtr& aclData) override;
  Error createIpAclSubrule(Acl::AclType aclType, const Acl::RuleConfig& rule, RuleId aclId,
                           const AclPtr& aclData, U32 ruleNum, U32 subruleNum,
                           const Kyt::IpSubrule& subrule) override;
  Error createIpFragRule(const AclPtr& aclData, const Acl::IpRuleConfig& rule, RuleId aclId,
                         U32 ruleNum, U32 subRuleNum) override;
  Error createMacAclRule(const Acl::MacRuleConfig& rule, RuleId aclId, const AclPtr& aclData,
                         U32 ruleNum) override;
  Error createFinalAclRule(Acl::AclType aclType, const AclPtr& aclData, U32 ruleNum) override;
  void prepareToCommit() override;
  void commitAcl(const AclPtr& aclData) override;
  void destroyAcl(const AclPtr& aclData) override;
  bool beginEdit(const AclPtr& aclData, Acl::UniqueId version) override;
  bool beginRestoredEdit(const AclPtr& aclData) override;
  void abandonEdit(const AclPtr& aclData) override;
  bool restoredOtherVersion(const Kyt::AclKey& key, Acl::UniqueId version) const override;
  bool holdRestored(const AclPtr& aclData) override;
  bool editFitsBeside(const AclPtr& aclData) override;
  std::vector<Mox::Name> editLacksRoom(const AclPtr& aclData) override;
  void dropOldVersion(const AclPtr& aclData) override;
  void removeAcl(const AclPtr& aclData) override;
  void cleanupAcl(const AclPtr& aclData) override;
  /// Frees the ACL's entries, bindings, routes and label, and drops its data, which must exist.
  void doCleanupAcl(Kyt::AclKey aclKey);

  // Interfaces

  bool addIntfToAcl(Wevin::IntfId intf, const AclPtr& aclData) override;
  bool removeIntfFromAcl(Wevin::IntfId intf, const AclPtr& aclData, bool belongsToAnother) override;
  void updateAclPorts(const AclPtr& aclData, bool active) override;
  void blockIntf(Wevin::IntfId intf, bool block) override;

  // Replies and outcomes

  /// Acts on the entry manager's answer, if it is to a request of an ACL.
  void handleEntryReply(U32 id);
  /// Tells the engine the ACL's outcome, unless it is still pending. `aad` may be null.
  void checkStatus(const Mox::Ptr<AradAclData>& aad);
  /// Runs `checkStatus` if some FAP has no number for the ACL, and says whether that is so.
  bool checkSharingStatus(const Mox::Ptr<AradAclData>& aad);
  void reportAclStatus(const AclPtr& aclData) override;
  /// Whether no ACL is waiting for the hardware.
  bool aclsInStableState() const;
  /// Has `hook` called with each ACL whose outcome the engine is told.
  void outcomeHookIs(std::function<void(const AradAclData&)> hook) {
    outcomeHook_ = std::move(hook);
  }

  // Restore

  /// Drops what was restored from the shadow but not claimed by the configuration.
  void restoreAclInfoSecondPass();
  /// Asks once more for the number that a port, or a FAP of VLAN interfaces, found none of while
  /// the restore held some. What finds none now fails, as on a fresh start.
  void askForNumberAgain(const PoolOnFap& pool, const NumberWaiter& waiter);
  /// Where the replay reached a waiting port before a use that took the pool's last number, a
  /// cold start gives the number to the waiter: that use gives it up on the FAP, to `waiting`,
  /// and is refused there. The ACLs of sub-interfaces go by their VLANs instead.
  void takeFromLaterUse(const PoolOnFap& pool, const NumberWaiter& waiter, FapInfo& waiting);
  /// A routed port rebound while the agent was down selected the id of its old ACL, whose other
  /// ports still select it. Where the replay gave that id to the port's new ACL, whose entries are
  /// not those held under it, the new ACL gives it back once its rules are in, before it writes
  /// them: the old ACL's ports would meet them. Its ports there wait for another id as a
  /// newcomer's do, meeting their old ACL's entries meanwhile.
  void leaveIdsToOwners(const Mox::Ptr<AradAclData>& aad);
  /// The ports that wait in the pool and selected `id` before the start ask for it again.
  void serveWaitersThatSelected(const PoolOnFap& pool, U16 id);
  /// The routed ports whose new entries the ring has written go over to their ACL's id
  /// (`FapInfo::holdsRoutedSelection`).
  void selectHeldRoutedPorts(U64 completedVersion);
  /// Of the ACLs served in the order of their VLANs (`AradAclData::servedInVlanOrder`) that hold
  /// a number of the pool, the one that a cold start serves last, if it serves it after
  /// `waiter`'s ACL; an egress IPv6 ACL of routed ports comes before them all.
  Mox::Ptr<AradAclData> laterInVlanOrder(const PoolOnFap& pool, const NumberWaiter& waiter) const;
  /// That ACL gives its number on the FAP to `waiting`, its VLANs there leaving as at an unbind,
  /// and is refused there.
  void takeFromLaterVlans(const PoolOnFap& pool, const NumberWaiter& waiter, FapInfo& waiting);
  /// Serves what waits in the pool in the order of its VLANs, once the configuration has been
  /// replayed: each takes a free number, or one from the ACL that a cold start serves last, so
  /// that no waiter takes a number that it would give up again.
  void serveInVlanOrder(const PoolOnFap& pool);
  void serveOneInVlanOrder(const PoolOnFap& pool, const Mox::Ptr<AradAclData>& aad);
  /// Ends the hold of the restored egress counters on every FAP
  /// (shadow/restore/CounterRestore.cpp).
  void releaseRestoredCounters();

  // Inspection

  bool aclCountersAllocated(const AclPtrConst& aclData) const override;
  U64 aclRuleCountersSinceLastPoll(const AclPtrConst& aclData, U32, RuleId id) override;

  /// Reports what the hardware holds for every ACL: to the socket, or else into the trace.
  void printInfo(bool toSocket, U32 socket) const;
  void showAclTypeHeader(U32 unit, U32 socket, Acl::AclType aclType) const override;
  void showAclHeader(U32 unit, U32 socket, bool detail, const AclPtrConst& aclData) const override;
  void showMacAclRule(U32 unit, U32 socket, const AclPtrConst& aclData, U32 ruleNum,
                      RuleId id) const override;
  void showIpAclRule(U32, U32, const AclPtrConst&, U32, RuleId) const override {}

  // These only trace: the back end checks itself against the shadow instead.
  void verifyMacRuleGeneral(const AclPtrConst&, RuleId, U32, U32) const override;
  void verifyMacRuleAction(const AclPtrConst&, RuleId, U32, U32, Acl::Action, bool) const override;
  void verifyMacRuleSrcMac(const AclPtrConst&, RuleId, U32, U32, Wevin::EthAddr, Wevin::EthAddr,
                           bool) const override;
  void verifyMacRuleDstMac(const AclPtrConst&, RuleId, U32, U32, Wevin::EthAddr, Wevin::EthAddr,
                           bool) const override;
  void verifyMacRuleEtherType(const AclPtrConst&, RuleId, U32, U32, U16, bool) const override;
  void verifyIpRuleGeneral(const AclPtrConst&, RuleId, U32, U32, U32) const override;
  void verifyIpRuleAction(const AclPtrConst&, RuleId, U32, U32, U32, Acl::Action,
                          bool) const override;
  void verifyIpRuleIpProto(const AclPtrConst&, RuleId, U32, U32, U32, U8, bool) const override;
  void verifyIpRuleSrcIp(const AclPtrConst&, RuleId, U32, U32, U32, U32, U32, bool) const override;
  void verifyIpRuleDstIp(const AclPtrConst&, RuleId, U32, U32, U32, U32, U32, bool) const override;
  void verifyIpRuleFragments(const AclPtrConst&, RuleId, U32, U32, U32, bool, bool) const override;
  void verifyIpRuleTcpFlags(const AclPtrConst&, RuleId, U32, U32, U32, U8, bool) const override;
  void verifyIpRuleIcmp(const AclPtrConst&, RuleId, U32, U32, U32, U8, U8, bool,
                        bool) const override;
  void verifyIpRuleSrcPort(const AclPtrConst&, RuleId, U32, U32, U32, U16, U16,
                           bool) const override;
  void verifyIpRuleDstPort(const AclPtrConst&, RuleId, U32, U32, U32, U16, U16,
                           bool) const override;
  void verifyAclGeneral(const AclPtrConst&) const override;
  void verifyDropAllRule(const AclPtrConst&, U32) const override;

 private:
  void handleInitialized();
  void createBlockIntfAcl();

  /// The FAPs that need the ACLs of a VLAN.
  SchanAccel::Fapmask vlanMemberFaps(Bridging::VlanId vlan) const;
  /// The data of the ACL's present version, made anew if need be.
  Mox::Ptr<AradAclData> vlanAclData(const Kyt::AclData& aclData);
  Mox::Ptr<AradAclData> sharedAclData(const Kyt::AclData& aclData);
  void placeVlanAcl(const Mox::Ptr<AradAclData>& aad);
  void requestEntries(const Mox::Ptr<AradAclData>& aad, Acl::UniqueId version);
  void withdrawEgressState(AradAclData& aad);
  void removeFromVlans(const AradAclData& aad);

  bool addPort(const Mox::Ptr<AradAclData>& aad, Wevin::IntfId intf,
               Bridging::VlanIdOrNone internalVlan);
  /// Binds the port on the FAP where the ACL has its number, or records the refusal.
  bool placePort(const Mox::Ptr<AradAclData>& aad, FapInfo& fapInfo, Wevin::IntfId intf,
                 Bridging::VlanIdOrNone internalVlan, bool numbered);
  bool addSvi(const Mox::Ptr<AradAclData>& aad, Wevin::IntfId intf);
  /// With `keepsSelection`, a port of an egress IPv6 ACL goes on selecting its id (see
  /// `leaveIdsToOwners`).
  void removePort(AradAclData& aad, Wevin::IntfId intf, bool belongsToAnother,
                  bool keepsSelection = false);
  /// Takes a port that leaves off the waiters for a number. True when other ports of the ACL still
  /// wait on its FAP, whose state is then theirs to keep.
  bool stopsWaiting(const AradAclData& aad, Wevin::IntfId intf);
  void removeSvi(AradAclData& aad, Wevin::IntfId intf, Bridging::VlanId vlan,
                 bool belongsToAnother);

  void handleFailureReply(const Mox::Ptr<AradAclData>& aad, U32 id);
  void reportUnsupportedRule(const AradAclData& aad);
  void reportFailure(const AradAclData& aad);
  void reportSuccess(AradAclData& aad);

  // Rules that found no range checker free (acl/AclHelperRangeCheckers.cpp)

  /// Keeps the ACL among those to build again once a range checker is free, if its rules wanted
  /// one (`AradAclData::rangeCheckerWanted`).
  void noteRangeCheckerWanted(const AradAclData& aad);
  /// Asks the engine to build again, beside itself, each ACL whose rules wanted a range checker
  /// and that could have one now (`RangeCheckerWaits`).
  void rebuildForRangeCheckers();

  /// The bound ports whose FAP had no number for the ACL. They have no records, so their FAP's
  /// record, and its failure with it, goes as soon as any one of them is unbound.
  std::map<Kyt::AclKey, std::set<Wevin::IntfId>> refusedPorts_;
  RangeCheckerWaiters<Kyt::AclKey> rangeCheckerWaiters_;
  std::function<void(const AradAclData&)> outcomeHook_;
};

}  // namespace Hardware::Vorn::AradAcl
