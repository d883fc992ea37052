// Every feature of every example comes back whole on a chip that leaves and returns, also when it
// returns only after the agent has restarted without it.

#include <filesystem>

#include "SwitchTest.h"
#include "system/Leaks.h"
#include "system/RequestFile.h"

namespace {

namespace fs = std::filesystem;

/// What a lookup decides, without the places of the entries and profiles that decide it.
Json outcomes(Json results) {
  for (Json& result : results) {
    result.erase("hits");
    for (auto field = result.begin(); field != result.end();) {
      field = field.key().ends_with("Profile") ? result.erase(field) : std::next(field);
    }
  }
  return results;
}

class ChipTurnoverTest : public SwitchTest, public testing::WithParamInterface<std::string> {
 protected:
  /// Plays the example, and returns the number of its chips.
  size_t play() {
    size_t chips = 0;
    for (const Json& request : requestsOf(fs::path(VORNACL_EXAMPLES) / GetParam())) {
      if (request["op"] == "switch") chips = request["chips"].size();
      if (request["op"] == "lookup") lookups_.push_back(request);
      ask(request);
    }
    return chips;
  }

  /// Takes each chip of the example through `turnover` in turn, and expects the switch to decide
  /// as it did before.
  template <typename Turnover>
  void expectEachChipRecovers(Turnover turnover) {
    const size_t chips = play();
    const std::vector<Json> before = decisions();
    for (size_t index = 0; index < chips; ++index) {
      SCOPED_TRACE(index);
      turnover(index);
      verify();
      EXPECT_EQ(decisions(), before);
      expectNothingOrphaned(*this);
    }
  }

  std::vector<Json> decisions() {
    std::vector<Json> all;
    for (const Json& request : lookups_) all.push_back(outcomes(must(request)["results"]));
    return all;
  }

  static Json chip(size_t index, bool present) {
    return {{"op", "chip"}, {"index", index}, {"present", present}};
  }

 private:
  std::vector<Json> lookups_;
};

TEST_P(ChipTurnoverTest, AReturningChipGetsBackWhatItHeld) {
  expectEachChipRecovers([this](size_t index) {
    must(chip(index, false));
    expectNothingOrphaned(*this);
    must(chip(index, true));
  });
}

TEST_P(ChipTurnoverTest, AChipThatBouncesWithinOneTurnGetsBackWhatItHeld) {
  expectEachChipRecovers([this](size_t index) {
    submit(chip(index, false));
    submit(chip(index, true));
    settle();
  });
}

TEST_P(ChipTurnoverTest, AChipThatReturnsAfterARestartGetsBackWhatItHeld) {
  expectEachChipRecovers([this](size_t index) {
    must(chip(index, false));
    restart();
    expectNothingOrphaned(*this);
    must(chip(index, true));
  });
}

/// The interrupt rewrites the banks of the entry managers. The tunnel-termination bank and the
/// VXLAN machine's own entries are not among them, so the VXLAN example is not played here.
class ChipRepairTest : public ChipTurnoverTest {};

TEST_P(ChipRepairTest, AnInterruptRewritesAllThatAChipHasLost) {
  expectEachChipRecovers([this](size_t index) {
    using enum Sim::Table;
    for (Sim::Table table : {tcam, action, smallAction, keyGenVar, egressPort, pmfPort, ptcPort,
                             l4Ops, vsi, meterProfile, core1MeterProfile}) {
      sim().chip(index).clear(table);
    }
    must(
        {{"op", "interrupt"}, {"fap", sim().status()->fapName(index)}, {"id", tcamErrorInterrupt}});
  });
}

std::vector<std::string> examples() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(VORNACL_EXAMPLES)) {
    names.push_back(entry.path().filename());
  }
  std::ranges::sort(names);
  return names;
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.find('.'));
  std::erase(name, '-');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ChipTurnoverTest, testing::ValuesIn(examples()), testName);

std::vector<std::string> examplesWithoutVxlan() {
  std::vector<std::string> names = examples();
  std::erase(names, "vxlan.jsonl");
  return names;
}

INSTANTIATE_TEST_SUITE_P(Examples, ChipRepairTest, testing::ValuesIn(examplesWithoutVxlan()),
                         testName);

}  // namespace
