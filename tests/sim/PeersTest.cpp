/*
 * Drives the parts around the chips, such as the bank allocator and the tunnel and L3 agents,
 * through the shared database. A test writes requests or settings there, lets the event loop run
 * until idle, and reads the grants, responses or chip settings that result. ask packs these steps
 * for bank requests; allocations are bit masks with bit n for bank n. State that must stand before
 * the system is built goes into the function passed to start.
 */
#include <random>

#include "runtime/StateDirectory.h"
#include "sim/SimTest.h"

namespace Sim {
namespace {

using namespace AradTcam;
using Wevin::IntfId;

class PeersTest : public SimTest {
 protected:
  Mox::Ptr<TcamRequestDir> requests() {
    return database->entityIs<TcamRequestDir>("hardware/vorn/tcam/request/VornAcl");
  }

  TcamGrant grant(FapId fapId, Database db) {
    return database->getEntity<GrantStatus>("hardware/vorn/tcam/grantStatus")->grant({fapId, db});
  }

  /// Asks for `more` banks beside those in `kept`; with none, gives back the others.
  TcamGrant ask(FapId fapId, Database db, U16 kept, U32 more) {
    // A fresh id ties the answer to this request, since an older grant may still stand. When no
    // more banks are asked for, the return bit marks the request as one that gives banks back.
    const U32 id = ++lastId | (more ? 0 : TcamRequest::bankReturnBit);
    requests()->requestIs({fapId, db, id, kept, std::popcount(kept) + more, 0, 0, 77});
    Mox::Loop::runUntilIdle();
    EXPECT_EQ(grant(fapId, db).requestId, id);
    return grant(fapId, db);
  }

  void makeValid(FapId fapId, U32 bank) {
    Chip& chip = system->chip(fapId);
    // Goes straight into the table, past the allocator. The 3 sets both valid bits of the value
    // line.
    chip.entryIs(Table::tcam, chip.valueLine(bank, 9), Words{3, 0, 0, 0, 0, 0});
  }

  U32 lastId = 0;
};

TEST_F(PeersTest, ChipStatusDescribesTheSystem) {
  const auto& status = system->status();
  EXPECT_EQ(status->fapName(arad), "Arad0");
  EXPECT_EQ(status->fapName(qumranAx), "Jericho2");
  EXPECT_EQ(status->oldestFapInSystem(), FapType::arad);
  for (FapId fapId : {arad, jericho, qumranAx}) {
    EXPECT_EQ(Vorn::getChipTypeFromFapMaskType(Vorn::getFapMaskType(status, fapId)),
              system->chip(fapId).chipType());
    EXPECT_EQ(system->port(Wevin::L3FloodIntfId::make(fapId, 0)).fapId, fapId);
  }
  // Interfaces count from 0 and ports from 1. The 33 ports of arad end at Ethernet32 and jericho
  // starts at Ethernet34, so one number is skipped. Its four ports then lead to qumranAx at
  // Ethernet38.
  EXPECT_EQ(system->port(IntfId("Ethernet32")), (Vorn::PortMap{arad, 33}));
  EXPECT_EQ(system->port(IntfId("Ethernet34")), (Vorn::PortMap{jericho, 1}));
  EXPECT_EQ(system->port(IntfId("Ethernet40")), Vorn::PortMap());

  // Taking one chip's ports away must not shift the interfaces of the next.
  system->portsMappedIs(jericho, false);
  EXPECT_EQ(system->port(IntfId("Ethernet34")), Vorn::PortMap());
  EXPECT_EQ(system->port(IntfId("Ethernet38")), (Vorn::PortMap{qumranAx, 1}));

  const U32 keyVersion = status->tcamKeyVersion();
  system->profileIs({TcamProfile::tcCounters});
  EXPECT_NE(status->tcamKeyVersion(), keyVersion);

  EXPECT_THROW(SystemSpec().check(), Mox::RangeException);
  EXPECT_THROW(SystemSpec{std::vector(96, ChipSpec{.ports = 41})}.check(), Mox::RangeException);
}

TEST_F(PeersTest, AllocatorGrantsRefusesAndTakesBack) {
  EXPECT_EQ(ask(arad, dbIpPacl, 0, 1), (TcamGrant{1, GrantResult::granted, 0b1, 0, 77, "VornAcl"}));
  // This database takes banks in pairs that start at an even number, so bank 1 is passed over. The
  // single bank asked for next fills that gap.
  EXPECT_EQ(ask(arad, dbIp6Pacl, 0, 2).allocation, 0b1100);
  EXPECT_EQ(ask(arad, dbIpPacl, 0b1, 1).allocation, 0b11);
  EXPECT_EQ(ask(jericho, dbIpPacl, 0, 1).allocation, 0b1);
  EXPECT_EQ(ask(arad, dbRedirect, 0, 1).result, GrantResult::dbNotSupported);

  // Banks 0 to 3 are held, and bank 4 alone makes no pair. A refusal must leave the holder its old
  // banks.
  system->allocator().offeredBanksIs(0b11111);
  const TcamGrant refusal = ask(arad, dbIp6Pacl, 0b1100, 2);
  EXPECT_EQ(refusal.result, GrantResult::noRoom);
  EXPECT_EQ(refusal.allocation, 0b1100);

  // Bank 0 changes hands and must reach its new owner empty. Bank 1 stays with its owner and must
  // keep its entry.
  makeValid(arad, 0);
  makeValid(arad, 1);
  EXPECT_EQ(ask(arad, dbIpPacl, 0b10, 0).allocation, 0b10);
  EXPECT_EQ(ask(arad, dbMacPacl, 0, 1).allocation, 0b1);
  EXPECT_FALSE(system->chip(arad).entryValid(0, 9));
  EXPECT_TRUE(system->chip(arad).entryValid(1, 9));

  requests()->requestDel({arad, dbIp6Pacl});
  Mox::Loop::runUntilIdle();
  EXPECT_EQ(grant(arad, dbIp6Pacl), TcamGrant());
  EXPECT_EQ(ask(arad, dbIpRacl, 0, 1).allocation, 0b100);
}

TEST_F(PeersTest, FixedRequestsGetTheSameBankEverywhere) {
  constexpr FapId all = FapId::allFaps;
  EXPECT_EQ(ask(all, dbIpSystem, 0, 1).allocation, 1 << 12);
  EXPECT_EQ(ask(all, dbMplsSystem, 0, 1).allocation, 1 << 12);
  EXPECT_EQ(ask(all, dbEgressSystem, 0, 1).allocation, 1 << 13);
  EXPECT_EQ(ask(all, dbRedirect, 0, 1).result, GrantResult::dbNotSupported);

  // Bank 11 is now taken on qumranAx alone, so of banks 9 to 11 a request for all chips gets 10.
  // Repeating that request keeps both the bank and its entries. On arad 9 and 11 are left, which
  // will do for a database without pairs.
  system->allocator().offeredBanksIs(1 << 11);
  ask(qumranAx, dbIpPacl, 0, 1);
  system->allocator().offeredBanksIs(0b111 << 9);
  EXPECT_EQ(ask(all, dbMacPacl, 0, 1).allocation, 1 << 10);
  makeValid(jericho, 10);
  EXPECT_EQ(ask(all, dbMacPacl, 0, 1).allocation, 1 << 10);
  EXPECT_TRUE(system->chip(jericho).entryValid(10, 9));
  EXPECT_EQ(ask(arad, dbIpPacl, 0, 2).allocation, 0b101 << 9);
}

TEST_F(PeersTest, NoBankEverHasTwoOwners) {
  const Database databases[] = {dbMacPacl, dbIpPacl, dbIp6Pacl, dbIp6Racl, dbIpEgressAcl};
  std::mt19937 random(1);
  for (int round = 0; round < 500; ++round) {
    const Database db = databases[random() % std::size(databases)];
    const bool pairs = system->layouts(arad)->dbInfo(db)->doubleWide();
    const U16 held = grant(arad, db).allocation;
    if (random() % 3 == 0) {
      // Gives back one of the pairs 0-1 to 10-11, so a double-wide database does not lose half a
      // pair. If the pair is not held, kept equals held and nothing changes.
      const U16 kept = held & ~(0b11 << random() % 6 * 2);
      ASSERT_EQ(ask(arad, db, kept, 0).allocation, kept);
    } else {
      const TcamGrant answer = ask(arad, db, held, pairs ? 2 : 1);
      // The difference also shows a bank that was lost, so a refusal must leave it at zero.
      const U32 gained = answer.allocation ^ held;
      ASSERT_EQ(std::popcount(gained), answer.result != GrantResult::granted ? 0 : pairs ? 2 : 1);
      if (pairs) {
        // A pair must start at an even bank. 0b1100 & 0x555 is 0b0100, and three times that is
        // 0b1100 again; the wrong pair 0b0110 would give 0b1100 as well and fail.
        ASSERT_EQ((gained & 0x555) * 3, gained);
      }
    }
    // Banks 12 to 15 count as taken from the start, so a grant of one of them to these databases
    // fails too.
    U16 taken = 0xF000;
    for (Database each : databases) {
      ASSERT_EQ(taken & grant(arad, each).allocation, 0);
      taken |= grant(arad, each).allocation;
    }
  }
}

TEST_F(PeersTest, ANewSystemResumesFromTheStateDirectory) {
  // Has to exist before start builds the system that saves there. This local also ends before the
  // fixture's destructor runs, which is why the test drops the system itself on its last line.
  const Runtime::StateDirectory directory;
  start();
  const TcamGrant answered = ask(arad, dbIpPacl, 0, 1);
  ask(arad, dbMacPacl, 0, 1);
  makeValid(arad, 0);
  system->chip(jericho).counters(Vorn::CrpsCounters::ingressAcl)[7] = 42;

  // One request was answered, one has gone, and one is still open.
  const TcamRequest kept = requests()->request({arad, dbIpPacl});
  // kept is a copy, as start replaces the database. It comes back with its old id and must find
  // its old grant. dbMacPacl does not come back, so its bank 1 is free for the open request.
  start([&] {
    requests()->requestIs(kept);
    requests()->requestIs({arad, dbIpRacl, 9, 0, 1});
  });
  EXPECT_EQ(grant(arad, dbIpPacl), answered);
  EXPECT_EQ(grant(arad, dbMacPacl), TcamGrant());
  EXPECT_EQ(grant(arad, dbIpRacl).allocation, 0b10);
  EXPECT_TRUE(system->chip(arad).entryValid(0, 9));

  const auto counters = Mox::make<Vorn::ShmemAccessor>(
      database->getEntity<Vorn::CounterEngineStatus>("hardware/vorn/system/counter/status"),
      Vorn::CrpsCounters::ingressAcl, 3);
  EXPECT_EQ(counters->readCounter(jericho, 7, false), 42u);
  counters->clearCounters(Fapmask::of(jericho), 7, 1);
  EXPECT_EQ(counters->readCounter(jericho, 7, false), 0u);
  system.reset();
}

TEST_F(PeersTest, TunnelAndL3AgentsApplyWhatStandsWhenTheyRun) {
  using namespace Hardware::VornTunnel;
  namespace AclRoute = Hardware::VornL3Unicast::AclRoute;
  const TcamSharingRequest request{IntfId("Ethernet1.5"), arad, 0};
  Mox::Ptr<TcamSharingConfig> sharing;
  Mox::Ptr<AclRoute::Config> routes;
  start([&] {
    sharing = database->entityIs<TcamSharingConfig>("hardware/vorn/tunnel/tcamsharing/config");
    routes = database->entityIs<AclRoute::Config>("hardware/vorn/l3/acl/config");
    sharing->requestIs(request, 0);
    routes->ipv6EgrAclOnVlanIs(10, true);
  });
  const auto responses =
      database->getEntity<TcamSharingStatus>("hardware/vorn/tunnel/tcamsharing/status");
  const auto applied = database->getEntity<AclRoute::Status>("hardware/vorn/l3/acl/status");
  const PeerSettings& settings = system->chip(arad).settings();
  // No loop has run since start, so the system must apply standing requests while it is built.
  EXPECT_EQ(responses->response(request), (TcamSharingResponse{1, 0}));
  EXPECT_TRUE(applied->ipv6EgrAclOnVlan(10));

  // Changes wait for the loop. Until then the settings hold their old values, and of 0x60 and 0x62
  // the later one must remain.
  sharing->requestIs(request, 0x60);
  sharing->requestIs(request, 0x62);
  routes->ipv6EgrAclOnVlanDel(10);
  routes->ipv4EgAclLabelIs(20, 2);
  routes->egrRaclVlanToFapmaskIs(20, Fapmask::of(arad));
  EXPECT_EQ(settings.policyWords.at({request.intfId, 0}), 0u);
  EXPECT_TRUE(settings.egressAclLabels.empty());
  Mox::Loop::runUntilIdle();
  EXPECT_EQ(responses->response(request).policyId, 0x62u);
  EXPECT_EQ(settings.policyWords.at({request.intfId, 0}), 0x62u);
  EXPECT_FALSE(applied->ipv6EgrAclOnVlan().contains(10));
  EXPECT_EQ(applied->egrRaclVlanToFapmask(20), Fapmask::of(arad));
  EXPECT_EQ(settings.egressAclLabels.at(20), 2);

  sharing->requestDel(request);
  routes->ipv4EgAclLabelDel(20);
  Mox::Loop::runUntilIdle();
  EXPECT_EQ(responses->responses(), 0u);
  EXPECT_TRUE(settings.policyWords.empty() && settings.egressAclLabels.empty());
}

}  // namespace
}  // namespace Sim
