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

/// Where a run of entries that lie one after another in a bank begins, and how many it has.
struct EntryRun {
  U32 bank = 0;
  U32 offset = 0;
  U32 size = 0;

  /// Whether `entry` is the run's next.
  bool goesOnWith(Entry entry) const {
    return size > 0 && entry.bankNo == bank && entry.offset == offset + size;
  }
  /// Starts an empty run at `entry`.
  void startAt(Entry entry) { *this = {entry.bankNo, entry.offset, 0}; }
};

/// Calls `onRun` with each run of neighbouring entries of `entries`, in their order.
template <class OnRun>
void forEachRun(std::span<const Entry> entries, OnRun onRun) {
  EntryRun run;
  size_t first = 0;
  for (size_t at = 0; at < entries.size(); ++at) {
    if (!run.goesOnWith(entries[at])) {
      if (at > first) onRun(entries.subspan(first, at - first));
      run.startAt(entries[at]);
      first = at;
    }
    ++run.size;
  }
  if (entries.size() > first) onRun(entries.subspan(first));
}

/// Writes what `Layout` names of each entry as `TcamImages` does, with one store for each part of
/// a run of entries that lie one after another in a bank: a run is written when the next entry
/// does not go on with it, at `flush` and at the end. What it holds is not in the images until
/// then. `Layout` gives the item of one part of an entry, how many parts an entry has (at most
/// `most`), and the store of one part of a run.
template <class Layout>
class TcamRuns {
 public:
  using Item = typename Layout::Item;

  explicit TcamRuns(TcamImages& images) : images_(images), parts_(Layout::count(images)) {}
  TcamRuns(const TcamRuns&) = delete;
  TcamRuns& operator=(const TcamRuns&) = delete;
  ~TcamRuns() { flush(); }

  void flush();

 protected:
  /// Adds `entry` to the run held, or writes that run and starts one with it; `itemOf(part)` is
  /// what the entry has in each part.
  template <class ItemOf>
  void add(Entry entry, ItemOf itemOf) {
    if (!run_.goesOnWith(entry)) {
      flush();
      run_.startAt(entry);
    }
    for (U32 part = 0; part < parts_; ++part) items_[part].push_back(itemOf(part));
    ++run_.size;
  }

  TcamImages& images_;

 private:
  U32 parts_;
  EntryRun run_;
  std::array<std::vector<Item>, Layout::most> items_;
};

/// The parts of a key: one row pair for each of its banks.
struct KeyRunParts {
  using Item = EntryRows;
  static constexpr size_t most = 2;
  static U32 count(const TcamImages& images) { return images.keyBanks(); }
  static void store(TcamImages& images, const EntryRun& run, U32 half,
                    std::span<const EntryRows> rows) {
    images.rowsIs(run.bank + half, run.offset, rows);
  }
};

/// The parts of an action: a word for each of its action banks.
struct ActionRunParts {
  using Item = U32;
  static constexpr size_t most = std::tuple_size_v<TcamImages::ActionWords>;
  static U32 count(const TcamImages& images) { return images.actionBanks(); }
  static void store(TcamImages& images, const EntryRun& run, U32 i, std::span<const U32> words) {
    images.actionWordsIs(run.bank, run.offset, i, words);
  }
};

extern template class TcamRuns<KeyRunParts>;
extern template class TcamRuns<ActionRunParts>;

/// Writes keys by runs.
class TcamKeyRuns : public TcamRuns<KeyRunParts> {
 public:
  using TcamRuns::TcamRuns;

  /// `key` is encoded.
  void keyIs(Entry entry, const TcamHwEntry& key);
  void keyDel(Entry entry);
};

/// Writes actions by runs, one store for each action bank of a run.
class TcamActionRuns : public TcamRuns<ActionRunParts> {
 public:
  using TcamRuns::TcamRuns;

  void actionIs(Entry entry, const TcamImages::ActionWords& words);
  /// Stores the invalid ingress action, as `TcamImages::actionDel` does.
  void actionDel(Entry entry);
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
