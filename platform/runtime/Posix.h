#pragma once

#include <span>
#include <string>
#include <string_view>

namespace Runtime {

/// Throws `std::system_error` for the present `errno`.
[[noreturn]] void throwSystemError(const std::string& what);

/// Writes all of `data`, blocking as needed. Returns false when the descriptor fails.
bool writeAll(int fd, std::string_view data);
/// The same for pieces written one after another, in one call where the descriptor takes them
/// all.
bool writeAll(int fd, std::span<const std::string_view> pieces);

/// Reads up to the end of the file, or until the other side closes.
std::string readAll(int fd);

}  // namespace Runtime
