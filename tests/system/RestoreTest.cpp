// A warm restart of a switch that was at rest.

#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"
#include "system/SwitchTest.h"

namespace {

using Hardware::Vorn::AradAcl::HwShadow;

struct Binding {
  const char* intf;
  const char* type;
  const char* dir;
};

/// One of each way in which an interface selects its ACL.
constexpr Binding bindings[] = {
    {"Ethernet1", "ipv4", "in"},    {"Ethernet1", "ipv6", "in"},    {"Ethernet2", "ipv4", "out"},
    {"Vlan10", "ipv4", "in"},       {"Vlan10", "ipv6", "in"},       {"Vlan10", "ipv4", "out"},
    {"Vlan10", "ipv6", "out"},      {"Ethernet4.5", "ipv4", "in"},  {"Ethernet4.5", "ipv6", "in"},
    {"Ethernet4.5", "ipv4", "out"}, {"Ethernet4.5", "ipv6", "out"},
};

class RestoreTest : public SwitchTest, public testing::WithParamInterface<const char*> {
 protected:
  static constexpr U32 portOfA = 2001;
  static constexpr U32 portOfB = 3001;

  void SetUp() override {
    boot({GetParam()});
    vlan(10, {"Ethernet3"});
    must(R"({"op":"subIntf","intf":"Ethernet4.5"})");
    for (const char* type : {"ipv4", "ipv6"}) {
      acl(type, "A", permitting(portOfA));
      acl(type, "B", permitting(portOfB));
    }
    for (const Binding& b : bindings) bind(b.intf, b.type, b.dir, "A");
  }

  static Json permitting(U32 port) {
    return Json::array({{{"action", "permit"}, {"proto", 6u}, {"dstPort", {port, port + 20}}}});
  }

  bool passes(const Binding& b, U32 port) {
    const bool v6 = b.type == std::string("ipv6");
    const Json packet = {{"src", v6 ? "2001:db8::2" : "10.0.0.2"},
                         {"dst", v6 ? "2001:db8::1" : "10.0.0.1"},
                         {"proto", 6u},
                         {"dstPort", port},
                         {"routed", true}};
    return b.dir == std::string("in") ? permits(b.intf, packet) : permitsOut(b.intf, packet);
  }

  void expectVerdicts(bool aPasses, bool bPasses) {
    for (const Binding& b : bindings) {
      SCOPED_TRACE(Mox::concat(b.intf, " ", b.type, " ", b.dir));
      EXPECT_EQ(passes(b, portOfA), aPasses);
      EXPECT_EQ(passes(b, portOfB), bPasses);
    }
  }

  void expectRestored() {
    EXPECT_EQ(status()["start"], "warm");
    EXPECT_EQ(aacd().hwShadow()->magic(), HwShadow::hwShadowMagic);
    verify();
  }
};

TEST_P(RestoreTest, NoVerdictChangesAtAnyStepOfTheStart) {
  expectVerdicts(true, false);
  const U32 records = aacd().hwShadow()->numAcls();
  beginRestart();
  while (step() && !HasFailure()) expectVerdicts(true, false);
  expectRestored();
  EXPECT_EQ(aacd().hwShadow()->numAcls(), records);
}

TEST_P(RestoreTest, InterfacesThatMovedToAnotherAclKeepTheNewOne) {
  killAgent();
  for (const Binding& b : bindings) bind(b.intf, b.type, b.dir, "B");
  restart();
  expectRestored();
  expectVerdicts(false, true);
}

TEST_P(RestoreTest, AclsThatWereUnboundLeaveNothingBehind) {
  killAgent();
  for (const Binding& b : bindings) unbind(b.intf, b.type, b.dir);
  restart();
  expectRestored();
  expectVerdicts(true, true);
  EXPECT_EQ(aacd().hwShadow()->numAcls(), 0u);
}

TEST_P(RestoreTest, AnAclThatWasEditedIsInstalledAnew) {
  killAgent();
  for (const char* type : {"ipv4", "ipv6"}) acl(type, "A", permitting(portOfB));
  restart();
  expectRestored();
  expectVerdicts(false, true);
}

INSTANTIATE_TEST_SUITE_P(Families, RestoreTest, testing::ValuesIn(SwitchTest::families));

}  // namespace
