/*
 * Checks two implementations of CRC-32C, `crc32c` and `crc32cByTable`, against known values and
 * against each other, both in one run and continued from an earlier result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/Crc32c.h"

namespace {

using Runtime::crc32c;
using Runtime::crc32cByTable;

// The cast keeps the low 8 bits, so `byte` may return more than 255.
std::string bytes(int count, const std::function<int(int)>& byte) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>(byte(i));
  return text;
}

TEST(Crc32c, GivesTheStandardValuesWithAndWithoutTheInstruction) {
  // The check value of the algorithm, and the test vectors of iSCSI's CRC.
  const std::pair<std::string, uint32_t> cases[] = {
      {"", 0},
      {"a", 0xC1D04330},
      {"123456789", 0xE3069283},
      {std::string(32, '\0'), 0x8A9136AA},
      {std::string(32, '\xff'), 0x62A8AB43},
      {bytes(32, [](int i) { return i; }), 0x46DD794E},
      {bytes(32, [](int i) { return 31 - i; }), 0x113FDB5C},
  };
  for (const auto& [text, expected] : cases) {
    // The message gives the size because most of the texts are unprintable.
    EXPECT_EQ(crc32c(text), expected) << text.size() << " bytes";
    EXPECT_EQ(crc32cByTable(text), expected) << text.size() << " bytes";
  }
}

TEST(Crc32c, GoesOnFromWhereItStoppedAtAnyAlignment) {
  // The term `i / 13` keeps the bytes from repeating every 256.
  const std::string text = bytes(1000, [](int i) { return i * 7 + i / 13; });
  const uint32_t whole = crc32cByTable(text);
  // The views share one buffer, so each split moves the tail's start by a byte, through every
  // alignment of an 8-byte word. At split 0 the empty head gives 0, which must continue like a
  // fresh start.
  for (size_t split = 0; split <= 40; ++split) {
    const std::string_view head = std::string_view(text).substr(0, split);
    const std::string_view tail = std::string_view(text).substr(split);
    EXPECT_EQ(crc32c(tail, crc32c(head)), whole) << split;
    EXPECT_EQ(crc32cByTable(tail, crc32cByTable(head)), whole) << split;
    // From an address that is not a word's.
    EXPECT_EQ(crc32c(tail.substr(0, 37)), crc32cByTable(tail.substr(0, 37))) << split;
  }
}

}  // namespace
