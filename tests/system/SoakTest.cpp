// The features together on one switch, competing for its banks while chips and ports come and go,
// peers answer late or refuse, and the agent dies. VORNACL_SOAK_ROUNDS and VORNACL_SOAK_SEED make
// longer and other runs. No destructor of a killed agent runs, so each kill keeps its memory (some
// 4 MB): a long soak is best made of several seeds of a few hundred rounds.
//
// At every VORNACL_SOAK_FRESH_EVERY-th settling (by default each; 0 for never), and after each
// restart of a settled switch, a second switch of the same chips is set up at once with the present
// configuration. Every packet looked up gets the same answer on both, every counter rises by as
// much over the same packets, and every binding and policy has the same state in `status`, but for
// what a documented limit lets history decide. What worked before a restart and works at a fresh
// start works after it, and no binding reads installed where no packet meets it. Right after such a
// restart, and after one that follows changes made while the agent was down, every count reads as
// on a fresh switch before any packet. A failure names the files of requests that lead to it.
//
// The near-full mix keeps most banks of each chip taken by a large ACL, which comes and goes, so
// that restarts, returning chips and the other changes meet chips where placement decides what
// fits.
//
// What it finds on af6845b, run as VORNACL_SOAK_SEED=s VORNACL_SOAK_ROUNDS=25 system-tests
// --gtest_filter='With/SoakTest.*/<mix>':
// - A copy of a tap or PBR policy refused on a chip after another chip's refusal had failed the
//   policy goes on reading programmed there, though it acts on nothing ("multicastId of policy 0"
//   missing in Port-Channel2 at Ethernet6, where /tapAgg "policy0" reads
//   {"Arad0":"programmed","Jericho1":"programmed","Jericho2":"failed"}; "reads programmed for ipv4
//   on Jericho2, yet" a PBR packet is routed by nothing): tapAggregation, the seeds 206 in round
//   11, 213 in round 21, 217 in round 19, 218 in round 17 and 228 in round 23; nearFull, the seed
//   222 in round 17; mirroring, the seed 229 in round 20. All pass once it is mended. The copy
//   waited for the PBR engine to finish on its chip before it asked for banks:
//   TapAggTest.ACopyRefusedAfterThePolicyFailedReadsFailedOnItsChip holds the shape.
// - A sub-interface of a port-channel whose chips have all gone reads its egress IPv6 binding
//   installed, where a fresh start reads waitingForChip, after a warm start that found a member on
//   a chip that was away, which left later (bindings "Port-Channel3.9" "ipv6" "out"):
//   tapAggregation, the seed 267 in round 19; it passes at 25 rounds once mended. The internal
//   VLAN's FAP mask counted the member's chip from the start on, since a port of a chip that is
//   away leaves the chips' member list without a word from the LAG mirror, which the mask
//   followed: PortChannelMembersTest's subInterfaceMemberAway holds the shape.
//
// What it finds on bd943ed, run as above with each of the seeds 281 to 300:
// - Two sub-interfaces that share an egress IPv6 ACL, edited while the agent was down, read
//   pending for good after the warm start, and their counts rise by nothing where a fresh start's
//   rise ("Ethernet4.5" "ipv6" "out" "ipv6-1" reads pending): tapAggregation, the seed 296 in
//   round 9. The edit's entries went in on a chip while its sub-interface was still the restore's,
//   whose VLAN had no member FAPs yet, and the L3 agent was told to drop the VLAN's route, which
//   nothing asked for again: EditCaseTest's ipv6SubIntfsOut holds the shape. So did two that
//   share an egress IPv4 ACL under egress IPv4 sharing, by the same cause: sharedSubIntfsOut.
//
// What it finds on d07220c, run as above with each of the seeds 301 to 330:
// - The agent dies at a warm start ("AradAcl::placeRules: Assertion `et' failed"), every time it
//   starts: tapAggregation, the seed 326 in round 17. An IPv6 ACL on ports of two chips was edited
//   while the agent was down to more entries, and one chip had room for them only once the start
//   let go of what it held; while the edit waited for that room, the other chip's port was written
//   the new rules under the old count, and the edit then erased those entries by the new count:
//   EditWaitsForRoomTest holds the shape. It passes once mended.
// - After a restart, a port-channel member's egress IPv6 binding reads failed (code 2) where a
//   fresh start installs it (bindings "Ethernet13" "ipv6" "out" "Port-Channel1"): mirroring, the
//   seed 324 in round 13. A start made cold by a kill had found no room for the port-channel's
//   ACL on the Arad alone; the warm start after it kept the other chips' entries as though the
//   whole version were refused, and closed the Arad's port. ChipShortAclTest holds the
//   shape. It passes once mended, and so do the other seeds.
// - With the egress IPv6 ids of VLAN interfaces served in their VLANs' order, and a newcomer of
//   those pools made to wait at the replay with a number free, a port-channel member's ingress
//   IPv6 binding read failed (code 2) after a restart where a fresh start installs it (bindings
//   "Ethernet13" "ipv6" "in" "Port-Channel1"): nearFull, the seed 328 in round 17, on the code that
//   had both. Only the ingress ACLs of sub-interfaces wait with a number free; it passes since.

#include "acl/AradAclSm.h"
#include "system/FreshSwitch.h"
#include "system/Leaks.h"
#include "system/RandomAcls.h"
#include "vorn/LagStatus.h"
#include "vorn/TcamRequests.h"

namespace {

using AclModel::Path;
using Hardware::Vorn::AradAcl::AradAclSm;
using Hardware::Vorn::AradTcam::Database;
using enum Hardware::Vorn::AradTcam::Database;
using Hardware::Vorn::AradTcam::TcamAction;
using Wevin::IntfId;

constexpr U32 policiesPerFeature = 2;
/// The ACLs that the switch starts with.
constexpr U32 initialAcls = 16;
/// The two UDP ports that the VXLAN tunnels move between; the first is the standard one.
constexpr U16 vxlanPorts[] = {4789, 8472};
/// The longest that the clock is moved on at once.
constexpr U32 longestAdvanceSeconds = 40;
constexpr U32 changesPerRound = 10;
constexpr U32 loopProtectTrap = 0x26;
constexpr U16 lagSourceBit = 0x8000;
constexpr auto loopSource = "02:00:00:00:bb:01";
/// The ports that MLAG may take, one on each of the first three chips.
const std::vector<std::string> mlagPorts = {"Ethernet1", "Ethernet9", "Ethernet17"};
constexpr auto loopProtectFull = "VORNACL_LOOP_PROTECT_HW_RESOURCE_FULL";
constexpr auto timedOut = "Timed out programming";
/// The shortest time that an engine waits for a peer before it gives a policy up.
constexpr U32 shortestWait = AradAclSm::pendingTcamSharingOperationTimeout;

U32 fromEnvironment(const char* name, U32 otherwise) {
  const char* text = std::getenv(name);
  return text ? std::stoul(text) : otherwise;
}

std::string policyName(U32 policy) { return Mox::concat("policy", policy); }
std::string pdpName(U32 policy) { return Mox::concat("cp", policy); }
U32 udpPortOf(U32 policy) { return 5000 + policy; }
U32 valueOf(U32 policy) { return 40 + policy; }
/// The ports that reach a tool group by a multicast id of their own, the first of theirs on each
/// of the first two chips: policy n's group gives them this plus n.
const std::map<std::string, U32> ownMulticastIds = {{"Ethernet1", 60}, {"Ethernet9", 70}};
Json udpPacketOf(U32 policy) {
  return {{"dst", "10.0.0.1"}, {"proto", 17}, {"dstPort", udpPortOf(policy)}};
}
/// The frame that loop protection sends out and traps when it comes back.
Json loopFrame() {
  return {{"srcMac", loopSource}, {"dstMac", "ff:ff:ff:ff:ff:ff"}, {"etherType", 0x88B7}};
}
/// A switched UDP packet to `port`, in a VXLAN tunnel whose endpoint is known or not.
Json tunnelledTo(U16 port, bool vtepKnown) {
  return {{"dst", "10.0.0.1"},
          {"proto", 17},
          {"dstPort", port},
          {"routed", false},
          {"vxlan", {{"vtepKnown", vtepKnown}}}};
}

/// The built-in class that control-plane policy n polices, at `pdpRateOf(n)`.
const char* pdpClassOf(U32 policy) { return policy == 0 ? "ospf" : "bfd"; }
U32 pdpRateOf(U32 policy) { return 2000 * (policy + 1); }
Json pdpPacketOf(U32 policy) {
  if (policy == 0) return {{"dst", "10.0.0.1"}, {"proto", 89}};
  return {{"dst", "10.0.0.1"}, {"proto", 17}, {"ttl", 255}, {"dstPort", 3784}};
}

/// A feature whose policy n gives `packetOf(n)` the outcome `valueOf(n)`, and nothing to the
/// packets of the other policies.
struct Feature {
  const char* bindOp;
  const char* outcome;
  /// Where `status` lists the policies.
  const char* statusList;
  /// Whether it is bound to routed interfaces, rather than to links.
  bool routed;
  std::string (*nameOf)(U32) = policyName;
  Json (*packetOf)(U32) = udpPacketOf;
  U32 (*expectedOf)(U32) = valueOf;
  /// Whether the chips round the value, to within a percent.
  bool rounded = false;
  /// Where the chips keep its policies.
  std::vector<Database> databases = {};
  std::map<std::string, U32> bindings = {};
};

/// Mirroring and tap aggregation use the same bits of a port, so a run has only one of them. The
/// near-full mix aggregates taps.
enum class Mix { mirroring, tapAggregation, nearFull };

const char* mixName(Mix mix) {
  constexpr const char* names[] = {"mirroring", "tapAggregation", "nearFull"};
  return names[Mox::number(mix)];
}

/// The large ACL of the near-full mix takes all but a few entries of so many banks of 1024 entries,
/// of the Arad and the QumranAx, and half as many of the Jericho's, which are twice as large.
/// Larger, it would make the restarts slow, since the host and the agent read its rules again.
constexpr U32 fillBanks = 5;
constexpr U32 fillEntries = fillBanks * 1024 - 8;
constexpr auto fill = "fill";
/// The ports that hold it, the routed port of each chip.
const std::vector<std::string> fillPorts = {"Ethernet3", "Ethernet11", "Ethernet19"};
/// The port-channel among the places of the policies bound to links.
constexpr auto linkLag = "Port-Channel2";

class SoakTest : public RandomAcls, public testing::WithParamInterface<Mix> {
 protected:
  SoakTest() : RandomAcls(fromEnvironment("VORNACL_SOAK_SEED", 1)) {
    requestHookIs([this](const Json& request, const Json& answer) {
      if (kills_ != killsNoted_) {
        killsNoted_ = kills_;
        history_.note(
            "the agent was killed while busy with the request above, and perhaps again "
            "as it started; a restart after settling is the nearest the host comes",
            Json{{"op", "restart"}});
      }
      history_.follow(request, answer);
    });
    killOneIn_ = 12;
    countRules_ = true;
    shortages_.insert(shortages_.end(), {"Failed to allocate", "TCAM", "resource"});
    if (!mirroring()) {
      features_.push_back({.bindOp = "tapAggBind",
                           .outcome = "multicastId",
                           .statusList = "/tapAgg",
                           .routed = false,
                           .databases = {dbIpTapAgg, dbIpMplsTapAgg}});
    }
  }

  bool mirroring() const { return GetParam() == Mix::mirroring; }
  bool nearFull() const { return GetParam() == Mix::nearFull; }

  void boot() {
    bootWithInterfaces(true);
    if (nearFull()) {
      defineFill();
      for (U32 chip = 0; chip < fillPorts.size(); ++chip) bindFill(chip);
    }
    for (U32 i = 0; i < initialAcls; ++i) changeAnAcl();
    for (U32 policy = 0; policy < policiesPerFeature; ++policy) definePolicy(policy);
  }

  /// An IPv4 ACL of `fillEntries` entries, which lets through all that it does not deny.
  void defineFill() {
    const AclModel::Prefix any = {.address = {0, 0, 0, 0}};
    AclModel::Acl rules{.type = "ipv4"};
    // With the rule that permits the rest, and the one that denies what no rule matches.
    for (U32 i = 0; i + 2 < fillEntries; ++i) {
      const AclModel::Address source = {172, U8(16 + i / 65536), U8(i / 256), U8(i)};
      rules.rules.push_back({.src = {.address = source, .length = 32}, .dst = any});
    }
    rules.rules.push_back({.permit = true, .src = any, .dst = any});
    acl("ipv4", fill, rules.json());
    model_.acls[fill] = std::move(rules);
  }

  void bindFill(U32 chip) {
    if (granted(bindRequest(fillPorts[chip], "ipv4", "in", fill))) {
      model_.bindings[{fillPorts[chip], "ipv4", "in"}] = fill;
    }
  }

  /// The large ACL leaves a chip, or comes back, perhaps in the place of a small one.
  void changeTheFill() {
    if (!nearFull()) return changeABinding();
    const U32 chip = random_.below(fillPorts.size());
    const AclModel::Configuration::Place place{fillPorts[chip], "ipv4", "in"};
    const auto bound = model_.bindings.find(place);
    if (bound == model_.bindings.end() || bound->second != fill) return bindFill(chip);
    granted(bindRequest(place.intf, place.type, place.dir, ""));
    model_.bindings.erase(place);
  }

  /// The agent is killed and started again once all has settled: it starts warm, and what worked
  /// before is to work after it, where a fresh start makes it work.
  void restartSettled() {
    if (holding_) return;
    for (const auto& [key, row] : statesOf(status())) {
      if (row.value("state", "") != "failed") held_.insert(key);
    }
    countsAtRestart_.restart(R"({"op":"restart"})"_json,
                             runName(Mox::concat("round", round_, "-start")));
    if (freshEvery_) compareWithAFreshStart(Mox::concat("round", round_, "-restart"));
    held_.clear();
  }

  void beforeKilling(const Json& request) override {
    killedInPdp_ = request.value("op", "").starts_with("pdp");
    countsAtRestart_.beforeStop();
  }
  void afterKilling() override {
    // A death in the middle of a warm start makes the next one cold, which starts the control-plane
    // counts anew, and no reading tells which of the starts between was.
    if (killsInARow_ > 1) killedInPdp_ = true;
    countsAtRestart_.expectCountsAtStart(runName(Mox::concat("round", round_, "-kill")));
    killedInPdp_ = false;
  }

  /// A few changes while the agent is down, which its next start, warm, finds in the
  /// configuration beside what its shadow holds.
  void changeWhileDown() {
    if (holding_) return;
    countsAtRestart_.beforeStop();
    const std::map<std::string, U32> pdpBefore = featureOf("pdpBind").bindings;
    const std::vector<std::string> lagBefore = members_.at(linkLag);
    must(R"({"op":"restart","agent":"down"})");
    const U32 killOneIn = std::exchange(killOneIn_, 0);
    for (U32 changes = 1 + random_.below(3); changes > 0; --changes) {
      switch (random_.below(4)) {
        case 0:
          changeAnAcl();
          break;
        case 1:
          changeABinding();
          break;
        case 2:
          changeAPolicyBinding();
          break;
        default:
          moveAPort();
      }
    }
    killOneIn_ = killOneIn;
    pdpChipsMayHaveChanged(pdpBefore, lagBefore);
    must(R"({"op":"restart"})");
    countsAtRestart_.expectCountsAtStart(runName(Mox::concat("round", round_, "-start")));
    pdpUnknown_.clear();
  }

  /// After changes made while the agent was down, given the control-plane bindings and the
  /// members of the port-channel that may hold them from before.
  void pdpChipsMayHaveChanged(const std::map<std::string, U32>& bindings,
                              const std::vector<std::string>& lagMembers) {
    const Feature& pdp = featureOf("pdpBind");
    if (pdp.bindings == bindings && members_.at(linkLag) == lagMembers) return;
    for (U32 policy = 0; policy < policiesPerFeature; ++policy) {
      if (std::ranges::none_of(pdp.bindings,
                               [&](const auto& binding) { return binding.second == policy; })) {
        countsAtRestart_.startsAnew({{"op", "pdpCounters"}, {"name", pdpName(policy)}});
      } else {
        pdpUnknown_.insert(policy);
      }
    }
  }

  void definePolicy(U32 policy) {
    const std::string name = policyName(policy), nexthop = Mox::concat("192.0.2.", policy + 1);
    const Json match = Json::array({{{"type", "ipv4"}, {"acl", name}}});
    const auto classes = [](Json only) { return Json::array({std::move(only)}); };
    acl("ipv4", name, rulesOf(policy));
    must({{"op", "qosPolicy"},
          {"name", name},
          {"classes", classes({{"name", "only"},
                               {"type", "ipv4"},
                               {"acl", name},
                               {"dscp", valueOf(policy)},
                               {"police", {{"rate", 1000}, {"burst", 10000}}}})}});
    must({{"op", "pdpPolicy"},
          {"name", pdpName(policy)},
          {"classes", classes({{"builtIn", pdpClassOf(policy)},
                               {"police", {{"rate", pdpRateOf(policy)}, {"burst", 10000}}}})}});
    must({{"op", "nexthop"}, {"address", nexthop}, {"fec", valueOf(policy)}});
    must({{"op", "pbrClass"}, {"name", name}, {"match", match}});
    must({{"op", "pbrPolicy"},
          {"name", name},
          {"classes", classes({{"class", name}, {"nexthop", nexthop}})}});
    Json ports = Json::array();
    for (const auto& [port, id] : ownMulticastIds) {
      ports.push_back({{"intf", port}, {"multicastId", id + policy}});
    }
    must({{"op", "toolGroup"}, {"name", name}, {"multicastId", valueOf(policy)}, {"ports", ports}});
    must({{"op", "tapAggClass"}, {"name", name}, {"match", match}});
    must({{"op", "tapAggPolicy"},
          {"name", name},
          {"classes", classes({{"class", name}, {"toolGroup", name}})}});
  }

  /// The rule that matters, behind a few that no packet here meets.
  Json rulesOf(U32 policy) {
    Json rules = Json::array();
    for (U32 left = random_.below(4); left > 0; --left) {
      rules.push_back({{"action", "permit"}, {"proto", 6}, {"dstPort", left}});
    }
    rules.push_back({{"action", "permit"}, {"proto", 17}, {"dstPort", udpPortOf(policy)}});
    return rules;
  }

  void editAPolicy() {
    const U32 policy = random_.below(policiesPerFeature);
    granted(aclRequest("ipv4", policyName(policy), rulesOf(policy)));
  }

  std::string placeFor(const Feature& feature) {
    if (!feature.routed) return random_.pick<std::string>({"Ethernet1", "Ethernet9", linkLag});
    return random_.pick<std::string>(
        {"Ethernet3", "Ethernet11", "Ethernet20.5", "Port-Channel1", "Vlan2"});
  }

  const Feature& featureOf(const std::string& bindOp) const {
    return *std::ranges::find(features_, bindOp, &Feature::bindOp);
  }

  void changeAPolicyBinding() {
    Feature& feature = features_[random_.below(features_.size())];
    const std::string intf = placeFor(feature);
    const U32 policy = random_.below(policiesPerFeature);
    if (random_.oneIn(2)) {
      granted({{"op", feature.bindOp}, {"intf", intf}, {"policy", nullptr}});
      feature.bindings.erase(intf);
      return;
    }
    // A policy that failed is not tried again until it is edited, so a refusal then says nothing
    // of the room that the chips have now.
    const Json before = rowOf(status(), feature, policy);
    const bool failedBefore = !before.is_null() && before["state"] == "failed";
    if (granted({{"op", feature.bindOp}, {"intf", intf}, {"policy", feature.nameOf(policy)}})) {
      feature.bindings[intf] = policy;
      return;
    }
    // The host puts back a binding that found no room, so no status shows it bound and failed.
    ++starved_[feature.outcome];
    if (failedBefore || refusal_.find(timedOut) != std::string::npos) return;
    EXPECT_TRUE(allocatorRefused(feature))
        << feature.bindOp << " on " << intf << " was refused, with room to spare: " << refusal_
        << "\n"
        << history_.save(runName("refusal"));
  }

  /// Whether the TCAM allocator, which judges apart from the agent, found no room for one of
  /// the feature's databases when last asked.
  bool allocatorRefused(const Feature& feature) {
    using Hardware::Vorn::AradTcam::GrantResult;
    using Hardware::Vorn::AradTcam::GrantStatus;
    if (sim().allocator().refusing()) return true;
    for (const auto& [key, grant] :
         entity<GrantStatus>("hardware/vorn/tcam/grantStatus")->grant()) {
      if (grant.result == GrantResult::noRoom && std::ranges::count(feature.databases, key.db)) {
        return true;
      }
    }
    return false;
  }

  Json sessionRequest(const std::string& source) {
    Json request = {{"op", "mirrorSession"}, {"name", "probe"}, {"sources", nullptr}};
    if (source.empty()) return request;
    request["destination"] = "Ethernet2";
    request["rateLimit"] = 1000000;
    request["sources"] =
        Json::array({{{"intf", source}, {"type", "ipv4"}, {"acl", policyName(0)}}});
    return request;
  }

  void changeTheMirroring() {
    if (!mirroring()) return changeAPolicyBinding();
    const auto source = random_.pick<std::string>({"", "Ethernet1", "Ethernet9", "Port-Channel2"});
    if (source != mirrored_ && granted(sessionRequest(source))) mirrored_ = source;
  }

  /// The peer link moves between a port and a port-channel, and the MLAG ports come and go.
  void changeTheMlag() {
    if (random_.oneIn(3)) {
      const auto link = random_.pick<std::string>({"", "Ethernet2", "Ethernet18", "Port-Channel2"});
      if (granted({{"op", "peerLink"}, {"intf", link.empty() ? Json() : Json(link)}})) {
        peerLink_ = link;
      }
      return;
    }
    const auto intf = random_.pick(mlagPorts);
    const bool enabled = !mlagIntfs_.contains(intf);
    if (!granted({{"op", "mlagIntf"}, {"intf", intf}, {"enabled", enabled}})) return;
    enabled ? void(mlagIntfs_.insert(intf)) : void(mlagIntfs_.erase(intf));
  }

  void changeTheVxlan() {
    if (random_.oneIn(2)) {
      vxlanPort_ = vxlanPorts[random_.below(std::size(vxlanPorts))];
      granted({{"op", "vxlanTunnel"}, {"udpPort", vxlanPort_}});
      return;
    }
    learning_ = random_.oneIn(2);
    hub_ = random_.oneIn(2);
    granted({{"op", "vxlan"},
             {"remoteMacLearning", learning_},
             {"orientation", hub_ ? "hub" : "spoke"}});
  }

  /// Either way the agent starts again, cold.
  void toggleLoopProtection() {
    loopProtected_ = !loopProtected_;
    fullBefore_ = log().count(loopProtectFull);
    Json request = {{"op", "loopProtect"}};
    if (loopProtected_) request["srcMac"] = loopSource;
    must(request);
  }

  /// The TCAM allocator or the tunnel agent answers only after a few changes.
  void holdAPeer() {
    if (holding_) return;
    const bool allocator = random_.oneIn(2);
    Mox::Task& peer = allocator ? sim().allocator().task() : sim().tunnelAgent().task();
    history_.note(Mox::concat(allocator ? "the TCAM allocator" : "the tunnel agent",
                              " answers nothing until it is released"));
    holding_ = true;
    heldSeconds_ = 0;
    peer.heldIs(true);
    for (U32 changes = 1 + random_.below(3); changes > 0; --changes) makeOneChange();
    // A kill meanwhile has released it with the old switch.
    sim().allocator().task().heldIs(false);
    sim().tunnelAgent().task().heldIs(false);
    history_.note("the held peer is released");
    holding_ = false;
    settle();
  }

  void disturb() {
    const Path path = random_.pick(paths());
    const U32 chip = chipOf(path.port);
    switch (random_.below(4)) {
      case 0:
        must({{"op", "interrupt"},
              {"fap", sim().status()->fapName(chip)},
              {"id", tcamErrorInterrupt}});
        break;
      case 1:
        granted({{"op", "mtu"}, {"intf", path.port}, {"mtu", 9000 + random_.below(200)}});
        break;
      case 2: {
        const U32 seconds = 1 + random_.below(longestAdvanceSeconds);
        must({{"op", "advance"}, {"seconds", seconds}});
        if (holding_ && (heldSeconds_ += seconds) >= shortestWait && !waitedOut_) {
          // From now on a policy may report that the engine gave up waiting for the peer.
          waitedOut_ = true;
          shortages_.push_back(timedOut);
        }
        break;
      }
      default:
        history_.note("the TCAM allocator refuses the next request's banks");
        sim().allocator().refusingIs(true);
        changeAPolicyBinding();
        sim().allocator().refusingIs(false);
    }
  }

  void makeOneChange();

  std::optional<double> outcomeOf(const Path& path, const Json& packet, const char* name) {
    const Json result = must({{"op", "lookup"},
                              {"in", path.intf},
                              {"inPort", path.port},
                              {"packets", Json::array({packet})}})["results"][0];
    if (!result.contains(name)) return std::nullopt;
    ++outcomesSeen_[name];
    return result[name].get<double>();
  }

  static bool anyFailed(const Json& state, const char* list) {
    const Json entries = state.value(Json::json_pointer(list), Json::array());
    for (const Json& entry : entries) EXPECT_NE(entry["state"], "pending") << list << entry;
    return std::ranges::any_of(entries, [](const Json& one) { return one["state"] == "failed"; });
  }

  /// Whether the policy is reported failed, which it may be only for want of room on the chips, or
  /// when a held peer lets the engine's wait run out.
  bool failed(const Json& state, const Feature& feature, U32 policy) {
    const Json row = rowOf(state, feature, policy);
    if (row.is_null()) return false;
    EXPECT_NE(row["state"], "pending") << feature.statusList << row;
    if (row["state"] != "failed") return false;
    const std::string error = row.value("error", "");
    const auto isIn = [&](const std::string& text) { return error.find(text) != error.npos; };
    EXPECT_TRUE(std::ranges::any_of(shortages_, isIn)) << feature.statusList << row;
    return true;
  }

  /// The policy's row in a status, or null. A held peer may leave it pending.
  static Json rowOf(const Json& state, const Feature& feature, U32 policy) {
    for (const Json& row : state.value(Json::json_pointer(feature.statusList), Json::array())) {
      if (row.value("policy", row.value("name", "")) == feature.nameOf(policy)) return row;
    }
    return nullptr;
  }

  /// Whether a port of the interface lies on a chip that is present.
  bool present(const std::string& intf) const {
    const auto group = members_.find(intf);
    if (group == members_.end()) return chipPresent_[chipOf(intf.substr(0, intf.find('.')))];
    return std::ranges::any_of(group->second, [&](const std::string& one) { return present(one); });
  }

  /// A failed policy is judged by what its row reads for IPv4 on the port's chip: where that is
  /// failed, it acts on nothing (unless a held peer's wait ran out, which leaves it undecided);
  /// elsewhere, and for the other policies, as the model says.
  void expectOutcomes(const Feature& feature, const Path& path, const Json& state) {
    const auto bound = feature.bindings.find(feature.routed ? path.intf : path.link);
    const Json chips = state.value("chips", Json::array());
    const U32 chip = chipOf(path.port);
    const std::string fap = chip < chips.size() ? chips[chip].value("fap", "") : "";
    for (U32 policy = 0; policy < policiesPerFeature; ++policy) {
      const bool boundHere = bound != feature.bindings.end() && bound->second == policy;
      if (failed(state, feature, policy)) {
        const Json row = rowOf(state, feature, policy);
        if (readingOf(row, fap, "ipv4") == "failed") {
          if (boundHere) ++starved_[feature.outcome];
          if (boundHere && row.value("error", "").find(timedOut) == std::string::npos) {
            EXPECT_EQ(outcomeOf(path, feature.packetOf(policy), feature.outcome), std::nullopt)
                << feature.outcome << " of policy " << policy << ", which reads " << row << " on "
                << fap << "\n"
                << history_.save(runName("reading"));
          }
          continue;
        }
      }
      const std::optional<double> got = outcomeOf(path, feature.packetOf(policy), feature.outcome);
      if (!boundHere) {
        EXPECT_EQ(got, std::nullopt) << feature.outcome << " of policy " << policy;
        continue;
      }
      ASSERT_TRUE(got.has_value()) << feature.outcome << " of policy " << policy;
      if (std::string_view(feature.outcome) == "multicastId") {
        EXPECT_THAT(steeredIds(feature, policy, path.port), testing::Contains(*got));
        continue;
      }
      const double expected = feature.expectedOf(policy);
      EXPECT_NEAR(*got, expected, feature.rounded ? expected / 100 : 0) << feature.outcome;
    }
  }

  static U32 chipOf(const std::string& port) { return (IntfId(port).number() - 1) / portsPerChip; }

  /// The ports of a policy on one chip form a set, and all reach the tool group by the binding of
  /// the first (docs/features.md, "Tap aggregation"); which is first is for the fresh start to
  /// judge. These are the multicast ids that the set's ports have.
  std::set<U32> steeredIds(const Feature& feature, U32 policy, const std::string& port) {
    std::set<U32> ids;
    for (const auto& [intf, bound] : feature.bindings) {
      if (bound != policy) continue;
      for (const std::string& member :
           members_.contains(intf) ? members_.at(intf) : std::vector{intf}) {
        if (chipOf(member) != chipOf(port)) continue;
        const auto own = ownMulticastIds.find(member);
        ids.insert(own == ownMulticastIds.end() ? valueOf(policy) : own->second + policy);
      }
    }
    return ids;
  }

  void expectOutcomes() {
    const Json state = status();
    for (const Feature& feature : features_) {
      for (const auto& [intf, policy] : feature.bindings) placed_[feature.outcome] += present(intf);
    }
    for (const Path& path : paths()) {
      SCOPED_TRACE(path.intf + " at " + path.port);
      for (const Feature& feature : features_) {
        if (!feature.routed || path.routed) expectOutcomes(feature, path, state);
      }
      if (!anyFailed(state, "/mirrorFilters")) {
        EXPECT_EQ(outcomeOf(path, udpPacketOf(0), "mirrorSession").has_value(),
                  path.link == mirrored_);
      }
    }
  }

  std::set<std::string> portsPresent() const {
    std::set<std::string> ports;
    for (const Path& path : paths()) ports.insert(path.port);
    return ports;
  }

  /// How the egress filters know the frames from a link.
  U16 sourceOf(const std::string& link) {
    if (const auto lag = sim().status()->lagStatus(IntfId(link))) {
      const auto id = lag->lagDestId();
      if (id.valid && id.isHwLag) return lagSourceBit | id.lagNumber;
    }
    return sim().status()->systemPhyPortId(IntfId(link));
  }

  /// A packet bridged from the peer link, as the egress filters see it.
  Json fromPeerLink() {
    return {{"dst", "10.0.0.1"}, {"given", {{"srcSystemPort", sourceOf(peerLink_)}}}};
  }

  /// Frames bridged from the peer link leave by no MLAG port, and by every other.
  void expectMlagDrops() {
    const std::set<std::string> present = portsPresent();
    for (const std::string& port : mlagPorts) {
      if (!present.contains(port) || peerLink_.empty()) continue;
      const Sim::Result result = probe("", fromPeerLink(), port);
      const Sim::Hit* hit = result.hit(dbEgressSystem);
      const bool dropped = hit && hit->value(TcamAction::egressActionValid).has_value();
      EXPECT_EQ(dropped, mlagIntfs_.contains(port)) << "from " << peerLink_ << " out " << port;
    }
  }

  void expectTunnelsAndTraps() {
    const bool trapping = log().count(loopProtectFull) == fullBefore_;
    const U16 otherPort = vxlanPort_ == vxlanPorts[0] ? vxlanPorts[1] : vxlanPorts[0];
    for (const std::string& port : portsPresent()) {
      SCOPED_TRACE(port);
      const Sim::Result looped = probe(port, loopFrame());
      const bool trapped = looped.trap && looped.trap->code == loopProtectTrap;
      // A chip that had no room for the trap gets none until protection is switched on again.
      if (!loopProtected_ || trapping) {
        EXPECT_EQ(trapped, loopProtected_);
      }
      auto known = probe(port, tunnelledTo(vxlanPort_, true)).outcomes;
      EXPECT_EQ(known["learn"], learning_ ? 1u : 0u);
      EXPECT_EQ(known["hub"], 1u);
      EXPECT_EQ(probe(port, tunnelledTo(vxlanPort_, false)).outcomes["hub"], hub_ ? 1u : 0u);
      EXPECT_FALSE(probe(port, tunnelledTo(otherPort, true)).outcomes.contains("learn"));
    }
  }

  void removeEverything() {
    unbindAll();
    for (Feature& feature : features_) {
      for (const auto& [intf, policy] : std::exchange(feature.bindings, {})) {
        must({{"op", feature.bindOp}, {"intf", intf}, {"policy", nullptr}});
      }
    }
    if (!std::exchange(mirrored_, "").empty()) must(sessionRequest(""));
    for (const std::string& intf : std::exchange(mlagIntfs_, {})) {
      must({{"op", "mlagIntf"}, {"intf", intf}, {"enabled", false}});
    }
    if (!std::exchange(peerLink_, "").empty()) must(R"({"op":"peerLink","intf":null})");
    if (loopProtected_) toggleLoopProtection();
  }

  /// A packet for both switches, with what decides its answer: the ACLs and policies of `paths`
  /// in the direction `dir`.
  struct FreshProbe {
    Probe probe;
    std::vector<Path> paths;
    std::string dir = "in";
    bool loopFrame = false;
  };

  std::vector<FreshProbe> freshProbes() {
    std::vector<FreshProbe> all;
    std::map<std::string, std::vector<Path>> byPort;
    for (const Path& path : paths()) {
      byPort[path.port].push_back(path);
      for (const std::string dir : {"in", "out"}) {
        std::vector<Json> packets;
        for (const AclModel::Acl* acl : model_.aclsOn(path, dir)) {
          packets.push_back(acl->edgePacket(probeRandom_).json());
        }
        for (U32 policy = 0; dir == "in" && policy < policiesPerFeature; ++policy) {
          packets.push_back(udpPacketOf(policy));
          packets.push_back(pdpPacketOf(policy));
        }
        for (Json& packet : packets) {
          FreshProbe one{.paths = {path}, .dir = dir};
          one.probe.packet = std::move(packet);
          (dir == "in" ? one.probe.in : one.probe.out) = path.intf;
          (dir == "in" ? one.probe.inPort : one.probe.outPort) = path.port;
          all.push_back(std::move(one));
        }
      }
    }
    for (const auto& [port, through] : byPort) {
      all.push_back(
          {.probe = {.in = port, .packet = loopFrame()}, .paths = through, .loopFrame = true});
      for (const U16 udpPort : vxlanPorts) {
        for (const bool known : {true, false}) {
          all.push_back(
              {.probe = {.in = port, .packet = tunnelledTo(udpPort, known)}, .paths = through});
        }
      }
      if (peerLink_.empty()) continue;
      all.push_back(
          {.probe = {.out = port, .packet = fromPeerLink()}, .paths = through, .dir = "out"});
    }
    return all;
  }

  /// The answers that a feature's policies give, and which its failure lets differ.
  static std::vector<std::string> answersOf(const Feature& feature) {
    const std::string op = feature.bindOp;
    if (op == "qosBind") return {"dscp", "trafficClass", "cir", "cbs", "eir", "ebs"};
    if (op == "pdpBind") return {"pdp"};
    if (op == "pbrBind") return {"nexthop"};
    return {"multicastId", "snoop", "idTag"};
  }

  /// The failed ACLs and policies of a status, which history may leave failed where a fresh start
  /// finds room, or the reverse: an ACL or a map that found no room is not tried again when room
  /// appears (README, "What it does not do"; docs/features.md, each feature's limits).
  struct Failures {
    std::set<const AclModel::Acl*> acls;
    /// By feature and policy.
    std::set<std::pair<std::string, U32>> policies;
    bool mirroring = false;
  };

  Failures failuresOf(const Json& state) {
    Failures failures;
    for (const Json& binding : state.value("bindings", Json::array())) {
      EXPECT_NE(binding["state"], "pending") << binding;
      if (binding["state"] == "failed") failures.acls.insert(&model_.acls.at(binding["acl"]));
    }
    for (const Feature& feature : features_) {
      for (U32 policy = 0; policy < policiesPerFeature; ++policy) {
        if (failed(state, feature, policy)) failures.policies.emplace(feature.bindOp, policy);
      }
    }
    failures.mirroring = anyFailed(state, "/mirrorFilters");
    return failures;
  }

  /// Whether a probe's answer may differ in `key` on switches with these failures.
  bool excused(const FreshProbe& one, const std::string& key, const Failures& failures,
               bool loopsTrapped) {
    const bool claim = key == "trap" || key == "snoop";
    if (one.loopFrame && claim && !loopsTrapped) return true;
    if (key.starts_with("mirror")) return failures.mirroring;
    constexpr U16 ipv6EtherType = 0x86dd;
    const bool ipv6In = one.dir == "in" && one.probe.packet.value("etherType", 0) == ipv6EtherType;
    for (const Path& path : one.paths) {
      if (key == "verdict" && ipv6In && bridgesIpv6IntoAFailedVlan(path, failures.acls))
        return true;
      if ((claim || key == "verdict" || key == "logged") &&
          std::ranges::any_of(model_.aclsOn(path, one.dir), [&](const AclModel::Acl* acl) {
            return failures.acls.contains(acl);
          })) {
        return true;
      }
      for (const Feature& feature : features_) {
        if (std::ranges::none_of(answersOf(feature),
                                 [&](const std::string& name) { return key.starts_with(name); })) {
          continue;
        }
        const auto bound = feature.bindings.find(feature.routed ? path.intf : path.link);
        if (bound != feature.bindings.end() &&
            failures.policies.contains({feature.bindOp, bound->second})) {
          return true;
        }
      }
    }
    return false;
  }

  std::string runName(const std::string& when) const {
    return Mox::concat("soak-", mixName(GetParam()), "-seed", seed_, "-", when);
  }

  /// Counts a binding that found no room as failed; false for a refusal of anything else.
  bool refusedAsFailed(const Json& request, Failures& failures) {
    if (request["op"] == "bind") return failures.acls.insert(&model_.acls.at(request["acl"])), true;
    for (const Feature& feature : features_) {
      for (U32 policy = 0; request["op"] == feature.bindOp && policy < policiesPerFeature;
           ++policy) {
        if (request["policy"] == feature.nameOf(policy)) {
          return failures.policies.emplace(feature.bindOp, policy), true;
        }
      }
    }
    return false;
  }

  /// Each refusal of the fresh switch must be for want of room, and is then counted as failed;
  /// false when the comparison can go no further.
  bool judgeFreshRefusals(const FreshStart& fresh, Failures& failures, const std::string& name) {
    for (const auto& [request, error] : fresh.refusals) {
      const auto isIn = [&](const std::string& text) { return error.find(text) != error.npos; };
      if (!std::ranges::any_of(shortages_, isIn)) {
        ADD_FAILURE() << "a fresh switch refuses " << request << ": " << error << "\n"
                      << history_.save(name);
        return false;
      }
      // Requests made one by one found room that the same set up at once need not find: what
      // the binding brings is then judged as failed.
      ++freshShortages_;
      if (!refusedAsFailed(request, failures)) return false;
    }
    return true;
  }

  /// What failed on the fresh switch may differ as well.
  void addFreshFailures(const FreshStart& fresh, Failures& failures) {
    SCOPED_TRACE("the status of the fresh switch");
    const Failures theirs = failuresOf(fresh.status);
    failures.acls.insert(theirs.acls.begin(), theirs.acls.end());
    failures.policies.insert(theirs.policies.begin(), theirs.policies.end());
    failures.mirroring |= theirs.mirroring;
  }

  /// A count to compare, with what counts: an ACL, or a feature's policy.
  struct CountedRead {
    Json request;
    const AclModel::Acl* acl = nullptr;
    std::pair<std::string, U32> policy;
  };

  std::vector<CountedRead> countedReads() {
    std::vector<CountedRead> reads;
    for (const auto& [name, rules] : model_.acls) {
      if (name == fill) continue;
      reads.push_back(
          {.request = {{"op", "counters"}, {"type", rules.type}, {"name", name}}, .acl = &rules});
    }
    for (U32 policy = 0; policy < policiesPerFeature; ++policy) {
      reads.push_back({.request = {{"op", "pdpCounters"}, {"name", pdpName(policy)}},
                       .policy = {"pdpBind", policy}});
      reads.push_back({.request = {{"op", "pbrCounters"}, {"policy", policyName(policy)}},
                       .policy = {"pbrBind", policy}});
      if (mirroring()) continue;
      reads.push_back({.request = {{"op", "tapAggCounters"}, {"policy", policyName(policy)}},
                       .policy = {"tapAggBind", policy}});
    }
    return reads;
  }

  /// Whether a count may rise otherwise on the two switches: that of an ACL or a policy that
  /// failed on either, or of an ACL that a probe meets which is answered otherwise (as a failure
  /// lets it be), or of a MAC ACL where only one of them traps the frames of loop protection,
  /// which then meet no MAC ACL.
  bool excused(const CountedRead& read, const std::vector<FreshProbe>& all,
               const std::vector<bool>& answeredAlike, const Failures& failures,
               bool loopsTrapped) {
    if (!read.acl) return failures.policies.contains(read.policy);
    if (failures.acls.contains(read.acl) || (read.acl->type == "mac" && !loopsTrapped)) return true;
    for (size_t i = 0; i < all.size(); ++i) {
      if (answeredAlike[i]) continue;
      for (const Path& path : all[i].paths) {
        if (std::ranges::count(model_.aclsOn(path, all[i].dir), read.acl)) return true;
      }
    }
    return false;
  }

  /// The reads, and the probes to count: those of paths where nothing has failed. Where a binding
  /// has failed, a chip may still hold what the interface had before, whose counts then rise.
  Counting countingOf(const std::vector<CountedRead>& reads, const std::vector<FreshProbe>& all,
                      const Failures& failures) {
    Counting counting;
    for (const CountedRead& read : reads) counting.reads.push_back(read.request);
    for (const FreshProbe& one : all) {
      const auto failedAcl = [&](const AclModel::Acl* acl) { return failures.acls.contains(acl); };
      const auto meetsAFailure = [&](const Path& path) {
        return std::ranges::any_of(model_.aclsOn(path, one.dir), failedAcl) ||
               std::ranges::any_of(features_, [&](const Feature& feature) {
                 const auto bound = feature.bindings.find(feature.routed ? path.intf : path.link);
                 return bound != feature.bindings.end() &&
                        failures.policies.contains({feature.bindOp, bound->second});
               });
      };
      if (std::ranges::none_of(one.paths, meetsAFailure)) counting.probes.push_back(one.probe);
    }
    return counting;
  }

  /// Every count rises by as much on both switches over the counted probes, unless `excused`.
  void compareCounts(const std::vector<CountedRead>& reads, const std::vector<Json>& rises,
                     const FreshStart& fresh, const std::vector<FreshProbe>& all,
                     const std::vector<bool>& answeredAlike, const Failures& failures,
                     bool loopsTrapped, const Counting& counting, const std::string& name) {
    ASSERT_EQ(fresh.rises.size(), reads.size());
    U32 differing = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
      if (rises[i] == fresh.rises[i] ||
          excused(reads[i], all, answeredAlike, failures, loopsTrapped) || ++differing > 1) {
        continue;
      }
      ADD_FAILURE() << "after the history, the probes raise " << reads[i].request << " by "
                    << rises[i] << "\nbut at a fresh start by " << fresh.rises[i] << "\n"
                    << history_.save(name, countedTail(counting.probes, reads[i].request));
    }
    EXPECT_EQ(differing, 0u) << "counts of " << reads.size() << " rose otherwise";
  }

  /// Every binding and policy has the same state on both switches, but that either may have
  /// failed for want of room where the other found it, as history decides. A restart of a settled
  /// switch leaves failed nothing that worked before it and works at a fresh start.
  void compareStates(const Json& ours, const Json& theirs, const std::string& name) {
    const std::map<std::string, Json> mine = statesOf(ours), fresh = statesOf(theirs);
    const std::set<std::string> keys = keysOfEither(mine, fresh);
    U32 differing = 0;
    for (const std::string& key : keys) {
      const Json our = mine.contains(key) ? mine.at(key) : Json();
      const Json their = fresh.contains(key) ? fresh.at(key) : Json();
      if (our == their) continue;
      const bool weFailed = our.value("state", "") == "failed";
      const bool theyFailed = their.value("state", "") == "failed";
      if ((weFailed || theyFailed) && !(held_.contains(key) && !theyFailed)) continue;
      if (++differing > 1) continue;
      ADD_FAILURE() << "after the history, the status has " << key << " as " << our
                    << (held_.contains(key) ? ", which worked before the restart," : "")
                    << "\nbut at a fresh start as " << their << "\n"
                    << history_.save(name, {Json{{"op", "status"}}});
    }
    EXPECT_EQ(differing, 0u) << "bindings and policies of " << keys.size() << " in another state";
  }

  /// No binding of an interface that packets take reads installed where none of them meets it.
  void expectNoIdleBinding(const Json& state, const char* whose, const std::string& name) {
    const std::vector<Path> all = paths();
    for (const Json& row : state.value("bindings", Json::array())) {
      if (row["state"] != "installed") continue;
      const AclModel::Configuration::Place place{row["intf"], row["type"], row["dir"]};
      const auto taken = [&](const Path& path) {
        return path.intf == place.intf || path.link == place.intf;
      };
      const auto met = [&](const Path& path) {
        return AclModel::Configuration::judges(place, path);
      };
      if (std::ranges::none_of(all, taken) || std::ranges::any_of(all, met)) continue;
      ADD_FAILURE() << "the status of " << whose << " has " << row << ", but no packet meets it\n"
                    << history_.save(name, {Json{{"op", "status"}}});
      return;
    }
  }

  /// A second switch of the same chips, set up at once with the present configuration, answers
  /// every probe as this one does, counts as much and reports the same states.
  void compareWithAFreshStart(const std::string& when) {
    const std::vector<FreshProbe> all = freshProbes();
    std::vector<Probe> probes;
    std::vector<Json> answers, hits;
    for (const FreshProbe& one : all) {
      probes.push_back(one.probe);
      const Sim::Result result = probeRequest(one.probe.request());
      answers.push_back(answerOf(result));
      hits.push_back(hitDatabasesOf(result));
    }
    const Json state = status();
    Failures failures = failuresOf(state);
    const std::vector<CountedRead> reads = countedReads();
    const Counting counting = countingOf(reads, all, failures);
    const std::vector<Json> rises = countedRises(*this, counting.probes, counting.reads);
    const bool loopsTrapped = log().count(loopProtectFull) == fullBefore_;
    const std::vector<Json> configuration = history_.presentConfiguration();
    const FreshStart fresh = startAfresh(*this, configuration, probes, {loopProtectFull}, counting);
    ++freshStarts_;
    freshRequests_ += configuration.size();
    freshProbes_ += probes.size();

    const std::string name = runName(when);
    SCOPED_TRACE(Mox::concat("seed ", seed_, ", a fresh start at ", when));
    ASSERT_EQ(fresh.error, "") << history_.save(name);
    if (!judgeFreshRefusals(fresh, failures, name)) return;
    ASSERT_EQ(fresh.answers.size(), probes.size());
    addFreshFailures(fresh, failures);
    const bool bothTrap = loopsTrapped && fresh.logged.at(loopProtectFull) == 0;
    U32 differing = 0;
    std::vector<bool> answeredAlike;
    for (size_t i = 0; i < all.size(); ++i) {
      answeredAlike.push_back(answers[i] == fresh.answers[i]);
      const std::vector<std::string> keys = differences(
          answers[i], fresh.answers[i],
          [&](const std::string& key) { return excused(all[i], key, failures, bothTrap); });
      if (keys.empty() || ++differing > 1) continue;
      ADD_FAILURE() << "after the history, " << probes[i].request() << "\ngives " << answers[i]
                    << "\nbut at a fresh start " << fresh.answers[i] << "\nwhich differ in "
                    << Json(keys) << "\n"
                    << history_.save(name, {probes[i].request()});
    }
    EXPECT_EQ(differing, 0u) << "probes of " << all.size() << " answered otherwise";
    compareCounts(reads, rises, fresh, all, answeredAlike, failures, bothTrap, counting, name);
    compareStates(state, fresh.status, name);
    const bool ours =
        expectReadingsAgreeWithLookups(state, configuration, probes, answers, hits, fresh.answers,
                                       fresh.hits, "after the history");
    const bool theirs =
        expectReadingsAgreeWithLookups(fresh.status, configuration, probes, fresh.answers,
                                       fresh.hits, answers, hits, "at a fresh start");
    if (!ours || !theirs) ADD_FAILURE() << history_.save(name, {Json{{"op", "status"}}});
    expectNoIdleBinding(state, "the history", name);
    expectNoIdleBinding(fresh.status, "a fresh start", name);
  }

  std::vector<Feature> features_ = {
      {.bindOp = "qosBind",
       .outcome = "dscp",
       .statusList = "/qos/policies",
       .routed = true,
       .databases = {dbIpQos}},
      {.bindOp = "pbrBind",
       .outcome = "nexthop",
       .statusList = "/pbr",
       .routed = true,
       .databases = {dbIpPbr, dbMplsPbr}},
      {.bindOp = "pdpBind",
       .outcome = "pdpCirKbps",
       .statusList = "/qos/policies",
       .routed = false,
       .nameOf = pdpName,
       .packetOf = pdpPacketOf,
       .expectedOf = pdpRateOf,
       .rounded = true,
       .databases = {dbPdpIp, dbPdpIp6, dbPdpNonIp, dbPdpMpls, dbPdpTunnel}}};
  std::string mirrored_;
  std::string peerLink_;
  std::set<std::string> mlagIntfs_;
  U16 vxlanPort_ = vxlanPorts[0];
  bool learning_ = true, hub_ = true, loopProtected_ = false, holding_ = false;
  /// How long the held peer has been silent, and whether that ever outlasted an engine's wait.
  U32 heldSeconds_ = 0;
  bool waitedOut_ = false;
  U64 fullBefore_ = 0;
  U32 changes_ = 0;
  std::map<std::string, U32> outcomesSeen_;
  /// How often a policy bound on a present path had failed for want of room.
  std::map<std::string, U32> starved_;
  /// How often a binding was found on a chip that is present, at a settling.
  std::map<std::string, U32> placed_;

  const U32 seed_ = fromEnvironment("VORNACL_SOAK_SEED", 1);
  const U32 freshEvery_ = fromEnvironment("VORNACL_SOAK_FRESH_EVERY", 1);
  History history_{*this};
  /// Every count right after a restart, before any packet: from 0, but the control-plane classes'
  /// go on across a warm one, by the chips that hold the policy. A chip that it leaves takes its
  /// share along, and one that it joins starts from 0: so a policy unbound from all while the agent
  /// was down starts from 0, and one whose chips may have changed then (`pdpUnknown_`), or in the
  /// middle of a request cut short by a kill, is left out. So are all after a start killed midway.
  CountsAtRestart countsAtRestart_{
      *this,
      [this] {
        std::vector<Json> reads;
        for (const CountedRead& read : countedReads()) {
          if (read.policy.first == "pdpBind" &&
              (killedInPdp_ || pdpUnknown_.contains(read.policy.second))) {
            continue;
          }
          reads.push_back(read.request);
        }
        return reads;
      },
      &history_};
  bool killedInPdp_ = false;
  std::set<U32> pdpUnknown_;
  U32 killsNoted_ = 0;
  /// For the packets that are made for the fresh start only, so that its runs change no other.
  AclModel::Random probeRandom_{seed_};
  U32 freshStarts_ = 0, freshShortages_ = 0;
  U32 round_ = 0;
  /// The bindings and policies, by `statesOf`, that did not fail before the restart just made.
  std::set<std::string> held_;
  U64 freshRequests_ = 0, freshProbes_ = 0;
};

void SoakTest::makeOneChange() {
  /// What a round is made of, each kind of change with its weight.
  struct Operation {
    U32 weight;
    void (SoakTest::*make)();
  };
  static constexpr Operation operations[] = {
      {4, &SoakTest::changeAnAcl},
      {10, &SoakTest::changeABinding},
      {12, &SoakTest::changeAPolicyBinding},
      {3, &SoakTest::changeTheMirroring},
      {2, &SoakTest::editAPolicy},
      {3, &SoakTest::moveAPort},
      {5, &SoakTest::disturb},
      {1, &SoakTest::toggleAChip},
      {3, &SoakTest::changeTheMlag},
      {2, &SoakTest::changeTheVxlan},
      {1, &SoakTest::toggleLoopProtection},
      {2, &SoakTest::holdAPeer},
      {1, &SoakTest::restartSettled},
      {1, &SoakTest::changeWhileDown},
      {2, &SoakTest::changeTheFill},
  };
  U32 total = 0;
  for (const Operation& one : operations) total += one.weight;
  ++changes_;
  U32 pick = random_.below(total);
  for (const Operation& one : operations) {
    if (pick < one.weight) return (this->*one.make)();
    pick -= one.weight;
  }
}

TEST_P(SoakTest, WhatIsReportedInstalledWorksAndNothingLeaks) {
  boot();
  const U32 rounds = fromEnvironment("VORNACL_SOAK_ROUNDS", 12);
  for (U32 round = 0; round < rounds; ++round) {
    SCOPED_TRACE(Mox::concat("round ", round));
    round_ = round;
    // A request that the switch refuses throws, and the history is to be saved then too.
    try {
      for (U32 i = 0; i < changesPerRound; ++i) makeOneChange();
      if (freshEvery_ && round % freshEvery_ == freshEvery_ - 1) {
        compareWithAFreshStart(Mox::concat("round", round));
      }
      expectVerdicts(2);
      expectOutcomes();
      expectMlagDrops();
      expectTunnelsAndTraps();
      verify();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    if (HasFailure()) {
      std::cerr << "seed " << seed_ << ": "
                << history_.save(runName(Mox::concat("round", round, "-end"))) << "\n";
      return;
    }
  }
  for (const Feature& feature : features_) {
    // Some mixes keep the chips too full for a feature all along, and a short run may never
    // leave a binding on a chip that is present; it is then never judged.
    EXPECT_TRUE(outcomesSeen_[feature.outcome] > 0 || starved_[feature.outcome] > 0 ||
                placed_[feature.outcome] == 0)
        << feature.outcome << " was never judged, nor short of room";
  }
  RecordProperty("changes", changes_);
  RecordProperty("kills", kills_);

  removeEverything();
  expectVerdicts(0);
  expectOutcomes();
  if (freshEvery_) compareWithAFreshStart("theEnd");
  RecordProperty("freshStarts", freshStarts_);
  RecordProperty("freshRequests", freshRequests_);
  RecordProperty("freshProbes", freshProbes_);
  RecordProperty("freshShortages", freshShortages_);
  expectEverythingFree(*this);
}

INSTANTIATE_TEST_SUITE_P(With, SoakTest,
                         testing::Values(Mix::mirroring, Mix::tapAggregation, Mix::nearFull),
                         [](const auto& info) { return mixName(info.param); });

}  // namespace
