/*
 * Turns requests about policy-maps into changes of the QoS configuration, and reads back whether
 * the hardware took them. `readPolicer` and `newPolicyMap` supply the pieces of a map,
 * `policyChange` publishes or deletes it, and `bindChange` attaches it to the input of an
 * interface. Both changes write their own entity first and then announce a new version. Both find
 * their failure through `policyError`, which lets `failuresOf` sort the slice's status by part and
 * FAP.
 */
#include "host/QosPolicies.h"

#include "config/AclUniqueId.h"
#include "host/Switch.h"
#include "host/Topology.h"

namespace Host {
namespace {

// What the chips' meters can do.
constexpr U64 minRateKbps = 18;
// In kbps, so 300 Gbit/s.
constexpr U64 maxRateKbps = 300'000'000;
constexpr U32 maxBurstBytes = 4'161'536;

Mox::Ptr<Qos::Status> qosStatus(const Switch& sw) { return sw.entity<Qos::Status>("qos/status"); }

/// Asks the agent to say when it has caught up with the configuration.
void announceVersion(const Switch& sw) {
  const auto status = qosStatus(sw);
  status->configVersionUpdateTimeIs(status->configVersionUpdateTime() + 1);
}

/// The map's error, if it fails on one of `faps`, or on any FAP when that is null.
std::string policyError(const Switch& sw, Qos::MapType type, const Mox::Name& name,
                        const std::set<std::string>* faps) {
  const Qos::ServicePolicyKey key{type, Qos::Direction::input, name};
  const auto published = qosSliceStatus(sw);
  const auto status = published->policyMapStatus(key);
  // The state as a whole is the gate: the detailed tables count only once it says failed. They
  // then narrow the failure, so a map that fails on one FAP alone gives no error to a caller that
  // asks about another.
  if (status.state != Qos::hwPrgmFailed) return {};
  if (!failuresOf(*published, key).failOn(faps, everyPart)) return {};
  return Mox::concat("policy-map ", name, ": ", status.error);
}

}  // namespace

std::optional<Qos::PolicerConfig> readPolicer(const Field& police) {
  if (!police) return std::nullopt;
  Qos::PolicerConfig policer;
  police.object([&](Fields& fields) {
    policer.cir = fields["rate"].number<U64>(minRateKbps, maxRateKbps);
    policer.bc = fields["burst"].number<U32>(0, maxBurstBytes);
    if (const Field peak = fields["peakRate"]) {
      // The peak can't be below the rate, which is why `rate` is read first: a rate of 1000 makes
      // 1000 the lowest `peakRate`.
      policer.pir = peak.number<U64>(policer.cir, maxRateKbps);
      policer.be = fields["peakBurst"].number<U32>(0, maxBurstBytes);
    }
  });
  return policer;
}

Mox::Ptr<Qos::PolicyMapConfig> newPolicyMap(Request& request, Qos::MapType type,
                                            const Mox::Name& name) {
  const auto config = Mox::make<Qos::PolicyMapConfig>(name, type);
  // The ID is drawn inside the function handed to `remembered`, not before the call, so the
  // request decides whether a new one is taken.
  config->versionIs(request.remembered([] { return Acl::UniqueId::fresh().id(); }));
  return config;
}

Change policyChange(Switch& sw, Qos::MapType type, const Mox::Name& name,
                    const Mox::Ptr<const Qos::PolicyMapConfig>& config) {
  // The functions of the change run after this one has returned, so they hold copies of type and
  // name. The switch is held by reference and must outlive the change.
  const auto publish = [=, &sw](const Mox::Ptr<const Qos::PolicyMapConfig>& version) {
    sw.entity<Qos::CliAclConfig>("qos/acl/config")->policyMapIs({type, name}, version);
    announceVersion(sw);
  };
  Change change{.key = name, .remove = [=] { publish(nullptr); }};
  if (!config) return change;
  change.apply = [=] { publish(config); };
  // An edit concerns every FAP, hence null, where a binding names its own.
  change.failure = [=, &sw] { return policyError(sw, type, name, nullptr); };
  return change;
}

Change bindChange(Request& request, Qos::MapType type, const std::string& policyOp,
                  Wevin::IntfId intf) {
  Switch& sw = request.sw;
  const Qos::IntfPolicyKey place{intf, type, Qos::Direction::input};
  Change change{.key = intf.stringValue(), .remove = [=, &sw] {
                  qosStatus(sw)->servicePolicyDel(place);
                  announceVersion(sw);
                }};

  const Field policy = request["policy"];
  if (policy.isNull()) return change;
  const Mox::Name name = policy.text();
  request.belongsTo(policy, {policyOp, name});
  change.apply = [=, &sw] {
    qosStatus(sw)->servicePolicyIs(place, name);
    announceVersion(sw);
  };
  // The map's error can be that of another FAP or of an earlier attempt.
  change.failure = [=, &sw] {
    // Worked out when the failure is asked for, not when the request is read, so that the
    // interface's members are those of that moment.
    const std::set<std::string> faps = fapsOf(sw, intf);
    return policyError(sw, type, name, &faps);
  };
  return change;
}

Mox::Ptr<Qos::AclSliceHwStatus> qosSliceStatus(const Switch& sw) {
  return sw.entity<Qos::AclSliceHwStatus>("qos/hardware/acl/status/slice/VornAcl-0");
}

PolicyFailures<std::string> failuresOf(const Qos::AclSliceHwStatus& published,
                                       const Qos::ServicePolicyKey& key) {
  const auto failed = [](Qos::PolicyMapHwPrgmStatus state) { return state == Qos::hwPrgmFailed; };
  PolicyFailures<std::string> failures{.failed = failed(published.policyMapStatus(key).state)};
  // The rows of one policy lie together, so the walk ends at the first row of another.
  for (auto at = published.policyMapPart().from({key, {}}); at && at->key.policy == key; ++at) {
    failures.parts[at->key.part] = failed(at->value);
  }
  for (auto at = published.policyMapFap().from({key, {}}); at && at->key.policy == key; ++at) {
    failures.faps[at->key.fap] = failed(at->value);
  }
  for (auto at = published.policyMapFapPart().from({key, {}, {}}); at && at->key.policy == key;
       ++at) {
    failures.fapParts[{at->key.fap, at->key.part}] = failed(at->value);
  }
  // `refusedPorts` and `refusedAlone` stay empty here, so `failOn` decides by FAPs, then by parts,
  // then by the whole state.
  return failures;
}

}  // namespace Host
