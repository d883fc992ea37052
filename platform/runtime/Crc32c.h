#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Runtime {

/// The CRC-32C (Castagnoli) of `data`, continuing from the CRC of what came before it (0 for none):
/// `crc32c(b, crc32c(a))` is `crc32c(a + b)`. It uses the processor's instruction where there is
/// one.
uint32_t crc32c(std::string_view data, uint32_t crc = 0);

/// The same from a table, without the instruction.
uint32_t crc32cByTable(std::string_view data, uint32_t crc = 0);

}  // namespace Runtime
