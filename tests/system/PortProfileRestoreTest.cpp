// A chip that is away across a warm start comes back blank, and the shadow's images of its ports
// must then hold nothing that the restore did not keep: what was bound on its ports and removed
// meanwhile leaves neither its number nor its profile bits behind.

#include "system/QosTest.h"

namespace {

/// A policy of one feature on a port-channel with a port on each chip. Ethernet5 is port 5 of
/// Arad0.
struct Binding {
  const char* name;
  std::vector<const char*> requests;
  const char* unbind;
};

const Binding bindings[] = {
    {"QosMap",
     {R"({"op":"qosPolicy","name":"q","classes":[
           {"name":"only","type":"ipv4","acl":"dns","dscp":12}]})",
      R"({"op":"qosBind","intf":"Port-Channel1","policy":"q"})"},
     R"({"op":"qosBind","intf":"Port-Channel1","policy":null})"},
    {"TapAggregation",
     {R"({"op":"toolGroup","name":"tg","multicastId":100})",
      R"({"op":"tapAggClass","name":"c","match":[{"type":"ipv4","acl":"dns"}]})",
      R"({"op":"tapAggPolicy","name":"t","classes":[{"class":"c","toolGroup":"tg"}]})",
      R"({"op":"tapAggBind","intf":"Port-Channel1","policy":"t"})"},
     R"({"op":"tapAggBind","intf":"Port-Channel1","policy":null})"},
};

class PortProfileRestoreTest : public QosTest, public testing::WithParamInterface<Binding> {
 protected:
  void present(U32 chip, bool is) { must({{"op", "chip"}, {"index", chip}, {"present", is}}); }
};

TEST_P(PortProfileRestoreTest, WhatWasRemovedWhileItsChipWasAwayAcrossARestartIsGoneFromTheShadow) {
  start({"arad", "arad"});
  must(R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet5","Ethernet13"]})");
  for (const char* request : GetParam().requests) must(Json::parse(request));
  verify();

  killAgent();
  present(0, false);
  restart();
  ASSERT_EQ(status()["start"], "warm");
  must(Json::parse(GetParam().unbind));
  present(0, true);
  verify();
  EXPECT_FALSE(runsQos(5, 0));
  EXPECT_EQ(sim().chip(0).keyGenVar(5), 0u);
}

INSTANTIATE_TEST_SUITE_P(With, PortProfileRestoreTest, testing::ValuesIn(bindings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
