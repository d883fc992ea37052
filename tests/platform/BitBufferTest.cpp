/*
 * Checks that writing a bit field changes exactly the bits it names and that reading returns them,
 * for byte buffers and for streams of 32-bit words. The sweeps over width and offset compare bit
 * by bit through `bitOf`, which fixes the order of bits; the last test pins whole words.
 */
#include "vorn/BitBuffer.h"

namespace {

using Bytes = std::vector<U8>;

// Bit 0 is the lowest of the first byte. Used on words and 64-bit values too, this numbering
// matches theirs on a little-endian host only.
bool bitOf(const void* buffer, U32 bit) {
  return static_cast<const U8*>(buffer)[bit / 8] >> (bit % 8) & 1;
}

// The six words given hold 192 bits, enough for the widest field below, 164.
const Raw256 pattern{0x9e3779b9, 0x7f4a7c15, 0xf39cc060, 0x5cedc834, 0x1082276b, 0xf3a27251};

TEST(BitBuffer, AFieldOfAnyWidthAndOffsetChangesOnlyItsOwnBits) {
  for (U32 width : {1, 7, 8, 9, 32, 64, 69, 164}) {
    for (U32 offset = 0; offset < 40; ++offset) {
      // No longer than needed, so that the sanitizer sees any byte touched beyond.
      Bytes buffer((offset + width + 7) / 8, 0xA5);
      const Bytes before = buffer;
      AsicUtils::setBuf(buffer.data(), buffer.size(), &pattern, sizeof pattern, width, offset);
      for (U32 bit = 0; bit < 8 * buffer.size(); ++bit) {
        const bool inside = bit >= offset && bit < offset + width;
        ASSERT_EQ(bitOf(buffer.data(), bit),
                  inside ? bitOf(&pattern, bit - offset) : bitOf(before.data(), bit));
      }

      Raw256 value{};
      AsicUtils::getBuf(buffer.data(), buffer.size(), &value, sizeof value, width, offset);
      for (U32 bit = 0; bit < 256; ++bit) {
        // Bits from the width on must read as zero.
        ASSERT_EQ(bitOf(&value, bit), bit < width && bitOf(&pattern, bit));
      }
    }
  }
}

TEST(BitBuffer, AStreamFieldOfAnyWidthAndOffsetChangesOnlyItsOwnBits) {
  const U64 value = U64{pattern[1]} << 32 | pattern[0];
  for (U32 width = 0; width <= 64; ++width) {
    for (U32 offset = 0; offset < 70; ++offset) {
      // No longer than needed, so that the sanitizer sees any word touched beyond.
      std::vector<U32> words(std::max(1u, (offset + width + 31) / 32), 0xC3A55A3C);
      // A field of 64 bits is only read, from the untouched fill, since `bitStreamSet` demands
      // less than 64.
      if (width < 64) {
        const std::vector<U32> before = words;
        Jub::bitStreamSet(words.data(), offset, width, value);
        for (U32 bit = 0; bit < 32 * words.size(); ++bit) {
          const bool inside = bit >= offset && bit < offset + width;
          ASSERT_EQ(bitOf(words.data(), bit),
                    inside ? bitOf(&value, bit - offset) : bitOf(before.data(), bit))
              << width << " bits at " << offset;
        }
      }
      const U64 read = Jub::bitStreamGet(words.data(), offset, width);
      for (U32 bit = 0; bit < 64; ++bit) {
        ASSERT_EQ(bitOf(&read, bit), bit < width && bitOf(words.data(), offset + bit))
            << width << " bits at " << offset;
      }
    }
  }
}

TEST(BitBuffer, AStreamFieldSpansWordsAndDropsTheValuesHigherBits) {
  U32 words[3] = {0x1, 0xFFFFFFFF, 0x80000000};
  // Bits 28 to 67 take 4 bits of the first word, all of the second and 4 of the third. The lowest
  // digit, A, tops the first word, 23456789 fills the second and 1 ends the third; the leading FF
  // is beyond 40 bits and is dropped.
  Jub::bitStreamSet(words, 28, 40, 0xFF'12'3456'789A);
  EXPECT_THAT(words, testing::ElementsAre(0xA0000001, 0x23456789, 0x80000001));
  EXPECT_EQ(Jub::bitStreamGet(words, 28, 40), 0x12'3456'789Au);
  EXPECT_DEATH(Jub::bitStreamSet(words, 0, 64, 0), "len < 64");
}

}  // namespace
