// The benchmarks run the agent on the heap as the program sets it up (host/program/Program.h):
// large pages where the kernel gives them, and freed memory kept. Its default settings would time
// the C library's trimming and the kernel's clearing of pages along with the agent.

#include <benchmark/benchmark.h>

#include "host/program/Program.h"

int main(int argc, char** argv) {
  Host::useLargePages(argv);
  Host::keepFreedMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
