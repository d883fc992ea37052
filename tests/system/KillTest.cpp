// The agent dies at every point of an install, an edit, a swap, a removal and a restore.

#include "acl/AradAclSm.h"
#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "shadow/RestartTestSupport.h"
#include "system/Leaks.h"

namespace {

using namespace Hardware::Vorn::AradAcl;

// `intf` is the interface whose ACL gets installed, edited, swapped, removed or restored. `name`
// becomes the suffix of the gtest name, so it has to be unique and alphanumeric.
struct Place {
  const char* name;
  const char* intf;
  /// An interface of the same kind, whose ACL the interrupted work does not touch.
  const char* bystander;
  const char* type;
  const char* dir;
};

// The position in this table counts: prepare() adds it to the number of the work to choose the
// chip family and the sharing mode, so inserting or moving a row changes those pairings.
constexpr Place places[] = {
    {"Port", "Ethernet1", "Ethernet2", "ipv4", "in"},
    {"PortIpv6", "Ethernet1", "Ethernet2", "ipv6", "in"},
    {"PortMac", "Ethernet1", "Ethernet2", "mac", "in"},
    {"PortEgress", "Ethernet1", "Ethernet2", "ipv4", "out"},
    {"Svi", "Vlan10", "Vlan20", "ipv4", "in"},
    {"SviEgress", "Vlan10", "Vlan20", "ipv4", "out"},
    {"SviEgressIpv6", "Vlan10", "Vlan20", "ipv6", "out"},
    {"SubIntf", "Ethernet4.1", "Ethernet4.2", "ipv4", "in"},
    {"SubIntfIpv6", "Ethernet4.1", "Ethernet4.2", "ipv6", "in"},
};

enum class Work { install, edit, swap, removal, restore };
constexpr Work works[] = {Work::install, Work::edit, Work::swap, Work::removal, Work::restore};

/// An ACL permits one kind of packet, which a number tells apart.
constexpr int oldKind = 1, newKind = 2, bystanderKind = 3, otherKind = 4;

/// The first points are all tried, and of the later ones, which mostly fill whole tables, a sample.
/// Trying every one takes some minutes: set VORNACL_EVERY_KILL_POINT for that.
U32 nextPoint(U32 point) {
  // Checked first, so the variable also overrides the sparser sampling of a sanitizer build.
  if (std::getenv("VORNACL_EVERY_KILL_POINT")) return point + 1;
#ifdef __SANITIZE_ADDRESS__
  // Each point costs several starts, which the sanitizers make many times slower.
  return 3 * point + 1;
#else
  // The step grows by a quarter of the point: 0, 1, 2, 3, 4, 6, 8, 11, 14 and so on.
  return point + 1 + point / 4;
#endif
}

class KillTest : public SwitchTest, public testing::WithParamInterface<Place> {
 protected:
  // Builds the state that the work starts from. Both ACLs exist beforehand, so that begin() has a
  // single request to submit.
  void prepare(Work work) {
    wipe();
    // The places take turns on the chip families, and with the egress sharing modes.
    const size_t turn =
        std::ranges::find(places, place_.name, &Place::name) - places + Mox::number(work);
    // PortIpv6 (index 1) with edit (1) gives turn 2, the third family without sharing; with swap
    // it gives turn 3, the first family with sharing. As 3 and 2 have no common factor, six
    // successive turns meet every pairing.
    boot({families[turn % 3]});
    if (turn % 2) must({{"op", "aclOptions"}, {"egressIpv4Sharing", true}});
    vlan(10, {"Ethernet3"});
    vlan(20, {"Ethernet3"});
    for (const char* intf : {"Ethernet4.1", "Ethernet4.2"})
      must({{"op", "subIntf"}, {"intf", intf}});
    acl(place_.type, "old", permitting(oldKind));
    acl(place_.type, "new", permitting(newKind));
    acl(place_.type, "bystander", permitting(bystanderKind));
    bind(place_.bystander, place_.type, place_.dir, "bystander");
    if (work != Work::install) bind(place_.intf, place_.type, place_.dir, "old");
  }

  // Only starts the work. The caller has to step or settle the agent, which is what leaves room to
  // cut the work short.
  void begin(Work work) {
    if (work == Work::restore) return beginRestart();
    if (work == Work::edit) return submit(aclRequest(place_.type, "old", permitting(newKind)));
    // Install and swap send the same request; they differ in whether prepare() left "old" bound.
    submit(bindRequest(place_.intf, place_.type, place_.dir, work == Work::removal ? "" : "new"));
  }

  // The kinds do not overlap: kind 1 permits ports 2101 to 2150 and kind 2 permits 2201 to 2250,
  // while passing() probes the middle, 2125 and 2225.
  Json permitting(int kind) const {
    if (place_.type == std::string("mac"))
      return {{{"action", "permit"}, {"etherType", 0x9000 + kind}}};
    return {
        {{"action", "permit"}, {"proto", 6}, {"dstPort", {2001 + 100 * kind, 2050 + 100 * kind}}}};
  }

  /// The kinds of packet that pass.
  std::vector<int> passing(const char* intf) {
    std::vector<int> kinds;
    // No ACL permits otherKind, so it passes only where no ACL filters, which tells a finished
    // removal from any ACL left behind.
    for (int kind : {oldKind, newKind, bystanderKind, otherKind}) {
      Json packet = {{"etherType", 0x9000 + kind}};
      if (place_.type != std::string("mac")) {
        packet = {{"dst", place_.type == std::string("ipv6") ? "2001:db8::1" : "10.0.0.1"},
                  {"proto", 6},
                  {"dstPort", 2025 + 100 * kind}};
      }
      if (place_.dir == std::string("in") ? permits(intf, packet) : permitsOut(intf, packet)) {
        kinds.push_back(kind);
      }
    }
    return kinds;
  }

  void expectRecovery(Work work) {
    // The request outlives the agent, so the restart must finish the interrupted work, not roll it
    // back, even if the agent died before its first step.
    const std::vector<int> expected = work == Work::removal
                                          ? std::vector{oldKind, newKind, bystanderKind, otherKind}
                                      : work == Work::restore ? std::vector{oldKind}
                                                              : std::vector{newKind};
    beginRestart();
    // Whether the start is warm is judged after the loop, so a lapse is noted here and condemned
    // later. Only an interrupted restore may come up other than warm, and then a lapse is allowed.
    bool bystanderLapsed = false;
    while (step()) bystanderLapsed |= passing(place_.bystander) != std::vector{bystanderKind};
    if (work != Work::restore) {
      ASSERT_EQ(status()["start"], "warm");
    }
    ASSERT_FALSE(bystanderLapsed && status()["start"] == "warm");
    ASSERT_EQ(passing(place_.intf), expected);
    ASSERT_EQ(passing(place_.bystander), std::vector{bystanderKind});

    // Stricter than the first restart: the outcome is settled by now, so the interface under test
    // must filter correctly after every single step.
    beginRestart();
    while (step()) ASSERT_EQ(passing(place_.intf), expected) << "in the second restart";
    ASSERT_EQ(aacd().hwShadow()->magic(), HwShadow::hwShadowMagic);
    ASSERT_EQ(host().invoke("verify"), "");
    for (const char* intf : {place_.intf, place_.bystander}) unbind(intf, place_.type, place_.dir);
    expectEverythingFree(*this);
    ASSERT_TRUE(aclSm().hwShadowCleanedUp());
    ASSERT_TRUE(aclSm().hwShadowTcamCleanedUp());
  }

  const Place place_ = GetParam();
};

TEST_P(KillTest, BetweenRingRecordsAndLoopTurns) {
  for (Work work : works) {
    bool busy = true;
    // A failed ASSERT in expectRecovery() returns from that function only; HasFailure() is what
    // stops the remaining points and works.
    for (U32 steps = 0; busy && !HasFailure(); steps = nextPoint(steps)) {
      SCOPED_TRACE(Mox::concat("work ", Mox::number(work), " after ", steps, " steps"));
      prepare(work);
      begin(work);
      // Zero steps means death right after the request. Once step() reports nothing left to do,
      // the work has completed, and this round is the last for it.
      for (U32 i = 0; i < steps && busy; ++i) busy = step();
      expectRecovery(work);
    }
  }
}

TEST_P(KillTest, BetweenStoresToTheShadow) {
  for (Work work : {Work::install, Work::edit, Work::swap, Work::removal}) {
    bool killed = true;
    // Stores count from 1. When the work completes with fewer stores than `store`, nothing is
    // killed and the loop ends after checking that undisturbed run too.
    for (U32 store = 1; killed && !HasFailure(); store = nextPoint(store)) {
      SCOPED_TRACE(Mox::concat("work ", Mox::number(work), " at store ", store));
      prepare(work);
      // settle() belongs inside the callback, since begin() merely submits and the stores happen
      // while the agent runs.
      killed = killAtStore(store, [&] {
        begin(work);
        settle();
      });
      expectRecovery(work);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Places, KillTest, testing::ValuesIn(places),
                         [](const auto& info) { return info.param.name; });

TEST_F(SwitchTest, TheRestartTestRecordsNameTheInstallsThatWereCutShort) {
  environmentIs("RESTARTTESTSUPPORT", "1");
  std::set<AclInfoState> found;
  bool killed = true;
  // Every store is tried, without nextPoint(), because a state may last for only a few stores and
  // sampling could miss it.
  for (U32 store = 1; killed; ++store) {
    wipe();
    boot({"arad", "jericho"});
    acl("ipv4", "cut", "[]");
    killed = killAtStore(store, [this] { bind("Ethernet9", "ipv4", "in", "cut"); });
    restart();
    for (const auto& [state, record] : aacd().kestrumInfo()->restartTestSupport()->aclInfo()) {
      // Other records may be present, so a state counts only if its record holds "cut" with
      // exactly this FAP mask.
      if (record->acl(Kyt::AclKey{"cut"}) == SchanAccel::Fapmask::of(1)) found.insert(state);
    }
  }
  EXPECT_THAT(found, testing::IsSupersetOf({updating_aclinfo, updating_hw_shadow, updating_hw}));
}

TEST_F(SwitchTest, TheRestartTestRecordsExistOnlyWhenAskedFor) {
  boot();
  EXPECT_FALSE(aacd().kestrumInfo()->restartTestSupport());
  environmentIs("RESTARTTESTSUPPORT", "");
  // The variable takes effect at a start, so the running agent has to be restarted before the
  // records appear.
  restart();
  const auto support = aacd().kestrumInfo()->restartTestSupport();
  ASSERT_TRUE(support);
  // Nothing has been installed here, so the records are there from the start, one for each state,
  // and ElementsAre fixes both their number and their order.
  EXPECT_THAT(support->aclInfo().keys(),
              testing::ElementsAre(updating_aclinfo, updating_hw_shadow, updating_hw,
                                   AclInfoState(8), deleting_hw_shadow, deleting_hw));
}

}  // namespace
