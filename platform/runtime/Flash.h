#pragma once

#include <cstdlib>
#include <string>

namespace Runtime {

/// The path of a file on the supervisor's flash, which FLASH_DIR can put elsewhere.
inline std::string flashPath(const std::string& name) {
  const char* directory = std::getenv("FLASH_DIR");
  return (directory ? directory : "/mnt/flash") + ('/' + name);
}

}  // namespace Runtime
