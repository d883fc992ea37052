// The real program, in its real processes.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "model/Enums.h"
#include "mox/Format.h"
#include "runtime/Journal.h"
#include "runtime/Posix.h"
#include "shadow/HwShadowFormat.h"
#include "shadow/ShadowSums.h"
#include "system/Binding.h"
#include "system/HostProgram.h"
#include "vorn/SharedHwShadow.h"

namespace {

namespace fs = std::filesystem;
namespace AradAcl = Hardware::Vorn::AradAcl;
using Hardware::Vorn::SharedHwShadow;
using Json = nlohmann::ordered_json;
using Program = System::HostProgram;
using testing::AllOf;
using testing::AnyOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class ProgramTest : public testing::Test {
 protected:
  ~ProgramTest() override { fs::remove_all(state_); }

  std::vector<std::string> onState() const { return {"--json", "--state", state_, "-"}; }

  static void configure(Program& host) {
    for (const char* request :
         {R"({"op":"switch","chips":[{"family":"jericho","ports":4}]})",
          R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6}]})",
          R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","acl":"web"})"}) {
      ASSERT_EQ(host.ask(request), Json({{"ok", true}}));
    }
  }

  static Json fates(Program& host) {
    const Json results = host.ask(R"({"op":"lookup","in":"Ethernet1","packets":[
        {"dst":"10.0.0.1","proto":6}, {"dst":"10.0.0.1","proto":17}]})")["results"];
    EXPECT_EQ(results.at(0)["verdict"], "permit");
    EXPECT_EQ(results.at(1)["verdict"], "deny");
    return results;
  }

  static Json status(Program& host) { return host.ask(R"({"op":"status"})"); }

  /// Waits until the processes of a killed host have let go of the state directory: its agent dies
  /// with it, but in its own time, which a loaded machine can make longer than a starting host
  /// waits for.
  void awaitUnlocked() const {
    const int fd = open(state_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) usleep(1000);
    flock(fd, LOCK_UN);
    close(fd);
  }

  const std::string state_ = fs::temp_directory_path() / Mox::concat("vornacl-test-", getpid());
};

TEST_F(ProgramTest, EveryExamplePlays) {
  int played = 0;
  for (const auto& example : fs::directory_iterator(VORNACL_EXAMPLES)) {
    Program host({example.path()});
    EXPECT_EQ(host.finish(), 0) << example << '\n' << host.rest();
    EXPECT_THAT(host.rest(), HasSubstr("> switch")) << example;
    ++played;
  }
  EXPECT_GT(played, 0);
}

TEST_F(ProgramTest, EveryExamplePlaysInADryRunWithoutACrash) {
  // Only ACLs are served then. The other features' requests may be refused, but leave the agent up.
  struct DryRun {
    DryRun() { setenv("DRYRUN", "1", 1); }
    ~DryRun() { unsetenv("DRYRUN"); }
  } dryRun;
  for (const auto& example : fs::directory_iterator(VORNACL_EXAMPLES)) {
    Program host({"--json", "-"});
    std::ifstream file(example.path());
    host.send(std::string(std::istreambuf_iterator<char>(file), {}));
    host.send(R"({"op":"status"})");
    host.finish();
    std::istringstream lines(host.rest());
    Json answer;
    for (std::string line; std::getline(lines, line);) {
      answer = Json::parse(line);
      const std::string error = answer.value("error", "");
      EXPECT_THAT(error,
                  Not(AnyOf(HasSubstr("died"), HasSubstr("stay up"), HasSubstr("did not finish"))))
          << example;
    }
    EXPECT_TRUE(answer.contains("dryRun")) << example << '\n' << host.rest();
  }
}

TEST_F(ProgramTest, RestartsGiveANewProcessAndTheSameFates) {
  Program host({"--json"});
  configure(host);
  const Json before = fates(host);
  const Json first = status(host);
  EXPECT_EQ(first["start"], "cold");

  host.ask(R"({"op":"restart","agent":"down"})");
  EXPECT_EQ(fates(host), before);
  host.ask(R"({"op":"restart"})");
  const Json second = status(host);
  EXPECT_NE(second["pid"], first["pid"]);
  EXPECT_EQ(second["starts"], 2);
  EXPECT_EQ(second["start"], "warm");
  EXPECT_EQ(fates(host), before);

  // Here the agent itself asks for the restart.
  const Json answer = host.ask(R"({"op":"tcamProfile","name":"qos"})");
  EXPECT_EQ(answer.at("log").at(0)["id"], "VORN_EXPECTED_AGENT_EXIT");
  const Json third = status(host);
  EXPECT_EQ(third["starts"], 3);
  EXPECT_EQ(third["start"], "cold");
  EXPECT_EQ(third["tcamProfile"], "qos");
  fates(host);

  // So it does for another sharing of egress ACLs, and what it prints stays off the answers.
  const Json sharing = host.ask(R"({"op":"aclOptions","egressIpv4Sharing":true})");
  EXPECT_EQ(sharing.at("log").at(0)["id"], "VORNACL_VLAN_IPV4_ACL_SHARING_MODE_CHANGE");
  EXPECT_EQ(status(host)["starts"], 4);
  fates(host);
  EXPECT_EQ(host.finish(), 0);
}

/// A field of /proc/PID/status in kB, or 0 once the process has gone.
size_t statusKilobytes(pid_t pid, std::string_view field) {
  std::ifstream status(Mox::concat("/proc/", pid, "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line[field.size()] == ':') {
      return std::stoul(line.substr(field.size() + 1));
    }
  }
  return 0;
}

bool isZombie(pid_t pid) {
  std::ifstream stat(Mox::concat("/proc/", pid, "/stat"));
  std::string line;
  std::getline(stat, line);
  const size_t end = line.rfind(')');
  return end != std::string::npos && line.substr(end + 2, 1) == "Z";
}

TEST_F(ProgramTest, ARestartTakesOverAStandbyWithItsHeapReadyAndOneThatDiedIsNoCrash) {
  Program host({"--json"});
  configure(host);
  const Json before = fates(host);
  const pid_t agent = status(host).at("pid");
  const pid_t standby = host.childOtherThan(agent);
  // The standby takes as much heap as the agent's process holds, up to 128 MB, and touches it. (A
  // sanitizer's reservations make the agent's data far larger than what it uses.)
  const size_t agentData = std::min<size_t>(statusKilobytes(agent, "VmData"), 128 << 10);
  for (int wait = 0; wait < 10'000 && statusKilobytes(standby, "RssAnon") < agentData; ++wait) {
    usleep(1000);
  }
  EXPECT_GE(statusKilobytes(standby, "RssAnon"), agentData);

  ASSERT_EQ(host.ask(R"({"op":"restart"})"), Json({{"ok", true}}));
  const Json restarted = status(host);
  EXPECT_EQ(restarted["pid"], standby);
  EXPECT_EQ(restarted["start"], "warm");
  EXPECT_EQ(fates(host), before);

  const pid_t next = host.childOtherThan(standby);
  ASSERT_EQ(kill(next, SIGKILL), 0);
  for (int wait = 0; wait < 10'000 && !isZombie(next); ++wait) usleep(1000);
  ASSERT_EQ(host.ask(R"({"op":"restart"})"), Json({{"ok", true}}));
  const Json again = status(host);
  EXPECT_EQ(again.value("error", ""), "");
  EXPECT_NE(again["pid"], next);
  EXPECT_EQ(again["starts"], 3);
  EXPECT_EQ(again["start"], "warm");
  EXPECT_EQ(fates(host), before);
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(ProgramTest, ACrashFailsTheNextRequest) {
  Program host({"--json"});
  configure(host);
  kill(status(host)["pid"], SIGKILL);
  EXPECT_THAT(status(host)["error"], AllOf(StartsWith("line 5: "), HasSubstr("SIGKILL")));
  EXPECT_EQ(status(host)["start"], "warm");
  fates(host);
  EXPECT_EQ(host.finish(), 1);
}

TEST_F(ProgramTest, AnEditThatIsKilledHappensWhollyOrNotAtAll) {
  Program host({"--json"});
  configure(host);
  // Each edit permits another protocol, and is killed a little later than the one before.
  constexpr int firstProto = 100, edits = 10;
  constexpr U32 laterMicros = 300;
  int permitted = 6;
  for (int proto = firstProto; proto < firstProto + edits; ++proto) {
    const pid_t agent = status(host).at("pid");
    host.send(Mox::format(
        R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":%d}]})",
        proto));
    usleep(laterMicros * (proto - firstProto));
    kill(agent, SIGKILL);
    const bool answered = host.answer()["ok"];
    EXPECT_NE(status(host)["ok"], answered) << "the crash is reported exactly once";

    const Json results = host.ask(Mox::format(R"({"op":"lookup","in":"Ethernet1","packets":[
        {"dst":"10.0.0.1","proto":%d}, {"dst":"10.0.0.1","proto":%d}]})",
                                              permitted, proto))["results"];
    const bool happened = results.at(1)["verdict"] == "permit";
    EXPECT_EQ(results.at(0)["verdict"], happened ? "deny" : "permit");
    EXPECT_TRUE(happened || !answered);
    if (happened) permitted = proto;
  }
}

/// Kills of the agent at random instants of configuration and of restarts, from a seed: one case a
/// seed, or `VORNACL_KILL_SEED` alone; `VORNACL_KILLS` kills in each.
class ProgramKillTest : public ProgramTest, public testing::WithParamInterface<U32> {
 protected:
  /// The longest that a kill waits: a configuration takes a few milliseconds, a restart some tens.
  static constexpr U32 configurationMicros = 6000, restartMicros = 60000;
  static constexpr int defaultKills = 250;
  /// The edits of `web` permit one of these protocols, which nothing else names.
  static constexpr int firstProto = 100, protos = 100;

  static int killsPerSeed() {
    const char* kills = std::getenv("VORNACL_KILLS");
    return kills ? std::atoi(kills) : defaultKills;
  }

  static U32 seed() {
    const char* seed = std::getenv("VORNACL_KILL_SEED");
    return seed ? static_cast<U32>(std::atoi(seed)) : GetParam();
  }

  /// Nothing that a kill leaves is taken for damage.
  static void expectNoDamage(const Json& answer) {
    EXPECT_THAT(answer.value("error", ""), Not(HasSubstr("damaged"))) << answer.dump();
    EXPECT_THAT(answer.value("log", Json::array()).dump(),
                Not(AnyOf(HasSubstr("DAMAGED"), HasSubstr("UNPAIRED"), HasSubstr("DISAGREES"))));
  }

  static bool permits(Program& host, const char* intf, int proto) {
    const Json answer = host.ask(Mox::format(
        R"({"op":"lookup","in":"%s","packets":[{"dst":"10.0.0.1","proto":%d}]})", intf, proto));
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer["ok"] == true && answer["results"].at(0)["verdict"] == "permit";
  }
};

TEST_P(ProgramKillTest, NoKillLeavesDamageAndEveryStartOutsideARestoreIsWarm) {
  const U32 seed = this->seed();
  std::mt19937 random(seed);
  Program host(onState());
  configure(host);
  // Ethernet2 takes `web` and leaves it; `web` permits one protocol, and then another.
  int permitted = 6;
  bool bound = false;
  int coldStarts = 0;
  for (int kill = 0; kill < killsPerSeed() && !HasFailure(); ++kill) {
    SCOPED_TRACE(Mox::concat("seed ", seed, ", kill ", kill));
    const Json before = status(host);
    const pid_t agent = before.at("pid");
    const bool restarting = random() % 3 == 0;
    const bool binding = !restarting && random() % 3 == 0;
    const int proto = firstProto + static_cast<int>(random() % protos);
    pid_t restarted = 0;
    if (restarting) {
      host.send(R"({"op":"restart"})");
      restarted = host.childOtherThan(agent);
      usleep(random() % restartMicros);
      ::kill(restarted, SIGKILL);
    } else {
      host.send(binding ? Mox::format(R"({"op":"bind","intf":"Ethernet2","type":"ipv4","dir":"in",)"
                                      R"("acl":%s})",
                                      bound ? "null" : R"("web")")
                        : Mox::format(R"({"op":"acl","type":"ipv4","name":"web","rules":[)"
                                      R"({"action":"permit","proto":%d}]})",
                                      proto));
      usleep(random() % configurationMicros);
      ::kill(agent, SIGKILL);
    }
    const Json answer = host.answer();
    const bool answered = answer["ok"] == true;
    expectNoDamage(answer);
    if (!answered) {
      EXPECT_THAT(answer.value("error", ""), HasSubstr("SIGKILL"));
    }
    Json after = status(host);
    if (restarting && answered && after.value("error", "").empty()) {
      // The kill found the standby before the restart took it over: the restart began a process
      // of its own, and nothing that served has died.
      EXPECT_EQ(after["starts"], before["starts"].get<int>() + 1) << after.dump();
      EXPECT_NE(after["pid"], restarted) << after.dump();
    } else if (answered) {
      // The kill came after the answer, and the next request finds it.
      EXPECT_THAT(after.value("error", ""), HasSubstr("SIGKILL")) << after.dump();
      expectNoDamage(after);
      after = status(host);
    }
    expectNoDamage(after);
    ASSERT_EQ(after["ok"], true) << after.dump();
    // Only a kill inside the restore of a restart may leave the next start cold.
    if (!restarting || answered) {
      EXPECT_EQ(after["start"], "warm") << after.dump();
    }
    coldStarts += after["start"] == "cold";

    // What was asked happened wholly or not at all, and wholly when it was answered.
    if (binding) {
      const bool nowBound = !permits(host, "Ethernet2", 17);
      EXPECT_TRUE(nowBound != bound || !answered);
      bound = nowBound;
    } else if (!restarting && proto != permitted) {
      const bool happened = permits(host, "Ethernet1", proto);
      EXPECT_NE(permits(host, "Ethernet1", permitted), happened);
      EXPECT_TRUE(happened || !answered);
      if (happened) permitted = proto;
    }
  }
  EXPECT_EQ(host.ask(R"({"op":"verify"})"), Json({{"ok", true}}));
  RecordProperty("coldStarts", coldStarts);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ProgramKillTest, testing::Values(1, 2, 3, 4));

/// Changes a record of the shadow as the agent's own writer would, keeping the sums of its pages:
/// bytes that pass every check of a start, as the agent's own would.
void rewriteRecord(const fs::path& region, U8 faps, U16 index,
                   const std::function<void(AradAcl::AclInfo&)>& change) {
  using AradAcl::ShadowSums;
  const int fd = open(region.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << region;
  const auto size = static_cast<size_t>(fs::file_size(region));
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* base = static_cast<U8*>(mapped);
  const U32 recordsSize = AradAcl::ShadowFormat::regionSize(faps);
  ShadowSums sums(base + recordsSize, recordsSize, SharedHwShadow::imagesSize(faps));
  const size_t offset =
      AradAcl::ShadowFormat::aclInfoOffset(faps) + index * sizeof(AradAcl::AclInfo);
  AradAcl::AclInfo record;
  std::memcpy(&record, base + offset, sizeof record);
  change(record);
  sums.track(ShadowSums::Region::records, base, offset, sizeof record, &record,
             [&] { std::memcpy(base + offset, &record, sizeof record); });
  munmap(mapped, size);
}

TEST_F(ProgramTest, AFailedAssertionIsReportedWithItsText) {
  Program host(onState());
  configure(host);
  // The ACL's record made that of a QoS map with no entries, whose name lacks the suffix of a
  // class ACL: the restore holds that only a name cut short can lack it.
  host.ask(R"({"op":"restart","agent":"down"})");
  rewriteRecord(fs::path(state_) / "KestrumVornAcl", 1, 1, [](AradAcl::AclInfo& record) {
    ASSERT_EQ(std::string(record.name), "web");
    record.feature = static_cast<U8>(AradAcl::featureQos) & 0xF;
    record.numEntries = 0;
  });
  EXPECT_THAT(host.ask(R"({"op":"restart"})").value("error", ""),
              AllOf(HasSubstr("SIGABRT"),
                    HasSubstr("Assertion `name.size() == sizeof record.name - 1' failed")));
  EXPECT_EQ(status(host)["start"], "cold");
  fates(host);
}

TEST_F(ProgramTest, ItGoesOnAfterBadInputAndNamesTheLine) {
  Program host({"--json", "-"});
  host.ask(
      "  # an indented comment\n\n{\"op\":\"switch\",\n# "
      "inside\n\"chips\":[\n{\"family\":\"arad\",\"ports\":1}]}");
  const std::pair<const char*, const char*> cases[] = {
      {"nonsense", "line 7: malformed JSON"},
      {R"({"op": nonsense)", "line 8: malformed JSON"},
      {R"({"op":"status"} {"op":"status"})", "line 9: malformed JSON"},
      {"{\"op\":\"acl\",\n  \"rules\" [\n  {}]}", "line 10: malformed JSON"},
      {"{\"op\":\"advance\",\n  \"seconds\":\"}\"}", "line 13: seconds: "},
      {R"({"op":"restart","agent":"up","agent":"down"})", "line 15: agent: is repeated"},
      {R"({"op":"nexthop","address":"","fec":1})",
       "line 16: address: invalid IPv4 address: it is empty"},
      {R"({"op":"nexthopGroup","name":"g\u0000h","fec":1})",
       "line 17: name: must have no control characters: it has U+0000 at byte 1"},
      {R"({"op":"command","text":"ShowPlatformAcl\u0000"})",
       "line 18: text: must have no control characters: it has U+0000 at byte 15"},
  };
  for (const auto& [request, error] : cases) {
    EXPECT_THAT(host.ask(request).value("error", ""), StartsWith(error));
  }
  // An unfinished request does not swallow the next.
  for (const char* next : {R"({"op":"status"})", R"({ "op":"status"})"}) {
    EXPECT_EQ(host.ask(std::string("{\"op\":\"status\"\n") + next)["ok"], false);
    EXPECT_EQ(host.answer()["starts"], 1);
  }
  EXPECT_EQ(host.finish(), 1);
  EXPECT_EQ(host.rest(), "");
}

TEST_F(ProgramTest, ADamagedStateDirectoryGivesAnErrorOrTheRightVerdicts) {
  const auto makeState = [this] {
    fs::remove_all(state_);
    Program host(onState());
    configure(host);
  };
  makeState();
  const std::vector<fs::path> files(fs::directory_iterator(state_), {});
  const std::function<void(const fs::path&)> damages[] = {
      [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); },
      [](const fs::path& file) { fs::resize_file(file, 0); },
      [](const fs::path& file) { fs::remove(file); },
      [](const fs::path& file) { fs::remove(file) && fs::create_directory(file); }};

  for (const fs::path& file : files) {
    for (const auto& damage : damages) {
      SCOPED_TRACE(Mox::concat(file, " with damage ", &damage - damages));
      makeState();
      damage(file);
      Program host(onState());
      const Json answer = status(host);
      if (answer["ok"] == true) {
        fates(host);
        // A shadow region is made anew, with the other, and the start says so.
        if (file.filename().string().starts_with("KestrumVorn")) {
          EXPECT_EQ(answer["start"], "cold");
          EXPECT_THAT(answer.value("log", Json::array()).dump(),
                      HasSubstr(Mox::concat("The shadow region ", file.filename().string())));
        }
      } else {
        EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr(file.filename()));
        EXPECT_EQ(host.ask(R"({"op":"lookup","in":"Ethernet1","packets":[{}]})")["ok"], false);
      }
    }
  }
}

TEST_F(ProgramTest, AMissingJournalIsSaidToBeMissing) {
  {
    Program host(onState());
    configure(host);
  }
  fs::remove(fs::path(state_) / "journal");
  Program host(onState());
  // Also when the host tries again.
  for (int request = 0; request < 2; ++request) {
    const std::string error = status(host).value("error", "");
    EXPECT_THAT(error, HasSubstr("journal is damaged: it is missing"));
    EXPECT_THAT(error, Not(HasSubstr("cut short")));
  }
}

/// What a start makes of a file of a saved state directory that has garbage inside.
enum class Outcome { coldStart, error, warmStart };

struct Garbage {
  const char* file;
  /// 4 KB from here on, or up to the file's end; the file keeps its size.
  size_t offset;
  Outcome outcome;
  /// In the error, or in the log of the cold start.
  const char* named;
};

constexpr Garbage garbage[] = {
    // The header, with the magic word and the key version.
    {"KestrumVornAcl", 0, Outcome::coldStart, "KestrumVornAcl"},
    // The images of invalid entries, which the restore writes over what nobody owns.
    {"KestrumVornAcl", 4096, Outcome::coldStart, "KestrumVornAcl"},
    // The entries of the ACL, and then free entries of its bank.
    {"KestrumVornShared", 0, Outcome::coldStart, "KestrumVornShared"},
    {"KestrumVornShared", 4096, Outcome::coldStart, "KestrumVornShared"},
    {"journal", 0, Outcome::error, "journal is damaged"},
    {"journal.length", 0, Outcome::error, "journal.length is damaged"},
    {"tcam-ledger", 0, Outcome::error, "tcam-ledger is damaged"},
    // The chips' own memory, whose tables the warm start writes again from the shadow.
    {"chip0", 0, Outcome::warmStart, ""},
    {"lastUniqueId", 0, Outcome::warmStart, ""},
};

/// What a user reads of a switch, but for what tells one start from another.
Json readings(Program& host) {
  Json status = host.ask(R"({"op":"status"})");
  for (const char* field : {"pid", "starts", "start", "log"}) status.erase(field);
  const Json lookups = host.ask(R"({"op":"lookup","in":"Ethernet1","packets":[
      {"dst":"10.0.0.1","proto":6}, {"dst":"10.0.0.1","proto":17}, {"dst":"10.9.9.9","proto":1}]})");
  return {{"status", status}, {"lookups", lookups}};
}

void overwrite(const fs::path& file, size_t offset) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  const size_t size = fs::file_size(file);
  ASSERT_LT(offset, size);
  std::minstd_rand random(offset + size);
  std::string bytes(std::min<size_t>(4096, size - offset), 0);
  for (char& byte : bytes) byte = static_cast<char>(random());
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(ProgramTest, GarbageInAStateFileIsNamedAndADamagedShadowGivesAColdStart) {
  Json fresh;
  {
    Program host(onState());
    configure(host);
    fresh = readings(host);
  }
  std::set<std::string> files, listed;
  for (const auto& entry : fs::directory_iterator(state_)) files.insert(entry.path().filename());
  for (const Garbage& damage : garbage) listed.insert(damage.file);
  EXPECT_EQ(files, listed) << "every file that a start reads has a row";

  for (const Garbage& damage : garbage) {
    SCOPED_TRACE(Mox::concat(damage.file, " from ", damage.offset));
    fs::remove_all(state_);
    {
      Program host(onState());
      configure(host);
    }
    overwrite(fs::path(state_) / damage.file, damage.offset);
    Program host(onState());
    const Json answer = status(host);
    if (damage.outcome == Outcome::error) {
      EXPECT_THAT(answer.value("error", ""), HasSubstr(damage.named));
      EXPECT_EQ(host.ask(R"({"op":"lookup","in":"Ethernet1","packets":[{}]})")["ok"], false);
      continue;
    }
    const bool cold = damage.outcome == Outcome::coldStart;
    EXPECT_EQ(answer["start"], std::string(cold ? "cold" : "warm"));
    const Json named = {{"id", "VORNACL_SHADOW_DAMAGED"},
                        {"text", Mox::concat("The shadow region ", damage.named,
                                             " is damaged: the agent has started cold")}};
    EXPECT_EQ(answer.value("log", Json::array()), cold ? Json::array({named}) : Json::array());
    EXPECT_EQ(readings(host), fresh);
    EXPECT_EQ(host.ask(R"({"op":"verify"})"), Json({{"ok", true}}));
    // The shadow that the cold start wrote is whole.
    host.ask(R"({"op":"restart"})");
    EXPECT_EQ(status(host)["start"], "warm");
    EXPECT_EQ(readings(host), fresh);
    EXPECT_EQ(host.ask(R"({"op":"verify"})"), Json({{"ok", true}}));
  }
}

std::string contentOf(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

void write(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

/// The records of a journal: where each starts, and its three lines. Each record's head holds its
/// CRC and its size.
std::vector<std::pair<size_t, std::string>> recordsOf(const std::string& journal) {
  std::vector<std::pair<size_t, std::string>> records;
  for (size_t at = journal.find('\n') + 1; at < journal.size();) {
    const size_t headEnd = journal.find('\n', at);
    const size_t size = std::stoul(journal.substr(at + 9, headEnd - at - 9));
    records.emplace_back(at, journal.substr(headEnd + 1, size));
    at = headEnd + 1 + size;
  }
  return records;
}

TEST_F(ProgramTest, AChangedStoredRequestFailsEveryRequestNamingTheJournalAndTheRecord) {
  const fs::path journal = fs::path(state_) / "journal";
  const auto expectNamed = [&](const std::string& expected) {
    Program host(onState());
    EXPECT_THAT(status(host).value("error", ""), HasSubstr(expected));
    EXPECT_THAT(host.ask(R"({"op":"lookup","in":"Ethernet1","packets":[{}]})").value("error", ""),
                HasSubstr(expected));
  };
  {
    Program host(onState());
    configure(host);
  }
  const std::string whole = contentOf(journal);

  // One byte, and the record stays well formed: its check fails.
  const size_t at = whole.find(R"("proto":6)");
  ASSERT_NE(at, whole.npos);
  size_t record = 0;
  for (const auto& [start, lines] : recordsOf(whole)) record = start < at ? start : record;
  std::string changed = whole;
  changed[at + 8] = '7';
  write(journal, changed);
  expectNamed(Mox::concat(journal.string(), " is damaged: its record at offset ", record,
                          " fails its check"));

  // A record that passes its check but cannot be read.
  write(journal, whole);
  const auto offset = fs::file_size(journal);
  {
    Kelbo::Journal stored(journal);
    for (const auto& [key, value] : Kelbo::Journal::Table(stored.table("settings"))) {
      if (!key.starts_with("acl ")) continue;
      std::string allowing = value;
      allowing.replace(allowing.find("permit"), 6, "allow");
      stored.valueIs("settings", key, allowing);
    }
  }
  expectNamed(Mox::concat(journal.string(), " is damaged: its record at offset ", offset,
                          " cannot be read: rules[0].action: must be one of permit, deny"));
}

TEST_F(ProgramTest, AJournalWithoutChecksumsOfTheOlderFormResumesWarm) {
  Json before;
  {
    Program host(onState());
    configure(host);
    before = readings(host);
  }
  // As the older form had it: the three lines of each record alone, and the length in 8 bytes.
  const fs::path journal = fs::path(state_) / "journal";
  std::string old;
  for (const auto& [start, lines] : recordsOf(contentOf(journal))) old += lines;
  write(journal, old);
  const U64 length = old.size();
  write(journal.string() + ".length", std::string_view(reinterpret_cast<const char*>(&length), 8));

  Program host(onState());
  for (int start = 0; start < 2; ++start) {
    const Json answer = status(host);
    EXPECT_EQ(answer["start"], "warm");
    EXPECT_FALSE(answer.contains("log")) << answer.dump();
    EXPECT_EQ(readings(host), before);
    EXPECT_EQ(host.ask(R"({"op":"verify"})"), Json({{"ok", true}}));
    host.ask(R"({"op":"restart"})");
  }
  EXPECT_THAT(contentOf(journal), StartsWith("VornAcl journal 2 "));
}

TEST_F(ProgramTest, AStateDirectoryIsPrivateLockedAndResumedWarm) {
  Program first(onState());
  configure(first);
  const Json before = fates(first);
  EXPECT_EQ(fs::status(state_).permissions(), fs::perms::owner_all);

  Program intruder(onState(), Program::Errors::merged);
  EXPECT_EQ(intruder.finish(), 1);
  EXPECT_THAT(intruder.rest(), HasSubstr("locked"));

  first.kill();
  awaitUnlocked();
  Program second(onState());
  EXPECT_EQ(status(second)["start"], "warm");
  EXPECT_EQ(fates(second), before);
  EXPECT_EQ(second.ask(R"({"op":"verify"})")["ok"], true);
  EXPECT_EQ(second.finish(), 0);
}

/// One of each way in which an interface selects its ACL, each with an ACL of its own. The first
/// chip has all its banks in use, so some bindings are on the second.
constexpr Binding bindings[] = {
    {"Ethernet1", "ipv4", "in"},   {"Ethernet1", "ipv6", "in"},    {"Ethernet9", "mac", "in"},
    {"Ethernet2", "ipv4", "out"},  {"Vlan10", "ipv4", "in"},       {"Vlan10", "ipv6", "in"},
    {"Vlan10", "ipv4", "out"},     {"Vlan10", "ipv6", "out"},      {"Ethernet4.5", "ipv4", "in"},
    {"Ethernet4.5", "ipv6", "in"}, {"Ethernet4.5", "ipv4", "out"}, {"Ethernet4.5", "ipv6", "out"},
    {"Ethernet13", "ipv4", "in"},  {"Ethernet14", "ipv4", "in"},
};

/// What happens to a binding's ACL while the agent is down.
enum class Change { none, moved, edited, deleted };

Change changeOf(const Binding& b) {
  const std::string_view intf = b.intf, type = b.type, dir = b.dir;
  if (type == "ipv4" && dir == "in" && (intf == "Ethernet1" || intf == "Vlan10")) {
    return Change::moved;
  }
  if (intf == "Ethernet13") return Change::edited;
  return intf == "Ethernet14" ? Change::deleted : Change::none;
}

class ProgramRestartTest : public ProgramTest, public testing::WithParamInterface<const char*> {
 protected:
  /// Each kind of packet is a port range (or an EtherType) that one ACL permits.
  static constexpr int kindA = 1, kindB = 2;

  static Json permitting(const Binding& b, int kind) {
    if (b.type == std::string("mac")) {
      return Json::array({{{"action", "permit"}, {"etherType", 0x9000 + kind}}});
    }
    return Json::array({{{"action", "permit"},
                         {"proto", 6},
                         {"dstPort", {1001 + 1000 * kind, 1020 + 1000 * kind}}}});
  }

  static std::string nameOf(const Binding& b, char acl) {
    return Mox::concat(acl, "-", b.intf, "-", b.type, "-", b.dir);
  }

  static void must(Program& host, const Json& request) {
    const Json answer = host.ask(request.dump());
    ASSERT_EQ(answer["ok"], true) << request.dump() << " -> " << answer.dump();
  }

  static void defineAcl(Program& host, const Binding& b, char acl, int kind) {
    must(host, {{"op", "acl"},
                {"type", b.type},
                {"name", nameOf(b, acl)},
                {"rules", permitting(b, kind)}});
  }

  static void bind(Program& host, const Binding& b, char acl) {
    Json request = {{"op", "bind"}, {"intf", b.intf}, {"type", b.type}, {"dir", b.dir}};
    request["acl"] = nameOf(b, acl);
    must(host, request);
  }

  static void configure(Program& host) {
    const Json chip = {{"family", GetParam()}, {"ports", 8}};
    must(host, {{"op", "switch"}, {"chips", {chip, chip}}});
    must(host, {{"op", "vlan"}, {"id", 10}, {"members", {"Ethernet3"}}});
    must(host, {{"op", "subIntf"}, {"intf", "Ethernet4.5"}});
    for (const Binding& b : bindings) {
      defineAcl(host, b, 'A', kindA);
      defineAcl(host, b, 'B', kindB);
      bind(host, b, 'A');
    }
  }

  /// The results of a packet of kind A and one of kind B.
  static Json results(Program& host, const Binding& b) {
    Json packets;
    for (int kind : {kindA, kindB}) {
      if (b.type == std::string("mac")) {
        packets.push_back({{"etherType", 0x9000 + kind}});
      } else {
        const bool v6 = b.type == std::string("ipv6");
        packets.push_back({{"src", v6 ? "2001:db8::2" : "10.0.0.2"},
                           {"dst", v6 ? "2001:db8::1" : "10.0.0.1"},
                           {"proto", 6},
                           {"dstPort", 1010 + 1000 * kind}});
      }
    }
    Json request = {{"op", "lookup"}, {"packets", packets}};
    request[b.dir == std::string("in") ? "in" : "out"] = b.intf;
    const Json answer = host.ask(request.dump());
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer["results"];
  }

  static std::vector<Json> everyResult(Program& host) {
    std::vector<Json> all;
    for (const Binding& b : bindings) all.push_back(results(host, b));
    return all;
  }

  static std::vector<std::string> verdicts(const Json& results) {
    std::vector<std::string> all;
    for (const Json& result : results) all.push_back(result["verdict"]);
    return all;
  }
};

TEST_P(ProgramRestartTest, ASigkilledAgentKeepsEveryKindOfAclAndTakesUpTheEditsOfItsAbsence) {
  Program host({"--json"});
  configure(host);
  if (HasFatalFailure()) return;
  const std::vector<Json> before = everyResult(host);
  for (const Json& result : before) {
    EXPECT_EQ(verdicts(result), std::vector<std::string>({"permit", "deny"}));
    EXPECT_FALSE(result.at(0).at("hits").empty());
  }

  // Killed at rest, it comes back warm with the same entries in the same places.
  const Json first = status(host);
  ASSERT_EQ(::kill(first.at("pid").get<pid_t>(), SIGKILL), 0);
  EXPECT_THAT(status(host).value("error", ""), HasSubstr("SIGKILL"));
  const Json second = status(host);
  EXPECT_NE(second["pid"], first["pid"]);
  EXPECT_EQ(second["start"], "warm");
  EXPECT_EQ(everyResult(host), before);
  EXPECT_EQ(host.ask(R"({"op":"verify"})")["ok"], true);

  // Down, the chips go on as they were, while the configuration changes.
  host.ask(R"({"op":"restart","agent":"down"})");
  EXPECT_EQ(status(host)["start"], "down");
  EXPECT_EQ(everyResult(host), before);
  for (const Binding& b : bindings) {
    switch (changeOf(b)) {
      case Change::moved:
        bind(host, b, 'B');
        break;
      case Change::edited:
        defineAcl(host, b, 'A', kindB);
        break;
      case Change::deleted:
        must(host, {{"op", "acl"}, {"type", b.type}, {"name", nameOf(b, 'A')}, {"rules", nullptr}});
        break;
      case Change::none:
        break;
    }
  }
  EXPECT_EQ(everyResult(host), before);

  host.ask(R"({"op":"restart"})");
  EXPECT_EQ(status(host)["start"], "warm");
  for (size_t i = 0; i < std::size(bindings); ++i) {
    const Binding& b = bindings[i];
    SCOPED_TRACE(Mox::concat(b.intf, " ", b.type, " ", b.dir));
    const Json after = results(host, b);
    switch (changeOf(b)) {
      case Change::none:
        EXPECT_EQ(after, before[i]);
        break;
      case Change::moved:
      case Change::edited:
        EXPECT_EQ(verdicts(after), std::vector<std::string>({"deny", "permit"}));
        break;
      case Change::deleted:
        EXPECT_EQ(verdicts(after), std::vector<std::string>({"permit", "permit"}));
        break;
    }
  }
  EXPECT_EQ(host.ask(R"({"op":"verify"})")["ok"], true);
  EXPECT_EQ(host.finish(), 1) << "the kill failed one request";
}

INSTANTIATE_TEST_SUITE_P(Families, ProgramRestartTest,
                         testing::Values("arad", "jericho", "qumranAx"));

}  // namespace
