#pragma once

// The requests that every feature with policy-maps has: "<name>Class", "<name>Policy",
// "<name>Bind", "<name>Counters" and "<name>Retry". The feature registers the ops.

#include <map>
#include <set>

#include "config/PolicyMap.h"
#include "host/Feature.h"

namespace Host {

/// One feature's entities, and what its classes can do.
struct PolicyFeature {
  /// What its ops start with, and its key in `status`.
  std::string name;
  Mox::Ptr<PolicyMap::PolicyMapTypeConfig> policies;
  Mox::Ptr<PolicyMap::ClassMapTypeConfig> classes;
  Mox::Ptr<PolicyMap::PolicyMapStatusRequestDir> requests;
  Mox::Ptr<const PolicyMap::PolicyMapTypeStatus> status;
  /// Reads the fields of one element of `classes` other than `class`.
  PolicyMap::Actions (*readActions)(Request& request, Fields& policyClass);
};

/// `name`, and `match`: a list of `type` with `acl` or `rules`; the type "mpls" has neither.
Change readClassMap(Request& request, const PolicyFeature& feature);
/// `name`, and `classes`: a list of `class` with its actions.
Change readPolicyMap(Request& request, const PolicyFeature& feature);
/// `policy`, for an interface that the caller has read.
Change readPolicyBinding(Request& request, const PolicyFeature& feature, Wevin::IntfId intf);
/// `policy`. Answers the matches of each class, rule by rule.
Action readPolicyCounters(Request& request, const PolicyFeature& feature);
/// Fails with the error of the first policy-map that still cannot be programmed.
Action readPolicyRetry(Request& request, const PolicyFeature& feature);

/// What the host keeps of a feature's classes and policies, so as to judge a request by what uses
/// what it changes: what a walk over all of them finds.
struct PolicyUsersIndex {
  /// By the ACL's family and name, the classes that match it, each with the parts in which it does.
  std::map<std::pair<Acl::AclType, Mox::Name>,
           std::map<Mox::Name, std::set<PolicyMap::ClassMapMatchOption>>>
      classesByAcl;
  std::map<Mox::Name, std::set<Mox::Name>> policiesByClass;
  std::map<Mox::Name, std::set<PolicyMap::ClassMapMatchOption>> partsOfPolicy;
};
PolicyUsersIndex policyUsersIndex(const PolicyFeature& feature);

/// For a `StatusHook`.
void reportPolicies(const PolicyFeature& feature, Json& status);
/// The error of a policy-map whose part with the ACL fails, on a FAP or as a whole; empty when all
/// of those are well.
std::string failureOfAclUsers(const PolicyFeature& feature, Acl::AclType type,
                              const Mox::Name& aclName);
/// The policy's error, if it fails on a FAP of the interface's ports; empty when it works on all.
/// A binding is answered by this, since the error can be that of another FAP or of an earlier
/// attempt.
std::string failureOn(const Switch& sw, const PolicyFeature& feature, const Mox::Name& policyName,
                      Wevin::IntfId intf);

}  // namespace Host
