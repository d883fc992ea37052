// Histories whose end a switch set up at once with the same configuration must reproduce.

#include "system/FreshSwitch.h"

namespace {

constexpr auto tcp = R"({"dst":"10.0.0.1","proto":6,"dstPort":80})";

/// How the first port of a tap-aggregation set leaves it.
struct Departure {
  const char* name;
  const char* request;
};

const Departure departures[] = {
    {"Unbound", R"({"op":"tapAggBind","intf":"Ethernet1","policy":null})"},
    {"MovedToAnotherPolicy", R"({"op":"tapAggBind","intf":"Ethernet1","policy":"q"})"},
    {"Truncating", R"({"op":"tapPort","intf":"Ethernet1","truncate":true})"},
};

class FreshStartTest : public SwitchTest,
                       public testing::WithParamInterface<std::tuple<const char*, Departure>> {};

// Every port of a set reaches the tool group by the binding of the set's first port. When that
// port leaves, the rest follow the next one, as after a restart.
// A set that kept the departed port's binding would give Ethernet2 Ethernet1's multicast id 200,
// where a fresh start gives it the group's 100.
TEST_P(FreshStartTest, ATapSetFollowsItsFirstPortWhenThatLeaves) {
  const auto& [family, departure] = GetParam();
  History history(*this);
  boot({family});
  must(R"({"op":"toolGroup","name":"g","multicastId":100,
           "ports":[{"intf":"Ethernet1","multicastId":200}]})");
  acl("ipv4", "tcp", R"([{"action":"permit","proto":6}])");
  must(R"({"op":"tapAggClass","name":"c","match":[{"type":"ipv4","acl":"tcp"}]})");
  must(R"({"op":"tapAggPolicy","name":"p","classes":[{"class":"c","toolGroup":"g"}]})");
  must(R"({"op":"tapAggPolicy","name":"q","classes":[{"class":"c"}]})");
  must(R"({"op":"tapAggBind","intf":"Ethernet1","policy":"p"})");
  must(R"({"op":"tapAggBind","intf":"Ethernet2","policy":"p"})");
  EXPECT_EQ(lookup("Ethernet2", tcp)["multicastId"], 200);
  must(departure.request);
  expectSameAsAfresh(*this, history,
                     {{.in = "Ethernet1", .packet = Json::parse(tcp)},
                      {.in = "Ethernet2", .packet = Json::parse(tcp)}},
                     Mox::concat("tap-set-", family, "-", departure.name));
}

INSTANTIATE_TEST_SUITE_P(, FreshStartTest,
                         testing::Combine(testing::ValuesIn(SwitchTest::families),
                                          testing::ValuesIn(departures)),
                         [](const auto& info) {
                           return Mox::concat(std::get<0>(info.param),
                                              std::get<1>(info.param).name);
                         });

}  // namespace
