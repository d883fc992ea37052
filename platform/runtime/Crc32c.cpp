/*
 * Computes CRC-32C in two ways that must agree bit for bit: with the SSE4.2 instruction where the
 * processor has it, otherwise with tables built at compile time. Both work on the inverted CRC,
 * and invert it on the way in and out, which lets a caller continue from an earlier result.
 */
#include "runtime/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define RUNTIME_CRC32C_INSTRUCTION 1
#endif

namespace Runtime {
namespace {

// The polynomial 0x1EDC6F41, bit-reversed.
constexpr uint32_t polynomial = 0x82F63B78;
constexpr size_t slices = 8;

/// `table[0]` is the table of one byte; `table[k]` gives the CRC of a byte followed by k zeroes, so
/// that eight bytes are taken at a time.
constexpr std::array<std::array<uint32_t, 256>, slices> makeTable() {
  std::array<std::array<uint32_t, 256>, slices> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? crc >> 1 ^ polynomial : crc >> 1;
    table[0][byte] = crc;
  }
  for (size_t slice = 1; slice < slices; ++slice) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t previous = table[slice - 1][byte];
      // Runs one more zero byte through the previous table's CRC, the same step as the bytewise
      // loop with a data byte of 0.
      table[slice][byte] = previous >> 8 ^ table[0][previous & 0xff];
    }
  }
  return table;
}

constexpr auto table = makeTable();

uint32_t load32(const unsigned char* at) {
  // Little-endian, whatever the machine.
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

#ifdef RUNTIME_CRC32C_INSTRUCTION
// The attribute allows the instruction in this function alone, so call it only after
// hasInstruction has said yes. It takes and returns the inverted CRC.
__attribute__((target("sse4.2"))) uint32_t byInstruction(std::string_view data, uint32_t crc) {
  const auto* at = reinterpret_cast<const unsigned char*>(data.data());
  size_t left = data.size();
#ifdef __x86_64__
  uint64_t wide = crc;
  for (; left >= 8; left -= 8, at += 8) {
    uint64_t word;
    // Copied, because the data may start at any alignment.
    std::memcpy(&word, at, sizeof word);
    wide = _mm_crc32_u64(wide, word);
  }
  crc = static_cast<uint32_t>(wide);
#endif
  // After the loop above at most seven bytes are left, so 15 bytes go as one eight, one four and
  // three single ones. On 32-bit x86 this loop does the bulk.
  for (; left >= 4; left -= 4, at += 4) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    crc = _mm_crc32_u32(crc, word);
  }
  for (; left > 0; --left) crc = _mm_crc32_u8(crc, *at++);
  return crc;
}

bool hasInstruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

uint32_t crc32cByTable(std::string_view data, uint32_t crc) {
  const auto* at = reinterpret_cast<const unsigned char*>(data.data());
  size_t left = data.size();
  crc = ~crc;
  for (; left >= slices; left -= slices, at += slices) {
    // The running CRC overlaps only the first four bytes. The first byte has seven more behind it
    // and so uses table 7; the last has none and uses table 0.
    const uint32_t low = load32(at) ^ crc, high = load32(at + 4);
    crc = table[7][low & 0xff] ^ table[6][low >> 8 & 0xff] ^ table[5][low >> 16 & 0xff] ^
          table[4][low >> 24] ^ table[3][high & 0xff] ^ table[2][high >> 8 & 0xff] ^
          table[1][high >> 16 & 0xff] ^ table[0][high >> 24];
  }
  for (; left > 0; --left) crc = crc >> 8 ^ table[0][(crc ^ *at++) & 0xff];
  return ~crc;
}

uint32_t crc32c(std::string_view data, uint32_t crc) {
#ifdef RUNTIME_CRC32C_INSTRUCTION
  if (hasInstruction()) return ~byInstruction(data, ~crc);
#endif
  return crc32cByTable(data, crc);
}

}  // namespace Runtime
