/*
 * Sends the requests that put mirroring filters on ports, reads which session copies a probe
 * packet, and checks that nothing stays allocated once the filters are gone. Requests go out
 * through `must`, while the checks read both the agent's tables and the simulated chip, so a
 * leftover on either side shows.
 */
#pragma once

#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "entries/KeyGenVar.h"
#include "mirroring/MirroringHelper.h"
#include "shadow/HwShadow.h"
#include "system/Leaks.h"
#include "system/SwitchTest.h"
#include "vorn/Udf.h"

/// Sessions get their numbers in the order of their first request.
class MirroringTest : public SwitchTest {
 protected:
  // Negative, so that no copy stays distinct from a session numbered 0.
  static constexpr int notMirrored = -1;
  static constexpr auto full = "VORN_MIRRORING_ACL_HW_RESOURCE_FULL";
  static constexpr auto normal = "VORN_MIRRORING_ACL_HW_RESOURCE_NORMAL";

  static std::string port(int number) { return "Ethernet" + std::to_string(number); }

  static Json source(const std::string& intf, const std::string& aclName, int priority = 10,
                     const std::string& type = "ipv4") {
    return {{"intf", intf}, {"type", type}, {"acl", aclName}, {"priority", priority}};
  }
  static Json sessionRequest(const std::string& name, const std::vector<Json>& sources,
                             U64 rateLimit = 0) {
    Json request = {{"op", "mirrorSession"},
                    {"name", name},
                    {"destination", "Ethernet8"},
                    {"sources", sources}};
    // A limit of 0 leaves the key out of the request altogether.
    if (rateLimit) request["rateLimit"] = rateLimit;
    return request;
  }
  void session(const std::string& name, const std::vector<Json>& sources, U64 rateLimit = 0) {
    must(sessionRequest(name, sources, rateLimit));
  }
  void endSession(const std::string& name) {
    must({{"op", "mirrorSession"}, {"name", name}, {"sources", nullptr}});
  }

  /// An ACL that permits the packets to 10.0.`net`.0/24.
  void netAcl(const std::string& name, int net) {
    acl("ipv4", name,
        Json::array({{{"action", "permit"}, {"dst", Mox::concat("10.0.", net, ".0/24")}}}));
  }
  static Json toNet(int net) { return {{"dst", Mox::concat("10.0.", net, ".1")}}; }

  /// The session that gets a copy. The packet itself always goes on.
  int mirrored(const std::string& in, const Json& packet) {
    const Sim::Result result = probe(in, packet);
    EXPECT_FALSE(result.dropped);
    const auto found = result.outcomes.find("mirrorSession");
    return found == result.outcomes.end() ? notMirrored : static_cast<int>(found->second);
  }

  Hardware::Vorn::AradAcl::MirroringHelper& helper() { return *aclSm().mirroringHelper(); }

  /// The valid entries in the chip's mirroring banks, a pair counting as two.
  U32 validLines(U16 fapId = 0) {
    // Each database comes with a bit mask of its banks: a mask of 5 has banks 0 and 2 counted. The
    // bit is tested in the inner loop's condition, so a bank outside the mask adds nothing.
    const Sim::Chip& chip = sim().chip(fapId);
    U32 count = 0;
    for (const auto& [db, banks] : chip.settings().banks) {
      if (helper().dbTypeToFeature(db) == Hardware::Vorn::AradAcl::featureNone) continue;
      for (U32 bank = 0; bank < Sim::Chip::largeBanks; ++bank) {
        for (U32 offset = 0; (banks >> bank & 1) && offset < chip.bankSize(bank); ++offset) {
          count += chip.entryValid(bank, offset);
        }
      }
    }
    return count;
  }

  // Call it once the test has removed its sessions and ACLs. The `::` below reaches the general
  // check, which this member's name hides.
  void expectEverythingFree() {
    ::expectEverythingFree(*this);
    EXPECT_EQ(helper().aggregateAcls(), 0u);
    EXPECT_EQ(helper().aradAclMirroringDatas(), 0u);
    EXPECT_EQ(helper().intfAclVariantToAclKeys(), 0u);
    EXPECT_EQ(aacd().mirroringRequests().size(), 0u);
    EXPECT_EQ(aacd().hwShadow()->numAcls(), 0u);
    EXPECT_EQ(aacd().udfStatus()->udfStatus().size(), 0u);
    EXPECT_EQ(aacd().pmfInstructionConfig()->instructions(), 0u);
    // Engines stay in the map when unused, so each is asked whether it is free instead of
    // expecting an empty map.
    for (const auto& [ce, engine] : aacd().udfConfig()->udf()) EXPECT_TRUE(engine->free()) << ce;
    for (const auto& [fapId, pools] : aacd().activeFap()) {
      EXPECT_EQ(validLines(fapId), 0u);
      for (const auto& [kind, pool] : pools->aclTypeKeyGenVar()) {
        // Kinds without a mirroring database are passed over, as the count below holds for
        // mirroring pools.
        if (helper().featureToDbType(kind.feature) == Hardware::Vorn::AradTcam::dbNone) continue;
        // One number still held by an aggregate would leave 28.
        EXPECT_EQ(pool->keyGenIds(), 29u) << kind;
      }
      for (U32 fapPort = 1; fapPort <= 8; ++fapPort) {
        EXPECT_EQ(sim().chip(fapId).keyGenVar(fapPort), 0u) << fapPort;
      }
    }
    verify();
  }
};
