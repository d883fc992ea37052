/*
 * Checks TCAM layouts from two sides. The standard ones must pass the check and publish known bit
 * positions, and hand-made ones must be refused with a message that names the broken rule.
 * Refusals go through refusedFor, which matches both the exception type and a part of its text, so
 * a layout refused for a different reason still fails its case.
 */
#include <gmock/gmock.h>

#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {
namespace {

using enum TcamQualifier;
using A = TcamAction;

auto refusedFor(const char* fault) {
  return testing::ThrowsMessage<Mox::RangeException>(testing::HasSubstr(fault));
}

// Three profiles, two chip types and two flag settings make 12 sets; both optional flags move
// together.
TEST(Layout, EveryProfilePassesTheCheck) {
  for (const char* name : {TcamProfile::standard, TcamProfile::qos, TcamProfile::tcCounters}) {
    for (FapType fapType : {FapType::arad, FapType::jericho}) {
      for (bool optional : {false, true}) {
        EXPECT_NO_THROW(standardLayouts({name, optional, optional}, fapType)) << name;
      }
    }
  }
}

TEST(Layout, FieldsArePackedFromTheStartOfTheirRun) {
  TcamDbStatusDir status;
  standardLayouts({}, FapType::arad).publish(status);
  // Bits 47 to 32 of the address sit in key bits 111 to 96.
  EXPECT_EQ(status.dbInfo(dbMacPacl)->qualifier(macDaHigh),
            (QualifierInfo{false, 111, 96, 0, 47, 32}));
  EXPECT_EQ(status.dbInfo(dbIp6Pacl)->qualifier(l4DstPort),
            (QualifierInfo{true, 159, 144, 0, 15, 0}));
  EXPECT_EQ(status.dbInfo(dbIpPacl)->cntrLsb(), 12);
  EXPECT_EQ(status.dbInfo(dbIpEgressAcl)->cntrLsb(), 8);
}

TEST(Layout, AFaultyLayoutIsRefused) {
  const KeyRun selector = {{ipPaclSelector, 5}};
  // 32 + 32 + 16 bits make 80, so a 5-bit selector behind them reaches 85 and overflows, and a
  // 2-bit prefix leaves too little room for l4SrcPort.
  const KeyRun fullRun = {{ipv4Sip, 32}, {ipv4Dip, 32}, {l4SrcPort, 16}};
  // A prefix of 4 needs three bits, so two cannot hold it. A trap in bits 0 to 11 meets a counter
  // that starts at bit 11.
  const std::pair<Layout, const char*> cases[] = {
      {{dbIpPacl, {selector}}, "2 or 4 runs"},
      {{dbIpPacl, {selector, selector}}, "occurs twice"},
      {{dbIpPacl, {fullRun + selector, {}}}, "overflows its run"},
      {{dbIpPacl, {fullRun, {}}}, "ipPaclSelector is missing"},
      {{dbIpPacl, {selector, {{macSaLow, 32}}}}, "do not know macSaLow"},
      {{dbIpPacl, {selector, fullRun}, {}, 1, 2}, "l4SrcPort overlaps"},
      {{dbIpPacl, {selector, {}}, {}, 4, 2}, "prefix does not fit"},
      {{.db = dbIpPacl, .key = {selector, {}}, .primaryDb = dbIpRacl}, "needs a prefix"},
      {{dbIp6Racl, {{{vlan, 12}}, {{ipv6Dip0, 32}}, {}, {}}}, "wrong bank"},
      {{dbIpPacl, {selector, {}}, {{A::trap, 30, 12}}}, "does not fit"},
      {{dbIpPacl, {selector, {}}, {{A::trap, 0, 12}, {A::counter, 11, 18}}}, "counter overlaps"},
      {{dbIpPacl, {selector, {}}, {{A::trapStrength, 0, 3}}}, "no place"},
      {{dbIpPacl, {selector, {}}, {{A::vsiOverride, 0, 1}}}, "read as absent"},
      {{dbIp6Qos, {{{qosSelector, 5}}, {}, {}, {}}, {{A::policer, 60, 17}}}, "read back"},
  };
  LayoutSet layouts({}, FapType::arad);
  for (const auto& [layout, fault] : cases) {
    EXPECT_THAT([&] { layouts.add(layout); }, refusedFor(fault));
  }

  // Bits 85 to 74 lie on both sides of bit 80; the qualifier goes straight to checkLayout, without
  // a Layout.
  TcamDbInfo straddling(dbRedirect);
  straddling.qualifierIs(vlan, {false, 85, 74, 0, 11, 0});
  EXPECT_THAT([&] { checkLayout(straddling, {}, FapType::arad); }, refusedFor("crosses"));
}

}  // namespace
}  // namespace Hardware::Vorn::AradTcam
