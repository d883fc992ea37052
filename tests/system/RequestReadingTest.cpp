// How the real program reads what a machine in trouble sends it, or has stored: a request that an
// earlier version took, one of any size or shape, and words that cannot be read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/JsonDocument.h"
#include "mox/Format.h"
#include "runtime/Journal.h"
#include "system/HostProgram.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Program = System::HostProgram;
using testing::HasSubstr;

constexpr const char* theSwitch = R"({"op":"switch","chips":[{"family":"jericho","ports":4}]})";
/// The request of the issue, which an earlier version took with a NUL byte after it.
constexpr const char* udpDenied =
    R"({"op":"acl","type":"ipv4","name":"a","rules":[{"action":"deny","proto":17},{"action":"permit"}]})";
constexpr const char* bound =
    R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","acl":"a"})";

#ifdef __SANITIZE_ADDRESS__
// The address sanitizer pads every block and keeps freed ones in quarantine, so a process's peak
// says nothing of the reader there; the other builds hold the bounds.
constexpr bool peaksAreThePrograms = false;
#else
constexpr bool peaksAreThePrograms = true;
#endif

/// `peak` < `bound`, where a process's peak is its own.
#define EXPECT_PEAK_BELOW(peak, bound) \
  if (!peaksAreThePrograms) {          \
  } else                               \
    EXPECT_LT(peak, bound)

/// The most that a process has held, in bytes; nothing for none.
size_t peakMemory(pid_t pid) {
  std::ifstream status(Mox::concat("/proc/", pid, "/status"));
  for (std::string line; pid && std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) << 10;
  }
  return 0;
}

/// The supervisor's child, the worker, or none while it has none.
pid_t workerOf(pid_t supervisor) {
  std::ifstream children(Mox::concat("/proc/", supervisor, "/task/", supervisor, "/children"));
  pid_t worker = 0;
  children >> worker;
  return worker;
}

/// `{"op":"status","x":[0,0,...]}`, with its list on lines of its own when `lines`.
std::string zeros(size_t count, bool lines = false) {
  std::string text = lines ? "{\"op\":\"status\",\n\"x\":[\n0" : R"({"op":"status","x":[0)";
  text.reserve(text.size() + 2 * count + 4);
  for (size_t at = 1; at < count; ++at) text += ",0";
  return text + (lines ? "\n]}" : "]}");
}

/// `{"op":"status","x":[[[...]]]}`: a list in each list, as deep as it goes.
std::string nested(size_t depth) {
  return R"({"op":"status","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

/// What a row gives the program, and what its answer must be.
struct Row {
  const char* name;
  /// The state directory that the program starts on: made by `theSwitch` unless this makes it.
  std::function<void(const fs::path& state)> prepare;
  std::function<std::string()> request;
  /// The answer, whose error has its line, and what the request took.
  std::function<void(Program& host, const Json& answer, const struct Cost& cost)> check;
};

/// The request's bytes, and how much the worker's and the supervisor's memory grew over it.
struct Cost {
  size_t bytes, worker, supervisor;
};

/// Most of a process's memory is its code and the agent's; what a request adds is measured.
constexpr size_t slack = 8 << 20;

/// The row's request comes on the second line, after one that lets the worker start.
void expectError(const Json& answer, const std::string& error) {
  EXPECT_EQ(answer.value("error", ""), "line 2: " + error) << answer.dump().substr(0, 300);
}

const Row rows[] = {
    {"a request stored with a NUL byte after it by an earlier version, whose reader ended there",
     [](const fs::path& state) {
       {
         Program host({"--json", "--state", state, "-"});
         for (const char* request : {theSwitch, udpDenied, bound}) {
           ASSERT_EQ(host.ask(request), Json({{"ok", true}})) << request;
         }
       }
       // As the earlier version stored it: the request as it came, NUL byte and all.
       Kelbo::Journal journal(state / "journal");
       for (const auto& [key, value] : Kelbo::Journal::Table(journal.table("settings"))) {
         if (key.starts_with("acl ")) journal.valueIs("settings", key, value + '\0');
       }
     },
     [] { return std::string(R"({"op":"status"})"); },
     [](Program& host, const Json& answer, const Cost&) {
       EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
       EXPECT_EQ(answer.value("start", ""), "warm");
       EXPECT_FALSE(answer.contains("log")) << answer.dump();
       const Json lookups = host.ask(R"({"op":"lookup","in":"Ethernet1","packets":[
           {"dst":"10.0.0.1","proto":17},{"dst":"10.0.0.1","proto":6}]})");
       const Json verdicts = {{{"verdict", "deny"}}, {{"verdict", "permit"}}};
       Json given = Json::array();
       for (const Json& result : lookups.value("results", Json::array())) {
         given.push_back({{"verdict", result.value("verdict", "")}});
       }
       EXPECT_EQ(given, verdicts) << lookups.dump();
       EXPECT_EQ(host.ask(R"({"op":"verify"})"), Json({{"ok", true}}));
       // The stored request stays as it was taken, and still reads after a restart; a request
       // that comes now is held to JSON alone.
       EXPECT_EQ(host.ask(R"({"op":"restart"})").value("ok", false), true);
       EXPECT_EQ(host.ask(R"({"op":"status"})").value("start", ""), "warm");
       EXPECT_EQ(host.ask(std::string(udpDenied) + '\0').value("error", ""),
                 "line 8: malformed JSON: more text after the request: the byte 0x00");
     }},
    {"a request beyond the largest, on one line: refused at once by its size",
     {},
     [] { return zeros(10'000'000); },
     [](Program&, const Json& answer, const Cost& cost) {
       expectError(answer, Host::tooLargeRequest(cost.bytes));
       // The worker never sees it, and the supervisor keeps no more of it than a request may have.
       EXPECT_PEAK_BELOW(cost.worker, slack);
       EXPECT_PEAK_BELOW(cost.supervisor, Host::maxRequestBytes + slack);
     }},
    {"a request beyond the largest, over lines: refused whole by its size",
     {},
     [] { return zeros(10'000'000, true); },
     [](Program&, const Json& answer, const Cost& cost) {
       expectError(answer, Host::tooLargeRequest(cost.bytes));
       EXPECT_PEAK_BELOW(cost.worker, slack);
       EXPECT_PEAK_BELOW(cost.supervisor, 2 * Host::maxRequestBytes + slack);
     }},
    {"a request within the largest, of the values that take the least text each",
     {},
     [] { return zeros(8'000'000); },
     [](Program&, const Json& answer, const Cost& cost) {
       expectError(answer, "x: unknown field");
       // The text as the worker receives it, and the reader's words.
       EXPECT_PEAK_BELOW(cost.worker, 5 * cost.bytes + slack);
       EXPECT_PEAK_BELOW(cost.supervisor, 2 * cost.bytes + slack);
     }},
    {"a request within the largest, nested as deep as it goes",
     {},
     [] { return nested(8'000'000); },
     [](Program&, const Json& answer, const Cost& cost) {
       expectError(answer, "x: unknown field");
       EXPECT_PEAK_BELOW(cost.worker, 5 * cost.bytes + slack);
     }},
    {"a request within the largest, over lines",
     {},
     [] { return zeros(8'000'000, true); },
     [](Program&, const Json& answer, const Cost& cost) {
       expectError(answer, "x: unknown field");
       EXPECT_PEAK_BELOW(cost.worker, 5 * cost.bytes + slack);
       // What the supervisor reads to find where the request ends builds nothing.
       EXPECT_PEAK_BELOW(cost.supervisor, 2 * cost.bytes + slack);
     }},
    {"a command whose number runs into the next word",
     {},
     [] {
       return std::string(
           R"({"op":"command","text":"DumpAradTcam shadow bank 2fapName:Jericho0"})");
     },
     [](Program&, const Json& answer, const Cost&) {
       EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
       EXPECT_THAT(answer.value("text", ""),
                   HasSubstr("Invalid entry no. or FapId is null\nJericho0 has no bank "
                             "2fapName:Jericho0: its banks are 0 to 15.\n"));
     }},
    {"a repeated field's name followed by a comma, which is malformed JSON",
     {},
     [] { return std::string(R"({"op":"status","op","x":1})"); },
     [](Program&, const Json& answer, const Cost&) {
       expectError(answer, "malformed JSON: expected ':' after a field's name, not ','");
     }},
};

class RequestReadingTest : public testing::Test {
 protected:
  ~RequestReadingTest() override { fs::remove_all(state_); }

  const fs::path state_ = fs::temp_directory_path() / Mox::concat("vornacl-reading-", getpid());
};

TEST_F(RequestReadingTest, WhatAMachineInTroubleSendsOrHasStoredIsReadAsItWasMeant) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(state_);
    if (row.prepare) {
      row.prepare(state_);
    } else {
      Program host({"--json", "--state", state_, "-"});
      ASSERT_EQ(host.ask(theSwitch), Json({{"ok", true}}));
    }
    const std::string request = row.request();
    Program host({"--json", "--state", state_, "-"});
    // Once the worker has started, its memory is measured from where it stands.
    host.ask(R"({"op":"lookup","in":"Ethernet1","packets":[{}]})");
    const pid_t supervisor = host.pid();
    const pid_t worker = workerOf(supervisor);
    const size_t workerBefore = peakMemory(worker), supervisorBefore = peakMemory(supervisor);
    host.send(request);
    const Json answer = host.answerOrNone();
    // A worker that has died since has not grown.
    const size_t workerAfter = peakMemory(worker), supervisorAfter = peakMemory(supervisor);
    const Cost cost = {request.size(), std::max(workerAfter, workerBefore) - workerBefore,
                       supervisorAfter - supervisorBefore};
    row.check(host, answer, cost);
    // The program goes on, with the next request.
    EXPECT_EQ(host.ask(R"({"op":"lookup","in":"Ethernet1","packets":[{}]})").value("ok", false),
              true);
  }
}

}  // namespace
