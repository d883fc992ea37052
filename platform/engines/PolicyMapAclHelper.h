#pragma once

#include <map>
#include <set>
#include <utility>

#include "engines/PolicyMapData.h"

namespace PolicyMap {

/// The outcome of an operation. It does not say of which.
struct AsyncOperationResult {
  /// Empty for success.
  Mox::String8 error{};
  Mox::Seconds timestamp = Mox::now();

  bool operator==(const AsyncOperationResult&) const = default;
};

/// The hooks by which `ServicePolicySm` drives a back end. Each acts on one policy-map with one
/// match option, and one that returns a text has failed unless that is empty.
///
/// A policy is built in one turn of the loop: `createPolicy` or `recreatePolicy`, `addRule` in
/// ascending priority, `commitPolicy`. Interfaces come and go only after that.
class PolicyMapAclHelper : public Mox::PtrInterface {
 public:
  /// Declares the capabilities, before any other hook runs.
  virtual void hwInit() = 0;

  /// Binds all of the policy's `bindings`.
  virtual Mox::String8 createPolicy(const PolicyDataPtr& policyData,
                                    ClassMapMatchOption matchOption) = 0;
  virtual Mox::String8 recreatePolicy(const PolicyDataPtr& policyData,
                                      ClassMapMatchOption matchOption) = 0;
  /// Follows the removal of the last interface. Its text is ignored.
  virtual Mox::String8 deletePolicy(const PolicyDataPtr& policyData,
                                    ClassMapMatchOption matchOption) = 0;
  virtual Mox::String8 commitPolicy(const PolicyDataPtr& policyData,
                                    ClassMapMatchOption matchOption) = 0;

  virtual Mox::String8 addIntfToPolicy(const PolicyDataPtr& policyData, Wevin::IntfId intf,
                                       Wevin::IntfId logicalIntf,
                                       ClassMapMatchOption matchOption) = 0;
  /// Gets the very pair that was bound, also when that binding has failed.
  virtual Mox::String8 removeIntfFromPolicy(const PolicyDataPtr& policyData, Wevin::IntfId intf,
                                            Wevin::IntfId logicalIntf,
                                            ClassMapMatchOption matchOption) = 0;

  /// Whether the binding, which leaves `from` for `to`, can take `to` while it still has `from`:
  /// `to`'s entries are then written beside `from`'s, the interface goes over to them, and only
  /// then is it taken off `from` (`removeIntfFromPolicy`). Otherwise it is taken off first.
  virtual bool movesBeside(const PolicyDataPtr& /*from*/, const PolicyDataPtr& /*to*/,
                           const Binding& /*binding*/, ClassMapMatchOption /*matchOption*/) {
    return false;
  }

  /// Not called for MPLS. The back end expands port ranges itself.
  virtual Mox::String8 addRule(const AclRuleKey& key, const PolicyDataPtr& policyData,
                               const ClassDataPtr& classData) = 0;
  // These two are answered by their text alone.
  virtual Mox::String8 updateAction(const AclRuleKey& key, const PolicyDataPtr& policyData,
                                    const ClassDataPtr& classData) = 0;
  virtual Mox::String8 updateNexthopGroupMatch(const AclRuleKey&, const PolicyDataPtr&,
                                               const ClassDataPtr&) {
    return {};
  }
  /// The matches since the previous call.
  virtual U64 getCountForRule(const AclRuleKey& key, const PolicyDataPtr& policyData,
                              const ClassDataPtr& classData) = 0;

  /// By the name of each FAP that holds a copy of the policy-map with the option, whether that copy
  /// has failed there. Empty when the back end does not tell its FAPs apart.
  virtual std::map<Mox::Name, bool> failuresByFap(const PolicyDataPtr& /*policyData*/,
                                                  ClassMapMatchOption /*matchOption*/) const {
    return {};
  }
  /// A port whose binding of the policy-map with the option found no place on its FAP, while the
  /// FAP's copy, if there is one, serves its other ports.
  struct PortRefusal {
    Mox::Name fap;
    Mox::String8 error;
  };
  /// Those ports. Their FAPs fail the option beside what `failuresByFap` says.
  virtual std::map<Wevin::IntfId, PortRefusal> refusedPorts(
      const PolicyDataPtr& /*policyData*/, ClassMapMatchOption /*matchOption*/) const {
    return {};
  }

  /// The engine has given up waiting for a result.
  virtual void handlePendingOperationTimeout() {}

  /// Whether the policy-map with the option, which stands built and settled, would be built again
  /// as an edit of itself, beside its present entries (`rebuildWanted`).
  virtual bool rebuildsBeside(const PolicyDataPtr& /*policyData*/,
                              ClassMapMatchOption /*matchOption*/) const {
    return false;
  }

  // Capabilities. The engine refuses a policy-map whose rules need one that is missing.
  MOX_ATTRIBUTE(bool, denyRulesAllowed);
  MOX_ATTRIBUTE(bool, ecnSupported);
  MOX_ATTRIBUTE(bool, establishedSupported);
  MOX_ATTRIBUTE(bool, ttlSupported, true);
  MOX_ATTRIBUTE(bool, vlanSupported, true);
  /// Otherwise a new action has the policy built again.
  MOX_ATTRIBUTE(bool, updateActionSupported);
  /// Otherwise a port-channel is bound in place of its members.
  MOX_ATTRIBUTE(bool, expandPortChannels);
  /// Must be turned off: the engine cannot expand port ranges.
  MOX_ATTRIBUTE(bool, subRulesForL4Ports, true);
  /// A commit, a binding and its removal each end only when a result is posted.
  MOX_ATTRIBUTE(bool, asyncOperations);

  /// Posts a result, from inside a hook or at any other time.
  void asyncOperationResultIs(AsyncOperationResult result) {
    asyncOperationResult_ = std::move(result);
    resultsPostedInc();
  }
  /// The last that was posted.
  MOX_CONST(AsyncOperationResult, asyncOperationResult);
  MOX_COUNTER(U64, resultsPosted);

  /// The back end has added or dropped copies of the policy-map outside any operation, as when a
  /// FAP leaves or comes back, so that the engine publishes its status again.
  void copiesMoved(const Mox::Name& policyName) {
    movedCopies_.insert(policyName);
    copyMovesInc();
  }
  /// The policy-maps of `copiesMoved` since the last call.
  std::set<Mox::Name> takeMovedCopies() { return std::exchange(movedCopies_, {}); }
  MOX_COUNTER(U64, copyMoves);

  /// The back end has copies to add of what the interface carries, as of an SVI's policy-map on a
  /// FAP that comes back: the engine binds the interface once more, in its order of the
  /// policy-maps, without taking it down first.
  void bindAgain(Wevin::IntfId intf) {
    toBindAgain_.insert(intf);
    bindsAgainInc();
  }
  /// The interfaces of `bindAgain` since the last call.
  std::set<Wevin::IntfId> takeBindsAgain() { return std::exchange(toBindAgain_, {}); }
  MOX_COUNTER(U64, bindsAgain);

  /// The back end would now build the policy-map with the option with fewer entries than it
  /// holds, as when its rules found a resource that they share held by another user for a moment.
  /// Once the unit has settled, and where `rebuildsBeside` says so, the engine builds it again as
  /// it is, its counts kept; a unit that is to be built anyway is left to that.
  void rebuildWanted(const Mox::Name& policyName, ClassMapMatchOption option) {
    toRebuild_.emplace(policyName, option);
    rebuildsWantedInc();
  }
  /// The units of `rebuildWanted` since the last call.
  std::set<std::pair<Mox::Name, ClassMapMatchOption>> takeRebuildsWanted() {
    return std::exchange(toRebuild_, {});
  }
  MOX_COUNTER(U64, rebuildsWanted);

 private:
  std::set<Mox::Name> movedCopies_;
  std::set<Wevin::IntfId> toBindAgain_;
  std::set<std::pair<Mox::Name, ClassMapMatchOption>> toRebuild_;
};

}  // namespace PolicyMap
