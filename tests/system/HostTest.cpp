// The host's requests, and how it keeps the configuration.

#include <chrono>

#include "config/AclConfig.h"
#include "config/Bridging.h"
#include "system/SwitchTest.h"

namespace {

using testing::HasSubstr;
using HostTest = SwitchTest;

// With this ACL in force, `web` matches its one rule by port 80, while `ssh`, which differs only
// in having port 22, matches none and is denied. The tests use the pair to tell an ACL that is in
// force from none at all, which would permit both.
constexpr auto webOnly = R"([{"action":"permit","proto":6,"dstPort":80}])";
constexpr auto web = R"({"dst":"10.0.0.1","proto":6,"dstPort":80})";
constexpr auto ssh = R"({"dst":"10.0.0.1","proto":6,"dstPort":22})";

// For each family, the first pass checks the ACL as it was just programmed, and the restart at its
// end makes the second pass the warm one. The restart that ends the second pass is followed by no
// check.
TEST_F(HostTest, AnAclFiltersItsPortAcrossARestart) {
  for (const char* family : families) {
    SCOPED_TRACE(family);
    // A switch request is refused once a switch exists, so the last family's state must go before
    // `boot` can make another.
    wipe();
    boot({family});
    acl("ipv4", "web", webOnly);
    bind("Ethernet1", "ipv4", "in", "web");
    for (const char* start : {"cold", "warm"}) {
      EXPECT_EQ(status()["start"], start);
      EXPECT_TRUE(permits("Ethernet1", web));
      EXPECT_FALSE(permits("Ethernet1", ssh));
      // Ethernet2 has no ACL, so `ssh` passing there shows that the filter is confined to the port
      // it is bound to.
      EXPECT_TRUE(permits("Ethernet2", ssh));
      verify();
      restart();
    }
  }
}

TEST_F(HostTest, ABadRequestNamesItsFieldAndChangesNothing) {
  // This has to come before `boot`, since with a switch in place the same request is answered.
  EXPECT_THAT(refusal(R"({"op":"status"})"), HasSubstr("switch comes first"));
  boot();
  acl("ipv4", "web", webOnly);
  bind("Ethernet1", "ipv4", "in", "web");
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet7"]})");
  // Being routed, Ethernet8 takes the highest free VLAN, 4094, as its internal one. The case below
  // that asks for VLAN 4094 depends on that, as the deletion of Port-Channel1 depends on its being
  // in VLAN 10.
  must(R"({"op":"routedPort","intf":"Ethernet8","routed":true})");
  vlan(10, {"Port-Channel1"});
  const Json before = status();

  // Puts the fields under test into the second rule, so that the path in the error must be
  // `rules[1]`, counted from zero. The ACL is the bound `web` and the first rule permits
  // everything, so a request wrongly accepted would let `ssh` through on Ethernet1 and fail the
  // checks at the end.
  const auto withRule = [](const std::string& fields) {
    return R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit"},{"action":"deny",)" +
           fields + "}]}";
  };
  // Each text need only be a part of the error. Several cases sit just past a limit: protocol 256
  // does not fit in 8 bits, port 65536 does not fit in 16, and [9,8] is a range whose ends are the
  // wrong way round.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"op":"status")", "malformed JSON"},
      {R"([1])", "request: must be an object"},
      {R"({"op":"reboot"})", "op: unknown op"},
      {R"({"op":"restart","when":1})", "when: unknown field"},
      {R"({"op":"advance","seconds":-1})", "seconds: must be"},
      {R"({"op":"switch","chips":[{"family":"arad","ports":8}]})", "chips: the switch exists"},
      {R"({"op":"switch","chips":[{"family":"petra","ports":8}]})", "chips[0].family: must be"},
      {R"({"op":"chip","index":1,"present":false})", "index: must be"},
      {R"({"op":"acl","type":"ipv4","name":"web"})", "rules: is missing"},
      {R"({"op":"acl","type":"mac","name":"web","rules":null})", "name: unknown acl"},
      {withRule(R"("proto":256)"), "rules[1].proto: must be"},
      {withRule(R"("src":"10.0.0.0/33")"), "rules[1].src: "},
      {withRule(R"("src":"2001:db8::/32")"), "rules[1].src: "},
      {withRule(R"("proto":6,"dstPort":[9,8])"), "rules[1].dstPort: must be a pair"},
      {withRule(R"("proto":6,"dstPort":[1,65536])"), "rules[1].dstPort[1]: must be"},
      {withRule(R"("proto":1,"dstPort":80)"), "rules[1].dstPort: does not go with ICMP"},
      {withRule(R"("etherType":2048)"), "rules[1].etherType: unknown field"},
      {bindRequest("Ethernet9", "ipv4", "in", "web").dump(), "intf: unknown interface"},
      {bindRequest("Vlan11", "ipv4", "in", "web").dump(), "intf: unknown interface"},
      {bindRequest("Ethernet1", "ipv4", "in", "other").dump(), "acl: unknown acl"},
      {R"({"op":"vlan","id":4094,"members":[]})", "id: is the internal VLAN of Ethernet8"},
      {R"({"op":"portChannel","intf":"Port-Channel2","members":["Ethernet7"]})",
       "is in Port-Channel1"},
      {R"({"op":"portChannel","intf":"Port-Channel1","members":null})", "in use by vlan 10"},
      {R"({"op":"lookup","in":"Ethernet1","packets":[{"src":"::1","dst":"1.1.1.1"}]})",
       "packets[0].dst"},
  };
  // The requests run one after another on the same switch without a reset, so the single
  // comparison of the status below covers them all together.
  for (const auto& [request, error] : cases) EXPECT_THAT(refusal(request), HasSubstr(error));

  EXPECT_EQ(status(), before);
  // The lookups after the restart show that the configuration the host kept is unchanged too, and
  // not only the one it was running with.
  restart();
  EXPECT_TRUE(permits("Ethernet1", web));
  EXPECT_FALSE(permits("Ethernet1", ssh));
}

// Requests that could mean more than one thing: a field given twice, where the parser would keep
// the last, at any depth; an empty address, which reads as no address at all; a port given twice.
// Each is refused by its field, as are a policy for a port that is not routed, and nothing changes.
TEST_F(HostTest, ARequestThatCouldMeanTwoThingsIsRefusedByItsField) {
  // Everything that the cases below touch is made first, so that a request wrongly accepted would
  // show: the ACL on Ethernet1, the policy on the routed Ethernet5, and the tool group. Ethernet4
  // stays switched for the refusal of a policy there.
  boot();
  acl("ipv4", "web", webOnly);
  bind("Ethernet1", "ipv4", "in", "web");
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet7"]})");
  must(R"({"op":"routedPort","intf":"Ethernet5","routed":true})");
  must(R"({"op":"nexthop","address":"10.9.0.1","fec":100})");
  must(R"({"op":"pbrClass","name":"any","match":[{"type":"ipv4","rules":[{"action":"permit"}]}]})");
  must(R"({"op":"pbrPolicy","name":"p","classes":[{"class":"any","nexthop":"10.9.0.1"}]})");
  must(R"({"op":"pbrBind","intf":"Ethernet5","policy":"p"})");
  must(R"({"op":"toolGroup","name":"ids","multicastId":100})");
  // Four lookups that between them tell whether anything moved: what the ACL permits and what it
  // denies on Ethernet1, what the policy routes on Ethernet5, and a port with neither.
  const auto fates = [this] {
    return Json::array({lookup("Ethernet1", web), lookup("Ethernet1", ssh),
                        lookup("Ethernet5", web), lookup("Ethernet4", web)});
  };
  const Json before = status();
  const Json fatesBefore = fates();
  // Element 2 is the lookup on Ethernet5, and 100 is the `fec` given to 10.9.0.1. Without this
  // check, a policy that never took effect would give equal results before and after, and the
  // comparisons below would prove nothing about it.
  ASSERT_EQ(fatesBefore[2]["nexthop"], 100);

  // A repeated field is refused even where both values agree, as in the request with `status`
  // twice. The path leads to the object that holds the repetition, such as `rules[0].payload[1]`,
  // and not just to the top of the request.
  const std::pair<const char*, const char*> cases[] = {
      // Repeated fields
      {R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","dir":"out","acl":"web"})",
       "dir: is repeated"},
      {R"({"op":"acl","op":"status"})", "op: is repeated"},
      {R"({"op":"status","op":"status"})", "op: is repeated"},
      {R"({"op":"acl","type":"ipv4","name":"web","name":"other","rules":[]})", "name: is repeated"},
      {R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit"},
          {"action":"deny","action":"permit"}]})",
       "rules[1].action: is repeated"},
      {R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"deny",
          "payload":[{"offset":1,"pattern":1},{"offset":1,"pattern":1,"offset":2}]}]})",
       "rules[0].payload[1].offset: is repeated"},
      {R"({"op":"pbrClass","name":"any","match":[{"type":"ipv4","type":"ipv6","rules":[]}]})",
       "match[0].type: is repeated"},
      {R"({"op":"pbrPolicy","name":"p","classes":[{"class":"any","nexthop":"10.9.0.1",
          "nexthop":"10.9.0.2"}]})",
       "classes[0].nexthop: is repeated"},
      {R"({"op":"mirrorSession","name":"m","destination":"Ethernet8",
          "sources":[{"intf":"Ethernet2","intf":"Ethernet3"}]})",
       "sources[0].intf: is repeated"},
      {R"({"op":"lookup","in":"Ethernet1","packets":[{"dst":"10.0.0.1","dst":"10.0.0.2"}]})",
       "packets[0].dst: is repeated"},
      {R"({"op":"switch","chips":[{"family":"arad","family":"jericho","ports":8}]})",
       "chips[0].family: is repeated"},
      // Empty addresses and prefixes
      {R"({"op":"nexthop","address":"","fec":777})", "address: invalid IPv4 address: it is empty"},
      {R"({"op":"pbrPolicy","name":"p","classes":[{"class":"any","nexthop":""}]})",
       "classes[0].nexthop: invalid IPv4 address: it is empty"},
      {R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"deny","src":""}]})",
       "rules[0].src: invalid IPv4 address: it is empty"},
      {R"({"op":"acl","type":"ipv6","name":"web6","rules":[{"action":"deny","dst":""}]})",
       "rules[0].dst: invalid IPv6 address: it is empty"},
      {R"({"op":"acl","type":"mac","name":"webMac","rules":[{"action":"deny","srcMac":""}]})",
       "rules[0].srcMac: invalid MAC address: it is empty"},
      {R"({"op":"acl","type":"mac","name":"webMac","rules":[{"action":"deny",
          "dstMac":"00:00:00:00:00:01","dstMacMask":""}]})",
       "rules[0].dstMacMask: invalid MAC address: it is empty"},
      {R"({"op":"lookup","in":"Ethernet1","packets":[{"src":"","dst":"10.0.0.1"}]})",
       "packets[0].src: invalid IPv4 address: it is empty"},
      {R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"deny","src":"10.0.0.0/"}]})",
       "rules[0].src: invalid prefix length: it is empty"},
      {R"({"op":"bind","intf":"","type":"ipv4","dir":"in","acl":"web"})",
       "intf: invalid interface name: it is empty"},
      // Repeated ports
      {R"({"op":"toolGroup","name":"ids","multicastId":100,"ports":[
          {"intf":"Ethernet2","multicastId":1},{"intf":"Ethernet2","multicastId":2}]})",
       "ports[1].intf: is repeated"},
      // Policies for switched ports
      {R"({"op":"pbrBind","intf":"Ethernet4","policy":"p"})",
       R"(intf: Ethernet4 is not routed; make it so first with )"
       R"({"op":"routedPort","intf":"Ethernet4","routed":true})"},
      {R"({"op":"pbrBind","intf":"Port-Channel1","policy":"p"})",
       R"(intf: Port-Channel1 is not routed; make it so first with )"
       R"({"op":"routedPort","intf":"Port-Channel1","routed":true})"},
  };
  // The whole error is compared here, not a part of it, so a change of wording in the host has to
  // be made in the table as well.
  for (const auto& [request, error] : cases) EXPECT_EQ(refusal(request), error) << request;

  // The status is compared before the restart only, because its `start` field goes from cold to
  // warm. After the restart, the lookups stand in for it.
  EXPECT_EQ(status(), before);
  EXPECT_EQ(fates(), fatesBefore);
  restart();
  EXPECT_EQ(fates(), fatesBefore);
}

// An object has at most 64 fields (docs/host.md). One with more is refused by its path as soon as
// the reader comes to the 65th, however many follow, and repeated fields are found among the others
// in a time that does not grow with them: the time is linear in the request.
TEST_F(HostTest, AnObjectOfTooManyFieldsIsRefusedAtOnce) {
  boot();
  acl("ipv4", "web", webOnly);
  const Json before = status();
  // Gives `count` distinct fields, f0 to f(count-1), each with a comma before it. The text can
  // therefore only follow a field that is already there, and that field counts towards the limit
  // as well.
  const auto fields = [](size_t count) {
    std::string text;
    for (size_t field = 0; field < count; ++field) text += Mox::concat(",\"f", field, "\":0");
    return text;
  };
  const auto inRule = [](const std::string& fields) {
    return R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"deny")" + fields + "}]}";
  };
  // Comparing each field of such an object with all those before it would take about 1.25 billion
  // comparisons, which is the kind of growth that the time limit below is there to catch.
  constexpr size_t many = 50'000;
  // The first field, `op` or `action`, counts: with 63 more an object has 64, passes the limit and
  // is refused for the unknown f0, while with 64 more it has 65 and is refused for its size. In
  // the cases of repetition, the repeated field is itself the 64th, so it is still reported as
  // repeated.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"op":"status")" + fields(63) + "}", "f0: unknown field"},
      {R"({"op":"status")" + fields(64) + "}", "request: has too many fields"},
      {inRule(fields(63)), "rules[0].f0: unknown field"},
      {inRule(fields(64)), "rules[0]: has too many fields"},
      {R"({"op":"status")" + fields(62) + R"(,"f61":1})", "f61: is repeated"},
      {inRule(fields(62) + R"(,"f0":1)"), "rules[0].f0: is repeated"},
      {R"({"op":"status")" + fields(many) + "}", "request: has too many fields"},
      {inRule(fields(many)), "rules[0]: has too many fields"},
  };
  // The requests are already built, so the time covers only their handling, and the two seconds
  // are for all the cases together.
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [request, error] : cases) EXPECT_EQ(refusal(request), error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(status(), before);
}

// Strings that would read as others: a control character anywhere, a name past the limit, with a
// space at an end, or empty. Each is refused by its field with its cause, nothing changes, and the
// command with a NUL reads no chip.
TEST_F(HostTest, AStringThatIsNotWhatItLooksLikeIsRefusedByItsField) {
  boot();
  acl("ipv4", "edge", R"([{"action":"deny","src":"192.0.2.0/24"},{"action":"permit"}])");
  bind("Ethernet1", "ipv4", "in", "edge");
  // A name of 52 characters is the longest allowed. It is bound to Ethernet2 and not merely
  // accepted, so that the lookups there show an ACL of that name at work.
  const std::string atTheLimit(52, 'n');
  acl("ipv4", atTheLimit, webOnly);
  bind("Ethernet2", "ipv4", "in", atTheLimit);
  // Spaces within a name, and a character whose UTF-8 begins as a C1 one does
  acl("ipv4", "web and ssh \xc2\xa9 2026", webOnly);
  const auto fates = [this] {
    return Json::array({lookup("Ethernet1", web), lookup("Ethernet1", R"({"src":"192.0.2.1"})"),
                        lookup("Ethernet2", web), lookup("Ethernet2", ssh)});
  };
  const Json before = status();
  const Json fatesBefore = fates();
  // A source alone makes an IP packet.
  ASSERT_EQ(fatesBefore[1]["verdict"], "deny");
  // `ssh` is denied on Ethernet2 only if the ACL with the 52-character name is in force there.
  ASSERT_EQ(fatesBefore[3]["verdict"], "deny");

  const std::string tooLong(53, 'n');
  const std::string nul = "must have no control characters: it has U+0000 at byte ";
  const std::string spaced = "must not begin or end with a space";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"op":"acl","type":"ipv4","name":"ed\u0000ge","rules":[]})", "name: " + nul + "2"},
      {R"({"op":"acl","type":"ipv4","name":"edge\n","rules":[]})",
       "name: must have no control characters: it has U+000A at byte 4"},
      {R"({"op":"acl","type":"ipv4","name":"web-edge-acl\u007f-ipv4","rules":[]})",
       "name: must have no control characters: it has U+007F at byte 12"},
      {R"({"op":"acl","type":"ipv4","name":"web-edge-acl\u0085-ipv4","rules":[]})",
       "name: must have no control characters: it has U+0085 at byte 12"},
      {R"({"op":"acl","type":"ipv4","name":"e\u0000","rules":[]})", "name: " + nul + "1"},
      {R"({"op":"acl","type":"ipv4","name":"ed\u009fge","rules":[]})",
       "name: must have no control characters: it has U+009F at byte 2"},
      {R"({"op":"acl","type":"ipv4","name":" edge","rules":[]})", "name: " + spaced},
      {R"({"op":"acl","type":"ipv4","name":"edge ","rules":null})", "name: " + spaced},
      {R"({"op":"acl","type":"ipv4","name":"","rules":[]})", "name: must be a name: it is empty"},
      {aclRequest("ipv4", tooLong, webOnly).dump(),
       "name: must have at most 52 characters: it has 53"},
      {R"({"op":"bind","intf":"Ethernet1\u00002","type":"ipv4","dir":"in","acl":"edge"})",
       "intf: " + nul + "9"},
      {R"({"op":"bind","intf":"Ethernet3","type":"ipv4","dir":"in","acl":"ed\u0000ge"})",
       "acl: " + nul + "2"},
      {R"({"op":"command","text":"DumpAradTcam\u0000 bank 0 fapName:Jericho0"})",
       "text: " + nul + "12"},
      {R"({"op":"command","text":"ShowPlatformAcl\tdetail"})",
       "text: must have no control characters: it has U+0009 at byte 15"},
      {R"({"op":"lookup","in":"Ethernet1\u0000","packets":[{}]})", "in: " + nul + "9"},
      {R"({"op":"qosPolicy","name":"q","classes":[{"name":"vo\u0000ice","vlan":1}]})",
       "classes[0].name: " + nul + "2"},
      {Mox::concat(R"({"op":"mirrorSession","name":")", tooLong,
                   R"(","destination":"Ethernet8","sources":[]})"),
       "name: must have at most 52 characters: it has 53"},
      {Mox::concat(R"({"op":"toolGroup","name":")", std::string(1'000'000, 'g'),
                   R"(","multicastId":100})"),
       "name: must have at most 52 characters: it has 1000000"},
      {R"({"op":"pbrClass","name":" web","match":[{"type":"mpls"}]})", "name: " + spaced},
      {R"({"op":"acl","type":"ipv4","name":"edge","rules":[{"action":"permit","nexthopGroup":"g "}]})",
       "rules[0].nexthopGroup: " + spaced},
  };
  U32 records = 0;
  // Counts the records that go through the ring, which is how a command that reads the chip gives
  // itself away.
  sim().ring().recordHookIs([&records](const auto&) { ++records; });
  for (const auto& [request, error] : cases) {
    // One of the requests holds a name of a million characters, so a failure prints only its first
    // 100.
    EXPECT_EQ(refusal(request), error) << request.substr(0, 100);
  }
  EXPECT_EQ(records, 0u);
  // The same command without the NUL must raise the count. Otherwise the zero above could come
  // from a hook that counts nothing.
  EXPECT_THAT(command("DumpAradTcam bank 0 fapName:Jericho0"), HasSubstr(" Bank 0 Type: "));
  EXPECT_GT(records, 0u);
  // The hook holds a reference to the local `records`, so it must be taken off before the test
  // returns.
  sim().ring().recordHookIs({});

  EXPECT_EQ(status(), before);
  EXPECT_EQ(fates(), fatesBefore);
  restart();
  EXPECT_EQ(fates(), fatesBefore);
}

// The limits that docs/host.md gives: on the chips and their ports, and on sub-interface numbers.
TEST_F(HostTest, TheSwitchAndItsSubInterfacesAreRefusedPastTheirLimits) {
  const auto switchOf = [](size_t chips, U32 ports) {
    const Json chip = {{"family", "qumranAx"}, {"ports", ports}};
    return Json{{"op", "switch"}, {"chips", std::vector<Json>(chips, chip)}};
  };
  // The limit on ports depends on the number of chips. 96 chips of 41 ports make 3936, over their
  // 3903, and 33 of 124 make 4092, over their 4029, though each chip alone is within bounds. The
  // last two cases break the limit on chips and the limit on one chip's ports.
  const std::pair<Json, const char*> refused[] = {
      {switchOf(96, 41), "chips: these chips have at most 3903 ports"},
      {switchOf(33, 124), "chips: these chips have at most 4029 ports"},
      {switchOf(97, 1), "chips: a switch has 1 to 96 chips"},
      {switchOf(1, 125), "chips[0].ports: must be a whole number from 1 to 124"},
  };
  for (const auto& [request, error] : refused) EXPECT_EQ(refusal(request), error);

  // The refusals come first because, once this succeeds, any further switch request is refused for
  // the switch that exists. 32 chips of 124 ports make 3968, so Ethernet3968 below is the last
  // port, and chips count from zero, so the last is Jericho31.
  must(switchOf(32, 124));
  EXPECT_EQ(status()["chips"][31]["fap"], "Jericho31");
  // The number of a sub-interface is not its VLAN, so 4095 and upwards are valid although no VLAN
  // can have those numbers.
  for (const char* number : {"1", "4095", "4096", "65535"}) {
    must({{"op", "subIntf"}, {"intf", Mox::concat("Ethernet3968.", number)}});
  }
  for (const char* number : {"0", "65536"}) {
    const std::string intf = Mox::concat("Ethernet3968.", number);
    EXPECT_EQ(refusal({{"op", "subIntf"}, {"intf", intf}}),
              "intf: invalid interface name: " + intf);
  }
}

// A lookup judged at a port that is not the interface's would show what no packet of it meets.
TEST_F(HostTest, ALookupAtAPortOutsideItsInterfaceIsRefusedAndCountsNothing) {
  boot();
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet1","Ethernet2"]})");
  vlan(10, {"Port-Channel1", "Ethernet4"});
  must(R"({"op":"subIntf","intf":"Ethernet5.10"})");
  // Reading this counter adds a packet to it, which is why the check after the refusals expects
  // one more than `counted` and not the same figure.
  const auto countIn3 = countEveryPacketIn("Ethernet3");
  const U64 counted = countIn3();
  const Json before = status();

  // In the last case the ingress side is valid and is Ethernet3 itself, the port being counted. It
  // shows that a fault on the egress side is found before anything is counted on the way in.
  const std::pair<std::string, const char*> cases[] = {
      {R"("in":"Vlan10","inPort":"Ethernet3")", "inPort: must be a port of Vlan10"},
      {R"("in":"Port-Channel1","inPort":"Ethernet3")", "inPort: must be a port of Port-Channel1"},
      {R"("in":"Ethernet1","inPort":"Ethernet2")", "inPort: must be a port of Ethernet1"},
      {R"("in":"Ethernet5.10","inPort":"Ethernet3")", "inPort: must be a port of Ethernet5.10"},
      {R"("in":"Ethernet3","out":"Vlan10","outPort":"Ethernet3")",
       "outPort: must be a port of Vlan10"},
  };
  for (const auto& [sides, error] : cases) {
    const std::string request =
        R"({"op":"lookup",)" + sides + R"(,"packets":[{"dst":"10.0.0.1"}]})";
    EXPECT_THAT(refusal(request), HasSubstr(error)) << sides;
  }
  EXPECT_EQ(countIn3(), counted + 1);
  EXPECT_EQ(status(), before);

  // A member of a member is the interface's port.
  for (const char* port : {"Ethernet2", "Ethernet4"}) {
    must({{"op", "lookup"},
          {"in", "Vlan10"},
          {"inPort", port},
          {"packets", Json::array({Json::object()})}});
  }
}

TEST_F(HostTest, WhatTheAgentCannotProgramIsPutBack) {
  boot();
  acl("ipv4", "web", webOnly);
  bind("Ethernet1", "ipv4", "in", "web");
  Json tooMany;
  for (int port = 1; port <= 2100; ++port) {
    tooMany.push_back({{"action", "permit"}, {"proto", 17}, {"dstPort", port}});
  }
  // An ACL bound nowhere takes no room in the chip, so `big` is accepted whatever its size. It can
  // fail only when it is bound.
  acl("ipv4", "big", tooMany);
  sim().allocator().offeredBanksIs(1);
  const Json before = status()["bindings"];

  // Four ways to fail: the bound ACL grows too large, it gains a rule that cannot be programmed, a
  // port changes to an ACL that does not fit, and a port without an ACL is given one. After each,
  // Ethernet1 must filter as before and Ethernet2 must still permit everything.
  for (const Json& request : {aclRequest("ipv4", "web", tooMany),
                              aclRequest("ipv4", "web", R"([{"action":"permit","ecn":1}])"),
                              bindRequest("Ethernet1", "ipv4", "in", "big"),
                              bindRequest("Ethernet2", "ipv4", "in", "big")}) {
    EXPECT_THAT(refusal(request), HasSubstr(" on Ethernet"));
    EXPECT_EQ(status()["bindings"], before);
    EXPECT_TRUE(permits("Ethernet1", web));
    EXPECT_FALSE(permits("Ethernet1", ssh));
    EXPECT_TRUE(permits("Ethernet2", ssh));
  }
  restart();
  EXPECT_EQ(status()["bindings"], before);
  verify();
}

// The answer follows the ACL's places as bindings come, move and go, those of a port-channel's
// members among them.
TEST_F(HostTest, AFailedAclEditNamesTheFirstOfItsOwnPlaces) {
  boot();
  // The agent cannot program this rule, but that shows only where the ACL is bound. Editing `web`
  // to it is thus a way to ask which place the host names first.
  const Json unsupported = R"([{"action":"permit","ecn":1}])"_json;
  acl("ipv4", "web", webOnly);
  acl("ipv4", "other", webOnly);
  bind("Ethernet1", "ipv4", "in", "other");
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet5"]})");
  // The cases build on one another. Ethernet2 goes ahead of Ethernet3 though bound later; when
  // `web` leaves it, Ethernet3 is first again, and when that port moves to `other`, no place is
  // left. Ethernet4 then comes before Ethernet5, the member of Port-Channel1, though its binding
  // is outbound, and the member is named once Ethernet4 is given up.
  const std::vector<std::pair<Json, const char*>> cases = {
      {bindRequest("Ethernet3", "ipv4", "in", "web"), "Ethernet3"},
      {bindRequest("Ethernet2", "ipv4", "in", "web"), "Ethernet2"},
      {bindRequest("Ethernet2", "ipv4", "in", ""), "Ethernet3"},
      {bindRequest("Ethernet3", "ipv4", "in", "other"), nullptr},
      {bindRequest("Ethernet4", "ipv4", "out", "web"), "Ethernet4"},
      {bindRequest("Port-Channel1", "ipv4", "in", "web"), "Ethernet4"},
      {bindRequest("Ethernet4", "ipv4", "out", ""), "Ethernet5"},
      {bindRequest("Ethernet1", "ipv4", "in", "web"), "Ethernet1"},
  };
  for (const auto& [binding, place] : cases) {
    must(binding);
    if (place) {
      EXPECT_THAT(refusal(aclRequest("ipv4", "web", unsupported)),
                  HasSubstr(Mox::concat("ACL web on ", place, ": ")))
          << binding;
    } else {
      must(aclRequest("ipv4", "web", unsupported));
      // With no place left the edit succeeds, so the usual rules have to be put back, or the next
      // binding of `web` would itself be refused.
      acl("ipv4", "web", webOnly);
    }
  }
}

TEST_F(HostTest, VersionsAndInternalVlansSurviveAndDeletionsTakeTheirDependants) {
  boot();
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet1"]})");
  must(R"({"op":"subIntf","intf":"Port-Channel1.5"})");
  must(R"({"op":"subIntf","intf":"Ethernet2.5"})");
  acl("ipv4", "web", webOnly);
  for (const char* intf : {"Port-Channel1.5", "Ethernet2.5"}) bind(intf, "ipv4", "in", "web");
  // Fetches the entity afresh on each call, so that it can be used on both sides of a restart.
  const auto version = [this] {
    return entity<Acl::Config>("acl/config")->acl(Acl::ip, "web")->currCfg()->id();
  };
  const Acl::UniqueId firstVersion = version();

  // Port-Channel1.5 was made first and holds VLAN 4094, and Ethernet2.5 holds 4093. Deleting the
  // port-channel takes its sub-interface along, with that one's VLAN and binding, which leaves
  // 4093 and one binding after the restart.
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":null})");
  restart();
  EXPECT_EQ(version(), firstVersion);
  EXPECT_THAT(entity<Bridging::Config>("bridging/config")->vlanConfig().keys(),
              testing::ElementsAre(4093));
  EXPECT_EQ(status()["bindings"].size(), 1u);
  EXPECT_FALSE(permits("Ethernet2.5", ssh));

  // Deleting the ACL takes its last binding with it. Making it again with the same name and rules
  // gives a new version and does not bring the binding back, so `ssh` passes on Ethernet2.5.
  acl("ipv4", "web", nullptr);
  acl("ipv4", "web", webOnly);
  EXPECT_NE(version(), firstVersion);
  EXPECT_TRUE(permits("Ethernet2.5", ssh));
}

// A routed interface takes the highest VLAN that neither the operator nor another routed interface
// holds, whatever was made and deleted before, and across a restart.
TEST_F(HostTest, ARoutedInterfaceTakesTheHighestFreeVlan) {
  boot();
  // Finds the VLAN whose routed interface is `intf`, or gives 0, which is no valid VLAN and so
  // fails any comparison in the steps.
  const auto internalVlan = [this](const std::string& intf) {
    for (const auto& [id, vlan] : entity<Bridging::Config>("bridging/config")->vlanConfig()) {
      if (vlan->routedIntf() == Wevin::IntfId(intf)) return static_cast<int>(id.value());
    }
    return 0;
  };
  const struct {
    // Either the JSON of a request or the bare word restart, which the loop has to catch before it
    // parses the text.
    std::string request;
    /// The interface that the request routes, and the VLAN that it is to get.
    std::string routed;
    int vlan;
  } steps[] = {
      {R"({"op":"vlan","id":4094,"members":[]})", "", 0},
      {R"({"op":"subIntf","intf":"Ethernet1.5"})", "Ethernet1.5", 4093},
      {R"({"op":"routedPort","intf":"Ethernet2","routed":true})", "Ethernet2", 4092},
      {R"({"op":"subIntf","intf":"Ethernet1.5","present":false})", "", 0},
      {R"({"op":"subIntf","intf":"Ethernet3.5"})", "Ethernet3.5", 4093},
      {R"({"op":"vlan","id":4091,"members":[]})", "", 0},
      {R"({"op":"vlan","id":4094,"members":null})", "", 0},
      {R"({"op":"subIntf","intf":"Ethernet4.5"})", "Ethernet4.5", 4094},
      {"restart", "", 0},
      {R"({"op":"subIntf","intf":"Ethernet1.5"})", "Ethernet1.5", 4090},
      {R"({"op":"routedPort","intf":"Ethernet2","routed":false})", "", 0},
      {R"({"op":"routedPort","intf":"Ethernet5","routed":true})", "Ethernet5", 4092},
  };
  // The steps depend on their order. Ethernet3.5 gets 4093 because Ethernet1.5 has just given it
  // up. After the restart, 4094 to 4092 are held by interfaces and 4091 by the operator, so
  // Ethernet1.5 gets 4090; Ethernet5 then gets the 4092 that Ethernet2 frees.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.request);
    if (step.request == "restart") {
      restart();
      continue;
    }
    must(Json::parse(step.request));
    if (!step.routed.empty()) {
      EXPECT_EQ(internalVlan(step.routed), step.vlan);
    }
  }
  // These two were given their VLANs before the restart and must still hold them after all that
  // followed.
  EXPECT_EQ(internalVlan("Ethernet3.5"), 4093);
  EXPECT_EQ(internalVlan("Ethernet4.5"), 4094);
}

TEST_F(HostTest, VerifyFindsATamperedChipAndLeavesItSo) {
  boot();
  acl("ipv4", "web", webOnly);
  bind("Ethernet1", "ipv4", "in", "web");
  // The denied packet leads to an entry that the chip really uses, whose bank and offset locate
  // the key and the action to tamper with.
  const Sim::Hit hit = probe("Ethernet1", ssh).hits.at(0);
  Sim::Chip& chip = sim().chip(0);
  // Each table has its own index. The action's advances by two large banks for each bank, so the
  // entry at offset 5 of bank 1 is at twice the large bank size plus 5. `keyGenVar` goes by the
  // port's number on the chip.
  const std::tuple<Sim::Table, U32, const char*> cases[] = {
      {Sim::Table::tcam, chip.valueLine(hit.bank, hit.offset), "the key of entry"},
      {Sim::Table::action, 2 * hit.bank * chip.largeBankSize() + hit.offset, "the action of entry"},
      {Sim::Table::keyGenVar, sim().port(Wevin::IntfId("Ethernet1")).fapPortId, "keyGenVar"},
      {Sim::Table::vsi, 4000, "vsi"},
  };
  for (const auto& [table, index, complaint] : cases) {
    const auto entry = chip.entry(table, index);
    std::vector<U32> words(entry.begin(), entry.end());
    // Flips one bit, and the same operation below flips it back: a word of 5 becomes 13 and then 5
    // again.
    words[0] ^= 8;
    chip.entryIs(table, index, words);
    // Verifying a second time shows that the first only reported the difference. Had it repaired
    // the entry, the second would find nothing to refuse.
    for (int time = 0; time < 2; ++time) {
      EXPECT_THAT(refusal(R"({"op":"verify"})"), HasSubstr(complaint));
    }
    words[0] ^= 8;
    chip.entryIs(table, index, words);
    // The chip must match again before the next case, so that the complaint found there comes from
    // that case's own table.
    verify();
  }
}

TEST_F(HostTest, TheFixtureCanKillAtAStoreAndAtAStep) {
  boot();
  acl("ipv4", "web", webOnly);
  const Json binding = bindRequest("Ethernet1", "ipv4", "in", "web");
  const auto install = [&] {
    submit(binding);
    settle();
  };
  // The agent is killed at the first store that the binding causes, before the ACL reaches the
  // port, so `ssh` still passes while the agent is down.
  EXPECT_TRUE(killAtStore(1, install));
  EXPECT_EQ(status()["start"], "down");
  EXPECT_TRUE(permits("Ethernet1", ssh));

  beginRestart();
  // Counts the steps of the restart that are taken while `ssh` still passes. The loop ends when
  // the ACL takes effect or no step is left, and the check after it makes sure that this did not
  // happen almost at once.
  int steps = 0;
  while (permits("Ethernet1", ssh) && step()) ++steps;
  EXPECT_GT(steps, 5);
  restart();
  // The binding submitted before the kill was not lost: the restart puts it in force without its
  // being asked for again.
  EXPECT_FALSE(permits("Ethernet1", ssh));
  // The same binding is now in place, so installing it again reaches no store to be killed at, and
  // the agent lives on.
  EXPECT_FALSE(killAtStore(1, install));
}

}  // namespace
