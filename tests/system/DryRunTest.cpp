/*
 * Runs the agent with DRYRUN set and checks that it reports what each ACL rule would take in TCAM
 * entries while the chips stay unprogrammed. The fixture sets the variable before a test boots the
 * switch, and the tests then read the dryRun part of the status, mostly through recorded(), which
 * makes one string of each rule. They change rules and bindings, add range exceptions, and run
 * other features and commands beside the dry run.
 */
#include "system/QosTest.h"
#include "vorn/TcamRequests.h"

namespace {

using namespace Hardware::Vorn::AradTcam;
using testing::ElementsAre;

class DryRunTest : public QosTest {
 public:
  DryRunTest() { environmentIs("DRYRUN", "1"); }

  /// "action entries/fragments: the destination ports of each subrule", for each rule.
  std::vector<std::string> recorded(const std::string& name) {
    // One string for each rule of the named ACL, in the order of the status. A rule without an
    // action shows "-", and one with an empty list of ports ends at the colon, as the MAC rule
    // does with "- 1/0:".
    std::vector<std::string> rules;
    const Json answer = status();
    for (const Json& rule : answer.at("dryRun").at("rules")) {
      if (rule["acl"] != name) continue;
      rules.push_back(Mox::concat(rule.value("action", "-"), " ", rule["entries"], "/",
                                  rule["fragments"], ":"));
      for (const Json& ports : rule["ports"]) rules.back() += " " + ports["dst"].dump();
    }
    return rules;
  }
};

TEST_F(DryRunTest, RulesAreRecordedAndNothingIsProgrammed) {
  boot({"jericho", "arad"});
  const auto bankRequests = entity<TcamRequestDir>("hardware/vorn/tcam/request/VornAcl");
  // Taken after the boot, so that what the start itself asks for is not held against the ACLs.
  const U32 fixedRequests = bankRequests->requests();
  vlan(10, {"Ethernet2", "Ethernet9"});
  acl("ipv4", "v4", R"([{"action":"permit","proto":6,"dstPort":[100,111]},{"action":"deny"}])");
  acl("ipv6", "v6", R"([{"action":"deny","dscp":8},{"action":"permit"}])");
  acl("mac", "l2", R"([{"action":"deny","etherType":"0x88b5"}])");
  bind("Ethernet1", "ipv4", "in", "v4");
  bind("Ethernet9", "ipv4", "in", "v4");
  bind("Vlan10", "ipv6", "in", "v6");
  bind("Ethernet1", "mac", "in", "l2");

  // The range 100 to 111 splits into the aligned blocks 100 to 103 and 104 to 111. With one entry
  // for fragments that makes three. The ACL is bound on both chips, yet each rule is listed once.
  EXPECT_THAT(recorded("v4"), ElementsAre("permit 3/1: [100,103] [104,111]", "deny 1/0: [0,0]"));
  // On a VLAN nothing counts behind a rule with a traffic class.
  EXPECT_THAT(recorded("v6"), ElementsAre("deny 1/0: [0,0]", "permit 0/0: [0,0]",
                                          "permit 0/0: [0,0]", "permit 0/0: [0,0]"));
  EXPECT_THAT(recorded("l2"), ElementsAre("- 1/0:"));

  acl("ipv4", "v4", R"([{"action":"deny","proto":17,"dstPort":53}])");
  acl("ipv6", "v6", R"([{"action":"deny"}])");
  acl("mac", "l2", R"([{"action":"deny"},{"action":"deny"}])");
  unbind("Ethernet1", "mac", "in");
  EXPECT_THAT(recorded("v4"), ElementsAre("deny 1/0: [53,53]"));
  EXPECT_EQ(recorded("v6").front(), "deny 1/0: [0,0]");
  // The record follows the change to two rules and outlasts the ACL's only binding.
  EXPECT_EQ(recorded("l2").size(), 2u);

  // No permit rule is left in v4, which Ethernet1 still carries, so the packet passes only because
  // nothing was programmed.
  EXPECT_TRUE(permits("Ethernet1", dns4));
  EXPECT_EQ(bankRequests->requests(), fixedRequests);
  for (U16 fap : {0, 1}) {
    for (Database db : {dbIpPacl, dbIp6Racl, dbMacPacl}) {
      EXPECT_FALSE(sim().chip(fap).settings().banks.contains(db));
    }
  }
}

TEST_F(DryRunTest, RangeExceptionsAreKeptOnceEach) {
  boot();
  must(R"({"op":"rangeExceptions","srcPort":[10,20],"dstPort":{"neq":80}})");
  must(R"({"op":"rangeExceptions","srcPort":[10,20]})");
  // The second request repeats a source range that is already kept, and "not 80" becomes the two
  // ranges on either side of it, so three exceptions remain.
  EXPECT_EQ(status()["dryRun"]["rangeExceptions"],
            Json::parse(R"([{"srcPort":[10,20]},{"dstPort":[0,79]},{"dstPort":[81,65535]}])"));

  environmentIs("DRYRUN", nullptr);
  restart();
  EXPECT_FALSE(status().contains("dryRun"));
  EXPECT_EQ(refusal(R"({"op":"rangeExceptions","srcPort":1})"), "the agent is not in a dry run");
}

TEST_F(DryRunTest, TheAgentStaysUpWithoutItsOtherFeatures) {
  start({"jericho", "arad"});
  vlan(10, {"Ethernet2", "Ethernet9"});
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet3","Ethernet11"]})");
  must(R"({"op":"subIntf","intf":"Ethernet4.1"})");
  must(R"({"op":"routedPort","intf":"Ethernet5","routed":true})");
  for (const char* intf : {"Ethernet5", "Vlan10", "Port-Channel1", "Ethernet4.1"}) {
    for (const char* type : {"ipv4", "ipv6"}) {
      for (const char* dir : {"in", "out"}) bind(intf, type, dir, "web");
    }
  }
  policy("marks", {marking("ipv4", "web", 10, 1000)});
  ask(applyRequest("Vlan10", "marks"));

  // The bindings above are in place while a chip goes and comes back, a VLAN gets a VNI and the
  // agent restarts.
  for (const char* request : {
           R"({"op":"chip","index":1,"present":false})",
           R"({"op":"chip","index":1,"present":true})",
           R"({"op":"vlan","id":10,"members":["Ethernet2"],"vni":5000})",
           R"({"op":"routedPort","intf":"Ethernet6","routed":true})",
           R"({"op":"advance","seconds":60})",
           R"({"op":"restart"})",
       }) {
    must(request);
  }
  for (const std::string text :
       {"ShowPlatformAcl detail", "DumpAradAclInfo ipkgv", "DumpAradTcam bank 12",
        "DumpAradTcam shadow bank 13", "ShowPlatformTcamSum", "ShowPlatformTcamDetail",
        "ShowPlatformTcamEntryMgr", "ShowPlatformUdfSum", "ShowPlatformUdfDetail",
        "ShowPlatformMirroringAggAcl", "ShowPlatformQosMapping"}) {
    // The answers are not looked at; the requests after the loop show that the agent still runs.
    command(text + " fapName:Jericho0");
  }
  EXPECT_THAT(refusal(R"({"op":"verify"})"), testing::HasSubstr("dry run"));
  EXPECT_FALSE(recorded("web").empty());
  const Json answer = status();
  for (const Json& row : answer.at("capacity")) EXPECT_EQ(row["used"], 0);
}

}  // namespace
