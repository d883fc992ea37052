#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/Fields.h"

/// The requests of a file of them: objects that may span lines, and lines of comment.
inline std::vector<Host::Json> requestsOf(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with('#')) text << line << '\n';
  }
  std::vector<Host::Json> requests;
  while (text >> std::ws && text.peek() != EOF) text >> requests.emplace_back();
  return requests;
}
