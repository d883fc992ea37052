// Random histories at the edge of the chips' pools of numbers. Fixed users keep each pool of the
// mix a few numbers short of full on the Arad, and a few contenders come and go on the ports,
// port-channel, VLAN interfaces and sub-interfaces around them, so that the pool fills to its
// last number, over-fills and empties again: several mirroring filters on one port, filters and
// tap policies on the same bits, a port's QoS map beside its VLAN interface's. Blocks of changes
// are made while the agent is down, the QumranAx (and now and then the Arad) leaves and comes
// back, and the agent restarts. One mix, `tapBanks`, has no fixed users: its tap, PBR and QoS
// policies each have a class of every family (IPv4, IPv6 and MAC for tap aggregation), on the
// port-channel across both chips, on ports and on routed ports, beside MAC and IPv4 ACLs, so that
// their databases fill the banks of the chips rather than a pool of numbers.
//
// Right after every warm start, right after the Arad comes back (but in the mirroring mix, whose
// filters and tap policies keep the bits that they had first), and at the end of every round, a
// second switch of the same chips
// is set up at once with the present configuration (FreshSwitch.h). Every probe gets the same
// answer on both, and every binding and policy reads the same in `status` (but for its error,
// which names banks), but for what a documented limit lets history decide:
// - which user an over-full pool refuses: across a warm start the holder keeps its number
//   (docs/architecture.md, "Restart", the table: installed ACLs keep their numbers "also on a
//   chip whose pool of numbers is full", and tap-aggregation policies "get the numbers that they
//   had"): where the two rows of a user fail for want of numbers of pools that the fresh switch
//   finds short on a chip, but not of the same ones; but not PBR's policy ids right after a warm
//   start, which gives them where a fresh start does;
// - which of a mirroring filter and a tap policy keeps the same bits of a port: "A port keeps the
//   feature of those bits that it had first" (docs/features.md, "Tap aggregation"): where one
//   row is refused for that and the other is not;
// - at the end of a round only, what failed for want of a number, or for bits that the other
//   feature kept, is not tried again when room appears or the other leaves (docs/features.md,
//   the limits of ACLs, "It is not tried again when room appears"; of QoS, "not when another map
//   makes room"; of mirroring, "not when room is made"; of PBR, tried again "when another unit is
//   deleted", which the histories never do; of tap aggregation, again only "with `tapAggRetry`"):
//   where our row fails so;
// - the number of a mirror session: "Each gets the lowest number that is free, from 0, and keeps
//   it" (docs/host.md, "Mirroring"): answers name the session instead, and leave out its policer,
//   which lies at its number. A plain restart keeps the numbers, so across it they are compared.
// Such a row is not compared, nor the outcomes of its feature on the interfaces that it is bound
// to. No row, excused or not, may name a chip that is away, nor read failed on a chip where its
// part acts on a probe, but a tap policy that a chip refused for one port, whose other ports
// steer by it (docs/features.md, "Tap aggregation"). A user that fails for want of a number
// where the fresh switch finds the pool not short, or that both refuse for the same pools but
// read otherwise, fails the test.

// Where the banks are full (`tapBanks`, whose VLAN interfaces and sub-interfaces also have egress
// IPv6 ACLs), which user a bank refuses is also left to history: a warm start keeps the places of
// what it finds (docs/architecture.md, "Restart"). A chip that comes back holds nothing from
// before, so there a row must fail for want of the same numbers, and for the same families of
// want of banks, as on the fresh switch, whatever the other chip's rows may excuse: the Arad or
// the QumranAx that comes back with the agent up, and the QumranAx that comes back while the
// agent is down, which the start fills.
//
// After every warm start a second plain restart changes nothing at all: every row of `status`,
// errors included, and every probe's answer stay as they were.
//
// Each mix has two cases, of the seeds 1 and 2, of 12 rounds, but `tapBanks`, whose cases have 5.
// Where VLAN interfaces fill, every start restores a thousand ACLs and takes a second or two: a
// round of that mix makes one warm start, neither more nor fewer, and the cases have one round
// each.
// VORNACL_SOAK_ROUNDS and VORNACL_SOAK_SEED make longer and other runs, as for the soak: the cases
// take the seed and the next. VORNACL_SOAK_SEEDS has each case run so many seeds, every other one
// from its first. A run ends at its first failure; with VORNACL_SOAK_GO_ON it goes on.
//
// What it finds on the code before the mends of warm starts at full pools (91439ae), run as
// VORNACL_SOAK_SEED=s VORNACL_SOAK_ROUNDS=12 system-tests
// --gtest_filter='With/PoolHistoryTest.*/<mix>Case0', which runs the seed s alone:
// - A mirroring filter and a tap policy on the same bits of a port change hands at every plain
//   restart ("a plain restart after a warm one turns /mirrorFilters ... the port's MAC
//   tap-aggregation policy uses the same key bits"): mirroring, the first failure of 19 of the
//   seeds 1 to 30, as of 4 and 12 in round 2, 11 in round 3, 9 and 10 in round 4.
// - A mirroring filter stays refused after a warm start, though a number was freed meanwhile
//   (/mirrorFilters "Ethernet27" "ipv4" "fillipv4" fails, "Arad0 has no IPv4 mirroring number
//   left", where a fresh start installs it): mirroring, seed 32 in round 10, seed 73 in round 8.
// - A port's own QoS map and the map of its VLAN interface: the order of the binds decides the
//   marking (in seed 3, a lookup in Vlan20 from Ethernet29, which has a map of its own, is not
//   marked by it, where a fresh start marks it): qos, the first failure of most seeds, as of 20 and
//   21 in round 0, 13 and 14 in round 1, 3 and 11 in round 2; 3 and 11 pass once it is mended.
// - A chip that leaves stays named in a QoS map's status ("with a chip away, the status has
//   ... "faps":{"Arad0":"failed","Jericho1":"installed"} which names Jericho1, which is away"):
//   qos only with VORNACL_SOAK_GO_ON, since those seeds stop earlier on the fault above or on a
//   map that reads failed on a chip yet marks there: seed 22 in round 2, 15 in round 6, 12 and 28
//   in round 8, 1 in round 9.

//
// What it finds on 805ebbf, run as above with the case named (VORNACL_SOAK_SEED=7 and pbrCase0
// run the seed 7):
// - A returning chip hands out the last PBR policy id to a VLAN interface's policy where a fresh
//   start gives it to a sub-interface's (/pbr "r3" failed, "Arad0 has no PBR policy id left",
//   where a fresh start programs it, and Vlan21's packets routed by r4, which a fresh start
//   refuses there): pbr, right after the Arad came back, in 5 of the seeds 1 to 30: 7 in round
//   0, 8 in round 7, 18 and 26 in round 6, 24 in round 11.
// - The same with egress IPv6 ACL numbers between sub-interfaces (/bindings "Ethernet2.1" "ipv6"
//   "out" installed where a fresh start refuses it, "Arad0 has no egress IPv6 ACL number left"):
//   sviAcls, right after the Arad came back, in seed 19 of the seeds 1 to 30.
// - A plain restart after a warm one changes what full banks hold ("a plain restart after a warm
//   one turns /pbr "p4" from ... "parts":{"ipv4":"programmed","ipv6":"failed"} to ...
//   "programmed"", and a MAC tap packet in by Ethernet33 steered to multicast 101, then not):
//   tapBanksCase1, the seed 2, in round 4; with 12 rounds, the seeds 2 and 5 of 1 to 20 (a tap
//   policy's part that waited for the kept banks held back its MAC part, whose banks then went to
//   a PBR part that had waited too; KeptBankOrderTest).
// - Not a fault of the switch: a tap policy's row names one refused port, so where a chip keeps one
//   port from it for a filter's bits and has no number left for its other ports there, this test
//   does not see the pool short, and fails the over-full pool's documented difference: mirroring,
//   seed 9 in round 7 (a warm start leaves the last IPv4 number with t4 on Ethernet31, which held
//   it, and refuses m1's new filter on Ethernet30; a cold start refuses t4 there while its row
//   names Ethernet28), seed 24 in round 6 (the same with t3 on Ethernet31), seed 28 in round 1
//   (u3 keeps on Ethernet31 the number that it shared with Ethernet28, and the new MAC filters
//   are refused) and seed 38 in round 4 (u2 keeps its number on Ethernet30 and u1 is refused);
//   of the seeds 1 to 40, 12 rounds. TapNumberWinnerTest holds the shape, where a warm start now
//   gives the number as a cold start does.
// - A number that a tap policy's ports shared went to a mirroring filter that came on one of them
//   while the agent was down, and the policy's other port steered by nothing: mirroring, seed 24
//   in round 1 (TapNumberWinnerTest, FilterAgainstSharedTap rows).
//
// What it finds on c36bde8, run as above:
// - A returning chip places the egress IPv6 ACL that a sub-interface holds by its internal VLAN
//   after the tap policies of its ports, which take the banks that a fresh start gives the ACL
//   (/bindings "Ethernet2.1" "ipv6" "out" failed, "insufficient hardware resources: Arad0", where
//   a fresh start installs it, and an IPv6 tap packet in by Port-Channel1 steered where a fresh
//   start steers it not): tapBanksCase1, the seed 2, in round 2, right after the Arad came back;
//   the seed 3 in round 2 the same; with VORNACL_SOAK_SEED=13, the seed 13 in round 3 the same
//   with Vlan20's ACL on the QumranAx that came back (FullBankReturnTest).
//
// What it finds on 8d51c1e, run as above with VORNACL_SOAK_SEEDS=15:
// - A returning chip gives the last pair of its banks to a tap policy's MAC part where a fresh
//   start gives it to a PBR policy's IPv6 part (/pbr "p4" "parts":{"ipv4":"programmed",
//   "ipv6":"failed"}, where a fresh start programs it, and a MAC tap packet in by Ethernet33
//   steered to multicast 101, where a fresh start steers it not): tapBanksCase1, the seed 14 in
//   round 1, right after the QumranAx came back; tapBanksCase0, the seed 5 in round 4, the same
//   with "p3" on the Arad that came back. Each engine asks for its next family's banks once the
//   family before is written, so which request comes first follows the writes before it, on the
//   other chip too: PBR now comes first on a chip (docs/architecture.md, "A chip that returns"),
//   and FullBankReturnTest holds the shape.
// - Not a fault of the switch: where the QumranAx leaves and comes back while the agent is down,
//   the start finds it as it was and writes it again, so that the banks are history's there too;
//   this test judged it as filled (tapBanksCase1, the seed 24 in round 2, a QoS map bound
//   meanwhile refused where a fresh start refuses a tap policy's MAC part).
//
// What it finds on 429e885, run as above with VORNACL_SOAK_SEEDS=6:
// - A warm start wrote the new aggregate of a port whose filters changed while the agent was down
//   under the pool's last number, and a tap policy bound meanwhile found the pool empty before the
//   old aggregate let the port go and gave its number back; nothing asked the policy again
//   (/tapAgg "t3" failed, "Arad0 has no IPv4 tap-aggregation number left", where a fresh start
//   programs it): mirroringCase0, the seed 11 in round 7 (MovedAggregateNumberTest).
// - Not a fault of the switch: a tap policy's row names one refusal, so a port of the policy that
//   found no number, beside one that a filter's bits keep from it, went unseen, on either switch,
//   and the over-full pool's documented difference failed the test: mirroring, the seed 3 in
//   round 6 and the seed 10 in rounds 6 and 10. The probes of the policy's other ports now show
//   such a refusal (nameHiddenRefusals).
//
// What it finds on af6845b, run as above with VORNACL_SOAK_ROUNDS=25, each of the seeds 201 to 250
// alone:
// - A chip that comes back leaves a sub-interface closed, its binding read installed, where the
//   other chip came back while it was away and the sub-interface was bound to another ACL
//   meanwhile (a lookup in Ethernet34.1 denied where a fresh start permits it): acls, the seed 237
//   in round 12, right after the QumranAx came back
//   (ColdStartClosedTest.AnInterfaceReboundWhileItsChipIsAwayOpensOnItsNewAcl).
// - With the pool full, two ports that share an aggregate of two filters each pass through an
//   aggregate of their first filter alone, for which no number is left, and the shared one lends
//   none; the second port to be put on again loses its filter. A plain restart after a warm one
//   turns /mirrorFilters "Ethernet28" "mac" "m1" from installed to "Arad0 has no MAC mirroring
//   number left": mirroring, the seed 230 in round 9. The same pass at a session edit that the
//   engine refuses and the host takes back leaves /mirrorFilters "Ethernet26" "mac" "m1" refused
//   where a fresh start installs it: mirroring, the seed 226 in round 20
//   (SharedAggregateTest). A first mend, the shared aggregate lending its number, led the seed 2
//   of mirroringCase1 in round 10 to a fault of a running switch: a port that came to the
//   aggregate whose number another had taken for a port that left it left that port reading
//   inactive and copying by its old filter
//   (MirroringNumberRestartTest.APortThatComesToANumberLentToAnotherAggregateIsRefused).
// - A plain restart after a warm one turns the error of /tapAgg "u3" from "Arad0 has no MAC
//   tap-aggregation number left." to "the port's MAC mirroring filter uses the same key bits.",
//   which a fresh start reads: mirroring, the seed 243 in round 19
//   (MirroringNumberRestartTest.ATapPolicyReadsAfterAWarmStartTheRefusalOfAPlainOneAndAFreshOne).
//
// What it finds on bd943ed, run as above with VORNACL_SOAK_ROUNDS=25, each of the seeds 281 to 300
// alone:
// - An ACL bound while the agent was down to a port and to a port-channel whose member comes later
//   on the same chip, with the pool full, fails at every place where a fresh start installs it
//   (/bindings "Ethernet28" "ipv4" "out" "a3" reads "insufficient hardware resources", and a lookup
//   out by Port-Channel1's Ethernet31 is let through): acls, the seed 286 in round 7, and the same
//   of MAC in (/bindings "Ethernet28" "mac" "in" "m1"), the seed 295 in round 13. The member came
//   once the restore had ended, while the port waited to take the number from the last user, and
//   found the pool full: MemberContentionTest holds the shape.
//
// What it finds on d07220c, run as above with VORNACL_SOAK_ROUNDS=25, each of the seeds 301 to 330
// alone, in every mix:
// - A plain restart after a warm one turns /tapAgg "w1" from "faps":{"Arad0":{"ipv4":"programmed",
//   "ipv6":"failed","mac":"failed"}...} to ..."mac":"programmed", which a fresh start reads, and a
//   MAC tap packet in by Port-Channel1's Ethernet31 steered to multicast 101, which the warm start
//   left unsteered: tapBanks, the seed 303 in round 0, right after a warm start. Cut down, it is a
//   tap policy of three families on Port-Channel1, a QoS map of two on a port of the Arad, and an
//   egress IPv6 ACL bound to a VLAN interface while the agent is down: at the warm start the
//   policy's IPv6 part gives way to the ACL, and its MAC part, refused earlier in the start, is
//   not built again in what the IPv6 part's banks leave over. Not mended. The other seeds pass.
//
// What it finds on f117622, run as above with VORNACL_SOAK_ROUNDS=25, each of the seeds 400 to 460
// alone, in every mix:
// - A plain restart after a warm one turns /qos/policies "q156" from failed ("Arad0 has no QoS
//   policy id left") to installed, which a fresh start reads: qos, the seed 428 in round 23; the
//   same with "q1" from installed to failed, the seed 431 in round 24. A VLAN interface's map
//   bound while the agent was down took the id of the sub-interface map that the replay had
//   reached last while the id of a sub-interface unbound meanwhile was still kept, and that id then
//   went to a sub-interface that a cold start refuses: QosReturnedIdTest holds the shape. Both
//   pass once mended, and so do the other seeds.

#include <cstring>
#include <regex>
#include <sstream>

#include "system/AclModel.h"
#include "system/FreshSwitch.h"

namespace {

U32 fromEnvironment(const char* name, U32 otherwise) {
  const char* text = std::getenv(name);
  return text ? std::stoul(text) : otherwise;
}

std::string port(int n) { return Mox::concat("Ethernet", n); }

/// The Arad has the ports 1 to 32, the QumranAx 33 to 40.
constexpr int aradPorts = 32, qumranPorts = 8;
constexpr const char* faps[] = {"Arad0", "Jericho1"};
/// The numbers of each pool of the Arad that fixed users leave free, and the ports and
/// sub-interfaces that those users hold, one number each.
constexpr int slack = 2;
constexpr int portPoolRoom = 29, policyIdRoom = 31, sviIpv6Room = 1023;
/// The VLANs of the fixed egress IPv6 ACLs follow this one.
constexpr int fillVlan = 100;
constexpr int fillPorts = portPoolRoom - slack, fillSubIntfs = policyIdRoom - slack;
/// The users that contend for what is left, and the first number of the fixed users' own.
constexpr int contenders = 4, fillBase = 100;
/// The last port of the Arad that contenders are bound to alone: Ethernet31 is of the
/// port-channel, and Ethernet32 the mirror destination.
constexpr int lastContenderPort = 30;
constexpr auto lag = "Port-Channel1";
constexpr auto mirrorDestination = "Ethernet32";
constexpr int changesPerRound = 8;
/// Where the tap policies steer.
constexpr int toolMulticastId = 101;

std::string fillSubIntf(int n) { return Mox::concat("Ethernet1.", n); }

/// What the mixes bind: an ACL of a type and direction, a QoS map, a PBR policy, a tap policy of a
/// family, or a mirroring filter of a family.
enum class Kind {
  ipv4In,
  ipv4Out,
  macIn,
  subIntfIpv4In,
  qos,
  pbr,
  tapIpv4,
  tapMac,
  mirrorIpv4,
  mirrorMac,
  sviIpv6Out,
  // Policies of three families, each family a kind of its own (one user `stem` k binds all three).
  tapMixedIpv4,
  tapMixedIpv6,
  tapMixedMac,
  pbrMixedIpv4,
  pbrMixedIpv6,
  qosMixedIpv4,
  qosMixedIpv6
};

struct KindInfo {
  Kind kind;
  /// The user's name stem: user k is `stem` k.
  const char* stem;
  /// The family of its rules, and the block of addresses of its packets (packetOf).
  const char* type;
  int block;
  /// Where a status lists its rows, and the answers of a lookup that it decides.
  const char* list;
  std::vector<std::string> answers;
  /// Whether the lookup is of packets that leave by the place.
  bool egress = false;
};

const KindInfo kinds[] = {
    {Kind::ipv4In, "a", "ipv4", 1, "/bindings", {"verdict", "logged"}},
    {Kind::ipv4Out, "a", "ipv4", 1, "/bindings", {"verdict", "logged"}, true},
    {Kind::macIn, "m", "mac", 1, "/bindings", {"verdict", "logged"}},
    {Kind::subIntfIpv4In, "a", "ipv4", 1, "/bindings", {"verdict", "logged"}},
    {Kind::qos, "q", "ipv4", 4, "/qos/policies", {"dscp", "trafficClass"}},
    {Kind::pbr, "r", "ipv4", 5, "/pbr", {"nexthop"}},
    {Kind::tapIpv4, "t", "ipv4", 3, "/tapAgg", {"multicastId", "snoop", "idTag"}},
    {Kind::tapMac, "u", "mac", 3, "/tapAgg", {"multicastId", "snoop", "idTag"}},
    {Kind::mirrorIpv4, "f", "ipv4", 2, "/mirrorFilters", {"mirror"}},
    {Kind::mirrorMac, "g", "mac", 2, "/mirrorFilters", {"mirror"}},
    {Kind::sviIpv6Out, "o", "ipv6", 0, "/bindings", {"verdict", "logged"}, true},
    {Kind::tapMixedIpv4, "w", "ipv4", 6, "/tapAgg", {"multicastId", "snoop", "idTag"}},
    {Kind::tapMixedIpv6, "w", "ipv6", 6, "/tapAgg", {"multicastId", "snoop", "idTag"}},
    {Kind::tapMixedMac, "w", "mac", 6, "/tapAgg", {"multicastId", "snoop", "idTag"}},
    {Kind::pbrMixedIpv4, "p", "ipv4", 7, "/pbr", {"nexthop"}},
    {Kind::pbrMixedIpv6, "p", "ipv6", 7, "/pbr", {"nexthop"}},
    {Kind::qosMixedIpv4, "s", "ipv4", 8, "/qos/policies", {"dscp", "trafficClass"}},
    {Kind::qosMixedIpv6, "s", "ipv6", 8, "/qos/policies", {"dscp", "trafficClass"}},
};

/// The families of the users of a stem that binds them all.
std::vector<Kind> familiesOf(Kind kind) {
  using enum Kind;
  switch (kind) {
    case tapMixedIpv4:
    case tapMixedIpv6:
    case tapMixedMac:
      return {tapMixedIpv4, tapMixedIpv6, tapMixedMac};
    case pbrMixedIpv4:
    case pbrMixedIpv6:
      return {pbrMixedIpv4, pbrMixedIpv6};
    case qosMixedIpv4:
    case qosMixedIpv6:
      return {qosMixedIpv4, qosMixedIpv6};
    default:
      return {kind};
  }
}

const KindInfo& infoOf(Kind kind) { return *std::ranges::find(kinds, kind, &KindInfo::kind); }

std::string userName(Kind kind, int k) { return Mox::concat(infoOf(kind).stem, k); }

std::string mac(int block, int k) { return Mox::format("02:00:00:%02x:00:%02x", block, k); }

/// User k's own packet: a destination of its own for IPv4 and IPv6, a source MAC of its own for
/// MAC, in the block of its kind.
Json packetOf(Kind kind, int k) {
  const KindInfo& info = infoOf(kind);
  const std::string_view type = info.type;
  if (type == "mac") {
    return {{"srcMac", mac(info.block, k)}, {"dstMac", "02:00:00:00:01:00"}, {"etherType", 0x88b5}};
  }
  if (type == "ipv6" && info.block) {
    return {{"src", "2001:db8:ffff::1"}, {"dst", Mox::format("2001:db8:%x:%x::1", info.block, k)}};
  }
  if (type == "ipv6") {
    return {{"src", "2001:db8:ffff::1"}, {"dst", Mox::format("2001:db8:%x::1", k)}};
  }
  return {{"src", "192.0.2.9"}, {"dst", Mox::concat("10.", info.block, ".", k, ".1")}};
}

/// The one rule that matches user k's packets: an IPv4 prefix or an exact source MAC.
Json matchOf(Kind kind, int k, const char* action) {
  const Json packet = packetOf(kind, k);
  if (packet.contains("srcMac")) return {{"action", action}, {"srcMac", packet["srcMac"]}};
  const std::string dst = packet["dst"];
  if (dst.find(':') != std::string::npos)
    return {{"action", action},
            {"dst", dst.substr(0, dst.size() - 1) + (infoOf(kind).block ? "/64" : "/48")}};
  return {{"action", action}, {"dst", dst.substr(0, dst.rfind('.')) + ".0/24"}};
}

enum class Mix { mirroring, qos, pbr, acls, sviAcls, tapBanks };

const char* mixName(Mix mix) {
  constexpr const char* names[] = {"mirroring", "qos", "pbr", "acls", "sviAcls", "tapBanks"};
  return names[Mox::number(mix)];
}

/// A place that contenders are bound to, with the kinds that go there.
struct Place {
  std::string intf;
  std::vector<Kind> kinds;
};

/// A lookup, and the interfaces whose bindings decide it.
struct PoolProbe {
  Probe probe;
  std::set<std::string> through;
  Kind kind;
};

/// The cases of each mix; each runs its own seeds.
constexpr U32 seedCases = 2;

class PoolHistoryTest : public SwitchTest,
                        public testing::WithParamInterface<std::tuple<Mix, U32>> {
 protected:
  Mix mix() const { return std::get<0>(GetParam()); }

  std::vector<Kind> mixKinds() const {
    switch (mix()) {
      case Mix::mirroring:
        return {Kind::mirrorIpv4, Kind::mirrorMac, Kind::tapIpv4, Kind::tapMac};
      case Mix::qos:
        return {Kind::qos};
      case Mix::pbr:
        return {Kind::pbr};
      case Mix::sviAcls:
        return {Kind::sviIpv6Out};
      case Mix::tapBanks:
        return {Kind::tapMixedIpv4, Kind::tapMixedIpv6, Kind::tapMixedMac,  Kind::pbrMixedIpv4,
                Kind::pbrMixedIpv6, Kind::qosMixedIpv4, Kind::qosMixedIpv6, Kind::macIn,
                Kind::ipv4In,       Kind::sviIpv6Out};
      default:
        return {Kind::ipv4In, Kind::ipv4Out, Kind::macIn, Kind::subIntfIpv4In};
    }
  }
  bool has(Kind kind) const { return std::ranges::count(mixKinds(), kind) != 0; }

  /// The places of the contenders: the ports after the fixed ones, the port-channel and Vlan20,
  /// which span both chips, a port of the QumranAx, another VLAN interface and sub-interfaces.
  std::vector<Place> places() const {
    using enum Kind;
    const std::vector<Kind> portKinds = {
        ipv4In,    ipv4Out,      macIn,        qos,         tapIpv4,      tapMac,      mirrorIpv4,
        mirrorMac, tapMixedIpv4, tapMixedIpv6, tapMixedMac, qosMixedIpv4, qosMixedIpv6};
    std::vector<Place> all;
    const auto add = [&](const std::string& intf, std::vector<Kind> those) {
      std::erase_if(those, [&](Kind kind) { return !has(kind); });
      if (!those.empty()) all.push_back({intf, std::move(those)});
    };
    // Mirroring filters of other sessions join those of the last two fixed ports.
    add(port(fillPorts - 1), {mirrorIpv4, mirrorMac});
    add(port(fillPorts), {mirrorIpv4, mirrorMac});
    for (int n = fillPorts + 1; n <= lastContenderPort; ++n) add(port(n), portKinds);
    add(lag, portKinds);
    add(port(aradPorts + 1), portKinds);
    add("Vlan20", {qos, pbr, sviIpv6Out});
    add("Vlan21", {qos, pbr, sviIpv6Out});
    add("Vlan22", {sviIpv6Out});
    add("Ethernet2.1", {qos, pbr, subIntfIpv4In, sviIpv6Out});
    add("Ethernet2.2", {qos, pbr, subIntfIpv4In, sviIpv6Out});
    add("Ethernet34.1", {qos, pbr, subIntfIpv4In, sviIpv6Out});
    // Routed ports of either chip, for PBR of two families.
    for (const std::string& routed : routedPorts()) add(routed, {pbrMixedIpv4, pbrMixedIpv6});
    return all;
  }

  /// The ports of the port-channel and the VLANs.
  const std::map<std::string, std::vector<std::string>> groups = {
      {lag, {port(31), port(35)}},
      {"Vlan20", {port(29), port(30), port(34)}},
      {"Vlan21", {port(28), port(33)}},
      {"Vlan22", {port(27)}}};

  void boot() {
    must({{"op", "switch"},
          {"chips",
           {{{"family", "arad"}, {"ports", aradPorts}},
            {{"family", "qumranAx"}, {"ports", qumranPorts}}}}});
    must({{"op", "portChannel"}, {"intf", lag}, {"members", groups.at(lag)}});
    for (const char* vlan : {"Vlan20", "Vlan21", "Vlan22"}) {
      if (std::string(vlan) == "Vlan22" && !has(Kind::sviIpv6Out)) continue;
      must({{"op", "vlan"}, {"id", Wevin::IntfId(vlan).number()}, {"members", groups.at(vlan)}});
    }
    for (const Place& place : places()) {
      if (place.intf.find('.') != std::string::npos)
        must({{"op", "subIntf"}, {"intf", place.intf}});
    }
    for (const std::string& routed : routedPorts())
      must({{"op", "routedPort"}, {"intf", routed}, {"routed", true}});
    for (Kind kind : mixKinds()) {
      for (int k = 1; k <= contenders; ++k) define(kind, k);
    }
    fill();
  }

  /// Users k of a kind: an ACL, a QoS map of one class, a PBR policy of one class, a tap policy
  /// of one class; a mirroring filter is an ACL that a session names. The users of the kinds of
  /// several families have a class (QoS: a class each) of each family.
  void define(Kind kind, int k) {
    const std::string name = userName(kind, k);
    const char* type = infoOf(kind).type;
    const std::vector<Kind> families = familiesOf(kind);
    if (families.size() > 1) {
      if (!defined_.insert(name).second) return;
      return defineMixed(families, name, k);
    }
    switch (kind) {
      case Kind::ipv4In:
      case Kind::ipv4Out:
      case Kind::subIntfIpv4In:
        // The three kinds share their users.
        if (!defined_.insert(name).second) return;
        [[fallthrough]];
      case Kind::sviIpv6Out:
      case Kind::macIn:
        must(aclRequest(type, name,
                        Json::array({matchOf(kind, k, "deny"), {{"action", "permit"}}})));
        return;
      case Kind::mirrorIpv4:
      case Kind::mirrorMac:
        must(aclRequest(type, name, Json::array({matchOf(kind, k, "permit")})));
        return;
      case Kind::qos: {
        must(aclRequest("ipv4", name + "c", Json::array({matchOf(kind, k, "permit")})));
        const Json only = {
            {"name", "c"}, {"type", "ipv4"}, {"acl", name + "c"}, {"dscp", dscpOf(k)}};
        must({{"op", "qosPolicy"}, {"name", name}, {"classes", Json::array({only})}});
        return;
      }
      case Kind::pbr:
        must(aclRequest("ipv4", name + "c", Json::array({matchOf(kind, k, "permit")})));
        return definePbrPolicy(name, k, pbrRoutes,
                               Json::array({{{"type", "ipv4"}, {"acl", name + "c"}}}));
      case Kind::tapIpv4:
      case Kind::tapMac:
        return defineTapPolicy(
            name, k, Json::array({{{"type", type}, {"rules", {matchOf(kind, k, "permit")}}}}));
      default:
        return;
    }
  }

  /// A tap policy of one class, a PBR policy of one class or a QoS map of a class a family, that
  /// match the packets of user k of each of `families`.
  void defineMixed(const std::vector<Kind>& families, const std::string& name, int k) {
    Json matches = Json::array();
    for (Kind one : families) {
      matches.push_back({{"type", infoOf(one).type}, {"rules", {matchOf(one, k, "permit")}}});
    }
    switch (families.front()) {
      case Kind::tapMixedIpv4:
        return defineTapPolicy(name, k, matches);
      case Kind::pbrMixedIpv4:
        return definePbrPolicy(name, k, mixedPbrRoutes, matches);
      default: {
        Json classes = Json::array();
        for (Kind one : families) {
          const std::string type = infoOf(one).type, acl = name + type;
          must(aclRequest(type, acl, Json::array({matchOf(one, k, "permit")})));
          classes.push_back(
              {{"name", "c" + type}, {"type", type}, {"acl", acl}, {"dscp", dscpOf(k)}});
        }
        must({{"op", "qosPolicy"}, {"name", name}, {"classes", classes}});
        return;
      }
    }
  }

  /// Where the next hops of the PBR users lie: user k routes to 192.0.(octet + k / 250).(k % 250 +
  /// 1), whose FEC is fec + k.
  struct Routes {
    int octet, fec;
  };
  static constexpr Routes pbrRoutes = {100, 1000}, mixedPbrRoutes = {110, 2000};
  static constexpr int usersPerOctet = 250;

  /// User k's DSCP, of the 63 values past 0.
  static int dscpOf(int k) { return k % 60 + 1; }

  /// A PBR policy of one class that matches `matches` and routes to user k's next hop.
  void definePbrPolicy(const std::string& name, int k, Routes routes, const Json& matches) {
    const std::string nexthop =
        Mox::concat("192.0.", routes.octet + k / usersPerOctet, ".", k % usersPerOctet + 1);
    must({{"op", "nexthop"}, {"address", nexthop}, {"fec", routes.fec + k}});
    must({{"op", "pbrClass"}, {"name", name}, {"match", matches}});
    must({{"op", "pbrPolicy"},
          {"name", name},
          {"classes", Json::array({{{"class", name}, {"nexthop", nexthop}}})}});
  }

  /// A tap policy of one class that matches `matches` and steers to the tool group, with the
  /// user's number as its tag; the tool group comes with the first.
  void defineTapPolicy(const std::string& name, int k, const Json& matches) {
    if (defined_.insert("tools").second) {
      must({{"op", "toolGroup"}, {"name", "tools"}, {"multicastId", toolMulticastId}});
    }
    must({{"op", "tapAggClass"}, {"name", name}, {"match", matches}});
    must({{"op", "tapAggPolicy"},
          {"name", name},
          {"classes", Json::array({{{"class", name}, {"toolGroup", "tools"}, {"idTag", k}}})}});
  }

  /// The routed ports of the mix.
  std::vector<std::string> routedPorts() const {
    if (mix() != Mix::tapBanks) return {};
    return {port(26), port(aradPorts + 4)};
  }

  /// The fixed users, which leave `slack` numbers of each pool of the Arad free: one each on
  /// the ports 1 to 26 and, for the pools of policy ids and of sub-interface ACLs, on the
  /// sub-interfaces Ethernet1.1 to 28.
  void fill() {
    // Where the banks are the contended resource, the features' databases fill them.
    if (mix() == Mix::tapBanks) return;
    if (has(Kind::qos) || has(Kind::pbr) || has(Kind::subIntfIpv4In)) {
      for (int n = 1; n <= fillSubIntfs; ++n) must({{"op", "subIntf"}, {"intf", fillSubIntf(n)}});
    }
    std::vector<Json> filters;
    for (Kind kind : mixKinds()) {
      if (kind == Kind::sviIpv6Out) continue;
      const bool subIntfs = kind == Kind::pbr || kind == Kind::subIntfIpv4In;
      const int count = kind == Kind::qos ? fillPorts : subIntfs ? fillSubIntfs : fillPorts;
      for (int n = 1; n <= count; ++n) {
        if (!fills(kind, n)) continue;
        const int k = fillBase + n;
        define(kind, k);
        fixed_.push_back({kind, k, subIntfs ? fillSubIntf(n) : port(n)});
        if (kind == Kind::mirrorIpv4 || kind == Kind::mirrorMac) {
          filters.push_back({{"intf", port(n)},
                             {"type", infoOf(kind).type},
                             {"acl", userName(kind, k)},
                             {"priority", 1}});
          continue;
        }
        must(bindRequest(kind, subIntfs ? fillSubIntf(n) : port(n), userName(kind, k)));
      }
    }
    // The egress IPv6 ACLs of VLAN interfaces: one on each of the VLANs of Ethernet1 from 100.
    if (has(Kind::sviIpv6Out)) {
      for (int n = 1; n <= sviIpv6Room - slack; ++n) {
        const int k = fillBase + n;
        const std::string svi = Mox::concat("Vlan", fillVlan + n);
        define(Kind::sviIpv6Out, k);
        fixed_.push_back({Kind::sviIpv6Out, k, svi});
        must({{"op", "vlan"}, {"id", fillVlan + n}, {"members", {port(1)}}});
        must(bindRequest(Kind::sviIpv6Out, svi, userName(Kind::sviIpv6Out, k)));
      }
    }
    // The QoS maps that select by a policy id: on the sub-interfaces of Ethernet1.
    if (has(Kind::qos)) {
      for (int n = 1; n <= fillSubIntfs; ++n) {
        const int k = fillBase + fillPorts + n;
        define(Kind::qos, k);
        fixed_.push_back({Kind::qos, k, fillSubIntf(n)});
        must(bindRequest(Kind::qos, fillSubIntf(n), userName(Kind::qos, k)));
      }
    }
    // A session has one filter on a port, so the fixed users of each family have a session.
    for (const char* type : {"ipv4", "mac"}) {
      Json sources = Json::array();
      for (const Json& filter : filters) {
        if (filter["type"] == type) sources.push_back(filter);
      }
      if (sources.empty()) continue;
      must({{"op", "mirrorSession"},
            {"name", Mox::concat("fill", type)},
            {"destination", mirrorDestination},
            {"sources", sources}});
    }
    // The port-channel spans both chips, with an egress ACL of its own.
    if (mix() == Mix::mirroring) {
      define(Kind::ipv4Out, 1);
      must(bindRequest(Kind::ipv4Out, lag, userName(Kind::ipv4Out, 1)));
    }
  }

  /// Mirroring filters and tap policies share the numbers of a family: the first half of the
  /// fixed ports has tap policies of IPv4 and filters of MAC, the second half the other way round.
  static bool fills(Kind kind, int n) {
    const bool firstHalf = n <= fillPorts / 2;
    switch (kind) {
      case Kind::tapIpv4:
      case Kind::mirrorMac:
        return firstHalf;
      case Kind::tapMac:
      case Kind::mirrorIpv4:
        return !firstHalf;
      default:
        return true;
    }
  }

  static Json bindRequest(Kind kind, const std::string& intf, const std::string& user) {
    const Json policy = user.empty() ? Json() : Json(user);
    switch (kind) {
      case Kind::qos:
      case Kind::qosMixedIpv4:
      case Kind::qosMixedIpv6:
        return {{"op", "qosBind"}, {"intf", intf}, {"policy", policy}};
      case Kind::pbr:
      case Kind::pbrMixedIpv4:
      case Kind::pbrMixedIpv6:
        return {{"op", "pbrBind"}, {"intf", intf}, {"policy", policy}};
      case Kind::tapIpv4:
      case Kind::tapMac:
      case Kind::tapMixedIpv4:
      case Kind::tapMixedIpv6:
      case Kind::tapMixedMac:
        return {{"op", "tapAggBind"}, {"intf", intf}, {"policy", policy}};
      case Kind::ipv4Out:
        return SwitchTest::bindRequest(intf, "ipv4", "out", user);
      case Kind::macIn:
        return SwitchTest::bindRequest(intf, "mac", "in", user);
      case Kind::sviIpv6Out:
        return SwitchTest::bindRequest(intf, "ipv6", "out", user);
      default:
        return SwitchTest::bindRequest(intf, "ipv4", "in", user);
    }
  }

  // The changes.

  /// A contender comes to a place, or the place loses what it had of that kind.
  void changeABinding() {
    const std::vector<Place> all = places();
    const Place& place = all[random_.below(all.size())];
    const Kind kind = place.kinds[random_.below(place.kinds.size())];
    if (kind == Kind::mirrorIpv4 || kind == Kind::mirrorMac) return changeAFilter(place.intf, kind);
    const int k = random_.oneIn(4) ? 0 : 1 + random_.below(contenders);
    // A tap policy of one family replaces that of the other at a port.
    const Json answer = ask(bindRequest(kind, place.intf, k ? userName(kind, k) : ""));
    const std::string error = answer.value("error", "");
    if (error.find(" left") != std::string::npos ||
        error.find("Policy Id allocation") != std::string::npos) {
      ++refusedForNumbers_;
    }
  }

  /// Session m1 or m2 gets a filter of the kind at the place, in the place of what it had there,
  /// or loses its filter there.
  void changeAFilter(const std::string& intf, Kind kind) {
    const U32 session = random_.below(2);
    auto& sources = sessions_[session];
    if (random_.oneIn(3)) {
      sources.erase(intf);
    } else {
      sources[intf] = {kind, 1 + random_.below(contenders)};
    }
    Json list = Json::array();
    for (const auto& [at, filter] : sources) {
      list.push_back({{"intf", at},
                      {"type", infoOf(filter.first).type},
                      {"acl", userName(filter.first, filter.second)},
                      {"priority", 2 + session}});
    }
    Json request = {{"op", "mirrorSession"}, {"name", Mox::concat("m", session + 1)}};
    if (list.empty()) {
      request["sources"] = nullptr;
    } else {
      request["destination"] = mirrorDestination;
      request["sources"] = list;
    }
    ask(request);
    syncSessions();
  }

  /// What the host holds of the sessions, which it keeps when it refuses a change.
  void syncSessions() {
    for (auto& sources : sessions_) sources.clear();
    for (const Json& request : history_->presentConfiguration()) {
      if (request["op"] != "mirrorSession") continue;
      const std::string name = request["name"];
      if (name != "m1" && name != "m2") continue;
      for (const Json& source : request["sources"]) {
        const Kind kind = source["type"] == "mac" ? Kind::mirrorMac : Kind::mirrorIpv4;
        const std::string acl = source["acl"];
        sessions_[name == "m2"][source["intf"]] = {kind, std::stoi(acl.substr(1))};
      }
    }
  }

  /// The QumranAx leaves or comes back; or now and then the Arad, which holds the fixed users,
  /// leaves for a change or two. The Arad comes back blank, and is filled as on a fresh start.
  void toggleAChip() {
    if (!random_.oneIn(4)) {
      presentIs(1, !present_[1]);
      if (present_[1] && fillsAsAFreshStart() && !stopped())
        compareWithAFreshStart(false, "back", faps[1]);
      return;
    }
    presentIs(0, false);
    for (U32 changes = 1 + random_.below(2); changes > 0; --changes) changeABinding();
    presentIs(0, true);
    if (fillsAsAFreshStart() && !stopped()) compareWithAFreshStart(false, "back", faps[0]);
  }

  /// Whether a chip that comes back hands out its pools' numbers as a fresh start does, whatever
  /// the others hold: not where mirroring filters and tap policies share a port's bits, since the
  /// one that had them first keeps them.
  bool fillsAsAFreshStart() const { return mix() != Mix::mirroring; }

  void presentIs(U32 chip, bool present) {
    present_[chip] = present;
    must({{"op", "chip"}, {"index", chip}, {"present", present}});
    expectOnlyPresentChips(rowsOf(status()), "with a chip away", runName("chip"));
  }

  /// A restart of the settled switch, which is warm, and a second that changes nothing.
  void restartSettled() {
    must(R"({"op":"restart"})");
    expectWarmAndStable("restart");
  }

  /// A block of changes while the agent is down; then it starts, warm.
  /// Now and then the QumranAx leaves or comes back meanwhile. One that was away when the agent
  /// stopped, and is there at the start, is filled by the start. One that was there, and is there
  /// again, holds for the agent what it held, which the start writes to it again: there history
  /// decides as after any warm start.
  void changeWhileDown() {
    must(R"({"op":"restart","agent":"down"})");
    const bool awayAtTheStop = !present_[1];
    for (U32 changes = 1 + random_.below(4); changes > 0; --changes) {
      if (random_.oneIn(4)) {
        present_[1] = !present_[1];
        must({{"op", "chip"}, {"index", 1}, {"present", present_[1]}});
      }
      changeABinding();
    }
    must(R"({"op":"restart"})");
    expectWarmAndStable("down",
                        awayAtTheStop && present_[1] && fillsAsAFreshStart() ? faps[1] : "");
  }

  /// The weights of the changes: a binding, a chip's presence, a block while the agent is down,
  /// and a restart of the settled switch.
  static constexpr U32 bindingWeight = 15, chipWeight = 2, downWeight = 2, restartWeight = 1;

  void makeOneChange() {
    const U32 pick = random_.below(bindingWeight + chipWeight + downWeight + restartWeight);
    if (pick < bindingWeight) return changeABinding();
    if (pick < bindingWeight + chipWeight) return toggleAChip();
    // Where starts are slow, a round makes one (see endARound).
    if (slowStarts() && startsThisRound_ > 0) return changeABinding();
    ++startsThisRound_;
    if (pick < bindingWeight + chipWeight + downWeight) return changeWhileDown();
    restartSettled();
  }

  /// Where the VLAN interfaces fill, every start restores a thousand ACLs.
  bool slowStarts() const { return mix() == Mix::sviAcls; }

  /// Where starts are slow, a round that made none ends with a block of changes while the agent
  /// is down, so that each round makes one warm start.
  void endARound() {
    if (slowStarts() && startsThisRound_ == 0 && !stopped()) changeWhileDown();
    startsThisRound_ = 0;
  }

  // The judgements.

  std::string runName(const std::string& when) const {
    return Mox::concat("pools-", mixName(mix()), "-seed", seed_, "-round", round_, "-", when);
  }

  /// Every list of `status` that holds rows of bindings and policies, errors and all.
  static Json rowsOf(const Json& state) {
    Json rows = Json::object();
    for (const char* list : {"/bindings", "/qos/policies", "/pbr", "/tapAgg", "/mirrorFilters"}) {
      rows[list] = state.value(Json::json_pointer(list), Json::array());
    }
    return rows;
  }

  std::vector<PoolProbe> probes() const {
    std::vector<PoolProbe> all;
    const auto add = [&](const std::string& intf, const std::string& at, Kind kind, int k) {
      if (!present_[chipOf(at)]) return;
      PoolProbe one{.through = {intf, at}, .kind = kind};
      const bool egress = infoOf(kind).egress;
      (egress ? one.probe.out : one.probe.in) = intf;
      if (intf != at) (egress ? one.probe.outPort : one.probe.inPort) = at;
      one.probe.packet = packetOf(kind, k);
      all.push_back(std::move(one));
    };
    for (const Place& place : places()) {
      const std::string parent = place.intf.substr(0, place.intf.find('.'));
      const auto group = groups.find(parent);
      const std::vector<std::string> ports =
          group == groups.end() ? std::vector{parent} : group->second;
      for (const std::string& at : ports) {
        for (Kind kind : place.kinds) {
          for (int k = 1; k <= contenders; ++k) add(place.intf, at, kind, k);
        }
        // A port's own map beside its VLAN interface's.
        if (group != groups.end() && place.intf.starts_with("Vlan")) {
          for (int k = 1; k <= contenders; ++k) add(at, at, Kind::qos, k);
        }
      }
    }
    for (const Fixed& one : fixed_) {
      // Of the many VLAN interfaces, the first two and the last two.
      if (one.intf.starts_with("Vlan")) {
        const int n = one.k - fillBase;
        if (n <= 2 || n > sviIpv6Room - slack - 2) add(one.intf, port(1), one.kind, one.k);
        continue;
      }
      if (one.intf.find('.') != std::string::npos) {
        PoolProbe probe{.through = {one.intf, port(1)}, .kind = one.kind};
        probe.probe.in = one.intf;
        probe.probe.packet = packetOf(one.kind, one.k);
        if (present_[0]) all.push_back(std::move(probe));
        continue;
      }
      add(one.intf, one.intf, one.kind, one.k);
    }
    return all;
  }

  static int chipOf(const std::string& at) {
    return Wevin::IntfId(at.substr(0, at.find('.'))).number() > aradPorts ? 1 : 0;
  }

  /// The answer to each probe, and with `hits` the databases that each hit.
  std::vector<Json> answersTo(const std::vector<PoolProbe>& all,
                              std::vector<Json>* hits = nullptr) {
    std::vector<Json> answers;
    for (const PoolProbe& one : all) {
      const Sim::Result result = probeRequest(one.probe.request());
      answers.push_back(answerOf(result));
      if (hits) hits->push_back(hitDatabasesOf(result));
    }
    return answers;
  }

  /// A mirror session takes the lowest number that is free when it is made, and keeps it
  /// (docs/host.md, "Mirroring"), so history decides the numbers: answers name the session
  /// instead, by `state`, and leave out its policer, which lies at its number.
  static void nameSessions(std::vector<Json>& answers, const Json& state) {
    std::map<U32, std::string> names;
    for (const Json& session : state.value("mirrorSessions", Json::array())) {
      if (session["id"].is_number()) names[session["id"].get<U32>()] = session["name"];
    }
    for (Json& answer : answers) {
      if (!answer.contains("mirrorSession")) continue;
      const auto name = names.find(answer["mirrorSession"].get<U32>());
      answer["mirrorSession"] = name == names.end() ? Json("unnamed") : Json(name->second);
      answer.erase("mirrorPolicer");
      answer.erase("mirrorPolicerProfile");
    }
  }

  /// The pools that a failed row names as short, each as "FAP pool": "Arad0 has no ingress IPv4
  /// ACL number left" gives "Arad0 ingress IPv4 ACL number", and mirroring's and tap
  /// aggregation's numbers of a family are one pool, "Arad0 IPv4 port field number". A PBR policy
  /// that names no chip fails on the chips that read failed.
  static std::set<std::string> shortPoolsOf(const Json& row) {
    std::set<std::string> pools;
    if (!row.is_object()) return pools;
    const std::string error = row.value("error", "");
    static const std::regex noneLeft(R"((\w+) has no (.*?) left)");
    for (auto at = std::sregex_iterator(error.begin(), error.end(), noneLeft);
         at != std::sregex_iterator(); ++at) {
      std::string pool = (*at)[2].str();
      // Mirroring and tap aggregation hand out the numbers of one field of the port.
      for (const char* feature : {" mirroring number", " tap-aggregation number"}) {
        if (pool.ends_with(feature))
          pool = pool.substr(0, pool.size() - std::strlen(feature)) + " port field number";
      }
      pools.insert((*at)[1].str() + " " + pool);
    }
    // A row that reads one state on every FAP may name the FAP in its error.
    if (error.find("Policy Id allocation failed") != std::string::npos &&
        (row.contains("faps") || pools.empty())) {
      for (const char* fap : faps) {
        if (readingOf(row, fap, "ipv4") == "failed")
          pools.insert(Mox::concat(fap, " PBR policy id"));
      }
    }
    return pools;
  }

  /// The short pools of every failed row of a status.
  static std::set<std::string> shortPools(const Json& rows) {
    std::set<std::string> pools;
    for (const auto& [list, those] : rows.items()) {
      for (const Json& row : those) {
        const std::set<std::string> of = shortPoolsOf(row);
        pools.insert(of.begin(), of.end());
      }
    }
    return pools;
  }

  /// Whether the documented limits let history decide how a row reads, given what each switch
  /// has of it (either may be null):
  /// - which user an over-full pool refuses (docs/architecture.md, "Restart", step 6): the rows
  ///   fail for want of numbers of pools that the fresh switch finds short, but not of the same
  ///   ones. A user that both refuse for the same pools reads alike.
  /// - which of a mirroring filter and a tap policy keeps the bits of a port, the one that had
  ///   them first (docs/features.md, "Tap aggregation"): one row was refused for that, the other
  ///   not.
  /// - with `stale`, at the end of a round rather than right after a start: what failed for want
  ///   of a number, or for bits that another feature kept, is not tried again when room appears
  ///   or the other leaves (docs/features.md, each feature's limits), so our row may read
  ///   otherwise than the fresh one. The row of a policy gathers its ports, and its error names
  ///   one of them, so a row that both refuse with the same error may still differ in its chips.
  /// But the pools of a chip that has just come back, `filled`, hold nothing from before: it is
  /// filled as on a fresh start (docs/architecture.md, "A chip that returns"), so the rows must
  /// fail for want of the same numbers there.
  static bool excused(const Json& our, const Json& their, const std::set<std::string>& freshShort,
                      bool stale, const std::string& filled = "") {
    const auto contended = [](const Json& row) {
      return row.is_object() &&
             row.value("error", "").find("uses the same key bits") != std::string::npos;
    };
    const auto shortOnFilled = [&](const Json& row) {
      std::set<std::string> pools = shortPoolsOf(row);
      std::erase_if(pools,
                    [&](const std::string& pool) { return !pool.starts_with(filled + " "); });
      return pools;
    };
    if (!filled.empty() && shortOnFilled(our) != shortOnFilled(their)) return false;
    if (contended(our) != contended(their)) return true;
    std::set<std::string> ours = shortPoolsOf(our);
    const std::set<std::string> theirs = shortPoolsOf(their);
    // A warm start gives PBR's policy ids, and the port field numbers that mirroring and tap
    // aggregation share, where a fresh start gives them (docs/architecture.md, "Restart", step 6):
    // right after one, a row short of them is not left to history.
    const auto givenAsFresh = [](const std::set<std::string>& pools) {
      return std::ranges::any_of(pools, [](const std::string& pool) {
        return pool.ends_with(" PBR policy id") || pool.ends_with(" port field number");
      });
    };
    if (!stale && (givenAsFresh(ours) || givenAsFresh(theirs))) return false;
    if (stale && (contended(our) || !ours.empty())) return true;
    std::erase_if(ours, [&](const std::string& pool) { return !freshShort.contains(pool); });
    return ours != theirs;
  }

  /// Whether the row failed for want of entries: where the banks are full, a warm start keeps the
  /// places of what it finds, while a fresh start places everything anew, so "what a chip that
  /// history has left in pieces could not fit before the restart, it may not fit after it either"
  /// (docs/architecture.md, "Restart"). A plain restart after a warm one still changes nothing.
  static bool shortOfBanks(const Json& row) {
    if (!row.is_object()) return false;
    const std::string error = row.value("error", "") + row.value("faps", Json::object()).dump();
    return error.find("llocat") != std::string::npos ||
           (error.find("insufficient hardware resources") != std::string::npos &&
            error.find(" left") == std::string::npos);
  }

  /// The families for which a row fails on the FAP `fap`: by its reading there where it names
  /// FAPs, else by its state where its error names the FAP or none.
  static std::set<std::string> failuresOn(const Json& row, const std::string& fap) {
    std::set<std::string> failed;
    if (!row.is_object()) return failed;
    for (const char* family : {"ipv4", "ipv6", "mac", "mpls"}) {
      if (row.contains("type") && row["type"] != family) continue;
      if (row.contains("faps") || row.contains("parts")) {
        if (readingOf(row, fap, family) == "failed") failed.insert(family);
        continue;
      }
      if (row.value("state", "") != "failed") continue;
      const std::string error = row.value("error", "");
      const bool namesAny = std::ranges::any_of(
          faps, [&](const char* one) { return error.find(one) != std::string::npos; });
      if (!namesAny || error.find(fap) != std::string::npos) failed.insert(family);
    }
    return failed;
  }

  /// Whether a row that full banks may leave to history fails for the same families on the chip
  /// `filled` that has just come back, if the row is there: that chip holds nothing from before,
  /// and is filled as on a fresh start (docs/architecture.md, "A chip that returns"), so there
  /// the banks go to the users that a fresh start gives them.
  bool failsAlikeOnFilled(const Json& our, const Json& their, const std::string& filled,
                          const std::vector<Json>& configuration) const {
    if (filled.empty()) return true;
    const U32 chip = filled == faps[0] ? 0 : 1;
    bool there = false;
    for (const Json& row : {our, their}) {
      if (!row.is_object()) continue;
      for (const std::string& intf : placesOf(row, configuration)) {
        const std::string parent = intf.substr(0, intf.find('.'));
        const auto group = groups.find(parent);
        if (group == groups.end()) {
          there |= parent.starts_with("Ethernet") && chipOf(parent) == int(chip);
          continue;
        }
        for (const std::string& member : group->second) there |= chipOf(member) == int(chip);
      }
    }
    return !there || failuresOn(our, filled) == failuresOn(their, filled);
  }

  /// A status without the tap policies that a chip refused for one port, for want of a number
  /// or for bits that a filter keeps: the chip reads failed, and its other ports steer by the
  /// policy all the same (docs/features.md, "Tap aggregation").
  static Json readable(Json state) {
    if (!state.contains("tapAgg")) return state;
    Json kept = Json::array();
    for (const Json& row : state["tapAgg"]) {
      const std::string error = row.value("error", "");
      if (error.find("tap-aggregation number left") == std::string::npos &&
          error.find("uses the same key bits") == std::string::npos) {
        kept.push_back(row);
      }
    }
    state["tapAgg"] = kept;
    return state;
  }

  /// A row by what names it.
  static std::string keyOf(const std::string& list, const Json& row) {
    std::string key = list;
    for (const char* field : {"intf", "type", "dir", "via", "name", "policy", "session"}) {
      if (row.contains(field)) key += Mox::concat(" ", row[field].dump());
    }
    return key;
  }

  /// The keys of rows that either of two switches has.
  static std::map<std::string, Json> keyed(const Json& rows) {
    std::map<std::string, Json> all;
    for (const auto& [list, those] : rows.items()) {
      for (const Json& row : those) all[keyOf(list, row)] = row;
    }
    return all;
  }

  /// The interfaces at which a row decides lookups: its own, or where its policy is bound.
  static std::set<std::string> placesOf(const Json& row, const std::vector<Json>& configuration) {
    if (row.contains("intf")) {
      std::set<std::string> at = {row["intf"]};
      if (row.contains("via")) at.insert(row["via"].get<std::string>());
      return at;
    }
    const std::string name = row.value("policy", row.value("name", ""));
    std::set<std::string> at;
    for (const Json& request : configuration) {
      const std::string op = request.value("op", "");
      if ((op == "qosBind" || op == "pbrBind" || op == "tapAggBind") && request["policy"] == name) {
        at.insert(request["intf"].get<std::string>());
      }
    }
    return at;
  }

  /// No row names a chip that is away.
  void expectOnlyPresentChips(const Json& rows, const char* side, const std::string& name) {
    for (const auto& [list, those] : rows.items()) {
      for (const Json& row : those) {
        for (U32 chip = 0; chip < std::size(faps); ++chip) {
          if (present_[chip] || !row.value("faps", Json::object()).contains(faps[chip])) continue;
          ADD_FAILURE() << side << ", the status has " << row << "\nwhich names " << faps[chip]
                        << ", which is away\n"
                        << history_->save(name, {Json{{"op", "status"}}});
          return;
        }
      }
    }
  }

  /// Right after a start, which asks again for every number, or at the end of a round, when
  /// what failed since may have found room, or once the chip `filled` has come back.
  void compareWithAFreshStart(bool afterAStart, const std::string& when,
                              const std::string& filled = "") {
    const std::string name = runName(when);
    const std::vector<PoolProbe> all = probes();
    std::vector<Probe> plain;
    for (const PoolProbe& one : all) plain.push_back(one.probe);
    std::vector<Json> hits;
    std::vector<Json> answers = answersTo(all, &hits);
    const Json state = status();
    nameSessions(answers, state);
    Json ours = rowsOf(state);
    const std::vector<Json> configuration = history_->presentConfiguration();
    nameHiddenRefusals(ours, all, answers, configuration);
    const FreshStart fresh = startAfresh(*this, configuration, plain);
    ASSERT_EQ(fresh.error, "") << history_->save(name);
    for (const auto& [request, error] : fresh.refusals) {
      ADD_FAILURE() << "a fresh switch refuses " << request << ": " << error << "\n"
                    << history_->save(name);
    }
    ASSERT_EQ(fresh.answers.size(), all.size());
    std::vector<Json> freshAnswers = fresh.answers;
    nameSessions(freshAnswers, fresh.status);
    Json theirs = rowsOf(fresh.status);
    nameHiddenRefusals(theirs, all, freshAnswers, configuration);
    const std::set<std::string> freshShort = shortPools(theirs);
    overFull_ += !freshShort.empty();
    expectOnlyPresentChips(ours, "after the history", name);
    expectOnlyPresentChips(theirs, "at a fresh start", name);
    const Undecided undecided =
        compareRows(ours, theirs, freshShort, !afterAStart, configuration, name, filled);
    compareAnswers(all, answers, freshAnswers, undecided, name);
    expectReadingsAgree(all, state, fresh, answers, hits, freshAnswers, configuration, name);
  }

  /// A tap policy's row names one refusal: where a chip keeps one port from the policy for a
  /// filter's bits, the policy's other ports there that found no number steer by nothing, and the
  /// row does not say so (docs/host.md, "Tap aggregation"). Such a port, which no filter of the
  /// family is configured to keep, shows it by its probe of the policy's packet: adds the refusal
  /// to the row's error, as the row would read if it named every refusal.
  void nameHiddenRefusals(Json& rows, const std::vector<PoolProbe>& all,
                          const std::vector<Json>& answers,
                          const std::vector<Json>& configuration) const {
    static const std::regex keptPort(
        R"((IPv4|MAC) tap-aggregation policy on (Ethernet\d+) is refused)");
    for (Json& row : rows["/tapAgg"]) {
      const std::string error = row.value("error", "");
      std::smatch refusal;
      if (!std::regex_search(error, refusal, keptPort)) continue;
      const std::string family = refusal[1].str(), refused = refusal[2].str();
      const Kind kind = family == "MAC" ? Kind::tapMac : Kind::tapIpv4;
      const int chip = chipOf(refused);
      int k = 0;
      for (int one = 1; one <= contenders; ++one) {
        if (userName(kind, one) == row.value("policy", "")) k = one;
      }
      if (!k) continue;
      const auto keptByAFilter = [&](const std::string& intf, const std::string& at) {
        return std::ranges::any_of(configuration, [&](const Json& request) {
          if (request.value("op", "") != "mirrorSession" || !request["sources"].is_array())
            return false;
          return std::ranges::any_of(request["sources"], [&](const Json& source) {
            return (source["intf"] == intf || source["intf"] == at) &&
                   source["type"] == infoOf(kind).type;
          });
        });
      };
      bool hidden = false;
      for (const std::string& intf : placesOf(row, configuration)) {
        const auto group = groups.find(intf);
        for (const std::string& at : group == groups.end() ? std::vector{intf} : group->second) {
          if (at == refused || chipOf(at) != chip || keptByAFilter(intf, at)) continue;
          for (size_t i = 0; i < all.size(); ++i) {
            const Probe& probe = all[i].probe;
            const bool there =
                probe.in == intf && (intf == at ? probe.inPort.empty() : probe.inPort == at);
            hidden |= there && all[i].kind == kind && probe.packet == packetOf(kind, k) &&
                      !answers[i].contains("multicastId");
          }
        }
      }
      if (hidden) {
        row["error"] = Mox::concat(error, " ", faps[chip], " has no ", family,
                                   " tap-aggregation number left.");
      }
    }
  }

  /// The places of excused rows, with the list of each, whose lookups history decides.
  using Undecided = std::vector<std::pair<std::set<std::string>, std::string>>;

  /// Every row reads the same on both switches, but for its error and for what `excused` lets
  /// history decide; gives the places of the excused rows.
  Undecided compareRows(const Json& ours, const Json& theirs,
                        const std::set<std::string>& freshShort, bool stale,
                        const std::vector<Json>& configuration, const std::string& name,
                        const std::string& filled) {
    const std::map<std::string, Json> mine = keyed(ours), fresher = keyed(theirs);
    const std::set<std::string> keys = keysOfEither(mine, fresher);
    Undecided undecided;
    U32 differing = 0;
    for (const std::string& key : keys) {
      const Json our = mine.contains(key) ? mine.at(key) : Json(),
                 their = fresher.contains(key) ? fresher.at(key) : Json();
      const bool banksDecide = mix() == Mix::tapBanks &&
                               (shortOfBanks(our) || shortOfBanks(their)) &&
                               failsAlikeOnFilled(our, their, filled, configuration);
      if (excused(our, their, freshShort, stale, filled) || banksDecide) {
        const std::string list = key.substr(0, key.find(' '));
        for (const Json& row : {our, their}) {
          if (!row.is_null()) undecided.emplace_back(placesOf(row, configuration), list);
        }
        continue;
      }
      // Errors name banks, which history places.
      Json ourRow = our, theirRow = their;
      ourRow.erase("error");
      theirRow.erase("error");
      if (ourRow == theirRow || ++differing > 1) continue;
      ADD_FAILURE() << "after the history, the status has " << key << " as " << our
                    << "\nbut at a fresh start as " << their << "\n"
                    << history_->save(name, {Json{{"op", "status"}}});
    }
    EXPECT_EQ(differing, 0u) << "rows of " << keys.size() << " read otherwise";
    return undecided;
  }

  /// Every probe gets the same answer on both switches, but for what the places of excused rows
  /// decide.
  void compareAnswers(const std::vector<PoolProbe>& all, const std::vector<Json>& answers,
                      const std::vector<Json>& freshAnswers, const Undecided& undecided,
                      const std::string& name) {
    const auto same = [&](size_t i) {
      const auto ignored = [&](const std::string& answer) {
        return std::ranges::any_of(undecided, [&](const auto& one) {
          const auto& [at, list] = one;
          if (std::ranges::none_of(all[i].through,
                                   [&](const std::string& intf) { return at.contains(intf); }))
            return false;
          return std::ranges::any_of(kinds, [&](const KindInfo& info) {
            return info.list == list &&
                   std::ranges::any_of(info.answers, [&](const std::string& prefix) {
                     return answer.starts_with(prefix);
                   });
          });
        });
      };
      return differences(answers[i], freshAnswers[i], ignored).empty();
    };
    const auto tell = [&](std::ostream& out, size_t i) {
      out << "after the history, " << all[i].probe.request() << "\ngives " << answers[i]
          << "\nbut at a fresh start " << freshAnswers[i] << "\n"
          << history_->save(name, {all[i].probe.request()});
    };
    EXPECT_EQ(tellFirstDifference(all.size(), same, tell), 0u)
        << "probes of " << all.size() << " answered otherwise";
  }

  /// Fails the test with `tell`'s text for the first of `count` items that `same` finds
  /// differing, and gives how many differ: the first difference, and how far it spread.
  static U32 tellFirstDifference(size_t count, const std::function<bool(size_t)>& same,
                                 const std::function<void(std::ostream&, size_t)>& tell) {
    U32 differing = 0;
    for (size_t i = 0; i < count; ++i) {
      if (same(i) || ++differing > 1) continue;
      std::ostringstream text;
      tell(text, i);
      ADD_FAILURE() << text.str();
    }
    return differing;
  }

  /// A part that reads failed on a chip acts on nothing there, excused or not. The readings
  /// judge a lookup by the policy of the interface that it comes in by, so they leave out those
  /// in by a VLAN interface from a port with a QoS map of its own, which marks it alone
  /// (docs/features.md, "QoS", "A port's map and the maps above it"); the lookups in by the port
  /// itself judge that map.
  /// Nor do they judge a QoS map, on either switch, that some chip refused for want of a number
  /// while it is bound to more than one interface: "A chip that refuses a map for one of its
  /// interfaces ... reads failed for that family under `faps`, though the map still marks its
  /// other interfaces on that chip" (docs/features.md, "QoS"). Its lookups are compared with the
  /// fresh start's all the same.
  void expectReadingsAgree(const std::vector<PoolProbe>& all, const Json& state,
                           const FreshStart& fresh, const std::vector<Json>& answers,
                           const std::vector<Json>& hits, const std::vector<Json>& freshAnswers,
                           const std::vector<Json>& configuration, const std::string& name) {
    std::set<std::string> ownMaps;
    std::map<std::string, std::string> mapOf;
    std::map<std::string, int> bindingsOf;
    for (const Json& request : configuration) {
      if (request["op"] != "qosBind" || !request["policy"].is_string()) continue;
      const std::string intf = request["intf"].get<std::string>();
      ownMaps.insert(intf);
      mapOf[intf] = request["policy"].get<std::string>();
      ++bindingsOf[mapOf[intf]];
    }
    std::set<std::string> refusedInPart;
    for (const Json* status : {&state, &fresh.status}) {
      for (const Json& row : status->value(Json::json_pointer("/qos/policies"), Json::array())) {
        const std::string name = row.value("name", "");
        if (row.value("error", "").find("has no QoS") != std::string::npos && bindingsOf[name] > 1)
          refusedInPart.insert(name);
      }
    }
    const auto mapIn = [&](const Probe& probe) {
      const auto own = mapOf.find(probe.inPort);
      if (own != mapOf.end()) return own->second;
      const auto in = mapOf.find(probe.in);
      return in == mapOf.end() ? std::string() : in->second;
    };
    std::vector<Probe> judged;
    std::vector<Json> judgedAnswers, judgedHits, judgedFresh, judgedFreshHits;
    for (size_t i = 0; i < all.size(); ++i) {
      const Probe& probe = all[i].probe;
      if (probe.in.starts_with("Vlan") && ownMaps.contains(probe.inPort)) continue;
      if (refusedInPart.contains(mapIn(probe))) continue;
      judged.push_back(probe);
      judgedAnswers.push_back(answers[i]);
      judgedHits.push_back(hits[i]);
      judgedFresh.push_back(freshAnswers[i]);
      judgedFreshHits.push_back(fresh.hits[i]);
    }
    const bool agree = expectReadingsAgreeWithLookups(readable(state), configuration, judged,
                                                      judgedAnswers, judgedHits, judgedFresh,
                                                      judgedFreshHits, "after the history") &&
                       expectReadingsAgreeWithLookups(readable(fresh.status), configuration, judged,
                                                      judgedFresh, judgedFreshHits, judgedAnswers,
                                                      judgedHits, "at a fresh start");
    if (!agree) ADD_FAILURE() << history_->save(name, {Json{{"op", "status"}}});
  }

  /// The start just made is warm and ends as a fresh start, and a second plain restart changes
  /// nothing.
  void expectWarmAndStable(const std::string& after, const std::string& filled = "") {
    const std::string name = runName(after);
    const Json first = status();
    EXPECT_EQ(first["start"], "warm") << history_->save(name);
    compareWithAFreshStart(true, after + "-fresh", filled);
    if (stopped()) return;
    const std::vector<PoolProbe> all = probes();
    const std::vector<Json> answers = answersTo(all);
    must(R"({"op":"restart"})");
    const Json second = status();
    const Json rows = rowsOf(first), again = rowsOf(second);
    const std::map<std::string, Json> before = keyed(rows), now = keyed(again);
    const std::set<std::string> keySet = keysOfEither(before, now);
    const std::vector<std::string> keys(keySet.begin(), keySet.end());
    const auto rowOf = [](const std::map<std::string, Json>& rows, const std::string& key) {
      return rows.contains(key) ? rows.at(key) : Json();
    };
    const auto sameRow = [&](size_t i) { return rowOf(before, keys[i]) == rowOf(now, keys[i]); };
    const auto tellRow = [&](std::ostream& out, size_t i) {
      out << "a plain restart after a warm one turns " << keys[i] << " from "
          << rowOf(before, keys[i]) << "\nto " << rowOf(now, keys[i]) << "\n"
          << history_->save(name, {Json{{"op", "status"}}});
    };
    EXPECT_EQ(tellFirstDifference(keys.size(), sameRow, tellRow), 0u)
        << "rows of " << keys.size() << " changed";
    const std::vector<Json> later = answersTo(all);
    const auto sameAnswer = [&](size_t i) { return answers[i] == later[i]; };
    const auto tellAnswer = [&](std::ostream& out, size_t i) {
      out << "a plain restart after a warm one turns the answer to " << all[i].probe.request()
          << " from " << answers[i] << "\nto " << later[i] << "\n"
          << history_->save(name, {all[i].probe.request()});
    };
    EXPECT_EQ(tellFirstDifference(all.size(), sameAnswer, tellAnswer), 0u)
        << "probes of " << all.size() << " answered otherwise";
  }

  /// Whether the run ends here: at the first failure, unless VORNACL_SOAK_GO_ON asks it to go
  /// on, which then tells every later difference too, the first one's aftermath among them.
  bool stopped() const { return HasFailure() && !goOn_; }

  struct Fixed {
    Kind kind;
    int k;
    std::string intf;
  };

  const bool goOn_ = std::getenv("VORNACL_SOAK_GO_ON") != nullptr;
  U32 seed_ = 1;
  U32 round_ = 0;
  U32 startsThisRound_ = 0;
  AclModel::Random random_{1};
  std::unique_ptr<History> history_;
  std::vector<bool> present_ = {true, true};
  std::vector<Fixed> fixed_;
  std::set<std::string> defined_;
  /// How often a binding was refused for want of a number, and how often the fresh switch found
  /// a pool short: how often the pools were full, and over-full.
  U32 refusedForNumbers_ = 0, overFull_ = 0;
  /// The filters of the sessions m1 and m2, by port: the kind and the contender's number.
  std::map<std::string, std::pair<Kind, int>> sessions_[2];
};

TEST_P(PoolHistoryTest, EndsAsAFreshStartAndASecondRestartChangesNothing) {
  // Case n of a mix runs the seeds first + n, first + n + seedCases, ...
  const U32 first = fromEnvironment("VORNACL_SOAK_SEED", 1) + std::get<1>(GetParam());
  const U32 seeds = fromEnvironment("VORNACL_SOAK_SEEDS", 1);
  const U32 rounds = fromEnvironment("VORNACL_SOAK_ROUNDS", slowStarts()             ? 1
                                                            : mix() == Mix::tapBanks ? 5
                                                                                     : 12);
  for (seed_ = first; seed_ < first + seeds * seedCases; seed_ += seedCases) {
    SCOPED_TRACE(Mox::concat("seed ", seed_));
    history_.reset();
    if (seed_ != first) wipe();
    history_ = std::make_unique<History>(*this);
    random_ = AclModel::Random(seed_);
    present_ = {true, true};
    fixed_.clear();
    defined_.clear();
    for (auto& sources : sessions_) sources.clear();
    startsThisRound_ = 0;
    boot();
    for (round_ = 0; round_ < rounds && !stopped(); ++round_) {
      SCOPED_TRACE(Mox::concat("round ", round_));
      try {
        for (U32 i = 0; i < changesPerRound && !stopped(); ++i) makeOneChange();
        endARound();
        if (!stopped()) compareWithAFreshStart(false, "fresh");
        verify();
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what() << "\n" << history_->save(runName("end"));
      }
    }
    if (stopped()) return;
  }
  RecordProperty("refusedForNumbers", refusedForNumbers_);
  RecordProperty("overFull", overFull_);
}

INSTANTIATE_TEST_SUITE_P(With, PoolHistoryTest,
                         testing::Combine(testing::Values(Mix::mirroring, Mix::qos, Mix::pbr,
                                                          Mix::acls, Mix::sviAcls, Mix::tapBanks),
                                          testing::Range(U32(0), seedCases)),
                         [](const auto& info) {
                           return Mox::concat(mixName(std::get<0>(info.param)), "Case",
                                              std::get<1>(info.param));
                         });

}  // namespace
