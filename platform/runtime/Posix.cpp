#include "runtime/Posix.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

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
