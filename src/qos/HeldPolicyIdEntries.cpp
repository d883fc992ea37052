/*
 * Keeps the TCAM entries that a policy id selected through a warm start allocated, one request for
 * each entry, in the order found and indexed by a hash of the first value row. An owner that is
 * built again looks up its keys there: a run that matches is handed back as blocks, and otherwise
 * its request is placed after the last held entry. `eraseHeld` and `eraseRest` clear what nobody
 * took back from the shadow. A request id of 0 marks an entry that is gone; its slot stays until
 * `eraseRest`, so that the positions in the index remain valid.
 */
#include "qos/HeldPolicyIdEntries.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "common/AradAclCommonData.h"
#include "entrymgr/EntryRequest.h"
#include "model/Enums.h"
#include "shadow/TcamImages.h"
#include "shadow/restore/Leftovers.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {
namespace {

// Hashes the bytes of the row as they lie in memory. Different rows may share a hash, so a hit
// only names a candidate, and `heldRun` compares the keys themselves.
size_t hashOf(const EntryRows::Row& row) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(row.data()), sizeof row));
}

// The bank goes above the low 16 bits and the offset into them: bank 3, offset 5 gives 0x30005.
// Places therefore compare by bank first.
U32 placeOf(const Entry& entry) { return U32{entry.bankNo} << 16 | entry.offset; }

/// Gathers entries, given in order, into blocks of consecutive entries of one bank.
class Blocks {
 public:
  // An entry joins the open block only if it follows directly in the same bank. Offsets 10, 11 and
  // 13 of bank 2 give one block of two at 10 and one of one at 13.
  void add(const Entry& entry) {
    if (start_ && (entry.bankNo != start_->bankNo || entry.offset != start_->offset + count_)) {
      close();
    }
    if (!start_) start_ = entry;
    ++count_;
  }
  /// Null where none was added.
  Mox::Ptr<Entries> take() {
    // The last block is still open here; without this it would be lost.
    close();
    return entries_->entrys() ? entries_ : nullptr;
  }

 private:
  void close() {
    if (start_) entries_->extendBy(Mox::make<EntryBlock>(start_->bankNo, start_->offset, count_));
    start_.reset();
    count_ = 0;
  }

  Mox::Ptr<Entries> entries_ = Mox::make<Entries>();
  std::optional<Entry> start_;
  U16 count_ = 0;
};

}  // namespace

// `roomAfter` must be set, as `placeBeside` and `placeAround` call it unchecked;
// `roomWithFreeBanks` may be left empty.
HeldPolicyIdEntries::HeldPolicyIdEntries(Mox::Ptr<AradAclCommonData> aacd,
                                         Mox::Ptr<EntryRequest> requests,
                                         Mox::Ptr<EntryReply> replies, RoomAfter roomAfter,
                                         RoomWithFreeBanks roomWithFreeBanks)
    : aacd_(std::move(aacd)),
      requests_(std::move(requests)),
      replies_(std::move(replies)),
      roomAfter_(std::move(roomAfter)),
      roomWithFreeBanks_(std::move(roomWithFreeBanks)) {}

// Each entry gets a request of its own, so that it can be let go whatever run it turns out to
// belong to. The order of `found` is kept, and runs, blocks and `lastHeld` rest on it.
void HeldPolicyIdEntries::hold(const PolicyIdEntries& found, AclFeature feature) {
  for (const auto& [where, entries] : found) {
    const auto& [fapId, db] = where;
    const TcamImages images(*aacd_, fapId, db);
    InDatabase& held = held_[where];
    for (const Entry& entry : entries) {
      const U32 id = requests_->newRequestId();
      const auto one = Mox::make<Entries>();
      one->extendBy(Mox::make<EntryBlock>(entry.bankNo, entry.offset, U16{1}));
      requests_->requestIs(id, db, feature, fapId, nullFapPortId, U16{1}, one);
      // The size before the append is the position that the entry is about to get, so this must
      // come before the `push_back`.
      held.byFirstRow.emplace(hashOf(images.firstValueRow(entry)),
                              static_cast<U32>(held.entries.size()));
      held.entries.push_back({entry, id});
    }
    TRACE(5, " holding ", entries.size(), " entries selected by a policy id in ", db, " on fap ",
          fapId);
  }
}

// With two keys and `nofEntries` 4, the first two entries of the run must hold the keys, and the
// next two only make up the number.
std::optional<std::vector<U32>> HeldPolicyIdEntries::heldRun(
    FapId fapId, AradTcam::Database db, const InDatabase& held, U32 first,
    const std::vector<Mox::Ptr<TcamHwEntry>>& keys, U32 nofEntries,
    const HoldsActions& holdsActions, const Belongs& belongs) const {
  const TcamImages images(*aacd_, fapId, db);
  std::vector<U32> positions;
  std::vector<Entry> entries;
  for (U32 at = first; at < held.entries.size() && positions.size() < nofEntries; ++at) {
    const Held& one = held.entries[at];
    // Asked before the request is looked at, so that an entry of another owner is passed over even
    // when it is already taken, while a taken one of this owner ends the run.
    if (belongs && !belongs(one.entry)) continue;
    const size_t i = positions.size();
    if (!one.request) return std::nullopt;
    if (i < keys.size() && !images.holdsKey(one.entry, keys[i].ptr())) return std::nullopt;
    positions.push_back(at);
    entries.push_back(one.entry);
  }
  // `holdsActions` is asked last and sees a full run of `nofEntries`, never a part of one.
  if (positions.size() < nofEntries || !holdsActions(entries)) return std::nullopt;
  return positions;
}

// Tries each held entry whose first row hashes like the first key until one begins a whole run.
// `keys` must not be empty; both callers check that.
std::optional<std::vector<U32>> HeldPolicyIdEntries::findRun(
    FapId fapId, AradTcam::Database db, const InDatabase& held,
    const std::vector<Mox::Ptr<TcamHwEntry>>& keys, U32 nofEntries,
    const HoldsActions& holdsActions, const Belongs& belongs) const {
  const TcamImages images(*aacd_, fapId, db);
  const auto [begin, end] =
      held.byFirstRow.equal_range(hashOf(images.firstValueRow(keys[0].ptr())));
  std::optional<std::vector<U32>> run;
  for (auto candidate = begin; candidate != end && !run; ++candidate) {
    run = heldRun(fapId, db, held, candidate->second, keys, nofEntries, holdsActions, belongs);
  }
  return run;
}

bool HeldPolicyIdEntries::holdsRun(FapId fapId, AradTcam::Database db,
                                   const std::vector<Mox::Ptr<TcamHwEntry>>& keys,
                                   const Belongs& belongs) const {
  const auto found = held_.find({fapId, db});
  if (found == held_.end() || keys.empty()) return false;
  // Only the keys count here, so any actions will do and the run is as long as `keys`.
  const auto anyActions = [](const std::vector<Entry>&) { return true; };
  return findRun(fapId, db, found->second, keys, U32(keys.size()), anyActions, belongs).has_value();
}

Mox::Ptr<Entries> HeldPolicyIdEntries::takeMatching(FapId fapId, AradTcam::Database db,
                                                    const std::vector<Mox::Ptr<TcamHwEntry>>& keys,
                                                    U32 nofEntries,
                                                    const HoldsActions& holdsActions,
                                                    const Belongs& belongs) {
  const auto found = held_.find({fapId, db});
  // `heldRun` stops at `nofEntries`, so further keys would go uncompared.
  if (found == held_.end() || keys.empty() || keys.size() > nofEntries) return nullptr;
  InDatabase& held = found->second;
  const auto run = findRun(fapId, db, held, keys, nofEntries, holdsActions, belongs);
  if (!run) return nullptr;

  Blocks blocks;
  for (U32 at : *run) {
    blocks.add(held.entries[at].entry);
    const U32 id = std::exchange(held.entries[at].request, 0);
    // The reply gives up the entries before its request is deleted, so that they stay allocated
    // for the request that adopts them. `eraseOne` leaves this step out, as its entries are to be
    // let go.
    if (const auto reply = replies_->reply(id)) reply->entriesIs(nullptr);
    requests_->requestDel(id);
  }
  TRACE(5, " fap ", fapId, " db ", db, " gives back ", nofEntries, " held entries from ",
        held.entries[run->front()].entry);
  return blocks.take();
}

// `belongs` must be set here, as in `countHeld`, `takeAll` and `eraseHeld`; an unset one is
// accepted only where the type is tested first, as in `lastHeld`.
bool HeldPolicyIdEntries::holdsAny(FapId fapId, AradTcam::Database db,
                                   const std::function<bool(const Entry&)>& belongs) const {
  const auto found = held_.find({fapId, db});
  if (found == held_.end()) return false;
  return std::ranges::any_of(found->second.entries,
                             [&](const Held& one) { return one.request && belongs(one.entry); });
}

U32 HeldPolicyIdEntries::countHeld(FapId fapId, AradTcam::Database db,
                                   const std::function<bool(const Entry&)>& belongs) const {
  const auto found = held_.find({fapId, db});
  if (found == held_.end()) return 0;
  return static_cast<U32>(std::ranges::count_if(
      found->second.entries, [&](const Held& one) { return one.request && belongs(one.entry); }));
}

// Compares neither keys nor actions: whatever `belongs` accepts is given back.
Mox::Ptr<Entries> HeldPolicyIdEntries::takeAll(FapId fapId, AradTcam::Database db,
                                               const std::function<bool(const Entry&)>& belongs) {
  const auto found = held_.find({fapId, db});
  if (found == held_.end()) return nullptr;
  Blocks blocks;
  for (Held& one : found->second.entries) {
    if (!one.request || !belongs(one.entry)) continue;
    blocks.add(one.entry);
    const U32 id = std::exchange(one.request, 0);
    if (const auto reply = replies_->reply(id)) reply->entriesIs(nullptr);
    requests_->requestDel(id);
  }
  const auto entries = blocks.take();
  if (!entries) return nullptr;
  TRACE(5, " fap ", fapId, " db ", db, " gives back ", entries->entrys(),
        " blocks of held entries");
  return entries;
}

Mox::Ptr<Entries> HeldPolicyIdEntries::takeOrPlaceBeside(
    U32 id, FapId fapId, AradTcam::Database db, const std::vector<Mox::Ptr<TcamHwEntry>>& keys,
    U32 nofEntries, const HoldsActions& holdsActions, const Belongs& belongs) {
  if (const auto own = takeMatching(fapId, db, keys, nofEntries, holdsActions, belongs)) {
    requests_->adoptsIs(id);
    return own;
  }
  // One that changed lies after the old entries, which hide it until they are erased: an entry
  // that the chip found first would be found while it is still being written.
  if (const auto place = placeBeside(fapId, db, nofEntries)) requests_->placeAfterIs(id, *place);
  return nullptr;
}

std::optional<U32> HeldPolicyIdEntries::lastHeld(FapId fapId, AradTcam::Database db,
                                                 const Belongs& belongs) const {
  const auto found = held_.find({fapId, db});
  if (found == held_.end()) return std::nullopt;
  const auto& entries = found->second.entries;
  // Searches from the back, so the first hit is the last entry in the order of `hold`.
  const auto last = std::ranges::find_if(entries.rbegin(), entries.rend(), [&](const Held& one) {
    return one.request != 0 && (!belongs || belongs(one.entry));
  });
  if (last == entries.rend()) return std::nullopt;
  return placeOf(last->entry);
}

std::optional<U32> HeldPolicyIdEntries::placeBeside(FapId fapId, AradTcam::Database db,
                                                    U32 nofEntries) const {
  // Asked without `belongs`, so the place lies after the held entries of all owners.
  const auto last = lastHeld(fapId, db);
  if (!last || !roomAfter_(fapId, db, *last, nofEntries, false)) return std::nullopt;
  return last;
}

bool HeldPolicyIdEntries::lacksRoomBeside(FapId fapId, AradTcam::Database db,
                                          U32 nofEntries) const {
  // False also where nothing is held, so it does not by itself say that there is room.
  return lastHeld(fapId, db) && !placeBeside(fapId, db, nofEntries);
}

std::optional<U32> HeldPolicyIdEntries::placeAround(FapId fapId, AradTcam::Database db,
                                                    U32 nofEntries) const {
  const auto last = lastHeld(fapId, db);
  // The place is still that of the last entry, even if the room lies before it; `true` widens only
  // the search.
  if (!last || !roomAfter_(fapId, db, *last, nofEntries, true)) return std::nullopt;
  return last;
}

void HeldPolicyIdEntries::eraseOne(FapId fapId, AradTcam::Database db, U32 keyBanks, Held& one,
                                   std::set<U8>& banks) {
  erasePolicyIdEntry(*aacd_, fapId, db, one.entry);
  // A wide key lies at one offset across consecutive banks: bank 4 with `keyBanks` 2 adds banks 4
  // and 5.
  for (U32 half = 0; half < keyBanks; ++half) {
    banks.insert(static_cast<U8>(one.entry.bankNo + half));
  }
  requests_->requestDel(std::exchange(one.request, 0));
}

std::map<FapId, std::set<U8>> HeldPolicyIdEntries::eraseRest(const Keeps& keeps) {
  std::map<FapId, std::set<U8>> erased;
  // The old map is moved out and walked while the kept entries go into the emptied `held_`.
  for (auto& [where, held] : std::exchange(held_, {})) {
    const auto& [fapId, db] = where;
    const TcamImages images(*aacd_, fapId, db);
    const U32 keyBanks = images.keyBanks();
    InDatabase kept;
    for (Held& one : held.entries) {
      if (!one.request) continue;
      if (!keeps || !keeps(fapId, one.entry)) {
        eraseOne(fapId, db, keyBanks, one, erased[fapId]);
        continue;
      }
      // Taken slots are dropped here, so positions change and the index is built anew.
      kept.byFirstRow.emplace(hashOf(images.firstValueRow(one.entry)),
                              static_cast<U32>(kept.entries.size()));
      kept.entries.push_back(one);
    }
    // A database with nothing kept gets no record, which lets `holdsOn` and `empty` turn to false.
    if (!kept.entries.empty()) held_.emplace(where, std::move(kept));
  }
  return erased;
}

Mox::Ptr<Entries> HeldPolicyIdEntries::eraseHeld(FapId fapId, AradTcam::Database db,
                                                 const Belongs& belongs) {
  const auto found = held_.find({fapId, db});
  if (found == held_.end()) return nullptr;
  const U32 keyBanks = TcamImages(*aacd_, fapId, db).keyBanks();
  Blocks blocks;
  // Filled by `eraseOne` but not passed on: the caller erases by blocks.
  std::set<U8> banks;
  for (Held& one : found->second.entries) {
    if (!one.request || !belongs(one.entry)) continue;
    blocks.add(one.entry);
    eraseOne(fapId, db, keyBanks, one, banks);
  }
  const auto entries = blocks.take();
  if (entries) TRACE(5, " fap ", fapId, " db ", db, " erases ", entries->entrys(), " held blocks");
  return entries;
}

}  // namespace Hardware::Vorn::AradAcl
