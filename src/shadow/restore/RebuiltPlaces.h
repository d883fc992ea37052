#pragma once

// Where the features that a warm start builds anew (PBR, tap aggregation, the egress IPv6 ACLs of
// ports) had their entries. The engines build them again in an order of their own, not in the one
// in which they first asked for entries, so a unit that took the first free entries would lie where
// another unit's entries lay, and the chips would find its keys beside the other's actions, or the
// other's keys gone, until both are written. A unit whose keys are those that lay in a run of
// entries before the start asks for that run again (`EntryRequest::placeAtIs`), and writes what
// the chips hold. One whose actions changed meanwhile does not: the chip takes an entry's action
// words one after the other, so written again in place its packets would meet a mix of the old
// action and the new. It lies after the old entries, which decide until they are erased. The
// actions are noted with the keys, since the restore erases both from the shadow before the units
// are built.

#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "entrymgr/Entries.h"
#include "mox/Ptr.h"
#include "shadow/TcamImages.h"
#include "vorn/Ids.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

class TcamHwEntry;

class RebuiltPlaces : public Mox::PtrInterface {
 public:
  /// What the shadow held at `entry` of the database's banks before the start, its second bank's
  /// too for a 320-bit key, and its action words.
  void noteIs(FapId fapId, AradTcam::Database db, Entry entry, const std::array<EntryRows, 2>& rows,
              const TcamImages::ActionWords& actions);
  bool empty() const { return byFap_.empty(); }

  /// Whether the rule of the index, written over an entry whose action words are `held`, leaves
  /// every packet that meets it with the result that it had.
  using ActsAsHeld = std::function<bool(U32 ruleId, const TcamImages::ActionWords& held)>;
  /// The place (`EntryBlock::hash`) of the first of `nofEntries` consecutive entries of one bank of
  /// the database that held `keys` in order, as `images` encodes them (a null key: no rule), with
  /// actions that each key's rule `actsAsHeld`, and no entry after the keys; none where no run did.
  /// A run is given once.
  std::optional<U32> take(FapId fapId, AradTcam::Database db, const TcamImages& images,
                          const std::vector<Mox::Ptr<TcamHwEntry>>& keys, U16 nofEntries,
                          const ActsAsHeld& actsAsHeld);
  /// Whether `entries`, in order, are noted with what `keys` and their rules would write there: a
  /// unit that a warm start writes there again, unchanged, changes nothing that the chips find.
  bool holdsAlready(FapId fapId, AradTcam::Database db, const TcamImages& images,
                    const std::vector<Mox::Ptr<TcamHwEntry>>& keys, const Entries& entries,
                    const ActsAsHeld& actsAsHeld) const;
  /// The last noted entry of the database on the FAP that no run taken holds; none where there is
  /// none. What changed meanwhile lies after it, behind the old entries that the chips still hold.
  std::optional<U32> lastLeft(FapId fapId, AradTcam::Database db) const;
  /// Whether the chips may still find at `place` an entry noted there that no run taken holds:
  /// until the end of the restore erases it, a unit written over it would be met half written.
  bool heldAt(FapId fapId, AradTcam::Database db, U32 place) const;
  /// Whether some entry of `entries` is `heldAt`.
  bool overlaps(FapId fapId, AradTcam::Database db, const Entries& entries) const;
  /// The places `heldAt` whose keys agree with `labelled` in every bit in which it differs from
  /// `blank`, both encoded (the fields by which a unit's interfaces select its entries: its old
  /// version), and those `heldAt` within `granted` (what it would write over), last first.
  std::vector<U32> heldFor(FapId fapId, AradTcam::Database db, const TcamImages& images,
                           const TcamHwEntry& blank, const TcamHwEntry& labelled,
                           const Entries& granted) const;
  /// The chips no longer hold the places: whoever takes them may write them.
  void forget(FapId fapId, AradTcam::Database db, const std::vector<U32>& places);
  /// The chips no longer hold the places of the databases that `kept` does not name.
  void keepOnly(const std::function<bool(FapId, AradTcam::Database)>& kept);

 private:
  struct Noted {
    std::array<EntryRows, 2> rows;
    TcamImages::ActionWords actions;
  };
  struct OnFap {
    /// By place.
    std::map<U32, Noted> rows;
    /// The places by a hash of their first value row.
    std::unordered_multimap<size_t, U32> byFirstRow;
  };

  bool holdsEntry(const OnFap& noted, U32 place, const TcamImages& images, const TcamHwEntry* key,
                  U32 ruleId, const ActsAsHeld& actsAsHeld) const;
  bool holdsRun(const OnFap& noted, U32 first, const TcamImages& images,
                const std::vector<Mox::Ptr<TcamHwEntry>>& keys, U16 nofEntries,
                const ActsAsHeld& actsAsHeld) const;

  std::map<std::pair<FapId, AradTcam::Database>, OnFap> byFap_;
};

}  // namespace Hardware::Vorn::AradAcl
