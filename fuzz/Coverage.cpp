// Turns the calls that g++ puts into every basic block into the counters that libFuzzer reads.

#include <cstdint>

namespace {

constexpr std::uintptr_t counterCount = 1 << 17;

[[gnu::used, gnu::section("__libfuzzer_extra_counters"),
  gnu::aligned(64)]] std::uint8_t counters[counterCount];

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  const auto place = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(place ^ place >> 17) % counterCount];
}
