// What reading a request costs, whole through `Switch::execute`. docs/performance.md has the
// figures.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "BenchSwitch.h"

namespace {

using namespace Bench;

/// The time of an iteration for each byte of the request, in nanoseconds.
void reportTimePerByte(State& state, const std::string& request) {
  state.counters["perByte"] = Counter(static_cast<double>(request.size()),
                                      Counter::kIsIterationInvariantRate | Counter::kInvert);
}

/// With a space after each comma and colon, as `versus-nft` sends it. Its texts have neither.
std::string spaced(const std::string& text) {
  std::string result;
  for (const char c : text) {
    result += c;
    if (c == ',' || c == ':') result += ' ';
  }
  return result;
}

/// The rules of `versusNftRules` in one `acl` request, which a field repeated at its very end has
/// refused once all of it has been read: what is timed is the reading alone.
void readRules(State& state) {
  BenchSwitch sw;
  const Json acl = {
      {"op", "acl"}, {"type", "ipv4"}, {"name", "a"}, {"rules", versusNftRules(state.range())}};
  std::string request = spaced(acl.dump());
  request.back() = ',';
  request += R"( "name": "b"})";
  state.counters["bytes"] = static_cast<double>(request.size());
  for (auto _ : state) {
    const Json answer = sw.execute(request);
    if (answer["error"] != "name: is repeated") state.SkipWithError("the request was not refused");
  }
  reportTimePer(state, "perRule");
  reportTimePerByte(state, request);
}

/// `{"op":"status","x":[0,0,...]}`, the values that take the least text each, refused for its field
/// once all of it has been read: the reader at its densest, in time and memory.
void readZeros(State& state) {
  BenchSwitch sw;
  std::string request = R"({"op":"status","x":[0)";
  for (S64 at = 1; at < state.range(); ++at) request += ",0";
  request += "]}";
  for (auto _ : state) {
    if (sw.execute(request)["error"] != "x: unknown field") {
      state.SkipWithError("the request was not refused");
    }
  }
  reportTimePerByte(state, request);
}

/// The rules of `versusNftRules` in one `acl` request that is taken, on a new switch each time:
/// the reading, the ACL's configuration, the journal's record and the agent's reaction.
void acceptedRules(State& state) {
  const std::string request = spaced(
      Json{{"op", "acl"}, {"type", "ipv4"}, {"name", "a"}, {"rules", versusNftRules(state.range())}}
          .dump());
  timePhasesOnFreshSwitch(state, 1, portsPerChip, {}, {{"perRule", {request}}},
                          static_cast<int>(state.range()));
}

/// An object of K distinct fields, which is refused: the request itself, or the rule of an ACL.
void refusedFields(State& state) {
  const bool inRule = state.range(1) != 0;
  Json object = inRule ? Json::object() : Json{{"op", "status"}};
  for (int field = 0; field < state.range(0); ++field) object["f" + std::to_string(field)] = 0;
  const std::string request =
      inRule ? Json{{"op", "acl"}, {"type", "ipv4"}, {"name", "a"}, {"rules", {object}}}.dump()
             : object.dump();
  BenchSwitch sw;
  for (auto _ : state) {
    if (sw.execute(request)["ok"] != false) state.SkipWithError("the request was not refused");
  }
  state.counters["perField"] = Counter(static_cast<double>(state.range(0)),
                                       Counter::kIsIterationInvariantRate | Counter::kInvert);
}

BENCHMARK(readRules)->Arg(8000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(readZeros)->Arg(1'000'000)->Arg(8'000'000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(acceptedRules)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(refusedFields)
    ->ArgNames({"fields", "inRule"})
    ->ArgsProduct({{4000, 16000}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
