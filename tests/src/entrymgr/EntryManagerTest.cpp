/*
 * Drives the entry managers of several databases and checks which blocks of TCAM entries each
 * request gets and which banks are asked for or given back. A test writes into `requests`, the
 * `DbSm` of that database asks for banks through `bankRequests`, the allocator answers in
 * `grants`, and the outcome appears in `replies`. Steps that need the allocator or a delay happen
 * only when the test runs the `Loop`. `recorder_` copies each bank request into `sent`, so that
 * tests can count the messages and read them, and `expectSound` compares a manager's lists with
 * its replies and its grant.
 */
#include <unistd.h>

#include <optional>
#include <random>

#include "entrymgr/DbSm.h"
#include "runtime/Posix.h"
#include "shadow/restore/RebuiltPlaces.h"
#include "src/ChipBench.h"
#include "trace/Log.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using namespace AradTcam;
using Mox::Loop;
using testing::ElementsAre;
using testing::IsEmpty;

/// Bank, offset and length.
using Block = std::tuple<int, int, int>;

// Serves free lists, allocation lists and the entries of a reply alike. The blocks keep the order
// of the list, which the `ElementsAre` checks depend on.
template <class List>
std::vector<Block> blocksOf(const List& list) {
  std::vector<Block> blocks;
  for (const auto& [key, block] : list) {
    blocks.emplace_back(block->bankNo(), block->offset(), block->nofEntries());
  }
  return blocks;
}

class EntryManager : public ChipBench {
 protected:
  static constexpr Database narrowDb = dbIpPacl, wideDb = dbIp6Pacl, absentDb = dbVxlanRouting;

  EntryManager() {
    start();
    Loop::settle();
  }

  /// As after a restart: only the allocator's records are left.
  void start() {
    // The old managers are dropped before new ones are made, so that no two serve the same
    // database. `bankRequests` and `grants` are left as they are; they are what a new manager can
    // learn from.
    managers.clear();
    requests = Mox::make<EntryRequest>();
    replies = Mox::make<EntryReply>();
    for (Database db : {narrowDb, wideDb, absentDb}) {
      managers[db] = Mox::make<DbSm>(db, bankRequests, grants, requests, replies, aacd);
    }
  }

  // Does not run the loop. A reply can be there on return if the banks already held have room or
  // the request fails at once, but a request that needs a grant stays pending. `held` names
  // entries that the request already owns, as after a restart.
  U32 ask(U16 fap, U16 entries, Database db = narrowDb, const Mox::Ptr<Entries>& held = nullptr) {
    const U32 id = requests->newRequestId();
    requests->requestIs(id, db, featureAcl, fap, 0, entries, held);
    return id;
  }
  U32 obtain(U16 fap, U16 entries, Database db = narrowDb) {
    const U32 id = ask(fap, entries, db);
    Loop::settle();
    return id;
  }

  // `pending` here means that there is no reply, so it is also the result for an id that was
  // deleted.
  VornAclStatus outcome(U32 id) const {
    return replies->reply(id) ? replies->reply(id)->status() : pending;
  }
  // Only for a request that has a reply with entries.
  std::vector<Block> blocks(U32 id) const {
    return blocksOf(replies->reply(id)->entries()->entry());
  }
  U16 granted(U16 fap, Database db = narrowDb) const { return grants->grant({fap, db}).allocation; }
  // While the allocator is held, bank requests are still recorded in `sent` but get no answer.
  void holdAllocator(bool held) { system.allocator().task().heldIs(held); }

  /// Every bank of the FAP's record is covered exactly, and the counts and maps agree.
  void expectSound(U16 fap, Database db) {
    const DbSm& manager = *managers[db];
    const auto record = manager.fap(fap);
    // A FAP without a record must not have banks granted either.
    ASSERT_EQ(granted(fap, db), record ? record->perUnitAllocation()->intBankMap() : 0);
    if (!record) return;
    std::vector<Block> all = blocksOf(record->freeList());
    U32 free = 0;
    for (const auto& [bank, offset, length] : all) free += length;
    ASSERT_EQ(free, record->nofFreeEntries());
    for (const auto& [id, reply] : replies->reply()) {
      if (reply->status() != success || reply->fapId() != fap || reply->dbType() != db) continue;
      U32 total = 0;
      for (const Block& block : blocks(id)) all.push_back(block), total += std::get<2>(block);
      ASSERT_EQ(total, reply->nofEntries());
    }
    // Tuples sort by bank and then offset, so in the loop below each block has to start exactly
    // where the one before it in its bank ended. A gap or an overlap fails there.
    std::ranges::sort(all);
    std::map<int, int> covered, expected;
    for (const auto& [bank, offset, length] : all) {
      ASSERT_EQ(offset, covered[bank]);
      covered[bank] += length;
    }
    for (U8 bank : record->perUnitAllocation()->banks()) {
      // A database of wide entries uses banks in pairs and lists its blocks under the even bank
      // alone, so an odd bank is not expected to be covered.
      if (db == narrowDb || bank % 2 == 0) expected[bank] = system.chip(fap).bankSize(bank);
    }
    ASSERT_EQ(covered, expected);
  }

  const Mox::Ptr<TcamRequestDir> bankRequests =
      database->getEntity<TcamRequestDir>("hardware/vorn/tcam/request/VornAcl");
  const Mox::Ptr<GrantStatus> grants =
      database->getEntity<GrantStatus>("hardware/vorn/tcam/grantStatus");
  Mox::Ptr<EntryRequest> requests;
  Mox::Ptr<EntryReply> replies;
  std::map<Database, Mox::Ptr<DbSm>> managers;

  std::vector<TcamRequest> sent;
  // Declared after `sent` and `bankRequests`, so it is built when both exist and is destroyed
  // before them. The request is copied at each notification, as a later request for the same key
  // replaces it in the directory.
  const Mox::Reactor recorder_ = bankRequests->requestWatch(
      [this](const TcamReqKey& key) { sent.push_back(bankRequests->request(key)); });
};

TEST(EntryRecords, RefuseIdZeroAndAChangeOfWhatWasAsked) {
  const auto requests = Mox::make<EntryRequest>();
  EXPECT_THAT(
      [&] { requests->requestIs(0, dbIpPacl, featureAcl, 1, 0, 4, nullptr); },
      testing::ThrowsMessage<Mox::RangeException>("Request::id < 1 or > 0xffffffff not allowed"));
  EXPECT_EQ(requests->requests(), 0u);

  const auto request = requests->requestIs(5, dbIpPacl, featureAcl, 1, 0, 4, nullptr);
  const auto held = Mox::make<Entries>();
  // The same id with the same fixed parameters gives back the existing request, and only its
  // entries are updated.
  EXPECT_EQ(requests->requestIs(5, dbIpPacl, featureAcl, 1, 0, 4, held), request);
  EXPECT_EQ(request->entries(), held);
  EXPECT_THAT([&] { requests->requestIs(5, dbIpPacl, featurePbr, 1, 0, 4, nullptr); },
              testing::ThrowsMessage<Mox::NameInUseException>(
                  "Reinstantiating the entity with name 5 where constructor parameter attribute "
                  "_feature has a different value of 'featurePbr' than the current value of "
                  "'featureAcl' not allowed"));
  EXPECT_THAT([&] { requests->requestIs(5, dbIpPacl, featureAcl, 1, 0, 8, nullptr); },
              testing::ThrowsMessage<Mox::NameInUseException>(testing::HasSubstr(
                  "_nofEntries has a different value of 8 than the current value of 4")));
  // The refused calls passed null entries, which must not have reached the request.
  EXPECT_EQ(request->entries(), held);

  const auto replies = Mox::make<EntryReply>();
  EXPECT_THROW(replies->replyIs(0, dbIpPacl, 1, 0, 4, success, nullptr), Mox::RangeException);
  const auto reply = replies->replyIs(5, dbIpPacl, 1, 0, 4, failure, nullptr);
  // A reply's status and entries may change, but its FAP may not.
  replies->replyIs(5, dbIpPacl, 1, 0, 4, success, held);
  EXPECT_EQ(reply->status(), success);
  EXPECT_EQ(reply->entries(), held);
  EXPECT_THAT([&] { replies->replyIs(5, dbIpPacl, 2, 0, 4, success, held); },
              testing::ThrowsMessage<Mox::NameInUseException>(
                  testing::HasSubstr("_fapId has a different value of")));
}

TEST_F(EntryManager, BanksComeOneGrantAtATime) {
  // A jericho bank has 2048 entries, so 3000 need two. The second message asks for a total of two
  // and names bank 0, bit 0 of the map, as already held.
  const U32 id = obtain(jericho, 3000);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::tuple(sent[0].numBanks, sent[1].numBanks, sent[1].bankMap), std::tuple(1, 2, 1));
  EXPECT_THAT(blocks(id), ElementsAre(Block{0, 0, 2048}, Block{1, 0, 952}));
  EXPECT_EQ(replies->reply(id)->entries()->lastEntry(), (Entry{1, 951}));
  EXPECT_TRUE(aacd->sharedHwShadow()->bankAllocated(jericho, 1));
  // 2048 - 952 = 1096 entries are left in bank 1, exactly enough, so the answer comes without
  // running the loop.
  EXPECT_EQ(outcome(ask(jericho, 1096)), success) << "needs no grant";

  obtain(jericho, 1);
  // The extra entry above took bank 2. Bank 3 is free but cannot start a pair, so the wide
  // database gets banks 4 and 5, map 0x30.
  EXPECT_THAT(blocks(obtain(jericho, 10, wideDb)), ElementsAre(Block{4, 0, 10}));
  EXPECT_EQ(granted(jericho, wideDb), 0x30);
}

TEST_F(EntryManager, TakesTheFirstFitOrElseGathers) {
  std::vector<U32> ids;
  // The sizes add up to 1024, one full arad bank. Releasing the first, third and fifth leaves
  // holes of 50 at 0, 300 at 150 and 100 at 550.
  for (U16 entries : {50, 100, 300, 100, 100, 374}) ids.push_back(obtain(arad, entries));
  for (int i : {0, 2, 4}) requests->requestDel(ids[i]);
  // Takes the first hole that is large enough, not the one at 550 that fits exactly. That leaves
  // 50, 200 and 100, of which none holds 260, so the next request gathers 50 + 200 + 10.
  EXPECT_THAT(blocks(ask(arad, 100)), ElementsAre(Block{0, 150, 100}));
  EXPECT_THAT(blocks(ask(arad, 260)),
              ElementsAre(Block{0, 0, 50}, Block{0, 250, 200}, Block{0, 550, 10}));
}

TEST_F(EntryManager, WaitingRequestsAreServedInIdOrder) {
  holdAllocator(true);
  // The ids arrive out of order, and 11 is withdrawn while it waits; neither may disturb the order
  // of the answers.
  for (U32 id : {5, 12, 10, 11})
    requests->requestIs(id, narrowDb, featureAcl, arad, 0, 600, nullptr);
  Loop::settle();
  EXPECT_EQ(replies->replys(), 0u);
  requests->requestDel(11);

  std::vector<U32> answered;
  const auto watch = replies->replyWatch([&](U32 id) { answered.push_back(id); });
  holdAllocator(false);
  Loop::settle();
  EXPECT_THAT(answered, ElementsAre(5, 10, 12));
}

TEST_F(EntryManager, ARefusalReturnsTheSpareBanks) {
  // All twelve arad banks of 1024 entries. One entry more cannot be served, however many banks are
  // granted.
  const U32 fits = obtain(arad, 12288);
  EXPECT_EQ(outcome(fits), success);
  requests->requestDel(fits);
  Loop::settle();
  EXPECT_EQ(granted(arad), 0);
  EXPECT_EQ(managers[narrowDb]->feature(), featureNone);

  const U32 tooLarge = ask(arad, 12289);
  const U32 behind = obtain(arad, 5);
  EXPECT_EQ(outcome(tooLarge), failure);
  EXPECT_EQ(replies->reply(tooLarge)->nofEntries(), 0);
  EXPECT_EQ(outcome(behind), success);
  // The banks gathered for the refused request have gone back, except the one that holds the five
  // entries of the request behind it.
  EXPECT_EQ(granted(arad), 1);
}

TEST_F(EntryManager, ADatabaseWithoutLayoutFailsEveryTime) {
  Mox::LogCapture log;
  // The failure comes at once, without a message to the allocator, and is logged again for each
  // request.
  EXPECT_EQ(outcome(ask(arad, 1, absentDb)), failure);
  EXPECT_EQ(outcome(ask(arad, 1, absentDb)), failure);
  EXPECT_EQ(log.count("VORNACL_DB_NOT_SUPPORTED"), 2u);
  EXPECT_THAT(sent, IsEmpty());
}

TEST_F(EntryManager, ABurstOfReleasesSendsOneReturn) {
  // Each request fills one bank, so the three hold banks 0, 1 and 2.
  const U32 ids[] = {obtain(arad, 1024), obtain(arad, 1024), obtain(arad, 1024)};
  sent.clear();
  requests->requestDel(ids[0]);
  // The return is sent about a millisecond after the first release. The second release, at 0.9 ms,
  // joins it and does not restart the delay: the message is there at 1.1 ms.
  Loop::advance(0.0009);
  requests->requestDel(ids[2]);
  EXPECT_THAT(sent, IsEmpty());
  Loop::advance(0.0002);
  ASSERT_EQ(sent.size(), 1u);
  // A return lists the banks that are kept, here bank 1 as map 2, and not those given back. Its id
  // is the next in the row, 4 after three requests, with the return bit set.
  EXPECT_EQ(std::tuple(sent[0].requestId, sent[0].bankMap, sent[0].numBanks),
            std::tuple(0x80000004, 2, 1));
  Loop::settle();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_FALSE(aacd->sharedHwShadow()->bankAllocated(arad, 0));
}

TEST_F(EntryManager, AReturnWaitsForTheGrantThatIsDue) {
  const U32 large = obtain(arad, 2048);
  holdAllocator(true);
  // Banks 0 and 1 are full, so this asks for a third. `sent` is cleared after that message, so
  // what is counted below is the return alone.
  const U32 small = ask(arad, 10);
  requests->requestDel(large);
  sent.clear();
  Loop::settle();
  EXPECT_THAT(sent, IsEmpty());

  holdAllocator(false);
  Loop::settle();
  EXPECT_EQ(outcome(small), success);
  // Once the grant has arrived and the small request is served, one return leaves bank 0 as the
  // only bank.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].requestId & TcamRequest::bankReturnBit);
  EXPECT_EQ(granted(arad), 1);
}

TEST_F(EntryManager, ANewManagerRestoresTheSameBlocks) {
  const U32 gap = obtain(arad, 100);
  const U32 kept = obtain(arad, 50);
  obtain(arad, 1024);
  const U32 wide = obtain(arad, 1500, wideDb);
  obtain(jericho, 1);
  requests->requestDel(gap);
  const auto keptEntries = replies->reply(kept)->entries();
  const auto wideEntries = replies->reply(wide)->entries();
  // Read before `start` drops the manager. The new one has to go on from this id, as the last two
  // id checks show.
  const U32 lastId = managers[narrowDb]->requestId();

  start();
  sent.clear();
  EXPECT_THAT(blocks(ask(arad, 50, narrowDb, keptEntries)), ElementsAre(Block{0, 100, 50}));
  EXPECT_THAT(blocks(ask(arad, 1500, wideDb, wideEntries)),
              ElementsAre(Block{2, 0, 1024}, Block{4, 0, 476}));
  // Follows the requests of all surviving owners. What they did not claim of the granted banks is
  // free afterwards, and banks without any claim go back.
  for (const auto& [db, manager] : managers) manager->restoreFreeEntries();
  Loop::settle();

  // Only the 50 entries at 100 were claimed in bank 0, which leaves 0-99 and 150-1023 free.
  EXPECT_THAT(blocksOf(managers[narrowDb]->fap(arad)->freeList()),
              ElementsAre(Block{0, 0, 100}, Block{0, 150, 874}));
  // One return per FAP: arad gives up bank 1, whose owner did not ask again, and jericho its only
  // bank.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].requestId, (lastId + 1) | TcamRequest::bankReturnBit);
  EXPECT_EQ(sent[1].requestId, (lastId + 2) | TcamRequest::bankReturnBit);
  EXPECT_EQ(std::tuple(granted(arad), granted(jericho)), std::tuple(1, 0));
  expectSound(arad, wideDb);
}

// Requests that give up their entries without freeing them hand them to the next that adopts them:
// nothing is freed on the way, so the bank stays though they were its last, and the lists and
// counts come out as if the adopter had asked for them.
TEST_F(EntryManager, ARequestAdoptsWhatOthersGaveUpAsItStands) {
  std::vector<U32> ones;
  for (int n = 0; n < 3; ++n) ones.push_back(obtain(arad, 1));
  const U32 after = obtain(arad, 5);
  const U32 freeBefore = managers[narrowDb]->fap(arad)->nofFreeEntries();
  const auto given = Mox::make<Entries>();
  // One block in place of the three single entries at 0, 1 and 2. The blocks of the old owners and
  // the adopted one differ in shape but cover the same entries.
  given->extendBy(Mox::make<EntryBlock>(0, 0, 3));
  for (U32 id : ones) {
    // The entries are taken out of the reply before the request is deleted; with them still there,
    // the deletion would free them.
    replies->reply(id)->entriesIs(nullptr);
    requests->requestDel(id);
  }
  const U32 id = requests->newRequestId();
  // Has to be set before `requestIs`, since a manager may serve a request as soon as it is made.
  // The same goes for the place hints in the tests below.
  requests->adoptsIs(id);
  requests->requestIs(id, narrowDb, featureAcl, arad, 0, 3, given);
  Loop::settle();

  ASSERT_EQ(outcome(id), success);
  EXPECT_THAT(blocks(id), ElementsAre(Block{0, 0, 3}));
  EXPECT_EQ(managers[narrowDb]->fap(arad)->nofFreeEntries(), freeBefore);
  EXPECT_THAT(blocksOf(managers[narrowDb]->fap(arad)->allocList()),
              ElementsAre(Block{0, 0, 3}, Block{0, 3, 5}));
  expectSound(arad, narrowDb);

  // Freed as one block, with its neighbour's still in use.
  requests->requestDel(id);
  Loop::settle();
  EXPECT_THAT(blocksOf(managers[narrowDb]->fap(arad)->freeList()).front(), Block(0, 0, 3));
  EXPECT_EQ(outcome(after), success);
  expectSound(arad, narrowDb);
}

// Where a request names the place that it had, it gets the entries from there if they are all
// free, the rest of the block staying free on both sides; else it is served as any other.
TEST_F(EntryManager, ARequestForItsOldPlaceGetsItWhereItIsFree) {
  obtain(arad, 2);
  // Leaves 2-11 free between two entries in use.
  const U32 freed = obtain(arad, 10);
  obtain(arad, 1);
  requests->requestDel(freed);
  Loop::settle();
  const auto askAt = [&](U16 entries, U32 place) {
    const U32 id = requests->newRequestId();
    requests->placeAtIs(id, place);
    requests->requestIs(id, narrowDb, featureAcl, arad, 0, entries, nullptr);
    Loop::settle();
    return id;
  };
  const U32 inside = askAt(3, 4);
  ASSERT_EQ(outcome(inside), success);
  // Offsets 4-6 are taken out of the middle of the hole, so 2-3 and 7-11 stay free.
  EXPECT_THAT(blocks(inside), ElementsAre(Block{0, 4, 3}));
  EXPECT_THAT(blocks(obtain(arad, 2)), ElementsAre(Block{0, 2, 2}));
  // Offsets 5 and 6 are in use by now, so the wish for 5-8 cannot be met whole and is dropped.
  const U32 overlapping = askAt(4, 5);
  ASSERT_EQ(outcome(overlapping), success);
  EXPECT_THAT(blocks(overlapping), ElementsAre(Block{0, 7, 4})) << "the first fit instead";
  expectSound(arad, narrowDb);
}

// During a warm start the chips still read the restored entries of PBR and tap aggregation, which
// the shadow has lost: a unit that finds no room after them takes free entries apart from them,
// else asks for a bank once for that, and takes what the database holds if none comes.
TEST_F(EntryManager, ARebuiltUnitWithoutRoomAfterTheRestoredEntriesLiesApartFromThem) {
  struct Case {
    const char* name;
    /// The restored entries, from offset 0 of bank 0 on.
    U16 restored, firstNoted;
    U16 entries;
    bool refusing;
    std::vector<Block> blocks;
    size_t banksAskedFor;
  };
  // A bank has 1024 entries, so 24 are free after the restored ones. In the second case the
  // unnoted 0-499 are free as well, and 500 + 10 needs no bank. In the third the one request for a
  // bank is refused, and the noted entries themselves are reused.
  const Case cases[] = {
      {"inABankThatIsFree", 1000, 0, 500, false, {{1, 0, 500}}, 1},
      {"beforeThem", 1000, 500, 510, false, {{0, 0, 500}, {0, 1000, 10}}, 0},
      {"amongThemWithoutABank", 1000, 0, 500, true, {{0, 0, 500}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system.allocator().refusingIs(false);
    const U32 old = obtain(arad, c.restored);
    const auto places = Mox::make<RebuiltPlaces>();
    for (U16 offset = c.firstNoted; offset < c.restored; ++offset)
      places->noteIs(arad, narrowDb, Entry{0, offset}, {}, {});
    aacd->rebuiltPlacesIs(places);
    // Without this, deleting `old` would empty the bank and the manager would give it back, and
    // there would be nothing left to lie beside.
    managers[narrowDb]->keepBanks();
    requests->requestDel(old);
    Loop::settle();
    system.allocator().refusingIs(c.refusing);
    // Counts only the messages that the new request causes.
    sent.clear();
    const U32 id = requests->newRequestId();
    requests->placeBesideIs(id, c.restored - 1);
    requests->requestIs(id, narrowDb, featurePbr, arad, 0, c.entries, nullptr);
    Loop::settle();
    ASSERT_EQ(outcome(id), success);
    EXPECT_EQ(blocks(id), c.blocks);
    EXPECT_EQ(sent.size(), c.banksAskedFor);
    aacd->rebuiltPlacesIs(nullptr);
    managers[narrowDb]->returnKeptBanks([](FapId) { return false; });
    managers[narrowDb]->serveAwaitingRequests();
    Loop::settle();
    expectSound(arad, narrowDb);
    // The next case expects to start at offset 0 of bank 0 again, so the release has to be
    // complete before it.
    requests->requestDel(id);
    Loop::runNext(1);
    Loop::settle();
  }
}

// An edit's new version goes after its old one where there is room (the old one hides it until it
// is erased), and where there is not, if it may, takes the free entries before it too, in rising
// order, though never before an entry that leads the database: one block that holds it all, else
// the first blocks, straddling the old version if need be; where the database's banks have no such
// room, a bank that nobody holds. The room counted in the database's banks agrees.
TEST_F(EntryManager, AnEditWithoutRoomAfterItsOldVersionMayTakeRoomBeforeItButNotBeforeALeader) {
  struct Case {
    const char* name;
    bool leader, beforeToo;
    U16 entries;
    // Empty if the banks already held have no room that the request may use.
    std::vector<Block> blocks;
  };
  // Free: 0-49, the leader or another request at 50-59, free 60-99, the old version at 100-899,
  // free 900-1023.
  const Case cases[] = {
      {"afterWhereThereIsRoom", true, true, 124, {{0, 900, 124}}},
      {"onlyAfter", false, false, 125, {}},
      {"straddlingTheOldVersion", false, true, 150, {{0, 0, 50}, {0, 60, 40}, {0, 900, 60}}},
      {"whereAllIsFree", false, true, 214, {{0, 0, 50}, {0, 60, 40}, {0, 900, 124}}},
      {"afterTheLeader", true, true, 150, {{0, 60, 40}, {0, 900, 110}}},
      {"notBeforeTheLeader", true, true, 165, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const U32 first = obtain(arad, 50);
    const U32 middle = requests->newRequestId();
    // Set before the request is made, so that it counts as leader from its first entry on.
    if (c.leader) requests->leadsIs(middle);
    requests->requestIs(middle, narrowDb, featureAcl, arad, 0, 10, nullptr);
    const U32 second = obtain(arad, 40);
    const U32 old = obtain(arad, 800);
    ASSERT_THAT(blocks(old), ElementsAre(Block{0, 100, 800}));
    requests->requestDel(first);
    requests->requestDel(second);
    Loop::settle();

    // Asked before the request exists, as serving the request would use up the room being counted.
    const bool room = managers[narrowDb]->roomAfter(arad, 899, c.entries, c.beforeToo);
    EXPECT_EQ(room, !c.blocks.empty());
    const U32 id = requests->newRequestId();
    requests->placeAfterIs(id, 899);
    if (c.beforeToo) requests->placeBeforeTooIs(id);
    requests->requestIs(id, narrowDb, featureAcl, arad, 0, c.entries, nullptr);
    Loop::settle();
    // Without room in the banks that its database holds, a request that may lie before its old
    // version takes a bank that nobody holds; the leader's bank is never shared with it.
    const bool inFreeBank = !room && c.beforeToo;
    // Failure is left for the one case that finds no room after the old version and may not lie
    // before it.
    ASSERT_EQ(outcome(id), room || inFreeBank ? success : failure);
    if (room) {
      EXPECT_EQ(blocks(id), c.blocks);
    }
    if (inFreeBank) {
      EXPECT_THAT(blocks(id), ElementsAre(Block{1, 0, c.entries}));
    }
    expectSound(arad, narrowDb);
    for (U32 gone : {id, middle, old}) requests->requestDel(gone);
    Loop::runNext(1);
    Loop::settle();
    // The mark of a leader must go with its request, or it would hold back requests in the next
    // case.
    EXPECT_TRUE(requests->leads().empty());
  }
}

// During a warm start's restore the chips may still find restored entries in places that the
// records list as free: an edit's new version goes after its old one apart from them, and the room
// counted agrees. Old version at 0-99, restored entries at 100-199, free 200-1023.
TEST_F(EntryManager, AnEditDuringTheRestoreLiesAfterItsOldVersionApartFromTheRestoredEntries) {
  struct Case {
    const char* name;
    U16 entries;
    std::vector<Block> blocks;
  };
  // The records list 924 entries after the old version as free, but 100 of them are noted as
  // restored. So 824 is the most that fits, and 825 fails.
  const Case cases[] = {
      {"pastThem", 100, {{0, 200, 100}}},
      {"upToTheEndOfTheBank", 824, {{0, 200, 824}}},
      {"notOverThemWhereThereIsNoOtherRoom", 825, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const U32 old = obtain(arad, 100);
    const U32 restored = obtain(arad, 100);
    // Makes the records list 100-199 as free; the notes made below are then all that keeps a new
    // version off them.
    requests->requestDel(restored);
    Loop::settle();
    const auto places = Mox::make<RebuiltPlaces>();
    for (U16 offset = 100; offset < 200; ++offset)
      places->noteIs(arad, narrowDb, Entry{0, offset}, {}, {});
    aacd->rebuiltPlacesIs(places);

    const bool room = managers[narrowDb]->roomAfter(arad, 99, c.entries);
    EXPECT_EQ(room, !c.blocks.empty());
    const U32 id = requests->newRequestId();
    requests->placeAfterIs(id, 99);
    requests->requestIs(id, narrowDb, featurePbr, arad, 0, c.entries, nullptr);
    Loop::settle();
    ASSERT_EQ(outcome(id), room ? success : failure);
    if (room) {
      EXPECT_EQ(blocks(id), c.blocks);
    }
    aacd->rebuiltPlacesIs(nullptr);
    expectSound(arad, narrowDb);
    for (U32 gone : {id, old}) requests->requestDel(gone);
    Loop::runNext(1);
    Loop::settle();
  }
}

TEST_F(EntryManager, ExternalBanksAreCountedBeyondSixteenBits) {
  const auto layout = Mox::make<TcamDbInfo>(absentDb);
  // An external layout gives banks of 16384 entries.
  layout->externalIs(true);
  system.layouts(jericho)->dbInfoIs(absentDb, layout);
  // Four banks hold 65536 entries, so one is left over. The next request for two does not fit
  // there and opens a fifth bank, number 20. The total of 81920 no longer fits in 16 bits.
  const U32 first = obtain(jericho, 65535, absentDb);
  EXPECT_THAT(blocks(obtain(jericho, 2, absentDb)), ElementsAre(Block{20, 0, 2}));
  EXPECT_EQ(managers[absentDb]->fap(jericho)->totalEntries(), 5u * 16384);
  EXPECT_EQ(managers[absentDb]->handleVerify(), success);
  requests->requestDel(first);
  Loop::settle();
  // Bit 4 of the external map stands for bank 20, the only one still in use.
  EXPECT_EQ(grants->grant({jericho, absentDb}).kbpTcamAllocation, 0x10u);

  // Seven requests of 65535 and the two entries still held make 458747, which fits into 28 banks
  // of 16384 (458752) with five entries to spare.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(outcome(obtain(jericho, 65535, absentDb)), success);
  EXPECT_EQ(outcome(obtain(jericho, 65535, absentDb)), failure) << "would need a 29th bank";
  EXPECT_EQ(std::popcount(grants->grant({jericho, absentDb}).kbpTcamAllocation.value()), 28);
}

TEST_F(EntryManager, RandomUseKeepsEveryBankTiled) {
  std::mt19937 random(7);
  const auto askAtRandom = [&] {
    ask(random() % 2 ? arad : qumranAx, 1 + random() % (random() % 8 ? 300 : 3000),
        random() % 3 ? narrowDb : wideDb);
  };
  const auto impatientOwner = replies->replyWatch([&](U32 id) {
    // The watch also reports deleted replies, which have nothing to look up. A failed request is
    // always withdrawn and a successful one in a fifth of the cases, from within the notification,
    // so the manager is changed while it is still answering.
    if (!replies->reply(id) || (outcome(id) == success && random() % 5)) return;
    requests->requestDel(id);
    if (random() % 2) askAtRandom();
  });

  for (int round = 0; round < 60; ++round) {
    for (int step = 0; step < 12; ++step) {
      const std::vector<U32> open = requests->request().keys();
      // The first 40 rounds mostly ask, so the banks fill up; the later ones mostly release, so
      // that returns are exercised as well.
      if (open.empty() || random() % 100 < (round < 40 ? 65u : 30u)) {
        askAtRandom();
      } else {
        requests->requestDel(open[random() % open.size()]);
      }
      // Running the loop only now and then lets requests and releases pile up between two steps of
      // the manager.
      if (random() % 3 == 0) Loop::runNext(1);
    }
    Loop::settle();
    ASSERT_EQ(replies->reply().keys(), requests->request().keys());
    ASSERT_EQ(managers[narrowDb]->requestIdToFaps() + managers[wideDb]->requestIdToFaps(),
              requests->requests());
    for (Database db : {narrowDb, wideDb}) {
      ASSERT_EQ(managers[db]->handleVerify(), success);
      // A fatal failure inside `expectSound` returns only from that function; the wrapper ends the
      // test too.
      for (U16 fap : {arad, qumranAx}) ASSERT_NO_FATAL_FAILURE(expectSound(fap, db)) << round;
    }
  }
  EXPECT_EQ(Mox::notificationExceptions(), 0u);
}

/// A grant that does not answer the request in progress under the present key layouts changes
/// nothing: the request goes on waiting, and the allocator's own answer serves it later.
struct StrayGrant {
  const char* name;
  /// Null for a grant that the allocator has removed.
  std::optional<U32> keyVersion;
  bool taken;
};
// Without this GoogleTest would print the bytes of the parameter instead of its name.
void PrintTo(const StrayGrant& grant, std::ostream* out) { *out << grant.name; }

class EntryManagerGrant : public EntryManager, public testing::WithParamInterface<StrayGrant> {};

TEST_P(EntryManagerGrant, IsTakenOnlyUnderThePresentKeyVersionAndWhileItStands) {
  constexpr U32 presentVersion = 8;
  status->tcamKeyVersionIs(presentVersion);
  obtain(jericho, 10);
  holdAllocator(true);
  const U32 id = obtain(jericho, 3000);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[1].tcamKeyVersion, presentVersion);
  // Looked up anew on each call, so that it shows the banks held at that moment.
  const auto held = [&] { return aacd->aradBanksPerDb(narrowDb)->perFapBankMap(jericho); };

  const TcamReqKey key{jericho, narrowDb};
  if (GetParam().keyVersion) {
    // The test answers in place of the held allocator, with the id of the request in progress, so
    // the key version alone decides whether the grant is taken.
    grants->grantIs(key, {.requestId = sent[1].requestId,
                          .result = GrantResult::granted,
                          .allocation = 0b11,
                          .tcamKeyVersion = *GetParam().keyVersion});
  } else {
    grants->grantDel(key);
  }
  Loop::settle();
  EXPECT_EQ(outcome(id), GetParam().taken ? success : pending);
  EXPECT_EQ(held()->intBankMap(), GetParam().taken ? 0b11 : 0b1);
  EXPECT_EQ(sent.size(), 2u) << "asked again";

  holdAllocator(false);
  Loop::settle();
  EXPECT_EQ(outcome(id), success);
  // The end is the same for every parameter: the rest of bank 0, 2048 - 10 = 2038, and 962 from
  // bank 1.
  EXPECT_THAT(blocks(id), ElementsAre(Block{0, 10, 2038}, Block{1, 0, 962}));
  EXPECT_EQ(held()->intBankMap(), 0b11);
}

INSTANTIATE_TEST_SUITE_P(Grants, EntryManagerGrant,
                         testing::Values(StrayGrant{"anotherKeyVersion", 7, false},
                                         StrayGrant{"noKeyVersion", 0, true},
                                         StrayGrant{"thePresentKeyVersion", 8, true},
                                         StrayGrant{"removed", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixed banks of the system databases are granted once for all FAPs. The egress one is never
// given back: no other bank could take its place.
TEST_F(EntryManager, AGrantForAllFapsServesEachAndTheEgressSystemBankStays) {
  const auto manager =
      Mox::make<DbSm>(dbEgressSystem, bankRequests, grants, requests, replies, aacd);
  // The test itself asks for the bank on behalf of all FAPs. This is the single message in `sent`,
  // and each later count of one shows that the manager added none.
  bankRequests->requestIs(
      {.fapId = FapId::allFaps, .db = dbEgressSystem, .requestId = 1, .numBanks = 1});
  Loop::settle();
  ASSERT_EQ(sent.size(), 1u);
  constexpr int egressBank = AradTcam::Constants::egressSystemBank;

  std::map<U16, U32> ids;
  for (U16 fap : allChips) {
    ids[fap] = obtain(fap, 100, dbEgressSystem);
    EXPECT_THAT(blocks(ids[fap]), ElementsAre(Block{egressBank, 0, 100})) << fap;
  }
  EXPECT_EQ(sent.size(), 1u) << "asked for a FAP's own bank";

  for (const auto& [fap, id] : ids) requests->requestDel(id);
  // Far longer than the delay after which an emptied bank is otherwise given back.
  Loop::advance(1);
  EXPECT_EQ(sent.size(), 1u) << "gave the bank back";
  for (U16 fap : allChips) {
    EXPECT_EQ(manager->dbBanks()->perFapBankMap(fap)->intBankMap(), 1 << egressBank) << fap;
    EXPECT_THAT(blocks(obtain(fap, 128, dbEgressSystem)), ElementsAre(Block{egressBank, 0, 128}));
  }
  EXPECT_EQ(sent.size(), 1u);
}

// A wide database returns a pair whole, and only a pair that starts on an even bank.
TEST_F(EntryManager, AReturnOfAWidePairGivesBackBothBanks) {
  // The first request fills the pair of banks 0 and 1, the second opens the pair 2 and 3.
  // Releasing the first must keep 0b1100, releasing the second 0b11.
  for (const auto& [released, kept] : {std::pair{0, 0b1100}, std::pair{1, 0b11}}) {
    SCOPED_TRACE(released);
    const U32 ids[] = {obtain(arad, 1024, wideDb), obtain(arad, 10, wideDb)};
    ASSERT_EQ(granted(arad, wideDb), 0b1111);
    sent.clear();
    requests->requestDel(ids[released]);
    Loop::settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].requestId & TcamRequest::bankReturnBit);
    EXPECT_EQ(std::tuple(sent[0].bankMap, sent[0].numBanks), std::tuple(kept, 2));
    EXPECT_EQ(granted(arad, wideDb), kept);
    expectSound(arad, wideDb);
    // Gives up the other pair too, so the second pass starts without banks.
    requests->requestDel(ids[1 - released]);
    Loop::settle();
    ASSERT_EQ(granted(arad, wideDb), 0);
  }
}

TEST_F(EntryManager, VerificationFindsDamage) {
  obtain(arad, 1500);
  DbSm& manager = *managers[narrowDb];
  const auto record = manager.fap(arad);
  // The 1500 entries fill bank 0 and the first 476 of bank 1. The first damage leaves 24 entries
  // of bank 0 in neither list; the second makes a block one entry too long, so that it overlaps
  // the free rest.
  for (const auto& damage : {Mox::make<EntryBlock>(0, 0, 1000), Mox::make<EntryBlock>(1, 0, 477)}) {
    // The key of a block does not depend on its length, so the damaged block finds the intact one
    // and then replaces it.
    const auto intact = record->allocList(damage->hash());
    record->allocListIs(damage);
    EXPECT_EQ(manager.handleVerify(), failure);
    record->allocListIs(intact);
    EXPECT_EQ(Mox::invokeOperation(manager, "handleVerify"), "success");
  }
  // The replies still name entries of this FAP, but its record is gone.
  manager.fapDel(arad);
  EXPECT_EQ(manager.handleVerify(), failure);
}

TEST_F(EntryManager, Dumps) {
  obtain(arad, 256, wideDb);
  DbSm& manager = *managers[wideDb];
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Nothing reads the pipe until both dumps are written, so together they must fit into its
  // buffer.
  manager.printInfo(true, ends[1]);
  // The 256 wide entries count once for each bank of their pair, hence 512.
  EXPECT_EQ(manager.printTcamForArad(ends[1], manager.fap(arad), "IPv6", true), 512u);
  // The reader meets the end of the data only when the writing end is closed.
  close(ends[1]);
  EXPECT_EQ(Runtime::readAll(ends[0]),
            "Entry Management for dbIp6Pacl: \n"
            "  Arad0, No Of Free Entries: 768\n"
            "    Free List: 1\n"
            "  Bank\tOffset\t   No of Entries\n"
            "     0\t   256\t             768\n"
            "    Free List total rules: 768\n"
            "    Alloc  List: 1\n"
            "  Bank\tOffset\t   No of Entries\n"
            "     0\t     0\t             256\n"
            "    Alloc List total rules: 256\n"
            "\n  Requests/Replies: \n"
            "                Id\t    dbType\tFapName\t   No of Entries\n"
            "  0000000000000001\t         6\tArad0\t             256 <- Req\n"
            "  0000000000000001\t         6\tArad0\t             256 -> Rep\n"
            "            Bank\tOffset\t   No of Entries\n"
            "               0\t     0\t             256\n"
            " \n"
            "   0, 1\t   256\t              25\t            IPv6\n");
  close(ends[0]);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
