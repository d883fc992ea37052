// The id that each tool group gets: the lowest that no group holds, kept while the group lives,
// through restarts of the agent and of the host.

#include "system/SwitchTest.h"
#include "vorn/Rilk.h"

namespace {

namespace Rilk = Hardware::Vorn::Rilk;

using Ids = std::map<std::string, Rilk::GroupId>;

struct Step {
  enum Kind { make, edit, remove, mirrorGroup, agentRestart, hostRestart } kind;
  std::string name = {};
  /// Of a mirroring group that the chip agent has set up.
  Rilk::GroupId groupId = 0;
  /// Every group afterwards, by name.
  Ids after = {};
};

const Step steps[] = {
    {Step::make, "a", 0, {{"a", 0}}},
    {Step::make, "b", 0, {{"a", 0}, {"b", 1}}},
    {Step::make, "c", 0, {{"a", 0}, {"b", 1}, {"c", 2}}},
    {Step::remove, "b", 0, {{"a", 0}, {"c", 2}}},
    {Step::make, "d", 0, {{"a", 0}, {"c", 2}, {"d", 1}}},
    {Step::edit, "a", 0, {{"a", 0}, {"c", 2}, {"d", 1}}},
    {Step::make, "e", 0, {{"a", 0}, {"c", 2}, {"d", 1}, {"e", 3}}},
    {Step::mirrorGroup, "m", 4, {{"a", 0}, {"c", 2}, {"d", 1}, {"e", 3}, {"m", 4}}},
    {Step::make, "f", 0, {{"a", 0}, {"c", 2}, {"d", 1}, {"e", 3}, {"m", 4}, {"f", 5}}},
    // A tool group of a mirroring group's name is that group.
    {Step::make, "m", 0, {{"a", 0}, {"c", 2}, {"d", 1}, {"e", 3}, {"m", 4}, {"f", 5}}},
    {Step::remove, "a", 0, {{"c", 2}, {"d", 1}, {"e", 3}, {"m", 4}, {"f", 5}}},
    {Step::remove, "d", 0, {{"c", 2}, {"e", 3}, {"m", 4}, {"f", 5}}},
    // A start applies the tool groups again, by age, and with them the ids: the mirroring group
    // has gone.
    {Step::agentRestart, "", 0, {{"c", 0}, {"e", 1}, {"f", 2}, {"m", 3}}},
    {Step::make, "g", 0, {{"c", 0}, {"e", 1}, {"f", 2}, {"m", 3}, {"g", 4}}},
    {Step::remove, "m", 0, {{"c", 0}, {"e", 1}, {"f", 2}, {"g", 4}}},
    {Step::make, "a", 0, {{"c", 0}, {"e", 1}, {"f", 2}, {"g", 4}, {"a", 3}}},
    {Step::hostRestart, "", 0, {{"c", 0}, {"e", 1}, {"f", 2}, {"g", 3}, {"a", 4}}},
    {Step::make, "h", 0, {{"c", 0}, {"e", 1}, {"f", 2}, {"g", 3}, {"a", 4}, {"h", 5}}},
    {Step::remove, "c", 0, {{"e", 1}, {"f", 2}, {"g", 3}, {"a", 4}, {"h", 5}}},
    {Step::make, "b", 0, {{"e", 1}, {"f", 2}, {"g", 3}, {"a", 4}, {"h", 5}, {"b", 0}}},
    {Step::make, "c", 0, {{"e", 1}, {"f", 2}, {"g", 3}, {"a", 4}, {"h", 5}, {"b", 0}, {"c", 6}}},
};

class ToolGroupIdTest : public SwitchTest {
 protected:
  Mox::Ptr<Rilk::MirroringStatus> groups() {
    return entity<Rilk::MirroringStatus>("hardware/vorn/rilk");
  }

  void take(const Step& step) {
    switch (step.kind) {
      case Step::make:
        must({{"op", "toolGroup"}, {"name", step.name}, {"multicastId", 100}});
        break;
      case Step::edit:
        must({{"op", "toolGroup"}, {"name", step.name}, {"multicastId", 200}});
        break;
      case Step::remove:
        must({{"op", "toolGroup"}, {"name", step.name}, {"multicastId", nullptr}});
        break;
      case Step::mirrorGroup:
        run([&] {
          groups()->destinationIs(
              step.groupId,
              Mox::make<Rilk::Destination>(step.groupId, step.name, Rilk::RilkGroupType::mirror));
        });
        settle();
        break;
      case Step::agentRestart:
        must(R"({"op":"restart"})");
        break;
      case Step::hostRestart:
        restart();
        break;
    }
  }

  Ids ids() {
    Ids ids;
    for (const auto& [groupId, group] : groups()->destination()) ids[group->name()] = groupId;
    return ids;
  }
};

TEST_F(ToolGroupIdTest, EachGroupTakesTheLowestFreeIdAndKeepsIt) {
  boot({"jericho"}, 4);
  for (const Step& step : steps) {
    take(step);
    EXPECT_EQ(ids(), step.after) << "after step " << &step - steps << " (" << step.name << ")";
  }
}

// Once every id is held, a new tool group is refused, and one that exists is still edited.
TEST_F(ToolGroupIdTest, ANewGroupIsRefusedWhenEveryIdIsHeld) {
  boot({"jericho"}, 1);
  must({{"op", "toolGroup"}, {"name", "a"}, {"multicastId", 100}});
  run([&] {
    for (U32 groupId = 1; groupId <= std::numeric_limits<Rilk::GroupId>::max(); ++groupId) {
      const auto id = static_cast<Rilk::GroupId>(groupId);
      groups()->destinationIs(id, Mox::make<Rilk::Destination>(id, Mox::concat("m", groupId),
                                                               Rilk::RilkGroupType::mirror));
    }
  });
  settle();
  EXPECT_THAT(refusal({{"op", "toolGroup"}, {"name", "b"}, {"multicastId", 100}}),
              testing::HasSubstr("no tool group id is free"));
  must({{"op", "toolGroup"}, {"name", "a"}, {"multicastId", 200}});
  EXPECT_EQ(ids().at("a"), 0);
  EXPECT_FALSE(ids().contains("b"));
}

}  // namespace
