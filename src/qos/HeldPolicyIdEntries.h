#pragma once

// Entries selected by a policy id through a warm start: those of the QoS maps selected so, and of
// the egress IPv6 ACLs of ports. They have no record: their owners are built again, and the chips
// go on marking or filtering by the old entries meanwhile. An owner that is built again as it was
// takes back its own entries, which are then written with what they hold; one that changed is
// built beside them and finds its packets once they are erased.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "entrymgr/Entries.h"
#include "model/Enums.h"
#include "mox/Ptr.h"
#include "shadow/restore/Leftovers.h"
#include "vorn/Ids.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class EntryReply;
class EntryRequest;
class TcamHwEntry;

class HeldPolicyIdEntries : public Mox::PtrInterface {
 public:
  /// Whether a request of `nofEntries` in the database on the FAP finds room after `place`, or
  /// with `beforeToo` anywhere in the banks that the database holds there (`DbSm::roomAfter`).
  using RoomAfter = std::function<bool(FapId fapId, AradTcam::Database db, U32 place,
                                       U32 nofEntries, bool beforeToo)>;
  /// Whether such a request finds room now with the banks that nobody holds on the FAP too
  /// (`DbSm::roomWithFreeBanks`).
  using RoomWithFreeBanks = std::function<bool(FapId fapId, AradTcam::Database db, U32 nofEntries)>;
  /// Whether the entries, in order, hold the actions that their owner would write there.
  using HoldsActions = std::function<bool(const std::vector<Entry>& entries)>;
  /// Whether a held entry is one of an owner's; unset, every entry may be.
  using Belongs = std::function<bool(const Entry& entry)>;

  HeldPolicyIdEntries(Mox::Ptr<AradAclCommonData> aacd, Mox::Ptr<EntryRequest> requests,
                      Mox::Ptr<EntryReply> replies, RoomAfter roomAfter,
                      RoomWithFreeBanks roomWithFreeBanks = {});

  /// Holds the entries found, each by a request of `feature` that nothing owns, so that nothing
  /// else is placed over it.
  void hold(const PolicyIdEntries& found, AclFeature feature);
  bool empty() const { return held_.empty(); }
  bool holdsOn(FapId fapId, AradTcam::Database db) const { return held_.contains({fapId, db}); }

  /// For request `id` of an owner built again: the held entries that hold its `keys`, which the
  /// request is then to adopt, as `takeMatching` gives them; else null, and the request is to lie
  /// after what is still held there (`placeBeside`), where there is room.
  Mox::Ptr<Entries> takeOrPlaceBeside(U32 id, FapId fapId, AradTcam::Database db,
                                      const std::vector<Mox::Ptr<TcamHwEntry>>& keys,
                                      U32 nofEntries, const HoldsActions& holdsActions,
                                      const Belongs& belongs = {});

  /// The held entries of the database on the FAP that hold `keys` (a null key: an invalid entry)
  /// and the map's actions one after the other, with as many more after them as make `nofEntries`;
  /// they are held no more, but stay allocated for the request that is filed with them next, which
  /// is to adopt them (`EntryRequest::adoptsIs`). Null when no such run is held, or where
  /// `holdsActions` says no. With `belongs`, the run is of the owner's entries only: those of
  /// others between them, which an owner written around them leaves, are passed over.
  Mox::Ptr<Entries> takeMatching(FapId fapId, AradTcam::Database db,
                                 const std::vector<Mox::Ptr<TcamHwEntry>>& keys, U32 nofEntries,
                                 const HoldsActions& holdsActions, const Belongs& belongs = {});
  /// Whether the database on the FAP holds, of the entries that `belongs` takes, a run that holds
  /// `keys` one after the other, as `takeMatching` would take it; nothing is taken.
  bool holdsRun(FapId fapId, AradTcam::Database db, const std::vector<Mox::Ptr<TcamHwEntry>>& keys,
                const Belongs& belongs) const;
  /// Whether entries that `belongs` takes for an owner's are still held in the database on the FAP.
  bool holdsAny(FapId fapId, AradTcam::Database db,
                const std::function<bool(const Entry&)>& belongs) const;
  /// How many of those are still held.
  U32 countHeld(FapId fapId, AradTcam::Database db,
                const std::function<bool(const Entry&)>& belongs) const;
  /// All of those, in the blocks in which they lie, taken as `takeMatching` takes a run: the
  /// request that is filed with them next is to adopt them. Null when none is held.
  Mox::Ptr<Entries> takeAll(FapId fapId, AradTcam::Database db,
                            const std::function<bool(const Entry&)>& belongs);
  /// Where a map that changed is to lie in the database on the FAP: after the last entry that is
  /// still held there, as `EntryRequest::placeAfter` takes it. None where nothing is held, or where
  /// there is no room after it.
  std::optional<U32> placeBeside(FapId fapId, AradTcam::Database db, U32 nofEntries) const;
  /// Whether entries are still held in the database on the FAP, and `nofEntries` more find no room
  /// after them.
  bool lacksRoomBeside(FapId fapId, AradTcam::Database db, U32 nofEntries) const;
  /// The place of the last entry still held in the database on the FAP, of those that `belongs`
  /// takes if set; none where none is.
  std::optional<U32> lastHeld(FapId fapId, AradTcam::Database db,
                              const Belongs& belongs = {}) const;
  /// For such a request: the last held entry, as `EntryRequest::placeAfter` takes it, where the
  /// banks that the database holds on the FAP have room for it before the held entries too, or
  /// between them (`EntryRequest::placeBeforeToo`). None where they have not.
  std::optional<U32> placeAround(FapId fapId, AradTcam::Database db, U32 nofEntries) const;
  /// Whether such a request, without room around the held entries, finds it in a bank that the
  /// database takes from those that nobody holds on the FAP.
  bool roomInAnotherBank(FapId fapId, AradTcam::Database db, U32 nofEntries) const {
    return roomWithFreeBanks_ && roomWithFreeBanks_(fapId, db, nofEntries);
  }
  /// Whether a held entry of the FAP is to stay held past `eraseRest`.
  using Keeps = std::function<bool(FapId fapId, const Entry& entry)>;
  /// Erases in the shadow what is still held, but for what `keeps` takes, and lets it go. Gives
  /// the banks of each FAP where it erased, for the chips to copy.
  std::map<FapId, std::set<U8>> eraseRest(const Keeps& keeps = {});
  /// Erases in the shadow the entries held in the database on the FAP that `belongs` takes, those
  /// of an owner that is to take none of them back, and lets them go. Gives them in the blocks in
  /// which they lie, for the chip to erase; null where none is held.
  Mox::Ptr<Entries> eraseHeld(FapId fapId, AradTcam::Database db, const Belongs& belongs);

 private:
  struct Held {
    Entry entry;
    /// 0 once the entry is taken.
    U32 request;
  };
  struct InDatabase {
    std::vector<Held> entries;
    /// The positions in `entries` by the first value row of what the entry holds.
    std::unordered_multimap<size_t, U32> byFirstRow;
  };

  /// The positions in `held` of the first run that `takeMatching` would take; none for none.
  std::optional<std::vector<U32>> findRun(FapId fapId, AradTcam::Database db,
                                          const InDatabase& held,
                                          const std::vector<Mox::Ptr<TcamHwEntry>>& keys,
                                          U32 nofEntries, const HoldsActions& holdsActions,
                                          const Belongs& belongs) const;
  /// The positions in `held` of the run that begins at `first`, or none where it is not one.
  std::optional<std::vector<U32>> heldRun(FapId fapId, AradTcam::Database db,
                                          const InDatabase& held, U32 first,
                                          const std::vector<Mox::Ptr<TcamHwEntry>>& keys,
                                          U32 nofEntries, const HoldsActions& holdsActions,
                                          const Belongs& belongs) const;

  /// Erases the held entry in the shadow and lets its request go; adds the banks that it lies in.
  void eraseOne(FapId fapId, AradTcam::Database db, U32 keyBanks, Held& one, std::set<U8>& banks);

  Mox::Ptr<AradAclCommonData> aacd_;
  Mox::Ptr<EntryRequest> requests_;
  Mox::Ptr<EntryReply> replies_;
  RoomAfter roomAfter_;
  RoomWithFreeBanks roomWithFreeBanks_;
  std::map<std::pair<FapId, AradTcam::Database>, InDatabase> held_;
};

}  // namespace Hardware::Vorn::AradAcl
