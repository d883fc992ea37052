/*
 * Tests the data that the ACL code shares: policy ids published to the tunnel agent, egress
 * labels, TCAM layouts per slice, ACL bindings, and how ready an ACL's SVIs are. Most tests change
 * the shared object through its own methods and then read the entities that other agents would
 * see. The long random tests keep a simple model next to the real object and compare the two after
 * every step. Their generators have fixed seeds, so a failing step number can be reached again.
 */
#include <gmock/gmock.h>
#include <unistd.h>

#include <map>
#include <random>

#include "common/AradAclCommonData.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "engines/KytCommonSmData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/Registry.h"
#include "runtime/Posix.h"
#include "vorn/AclRoute.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"
#include "vorn/TcamDbInfo.h"
#include "vorn/TcamSharing.h"
#include "vorn/Udf.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using namespace AradTcam;
using Acl::AclDirection;
using SchanAccel::Fapmask;
using testing::ElementsAre;
using Wevin::IntfId;

const IntfId et1("Ethernet1"), et2("Ethernet2"), et3("Ethernet3"), po1("Port-Channel1");

// Gives each test a new common-data object over empty entities. The two status entities for ACL
// routes and TCAM sharing are not supplied here; PeerAnswers does that.
class CommonData : public testing::Test {
 protected:
  // Singletons outlive a test, so whatever one sets, such as an unsupported line card, has to be
  // cleared before the next.
  ~CommonData() override { Mox::resetSingletons(); }

  // Enters the FAP in both directions, name by id and id by name, so that either lookup works.
  void addFap(FapId fapId, const Mox::Name& name) {
    aacd->hwVornStatus()->fapNameIs(fapId, name);
    aacd->hwVornStatus()->fapIdIs(name, fapId);
  }

  // Publishes a database layout under the slice's directory, where the common data looks for it.
  // The layout is returned so that a test can check that it gets this very object back.
  Mox::Ptr<TcamDbInfo> publishLayout(const Mox::Name& slice, Database db) {
    const auto layout = Mox::make<TcamDbInfo>(db);
    const auto sliceDir = aacd->pmfInfo()->entityIs<Mox::Dir>(slice);
    sliceDir->entityIs<TcamDbStatusDir>("status")->dbInfoIs(db, layout);
    return layout;
  }

  const Mox::Ptr<AradAclCommonData> aacd = Mox::make<AradAclCommonData>(AradAclCommonData::Inputs{
      .hwVornStatus = Mox::make<Status>(),
      .pmfInfo = Mox::make<Mox::Dir>(),
      .cmdRingConfig = Mox::make<SchanAccel::CmdRingConfig>(),
      .cmdRingStatus = Mox::make<SchanAccel::CmdRingStatus>(),
      .aclRouteConfig = Mox::make<VornL3Unicast::AclRoute::Config>(),
      .tcamSharingConfig = Mox::make<VornTunnel::TcamSharingConfig>(),
  });
};

// Helpers around the one word per interface, FAP and VLAN that carries the policy ids of several
// features. Expected words follow from the shifts: QoS at bit 0, PBR at bit 5 and the IPv4 ingress
// ACL at bit 10.
class PolicyIds : public CommonData {
 protected:
  // Lies outside the unsigned range of a word, because 0 is a valid published request and must
  // differ from none at all.
  static constexpr S64 noRequest = -1;

  void apply(AclFeature feature, U16 id, Acl::AclType type = Acl::ip) {
    aacd->setPolicyId(id, feature, type, et1, 0, true, AclDirection::in, 0);
  }
  void withdraw(AclFeature feature, U16 id, Acl::AclType type = Acl::ip) {
    aacd->setPolicyId(id, feature, type, et1, 0, false, AclDirection::in, 0);
  }
  // Moves the enqueue version ahead with nothing to catch up. From then on a new PBR id waits in
  // the deferred queue instead of being published.
  void holdRing() { aacd->cmdRingConfig()->enqueueVersionInc(); }

  S64 published(IntfId intf = et1, FapId fapId = 0, U16 vlan = 0) const {
    const auto* word = aacd->tcamSharingConfig()->request().find({intf, fapId, vlan});
    return word ? *word : noRequest;
  }
  // The word as it is meant to be, including ids that are still waiting in the queue.
  U32 held() const { return aacd->pbrTcamSharingRequest({et1, 0, 0}); }
  // The waiting words in queue order.
  std::vector<U32> queued() const {
    std::vector<U32> words;
    for (const auto& entry : aacd->tcamSharingDeferredRequestQueue()) {
      words.push_back(entry.value.policyId);
    }
    return words;
  }
  static Mox::Ptr<PolicyId> policy(U16 value) {
    const auto id = Mox::make<PolicyId>("policy");
    id->valueIs(value);
    return id;
  }
};

TEST_F(PolicyIds, FeaturesShareOneWord) {
  apply(featurePbr, 3);
  apply(featureQos, 2);
  // 3 << 5 is 0x60, plus 2 for QoS.
  EXPECT_EQ(published(), 0x62);
  withdraw(featureQos, 2);
  EXPECT_EQ(published(), 0x60);
  // A withdrawal names the id it takes back. This one does not match the 3 in the field and
  // changes nothing.
  withdraw(featurePbr, 4);
  EXPECT_EQ(published(), 0x60) << "another id holds the field";
  withdraw(featurePbr, 3);
  // With the last id gone the request itself is deleted, not set to 0.
  EXPECT_EQ(published(), noRequest);

  apply(featureQos, 0);
  EXPECT_EQ(published(), 0);
  apply(featureQos, 37);
  apply(featureAcl, 31);
  // Five bits per field: 37 is cut to 5, and 31 << 10 is 0x7c00.
  EXPECT_EQ(published(), 0x7c05);
  withdraw(featureAcl, 0);
  EXPECT_EQ(published(), 5) << "id 0 withdraws whatever is there";
}

TEST_F(PolicyIds, IngressIpv6IdZeroIsMarkedValid) {
  apply(featureAcl, 0, Acl::ipv6);
  // The id field is one bit wide here, so id 0 would look like no id. Bit 16 tells them apart.
  EXPECT_EQ(published(), 0x10000);
  EXPECT_TRUE(aacd->hasValidIngressIp6PolicyId(et1, 0));
  // 5 is cut to its lowest bit, giving 0x8000 next to the valid bit. It reads back as 1, and 1 is
  // also the id that withdraws it below.
  apply(featureAcl, 5, Acl::ipv6);
  EXPECT_EQ(published(), 0x18000);
  EXPECT_EQ(aacd->getPolicyId(featureAcl, Acl::ipv6, et1, 0, AclDirection::in, 0), 1);
  withdraw(featureAcl, 1, Acl::ipv6);
  EXPECT_EQ(published(), noRequest);
}

TEST_F(PolicyIds, EgressIdsGoOnTheFloodPortPerVlan) {
  const auto applyOnVlan10 = [&] {
    aacd->updateTcamSharingConfigPolicyId(et1, et1, 0, policy(1023), featureAcl, Acl::ipv6, true,
                                          AclDirection::out, 10);
  };
  // No flood port is known for the FAP yet, so there is nothing to put the request on.
  applyOnVlan10();
  EXPECT_EQ(aacd->tcamSharingConfig()->requests(), 0u);

  const IntfId flood = Wevin::L3FloodIntfId::make(0, 0);
  aacd->fapIdToL3FloodPortMappingIs(0, flood, 100, false);
  applyOnVlan10();
  // The egress IPv6 id starts at bit 17: 1023 << 17 is 0x7fe0000.
  EXPECT_EQ(published(flood, 0, 10), 0x7fe0000);
  EXPECT_EQ(aacd->tcamSharingConfig()->requests(), 1u);
}

// Requests go on the port-channel once per FAP, so members on the same FAP share one. It may be
// deleted only when the last of them leaves, and FAP 1 must not notice what happens on FAP 0.
TEST_F(PolicyIds, MembersOnOneFapShareARequestUntilTheLastLeaves) {
  const auto update = [&](IntfId member, FapId fapId, bool add) {
    aacd->updateTcamSharingConfig(member, po1, fapId, policy(4), featurePbr, Acl::ip, add,
                                  AclDirection::in, 0);
  };
  update(et1, 0, true);
  update(et2, 0, true);
  update(et3, 1, true);
  update(et1, 0, false);
  // et2 is still a member on FAP 0, so the id stays: 4 << 5 is 0x80.
  EXPECT_EQ(published(po1, 0), 0x80);
  update(et2, 0, false);
  EXPECT_EQ(published(po1, 0), noRequest);
  EXPECT_EQ(published(po1, 1), 0x80);
  update(et3, 1, false);
  EXPECT_EQ(aacd->tcamSharingConfig()->requests(), 0u);
  // The record of members has to go as well, or a later port-channel would start with stale ones.
  EXPECT_EQ(aacd->pbrLagToMemberMaps(), 0u);
}

TEST_F(PolicyIds, DeferredWordsFollowTheOtherFeatures) {
  apply(featureAcl, 1);
  holdRing();
  apply(featurePbr, 3);
  // The PBR id waits, so only the ACL's 1 << 10 is published.
  EXPECT_EQ(published(), 0x400);
  apply(featureQos, 2);
  withdraw(featureAcl, 1);
  // The published word follows the QoS and ACL changes at once, still without the PBR id.
  EXPECT_EQ(published(), 0x02);
  EXPECT_EQ(held(), 0x62u);
  // The waiting word was kept up to date and not queued again. Had it stayed as first queued, it
  // would bring back the withdrawn ACL id and lose the QoS one.
  EXPECT_THAT(queued(), ElementsAre(0x62));
}

TEST_F(PolicyIds, AnIdThatIsStillQueuedCanBeWithdrawn) {
  holdRing();
  apply(featurePbr, 3);
  apply(featureQos, 2);
  // Ids are matched against the held word, since the published one has no PBR id yet. 4 is not the
  // one waiting, 3 is.
  withdraw(featurePbr, 4);
  EXPECT_EQ(held(), 0x62u);
  withdraw(featurePbr, 3);
  EXPECT_EQ(held(), 0x02u);
  EXPECT_THAT(queued(), ElementsAre(0x02));
  EXPECT_EQ(published(), 0x02);

  apply(featurePbr, 3);
  // One entry again, now with the PBR id. A leftover word of 0x02 behind it would remove the id
  // once the queue runs.
  EXPECT_THAT(queued(), ElementsAre(0x62)) << "the withdrawal must not run after all";
}

TEST_F(PolicyIds, APortChannelCanGoBackToItsPublishedIdWhileAnotherIsQueued) {
  const auto applyToMembers = [&](U16 id) {
    for (IntfId member : {et1, et2}) {
      aacd->updateTcamSharingConfig(member, po1, 0, policy(id), featurePbr, Acl::ip, true,
                                    AclDirection::in, 0);
    }
  };
  applyToMembers(4);
  holdRing();
  applyToMembers(4);
  // The id asked for is already published, so there is nothing to wait for.
  EXPECT_THAT(queued(), ElementsAre());
  applyToMembers(5);
  applyToMembers(4);
  // Going back to 4 has to replace the waiting 5 (0xa0). Dropping the change because 4 is already
  // published would let the 5 go out later.
  EXPECT_THAT(queued(), ElementsAre(0x80));
}

// Labels run from 2 to 4093, and 0 means that none is free. The search goes on from the last
// position rather than from the lowest free label, so a freed label is reused as late as possible.
TEST(EgressLabels, RunNextFitAndFailAfterOneLap) {
  const auto labels = Mox::make<Ipv4EgressAclLabelAllocator>();
  labels->labelsAllocatedIs(2, true);
  EXPECT_EQ(labels->allocateAclLabel(), 3);
  labels->freeAclLabel(2);
  // Label 2 is free during this whole loop, yet it comes up only after the wrap.
  for (U16 label = 4; label <= 4093; ++label) ASSERT_EQ(labels->allocateAclLabel(), label);
  EXPECT_EQ(labels->allocateAclLabel(), 2);

  EXPECT_EQ(labels->allocateAclLabel(), 0);
  // A failed search leaves the position just behind the last label given out, so the next one
  // starts at 3 and has to go all the way round to find 2.
  EXPECT_EQ(labels->index(), 3);
  labels->freeAclLabel(2);
  EXPECT_EQ(labels->allocateAclLabel(), 2);
}

TEST_F(CommonData, EachSliceHasItsOwnLayouts) {
  // The number in a FAP's name leads to its slice: "Arad1/0" belongs to "Linecard1", "Jericho2/0"
  // to "Linecard2".
  addFap(3, "Arad1/0");
  addFap(7, "Jericho2/0");
  addFap(8, "Jericho3/0");
  const auto first = publishLayout("Linecard1", dbIpPacl);
  const auto second = publishLayout("Linecard2", dbIpPacl);

  EXPECT_EQ(aacd->getDbInfo(dbIpPacl, 3), first);
  EXPECT_EQ(aacd->getDbInfo(dbIpPacl, 7), second);
  // A mask is answered by one of its FAPs, here 3, however the mask was put together.
  EXPECT_EQ(aacd->getDbInfoForFapmask(dbIpPacl, Fapmask::of(7) | Fapmask::of(3)), first);
  EXPECT_FALSE(aacd->getDbInfo(dbMacPacl, 3));
  // No layout comes back for a slice that published none, for a FAP without a name, or for an
  // empty mask.
  EXPECT_FALSE(aacd->getDbInfo(dbIpPacl, 8));
  EXPECT_FALSE(aacd->getDbInfo(dbIpPacl, 9));
  EXPECT_FALSE(aacd->getDbInfoForFapmask(dbIpPacl, Fapmask()));
}

TEST_F(CommonData, UdfReportListsTheActiveFieldsOfTheFapsSlice) {
  // Captures the report through a pipe. Nobody reads while it is being written, so it has to fit
  // into the pipe's buffer.
  const auto report = [&](FapId fapId, bool detail) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    aacd->showUdf(ends[1], fapId, detail);
    // The write end must be closed first, or reading to the end would wait forever.
    close(ends[1]);
    const std::string text = Runtime::readAll(ends[0]);
    close(ends[0]);
    return text;
  };
  const std::string rule = "\n" + std::string(74, '=') + "\n";
  const std::string header = rule + "Database        \tQualifier       \tFree? \n";
  const std::string counters = rule + "UDF counter:\n";
  const std::string fapsets = rule + "PMF instruction fapset:\n";
  const std::string engines = rule + "PMF instruction:\nDatabase        \tQualifier       \n";
  const std::string values =
      rule + "PMF instruction value:\nName" + std::string(29, ' ') + "\tHeader\tOffset\tLength\n";
  const std::string withoutRows = header + counters + fapsets + engines + values + rule;
  addFap(0, "Arad1/0");
  addFap(1, "Arad2/0");
  publishLayout("Linecard1", dbIpTapAgg);
  // None of the UDF entities is set at this point. The detailed report must still print all its
  // headings.
  EXPECT_EQ(report(0, true), withoutRows);

  const PmfCe used{dbIpTapAgg, TcamQualifier::udfIpTapAgg2};
  // 0xfe is a signed byte in the report, where it appears as -2.
  const PmfInstructionValue value{PmfHeader::l4Header, 0xfe, 16};
  const auto size = PmfInstructionSize::bits16;
  aacd->udfConfigIs(Mox::make<UdfConfigDir>());
  aacd->udfStatusIs(Mox::make<UdfStatusDir>());
  aacd->pmfInstructionConfigIs(Mox::make<PmfInstructionConfig>());
  aacd->udfConfig()->udfIs(used, size)->freeIs(false);
  aacd->udfConfig()->udfIs({dbIpTapAgg, TcamQualifier::udfIpTapAgg1}, size);
  // This entry and the next must not be listed: ipv4Sip is not a user-defined field, and the slice
  // has no layout for dbIpMirroring.
  aacd->udfConfig()->udfIs({dbIpTapAgg, TcamQualifier::ipv4Sip}, size);
  aacd->udfConfig()->udfIs({dbIpMirroring, TcamQualifier::udfIpMirror1}, size);
  aacd->udfStatus()->udfStatusIs({.db = dbIpTapAgg}, value, used.qualifier)->counterIs(2);
  // The mask is printed in hexadecimal. FAPs 0 and 68 give a 1, sixteen zeros and a 1, so a mask
  // cut to 64 bits would show.
  aacd->pmfInstructionConfig()->instructionIs("i", Fapmask::of(0) | Fapmask::of(68), size, used,
                                              value);

  const std::string table = header +
                            "dbIpTapAgg      \tudfIpTapAgg1    \tYes   \n"
                            "dbIpTapAgg      \tudfIpTapAgg2    \tNo    \n";
  // Without detail, just the table of fields and the closing rule.
  EXPECT_EQ(report(0, false), table + rule);
  EXPECT_EQ(report(0, true),
            table + counters + "udfIpTapAgg2    \t2     \n" +                      //
                fapsets + "i" + std::string(28, ' ') + "\t100000000000000001\n" +  //
                engines + "dbIpTapAgg      \tudfIpTapAgg2    \n" +                 //
                values + "i" + std::string(32, ' ') + "\t3     \t-2    \t16    \n" + rule);
  // FAP 1 belongs to a slice without layouts, so the entries above must not appear for it.
  EXPECT_EQ(report(1, true), withoutRows);
}

// Adds and removes ACL bindings at random, and after each step compares every port and ACL type
// with a plain map of what should be bound.
TEST_F(CommonData, BindingsFollowRandomChanges) {
  struct Binding {
    IntfId owner;
    Kyt::AclKey acl;
  };
  // Keyed by the port, while the binding belongs to its owner: the port-channel for a member,
  // otherwise the port itself.
  std::map<std::pair<IntfId, Acl::AclType>, Binding> expected;
  std::mt19937 random(1);
  // The first four ports are always members of some port-channel, the others never.
  constexpr U32 ports = 6, memberPorts = 4;

  for (int step = 0; step < 3000; ++step) {
    const U32 number = 1 + random() % ports;
    const IntfId port = Wevin::EthIntfId::make(number);
    const IntfId owner =
        number <= memberPorts ? Wevin::PortChannelIntfId::make(1 + random() % 2) : port;
    // Three names and two types are few enough for steps to hit existing bindings often.
    const Kyt::AclKey acl{.name = Mox::concat("acl", random() % 3),
                          .type = random() % 2 ? Acl::ip : Acl::mac};
    const auto current = expected.find({port, acl.type});

    if (const U32 choice = random() % 8; choice == 0) {
      aacd->removeAclKeyFromAnyIntf(acl);
      // This removal takes the ACL away from all owners at once.
      std::erase_if(expected, [&](const auto& entry) { return entry.second.acl == acl; });
    } else if (choice < 4 && current != expected.end()) {
      // The ACL is drawn at random and is often not the one bound. Such a removal must change
      // nothing, as the model has it in the next line.
      aacd->removeIntfFromAclKey(current->second.owner, acl, port, false);
      if (current->second.acl == acl) expected.erase(current);
    } else {
      aacd->addIntfToAclKey(owner, acl, port);
      // The owner is set before the loop so that the loop also reaches this port. A member that
      // was in the other port-channel moves over here.
      expected[{port, acl.type}].owner = owner;
      for (auto& [key, binding] : expected) {
        // An owner has one ACL per type, so a new one replaces it for all its members. If ports 1
        // and 2 are in Port-Channel1 with acl0 and port 1 brings acl2, port 2 has acl2 too.
        if (binding.owner == owner && key.second == acl.type) binding.acl = acl;
      }
    }

    std::set<IntfId> owners;
    for (U32 each = 1; each <= ports; ++each) {
      for (Acl::AclType type : {Acl::ip, Acl::mac}) {
        const IntfId intf = Wevin::EthIntfId::make(each);
        const auto found = aacd->intfToAclKeyTypeDir(intf, type, AclDirection::in, true);
        const auto wanted = expected.find({intf, type});
        ASSERT_EQ(bool(found), wanted != expected.end()) << step;
        if (!found) continue;
        ASSERT_EQ(found->intfId(), wanted->second.owner) << step;
        ASSERT_EQ(found->aclKey(), wanted->second.acl) << step;
        owners.insert(found->intfId());
      }
    }
    // There is one map per owner, whatever its number of ports and types, and none may be left
    // behind once the owner has no binding.
    ASSERT_EQ(aacd->intfToAclKeyMaps(), owners.size()) << step;
  }
}

TEST_F(CommonData, EgressFapMaskHoldsCapableFapsAndGoesWithTheLastEgressAcl) {
  addFap(0, "Arad1/0");
  addFap(1, "Arad2/0");
  addFap(3, "Arad3/0");
  // FAP 0 is ruled out by its external lookup type and FAP 1 by its line card, which leaves 3 as
  // the only capable one.
  aacd->hwVornStatus()->fapExtLkupTypeIs(0, ExtLkupType::drex);
  Mox::singletonIs<Kyt::KytEpochStatus>()->aclUnsupportedIs("Linecard2", true);
  const auto& masks = aacd->aclRouteConfig()->egrRaclVlanToFapmask();
  const Fapmask incapable = Fapmask::of(0) | Fapmask::of(1);

  aacd->egrRaclVlanToFapmaskIs(10, incapable);
  // With no capable FAP left, the VLAN gets no entry at all rather than an empty mask.
  EXPECT_TRUE(masks.empty());
  aacd->egrRaclVlanToFapmaskIs(10, incapable | Fapmask::of(3));
  EXPECT_EQ(masks.get(10), Fapmask::of(3));

  const Kyt::AclKey in{"in"}, in6{"in6", Acl::ipv6}, out{"out", Acl::ip, AclDirection::out};
  for (const auto& key : {in, in6, out}) aacd->vlanToRaclInfoIs(10)->raclKeyIs(key, true);
  aacd->removeAclDataFromVlan(10, in, true);
  // Removing an ingress ACL must not touch the mask while an egress one remains.
  EXPECT_TRUE(masks.contains(10));
  aacd->removeAclDataFromVlan(10, out, true);
  EXPECT_FALSE(masks.contains(10));

  // Sets a mask again without an egress ACL. Removing the VLAN's last ACL, though an ingress one,
  // must then clear both the mask and the VLAN's record.
  aacd->egrRaclVlanToFapmaskIs(10, Fapmask::of(3));
  aacd->removeAclDataFromVlan(10, in6, false);
  EXPECT_FALSE(masks.contains(10));
  EXPECT_FALSE(aacd->vlanToRaclInfo(10));
}

/// The peers' entities of the SVIs' readiness, changed at random, under SVIs of two ACLs that
/// come, go and change VLAN on two FAPs: sub-interfaces, whose policy id the tunnel agent applies
/// per interface and FAP, and SVIs of a shared egress IPv6 ACL, which also wait for the L3 agent's
/// route and whose policy id goes on the FAP's flood port per VLAN.
class PeerAnswers : public testing::Test {
 protected:
  using VlanIdOrNone = Bridging::VlanIdOrNone;
  using Request = VornTunnel::TcamSharingRequest;
  static constexpr FapId fap = 0;

  ~PeerAnswers() override {
    // An ACL, its FAPs and their SVIs refer to each other.
    for (const auto& aad : {subIntfs, shared}) {
      // Both are null if a test ends without having called start().
      if (!aad) continue;
      for (const auto& [fapId, fapInfo] : aad->fapInfo()) fapInfo->sviInfoDelAll();
      aad->fapInfoDelAll();
    }
    Mox::resetSingletons();
  }

  // Ordinary ports serve as flood ports. They do not collide with requests for sub-interfaces,
  // because those carry no VLAN.
  static IntfId floodPortOf(FapId fapId) { return fapId == fap ? et1 : et2; }

  // Needs both sides to say yes: a route that was asked for but not confirmed does not count, nor
  // one confirmed but no longer asked for.
  bool routed(VlanIdOrNone vlan) const {
    return routeConfig->ipv6EgrAclOnVlan(vlan) && routeStatus->ipv6EgrAclOnVlan(vlan);
  }
  // The answer must be for the id requested now. A response for an earlier id no longer counts
  // once the request has changed.
  bool applied(const Request& request) const {
    const auto response = sharingStatus->response(request);
    return response.result == VornTunnel::TcamSharingResponse::applied &&
           response.policyId == sharingConfig->request(request);
  }
  /// What the peers answer for the SVI, asked afresh.
  bool answered(const SviInfo& si) const {
    const FapId fapId = si.fap()->fapId();
    // Sub-interfaces ask without a VLAN and need no route.
    if (si.aad() == subIntfs) return applied({si.intf(), fapId, {}});
    return routed(si.vlanId()) && applied({floodPortOf(fapId), fapId, si.vlanId()});
  }

  // The peers' entities exist before the common data does. A test can therefore fill them before
  // calling start(), and later changes to them reach the code directly.
  const Mox::Ptr<VornL3Unicast::AclRoute::Config> routeConfig =
      Mox::make<VornL3Unicast::AclRoute::Config>();
  const Mox::Ptr<VornL3Unicast::AclRoute::Status> routeStatus =
      Mox::make<VornL3Unicast::AclRoute::Status>();
  const Mox::Ptr<VornTunnel::TcamSharingConfig> sharingConfig =
      Mox::make<VornTunnel::TcamSharingConfig>();
  const Mox::Ptr<VornTunnel::TcamSharingStatus> sharingStatus =
      Mox::make<VornTunnel::TcamSharingStatus>();
  Mox::Ptr<AradAclCommonData> aacd;
  Mox::Ptr<AradAclData> subIntfs, shared;

  /// With FAPs 0 to `faps` - 1.
  void start(U16 faps = 2) {
    faps_ = faps;
    aacd = Mox::make<AradAclCommonData>(AradAclCommonData::Inputs{
        .hwVornStatus = Mox::make<Status>(),
        .pmfInfo = Mox::make<Mox::Dir>(),
        .aclRouteConfig = routeConfig,
        .aclRouteStatus = routeStatus,
        .tcamSharingConfig = sharingConfig,
        .tcamSharingStatus = sharingStatus,
    });
    for (U16 fapId = 0; fapId < faps; ++fapId) {
      // Without a flood port the shared ACL's requests would have no interface to go on.
      aacd->fapIdToL3FloodPortMappingIs(fapId, floodPortOf(fapId), FapPortId(1), false);
    }
    subIntfs = Mox::make<AradAclData>(Kyt::AclKey{"sub"}, 1, dbIpSubIntfAcl,
                                      Mox::make<EntryRequest>(), aacd, false, featureAcl);
    shared = Mox::make<AradAclData>(Kyt::AclKey{"shared", Acl::ipv6, AclDirection::out}, 1,
                                    dbIp6EgressSharedAcl, Mox::make<EntryRequest>(), aacd, true,
                                    featureAcl);
    for (const auto& aad : {subIntfs, shared}) {
      // Creates each ACL on every FAP but without SVIs; those come with the random changes or from
      // the test.
      aad->keyTypeIs(keyTypePolicyId);
      for (U16 fapId = 0; fapId < faps; ++fapId) aad->fapInfoIs(fapId, aad);
    }
  }

  /// The random changes pick VLANs 1 to this.
  static constexpr U16 vlans = 4;
  std::mt19937 random{7};
  U16 faps_ = 0;

  // Needs start() first, since the number of FAPs is 0 until then.
  FapId anyFap() { return FapId(random() % faps_); }
  VlanIdOrNone anyVlan() { return VlanIdOrNone(1 + random() % vlans); }
  IntfId anyIntf() {
    const IntfId intfs[] = {et1, et2, et3, po1};
    return intfs[random() % std::size(intfs)];
  }
  // Half of the requests are of the kind sub-interfaces use and half of the kind for flood ports,
  // drawn from few enough values to meet the SVIs that exist.
  Request anyRequest() {
    const FapId fapId = anyFap();
    return random() % 2 ? Request{anyIntf(), fapId, {}}
                        : Request{floodPortOf(fapId), fapId, anyVlan()};
  }

  /// A VLAN's route, as asked of the L3 agent or as it answers, is set, mostly on, or goes.
  template <typename Routes>
  void changeARoute(Routes& routes) {
    const VlanIdOrNone v = anyVlan();
    // On in half of the cases, off in a sixth and deleted in a third, so that off and absent both
    // occur. The cast gives both branches the type void.
    random() % 3 ? routes.ipv6EgrAclOnVlanIs(v, random() % 4 != 0)
                 : void(routes.ipv6EgrAclOnVlanDel(v));
  }
  void changeARequest() {
    const Request r = anyRequest();
    // Ids are just 0 or 1, here and in the responses, so that matching and outdated answers are
    // both frequent.
    random() % 3 ? sharingConfig->requestIs(r, random() % 2) : void(sharingConfig->requestDel(r));
  }
  void changeAResponse() {
    const Request r = anyRequest();
    random() % 3 ? sharingStatus->responseIs(r, {U32(random() % 2), U32(random() % 2)})
                 : void(sharingStatus->responseDel(r));
  }
  /// An SVI comes, goes or moves to another VLAN.
  void changeAnSvi() {
    const auto& fapInfo = (random() % 2 ? subIntfs : shared)->fapInfo(anyFap());
    const IntfId i = anyIntf();
    const Bridging::VlanId v(anyVlan().value());
    // An SVI that is missing is created; an existing one is deleted or moved with equal chance.
    if (!fapInfo->sviInfo(i)) {
      fapInfo->allocSviInfo(i, v);
    } else if (random() % 2) {
      fapInfo->sviInfoDel(i);
    } else {
      fapInfo->sviInfo(i)->vlanIdIs(v);
    }
  }
  void changeAtRandom() {
    // Of nine draws, two go to routes, two to requests, two to responses and three to SVIs.
    switch (random() % 9) {
      case 0:
        changeARoute(*routeConfig);
        break;
      case 1:
        changeARoute(*routeStatus);
        break;
      case 2:
      case 3:
        changeARequest();
        break;
      case 4:
      case 5:
        changeAResponse();
        break;
      default:
        changeAnSvi();
        break;
    }
  }
};

// Asks every SVI after every single change. Any answer that peersUpdated() remembers is therefore
// soon in place, and a change that should take it back but does not is caught at that step.
TEST_F(PeerAnswers, AnAnswerHoldsUntilAChangeMayTakeItBack) {
  // Some of it is there before the agent starts, as after a restart.
  routeConfig->ipv6EgrAclOnVlanIs(VlanIdOrNone(1), true);
  routeStatus->ipv6EgrAclOnVlanIs(VlanIdOrNone(1), true);
  sharingStatus->responseIs({et1, fap, VlanIdOrNone(1)}, {1, 0});
  start();

  for (int step = 0; step < 20000; ++step) {
    changeAtRandom();
    for (const auto& aad : {subIntfs, shared}) {
      for (const auto& [fapId, fapInfo] : aad->fapInfo()) {
        for (const auto& [i, si] : fapInfo->sviInfo()) {
          // answered() reads the peers' entities afresh, so it cannot share a stale answer with
          // the code under test.
          ASSERT_EQ(si->peersUpdated(), answered(*si))
              << aad->name() << " " << i << " on VLAN " << si->vlanId().value() << " of FAP "
              << fapId << " at step " << step;
        }
      }
    }
  }
}

/// What the ACL's readiness is to be on the FAP, by a walk over all its SVIs in their order: that
/// of the first that is not installed, or pending for the first whose peers have not answered. The
/// SVI that the last answer waited for is looked at first, and answers pending while it still
/// waits.
class ReadinessWalk {
 public:
  VornAclStatus operator()(const FapInfo& fap) {
    // Takes the awaited SVI and forgets it in one go, so it stays forgotten unless it is set again
    // below. The lookup gives null if that SVI has been deleted meanwhile.
    const auto still = awaited_ ? fap.sviInfo(*std::exchange(awaited_, std::nullopt)) : nullptr;
    // This hides other changes for a while: if the second SVI is awaited and the first one then
    // fails, the result stays pending until the second has its answers.
    if (still && still->allEntriesInstalled() && !still->peersUpdated()) {
      awaited_ = still->intf();
      return pending;
    }
    for (const auto& [intf, si] : fap.sviInfo()) {
      // The order of the SVIs matters: one that fails behind one that is still pending is not
      // reported yet.
      if (si->state() == entriesAllocFailed) return failure;
      if (!si->allEntriesInstalled()) return pending;
      if (!si->peersUpdated()) {
        awaited_ = intf;
        return pending;
      }
    }
    // Also the result for a FAP without any SVI.
    return success;
  }

 private:
  std::optional<IntfId> awaited_;
};

TEST_F(PeerAnswers, AnAclIsReadyAsAWalkOverAllItsSvisFinds) {
  // One FAP is enough, as the walk covers a single FAP while aclProcessed() speaks for the whole
  // ACL.
  start(1);
  const auto& fapInfo = shared->fapInfo(fap);
  // Sharing and the FAP's own entries are marked as done, so that the SVIs alone decide the
  // result.
  fapInfo->sharingStateIs(sharingSucceeded);
  fapInfo->stateIs(entriesInstalled);
  // Remembers the awaited SVI from step to step, so it has to be called exactly as often as
  // aclProcessed().
  ReadinessWalk walk;
  // Installed is listed twice to be drawn half of the time. Otherwise the walk would seldom get as
  // far as the peers' answers.
  const EntriesState states[] = {entriesInstalled, entriesInstalled, entriesAllocPending,
                                 entriesAllocFailed};
  for (int step = 0; step < 20000; ++step) {
    switch (random() % 12) {
      case 0:
        // Announces a change where there is none; the result must stay the same.
        aacd->peerAnswersRevised();
        break;
      case 1:
      case 2: {
        const auto si = fapInfo->sviInfo(anyIntf());
        if (si) si->stateIs(states[random() % std::size(states)]);
        break;
      }
      default:
        changeAtRandom();
        break;
    }
    ASSERT_EQ(shared->aclProcessed(), walk(*fapInfo)) << "at step " << step;
  }
}

// Shows that answers are taken back one SVI at a time: a change for one VLAN neither raises the
// common revision nor marks SVIs of other VLANs.
TEST_F(PeerAnswers, TheAnswersToANewVlanTakeNoneBack) {
  start(1);
  const auto& fapInfo = shared->fapInfo(fap);
  fapInfo->allocSviInfo(IntfId("Vlan4"), Bridging::VlanId(4));
  // Plays both peers for one VLAN. The request always carries id 3, so a response with another id
  // is a mismatch.
  const auto answer = [&](U16 v, VornTunnel::TcamSharingPolicyId policyId) {
    const Request request{et1, fap, VlanIdOrNone(v)};
    routeConfig->ipv6EgrAclOnVlanIs(VlanIdOrNone(v), true);
    sharingConfig->requestIs(request, 3);
    routeStatus->ipv6EgrAclOnVlanIs(VlanIdOrNone(v), true);
    sharingStatus->responseIs(request, {VornTunnel::TcamSharingResponse::applied, policyId});
  };
  answer(4, 3);
  ASSERT_TRUE(fapInfo->sviInfo(IntfId("Vlan4"))->peersUpdated());
  // Starts the FAP's bookkeeping afresh, so that changedSvis() afterwards names only what the next
  // answers touch.
  fapInfo->svisThroughIs(std::nullopt);
  const U64 before = aacd->peerRevision();

  // No SVI is on VLAN 5, so nothing may be marked for another look.
  answer(5, 3);
  EXPECT_EQ(aacd->peerRevision(), before);
  EXPECT_THAT(fapInfo->changedSvis(), testing::IsEmpty());

  // The response now carries id 4 while 3 is still requested. The SVI on VLAN 4 loses its answer
  // and is the only one marked, again with the revision unchanged.
  answer(4, 4);
  EXPECT_EQ(aacd->peerRevision(), before);
  EXPECT_THAT(fapInfo->changedSvis(), ElementsAre(IntfId("Vlan4")));
  EXPECT_FALSE(fapInfo->sviInfo(IntfId("Vlan4"))->peersUpdated());
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
