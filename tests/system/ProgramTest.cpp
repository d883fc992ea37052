// The real program, in its real processes.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mox/Format.h"
#include "runtime/Journal.h"
#include "runtime/Posix.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::AllOf;
using testing::AnyOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

/// A running `vornacl-host`. Its standard error is part of its output only if `withErrors`.
class Program {
 public:
  explicit Program(std::vector<std::string> arguments, bool withErrors = false) {
    std::signal(SIGPIPE, SIG_IGN);
    arguments.insert(arguments.begin(),
                     fs::read_symlink("/proc/self/exe").replace_filename("vornacl-host"));
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) Runtime::throwSystemError("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      if (withErrors) dup2(out[1], STDERR_FILENO);
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      std::_Exit(EXIT_FAILURE);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Program() {
    if (pid_) finish();
  }

  void send(const std::string& lines) { Runtime::writeAll(in_, lines + '\n'); }

  Json answer() {
    std::string line;
    for (char c; read(out_, &c, 1) == 1 && c != '\n';) line += c;
    return Json::parse(line);
  }

  Json ask(const std::string& request) {
    send(request);
    return answer();
  }

  void kill() { ::kill(pid_, SIGKILL); }

  /// Ends the input and returns the exit status.
  int finish() {
    close(in_);
    rest_ = Runtime::readAll(out_);
    close(out_);
    int status = 0;
    waitpid(std::exchange(pid_, 0), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// The output that `finish` found.
  const std::string& rest() const { return rest_; }

 private:
  pid_t pid_;
  int in_;
  int out_;
  std::string rest_;
};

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
  int permitted = 6;
  for (int proto = 100; proto < 110; ++proto) {
    const pid_t agent = status(host).at("pid");
    host.send(Mox::format(
        R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":%d}]})",
        proto));
    usleep(300 * (proto - 100));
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

TEST_F(ProgramTest, AFailedAssertionIsReportedWithItsText) {
  Program host(onState());
  configure(host);
  // With the grants and the requests for them gone, the shadow names banks that nobody holds.
  host.ask(R"({"op":"restart","agent":"down"})");
  const fs::path ledger = fs::path(state_) / "tcam-ledger";
  const auto size = fs::file_size(ledger);
  fs::resize_file(ledger, 0);
  fs::resize_file(ledger, size);
  {
    Kelbo::Journal journal(fs::path(state_) / "journal");
    journal.tablesDel("banks.");
  }
  EXPECT_THAT(host.ask(R"({"op":"restart"})").value("error", ""),
              AllOf(HasSubstr("SIGABRT"), HasSubstr("Assertion `")));
  EXPECT_EQ(status(host)["start"], "cold");
  fates(host);
}

TEST_F(ProgramTest, ItGoesOnAfterBadInputAndNamesTheLine) {
  Program host({"--json", "-"});
  host.ask(
      "# a comment\n\n{\"op\":\"switch\",\n# "
      "inside\n\"chips\":[\n{\"family\":\"arad\",\"ports\":1}]}");
  const std::pair<const char*, const char*> cases[] = {
      {"nonsense", "line 7: malformed JSON"},
      {R"({"op": nonsense)", "line 8: malformed JSON"},
      {R"({"op":"status"} {"op":"status"})", "line 9: malformed JSON"},
      {"{\"op\":\"acl\",\n  \"rules\" [\n  {}]}", "line 10: malformed JSON"},
      {"{\"op\":\"advance\",\n  \"seconds\":\"}\"}", "line 13: seconds: "},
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
      } else {
        EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr(file.filename()));
        EXPECT_EQ(host.ask(R"({"op":"lookup","in":"Ethernet1","packets":[{}]})")["ok"], false);
      }
    }
  }
}

TEST_F(ProgramTest, AStateDirectoryIsPrivateLockedAndResumedWarm) {
  Program first(onState());
  configure(first);
  const Json before = fates(first);
  EXPECT_EQ(fs::status(state_).permissions(), fs::perms::owner_all);

  Program intruder(onState(), /*withErrors=*/true);
  EXPECT_EQ(intruder.finish(), 1);
  EXPECT_THAT(intruder.rest(), HasSubstr("locked"));

  first.kill();
  Program second(onState());
  EXPECT_EQ(status(second)["start"], "warm");
  EXPECT_EQ(fates(second), before);
  EXPECT_EQ(second.ask(R"({"op":"verify"})")["ok"], true);
  EXPECT_EQ(second.finish(), 0);
}

}  // namespace
