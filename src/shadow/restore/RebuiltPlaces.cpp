/*
 * Remembers, by FAP and database, the key rows and action words held at each place, so that a
 * feature built anew can get back the places whose contents match its own. `noteIs` fills the
 * record and a hash index over first rows. `take` finds a matching run through that index, checks
 * it row by row and removes it, while `holdsAlready` makes the same comparison against places
 * already granted and removes nothing. The remaining methods query or trim what is left. The index
 * is only a hint: the rows decide.
 */
#include "shadow/restore/RebuiltPlaces.h"

#include <functional>
#include <string_view>

#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

// Hashes the row's bytes in place, so `sizeof row` must cover the words themselves; a row type
// that kept them elsewhere would break this.
size_t hashOf(const EntryRows::Row& row) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(row.data()), sizeof row));
}

// Packs bank and offset into one ordered number: bank 3, offset 5 gives 0x30005. Neighbouring
// offsets are neighbouring numbers, which the run arithmetic below relies on.
U32 placeOf(Entry entry) { return U32{entry.bankNo} << 16 | entry.offset; }

}  // namespace

void RebuiltPlaces::noteIs(FapId fapId, AradTcam::Database db, Entry entry,
                           const std::array<EntryRows, 2>& rows,
                           const TcamImages::ActionWords& actions) {
  OnFap& noted = byFap_[{fapId, db}];
  noted.rows[placeOf(entry)] = {rows, actions};
  noted.byFirstRow.emplace(hashOf(rows[0].value), placeOf(entry));
}

bool RebuiltPlaces::holdsEntry(const OnFap& noted, U32 place, const TcamImages& images,
                               const TcamHwEntry* key, U32 ruleId,
                               const ActsAsHeld& actsAsHeld) const {
  const auto held = noted.rows.find(place);
  // A null key stands for a gap, which matches only a place where nothing is noted.
  if (!key) return held == noted.rows.end();
  if (held == noted.rows.end()) return false;
  for (U32 half = 0; half < images.keyBanks(); ++half) {
    if (held->second.rows[half] != images.rowsOf(*key, half)) return false;
  }
  // Actions are left to the caller's judgement, asked only once the key rows of each bank agree.
  return actsAsHeld(ruleId, held->second.actions);
}

bool RebuiltPlaces::holdsRun(const OnFap& noted, U32 first, const TcamImages& images,
                             const std::vector<Mox::Ptr<TcamHwEntry>>& keys, U16 nofEntries,
                             const ActsAsHeld& actsAsHeld) const {
  // Keeps the run inside one bank, as `first + i` would otherwise carry into the bank number. From
  // offset 0xFFFE two entries fit, three do not.
  if ((first & 0xFFFF) + nofEntries > 0x10000) return false;
  for (U32 i = 0; i < nofEntries; ++i) {
    // Positions past the last key count as gaps, so the tail of the run must be empty too.
    const TcamHwEntry* key = i < keys.size() ? keys[i].ptr() : nullptr;
    if (!holdsEntry(noted, first + i, images, key, i, actsAsHeld)) return false;
  }
  return true;
}

bool RebuiltPlaces::holdsAlready(FapId fapId, AradTcam::Database db, const TcamImages& images,
                                 const std::vector<Mox::Ptr<TcamHwEntry>>& keys,
                                 const Entries& entries, const ActsAsHeld& actsAsHeld) const {
  const auto found = byFap_.find({fapId, db});
  if (found == byFap_.end()) return false;
  // Runs on across the blocks, so the keys are matched to the granted places in map order as one
  // sequence.
  U32 i = 0;
  for (const auto& [place, block] : entries.entry()) {
    for (U32 offset = 0; offset < block->nofEntries(); ++offset, ++i) {
      const TcamHwEntry* key = i < keys.size() ? keys[i].ptr() : nullptr;
      if (!holdsEntry(found->second, place + offset, images, key, i, actsAsHeld)) return false;
    }
  }
  // Keys left over without a place mean no match: blocks of 4 and 2 cannot hold 7 keys.
  return i >= keys.size();
}

std::optional<U32> RebuiltPlaces::take(FapId fapId, AradTcam::Database db, const TcamImages& images,
                                       const std::vector<Mox::Ptr<TcamHwEntry>>& keys,
                                       U16 nofEntries, const ActsAsHeld& actsAsHeld) {
  const auto found = byFap_.find({fapId, db});
  if (found == byFap_.end() || keys.size() > nofEntries) return std::nullopt;
  OnFap& noted = found->second;
  // Leading gaps have no row to hash, so the search starts from the first real key. Keys that are
  // all null find nothing.
  U32 lead = 0;
  while (lead < keys.size() && !keys[lead]) ++lead;
  if (lead == keys.size()) return std::nullopt;

  const auto [begin, end] =
      noted.byFirstRow.equal_range(hashOf(images.rowsOf(*keys[lead], 0).value));
  for (auto candidate = begin; candidate != end; ++candidate) {
    // With a lead of 2, a candidate at 0x30005 starts its run at 0x30003; one at offset 1 would
    // borrow from the bank number, so it is skipped.
    if ((candidate->second & 0xFFFF) < lead) continue;
    const U32 first = candidate->second - lead;
    if (!holdsRun(noted, first, images, keys, nofEntries, actsAsHeld)) continue;
    // Taken places are erased so that no second caller gets them.
    for (U32 i = 0; i < nofEntries; ++i) noted.rows.erase(first + i);
    // The hash index keeps places that are gone; a lookup checks the rows first.
    TRACE(5, " fap ", fapId, " gives back the run of ", nofEntries, " entries at bank ",
          first >> 16, " offset ", first & 0xFFFF);
    // This ends the life of `noted` and the candidate iterators, so only the return may follow.
    if (noted.rows.empty()) byFap_.erase(found);
    return first;
  }
  return std::nullopt;
}

std::optional<U32> RebuiltPlaces::lastLeft(FapId fapId, AradTcam::Database db) const {
  const auto found = byFap_.find({fapId, db});
  if (found == byFap_.end() || found->second.rows.empty()) return std::nullopt;
  // The map is ordered by place, so this is the highest offset in the highest bank left.
  return found->second.rows.rbegin()->first;
}

bool RebuiltPlaces::heldAt(FapId fapId, AradTcam::Database db, U32 place) const {
  const auto found = byFap_.find({fapId, db});
  return found != byFap_.end() && found->second.rows.contains(place);
}

bool RebuiltPlaces::overlaps(FapId fapId, AradTcam::Database db, const Entries& entries) const {
  const auto found = byFap_.find({fapId, db});
  if (found == byFap_.end()) return false;
  const std::map<U32, Noted>& rows = found->second.rows;
  for (const auto& [place, block] : entries.entry()) {
    // Only the first noted place at or after the block's start needs checking. A block of 8 at
    // 0x30010 ends before 0x30018, so an entry there does not overlap.
    const auto next = rows.lower_bound(place);
    if (next != rows.end() && next->first < place + block->nofEntries()) return true;
  }
  return false;
}

// Lists, highest place first, the noted places that lie in `granted` or carry the label by which
// `labelled` differs from `blank`.
std::vector<U32> RebuiltPlaces::heldFor(FapId fapId, AradTcam::Database db,
                                        const TcamImages& images, const TcamHwEntry& blank,
                                        const TcamHwEntry& labelled, const Entries& granted) const {
  std::vector<U32> places;
  const auto found = byFap_.find({fapId, db});
  if (found == byFap_.end()) return places;
  std::array<EntryRows, 2> with, without;
  for (U32 half = 0; half < images.keyBanks(); ++half) {
    with[half] = images.rowsOf(labelled, half);
    without[half] = images.rowsOf(blank, half);
  }
  const auto selected = [&](const Noted& noted) {
    for (U32 half = 0; half < images.keyBanks(); ++half) {
      const EntryRows& held = noted.rows[half];
      for (size_t word = 0; word < held.value.size(); ++word) {
        // The bits in which the two sample keys differ form the field to compare. If values 0x00
        // and 0x05 have masks 0x00 and 0x0F, the field is 0x0F: with an equal mask, a held value
        // of 0x35 is selected and 0x34 is not.
        const U32 field = (with[half].value[word] ^ without[half].value[word]) |
                          (with[half].mask[word] ^ without[half].mask[word]);
        const U32 differs =
            (held.value[word] ^ with[half].value[word]) | (held.mask[word] ^ with[half].mask[word]);
        if (differs & field) return false;
      }
    }
    return true;
  };
  const auto inGranted = [&](U32 place) {
    for (const auto& [first, block] : granted.entry()) {
      if (place >= first && place < first + block->nofEntries()) return true;
    }
    return false;
  };
  for (auto held = found->second.rows.rbegin(); held != found->second.rows.rend(); ++held) {
    if (inGranted(held->first) || selected(held->second)) places.push_back(held->first);
  }
  return places;
}

void RebuiltPlaces::forget(FapId fapId, AradTcam::Database db, const std::vector<U32>& places) {
  const auto found = byFap_.find({fapId, db});
  if (found == byFap_.end()) return;
  // Places that are not noted are ignored.
  for (U32 place : places) found->second.rows.erase(place);
  if (found->second.rows.empty()) byFap_.erase(found);
}

void RebuiltPlaces::keepOnly(const std::function<bool(FapId, AradTcam::Database)>& kept) {
  std::erase_if(byFap_, [&](const auto& one) { return !kept(one.first.first, one.first.second); });
}

}  // namespace Hardware::Vorn::AradAcl
