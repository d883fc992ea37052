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

/// Starts the program again, once, with the heap on large pages where the kernel gives them for
/// the asking: the C library takes that setting from the environment alone, as a process starts.
/// Returns if it cannot, and at once in the 32-bit build.
void useLargePages(char** argv);

/// Has the heap keep the memory that is freed, up to a bound, and map only very large blocks of
/// their own. `runProgram` does it; so does anything else that is to run as the program does.
void keepFreedMemory();

/// Plays the input and returns the exit status.
int runProgram(const Options& options);

}  // namespace Host
