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

  /// Runs `store`, which changes `size` bytes of the region at `base` from `offset` on, and brings
  /// the sums of its pages up to date.
  template <class Store>
  void track(Region region, const U8* base, size_t offset, size_t size, Store&& store) {
    const Change change = begin(region, base, offset, size);
    store();
    end(change, base);
  }

  /// The region that has a page whose sum is wrong. When there is none, the pages that a death
  /// left in the middle of a store get their sums.
  std::optional<Region> damaged(const U8* records, const U8* bankImages);

  /// A region's file in the state directory.
  static const char* nameOf(Region region);

 private:
  struct Cell;
  struct Change {
    Region region;
    U32 firstWord;
    U32 endWord;
    // The sums of the words of the first and the last page that the store covers, before it.
    U64 firstBefore = 0;
    U64 lastBefore = 0;
  };

  Change begin(Region region, const U8* base, size_t offset, size_t size);
  void end(const Change& change, const U8* base);
  Cell* cells(Region region) const;
  U32 words(Region region) const;
  U64& pending() const;
  void resum(Region region, const U8* base, U32 page);

  U8* table_;
  U32 recordsSize_;
  U32 bankImagesSize_;
};

}  // namespace Hardware::Vorn::AradAcl
