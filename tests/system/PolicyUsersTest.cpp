// The host's index of what uses what among a policy feature's classes, policies and ACLs, held
// against a walk over all of them after each of many random changes and across warm restarts.

#include <random>

#include "config/Pbr.h"
#include "engines/PolicyMapData.h"
#include "host/PolicyMaps.h"
#include "system/SwitchTest.h"

namespace {

using PolicyMap::ClassMapMatchOption;

/// PBR classes c0 to c3 that match the ACLs a0 to a2 of either family, some of which exist, or
/// MPLS; policies p0 to p2 of some of those classes. Each is made, replaced and deleted at random.
class PolicyUsersTest : public SwitchTest {
 protected:
  void SetUp() override {
    boot();
    must(R"({"op":"nexthop","address":"192.0.2.1","fec":100})");
    acl("ipv4", "a0", R"([{"action":"permit","proto":6}])");
    acl("ipv6", "a1", R"([{"action":"permit","proto":17}])");
  }

  std::string anyOf(const char* prefix, U32 count) {
    return prefix + std::to_string(random() % count);
  }

  Json anyClassRequest() {
    Json match = Json::array();
    for (U32 count = 1 + random() % 2; match.size() < count;) {
      const char* types[] = {"ipv4", "ipv6", "mpls"};
      const char* type = types[random() % std::size(types)];
      match.push_back(type == std::string("mpls") ? Json{{"type", type}}
                                                  : Json{{"type", type}, {"acl", anyOf("a", 3)}});
    }
    return {{"op", "pbrClass"}, {"name", anyOf("c", 4)}, {"match", random() % 4 ? match : Json()}};
  }

  Json anyPolicyRequest() {
    Json classes = Json::array();
    std::set<std::string> named;
    for (U32 count = 1 + random() % 3; named.size() < count;) named.insert(anyOf("c", 4));
    for (const std::string& name : named) {
      classes.push_back({{"class", name}, {"nexthop", "192.0.2.1"}});
    }
    return {
        {"op", "pbrPolicy"}, {"name", anyOf("p", 3)}, {"classes", random() % 4 ? classes : Json()}};
  }

  /// What a walk over every class and policy of the configuration finds.
  Host::PolicyUsersIndex walked() {
    const auto config = entity<Pbr::Config>("pbr/config");
    Host::PolicyUsersIndex found;
    std::map<Mox::Name, std::set<ClassMapMatchOption>> optionsOf;
    for (const auto& [name, matches] : config->cmapType()->cmap()) {
      for (const PolicyMap::ClassMapMatch& match : matches) {
        optionsOf[name].insert(match.option);
        if (match.aclName.empty()) continue;
        found.classesByAcl[{PolicyMap::aclTypeOf(match.option), match.aclName}][name].insert(
            match.option);
      }
    }
    for (const auto& [name, classes] : config->pmapType()->pmap()) {
      auto& parts = found.partsOfPolicy[name];
      for (const PolicyMap::PolicyClass& one : classes) {
        found.policiesByClass[one.className].insert(name);
        parts.insert(optionsOf[one.className].begin(), optionsOf[one.className].end());
      }
    }
    return found;
  }

  Host::PolicyUsersIndex kept() {
    const auto config = entity<Pbr::Config>("pbr/config");
    return Host::policyUsersIndex(
        {.name = "pbr", .policies = config->pmapType(), .classes = config->cmapType()});
  }

  std::mt19937 random{3};
};

TEST_F(PolicyUsersTest, TheHostKeepsWhatAWalkOverAllClassesAndPoliciesFinds) {
  for (int step = 0; step < 400; ++step) {
    if (const U32 choice = random() % 16; choice == 0) {
      restart();
    } else {
      ask(choice % 2 ? anyClassRequest() : anyPolicyRequest());
    }
    const Host::PolicyUsersIndex index = kept(), walk = walked();
    ASSERT_EQ(index.classesByAcl, walk.classesByAcl) << "at step " << step;
    ASSERT_EQ(index.policiesByClass, walk.policiesByClass) << "at step " << step;
    ASSERT_EQ(index.partsOfPolicy, walk.partsOfPolicy) << "at step " << step;
  }
}

}  // namespace
