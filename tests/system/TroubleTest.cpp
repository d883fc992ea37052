// A machine in trouble, under the real program: a full disk, a grown journal, a stale region, a
// lost write and a journal that edits keep changing. Each row is an answer that the host must give
// there (docs/host.md, "Processes and state"; docs/architecture.md, "The journal" and "The
// shadow").
//
// The full disk is a tmpfs of its own, which takes root (CAP_SYS_ADMIN) to mount: where that is
// refused the row is skipped, saying so. CI runs as root, and so mounts it.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "mox/Format.h"
#include "runtime/Posix.h"
#include "shadow/HwShadowFormat.h"
#include "shadow/ShadowSums.h"
#include "system/EveryFeature.h"
#include "system/HostProgram.h"
#include "vorn/SharedHwShadow.h"

namespace {

namespace fs = std::filesystem;
using Host = System::StateHost;
using System::statusOf;
using Json = nlohmann::ordered_json;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

std::string textOf(const Json& json) { return json.dump(); }

/// A folder of the row's own, removed with it.
class Scratch {
 public:
  Scratch() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    path_ =
        fs::temp_directory_path() / Mox::concat("vornacl-trouble-", test->name(), "-", getpid());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void copyState(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  const std::string command =
      Mox::concat("cp -a --sparse=always '", from.string(), "' '", to.string(), "'");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

const char* const threeChips =
    R"({"op":"switch","chips":[{"family":"jericho","ports":8},{"family":"arad","ports":8},
        {"family":"qumranAx","ports":4}]})";

/// The ACL `name` of `rules` deny rules, each of its own destination, and a permit.
Json bigAcl(const std::string& name, int rules) {
  Json acl = {{"op", "acl"}, {"type", "ipv4"}, {"name", name}, {"rules", Json::array()}};
  for (int rule = 0; rule < rules; ++rule) {
    acl["rules"].push_back(
        {{"action", "deny"}, {"dst", Mox::concat("10.", rule / 250, ".", rule % 250, ".0/24")}});
  }
  acl["rules"].push_back({{"action", "permit"}});
  return acl;
}

Json bindTo(const std::string& intf, const std::string& acl) {
  return {{"op", "bind"}, {"intf", intf}, {"type", "ipv4"}, {"dir", "in"}, {"acl", acl}};
}

/// The verdict of a packet to `dst` of protocol `proto` that comes in at `intf`.
std::string verdict(Host& host, const std::string& intf, const std::string& dst, int proto) {
  const Json answer =
      host.ask({{"op", "lookup"}, {"in", intf}, {"packets", {{{"dst", dst}, {"proto", proto}}}}});
  const Json results = answer.value("results", Json::array());
  return results.empty() ? textOf(answer) : results[0].value("verdict", textOf(answer));
}

// A full disk

/// A tmpfs mounted on a folder for as long as this lives, and unmounted whatever ends the row: it
/// lies in a mount namespace of this process's own, which goes with the process, also when it is
/// killed.
class Tmpfs {
 public:
  Tmpfs(fs::path path, const std::string& size) : path_(std::move(path)) {
    fs::create_directories(path_);
    if (unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~Tmpfs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  void resize(const std::string& size) const {
    ASSERT_EQ(mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()), 0)
        << std::strerror(errno);
  }

 private:
  fs::path path_;
  bool mounted_ = false;
  std::string error_;
};

/// Fills the file system of `path` with a file there, until it has no room left.
void fill(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  const std::vector<char> block(1 << 16, 'f');
  for (size_t size = block.size(); size > 0; size /= 2) {
    while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  close(fd);
}

constexpr auto noSpace = "No space left on device";

TEST(TroubleTest, AFullDiskRefusesTheChangeNamingTheFileAndTheNextOneWorksOnceThereIsRoom) {
  Scratch scratch;
  const Tmpfs disk(scratch.path() / "disk", "2m");
  if (!disk.mounted()) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.error()
                 << "): the full disk takes root, as CI has";
  }
  const fs::path state = scratch.path() / "disk" / "state";
  std::optional<int> refusedAt;
  {
    Host host(state);
    // The switch's files take their room when they are made: on 2 MiB they find none, and the
    // switch is refused, with the file and the cause.
    const Json refused = host.ask(threeChips);
    EXPECT_EQ(refused["ok"], false) << textOf(refused);
    EXPECT_THAT(refused.value("error", ""), AllOf(HasSubstr(state.string()), HasSubstr(noSpace)));
    // Nothing of it was done, and the host is up.
    EXPECT_THAT(host.ask(R"({"op":"status"})").value("error", ""),
                HasSubstr("the op switch comes first"));

    disk.resize("256m");
    ASSERT_EQ(host.ask(threeChips), Json({{"ok", true}}));
    const Json before = host.ask(R"({"op":"status"})");
    ASSERT_EQ(host.ask(bigAcl("big0", 200)), Json({{"ok", true}}));

    // ACLs of 200 rules each until one finds no room in the journal.
    fill(scratch.path() / "disk" / "filler");
    for (int acl = 1; acl < 500 && !refusedAt; ++acl) {
      const Json answer = host.ask(bigAcl(Mox::concat("big", acl), 200));
      if (answer["ok"] == true) continue;
      refusedAt = acl;
      EXPECT_THAT(answer.value("error", ""),
                  AllOf(HasSubstr((state / "journal").string()), HasSubstr(noSpace)))
          << textOf(answer);
    }
    ASSERT_TRUE(refusedAt) << "no ACL was refused on the full disk";
    // The agent stayed up: the same process, no start since.
    const Json after = host.ask(R"({"op":"status"})");
    EXPECT_EQ(after.value("pid", 0), before.value("pid", -1)) << textOf(after);
    EXPECT_EQ(after.value("starts", 0), before.value("starts", -1)) << textOf(after);
    const std::string refusedAcl = Mox::concat("big", *refusedAt);
    EXPECT_EQ(host.ask(bindTo("Ethernet2", refusedAcl))["ok"], false);

    // Room again: the refused ACL was never made, and is taken now.
    fs::remove(scratch.path() / "disk" / "filler");
    const Json unknown = host.ask(bindTo("Ethernet2", refusedAcl));
    EXPECT_EQ(unknown["ok"], false) << "the refused ACL was applied: " << textOf(unknown);
    EXPECT_EQ(host.ask(bigAcl(refusedAcl, 200)), Json({{"ok", true}}));
    EXPECT_EQ(host.ask(bindTo("Ethernet2", refusedAcl)), Json({{"ok", true}}));
    EXPECT_EQ(verdict(host, "Ethernet2", "10.0.7.1", 6), "deny");
    EXPECT_EQ(host.ask(R"({"op":"verify"})"), Json({{"ok", true}}));
    host.finish();
  }
  // Every ACL that was answered ok is there after the host's end.
  Host host(state);
  for (int acl = 0; acl < *refusedAt; ++acl) {
    ASSERT_EQ(host.ask(bindTo("Ethernet9", Mox::concat("big", acl))), Json({{"ok", true}})) << acl;
  }
  EXPECT_EQ(verdict(host, "Ethernet9", "10.0.3.1", 17), "deny");
  EXPECT_EQ(verdict(host, "Ethernet9", "10.1.3.1", 17), "permit");
}

// A grown journal

/// What a host on `state` answers to its first request, how long that took, and the most memory
/// that any of its processes held.
struct FirstAnswer {
  Json answer;
  double seconds;
  long maxRssKiB;
};

FirstAnswer firstAnswer(const fs::path& state, const fs::path& scratch) {
  const fs::path peak = scratch / "peak";
  const auto start = std::chrono::steady_clock::now();
  Json answer;
  {
    Host host(state, {System::besideTheTests("peak-memory"), peak});
    answer = host.ask(R"({"op":"status"})");
    host.finish();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  long maxRssKiB = 0;
  std::ifstream(peak) >> maxRssKiB;
  EXPECT_GT(maxRssKiB, 0) << "no figure in " << peak;
  return {answer, took.count(), maxRssKiB};
}

TEST(TroubleTest, AGrownJournalIsRefusedByItsNotedLengthWithoutBeingRead) {
  Scratch scratch;
  const fs::path state = scratch.path() / "state";
  {
    Host host(state);
    ASSERT_EQ(host.ask(threeChips), Json({{"ok", true}}));
    ASSERT_EQ(host.ask(bigAcl("a", 20)), Json({{"ok", true}}));
    ASSERT_EQ(host.ask(bindTo("Ethernet1", "a")), Json({{"ok", true}}));
  }
  const auto length = fs::file_size(state / "journal");
  // The rest zeros, in a sparse file.
  constexpr uintmax_t grownTo = uintmax_t{1} << 30;
  fs::resize_file(state / "journal", grownTo);

  const FirstAnswer first = firstAnswer(state, scratch.path());
  EXPECT_EQ(first.answer["ok"], false) << textOf(first.answer);
  EXPECT_THAT(
      first.answer.value("error", ""),
      HasSubstr(Mox::concat((state / "journal").string(), " is damaged: its record at offset ",
                            length, " is not a record")));
  // Read whole, the gigabyte takes as much memory at each of the start's attempts, and seconds. A
  // start reads no more than the journal's records.
  RecordProperty("maxRssKiB", std::to_string(first.maxRssKiB));
  RecordProperty("seconds", std::to_string(first.seconds));
  constexpr long mostKiB = 256 * 1024;
  EXPECT_LT(first.maxRssKiB, mostKiB) << "KiB at the most";
  EXPECT_LT(first.seconds, 4.0);
}

// The stale region, and a lost write

/// After a save of `everyFeature`: an edit, a warm restart and a new binding.
const char* const laterChanges[] = {
    R"({"op":"acl","type":"ipv4","name":"edge","rules":[{"action":"deny","src":"198.51.100.0/24"},
        {"action":"deny","proto":1},{"action":"permit"}]})",
    R"({"op":"restart"})",
    R"({"op":"bind","intf":"Ethernet7","type":"ipv4","dir":"in","acl":"sub"})",
};

/// What a fresh switch of these requests does: its status and its lookups.
Json freshSwitch(const fs::path& state, std::span<const char* const> first,
                 std::span<const char* const> then) {
  Host host(state);
  for (const auto& requests : {first, then}) {
    for (const char* request : requests) {
      if (std::string_view(request).find("restart") != std::string_view::npos) continue;
      EXPECT_EQ(host.ask(request), Json({{"ok", true}})) << request;
    }
  }
  return {{"status", statusOf(host)}, {"lookups", everyFeatureLookupsOf(host)}};
}

/// Copies these pages of the file `from` into the file `to`.
void putBack(const fs::path& from, const fs::path& to, const std::set<size_t>& pages) {
  constexpr size_t page = 4096;
  std::ifstream in(from, std::ios::binary);
  std::fstream out(to, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> bytes(page);
  for (const size_t number : pages) {
    in.seekg(static_cast<std::streamoff>(number * page));
    in.read(bytes.data(), page);
    out.seekp(static_cast<std::streamoff>(number * page));
    out.write(bytes.data(), page);
  }
  ASSERT_TRUE(in && out) << from << " to " << to;
}

/// The pages that differ between two files of the same size.
std::set<size_t> changedPages(const fs::path& a, const fs::path& b) {
  constexpr size_t page = 4096;
  std::ifstream one(a, std::ios::binary), other(b, std::ios::binary);
  std::set<size_t> changed;
  std::vector<char> x(page), y(page);
  for (size_t number = 0; one.read(x.data(), page) && other.read(y.data(), page); ++number) {
    if (x != y) changed.insert(number);
  }
  return changed;
}

TEST(TroubleTest, AStaleKestrumVornAclIsNamedAsKestrumVornAcl) {
  Scratch scratch;
  const fs::path state = scratch.path() / "state";
  const fs::path saved = scratch.path() / "saved";
  {
    Host host(state);
    for (const char* request : everyFeature) {
      ASSERT_EQ(host.ask(request), Json({{"ok", true}})) << request;
    }
    copyState(state, saved);
    for (const char* request : laterChanges) {
      ASSERT_EQ(host.ask(request)["ok"], true) << request;
    }
    host.finish();
  }
  const Json fresh = freshSwitch(scratch.path() / "fresh", everyFeature, laterChanges);
  fs::copy_file(saved / "KestrumVornAcl", state / "KestrumVornAcl",
                fs::copy_options::overwrite_existing);

  Host host(state);
  const Json first = host.ask(R"({"op":"status"})");
  ASSERT_EQ(first["ok"], true) << textOf(first);
  EXPECT_EQ(first.value("start", ""), "cold") << textOf(first);
  EXPECT_THAT(textOf(first.value("log", Json::array())),
              AllOf(HasSubstr("KestrumVornAcl"), Not(HasSubstr("KestrumVornShared"))))
      << textOf(first);
  EXPECT_EQ(host.ask(R"({"op":"verify"})"), Json({{"ok", true}}));
  EXPECT_EQ(everyFeatureLookupsOf(host), fresh["lookups"]);
  EXPECT_EQ(statusOf(host), fresh["status"]);
}

TEST(TroubleTest, ALostWriteOfTheBankImagesAndTheirSumsIsNotTakenForThePresent) {
  Scratch scratch;
  const fs::path a = scratch.path() / "a";
  const fs::path b = scratch.path() / "b";
  const char* const acl =
      R"({"op":"acl","type":"ipv4","name":"subacl","rules":[{"action":"deny","proto":6},
          {"action":"permit"}]})";
  const char* const binding =
      R"({"op":"bind","intf":"Ethernet6","type":"ipv4","dir":"in","acl":"subacl"})";
  {
    Host host(b);
    ASSERT_EQ(host.ask(threeChips), Json({{"ok", true}}));
    ASSERT_EQ(host.ask(acl), Json({{"ok", true}}));
    copyState(b, a);
    ASSERT_EQ(host.ask(binding), Json({{"ok", true}}));
    host.finish();
  }

  // The changed pages of the bank images, and the pages of the agent's region that hold their
  // sums, as a write that was lost leaves them: from the save before the binding.
  namespace AradAcl = Hardware::Vorn::AradAcl;
  constexpr U8 faps = 3;
  constexpr U32 recordsSize = AradAcl::ShadowFormat::regionSize(faps);
  constexpr U32 recordPages = (recordsSize + 4095) / 4096;
  const std::set<size_t> images = changedPages(a / "KestrumVornShared", b / "KestrumVornShared");
  ASSERT_FALSE(images.empty()) << "the binding changed no bank image";
  // Only the pages of the images have sums; the region's last page holds more.
  constexpr U32 imagePages = Hardware::Vorn::SharedHwShadow::imagesSize(faps) / 4096;
  std::set<size_t> sums;
  for (const size_t page : images) {
    if (page < imagePages) sums.insert((recordsSize + 16 + (recordPages + page) * 16) / 4096);
  }
  const std::set<size_t> changedAcl = changedPages(a / "KestrumVornAcl", b / "KestrumVornAcl");
  ASSERT_TRUE(std::ranges::includes(changedAcl, sums))
      << "the sums of the bank images are not where this test looks for them";
  std::set<size_t> withSums;
  std::ranges::copy_if(images, std::inserter(withSums, withSums.end()),
                       [&](size_t page) { return page < imagePages; });

  // The pages of the images alone, or every changed page of the region, its last one too.
  const char* const requests[] = {threeChips, acl, binding};
  const Json fresh = freshSwitch(scratch.path() / "fresh", requests, {});
  for (const auto& [name, lost] : {std::pair("images", withSums), std::pair("region", images)}) {
    SCOPED_TRACE(Mox::concat("the lost pages of KestrumVornShared: ", name));
    const fs::path state = scratch.path() / name;
    copyState(b, state);
    putBack(a / "KestrumVornShared", state / "KestrumVornShared", lost);
    putBack(a / "KestrumVornAcl", state / "KestrumVornAcl", sums);

    Host host(state);
    const Json first = host.ask(R"({"op":"status"})");
    ASSERT_EQ(first["ok"], true) << textOf(first);
    if (first.value("start", "") != "warm") {
      EXPECT_EQ(first.value("start", ""), "cold") << textOf(first);
      EXPECT_THAT(textOf(first.value("log", Json::array())), HasSubstr("KestrumVorn"))
          << textOf(first);
    }
    EXPECT_EQ(verdict(host, "Ethernet6", "10.0.0.1", 6), "deny") << textOf(first);
    EXPECT_EQ(verdict(host, "Ethernet6", "10.0.0.1", 17), "permit");
    EXPECT_EQ(host.ask(R"({"op":"verify"})"), Json({{"ok", true}}));
    EXPECT_EQ(statusOf(host), fresh["status"]);
  }
}

// The journal's compaction

TEST(TroubleTest, TheJournalIsRewrittenWhenItsDeadRecordsOutweighItsLiveOnes) {
  Scratch scratch;
  const fs::path state = scratch.path() / "state";
  Host host(state);
  ASSERT_EQ(host.ask(threeChips), Json({{"ok", true}}));
  ASSERT_EQ(host.ask(bigAcl("kept", 40)), Json({{"ok", true}}));
  ASSERT_EQ(host.ask(bindTo("Ethernet1", "kept")), Json({{"ok", true}}));
  uintmax_t largest = 0;
  for (int edit = 0; edit < 200; ++edit) {
    ASSERT_EQ(host.ask(bigAcl("edited", 10 + edit % 2)), Json({{"ok", true}}));
    largest = std::max(largest, fs::file_size(state / "journal"));
  }
  // docs/architecture.md: rewritten once its dead records outweigh the live ones and it has
  // reached 64 KiB. The live ones here take less than that, and an edit's records a few KiB.
  constexpr uintmax_t smallestRewritten = 64 * 1024;
  constexpr uintmax_t anEdit = 8 * 1024;
  EXPECT_LT(largest, smallestRewritten + anEdit);
  EXPECT_EQ(host.ask(R"({"op":"restart"})")["ok"], true);
  EXPECT_EQ(host.ask(bindTo("Ethernet2", "edited")), Json({{"ok", true}}));
  EXPECT_EQ(verdict(host, "Ethernet2", "10.0.10.1", 6), "deny");
  EXPECT_EQ(verdict(host, "Ethernet2", "10.0.11.1", 6), "permit");
}

}  // namespace
