#pragma once

// Policy-maps and their bindings, for QoS and for the control-plane policy.

#include <map>
#include <set>

#include "config/Qos.h"
#include "host/Feature.h"
#include "host/PolicyReading.h"

namespace Host {

/// The field `police` of a class; nothing when it is absent.
std::optional<Qos::PolicerConfig> readPolicer(const Field& police);

/// An empty map whose version is remembered with the request.
Mox::Ptr<Qos::PolicyMapConfig> newPolicyMap(Request& request, Qos::MapType type,
                                            const Mox::Name& name);

/// Publishes `config` under the setting key `name`; with null, deletes the map.
Change policyChange(Switch& sw, Qos::MapType type, const Mox::Name& name,
                    const Mox::Ptr<const Qos::PolicyMapConfig>& config);

/// Reads the field `policy`, which names a setting of `policyOp` or is null, for the interface.
Change bindChange(Request& request, Qos::MapType type, const std::string& policyOp,
                  Wevin::IntfId intf);

/// What the agent publishes about the policy-maps.
Mox::Ptr<Qos::AclSliceHwStatus> qosSliceStatus(const Switch& sw);

/// By the class match and the ACL's name, the QoS maps whose classes match each ACL, as the answer
/// to an ACL's edit finds them: what a walk over every map's classes would find.
std::map<std::pair<Qos::ClassMapMatchOption, Mox::Name>, std::set<Mox::Name>> qosMapsByAcl(
    const Switch& sw);

/// Where the map fails now, by its parts' names (`ipv4`, ...).
PolicyFailures<std::string> failuresOf(const Qos::AclSliceHwStatus& published,
                                       const Qos::ServicePolicyKey& key);

}  // namespace Host
