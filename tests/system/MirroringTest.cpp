#include "system/MirroringTest.h"

#include "compile/L4OpsTable.h"
#include "mirroring/AradMirroringAclData.h"
#include "mox/Registry.h"
#include "sim/lookup/Meters.h"
#include "system/Leaks.h"
#include "vorn/CmdRing.h"

namespace {

using namespace Hardware::Vorn;
using AradTcam::TcamAction;
using testing::HasSubstr;

Json payloadRule(int offset, const char* mask, const char* pattern = "0x11223344") {
  return {{"action", "permit"},
          {"payload", Json::array({{{"offset", offset}, {"pattern", pattern}, {"mask", mask}}})}};
}

/// A packet without a layer-4 header that has `word` at that offset of its payload.
Json carrying(int offset, const std::string& word) {
  return {{"dst", "10.0.0.1"}, {"proto", 200}, {"payload", std::string(8 * offset, '0') + word}};
}

TEST_F(MirroringTest, TheFiltersOfAPortAreMergedByPriority) {
  for (const char* family : families) {
    SCOPED_TRACE(family);
    wipe();
    boot({family});
    acl("ipv4", "a", R"([{"action":"deny","dst":"10.0.2.0/24"},
                         {"action":"permit","dst":"10.0.1.0/24"}])");
    acl("ipv4", "b", R"([{"action":"permit","dst":"10.0.0.0/16"}])");
    session("one", {source(port(1), "a", 10)});
    session("two", {source(port(1), "b", 20)});

    EXPECT_EQ(command("ShowPlatformMirroringAggAcl"),
              "\n==============\nAggregate ACLs\n==============\n"
              "\n(a:10->1,b:20->2) type=0; version=0\n\n"
              "\t - a [ prio 10 ] => session 1\n\t - b [ prio 20 ] => session 2\n"
              "\n======================\nInterface-ACL Mapping\n======================\n"
              "\nEthernet1/ip => (a:10->1,b:20->2)\n\n");
    const Sim::Result both = probe(port(1), toNet(1));
    ASSERT_TRUE(both.hit(AradTcam::dbIpMirroring));
    EXPECT_EQ(both.hit(AradTcam::dbIpMirroring)->value(TcamAction::mirror), 1u);
    EXPECT_EQ(both.hit(AradTcam::dbIpMirroring)->value(TcamAction::policer), 5u);
    EXPECT_EQ(both.outcomes.at("mirrorPolicer"), 2u);
    EXPECT_EQ(mirrored(port(1), toNet(2)), notMirrored);
    EXPECT_EQ(mirrored(port(1), toNet(3)), 1);
    EXPECT_EQ(mirrored(port(2), toNet(1)), notMirrored);

    EXPECT_EQ(validLines(), 6u);
    session("one", {source(port(1), "a", 10), source(port(2), "a", 10)});
    session("two", {source(port(1), "b", 20), source(port(2), "b", 20)});
    EXPECT_EQ(validLines(), 6u);
    EXPECT_EQ(mirrored(port(2), toNet(3)), 1);
    verify();

    session("two", {source(port(1), "b", 5), source(port(2), "b", 20)});
    EXPECT_EQ(mirrored(port(1), toNet(1)), 1);
    EXPECT_EQ(mirrored(port(2), toNet(1)), 0);
    endSession("one");
    EXPECT_EQ(mirrored(port(2), toNet(2)), 1);
    endSession("two");
    expectEverythingFree();
  }
}

TEST_F(MirroringTest, EachTypeOfFilterSeesItsOwnFrames) {
  boot();
  acl("ipv4", "v4", R"([{"action":"permit","proto":17,"dstPort":[100,200]}])");
  acl("ipv6", "v6", R"([{"action":"permit","src":"2001:db8::7","proto":6,"dstPort":[300,400]},
                        {"action":"permit","proto":6,"dstPort":{"gt":1023}}])");
  acl("mac", "l2", R"([{"action":"permit","srcMac":"02:00:00:00:00:01","vlan":1}])");
  session("s0", {source(port(1), "v4")});
  session("s1", {source(port(1), "v6", 10, "ipv6")});
  session("s2", {source(port(1), "l2", 10, "mac")});

  const std::pair<const char*, int> cases[] = {
      {R"({"dst":"10.0.0.1","proto":17,"dstPort":200})", 0},
      {R"({"dst":"10.0.0.1","proto":17,"dstPort":201})", notMirrored},
      {R"({"src":"2001:db8::7","proto":6,"dstPort":300})", 1},
      {R"({"src":"2001:db8::7","proto":6,"dstPort":401})", notMirrored},
      {R"({"src":"2001:db8::8","proto":6,"dstPort":300})", notMirrored},
      {R"({"src":"2001:db8::8","proto":6,"dstPort":1024})", 1},
      {R"({"etherType":"0x88b5"})", 2},
      {R"({"etherType":"0x88b5","vlan":2})", notMirrored},
  };
  for (const auto& [packet, expected] : cases) {
    EXPECT_EQ(mirrored(port(1), packet), expected) << packet;
  }
  EXPECT_EQ(log().count("ACE_FIELD_NOT_AVAILABLE"), 0u);
  for (const char* name : {"s0", "s1", "s2"}) endSession(name);
  EXPECT_EQ(aacd().l4Values()->bitmap(), 0b11u);
  expectEverythingFree();
}

TEST_F(MirroringTest, EveryEntryOfARuleGetsItsAction) {
  boot();
  acl("ipv4", "a", R"([{"action":"deny","proto":6,"dstPort":{"eq":[22,23]}},
                       {"action":"permit","proto":6,"dstPort":{"eq":[80,443,8080]}},
                       {"action":"permit","proto":6,"established":true}])");
  session("s", {source(port(1), "a")});
  const auto tcp = [](int dstPort, int flags) -> Json {
    return {{"dst", "10.0.0.1"}, {"proto", 6}, {"dstPort", dstPort}, {"tcpFlags", flags}};
  };
  for (int dstPort : {80, 443, 8080}) EXPECT_EQ(mirrored(port(1), tcp(dstPort, 0)), 0);
  for (int flags : {0x10, 0x04}) EXPECT_EQ(mirrored(port(1), tcp(25, flags)), 0);
  for (int dstPort : {22, 23}) EXPECT_EQ(mirrored(port(1), tcp(dstPort, 0x10)), notMirrored);
  EXPECT_EQ(mirrored(port(1), tcp(25, 0x02)), notMirrored);
}

TEST_F(MirroringTest, RulesThatBecomeNoEntryDisturbNothing) {
  boot();
  const Json noEntry = payloadRule(0, "0xffff");
  acl("ipv6", "only", Json::array({noEntry}));
  acl("ipv6", "mixed", Json::array({{{"action", "deny"}, {"proto", 6}}, noEntry}));
  session("s", {source(port(1), "only", 1, "ipv6"), source(port(2), "only", 1, "ipv6"),
                source(port(3), "mixed", 1, "ipv6")});
  EXPECT_EQ(mirrored(port(3), R"({"dst":"2001:db8::1","proto":6})"), notMirrored);
  EXPECT_EQ(status()["mirrorFilters"][0]["state"], "inactive");
  endSession("s");
  expectEverythingFree();
}

TEST_F(MirroringTest, AnEditReachesEveryPortThatSharesTheAcl) {
  boot({"jericho", "arad"});
  netAcl("a", 1);
  session("s", {source(port(1), "a"), source(port(2), "a"), source(port(9), "a")});
  netAcl("a", 2);
  for (int in : {1, 2, 9}) {
    EXPECT_EQ(mirrored(port(in), toNet(1)), notMirrored);
    EXPECT_EQ(mirrored(port(in), toNet(2)), 0);
  }
  acl("ipv4", "a", Json::array());
  expectEverythingFree();
  netAcl("a", 3);
  EXPECT_EQ(mirrored(port(2), toNet(3)), 0);
}

TEST_F(MirroringTest, APortChannelsFilterFollowsItsMembers) {
  boot({"jericho", "arad"});
  netAcl("a", 1);
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet1","Ethernet9"]})");
  session("s", {source("Port-Channel1", "a")});
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet2","Ethernet9"]})");
  must(R"({"op":"chip","index":1,"present":false})");
  must(R"({"op":"chip","index":1,"present":true})");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(mirrored(port(1), toNet(1)), notMirrored);
    EXPECT_EQ(mirrored(port(2), toNet(1)), 0);
    EXPECT_EQ(mirrored(port(9), toNet(1)), 0);
    restart();
  }
  endSession("s");
  expectEverythingFree();
}

// The filters of a chip that leaves let go of its ports, numbers and entries, and those of the
// other chips go on. They come back with the chip.
TEST_F(MirroringTest, AChipThatLeavesTakesItsPortsOutOfTheirAggregates) {
  boot({"jericho", "jericho"});
  netAcl("a", 1);
  netAcl("b", 2);
  session("s0", {source(port(1), "a"), source(port(9), "a")});
  session("s1", {source(port(10), "b"), source(port(11), "a", 20)});
  const U32 lines = validLines(1);
  const auto variant = [](int number) {
    return AradAcl::MirroringIntfAclVariant{Wevin::IntfId(port(number)), Acl::ip};
  };
  const Kyt::AclKey onlyThere = helper().intfAclVariantToAclKey(variant(10));
  ASSERT_TRUE(helper().aradAclMirroringData(onlyThere));
  const size_t requests = aacd().mirroringRequests().size();

  must(R"({"op":"chip","index":1,"present":false})");
  for (int in : {9, 10, 11}) EXPECT_FALSE(helper().intfAclVariantToAclKey(variant(in))) << in;
  EXPECT_FALSE(helper().aradAclMirroringData(onlyThere));
  EXPECT_FALSE(helper().aggregateAcl(onlyThere));
  const auto shared = helper().aradAclMirroringData(helper().intfAclVariantToAclKey(variant(1)));
  ASSERT_TRUE(shared);
  EXPECT_FALSE(shared->fapInfo(FapId(1)));
  EXPECT_EQ(shared->refCount(), 1u);
  EXPECT_EQ(helper().aradAclMirroringDatas(), 1u);
  EXPECT_EQ(aacd().mirroringRequests().size(), 1u);
  EXPECT_EQ(mirrored(port(1), toNet(1)), 0);
  EXPECT_EQ(mirrored(port(2), toNet(1)), notMirrored);
  verify();

  must(R"({"op":"chip","index":1,"present":true})");
  EXPECT_EQ(aacd().mirroringRequests().size(), requests);
  EXPECT_EQ(validLines(1), lines);
  EXPECT_EQ(mirrored(port(9), toNet(1)), 0);
  EXPECT_EQ(mirrored(port(10), toNet(2)), 1);
  EXPECT_EQ(mirrored(port(11), toNet(1)), 1);
  EXPECT_EQ(mirrored(port(10), toNet(1)), notMirrored);
  for (const char* name : {"s0", "s1"}) endSession(name);
  expectEverythingFree();
}

TEST_F(MirroringTest, FiltersThatClashOnAPortAreRefused) {
  boot();
  netAcl("a", 1);
  netAcl("b", 2);
  session("z", {source(port(1), "b", 10)});
  EXPECT_THAT(refusal(sessionRequest("y", {source(port(1), "a", 10)})), HasSubstr("priority"));
  EXPECT_THAT(refusal(sessionRequest("y", {source(port(1), "b", 20)})), HasSubstr("serves"));
  EXPECT_THAT(refusal(aclRequest("ipv4", "b", nullptr)), HasSubstr("in use"));
  EXPECT_EQ(mirrored(port(1), toNet(1)), notMirrored);
  EXPECT_EQ(mirrored(port(1), toNet(2)), 0);
}

TEST_F(MirroringTest, InnerAddressesGoToTheirOwnDatabasesWhereThoseExist) {
  boot();
  acl("ipv4", "in4", R"([{"action":"permit","innerDst":"172.16.0.0/16"}])");
  acl("ipv4", "in6", R"([{"action":"permit","innerDst6":"2001:db8:1::/48"}])");
  session("s", {source(port(1), "in4"), source(port(2), "in6")});
  const auto tunnelled = [](const char* dst) -> Json {
    return {{"dst", "10.0.0.1"}, {"proto", 47}, {"mplsOverGre", {{"dst", dst}}}};
  };
  // Without their databases the inner addresses are left out, and each rule says so.
  EXPECT_TRUE(probe(port(1), tunnelled("172.16.0.1")).hit(AradTcam::dbIpMirroring));
  EXPECT_EQ(mirrored(port(2), toNet(9)), 0);
  EXPECT_EQ(log().count("ACE_FIELD_NOT_AVAILABLE"), 2u);
  std::string texts;
  for (const auto& record : log().records()) texts += record.text + "\n";
  EXPECT_THAT(texts, HasSubstr("The inner-dst-ipv6 field configured in the IPv4 rule"));
  EXPECT_THAT(texts, HasSubstr("The inner-dst-ip field configured in the IPv4 rule"));
  EXPECT_EQ(status()["mirrorFilters"][1]["state"], "installed");

  must(R"({"op":"tcamProfile","mplsOverGre":true})");
  EXPECT_TRUE(probe(port(1), tunnelled("172.16.0.1")).hit(AradTcam::dbMplsOverGreIpMirroring));
  EXPECT_EQ(mirrored(port(1), tunnelled("172.16.0.1")), 0);
  EXPECT_EQ(mirrored(port(1), tunnelled("172.17.0.1")), notMirrored);
  EXPECT_TRUE(probe(port(2), tunnelled("2001:db8:1::1")).hit(AradTcam::dbMplsOverGreIp6Mirroring));
  EXPECT_EQ(mirrored(port(2), tunnelled("2001:db8:2::1")), notMirrored);

  // The aggregate keeps its name, but not its database.
  killAgent();
  netAcl("in4", 1);
  restart();
  EXPECT_EQ(mirrored(port(1), toNet(1)), 0);
  endSession("s");
  expectEverythingFree();
}

// A port selects one ACL in the databases that share a key-gen field, so filters of two of them
// cannot be there together. The filter that comes later is refused.
TEST_F(MirroringTest, FiltersThatNoDatabaseHoldsTogetherAreNotBothInstalled) {
  struct Case {
    const char* first;
    int firstPriority;
    const char* firstType;
    const char* second;
    int secondPriority;
    const char* secondType;
    std::string cause;
  };
  // The filters are put on by priority, and the one that then meets the other is named.
  const std::string otherDatabase = " needs another database than the port's other IPv4 filters";
  const std::string sameBits = " mirroring filter uses the same key bits";
  const Case cases[] = {
      {"in6", 10, "ipv4", "plain", 20, "ipv4", "plain" + otherDatabase},
      {"in6", 20, "ipv4", "plain", 10, "ipv4", "in6" + otherDatabase},
      {"plain", 10, "ipv4", "in6", 20, "ipv4", "in6" + otherDatabase},
      {"in4", 10, "ipv4", "in6", 20, "ipv4", "in6" + otherDatabase},
      {"in6", 10, "ipv4", "v6", 20, "ipv6", "the port's IPv4" + sameBits},
      {"v6", 10, "ipv6", "in6", 20, "ipv4", "the port's IPv6" + sameBits},
  };
  const auto tunnelled = [](const char* dst) -> Json {
    return {{"dst", "10.0.0.1"}, {"proto", 47}, {"mplsOverGre", {{"dst", dst}}}};
  };
  // What each filter mirrors, and what it must not.
  const std::map<std::string, std::pair<Json, Json>> traffic = {
      {"in6", {tunnelled("2001:db8:1::1"), tunnelled("2001:db8:2::1")}},
      {"in4", {tunnelled("172.16.0.1"), tunnelled("172.17.0.1")}},
      {"plain", {toNet(5), toNet(6)}},
      {"v6",
       {Json::parse(R"({"dst":"2001:db8:5::1"})"), Json::parse(R"({"dst":"2001:db8:6::1"})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Mox::concat(c.first, " then ", c.second, " at ", c.secondPriority));
    wipe();
    boot();
    must(R"({"op":"tcamProfile","mplsOverGre":true})");
    acl("ipv4", "in6", R"([{"action":"permit","innerDst6":"2001:db8:1::/48"}])");
    acl("ipv4", "in4", R"([{"action":"permit","innerDst":"172.16.0.0/16"}])");
    netAcl("plain", 5);
    acl("ipv6", "v6", R"([{"action":"permit","dst":"2001:db8:5::/48"}])");
    session("s0", {source(port(1), c.first, c.firstPriority, c.firstType)});
    log().take();
    EXPECT_THAT(
        refusal(sessionRequest("s1", {source(port(1), c.second, c.secondPriority, c.secondType)})),
        HasSubstr(Mox::concat("hardware resources are insufficient: ", c.cause)));
    EXPECT_EQ(log().count(full), 1u);

    const auto& [mirroredOne, otherOne] = traffic.at(c.first);
    EXPECT_EQ(mirrored(port(1), mirroredOne), 0);
    EXPECT_EQ(mirrored(port(1), otherOne), notMirrored);
    EXPECT_EQ(mirrored(port(1), traffic.at(c.second).first), notMirrored);
    const Json filters = status()["mirrorFilters"];
    EXPECT_EQ(filters.size(), 1u) << filters;
    EXPECT_EQ(filters[0]["state"], "installed");
    verify();

    // A restart brings back only what was installed. Of filters that came while the agent was
    // down, the one replayed first stays.
    restart();
    EXPECT_EQ(mirrored(port(1), mirroredOne), 0);
    EXPECT_EQ(mirrored(port(1), traffic.at(c.second).first), notMirrored);
    killAgent();
    session("s1", {source(port(1), c.second, c.secondPriority, c.secondType)});
    restart();
    std::map<std::string, std::string> states;
    const Json restarted = status();
    for (const Json& filter : restarted["mirrorFilters"]) {
      states[filter["acl"].get<std::string>()] = filter["state"].get<std::string>();
    }
    const bool firstStays = states[c.first] == "installed";
    EXPECT_EQ(states[firstStays ? c.second : c.first], "failed");
    EXPECT_EQ(mirrored(port(1), traffic.at(c.first).first), firstStays ? 0 : notMirrored);
    EXPECT_EQ(mirrored(port(1), traffic.at(c.second).first), firstStays ? notMirrored : 1);
    verify();
    endSession("s1");
    endSession("s0");
    expectEverythingFree();
  }
}

TEST_F(MirroringTest, FiltersOfOneDatabaseShareAPort) {
  boot();
  must(R"({"op":"tcamProfile","mplsOverGre":true})");
  acl("ipv4", "in6", R"([{"action":"permit","innerDst6":"2001:db8:1::/48"}])");
  acl("ipv4", "in6b", R"([{"action":"permit","innerDst6":"2001:db8:2::/48"}])");
  acl("ipv6", "v6", R"([{"action":"permit","dst":"2001:db8:5::/48"}])");
  acl("mac", "l2", R"([{"action":"permit","etherType":"0x88b5"}])");
  const auto tunnelled = [](const char* dst) -> Json {
    return {{"dst", "10.0.0.1"}, {"proto", 47}, {"mplsOverGre", {{"dst", dst}}}};
  };
  session("s0", {source(port(1), "in6", 20)});
  session("s1", {source(port(1), "in6b", 10), source(port(3), "v6", 10, "ipv6")});
  session("s2", {source(port(2), "in6", 10), source(port(1), "l2", 10, "mac")});
  const Json filters = status()["mirrorFilters"];
  EXPECT_EQ(filters.size(), 5u);
  for (const Json& filter : filters) EXPECT_EQ(filter["state"], "installed") << filter;
  EXPECT_EQ(mirrored(port(1), tunnelled("2001:db8:1::1")), 0);
  EXPECT_EQ(mirrored(port(1), tunnelled("2001:db8:2::1")), 1);
  EXPECT_EQ(mirrored(port(1), R"({"etherType":"0x88b5"})"), 2);
  EXPECT_EQ(mirrored(port(2), tunnelled("2001:db8:1::1")), 2);
  EXPECT_EQ(mirrored(port(3), R"({"dst":"2001:db8:5::1"})"), 1);
  restart();
  EXPECT_EQ(mirrored(port(1), tunnelled("2001:db8:2::1")), 1);
  EXPECT_EQ(mirrored(port(3), R"({"dst":"2001:db8:5::1"})"), 1);
  for (const char* name : {"s0", "s1", "s2"}) endSession(name);
  expectEverythingFree();
}

// Payload matches

TEST_F(MirroringTest, APayloadRuleMatchesByContent) {
  boot();
  Json fromIpHeader = payloadRule(2, "0xff000000", "0x07000000");
  fromIpHeader["payloadFrom"] = "headerStart";
  acl("ipv4", "ip",
      Json::array({payloadRule(1, "0xffffffff"), payloadRule(3, "0xffff"), fromIpHeader}));
  acl("mac", "l2", Json::array({payloadRule(1, "0xffffffff")}));
  session("s0", {source(port(1), "ip")});
  session("s1", {source(port(1), "l2", 10, "mac")});

  const std::pair<Json, int> cases[] = {
      {carrying(1, "11223344"), 0},
      {carrying(1, "11223345"), notMirrored},
      {carrying(2, "11223344"), notMirrored},
      {carrying(3, "ffff3344"), 0},
      {carrying(3, "3344ffff"), notMirrored},
      {R"({"dst":"10.0.0.1","ttl":7})", 0},
      {R"({"etherType":"0x88b5","payload":"0000000011223344"})", 1},
      {R"({"etherType":"0x88b5","payload":"0000000001223344"})", notMirrored},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& [packet, expected] : cases) {
      EXPECT_EQ(mirrored(port(1), packet), expected) << packet;
    }
    EXPECT_EQ(status()["mirrorUdfKeys"].size(), 5u);
    EXPECT_THAT(status()["mirrorUdfKeys"].dump(), HasSubstr("word 1 from headerEnd for ip"));
    EXPECT_THAT(status()["mirrorUdfQualifiers"].dump(), HasSubstr("udfMacMirror2"));
    restart();
  }
  endSession("s0");
  endSession("s1");
  expectEverythingFree();
}

TEST_F(MirroringTest, ASharedUdfOutlivesItsFirstHolder) {
  boot({"jericho", "jericho"});
  acl("ipv4", "first", Json::array({payloadRule(1, "0xffff")}));
  acl("ipv4", "second", Json::array({payloadRule(1, "0xffff", "0x5566")}));
  session("s0", {source(port(1), "first")});

  // The second ACL waits for a bank, and so gets its keys only when the first has gone.
  sim().allocator().task().heldIs(true);
  session("s1", {source(port(9), "second")});
  EXPECT_EQ(status()["mirrorFilters"][1]["state"], "pending");
  EXPECT_EQ(aacd().pmfInstructionConfig()->instructions(), 1u);
  endSession("s0");
  sim().allocator().task().heldIs(false);
  settle();

  EXPECT_EQ(status()["mirrorFilters"][0]["state"], "installed");
  EXPECT_EQ(mirrored(port(9), carrying(1, "00005566")), 1);
  EXPECT_EQ(mirrored(port(9), carrying(1, "00003344")), notMirrored);
}

TEST_F(MirroringTest, TheUdfsRunOut) {
  boot();
  Json rules = Json::array();
  for (int offset : {0, 1, 2, 3}) rules.push_back(payloadRule(offset, "0xffff0000"));
  for (int offset : {4, 5}) rules.push_back(payloadRule(offset, "0xffffffff"));
  acl("ipv4", "six", rules);
  acl("ipv4", "seventh", Json::array({payloadRule(6, "0xffff")}));
  acl("mac", "three", Json::array({payloadRule(0, "0xffffffff"), payloadRule(1, "0xffff")}));
  netAcl("plain", 1);
  session("s0", {source(port(1), "six"), source(port(2), "plain")});

  EXPECT_THAT(refusal(sessionRequest("s1", {source(port(2), "seventh", 20)})),
              HasSubstr("insufficient"));
  EXPECT_EQ(log().count("VORN_UDF_ACL_HW_RESOURCE_FULL"), 1u);
  refusal(sessionRequest("s1", {source(port(2), "three", 20, "mac")}));
  rules.push_back(payloadRule(6, "0xffff"));
  EXPECT_THAT(refusal(aclRequest("ipv4", "six", rules)), HasSubstr("mirroring ACL six"));
  EXPECT_EQ(log().count("VORN_UDF_ACL_HW_RESOURCE_FULL"), 3u);
  EXPECT_EQ(mirrored(port(1), carrying(5, "11223344")), 0);
  EXPECT_EQ(mirrored(port(2), toNet(1)), 0);

  // A whole word joins a high half that is in use, and leaves no engine behind.
  acl("ipv4", "six",
      Json::array({rules[0], rules[4], rules[5], payloadRule(0, "0xffffffff", "0x55667788")}));
  EXPECT_EQ(mirrored(port(1), carrying(0, "55667788")), 0);
  EXPECT_EQ(mirrored(port(1), carrying(0, "55667789")), notMirrored);

  log().take();
  acl("ipv4", "seventh", Json::array({payloadRule(6, "0xffffffff"), payloadRule(7, "0xffff")}));
  refusal(sessionRequest("s1", {source(port(3), "seventh")}));
  acl("ipv4", "seventh", Json::array({payloadRule(6, "0xffff")}));
  session("s1", {source(port(3), "seventh")});
  EXPECT_EQ(log().count("VORN_UDF_ACL_HW_RESOURCE_NORMAL"), 1u);
  endSession("s0");
  endSession("s1");
  expectEverythingFree();
}

// Limits

TEST_F(MirroringTest, ThereAreFourteenSessions) {
  boot();
  netAcl("a", 1);
  for (int n = 0; n < 13; ++n) session(std::to_string(n), {});
  session("last", {source(port(1), "a")});
  EXPECT_EQ(lookup(port(1), toNet(1))["mirrorPolicer"], 15);
  EXPECT_THAT(refusal(sessionRequest("more", {})), HasSubstr("no mirror session left"));
  endSession("4");
  session("more", {source(port(2), "a")});
  restart();
  EXPECT_EQ(mirrored(port(1), toNet(1)), 13);
  EXPECT_EQ(mirrored(port(2), toNet(1)), 4);
}

TEST_F(MirroringTest, ARefusedSessionGivesItsNumberBack) {
  boot();
  netAcl("a", 1);
  session("z", {source(port(1), "a", 10)});
  for (const char* name : {"y", "x", "w"}) {
    EXPECT_THAT(refusal(sessionRequest(name, {source(port(1), "a", 20)})), HasSubstr("serves"));
  }
  session("v", {source(port(2), "a")});
  EXPECT_EQ(mirrored(port(2), toNet(1)), 1);
  const Json sessions = status()["mirrorSessions"];
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["name"], "v");
  EXPECT_EQ(sessions[0]["id"], 1);
}

TEST_F(MirroringTest, TheThirtiethAggregateOfAFapIsRefused) {
  boot({"jericho", "jericho"}, 32);
  netAcl("a", 1);
  netAcl("b", 2);
  std::vector<Json> sources;
  for (int n = 1; n <= 29; ++n) sources.push_back(source(port(n), "a", n));
  session("s0", sources);
  session("s1", {source(port(1), "b", 100)});

  const Json before = status();
  EXPECT_THAT(
      refusal(sessionRequest("s2", {source(port(30), "b")})),
      HasSubstr("hardware resources are insufficient: Jericho0 has no IPv4 mirroring number "
                "left"));
  EXPECT_EQ(log().count(full), 1u);
  EXPECT_EQ(status(), before);
  EXPECT_EQ(helper().aggregateAcls(), 29u);
  EXPECT_EQ(helper().aradAclMirroringDatas(), 29u);
  session("s2", {source(port(33), "b")});
  EXPECT_EQ(log().count(normal), 1u);

  // The restored aggregates hold every number when the replay begins.
  restart();
  for (int n = 1; n <= 29; ++n) EXPECT_EQ(mirrored(port(n), toNet(1)), 0) << n;
  EXPECT_EQ(mirrored(port(1), toNet(2)), 1);
  for (const char* name : {"s0", "s1", "s2"}) endSession(name);
  expectEverythingFree();
}

TEST_F(MirroringTest, AFullTcamIsLoggedAndSoIsTheRecovery) {
  boot({"jericho", "jericho"});
  netAcl("a", 1);
  session("s0", {source(port(1), "a")});
  sim().allocator().refusingIs(true);
  EXPECT_THAT(refusal(sessionRequest("s1", {source(port(9), "a")})), HasSubstr("insufficient"));
  EXPECT_EQ(log().count(full), 1u);
  EXPECT_EQ(log().count(normal), 0u);
  EXPECT_EQ(mirrored(port(1), toNet(1)), 0);
  sim().allocator().refusingIs(false);
  expectNothingOrphaned(*this);

  sim().allocator().refusingIs(false);
  session("s1", {source(port(9), "a")});
  session("s2", {source(port(10), "a")});
  EXPECT_EQ(log().count(normal), 1u);
  EXPECT_NE(mirrored(port(9), toNet(1)), notMirrored);
}

// Rate limits

TEST_F(MirroringTest, ARateLimitTouchesOnlyItsOwnSlotAndProfile) {
  boot({"arad", "jericho", "qumranAx"});
  netAcl("a", 1);
  const std::vector<Json> sources = {source(port(1), "a"), source(port(9), "a")};
  session("s0", sources);
  session("s1", {}, 600'000'000);
  // Storm control has the slot before those of the sessions.
  must(R"({"op":"stormControl","police":{"rate":1000,"burst":10000}})");

  const auto before = aacd().cmdRingConfig()->enqueueVersion();
  session("s0", sources, 1'200'000'000);
  EXPECT_EQ(aacd().cmdRingConfig()->enqueueVersion() - before, 2u * 3);
  for (U16 fap = 0; fap < 3; ++fap) {
    EXPECT_EQ(sim().chip(fap).field(Sim::Table::meterSelect, 0, 0, 40),
              U64{3} << 30 | 2u << 20 | 1u << 10);
    EXPECT_EQ(Sim::readMeter(sim().chip(fap), 0).profile, 0u);
    EXPECT_NEAR(Sim::readMeter(sim().chip(fap), 2).cir, 1'200'000, 20'000);
    EXPECT_NEAR(Sim::readMeter(sim().chip(fap), 3).cir, 600'000, 10'000);
  }
  const Json result = lookup(port(9), toNet(1));
  EXPECT_NEAR(result["mirrorCirKbps"].get<U64>(), 1'200'000, 20'000);
  EXPECT_EQ(result["mirrorCbsBytes"], 4'161'536);
  EXPECT_FALSE(result.contains("mirrorEirKbps"));
  verify();

  const AradAcl::PolicerProfileShadow zeros{};
  aacd().hwShadow()->profileInfoIs(1, 3, &zeros);
  EXPECT_EQ(Mox::invokeOperation(helper(), "verifyMirrorPolicerHwShadow"), "False");
}

TEST_F(MirroringTest, ARateOutsideTheMetersRangeChangesNothing) {
  boot();
  EXPECT_THAT(refusal(sessionRequest("s", {}, 17'999)), HasSubstr("rateLimit"));
  session("s", {}, 18'000);
  for (U64 rate : {U64{999}, U64{17'999}, U64{300'000'001'000}}) {
    helper().setRateLimit({"s", 0}, {}, rate);
  }
  settle();
  const Sim::Meter meter = Sim::readMeter(sim().chip(0), 2);
  EXPECT_EQ(meter.cir, 18u);
  EXPECT_NEAR(meter.cbs, 27'000, 256);
}

TEST_F(MirroringTest, AChipThatComesBackGetsThePresentRate) {
  boot({"jericho"});
  const auto rateAfterAbsence = [&](U64 rateLimit) {
    must(R"({"op":"chip","index":0,"present":false})");
    session("s", {}, rateLimit);
    must(R"({"op":"chip","index":0,"present":true})");
    return Sim::readMeter(sim().chip(0), 2).cir;
  };
  session("s", {}, 600'000'000);
  EXPECT_NEAR(rateAfterAbsence(1'200'000'000), 1'200'000, 20'000);
  EXPECT_NEAR(rateAfterAbsence(0), 600'000'000, 10'000'000);
  verify();
}

// The policers of sessions that ended before the restart are still in the shadow, but a chip that
// has been away has lost them.
TEST_F(MirroringTest, AChipThatComesBackAfterARestartGetsTheOldPolicersToo) {
  boot({"arad", "jericho"});
  for (const char* name : {"s0", "s1", "s2"}) session(name, {}, 1'000'000);
  for (const char* name : {"s0", "s1", "s2"}) endSession(name);
  restart();
  for (int chip : {0, 1}) {
    must({{"op", "chip"}, {"index", chip}, {"present", false}});
    must({{"op", "chip"}, {"index", chip}, {"present", true}});
  }
  verify();
  session("s", {}, 1'000'000);
  EXPECT_NEAR(Sim::readMeter(sim().chip(1), 2).cir, 1'000, 20);
}

}  // namespace
