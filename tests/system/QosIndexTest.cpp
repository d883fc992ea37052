// The indexes that spare a QoS change a walk over every map or binding of the switch, held against
// that walk after each of many random changes and across warm restarts: the engine's bindings of
// each map, and the host's maps of each ACL.

#include <random>

#include "acl/AradAclSm.h"
#include "host/QosPolicies.h"
#include "qos/AradKytQosSm.h"
#include "system/QosTest.h"

namespace {

using Places = std::map<Qos::PolicyMapId, std::set<Qos::IntfPolicyKey>>;
using MapsByAcl = std::map<std::pair<Qos::ClassMapMatchOption, Mox::Name>, std::set<Mox::Name>>;

/// Maps m0 to m2 whose classes name the ACLs web and dns of either family, or ACLs that do not
/// exist, made, replaced and deleted at random, and bound to ports, a port-channel and a VLAN
/// interface of two chips, rebound and unbound.
class QosIndexTest : public QosTest {
 protected:
  void SetUp() override {
    start({"jericho", "jericho"});
    must({{"op", "portChannel"},
          {"intf", "Port-Channel1"},
          {"members", {"Ethernet7", "Ethernet9"}}});
    vlan(10, {"Ethernet3", "Ethernet11"});
  }

  std::string anyMap() { return "m" + std::to_string(random() % 3); }

  Json anyMapRequest() {
    if (random() % 4 == 0) return {{"op", "qosPolicy"}, {"name", anyMap()}, {"classes", nullptr}};
    const char* acls[] = {"web", "dns", "none"};
    std::vector<Json> classes;
    for (U32 count = 1 + random() % 3; classes.size() < count;) {
      Json one = marking(random() % 2 ? "ipv4" : "ipv6", acls[random() % std::size(acls)],
                         static_cast<U32>(classes.size() + 1));
      one["name"] = "c" + std::to_string(classes.size());
      classes.push_back(one);
    }
    return policyRequest(anyMap(), classes);
  }

  Json anyBindRequest() {
    const char* intfs[] = {"Ethernet1", "Ethernet2", "Ethernet10", "Port-Channel1", "Vlan10"};
    return applyRequest(intfs[random() % std::size(intfs)], random() % 4 ? anyMap() : "");
  }

  /// A random request, some of them refused (a binding to a map that does not exist); now and
  /// then a warm restart.
  void changeAtRandom(U32 bindings) {
    const U32 choice = random() % 16;
    if (choice == 0) return restart();
    ask(choice <= bindings ? anyBindRequest() : anyMapRequest());
  }

  std::mt19937 random{5};
};

TEST_F(QosIndexTest, TheEngineHasTheBindingsOfEachMapAsAWalkOverAllBindingsFinds) {
  for (int step = 0; step < 300; ++step) {
    changeAtRandom(11);
    Places walked;
    std::map<Qos::IntfPolicyKey, Qos::PolicyMapId> bound;
    for (const auto& [key, name] : entity<Qos::Status>("qos/status")->servicePolicy()) {
      if (name.empty()) continue;
      walked[{key.type, name}].insert(key);
      bound.emplace(key, Qos::PolicyMapId{key.type, name});
    }
    const auto& engine = *aclSm().qosSm();
    ASSERT_EQ(engine.placesOfMaps(), walked) << "at step " << step;
    ASSERT_EQ(engine.mapsBound(), bound) << "at step " << step;
  }
}

TEST_F(QosIndexTest, TheHostHasTheMapsOfEachAclAsAWalkOverAllMapsFinds) {
  for (int step = 0; step < 300; ++step) {
    changeAtRandom(4);
    MapsByAcl walked;
    for (const auto& [id, config] : entity<Qos::CliAclConfig>("qos/acl/config")->policyMap()) {
      if (id.type != Qos::mapQos_) continue;
      for (const auto& [priority, policyClass] : config->classPrio()) {
        const Qos::ClassMatch& match = policyClass.match;
        if (!match.aclName.empty()) walked[{match.option, match.aclName}].insert(id.name);
      }
    }
    ASSERT_EQ(Host::qosMapsByAcl(host()), walked) << "at step " << step;
  }
}

}  // namespace
