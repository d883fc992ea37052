// With `--program-heap` the benchmarks run the agent on the heap as the program sets it up
// (host/program/Program.h): large pages where the kernel gives them, and freed memory kept. Without
// it they run on the C library's default heap, on which the figures of docs/performance.md were
// taken, but for those that say otherwise.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "host/program/Program.h"

int main(int argc, char** argv) {
  constexpr const char* programHeap = "--program-heap";
  int kept = 1;
  bool onProgramHeap = false;
  for (int arg = 1; arg < argc; ++arg) {
    if (std::strcmp(argv[arg], programHeap) == 0) {
      onProgramHeap = true;
    } else {
      argv[kept++] = argv[arg];
    }
  }
  if (onProgramHeap) {
    // The program starts itself again with the same arguments, this one among them.
    std::vector<char*> again(argv, argv + kept);
    again.push_back(const_cast<char*>(programHeap));
    again.push_back(nullptr);
    Host::useLargePages(again.data());
    Host::keepFreedMemory();
  }
  argc = kept;
  argv[argc] = nullptr;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
