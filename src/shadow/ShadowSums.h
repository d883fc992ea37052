#pragma once

#include <optional>

#include "mox/Types.h"

namespace Hardware::Vorn::AradAcl {

/// Sums of the two shadow regions, page by page, kept in the agent's region after the records. A
/// start trusts a region only if every page that has been written since the last cold start still
/// has its sum, so that what was damaged while the agent was down is not given to the chips.
///
/// A store first names the pages that it changes, and takes the name back once their sums are
/// right again. A death in between leaves the name, and the next start takes those pages as they
/// are, as it takes every store that a death cut short.
class ShadowSums {
 public:
  enum class Region : U8 { records, bankImages };

  static constexpr U32 pageBytes = 4096;

  /// The room that the sums of regions of these sizes take.
  static U32 tableBytes(U32 recordsSize, U32 bankImagesSize);

  ShadowSums(U8* table, U32 recordsSize, U32 bankImagesSize);

  /// Runs `store`, which changes `size` bytes of the region at `base` from `offset` on to those at
  /// `source` (null for zeroes), and brings the sums of its pages up to date.
  template <class Store>
  void track(Region region, const U8* base, size_t offset, size_t size, const void* source,
             Store&& store) {
    const auto* bytes = static_cast<const U8*>(source);
    // Most stores change a few words of one page.
    if (const auto within = withinPage(region, base, offset, size, bytes)) {
      store();
      add(*within->cell, within->delta);
      pending() = 0;
      return;
    }
    const Change change = begin(region, base, offset, size, bytes);
    store();
    end(change, base);
  }

  /// The region that has a page whose sum is wrong. When there is none, the pages that a death
  /// left in the middle of a store get their sums.
  std::optional<Region> damaged(const U8* records, const U8* bankImages);

  /// A region's file in the state directory.
  static const char* nameOf(Region region);

  /// Chosen by each cold start and written in both regions, so that a start can tell whether they
  /// were written together. 0 in a table that no cold start has filled since it was cleared.
  U64* identity() const { return reinterpret_cast<U64*>(table_ + sizeof(U64)); }

  /// How this region's identity compares with the one that the bank images' region holds.
  enum class Pairing { together, recordsBlank, bankImagesBlank, apart };
  Pairing pairingWith(U64 bankImagesIdentity) const;
  /// What a start logs for regions that are `apart`.
  static constexpr auto unpairedRegions = "KestrumVornAcl and KestrumVornShared";

 private:
  struct Cell;
  struct Change {
    Region region;
    U32 firstWord;
    U32 endWord;
    /// Whether the store covers whole words, whose new values are known before it.
    bool wholeWords;
    // For the first and the last page that the store covers in part: what it adds to the page's
    // sum when it covers whole words, else the sum of the words that it covers, before it.
    U64 first = 0;
    U64 last = 0;
  };

  /// A store of whole words within a page that has a sum, but not of all of it.
  struct WithinPage {
    Cell* cell;
    U64 delta;
  };

  std::optional<WithinPage> withinPage(Region region, const U8* base, size_t offset, size_t size,
                                       const U8* source);
  Change begin(Region region, const U8* base, size_t offset, size_t size, const U8* source);
  void end(const Change& change, const U8* base);
  Cell* cells(Region region) const;
  U32 words(Region region) const;
  U64& pending() const { return *reinterpret_cast<U64*>(table_); }
  void resum(Region region, const U8* base, U32 page);
  static void add(Cell& cell, U64 delta);

  U8* table_;
  U32 recordsSize_;
  U32 bankImagesSize_;
};

}  // namespace Hardware::Vorn::AradAcl
