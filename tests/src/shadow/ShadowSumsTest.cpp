#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "shadow/ShadowSums.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using Region = ShadowSums::Region;
constexpr U32 page = ShadowSums::pageBytes;

/// Two regions and their sums, with stores of random bytes at random places.
class Sums : public testing::Test {
 protected:
  static constexpr U32 recordsSize = 3 * page + 104, bankImagesSize = 6 * page;

  std::vector<U8>& memory(Region region) {
    return region == Region::records ? records_ : bankImages_;
  }

  /// A store of random bytes, or of zeroes, that a death may cut short after `cutAfter` bytes.
  void store(Region region, size_t offset, size_t size, size_t cutAfter = SIZE_MAX,
             bool zeroes = false) {
    std::vector<U8>& bytes = memory(region);
    std::vector<U8> source(size);
    if (!zeroes) {
      for (U8& byte : source) byte = static_cast<U8>(random_());
    }
    sums_.track(
        region, bytes.data(), offset, size, zeroes ? nullptr : source.data(),
        [&] {
          for (size_t i = 0; i < size; ++i) {
            if (i == cutAfter) throw std::runtime_error("died");
            bytes[offset + i] = source[i];
          }
        },
        reinterpret_cast<U8*>(&generation_));
  }

  /// Of whole words or not, of bytes or of zeroes.
  void storeAnywhere(Region region) {
    const size_t limit = memory(region).size();
    const bool words = random_() % 2;
    const size_t offset = random_() % limit / (words ? 4 : 1) * (words ? 4 : 1);
    size_t size = 1 + random_() % std::min<size_t>(limit - offset, 3 * page);
    if (words) size = std::max<size_t>(4, size / 4 * 4);
    store(region, offset, size, SIZE_MAX, random_() % 4 == 0);
  }

  std::optional<Region> damaged() {
    return sums_.damaged(records_.data(), bankImages_.data(), reinterpret_cast<U8*>(&generation_));
  }

  std::minstd_rand random_{7};
  std::vector<U8> records_ = std::vector<U8>(recordsSize);
  std::vector<U8> bankImages_ = std::vector<U8>(bankImagesSize);
  std::vector<U8> table_ = std::vector<U8>(ShadowSums::tableBytes(recordsSize, bankImagesSize));
  ShadowSums sums_{table_.data(), recordsSize, bankImagesSize};
  /// The bank images' region's copy of the generation.
  ShadowSums::Generation generation_{};
};

TEST_F(Sums, StoresOfAnySizeAndPlaceKeepThemRight) {
  for (int i = 0; i < 300; ++i) {
    storeAnywhere(i % 2 ? Region::records : Region::bankImages);
    ASSERT_EQ(damaged(), std::nullopt) << "after store " << i;
  }
  // The last page of the records is shorter than the others.
  store(Region::records, recordsSize - 3, 3);
  EXPECT_EQ(damaged(), std::nullopt);
  // Every place of a page that has a sum, by a word and by bytes that straddle two words.
  for (U32 offset = 0; offset < page; offset += 4) {
    store(Region::bankImages, page + offset, 4);
    store(Region::bankImages, 2 * page + offset + 2, 3);
    ASSERT_EQ(damaged(), std::nullopt) << "at " << offset;
  }
}

TEST_F(Sums, AByteChangedBehindTheStoresNamesItsRegion) {
  store(Region::records, 0, recordsSize);
  store(Region::bankImages, page + 10, 2 * page);
  for (const auto& [region, offset] :
       {std::pair(Region::records, size_t{recordsSize - 1}), std::pair(Region::records, size_t{0}),
        std::pair(Region::bankImages, size_t{page + 5}),
        std::pair(Region::bankImages, size_t{3 * page + 9})}) {
    U8& byte = memory(region)[offset];
    byte ^= 0x10;
    EXPECT_EQ(damaged(), region) << "at " << offset;
    byte ^= 0x10;
    EXPECT_EQ(damaged(), std::nullopt) << "at " << offset;
  }
  // A page that nobody has written since the table was cleared is not relied on.
  bankImages_[5 * page] = 1;
  EXPECT_EQ(damaged(), std::nullopt);
  // The table lies in the records' region: a changed sum is told from a changed page, also the sum
  // of a page of the bank images (cells 0 to 3 are the records', 5 to 7 the written images').
  for (const size_t cell : {0, 1, 2, 3, 5, 6, 7}) {
    U8& byte = table_[16 + 16 * cell + cell % 8];
    byte ^= 0x40;
    EXPECT_EQ(damaged(), Region::records) << "in the sum of cell " << cell;
    byte ^= 0x40;
  }
  table_[table_.size() - 1] ^= 1;
  EXPECT_EQ(damaged(), Region::records);
}

TEST_F(Sums, AStoreThatEndedLeavesNoPageToBeTakenAsItIs) {
  store(Region::records, 0, recordsSize);
  store(Region::bankImages, 0, bankImagesSize);
  // Stores of several pages, within a page, and of whole pages, each last before a start.
  for (const auto& [offset, size] :
       {std::pair<U32, U32>(page - 8, page), std::pair<U32, U32>(page + 8, 16),
        std::pair<U32, U32>(2 * page, 2 * page)}) {
    store(Region::bankImages, offset, size);
    U8& byte = bankImages_[offset + size / 2];
    byte ^= 0x10;
    EXPECT_EQ(damaged(), Region::bankImages) << "after the store at " << offset;
    byte ^= 0x10;
    EXPECT_EQ(damaged(), std::nullopt);
  }
}

TEST_F(Sums, AStoreThatADeathCutShortIsTakenAsItIs) {
  store(Region::bankImages, 0, bankImagesSize);
  EXPECT_THROW(store(Region::bankImages, page - 8, page, page / 2), std::runtime_error);
  // The pages of the cut store are taken as they are, the others still checked.
  bankImages_[4 * page] ^= 1;
  EXPECT_EQ(damaged(), Region::bankImages);
  bankImages_[4 * page] ^= 1;
  EXPECT_EQ(damaged(), std::nullopt);
  // Once taken, they have their sums.
  bankImages_[page + 1] ^= 1;
  EXPECT_EQ(damaged(), Region::bankImages);
}

TEST_F(Sums, PagesPutBackWithTheirSumsAreToldFromThePresent) {
  store(Region::records, 0, recordsSize);
  store(Region::bankImages, 0, bankImagesSize);
  ASSERT_EQ(damaged(), std::nullopt);
  const auto images = bankImages_;
  const auto table = table_;
  const auto generation = generation_;
  store(Region::bankImages, page + 8, 16);
  store(Region::records, 8, 16);

  // A page of the images and the cell of its sum as they were, as a lost write leaves them.
  const auto putBack = [&] {
    std::memcpy(&bankImages_[page], &images[page], page);
    const size_t cell = 16 + 16 * (4 + 1);
    std::memcpy(&table_[cell], &table[cell], 16);
  };
  const auto savedImages = bankImages_;
  const auto savedTable = table_;
  putBack();
  EXPECT_EQ(damaged(), Region::records) << "the total of the sums";
  bankImages_ = savedImages;
  table_ = savedTable;
  ASSERT_EQ(damaged(), std::nullopt);

  // The whole table as it was: behind the images' generation.
  table_ = table;
  EXPECT_EQ(damaged(), Region::records) << "an earlier table";
  table_ = savedTable;
  ASSERT_EQ(damaged(), std::nullopt);

  // The images' region as it was, with its generation: behind the table's.
  bankImages_ = images;
  const auto present = std::exchange(generation_, generation);
  EXPECT_EQ(damaged(), Region::bankImages) << "earlier images";
  bankImages_ = savedImages;
  generation_ = present;
  ASSERT_EQ(damaged(), std::nullopt);

  // A changed generation is told from one that is behind, in either region.
  generation_.value += 1;
  EXPECT_EQ(damaged(), Region::bankImages);
  generation_ = present;
  ASSERT_EQ(damaged(), std::nullopt);
}

TEST_F(Sums, ATableOfTheFormBeforeTotalsIsJudgedByItsSumsAndThenGetsThem) {
  store(Region::records, 0, recordsSize);
  store(Region::bankImages, 0, bankImagesSize);
  // Written before there were totals and generations: none in the table, none in the images.
  std::memset(&table_[table_.size() - 32], 0, 32);
  generation_ = {};
  EXPECT_EQ(damaged(), std::nullopt);
  bankImages_[page + 1] ^= 1;
  EXPECT_EQ(damaged(), Region::bankImages);
  bankImages_[page + 1] ^= 1;
  // The first start has given them to it.
  EXPECT_EQ(damaged(), std::nullopt);
  const auto table = table_;
  store(Region::bankImages, page + 8, 16);
  table_ = table;
  EXPECT_EQ(damaged(), Region::records);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
