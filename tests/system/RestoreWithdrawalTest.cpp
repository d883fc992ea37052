// A restore that finds ports and VLANs whose ACLs were edited or unbound while the agent was down.
// What it takes off them changes the agent's own state only: the shadow keeps what the chips hold
// until the restore settles it, and the chips get it with the copies at its end.

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "agent/VornAclAgent.h"
#include "agent/VornAclAgentSm.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "shadow/HwShadow.h"
#include "system/Binding.h"
#include "system/SwitchTest.h"

namespace {

using namespace Hardware::Vorn::AradAcl;

/// The ports of the fixture's chip, Ethernet1 to Ethernet8, as `boot` makes them.
constexpr U32 fixturePorts = 8;
/// VSIs run from 1 up to, not including, this.
constexpr U32 vsiEnd = 4095;

Json denying(U8 proto) {
  return Json::array({{{"action", "deny"}, {"proto", proto}}, {{"action", "permit"}}});
}

Json packet(const std::string& type, U8 proto) {
  const bool v6 = type == "ipv6";
  return {{"src", v6 ? "2001:db8::2" : "10.0.0.2"},
          {"dst", v6 ? "2001:db8::1" : "10.0.0.1"},
          {"proto", proto},
          {"routed", true}};
}

class RestoreWithdrawalTest : public SwitchTest {
 protected:
  void start(const char* family) {
    boot({family});
    vlan(10, {"Ethernet3"});
    must(R"({"op":"subIntf","intf":"Ethernet4.5"})");
    // An egress IPv4 router ACL then selects its entries by a label of the VLAN.
    must(R"({"op":"aclOptions","egressIpv4Sharing":true})");
    // A port whose ACL stays holds the restore open until the configuration has been replayed.
    acl("ipv4", "kept", Json::array({{{"action", "permit"}}}));
    bind("Ethernet6", "ipv4", "in", "kept");
  }

  bool passes(const Binding& b, U8 proto) {
    const Json p = packet(b.type, proto);
    return b.dir == std::string("in") ? permits(b.intf, p) : permitsOut(b.intf, p);
  }

  /// The first port or SVI of ACL `a` that is still marked as restoring from the shadow.
  std::pair<Mox::Ptr<IntfInfo>, Mox::Ptr<SviInfo>> restoring() {
    const auto agentSm = agent().vornAclAgentSm();
    const auto sm = agentSm ? agentSm->aradAclSm() : nullptr;
    const auto acls = sm ? sm->aclHelper() : nullptr;
    if (!acls) return {};
    for (const auto& [key, aad] : acls->aradAclData()) {
      if (aad->name() != "a") continue;
      for (const auto& [fapId, fap] : aad->fapInfo()) {
        for (const auto& [port, ii] : fap->intfInfo()) {
          if (ii->restoringFromHwShadow()) return {ii, nullptr};
        }
        for (const auto& [svi, si] : fap->sviInfo()) {
          if (si->restoringFromHwShadow()) return {nullptr, si};
        }
      }
    }
    return {};
  }

  /// The first VSI to which the first chip gives a VSI profile, or 0.
  U32 firstVsiWithAProfile() {
    for (U32 vsi = 1; vsi < vsiEnd; ++vsi) {
      if (sim().chip(0).vsiProfile(vsi)) return vsi;
    }
    return 0;
  }

  /// What the shadow holds for the ports and VLANs of the fixture.
  std::vector<U64> shadowImages() {
    const HwShadow& shadow = *aacd().hwShadow();
    std::vector<U64> words;
    for (U32 port = 1; port <= fixturePorts; ++port) {
      words.push_back(shadow.ipkgv(0, port));
      words.push_back(shadow.egressPmfData(0, port));
    }
    for (U32 vsi = 1; vsi < vsiEnd; ++vsi) {
      words.push_back(shadow.vsiConfig(0, vsi));
      words.push_back(shadow.ipv4EgAclLabel(0, vsi));
    }
    return words;
  }
};

// An IPv6 ACL of a sub-interface selects its entries by the VLAN's VSI profile. The restore takes
// the profile as it finds it in the shadow, and one that the restored ACL gives up reaches the chip
// with the copies at the end, never by a command of its own.
TEST_F(RestoreWithdrawalTest, AVsiProfileIsNeverSentForARestoredAcl) {
  const Binding b{"Ethernet4.5", "ipv6", "in"};
  struct Case {
    const char* change;
    bool edit;
    bool unbind;
  };
  for (const char* family : families) {
    for (const auto& [change, edit, unbind] :
         {Case{"edited", true, false}, Case{"unbound", false, true},
          Case{"edited and unbound", true, true}}) {
      SCOPED_TRACE(Mox::concat(family, ", ", change));
      start(family);
      acl(b.type, "a", denying(17));
      bind(b.intf, b.type, b.dir, "a");
      const U32 vsi = firstVsiWithAProfile();
      ASSERT_NE(vsi, 0u);
      const U32 profile = sim().chip(0).vsiProfile(vsi);

      killAgent();
      if (edit) acl(b.type, "a", denying(6));
      if (unbind) this->unbind(b.intf, b.type, b.dir);
      beginRestart();
      U32 commands = 0;
      sim().ring().recordHookIs([&commands](const SchanAccel::SchanCmd& record) {
        if (dynamic_cast<const VsiProfileCmd*>(&record)) ++commands;
      });
      // A sub-interface that keeps its ACL keeps the profile throughout.
      U32 stepsWithoutProfile = 0;
      while (step()) {
        if (!unbind && sim().chip(0).vsiProfile(vsi) != profile) ++stepsWithoutProfile;
      }
      sim().ring().recordHookIs({});
      EXPECT_EQ(stepsWithoutProfile, 0u);
      EXPECT_EQ(commands, 0u);
      EXPECT_EQ(status()["start"], "warm");
      EXPECT_EQ(sim().chip(0).vsiProfile(vsi), unbind ? 0u : profile);
      EXPECT_EQ(passes(b, 17), unbind || edit);
      EXPECT_EQ(passes(b, 6), unbind || !edit);
      verify();
      wipe();
    }
  }
}

// A number that the restore took from the shadow and withdraws again, before the configuration has
// claimed the port or SVI, changes the mapping or the SVI's state, and nothing that reaches a chip.
TEST_F(RestoreWithdrawalTest, AWithdrawalFromARestoringInterfaceWritesNothing) {
  for (const Binding& b :
       {Binding{"Ethernet1", "ipv4", "in"}, Binding{"Ethernet2", "ipv4", "out"},
        Binding{"Vlan10", "ipv4", "out"}, Binding{"Ethernet4.5", "ipv6", "in"}}) {
    SCOPED_TRACE(Mox::concat(b.intf, " ", b.type, " ", b.dir));
    start("jericho");
    acl(b.type, "a", denying(17));
    bind(b.intf, b.type, b.dir, "a");
    killAgent();
    unbind(b.intf, b.type, b.dir);
    beginRestart();

    auto [ii, si] = restoring();
    while (!ii && !si && step()) std::tie(ii, si) = restoring();
    ASSERT_TRUE(ii || si);
    ASSERT_EQ(static_cast<bool>(ii), std::string(b.intf).starts_with("Ethernet") &&
                                         std::string(b.intf).find('.') == std::string::npos);

    const auto before = shadowImages();
    const auto queued = aacd().cmdRingConfig()->enqueueVersion();
    if (ii) {
      ii->portKeyGenVarIs(0);
      EXPECT_EQ(
          ii->portKeyGenVar(ii->aad()->direction()).portAclNum(ii->aad()->portKeyGenVarType()), 0u);
    } else {
      EXPECT_EQ(si->raclNumIs(0), 0u);
    }
    EXPECT_EQ(shadowImages(), before);
    EXPECT_EQ(aacd().cmdRingConfig()->enqueueVersion(), queued);

    settle();
    EXPECT_EQ(status()["start"], "warm");
    EXPECT_TRUE(passes(b, 17));
    verify();
    wipe();
  }
}

}  // namespace
