/*
 * Hides short transfers and interrupted calls of the POSIX descriptor functions from callers. Both
 * writers loop until nothing is left and report a failing descriptor by returning false; the
 * reader gathers blocks until there are no more.
 */
#include "runtime/Posix.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace Runtime {

void throwSystemError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0 && errno != EINTR) return false;
    if (written > 0) data.remove_prefix(written);
  }
  return true;
}

bool writeAll(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> left;
  for (const std::string_view piece : pieces) {
    // Empty pieces are left out because the loop below moves on only by bytes written: an empty
    // last piece would keep it going for ever.
    if (!piece.empty()) left.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  for (size_t first = 0; first < left.size();) {
    const ssize_t written = writev(fd, &left[first], static_cast<int>(left.size() - first));
    if (written < 0 && errno != EINTR) return false;
    // An interrupted call counts as 0 bytes and is tried again. With pieces of 3 and 5 bytes and 4
    // written, the first is used up and the second keeps its last 4.
    for (auto rest = static_cast<size_t>(std::max<ssize_t>(written, 0)); rest > 0;) {
      const size_t taken = std::min(rest, left[first].iov_len);
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + taken;
      left[first].iov_len -= taken;
      rest -= taken;
      if (left[first].iov_len == 0) ++first;
    }
  }
  return true;
}

std::string readAll(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      data.append(buffer, got);
    } else if (got == 0 || errno != EINTR) {
      return data;
    }
  }
}

}  // namespace Runtime
