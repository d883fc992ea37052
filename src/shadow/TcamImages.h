#pragma once

// The road of TCAM entries: into the shadow's bank images, and from there to the chip by DMA.

#include <span>
#include <vector>

#include "chip/cmdring/TcamLineFormat.h"
#include "entrymgr/Entries.h"
#include "mox/Ptr.h"
#include "shadow/HwShadowFormat.h"
#include "vorn/Ids.h"
#include "vorn/Tcam.h"

namespace SchanAccel {
class SchanCmds;
}

namespace Hardware::Vorn::AradTcam {
class TcamDbInfo;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class FapTcam;
class HwShadow;
class TcamHwEntry;

/// What one entry has in one bank's key image.
struct EntryRows {
  using Row = std::array<U32, tcamRowBytes / sizeof(U32)>;
  Row value{};
  Row mask{};

  bool operator==(const EntryRows&) const = default;
};
static_assert(sizeof(EntryRows) == rowsPerTcamEntry * tcamRowBytes);

/// The rows of an encoded key; with `half` 1, those of the second bank of a 320-bit key.
EntryRows encodeRows(const TcamHwEntry& key, U32 half, ChipType chipType,
                     AradTcam::DbKeySize keySize, bool valid);
EntryRows encodeRows(const TcamHwEntry& key, U32 half, const TcamLineFormat& format,
                     AradTcam::DbKeySize keySize, bool valid);

/// The rows of an entry that holds no rule.
EntryRows invalidRows(ChipType chipType, AradTcam::DbKeySize keySize, U32 half = 0);

/// `n` invalid entries, as the cold start writes them.
std::vector<EntryRows> doCreateInvalidTcamEntries(ChipType chipType, U32 n);
/// `n` words of an image of invalid actions.
std::vector<U32> doCreateInvalidActions(InvalidActionImage image, U32 n);

constexpr InvalidKeyImage invalidKeyImage(FapType fapType) {
  return fapType == FapType::jericho ? jerichoKeyImage : aradKeyImage;
}

/// The images for a bank's first and second action bank.
using InvalidActionPair = std::array<InvalidActionImage, actionBanksPerBank>;
InvalidActionPair invalidActionPair(bool egress, bool jericho);
InvalidActionPair invalidActionPair(const AradAclCommonData& aacd, FapId fapId,
                                    AradTcam::Database db);

struct BankInUse {
  U8 bankNo;
  U16 entries;
};

/// The FAP's large banks that the entry managers hold; none when it has no TCAM.
std::vector<BankInUse> largeBanksInUse(FapId fapId);

/// The entries of the rules `from` up to, but without, `to`. Rule n has the n-th entry, counting
/// through the blocks in order.
std::vector<Entry> placeRules(const Entries& entries, U32 from, U32 to);

/// Writes the entries of one database on one FAP into the shadow. A 320-bit entry also takes the
/// same offset of the next bank.
class TcamImages {
 public:
  using ActionWords = std::array<U32, 2 * actionBanksPerBank>;

  TcamImages(const AradAclCommonData& aacd, FapId fapId, AradTcam::Database db);

  U32 keyBanks() const { return keySize_ == AradTcam::DbKeySize::bits320 ? 2 : 1; }
  U32 actionBanks() const { return keyBanks() * actionBanksPerBank; }

  /// `key` is encoded.
  void keyIs(Entry entry, const TcamHwEntry& key);
  void keyDel(Entry entry);
  /// Whether the shadow holds `key` at the entry, or with null an invalid entry.
  bool holdsKey(Entry entry, const TcamHwEntry* key) const;
  /// Whether the shadow holds no key at the entry, in any of the forms that an erase, a cleared
  /// bank or a cold start leave.
  bool holdsNoKey(Entry entry) const;
  /// The value row of the entry's first bank, as it would hold `key` (null: an invalid entry)
  /// and as it holds now.
  EntryRows::Row firstValueRow(const TcamHwEntry* key) const;
  /// Whether the key that the entry holds matches exactly `value` in the field `qualifier` of the
  /// layout, as a key compiled with that value does; false where the layout has no such field.
  bool holdsField(Entry entry, const AradTcam::TcamDbInfo& layout,
                  AradTcam::TcamQualifier qualifier, U32 value) const;
  EntryRows::Row firstValueRow(Entry entry) const;
  /// What the shadow holds at the entry in the bank of `half`.
  EntryRows storedRows(Entry entry, U32 half) const {
    return rowsAt(entry.bankNo + half, entry.offset);
  }
  void actionIs(Entry entry, const ActionWords& words);
  /// The words of entries that lie one after another in a bank from `offset` on, for its action
  /// bank `i` (counted from the bank's first, up to `actionBanks`). A large bank takes them in one
  /// store.
  void actionWordsIs(U32 bank, U32 offset, U32 i, std::span<const U32> words);
  /// Whether the shadow holds the words at the entry.
  bool holdsAction(Entry entry, const ActionWords& words) const;
  /// The words that the shadow holds at the entry; those beyond `actionBanks` are 0.
  ActionWords storedAction(Entry entry) const;
  /// Stores the invalid ingress action, whatever the database.
  void actionDel(Entry entry);

  /// What `keyIs` writes in the bank of `half`, and what `keyDel` writes there.
  EntryRows rowsOf(const TcamHwEntry& key, U32 half) const {
    return encodeRows(key, half, format_, keySize_, true);
  }
  const EntryRows& invalidRowsOf(U32 half) const { return invalid_[half]; }
  /// The rows of entries that lie one after another in a bank from `offset` on, in one store.
  void rowsIs(U32 bank, U32 offset, std::span<const EntryRows> rows);

 private:
  void rowsIs(U32 bank, U32 offset, const EntryRows& rows) { rowsIs(bank, offset, {&rows, 1}); }
  EntryRows rowsAt(U32 bank, U32 offset) const;
  EntryRows rowsOf(const TcamHwEntry* key, U32 half) const;

  Mox::Ptr<HwShadow> shadow_;
  FapId fapId_;
  ChipType chipType_;
  TcamLineFormat format_;
  AradTcam::DbKeySize keySize_;
  std::array<EntryRows, 2> invalid_;
};

/// Writes keys as `TcamImages` does, with one store for each run of entries that lie one after
/// another in a bank: a run is written when the next entry does not go on with it, at `flush` and
/// at the end. What it holds is not in the images until then.
class TcamKeyRuns {
 public:
  explicit TcamKeyRuns(TcamImages& images) : images_(images) {}
  TcamKeyRuns(const TcamKeyRuns&) = delete;
  TcamKeyRuns& operator=(const TcamKeyRuns&) = delete;
  ~TcamKeyRuns() { flush(); }

  /// `key` is encoded.
  void keyIs(Entry entry, const TcamHwEntry& key);
  void keyDel(Entry entry);
  void flush();

 private:
  /// Starts a run with `entry` unless it goes on with the one held.
  void startAt(Entry entry);

  TcamImages& images_;
  U32 bank_ = 0;
  U32 offset_ = 0;
  /// The rows of the run, for each bank of a key.
  std::array<std::vector<EntryRows>, 2> rows_;
};

/// Writes actions as `TcamImages` does, with one store for each action bank of a run of entries
/// that lie one after another in a bank: a run is written when the next entry does not go on with
/// it, at `flush` and at the end. What it holds is not in the images until then.
class TcamActionRuns {
 public:
  explicit TcamActionRuns(TcamImages& images) : images_(images) {}
  TcamActionRuns(const TcamActionRuns&) = delete;
  TcamActionRuns& operator=(const TcamActionRuns&) = delete;
  ~TcamActionRuns() { flush(); }

  void actionIs(Entry entry, const TcamImages::ActionWords& words);
  /// Stores the invalid ingress action, as `TcamImages::actionDel` does.
  void actionDel(Entry entry);
  void flush();

 private:
  /// Starts a run with `entry` unless it goes on with the one held.
  void startAt(Entry entry);

  TcamImages& images_;
  U32 bank_ = 0;
  U32 offset_ = 0;
  /// The words of the run, for each action bank of an entry.
  std::array<std::vector<U32>, std::tuple_size_v<TcamImages::ActionWords>> words_;
};

/// Has one FAP copy entries of one database by DMA, a batch for each call. The chip reads the
/// shadow when the batch runs.
class TcamCopier {
 public:
  /// The records name `owner` to the ring's completion handler.
  TcamCopier(const AradAclCommonData& aacd, FapId fapId, AradTcam::Database db,
             Mox::Ptr<Mox::PtrInterface> owner);

  void copyKeys(const EntryBlock& block) const;
  void eraseKeys(const EntryBlock& block) const;
  // With `last`, the batch's last record reports the end of the owner's work on the FAP. The
  // action banks of an entry are written from the last to the first, or with `lowFirst` from the
  // first on: a chip takes each bank as it comes, so the order chooses what a lookup meets between.
  void copyActions(const EntryBlock& block, bool last, bool lowFirst = false) const;
  void eraseActions(const EntryBlock& block, const InvalidActionPair& images, bool last) const;

 private:
  void enqueue(const Mox::Ptr<SchanAccel::SchanCmds>& batch) const;

  const AradAclCommonData& aacd_;
  FapId fapId_;
  Mox::Ptr<Mox::PtrInterface> owner_;
  Mox::Ptr<FapTcam> tcam_;
  U32 keyBanks_;
};

}  // namespace Hardware::Vorn::AradAcl
