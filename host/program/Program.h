#pragma once

#include <string>

namespace Host {

struct Options {
  /// Empty for a temporary directory.
  std::string stateDirectory;
  bool json = false;
  /// "-" for the standard input.
  std::string input = "-";
};

/// Plays the input and returns the exit status.
int runProgram(const Options& options);

}  // namespace Host
