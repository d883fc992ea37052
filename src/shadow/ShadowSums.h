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
///
/// So that pages which are put back together with their sums, from an earlier copy of the files,
/// are told from pages that nobody touched, the table also keeps a total of all the sums, each
/// weighed by its place, and a generation that each store into the bank images' region counts,
/// which that region holds too. A region whose generation is behind the other's lost its latest
/// stores, or is an earlier copy; a total that its sums no longer make means that some of them were
/// put back.
class ShadowSums {
 public:
  enum class Region : U8 { records, bankImages };

  static constexpr U32 pageBytes = 4096;

  /// The room that the sums of regions of these sizes take.
  static U32 tableBytes(U32 recordsSize, U32 bankImagesSize);

  ShadowSums(U8* table, U32 recordsSize, U32 bankImagesSize);

  /// A generation as each region holds it: its value and a check of it, so that a changed word is
  /// told from a generation that is behind.
  struct Generation {
    U64 value;
    U64 check;
  };

  /// Runs `store`, which changes `size` bytes of the region at `base` from `offset` on to those at
  /// `source` (null for zeroes), and brings the sums of its pages up to date.
  ///
  /// `generation` is where the bank images' region keeps its copy of the generation, for a store
  /// into that region (`SharedHwShadow::generationPlace`); null where it has no room for one.
  template <class Store>
  void track(Region region, const U8* base, size_t offset, size_t size, const void* source,
             Store&& store, U8* generation = nullptr) {
    const auto* bytes = static_cast<const U8*>(source);
    // Most stores change a few words of one page.
    if (const auto within = withinPage(region, base, offset, size, bytes)) {
      if (region == Region::bankImages) advance(generation);
      store();
      add(*within->cell, within->delta);
      pending() = 0;
      return;
    }
    const Change change = begin(region, base, offset, size, bytes);
    if (region == Region::bankImages && change.firstWord < change.endWord) advance(generation);
    store();
    end(change, base);
  }

  /// The region that is behind the other, whose sums do not make their total, or that has a page
  /// whose sum is wrong. When there is none, the pages that a death left in the middle of a store
  /// get their sums, and the total and the generations are made to hold from then on.
  std::optional<Region> damaged(const U8* records, const U8* bankImages, U8* generation);

  /// For the end of a cold start: the total and the generations hold from now on.
  void started(U8* generation);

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
  struct Trailer;
  Trailer& trailer() const { return *trailer_; }
  /// The total that the sums make.
  U64 totalOfSums() const;
  /// Counts a store into the bank images, in both regions.
  void advance(U8* generation);
  U64 weightOf(const Cell& cell) const;
  void resum(Region region, const U8* base, U32 page);
  void add(Cell& cell, U64 delta);

  U8* table_;
  U32 recordsSize_;
  U32 bankImagesSize_;
  Trailer* trailer_;
};

}  // namespace Hardware::Vorn::AradAcl
