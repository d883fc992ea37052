// An ACL's edit reaches the places that are configured with it, through their port-channel too, and
// those that keep it in place of a refused one, however the bindings came to be: each edit is held
// against a fresh start, and one that the agent refuses names the first place that uses the ACL,
// which a port-channel's member is, before the port-channel itself.

#include "system/AclSteps.h"
#include "system/FreshSwitch.h"
#include "system/SwitchTest.h"

namespace {

constexpr auto fromTen1 = R"({"src":"10.1.0.1","dst":"10.2.0.1"})";
constexpr auto fromTen3 = R"({"src":"10.3.0.1","dst":"10.2.0.1"})";
const Json unsupported = R"([{"action":"permit","ecn":1}])"_json;

Step bindingOf(const std::string& intf, const std::string& name,
               const std::string& refusedAt = "") {
  return {Mox::concat("bind ", intf, " ", name), SwitchTest::bindRequest(intf, "ipv4", "in", name),
          refusedAt};
}

Step portChannelOf(const std::vector<std::string>& members) {
  Json request = {{"op", "portChannel"}, {"intf", "Port-Channel1"}, {"members", members}};
  return {request.dump(), request};
}

struct Case {
  const char* name;
  /// How the bindings come to be, before the edits.
  std::vector<Step> bindings;
  /// The edits, and the bindings between them, each judged against a fresh start.
  std::vector<Step> edits;
};

class AclEditReachTest : public SwitchTest, public testing::WithParamInterface<Case> {
 protected:
  void apply(const Step& step) { make(*this, step); }
};

TEST_P(AclEditReachTest, AnEditReachesEveryPlaceThatUsesTheAcl) {
  History history(*this);
  boot({"jericho", "jericho"});
  acl("ipv4", "a", denying("10.1.0.0/16"));
  acl("ipv4", "b", denying("10.3.0.0/16"));
  for (const Step& step : GetParam().bindings) apply(step);

  std::vector<Probe> probes;
  for (const char* intf : {"Ethernet1", "Ethernet2", "Ethernet9"}) {
    for (const char* packet : {fromTen1, fromTen3}) {
      probes.push_back({.in = intf, .packet = Json::parse(packet)});
    }
  }
  for (size_t i = 0; i < GetParam().edits.size(); ++i) {
    const Step& edit = GetParam().edits[i];
    apply(edit);
    SCOPED_TRACE(edit.what);
    expectSameAsAfresh(*this, history, probes, Mox::concat("acl-edit-", GetParam().name, "-", i));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, AclEditReachTest,
    testing::Values(
        Case{"bound",
             {bindingOf("Ethernet1", "a"), bindingOf("Ethernet9", "a")},
             {editOf("a", denying("10.3.0.0/16")), editOf("a", unsupported, "Ethernet1"),
              editOf("a", denying("10.1.0.0/16"))}},
        Case{
            "rebound",
            {bindingOf("Ethernet1", "a"), bindingOf("Ethernet9", "b"), bindingOf("Ethernet1", "b")},
            {editOf("b", unsupported, "Ethernet1"), editOf("a", unsupported),
             editOf("b", denying("10.1.0.0/16"))}},
        Case{"unbound",
             {bindingOf("Ethernet1", "a"), bindingOf("Ethernet1", "")},
             {editOf("a", unsupported), editOf("a", denying("10.3.0.0/16"))}},
        Case{"joinsAPortChannel",
             {bindingOf("Ethernet1", "b"), portChannelOf({"Ethernet9"}),
              bindingOf("Port-Channel1", "a"), portChannelOf({"Ethernet1", "Ethernet9"})},
             {editOf("a", unsupported, "Ethernet1"), editOf("a", denying("10.3.0.0/16")),
              editOf("b", denying("10.1.0.0/16"))}},
        Case{"leavesAPortChannel",
             {bindingOf("Ethernet1", "b"), portChannelOf({"Ethernet1", "Ethernet9"}),
              bindingOf("Port-Channel1", "a"), portChannelOf({"Ethernet9"})},
             {editOf("b", unsupported, "Ethernet1"), editOf("a", unsupported, "Ethernet9"),
              editOf("a", denying("10.3.0.0/16")), editOf("b", denying("10.1.0.0/16"))}},
        Case{"refusedBinding",
             {editOf("bad", unsupported), bindingOf("Ethernet1", "a"),
              bindingOf("Ethernet1", "bad", "Ethernet1")},
             {editOf("a", denying("10.3.0.0/16")), editOf("bad", denying("10.1.0.0/16")),
              bindingOf("Ethernet1", "bad"), editOf("bad", unsupported, "Ethernet1")}},
        Case{"refusedEdit",
             {bindingOf("Ethernet1", "a"), bindingOf("Ethernet2", "b"),
              editOf("a", unsupported, "Ethernet1")},
             {editOf("b", denying("10.1.0.0/16")), editOf("a", denying("10.3.0.0/16"))}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
