// On a chip whose banks cannot hold everything, what a chip that comes back, or a warm start,
// leaves failed is what a fresh start of the same configuration leaves failed, whatever the
// history; and two plain restarts after it change nothing.

#include "system/FreshSwitch.h"
#include "system/FullQumranAx.h"

namespace {

using FullBankReturnTest = SwitchTest;

/// The QumranAx (chip 1, Ethernet33-40) gets a tap policy of three families on Ethernet37, an
/// IPv6 ACL on Vlan10 (Ethernet29 and Ethernet37) and a MAC ACL on Ethernet39: its banks hold
/// all but one of them.
const char* const tapAndVlanAcls[] = {
    R"({"op":"vlan","id":10,"members":["Ethernet29","Ethernet37"]})",
    R"({"op":"toolGroup","name":"tools","multicastId":101})",
    R"({"op":"tapAggClass","name":"tt1","match":[
      {"type":"ipv4","rules":[{"action":"permit","dst":"10.6.1.0/24"}]},
      {"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8:6:1::/64"}]},
      {"type":"mac","rules":[{"action":"permit","srcMac":"02:00:00:06:00:01"}]}]})",
    R"({"op":"tapAggPolicy","name":"tt1","classes":[{"class":"tt1","toolGroup":"tools","idTag":1}]})",
    R"({"op":"acl","type":"ipv6","name":"ip1","rules":[
      {"action":"deny","dst":"2001:db8:1::/48"},{"action":"permit"}]})",
    R"({"op":"acl","type":"mac","name":"ma1","rules":[
      {"action":"deny","srcMac":"02:00:00:01:00:01"},{"action":"permit"}]})",
};

const char* const tapAndVlanAclBindings[] = {
    R"({"op":"bind","intf":"Vlan10","type":"ipv6","dir":"out","acl":"ip1"})",
    R"({"op":"bind","intf":"Ethernet39","type":"mac","dir":"in","acl":"ma1"})",
    R"({"op":"tapAggBind","intf":"Ethernet37","policy":"tt1"})",
};

std::vector<Probe> tapAndVlanAclProbes() {
  return {{.in = "Ethernet37", .packet = frameFrom("02:00:00:06:00:01")},
          {.in = "Ethernet37", .packet = packetTo("10.6.1.1")},
          {.in = "Ethernet37", .packet = packetTo("2001:db8:6:1::1")},
          {.out = "Vlan10", .outPort = "Ethernet37", .packet = packetTo("2001:db8:1::1")},
          {.out = "Vlan10", .outPort = "Ethernet29", .packet = packetTo("2001:db8:1::1")},
          {.in = "Ethernet39", .packet = frameFrom("02:00:00:01:00:01")}};
}

TEST_F(FullBankReturnTest, AChipThatComesBackWithTheAgentUpFillsItsBanksAsAFreshStart) {
  for (const bool down : {false, true}) {
    SCOPED_TRACE(down ? "the chip comes back while the agent is down" : "with the agent up");
    wipe();
    History history(*this);
    bootAradAndQumranAx(*this);
    for (const char* request : tapAndVlanAcls) must(Json::parse(request));
    must({{"op", "chip"}, {"index", 1}, {"present", false}});
    for (const char* request : tapAndVlanAclBindings) must(Json::parse(request));
    if (down) killAgent();
    must({{"op", "chip"}, {"index", 1}, {"present", true}});
    if (down) restart();
    // The banks are full: something finds no room.
    ASSERT_NE(status().dump().find("failed"), std::string::npos) << status();
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, tapAndVlanAclProbes(),
                                           down ? "full-bank-return-down" : "full-bank-return-up");
  }
}

/// A tap policy and a PBR policy of two families each, a QoS map and an ACL on the ports of the
/// QumranAx, whose banks cannot hold them all: bound in either order while the chip is away.
TEST_F(FullBankReturnTest, PoliciesOfTwoEnginesFillAReturningChipAsAFreshStart) {
  for (const bool tapFirst : {true, false}) {
    for (const bool down : {false, true}) {
      SCOPED_TRACE(Mox::concat(tapFirst ? "tap" : "PBR", " first, ",
                               down ? "back while the agent is down" : "with the agent up"));
      wipe();
      History history(*this);
      bootAradAndQumranAx(*this);
      for (const char* request : twoEnginesOnTheQumranAx) must(Json::parse(request));
      for (const char* request : qumranAxFillers) must(Json::parse(request));
      for (const char* request : qumranAxFillerBindings) must(Json::parse(request));
      must({{"op", "chip"}, {"index", 1}, {"present", false}});
      for (const char* request : tapFirst ? std::vector{tapOnTheQumranAx, pbrOnTheQumranAx}
                                          : std::vector{pbrOnTheQumranAx, tapOnTheQumranAx})
        must(Json::parse(request));
      if (down) killAgent();
      must({{"op", "chip"}, {"index", 1}, {"present", true}});
      if (down) restart();
      ASSERT_NE(status().dump().find("Failed to allocate"), std::string::npos) << status();
      expectAsAfreshNowAndAfterPlainRestarts(*this, history, fullQumranAxProbes(),
                                             "two-engines-return");
    }
  }
}

/// A tap policy of three families on Ethernet33 and a PBR policy of two on Ethernet36 leave the
/// QumranAx one pair of banks for the PBR policy's IPv6 part and the tap policy's MAC part. Each
/// engine asks for a part's banks once the part before is written, so which asks first follows
/// the writes before, those of an egress IPv6 ACL of a sub-interface of the Arad too. On a chip
/// PBR comes first (docs/architecture.md, "A chip that returns"): the pair goes to the PBR part
/// with the ACL and without it, whichever policy was bound while the chip was away, whether it came
/// back with the agent up or down, and where both were bound, in either order, while the agent was
/// down, as at a fresh start.
TEST_F(FullBankReturnTest, APairThatTwoEnginesWantGoesToPbrWhateverTheWritesBefore) {
  const char* const subIntfAcl[] = {
      R"({"op":"acl","type":"ipv6","name":"o2","rules":[
        {"action":"deny","dst":"2001:db8:2::/48"},{"action":"permit"}]})",
      R"({"op":"bind","intf":"Ethernet2.1","type":"ipv6","dir":"out","acl":"o2"})",
  };
  std::vector<Probe> probes = twoEngineProbes();
  probes.push_back({.out = "Ethernet2.1", .packet = packetTo("2001:db8:2::1")});
  const auto rowOf = [](const Json& rows, const char* policy) {
    for (const Json& row : rows) {
      if (row["policy"] == policy) return row;
    }
    return Json();
  };
  enum class Away { chipBackWithTheAgentUp, chipBackWhileTheAgentIsDown, agent };
  for (const bool withAcl : {true, false}) {
    for (const bool tapFirst : {true, false}) {
      for (const Away away :
           {Away::chipBackWithTheAgentUp, Away::chipBackWhileTheAgentIsDown, Away::agent}) {
        SCOPED_TRACE(Mox::concat(
            withAcl ? "with" : "without", " the ACL, ", tapFirst ? "tap" : "PBR", " first, ",
            away == Away::agent                    ? "both bound while the agent is down"
            : away == Away::chipBackWithTheAgentUp ? "the chip back with the agent up"
                                                   : "the chip back while the agent is down"));
        wipe();
        History history(*this);
        bootAradAndQumranAx(*this);
        must({{"op", "subIntf"}, {"intf", "Ethernet2.1"}});
        for (const char* request : twoEnginesOnTheQumranAx) must(Json::parse(request));
        if (withAcl) {
          for (const char* request : subIntfAcl) must(Json::parse(request));
        }
        if (away == Away::agent) killAgent();
        must(Json::parse(tapFirst ? tapOnTheQumranAx : pbrOnTheQumranAx));
        if (away != Away::agent) must({{"op", "chip"}, {"index", 1}, {"present", false}});
        must(Json::parse(tapFirst ? pbrOnTheQumranAx : tapOnTheQumranAx));
        if (away == Away::chipBackWhileTheAgentIsDown) killAgent();
        if (away != Away::agent) must({{"op", "chip"}, {"index", 1}, {"present", true}});
        if (away != Away::chipBackWithTheAgentUp) restart();
        const Json state = status();
        EXPECT_EQ(readingOf(rowOf(state["tapAgg"], "w4"), "Jericho1", "mac"), "failed") << state;
        EXPECT_EQ(readingOf(rowOf(state["pbr"], "p4"), "Jericho1", "ipv6"), "programmed") << state;
        EXPECT_TRUE(lookup("Ethernet36", packetTo("2001:db8:7:4::1")).contains("nexthop"));
        EXPECT_FALSE(lookup("Ethernet33", frameFrom("02:00:00:06:00:04")).contains("multicastId"));
        expectAsAfreshNowAndAfterPlainRestarts(
            *this, history, probes, withAcl ? "pair-of-two-engines" : "pair-of-two-engines-no-acl");
      }
    }
  }
}

/// A PBR policy whose ACL was made to deny while no present chip held the policy cannot be
/// programmed: no interface that comes afterwards gets it, neither a port of a present chip nor one
/// of a chip that comes back, as none gets it at a fresh start; and no chip reads programmed.
TEST_F(FullBankReturnTest, APolicyThatCannotBeProgrammedGoesToNoInterfaceThatComes) {
  for (const bool portOfAPresentChip : {false, true}) {
    SCOPED_TRACE(portOfAPresentChip ? "then bound to a port of the Arad" : "the chip comes back");
    wipe();
    History history(*this);
    bootAradAndQumranAx(*this);
    for (const char* request : {
             R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
             R"({"op":"routedPort","intf":"Ethernet38","routed":true})",
             R"({"op":"routedPort","intf":"Ethernet3","routed":true})",
             R"({"op":"acl","type":"ipv4","name":"pa","rules":[
               {"action":"permit","dst":"10.4.0.0/16"}]})",
             R"({"op":"pbrClass","name":"pk","match":[{"type":"ipv4","acl":"pa"}]})",
             R"({"op":"pbrClass","name":"pm","match":[{"type":"mpls"}]})",
             R"({"op":"pbrPolicy","name":"pp1","classes":[
               {"class":"pm","nexthop":"192.0.2.1"},{"class":"pk","nexthop":"192.0.2.1"}]})",
             R"({"op":"chip","index":1,"present":false})",
             R"({"op":"pbrBind","intf":"Ethernet38","policy":"pp1"})",
             R"({"op":"acl","type":"ipv4","name":"pa","rules":[
               {"action":"deny","dst":"10.4.1.0/24"},{"action":"permit","dst":"10.4.0.0/16"}]})",
         }) {
      must(Json::parse(request));
    }
    if (portOfAPresentChip)
      ask(Json::parse(R"({"op":"pbrBind","intf":"Ethernet3","policy":"pp1"})"));
    must(Json::parse(R"({"op":"chip","index":1,"present":true})"));
    EXPECT_EQ(status()["pbr"].dump().find("\"programmed\""), std::string::npos) << status()["pbr"];
    expectAsAfreshNowAndAfterPlainRestarts(*this, history,
                                           {{.in = "Ethernet3", .packet = packetTo("10.4.2.1")},
                                            {.in = "Ethernet3", .packet = packetTo("10.4.1.1")},
                                            {.in = "Ethernet38", .packet = packetTo("10.4.2.1")},
                                            {.in = "Ethernet38", .packet = packetTo("10.4.1.1")}},
                                           "policy-that-cannot-be-programmed");
  }
}

}  // namespace
