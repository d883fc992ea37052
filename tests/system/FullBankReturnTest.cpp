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
  std::vector<Probe> probes = tapClassProbes({.in = "Ethernet37"}, 1);
  probes.insert(probes.end(),
                {{.out = "Vlan10", .outPort = "Ethernet37", .packet = packetTo("2001:db8:1::1")},
                 {.out = "Vlan10", .outPort = "Ethernet29", .packet = packetTo("2001:db8:1::1")},
                 {.in = "Ethernet39", .packet = frameFrom("02:00:00:01:00:01")}});
  return probes;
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

/// The tap policy `w1` of three families on Ethernet29 of the Arad and Ethernet33 of the QumranAx,
/// beside an ACL, a QoS map, two PBR policies and an egress IPv6 ACL of Vlan20, which spans both
/// chips. On the Arad only the MAC part finds room. The QumranAx takes the IPv4 part and has one
/// pair left, which the IPv6 part takes and gives back when its second database finds none: the MAC
/// part fits there. The Arad answers for each part first, since the QumranAx's requests yield to
/// the PBR policy on Ethernet36 meanwhile.
const char* const tapBesideFillers[] = {
    R"({"op":"routedPort","intf":"Ethernet26","routed":true})",
    R"({"op":"routedPort","intf":"Ethernet36","routed":true})",
    R"({"op":"vlan","id":20,"members":["Ethernet29","Ethernet30","Ethernet34"]})",
    R"({"op":"toolGroup","name":"tools","multicastId":101})",
    R"({"op":"tapAggClass","name":"w1","match":[
      {"type":"ipv4","rules":[{"action":"permit","dst":"10.6.1.0/24"}]},
      {"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8:6:1::/64"}]},
      {"type":"mac","rules":[{"action":"permit","srcMac":"02:00:00:06:00:01"}]}]})",
    R"({"op":"tapAggPolicy","name":"w1","classes":[{"class":"w1","toolGroup":"tools","idTag":1}]})",
    R"({"op":"acl","type":"ipv4","name":"s4ipv4","rules":[{"action":"permit","dst":"10.8.4.0/24"}]})",
    R"({"op":"acl","type":"ipv6","name":"s4ipv6","rules":[
      {"action":"permit","dst":"2001:db8:8:4::/64"}]})",
    R"({"op":"qosPolicy","name":"s4","classes":[
      {"name":"cipv4","type":"ipv4","acl":"s4ipv4","dscp":5},
      {"name":"cipv6","type":"ipv6","acl":"s4ipv6","dscp":5}]})",
    R"({"op":"acl","type":"ipv4","name":"a4","rules":[
      {"action":"deny","dst":"10.1.4.0/24"},{"action":"permit"}]})",
    R"({"op":"acl","type":"ipv6","name":"o2","rules":[
      {"action":"deny","dst":"2001:db8:2::/48"},{"action":"permit"}]})",
    R"({"op":"nexthop","address":"192.0.110.2","fec":2001})",
    R"({"op":"nexthop","address":"192.0.110.3","fec":2002})",
    R"({"op":"pbrClass","name":"p1","match":[
      {"type":"ipv4","rules":[{"action":"permit","dst":"10.7.1.0/24"}]},
      {"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8:7:1::/64"}]}]})",
    R"({"op":"pbrClass","name":"p2","match":[
      {"type":"ipv4","rules":[{"action":"permit","dst":"10.7.2.0/24"}]},
      {"type":"ipv6","rules":[{"action":"permit","dst":"2001:db8:7:2::/64"}]}]})",
    R"({"op":"pbrPolicy","name":"p1","classes":[{"class":"p1","nexthop":"192.0.110.2"}]})",
    R"({"op":"pbrPolicy","name":"p2","classes":[{"class":"p2","nexthop":"192.0.110.3"}]})",
};

/// The Arad's fillers, bound first.
const char* const aradFillerBindings[] = {
    R"({"op":"bind","intf":"Ethernet30","type":"ipv4","dir":"in","acl":"a4"})",
    R"({"op":"qosBind","intf":"Ethernet29","policy":"s4"})",
    R"({"op":"pbrBind","intf":"Ethernet26","policy":"p1"})",
    R"({"op":"bind","intf":"Vlan20","type":"ipv6","dir":"out","acl":"o2"})",
};

const char* const tapAndPbrBindings[] = {
    R"({"op":"tapAggBind","intf":"Ethernet33","policy":"w1"})",
    R"({"op":"tapAggBind","intf":"Ethernet29","policy":"w1"})",
    R"({"op":"pbrBind","intf":"Ethernet36","policy":"p2"})",
};

TEST_F(FullBankReturnTest, APartTakesWhatTheFailedPartBeforeItGaveBackOnAChipThatAnswersLast) {
  std::vector<Probe> probes = tapClassProbes({.in = "Ethernet33"}, 1);
  probes.insert(probes.end(),
                {{.in = "Ethernet29", .packet = frameFrom("02:00:00:06:00:01")},
                 {.in = "Ethernet29", .packet = packetTo("10.6.1.1")},
                 {.in = "Ethernet36", .packet = packetTo("10.7.2.1")},
                 {.in = "Ethernet36", .packet = packetTo("2001:db8:7:2::1")},
                 {.out = "Vlan20", .outPort = "Ethernet34", .packet = packetTo("2001:db8:2::1")}});
  enum class Away { chipBackWithTheAgentUp, chipBackWhileTheAgentIsDown, agent };
  for (const Away away :
       {Away::chipBackWithTheAgentUp, Away::chipBackWhileTheAgentIsDown, Away::agent}) {
    SCOPED_TRACE(away == Away::agent                    ? "bound while the agent is down"
                 : away == Away::chipBackWithTheAgentUp ? "the chip back with the agent up"
                                                        : "the chip back while the agent is down");
    wipe();
    History history(*this);
    bootAradAndQumranAx(*this);
    for (const char* request : tapBesideFillers) must(Json::parse(request));
    if (away == Away::agent) killAgent();
    for (const char* request : aradFillerBindings) must(Json::parse(request));
    if (away != Away::agent) must({{"op", "chip"}, {"index", 1}, {"present", false}});
    // The host would put a refused binding back, so the bindings are submitted.
    for (const char* request : tapAndPbrBindings) submit(Json::parse(request));
    settle();
    if (away == Away::chipBackWhileTheAgentIsDown) killAgent();
    if (away != Away::agent) must({{"op", "chip"}, {"index", 1}, {"present", true}});
    if (away != Away::chipBackWithTheAgentUp) restart();

    const Json state = status();
    Json row;
    for (const Json& one : state["tapAgg"]) {
      if (one["policy"] == "w1") row = one;
    }
    for (const auto& [fap, family, reading] : {std::tuple{"Arad0", "ipv4", "failed"},
                                               {"Arad0", "ipv6", "failed"},
                                               {"Arad0", "mac", "programmed"},
                                               {"Jericho1", "ipv4", "programmed"},
                                               {"Jericho1", "ipv6", "failed"},
                                               {"Jericho1", "mac", "programmed"}}) {
      EXPECT_EQ(readingOf(row, fap, family), reading) << fap << " " << family << " " << row;
    }
    EXPECT_EQ(lookup("Ethernet33", frameFrom("02:00:00:06:00:01")).value("multicastId", -1), 101);
    // And the chips hold as many entries in each database.
    FreshStart fresh;
    expectSameAsAfresh(*this, history, probes, "part-after-a-failed-part", {}, &fresh);
    EXPECT_EQ(tcamEntries(*this), fresh.entries);
    expectAsAfreshNowAndAfterPlainRestarts(*this, history, probes, "part-after-a-failed-part");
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
