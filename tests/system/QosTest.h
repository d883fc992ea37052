#pragma once

#include "system/SwitchTest.h"

/// A switch with the ACLs "web" (TCP to port 80) and "dns" (UDP to port 53) in both families.
class QosTest : public SwitchTest {
 public:
  static constexpr auto web4 = R"({"dst":"10.0.0.1","proto":6,"dstPort":80})";
  static constexpr auto dns4 = R"({"dst":"10.0.0.1","proto":17,"dstPort":53})";
  static constexpr auto web6 = R"({"dst":"2001:db8::1","proto":6,"dstPort":80})";
  static constexpr auto dns6 = R"({"dst":"2001:db8::1","proto":17,"dstPort":53})";
  static constexpr auto nonIp = R"({"etherType":"0x88b5"})";
  static constexpr int unmarked = -1;
  /// A row that lets a second change come during a first gives the point in tenths of the first's
  /// steps, from 0 (at once) to this (once all are run).
  static constexpr U32 lastTenth = 9;
  static U32 stepsUntil(U32 tenth, U32 steps) { return steps * tenth / lastTenth; }

  void start(const std::vector<const char*>& chips = {"jericho"}, U32 ports = 8) {
    boot(chips, ports);
    for (const char* type : {"ipv4", "ipv6"}) {
      acl(type, "web", R"([{"action":"permit","proto":6,"dstPort":80}])");
      acl(type, "dns", R"([{"action":"permit","proto":17,"dstPort":53}])");
    }
  }

  /// A class that marks what the ACL permits and, given a rate, polices it.
  static Json marking(const std::string& type, const std::string& aclName, U32 dscp, U32 rate = 0) {
    Json one = {{"name", aclName + type}, {"type", type}, {"acl", aclName}, {"dscp", dscp}};
    if (rate) one["police"] = {{"rate", rate}, {"burst", 10000}};
    return one;
  }
  static Json policyRequest(const std::string& name, const std::vector<Json>& classes) {
    return {{"op", "qosPolicy"}, {"name", name}, {"classes", classes}};
  }
  /// An empty name unbinds.
  static Json applyRequest(const std::string& intf, const std::string& name) {
    return {{"op", "qosBind"}, {"intf", intf}, {"policy", name.empty() ? Json() : Json(name)}};
  }
  void policy(const std::string& name, const std::vector<Json>& classes) {
    must(policyRequest(name, classes));
  }
  void apply(const std::string& intf, const std::string& name) { must(applyRequest(intf, name)); }
  static std::string port(U32 number) { return "Ethernet" + std::to_string(number); }

  int dscp(const std::string& in, const Json& packet) { return outcome(in, packet, "dscp"); }
  /// The committed rate by the chip's meter tables.
  int rate(const std::string& in, const Json& packet) { return outcome(in, packet, "cirKbps"); }
  int outcome(const std::string& in, const Json& packet, const std::string& name) {
    const auto outcomes = probe(in, packet).outcomes;
    return outcomes.contains(name) ? static_cast<int>(outcomes.at(name)) : unmarked;
  }

  /// Whether the chip runs the QoS program for the port, which a lookup takes for granted.
  bool runsQos(U32 fapPort, U16 fap = 0) {
    return sim().chip(fap).field(Sim::Table::ptcPort, fapPort, 0, 3) != 0;
  }

  std::string stateOf(const std::string& name) {
    const Json answer = status();
    for (const Json& row : answer.at("qos").at("policies")) {
      if (row["name"] == name) return row["state"];
    }
    return {};
  }

  /// The valid entries of the large banks that some database holds. One of 320 bits counts twice.
  U32 validEntries(U16 fap = 0) {
    const Sim::Chip& chip = sim().chip(fap);
    U32 held = 0;
    for (const auto& [db, banks] : chip.settings().banks) held |= banks;
    U32 count = 0;
    for (U32 bank = 0; bank < chip.largeBanks; ++bank) {
      if (!(held >> bank & 1)) continue;
      for (U32 offset = 0; offset < chip.bankSize(bank); ++offset) {
        count += chip.entryValid(bank, offset);
      }
    }
    return count;
  }

  /// The words of the meter tables that are not 0, each with its entry.
  std::vector<std::pair<U32, U32>> meterWords(U16 fap = 0) {
    const Sim::Chip& chip = sim().chip(fap);
    std::vector<std::pair<U32, U32>> words;
    for (Sim::Table table : {Sim::Table::meterSelect, Sim::Table::meterProfile}) {
      for (U32 index = 0; index < chip.entries(table); ++index) {
        for (U32 word : chip.entry(table, index)) {
          if (word) words.emplace_back(index, word);
        }
      }
    }
    return words;
  }

  /// Where a policer lies follows the history of the banks, not what it polices.
  static Json meaning(Json result) {
    for (const char* place : {"policer", "policerProfile", "pdpPolicer", "pdpPolicerProfile"}) {
      result.erase(place);
    }
    return result;
  }

  static std::string describe(const WatchedPacket& probe, const Json& seen) {
    return Mox::concat(probe.in, " ", probe.more.dump(), " ", probe.packet.dump(), ": ",
                       seen.dump());
  }

  /// Expects `seen` to go from `first` to `last` through none but `between`, in their order, each
  /// compared without the policer's place.
  static void expectStages(const WatchedPacket& probe, const Json& seen, const Json& first,
                           const std::vector<Json>& between, const Json& last) {
    const auto stageOf = [&](const Json& result) -> size_t {
      if (result == first) return 0;
      for (size_t stage = 0; stage < between.size(); ++stage) {
        if (meaning(result) == meaning(between[stage])) return stage + 1;
      }
      return result == last ? between.size() + 1 : between.size() + 2;
    };
    EXPECT_EQ(seen.front(), first) << describe(probe, seen);
    EXPECT_EQ(seen.back(), last) << describe(probe, seen);
    size_t stage = 0;
    for (const Json& result : seen) {
      EXPECT_TRUE(stageOf(result) <= between.size() + 1 && stageOf(result) >= stage)
          << describe(probe, seen);
      stage = stageOf(result);
    }
  }

  /// Submits the old map's edit and the rebind, the edit first where `editFirst`, one right after
  /// the other.
  void submitBoth(bool editFirst, const Json& edit, const Json& rebind) {
    submit(editFirst ? edit : rebind);
    submit(editFirst ? rebind : edit);
  }

  /// How many steps `change` takes alone on the switch that `setUp` builds, which is then wiped.
  U32 stepsOf(const std::function<void()>& setUp, const std::function<void()>& change) {
    setUp();
    change();
    const U32 steps = stepsToSettle();
    wipe();
    return steps;
  }
  U32 stepsOf(const std::function<void()>& setUp, const Json& change) {
    return stepsOf(setUp, [&] { submit(change); });
  }

  void expectClean(U16 fap = 0) {
    EXPECT_EQ(validEntries(fap), 0u);
    EXPECT_THAT(meterWords(fap), testing::IsEmpty());
    verify();
  }
};
