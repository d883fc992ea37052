#pragma once

// The seam between the generic ACL engine and a chip's back end.

#include <functional>
#include <map>
#include <string>

#include "config/AclUniqueId.h"
#include "engines/AclRuleData.h"
#include "engines/Keys.h"
#include "mox/Mox.h"
#include "net/IntfId.h"

namespace Kyt {

/// Which ICMPv6 messages an IPv6 ACL lets through without saying so.
MOX_ENUM(Ip6DefaultIcmp6TypesSupported, U32, noIcmp6Types = 0, neighborDiscoveryOnly = 1);

/// One ACL as the back end is to program it. There is one for each key.
class AclData : public Mox::PtrInterface {
 public:
  using Ptr = Mox::Ptr<AclData>;
  using PtrConst = Mox::Ptr<const AclData>;

  AclData(AclKey key, U32 aclNumber) : key_(std::move(key)), aclNumber_(aclNumber) {}

  const Mox::Name& name() const { return key_.name; }

  MOX_CONST(AclKey, key);
  MOX_CONST(U32, aclNumber);
  MOX_ATTRIBUTE(Acl::UniqueId, version);
  /// The configured rules, before any expansion.
  MOX_ATTRIBUTE(U16, numRules);
  MOX_ATTRIBUTE(bool, countersEnabled);
  MOX_ATTRIBUTE(bool, installed);
};

}  // namespace Kyt

namespace KytHelper {

/// The hooks that `Kyt::AclSm` calls, and what the back end tells it in return.
///
/// An ACL is built by `precreateAcl`, the rule hooks in rule order, `createFinalAclRule`,
/// `prepareToCommit` and `commitAcl`. An ACL whose key names no VLAN, or the sharing mark, is bound
/// with `addIntfToAcl` before it is built; one whose key names a VLAN is never bound.
class AclHelper : public Mox::StateMachine {
 public:
  using AclPtr = Kyt::AclData::Ptr;
  using AclPtrConst = Kyt::AclData::PtrConst;
  using Error = Kyt::AclCreateError;
  using RuleId = Acl::UniqueId;

  /// The first hook to be called. It declares the capabilities.
  virtual void hwInit() = 0;
  /// Whether the back end holds ACLs from before a restart, which it drops unless they are replayed
  /// at once.
  virtual bool holdsRestoredAcls() const = 0;

  virtual bool intfSupportsAcl(Wevin::IntfId intf) const = 0;
  virtual Mox::Name intfLinecardName(Wevin::IntfId intf) const = 0;
  /// The unit that holds a port's entries, by the name under which its errors are published; empty
  /// for an interface whose entries may lie on several units.
  virtual Mox::Name intfUnitName(Wevin::IntfId) const { return {}; }
  /// Whether the ACL, bound to the interface, takes effect only once the interface is routed.
  virtual bool intfAwaitsRouting(Wevin::IntfId, const AclPtrConst&) const { return false; }
  /// Whether every unit that would hold the interface's entries is away. A change of the answer
  /// that no change of `KytCommonSmData::intf` shows is told by `unitsVersion` or
  /// `intfUnitsVersion`.
  virtual bool intfAwaitsUnit(Wevin::IntfId) const { return false; }
  virtual void logAclUnsupportedHardware(const Mox::Name& aclName, Wevin::IntfId intf) const = 0;
  virtual bool sharedAclDataForVlansSupported(const Kyt::AclKey& aclKey) const = 0;
  virtual bool subIntfAclSharingSupported(const Kyt::AclKey& aclKey) const = 0;
  virtual bool needToInstallIcmp6NeighborDiscoveryRules() const = 0;

  virtual Error precreateAcl(const AclPtr& aclData) = 0;
  virtual Error createIpAclSubrule(Acl::AclType aclType, const Acl::RuleConfig& rule, RuleId aclId,
                                   const AclPtr& aclData, U32 ruleNum, U32 subruleNum,
                                   const Kyt::IpSubrule& subrule) = 0;
  /// Lets through the later fragments of what a permit rule with layer-4 conditions lets through.
  virtual Error createIpFragRule(const AclPtr& aclData, const Acl::IpRuleConfig& rule, RuleId aclId,
                                 U32 ruleNum, U32 subRuleNum) = 0;
  virtual Error createMacAclRule(const Acl::MacRuleConfig& rule, RuleId aclId,
                                 const AclPtr& aclData, U32 ruleNum) = 0;
  /// Answers none (done, perhaps without a callback), pending (a callback follows) or an error.
  virtual Error createFinalAclRule(Acl::AclType aclType, const AclPtr& aclData, U32 ruleNum) = 0;
  virtual void prepareToCommit() = 0;
  virtual void commitAcl(const AclPtr& aclData) = 0;
  /// Repeats the ACL's status callback, unless the ACL is still pending.
  virtual void reportAclStatus(const AclPtr& aclData) = 0;

  /// Frees the rules before an edit. The bindings stay.
  virtual void destroyAcl(const AclPtr& aclData) = 0;

  // An edit beside the old version. `beginEdit` comes in place of `destroyAcl`, with the new
  // version: the installed version goes on filtering while the rule hooks build the new one. If
  // they fail, `abandonEdit` goes back to the installed version, whose rules the engine then
  // builds again, and nothing has reached the chips. Otherwise `editFitsBeside` says whether the
  // new entries find room beside the old ones on every unit; where they do not, `editLacksRoom`
  // names the units where they would not find it in the old ones' place either, and the engine
  // refuses the version as it does one whose rules fail, before anything is freed. Otherwise
  // `dropOldVersion` takes the old entries off first, and the engine blocks the interfaces
  // meanwhile.

  /// False when the back end can only free the old version first, through `destroyAcl`.
  virtual bool beginEdit(const AclPtr&, Acl::UniqueId /*version*/) { return false; }
  /// The same at the first binding after a restart of an ACL of which the back end restored
  /// another version than the one given, which the chips still hold: the given one is then built
  /// as an edit of it. False when there is none, or it can only be freed first.
  virtual bool beginRestoredEdit(const AclPtr&) { return false; }
  virtual void abandonEdit(const AclPtr&) {}
  /// Whether `beginRestoredEdit` would take the version given of the ACL, and `holdRestored` keep
  /// the restored one should it be refused. It changes nothing.
  virtual bool restoredOtherVersion(const Kyt::AclKey&, Acl::UniqueId /*version*/) const {
    return false;
  }
  /// After `abandonEdit` of a restored edit whose version is refused: keeps the restored version
  /// at the places bound so far as the chips hold it, filtering and counting, until the next
  /// `beginRestoredEdit` of the ACL. False where the back end can only drop it. Asked too when the
  /// rules of a version that it has built at an ACL's first places, with no restored version of
  /// its own, are refused: a back end that rebuilds such an ACL after a restart rather than
  /// restoring it may keep, without rules, what the chips hold of it from before, at those places
  /// and the ones bound after.
  virtual bool holdRestored(const AclPtr&) { return false; }
  virtual bool editFitsBeside(const AclPtr&) { return false; }
  virtual std::vector<Mox::Name> editLacksRoom(const AclPtr&) { return {}; }
  /// While set, `editLacksRoom` answers only for the room as it stands, as while a warm start
  /// keeps banks that are still to come back: a restored version without room beside it or, so
  /// far, in its place goes on filtering until it is cleared, and only then is its edit refused or
  /// written in its place.
  MOX_ATTRIBUTE(bool, editRoomPending);
  virtual void dropOldVersion(const AclPtr&) {}
  /// The ACL has left the configuration.
  virtual void removeAcl(const AclPtr& aclData) = 0;
  /// Frees whatever is left of the ACL.
  virtual void cleanupAcl(const AclPtr& aclData) = 0;

  /// Needs one `removeIntfFromAcl` whatever it returns.
  virtual bool addIntfToAcl(Wevin::IntfId intf, const AclPtr& aclData) = 0;
  /// With `belongsToAnother`, what selects the interface's ACL is left to its successor. Returns
  /// whether the ACL has been cleaned up.
  virtual bool removeIntfFromAcl(Wevin::IntfId intf, const AclPtr& aclData,
                                 bool belongsToAnother) = 0;
  virtual void updateAclPorts(const AclPtr& aclData, bool active) = 0;
  /// Drops all of an interface's traffic. Blocks are counted, and each needs its unblock.
  virtual void blockIntf(Wevin::IntfId intf, bool block) = 0;

  virtual bool aclCountersAllocated(const AclPtrConst& aclData) const = 0;
  virtual U64 aclRuleCountersSinceLastPoll(const AclPtrConst& aclData, U32 ruleNum, RuleId id) = 0;

  virtual void showAclTypeHeader(U32 unit, U32 socket, Acl::AclType aclType) const = 0;
  virtual void showAclHeader(U32 unit, U32 socket, bool detail,
                             const AclPtrConst& aclData) const = 0;
  virtual void showMacAclRule(U32 unit, U32 socket, const AclPtrConst& aclData, U32 ruleNum,
                              RuleId id) const = 0;
  virtual void showIpAclRule(U32 unit, U32 socket, const AclPtrConst& aclData, U32 ruleNum,
                             RuleId id) const = 0;

  // For a tool that checks a back end rule by rule. The numbers say where the rule stands, and the
  // last flag whether the field takes part in the match.
  virtual void verifyMacRuleGeneral(const AclPtrConst&, RuleId, U32, U32) const {}
  virtual void verifyMacRuleAction(const AclPtrConst&, RuleId, U32, U32, Acl::Action, bool) const {}
  virtual void verifyMacRuleSrcMac(const AclPtrConst&, RuleId, U32, U32, Wevin::EthAddr,
                                   Wevin::EthAddr, bool) const {}
  virtual void verifyMacRuleDstMac(const AclPtrConst&, RuleId, U32, U32, Wevin::EthAddr,
                                   Wevin::EthAddr, bool) const {}
  virtual void verifyMacRuleEtherType(const AclPtrConst&, RuleId, U32, U32, U16, bool) const {}
  virtual void verifyIpRuleGeneral(const AclPtrConst&, RuleId, U32, U32, U32) const {}
  virtual void verifyIpRuleAction(const AclPtrConst&, RuleId, U32, U32, U32, Acl::Action,
                                  bool) const {}
  virtual void verifyIpRuleIpProto(const AclPtrConst&, RuleId, U32, U32, U32, U8, bool) const {}
  virtual void verifyIpRuleSrcIp(const AclPtrConst&, RuleId, U32, U32, U32, U32, U32, bool) const {}
  virtual void verifyIpRuleDstIp(const AclPtrConst&, RuleId, U32, U32, U32, U32, U32, bool) const {}
  virtual void verifyIpRuleFragments(const AclPtrConst&, RuleId, U32, U32, U32, bool, bool) const {}
  virtual void verifyIpRuleTcpFlags(const AclPtrConst&, RuleId, U32, U32, U32, U8, bool) const {}
  virtual void verifyIpRuleIcmp(const AclPtrConst&, RuleId, U32, U32, U32, U8, U8, bool,
                                bool) const {}
  virtual void verifyIpRuleSrcPort(const AclPtrConst&, RuleId, U32, U32, U32, U16, U16,
                                   bool) const {}
  virtual void verifyIpRuleDstPort(const AclPtrConst&, RuleId, U32, U32, U32, U16, U16,
                                   bool) const {}
  virtual void verifyAclGeneral(const AclPtrConst&) const {}
  virtual void verifyDropAllRule(const AclPtrConst&, U32) const {}

  /// The outcome of an ACL. It may come inside a hook, and more than once.
  void aclStatusUpdateCallback(const Kyt::AclKey& key, Error error);

  /// The listener also gets the names of the units whose errors were published for this outcome,
  /// and what each of them lacks where the back end says so.
  using StatusListener =
      std::function<void(const Kyt::AclKey&, Error, const std::vector<Mox::Name>& units,
                         const std::map<Mox::Name, std::string>& causes)>;
  void statusListenerIs(StatusListener listener) { statusListener_ = std::move(listener); }

  // Where the failure that is about to be reported lies. The callback empties both.
  MOX_ORDERED_VALUES(Mox::Name, Error, unitError);
  MOX_ORDERED_VALUES(Mox::Name, bool, publishUnitError);
  /// What the unit lacks, as it follows the unit's name in the error: "has no ... left".
  MOX_ORDERED_VALUES(Mox::Name, std::string, unitCause);
  /// Whether a client waits for the ACLs to settle.
  MOX_ATTRIBUTE(bool, cliWaiting);
  /// Goes up whenever units come or go, so that the readings of all interfaces that span units are
  /// taken again.
  MOX_COUNTER(U32, unitsVersion);
  /// Goes up for one interface that comes to span other units while the units stay: a VLAN
  /// interface, or a port-channel's sub-interface, whose VLAN's members move. Only that
  /// interface's readings are taken again.
  MOX_VALUES(Wevin::IntfId, U32, intfUnitsVersion);
  void intfUnitsChanged(Wevin::IntfId intf) {
    intfUnitsVersionIs(intf, intfUnitsVersion(intf) + 1);
  }
  /// Goes up for an ACL that the back end would now build with fewer entries than it holds, such
  /// as one whose rules found a resource that they share held by another user for a moment. Once
  /// the ACL has settled the engine builds the same version again beside the installed one, where
  /// `editFitsBeside` says that a version of its size would fit there.
  MOX_VALUES(Kyt::AclKey, U32, rebuildVersion);
  void rebuildWanted(const Kyt::AclKey& key) { rebuildVersionIs(key, rebuildVersion(key) + 1); }

  // Capabilities
  MOX_ATTRIBUTE(bool, routerAclSupported);
  MOX_ATTRIBUTE(bool, aclDscpSupported);
  MOX_ATTRIBUTE(bool, allowIpLenFilter);
  MOX_ATTRIBUTE(bool, deferredOperationsSupported);
  MOX_ATTRIBUTE(bool, aclHopLimitSupported);
  MOX_ATTRIBUTE(bool, permitDuringAclUpdate);
  MOX_ATTRIBUTE(bool, nonContiguousIpMaskSupported);
  MOX_ATTRIBUTE(bool, ipEgressAclSupported);
  MOX_ATTRIBUTE(bool, routerEgressAclSupported);
  MOX_ATTRIBUTE(bool, egressRaclSharingSupported);
  MOX_ATTRIBUTE(bool, aclLoggingSupported);
  MOX_ATTRIBUTE(bool, routerAclLoggingSupported);
  MOX_ATTRIBUTE(bool, aclTcSupported);
  MOX_ATTRIBUTE(bool, ip6AclSupported);
  MOX_ATTRIBUTE(bool, ip6RouterEgressAclSupported);
  MOX_ATTRIBUTE(bool, ip6EgressAclSupported);
  MOX_ATTRIBUTE(bool, aclCountersSupported);
  MOX_ATTRIBUTE(bool, subIntfAclSupported);
  MOX_ATTRIBUTE(bool, routerAclExcludeMlagPeerLink);
  MOX_ATTRIBUTE(bool, ecnFilterSupported);
  MOX_ATTRIBUTE(Kyt::Ip6DefaultIcmp6TypesSupported, installImplicitIcmp6Rules);

 private:
  StatusListener statusListener_;
};

}  // namespace KytHelper
