// The features together on one switch, competing for its banks while chips and ports come and go
// and the agent dies. VORNACL_SOAK_ROUNDS and VORNACL_SOAK_SEED make longer and other runs.

#include "system/Leaks.h"
#include "system/RandomAcls.h"

namespace {

using AclModel::Path;

constexpr U32 policiesPerFeature = 2;
constexpr U32 changesPerRound = 10;
constexpr U32 tcamErrorInterrupt = 10419;

U32 fromEnvironment(const char* name, U32 otherwise) {
  const char* text = std::getenv(name);
  return text ? std::stoul(text) : otherwise;
}

std::string policyName(U32 policy) { return Mox::concat("policy", policy); }
U32 udpPortOf(U32 policy) { return 5000 + policy; }
U32 valueOf(U32 policy) { return 40 + policy; }

/// A feature whose policy n gives the packets to `udpPortOf(n)` the outcome `valueOf(n)`.
struct Feature {
  const char* bindOp;
  const char* outcome;
  /// Where `status` lists the policies.
  const char* statusList;
  /// Whether it is bound to routed interfaces, rather than to links.
  bool routed;
  std::map<std::string, U32> bindings = {};
};

/// Mirroring and tap aggregation use the same bits of a port, so a run has only one of them.
enum class Copying { mirroring, tapAggregation };

class SoakTest : public RandomAcls, public testing::WithParamInterface<Copying> {
 protected:
  SoakTest() : RandomAcls(fromEnvironment("VORNACL_SOAK_SEED", 1)) {
    killOneIn_ = 12;
    shortages_.insert(shortages_.end(), {"Failed to allocate", "TCAM", "resource"});
    if (GetParam() == Copying::tapAggregation) {
      features_.push_back({"tapAggBind", "multicastId", "/tapAgg", false});
    }
  }

  void definePolicy(U32 policy) {
    const std::string name = policyName(policy), nexthop = Mox::concat("192.0.2.", policy + 1);
    const Json match = Json::array({{{"type", "ipv4"}, {"acl", name}}});
    const auto classes = [](Json only) { return Json::array({std::move(only)}); };
    acl("ipv4", name, rulesOf(policy));
    must({{"op", "qosPolicy"},
          {"name", name},
          {"classes", classes({{"name", "only"},
                               {"type", "ipv4"},
                               {"acl", name},
                               {"dscp", valueOf(policy)},
                               {"police", {{"rate", 1000}, {"burst", 10000}}}})}});
    must({{"op", "nexthop"}, {"address", nexthop}, {"fec", valueOf(policy)}});
    must({{"op", "pbrClass"}, {"name", name}, {"match", match}});
    must({{"op", "pbrPolicy"},
          {"name", name},
          {"classes", classes({{"class", name}, {"nexthop", nexthop}})}});
    must({{"op", "toolGroup"}, {"name", name}, {"multicastId", valueOf(policy)}});
    must({{"op", "tapAggClass"}, {"name", name}, {"match", match}});
    must({{"op", "tapAggPolicy"},
          {"name", name},
          {"classes", classes({{"class", name}, {"toolGroup", name}})}});
  }

  /// The rule that matters, behind a few that no packet here meets.
  Json rulesOf(U32 policy) {
    Json rules = Json::array();
    for (U32 left = random_.below(4); left > 0; --left) {
      rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", left}});
    }
    rules.push_back({{"action", "permit"}, {"proto", 17}, {"dstPort", udpPortOf(policy)}});
    return rules;
  }

  void editAPolicy() {
    const U32 policy = random_.below(policiesPerFeature);
    granted(aclRequest("ipv4", policyName(policy), rulesOf(policy)));
  }

  std::string placeFor(const Feature& feature) {
    if (!feature.routed)
      return random_.pick<std::string>({"Ethernet1", "Ethernet9", "Port-Channel2"});
    return random_.pick<std::string>(
        {"Ethernet3", "Ethernet11", "Ethernet20.5", "Port-Channel1", "Vlan2"});
  }

  void changeAPolicyBinding() {
    Feature& feature = features_[random_.below(features_.size())];
    const std::string intf = placeFor(feature);
    const U32 policy = random_.below(policiesPerFeature);
    if (random_.oneIn(2)) {
      granted({{"op", feature.bindOp}, {"intf", intf}, {"policy", nullptr}});
      feature.bindings.erase(intf);
    } else if (granted({{"op", feature.bindOp}, {"intf", intf}, {"policy", policyName(policy)}})) {
      feature.bindings[intf] = policy;
    }
  }

  Json sessionRequest(const std::string& source) {
    Json request = {{"op", "mirrorSession"}, {"name", "probe"}, {"sources", nullptr}};
    if (source.empty()) return request;
    request["destination"] = "Ethernet2";
    request["rateLimit"] = 1000000;
    request["sources"] =
        Json::array({{{"intf", source}, {"type", "ipv4"}, {"acl", policyName(0)}}});
    return request;
  }

  void changeTheMirroring() {
    if (GetParam() != Copying::mirroring) return changeAPolicyBinding();
    const auto source = random_.pick<std::string>({"", "Ethernet1", "Ethernet9", "Port-Channel2"});
    if (source != mirrored_ && granted(sessionRequest(source))) mirrored_ = source;
  }

  void disturb() {
    const Path path = random_.pick(paths());
    const U32 chip = (Wevin::IntfId(path.port).number() - 1) / portsPerChip;
    switch (random_.below(4)) {
      case 0:
        must({{"op", "interrupt"},
              {"fap", sim().status()->fapName(chip)},
              {"id", tcamErrorInterrupt}});
        break;
      case 1:
        granted({{"op", "mtu"}, {"intf", path.port}, {"mtu", 9000 + random_.below(200)}});
        break;
      case 2:
        must({{"op", "advance"}, {"seconds", 1 + random_.below(40)}});
        break;
      default:
        sim().allocator().refusingIs(true);
        changeAPolicyBinding();
        sim().allocator().refusingIs(false);
    }
  }

  void makeOneChange() {
    const U32 kind = random_.below(40);
    if (kind < 4) return changeAnAcl();
    if (kind < 14) return changeABinding();
    if (kind < 26) return changeAPolicyBinding();
    if (kind < 29) return changeTheMirroring();
    if (kind < 31) return editAPolicy();
    if (kind < 34) return moveAPort();
    if (kind < 39) return disturb();
    toggleAChip();
  }

  std::optional<U64> outcomeOf(const Path& path, U32 policy, const char* name) {
    const Json packet = {{"dst", "10.0.0.1"}, {"proto", 17}, {"dstPort", udpPortOf(policy)}};
    const Json result = must({{"op", "lookup"},
                              {"in", path.intf},
                              {"inPort", path.port},
                              {"packets", Json::array({packet})}})["results"][0];
    if (!result.contains(name)) return std::nullopt;
    ++outcomesSeen_[name];
    return result[name].get<U64>();
  }

  static bool anyFailed(const Json& state, const char* list) {
    const Json entries = state.value(Json::json_pointer(list), Json::array());
    for (const Json& entry : entries) EXPECT_NE(entry["state"], "pending") << list << entry;
    return std::ranges::any_of(entries, [](const Json& one) { return one["state"] == "failed"; });
  }

  void expectOutcomes(const Feature& feature, const Path& path) {
    const auto bound = feature.bindings.find(feature.routed ? path.intf : path.link);
    for (U32 policy = 0; policy < policiesPerFeature; ++policy) {
      std::optional<U64> expected;
      if (bound != feature.bindings.end() && bound->second == policy) expected = valueOf(policy);
      EXPECT_EQ(outcomeOf(path, policy, feature.outcome), expected) << feature.outcome;
    }
  }

  void expectOutcomes() {
    const Json state = status();
    for (const Path& path : paths()) {
      SCOPED_TRACE(path.intf + " at " + path.port);
      for (const Feature& feature : features_) {
        if (feature.routed && !path.routed) continue;
        if (!anyFailed(state, feature.statusList)) expectOutcomes(feature, path);
      }
      if (!anyFailed(state, "/mirrorFilters")) {
        EXPECT_EQ(outcomeOf(path, 0, "mirrorSession").has_value(), path.link == mirrored_);
      }
    }
  }

  void removeEverything() {
    unbindAll();
    for (Feature& feature : features_) {
      for (const auto& [intf, policy] : std::exchange(feature.bindings, {})) {
        must({{"op", feature.bindOp}, {"intf", intf}, {"policy", nullptr}});
      }
    }
    if (!std::exchange(mirrored_, "").empty()) must(sessionRequest(""));
  }

  std::vector<Feature> features_ = {{"qosBind", "dscp", "/qos/policies", true},
                                    {"pbrBind", "nexthop", "/pbr", true}};
  std::string mirrored_;
  std::map<std::string, U32> outcomesSeen_;
};

TEST_P(SoakTest, WhatIsReportedInstalledWorksAndNothingLeaks) {
  bootWithInterfaces();
  for (int i = 0; i < 16; ++i) changeAnAcl();
  for (U32 policy = 0; policy < policiesPerFeature; ++policy) definePolicy(policy);

  const U32 rounds = fromEnvironment("VORNACL_SOAK_ROUNDS", 12);
  for (U32 round = 0; round < rounds; ++round) {
    SCOPED_TRACE(Mox::concat("round ", round));
    for (U32 i = 0; i < changesPerRound; ++i) makeOneChange();
    expectVerdicts(2);
    expectOutcomes();
    verify();
    if (HasFailure()) return;
  }
  for (const Feature& feature : features_) {
    EXPECT_GT(outcomesSeen_[feature.outcome], 0u) << feature.outcome << " was never judged";
  }
  RecordProperty("kills", kills_);

  removeEverything();
  expectVerdicts(0);
  expectOutcomes();
  expectEverythingFree(*this);
}

INSTANTIATE_TEST_SUITE_P(With, SoakTest,
                         testing::Values(Copying::mirroring, Copying::tapAggregation));

}  // namespace
