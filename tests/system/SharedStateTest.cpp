// What the shared state writes to the chips and reads back from them.

#include "common/AradAclCommonData.h"
#include "entrymgr/Entries.h"
#include "model/PortProfiles.h"
#include "system/SwitchTest.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using namespace AradTcam;
using FlexCounters::FeatureId;
using Wevin::IntfId;

// Runs each test once per chip family, on a switch booted with a single chip. The tests call the
// agent's shared state directly through aacd(), then compare it with what the simulated chip
// holds.
class SharedState : public SwitchTest, public testing::WithParamInterface<const char*> {
 protected:
  // Only one chip is booted, which is why chip 0 is used throughout.
  SharedState() { boot({GetParam()}); }

  Sim::Chip& chip() { return sim().chip(0); }
  FapPortId fapPort() { return sim().port(port).fapPortId; }
  // Settles before reading, so that the chip is not read while writes are still pending.
  U32 settledPmfProfile() {
    settle();
    return chip().pmfProfile(fapPort());
  }

  const IntfId port{"Ethernet3"};
};

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Families, SharedState, testing::ValuesIn(SwitchTest::families),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(SharedState, ProfileBitsReachTheChipAndSpareTheKeyGenVariable) {
  acl("ipv4", "any", R"([{"action":"permit"}])");
  bind("Ethernet3", "ipv4", "in", "any");
  // Must be nonzero, or the comparison at the end could not tell a kept value from a wiped one.
  const U64 keyGenVar = chip().keyGenVar(fapPort());
  ASSERT_NE(keyGenVar, 0u);

  aacd().programPmfPortProfile(port, 4, true);
  aacd().programPmfPortProfile(port, 2, true);
  EXPECT_EQ(settledPmfProfile(), 6u);
  // The refused bit must leave the profile alone: 6 without 4 then gives 2.
  EXPECT_THROW(aacd().programPmfPortProfile(port, 8, true), Mox::RangeException);
  aacd().programPmfPortProfile(port, 4, false);
  EXPECT_EQ(settledPmfProfile(), 2u);
  EXPECT_EQ(chip().keyGenVar(fapPort()), keyGenVar);

  // Wipes the table behind the agent's back, so only a real write can bring the 2 back.
  chip().clear(Sim::Table::pmfPort);
  aacd().programPmfPortProfile(port, 2, true);
  EXPECT_EQ(settledPmfProfile(), 2u) << "an unchanged profile is sent too";

  aacd().programPtcPortProfile(port, 1, true);
  settle();
  EXPECT_EQ(chip().field(Sim::Table::ptcPort, fapPort(), 0, 3), 1u);
}

TEST_P(SharedState, ThePolicyBitStaysUntilThePortsLastPolicyGoes) {
  const Kyt::AclPolicyKey pbr{{"pbr"}};
  const Kyt::AclKey mirroring{"mirroring"};
  aacd().updatePmfPortProfileIntfSet(port, IntfId("Vlan10"), pbr, {}, {}, true);
  aacd().updatePmfPortProfileIntfSet(port, IntfId("Vlan20"), pbr, {}, {}, true);
  // Mirroring comes and goes while two VLANs still hold the PBR policy, so the profile stays 2.
  aacd().updatePmfPortProfileIntfSet(port, port, {}, mirroring, {}, true);
  aacd().updatePmfPortProfileIntfSet(port, port, {}, mirroring, {}, false);
  EXPECT_EQ(settledPmfProfile(), 2u);
  // One call with an empty interface drops the policy for both VLANs, so the profile falls to 0.
  aacd().updatePmfPortProfileIntfSet(port, IntfId(), pbr, {}, {}, false);
  EXPECT_EQ(settledPmfProfile(), 0u);
}

TEST_P(SharedState, ActionFieldsReadFromTheShadowAreThoseOnTheChip) {
  acl("ipv4", "v4", R"([{"action":"permit","proto":17},{"action":"deny","proto":6}])");
  acl("ipv6", "v6", R"([{"action":"permit","proto":17},{"action":"deny","proto":6}])");
  bind("Ethernet3", "ipv4", "in", "v4");
  bind("Ethernet3", "ipv6", "in", "v6");

  const std::pair<Database, const char*> cases[] = {
      {dbIpPacl, R"({"dst":"10.0.0.1","proto":6})"},
      {dbIp6Pacl, R"({"dst":"2001:db8::1","proto":6})"}};
  for (const auto& [db, packet] : cases) {
    const Sim::Result result = probe("Ethernet3", packet);
    const Sim::Hit* hit = result.hit(db);
    ASSERT_TRUE(hit) << db;
    const Entry entry{static_cast<U8>(hit->bank), static_cast<U16>(hit->offset)};
    // A nonzero value here means that a shadow reading all zeros would fail the loop below.
    EXPECT_NE(hit->field(TcamAction::trap), 0u);
    for (const auto& [action, value] : hit->fields) {
      EXPECT_EQ(aacd().getTcamEntryActionValue(0, entry, db, action), value) << db << action;
    }
    // -1 means no value, and a real entry looked up under dbNone gives it too.
    EXPECT_EQ(aacd().getTcamEntryActionValue(0, entry, db, TcamAction::acePointer), -1);
    EXPECT_EQ(aacd().getTcamEntryActionValue(0, entry, dbNone, TcamAction::trap), -1);
  }
  // Both ends count: the last 4 entries of bank 0 and entries 0 to 3 of bank 1 make 8.
  EXPECT_EQ(aacd().numTcamEntries(0, {0, static_cast<U16>(chip().bankSize(0) - 4)}, {1, 3}), 8u);
}

TEST_P(SharedState, CountersAreReadThroughTheirFeaturesSource) {
  const auto ingress = chip().counters(CrpsCounters::ingressAcl);
  const auto egress = chip().counters(CrpsCounters::egressAcl);
  ingress[106] = egress[106] = 5;
  ingress[107] = egress[107] = 2;
  const auto read = [&](FeatureId feature) {
    // Base 100 plus offset 6 selects counter 106.
    return aacd().readCounter(0, {100, 6}, feature, false);
  };
  // The Arad adds the neighbouring counter, 5 + 2 = 7.
  EXPECT_EQ(read(FeatureId::egressIpv4Acl), chip().isArad() ? 7u : 5u);
  EXPECT_EQ(read(FeatureId::ingressAcl), 5u);

  sim().counterEngines().featureOfferedIs(FeatureId::ingressAcl, false);
  EXPECT_EQ(read(FeatureId::ingressAcl), 0u);
  // With the feature not offered, this clear must leave counter 106 at 5.
  aacd().clearCounters(SchanAccel::Fapmask::of(0), FeatureId::ingressAcl, {100, 6}, 1);
  EXPECT_EQ(read(FeatureId::egressIpv6Acl), 5u) << "it shares the source";

  aacd().clearCounters(SchanAccel::Fapmask::of(0), FeatureId::egressIpv6Acl, {100, 6}, 1);
  EXPECT_EQ(ingress[106], 0u);
  // A count of 1 clears 106 alone.
  EXPECT_EQ(ingress[107], 2u);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
