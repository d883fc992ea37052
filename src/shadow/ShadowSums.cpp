#include "shadow/ShadowSums.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "runtime/Kestrum.h"

namespace Hardware::Vorn::AradAcl {

/// After the sums: a mark that the total and the generation are kept, which a table written before
/// they were lacks, the generation, and the total.
struct ShadowSums::Trailer {
  U64 mark;
  Generation generation;
  U64 total;
};

struct ShadowSums::Cell {
  U64 sum;
  /// A mark and a fold of `sum` once the page has a sum, so that a changed sum is told from a
  /// changed page; 0 for a page that nobody has written since the table was cleared, whose contents
  /// nobody relies on.
  U64 state;
};

namespace {

using Region = ShadowSums::Region;

constexpr U32 wordBytes = sizeof(U32);
constexpr U32 pageWords = ShadowSums::pageBytes / wordBytes;
constexpr U64 writtenMark = 0x53756d74'00000000;
/// What a page with a sum had before its sum was folded into its state: its sum is taken as it is.
constexpr U64 writtenUnfolded = 0x53756d73'00000001;

constexpr U64 stateOf(U64 sum) { return writtenMark | static_cast<U32>(sum ^ sum >> 32); }

/// Whether the page has a sum, right or wrong.
bool hasSum(U64 state) {
  return state == writtenUnfolded || (state & ~U64{0xFFFF'FFFF}) == writtenMark;
}

/// Whether the cell is as a store leaves it: no sum, or a sum that matches its state.
bool wellFormed(U64 sum, U64 state) {
  return state == 0 || state == writtenUnfolded || state == stateOf(sum);
}
/// No store reaches further: a whole large bank's image is 48 pages.
constexpr U32 longestStorePages = 256;
constexpr size_t headerBytes = 2 * sizeof(U64);
constexpr U64 trailerMark = 0x53756d54'6f74616c;

/// The check word of a generation: a changed bit of either word breaks it.
constexpr U64 checkOf(U64 generation) { return generation ^ 0x5A5A'C3C3'A5A5'3C3C; }

bool wellFormed(const ShadowSums::Generation& generation) {
  return generation.check == checkOf(generation.value);
}

// The pending store, in one word so that a death leaves all of it or none: whether there is one,
// its region, and its first and last page.
constexpr U64 pendingBit = 1;
constexpr U64 regionBit = 2;
constexpr unsigned firstPageShift = 2;
constexpr unsigned lastPageShift = 32;
constexpr U64 firstPageMask = (U64{1} << (lastPageShift - firstPageShift)) - 1;

constexpr U64 encodePending(Region region, U32 firstPage, U32 lastPage) {
  return pendingBit | (region == Region::bankImages ? regionBit : 0) |
         U64{firstPage} << firstPageShift | U64{lastPage} << lastPageShift;
}

constexpr U32 firstPageOf(U64 pending) {
  return static_cast<U32>(pending >> firstPageShift & firstPageMask);
}

constexpr U32 lastPageOf(U64 pending) { return static_cast<U32>(pending >> lastPageShift); }

/// The weight of a word by its place. A change of one word always changes the sum, since the
/// weights are odd, and two words that trade places do too.
constexpr U64 weightOf(U32 index) { return 2 * U64{index} + 1; }

U32 wordAt(const U8* bytes, size_t index) {
  U32 word;
  std::memcpy(&word, bytes + index * wordBytes, sizeof word);
  return word;
}

/// The sum of the words from `firstWord` to `endWord`, each weighed by its place.
U64 sumOf(const U8* base, U32 firstWord, U32 endWord) {
  U64 sum = 0;
  for (U32 index = firstWord; index < endWord; ++index)
    sum += wordAt(base, index) * weightOf(index);
  return sum;
}

/// What replacing the words from `firstWord` to `endWord` by those at `source` (null for zeroes)
/// adds to their sum.
U64 deltaOf(const U8* base, const U8* source, U32 firstWord, U32 endWord) {
  U64 delta = 0;
  for (U32 index = firstWord; index < endWord; ++index) {
    const U64 after = source ? wordAt(source, index - firstWord) : 0;
    delta += (after - wordAt(base, index)) * weightOf(index);
  }
  return delta;
}

U32 pageStart(U32 page) { return page * pageWords; }

/// The end of a page's words, where the last page of a region of `limit` words stops short.
U32 pageEnd(U32 page, U32 limit) { return std::min(pageStart(page + 1), limit); }

U32 pagesOf(U32 words) { return (words + pageWords - 1) / pageWords; }

}  // namespace

U32 ShadowSums::tableBytes(U32 recordsSize, U32 bankImagesSize) {
  const U32 pages = pagesOf(recordsSize / wordBytes) + pagesOf(bankImagesSize / wordBytes);
  return static_cast<U32>(headerBytes + pages * sizeof(Cell) + sizeof(Trailer));
}

ShadowSums::ShadowSums(U8* table, U32 recordsSize, U32 bankImagesSize)
    : table_(table),
      recordsSize_(recordsSize),
      bankImagesSize_(bankImagesSize),
      trailer_(reinterpret_cast<Trailer*>(table + tableBytes(recordsSize, bankImagesSize) -
                                          sizeof(Trailer))) {}

const char* ShadowSums::nameOf(Region region) {
  return region == Region::records ? Kestrum::aclShadowRegion.name : Kestrum::bankImageRegion.name;
}

U32 ShadowSums::words(Region region) const {
  return (region == Region::records ? recordsSize_ : bankImagesSize_) / wordBytes;
}

ShadowSums::Cell* ShadowSums::cells(Region region) const {
  Cell* first = reinterpret_cast<Cell*>(table_ + headerBytes);
  return region == Region::records ? first : first + pagesOf(words(Region::records));
}

/// The weight of a sum in the total, by its place among the cells of both regions: odd, so that a
/// changed sum always changes the total.
U64 ShadowSums::weightOf(const Cell& cell) const {
  return U64(reinterpret_cast<const U8*>(&cell) - table_) | 1;
}

U64 ShadowSums::totalOfSums() const {
  const Cell* first = cells(Region::records);
  const U32 pages = pagesOf(words(Region::records)) + pagesOf(words(Region::bankImages));
  U64 total = 0;
  for (U32 index = 0; index < pages; ++index) total += first[index].sum * weightOf(first[index]);
  return total;
}

void ShadowSums::advance(U8* generation) {
  Generation& own = trailer().generation;
  own = {own.value + 1, checkOf(own.value + 1)};
  if (generation) *reinterpret_cast<Generation*>(generation) = own;
}

void ShadowSums::resum(Region region, const U8* base, U32 page) {
  Cell& cell = cells(region)[page];
  const U64 sum = sumOf(base, pageStart(page), pageEnd(page, words(region)));
  trailer().total += (sum - cell.sum) * weightOf(cell);
  cell.sum = sum;
  cell.state = stateOf(cell.sum);
}

void ShadowSums::add(Cell& cell, U64 delta) {
  cell.sum += delta;
  cell.state = stateOf(cell.sum);
  trailer().total += delta * weightOf(cell);
}

std::optional<ShadowSums::WithinPage> ShadowSums::withinPage(Region region, const U8* base,
                                                             size_t offset, size_t size,
                                                             const U8* source) {
  // A store of bytes is made of whole words here, the bytes around it as they are.
  constexpr size_t mostBytes = 64;
  const U32 limit = words(region);
  const size_t firstWord = offset / wordBytes;
  const size_t endWord = (offset + size + wordBytes - 1) / wordBytes;
  const size_t page = firstWord / pageWords;
  const bool wholeWords = offset % wordBytes == 0 && size % wordBytes == 0;
  if (size == 0 || (!wholeWords && size > mostBytes) || endWord > limit ||
      (endWord - 1) / pageWords != page) {
    return std::nullopt;
  }
  Cell& cell = cells(region)[page];
  const auto first = static_cast<U32>(firstWord), end = static_cast<U32>(endWord);
  const auto p = static_cast<U32>(page);
  if (!hasSum(cell.state) || (first == pageStart(p) && end == pageEnd(p, limit))) {
    return std::nullopt;
  }

  pending() = encodePending(region, p, p);
  if (wholeWords) return WithinPage{&cell, deltaOf(base, source, first, end)};
  std::array<U8, mostBytes + 2 * wordBytes> after;
  std::memcpy(after.data(), base + firstWord * wordBytes, (end - first) * wordBytes);
  U8* changed = after.data() + offset % wordBytes;
  source ? std::memcpy(changed, source, size) : std::memset(changed, 0, size);
  return WithinPage{&cell, deltaOf(base, after.data(), first, end)};
}

ShadowSums::Change ShadowSums::begin(Region region, const U8* base, size_t offset, size_t size,
                                     const U8* source) {
  const U32 limit = words(region);
  const auto firstWord = static_cast<U32>(std::min<size_t>(offset / wordBytes, limit));
  const auto endWord =
      static_cast<U32>(std::min<size_t>((offset + size + wordBytes - 1) / wordBytes, limit));
  Change change{region, firstWord, endWord, offset % wordBytes == 0 && size % wordBytes == 0};
  if (firstWord >= endWord) return change;

  const U32 firstPage = firstWord / pageWords, lastPage = (endWord - 1) / pageWords;
  pending() = encodePending(region, firstPage, lastPage);
  // Only the pages that the store covers in part keep a sum that is worth updating.
  const Cell* sums = cells(region);
  const auto part = [&](U32 page) {
    const U32 start = std::max(firstWord, pageStart(page));
    const U32 end = std::min(endWord, pageStart(page + 1));
    if (!hasSum(sums[page].state) || (start == pageStart(page) && end == pageEnd(page, limit)))
      return U64{0};
    return change.wholeWords
               ? deltaOf(base, source ? source + size_t{start - firstWord} * wordBytes : nullptr,
                         start, end)
               : sumOf(base, start, end);
  };
  change.first = part(firstPage);
  if (lastPage != firstPage) change.last = part(lastPage);
  return change;
}

void ShadowSums::end(const Change& change, const U8* base) {
  if (change.firstWord >= change.endWord) return;
  const U32 limit = words(change.region);
  const U32 firstPage = change.firstWord / pageWords, lastPage = (change.endWord - 1) / pageWords;
  Cell* sums = cells(change.region);
  for (U32 page = firstPage; page <= lastPage; ++page) {
    const U32 start = std::max(change.firstWord, pageStart(page));
    const U32 end = std::min(change.endWord, pageStart(page + 1));
    if (!hasSum(sums[page].state) || (start == pageStart(page) && end == pageEnd(page, limit))) {
      resum(change.region, base, page);
      continue;
    }
    const U64 part = page == firstPage ? change.first : change.last;
    add(sums[page], change.wholeWords ? part : sumOf(base, start, end) - part);
  }
  pending() = 0;
}

ShadowSums::Pairing ShadowSums::pairingWith(U64 bankImagesIdentity) const {
  const U64 own = *identity();
  if (own == bankImagesIdentity) return Pairing::together;
  if (!own) return Pairing::recordsBlank;
  return bankImagesIdentity ? Pairing::apart : Pairing::bankImagesBlank;
}

void ShadowSums::started(U8* place) {
  Trailer& own = trailer();
  own.mark = trailerMark;
  if (!wellFormed(own.generation)) own.generation = {0, checkOf(0)};
  if (place) *reinterpret_cast<Generation*>(place) = own.generation;
}

std::optional<Region> ShadowSums::damaged(const U8* records, const U8* bankImages, U8* place) {
  auto* generation = reinterpret_cast<Generation*>(place);
  const U64 stored = pending();
  const Region pendingRegion = stored & regionBit ? Region::bankImages : Region::records;
  const U32 firstPending = firstPageOf(stored);
  const U32 lastPending = lastPageOf(stored);
  if (stored && (!(stored & pendingBit) || firstPending > lastPending ||
                 lastPending >= pagesOf(words(pendingRegion)) ||
                 lastPending - firstPending >= longestStorePages)) {
    return Region::records;
  }

  // A table written before there were totals has none to hold, and neither region a generation.
  // A store that a death cut short may have counted its generation, or changed its sums, in part.
  Trailer& own = trailer();
  if (own.mark == trailerMark && !stored) {
    if (!wellFormed(own.generation)) return Region::records;
    if (generation && !wellFormed(*generation)) return Region::bankImages;
    const U64 other = generation ? generation->value : own.generation.value;
    if (own.generation.value < other) return Region::records;
    if (own.generation.value > other) return Region::bankImages;
    if (own.total != totalOfSums()) return Region::records;
  }
  const auto isPending = [&](Region region, U32 page) {
    return stored && region == pendingRegion && page >= firstPending && page <= lastPending;
  };

  for (const auto& [region, base] :
       {std::pair(Region::records, records), std::pair(Region::bankImages, bankImages)}) {
    const Cell* sums = cells(region);
    const U32 limit = words(region);
    for (U32 page = 0; page < pagesOf(limit); ++page) {
      if (sums[page].state == 0 || isPending(region, page)) continue;
      // The table lies in the records' region.
      if (!wellFormed(sums[page].sum, sums[page].state)) return Region::records;
      if (sumOf(base, pageStart(page), pageEnd(page, limit)) != sums[page].sum) {
        return region;
      }
    }
  }

  if (stored) {
    const U8* base = pendingRegion == Region::records ? records : bankImages;
    for (U32 page = firstPending; page <= lastPending; ++page) resum(pendingRegion, base, page);
    pending() = 0;
  }
  own.total = totalOfSums();
  if (stored || own.mark != trailerMark) {
    // The later of the two generations, so that no earlier copy of either is taken for the present.
    const U64 later = std::max(wellFormed(own.generation) ? own.generation.value : 0,
                               generation && wellFormed(*generation) ? generation->value : 0);
    own.generation = {later, checkOf(later)};
  }
  started(place);
  return std::nullopt;
}

}  // namespace Hardware::Vorn::AradAcl
