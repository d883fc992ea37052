// Every file of a saved state directory, damaged in every way, under the real program: the start
// either fails with the file's name, and so does every request after it, or is cold, names the file
// in its log, and gives the switch that a fresh start of the same configuration gives. A warm start
// is taken only where docs/host.md says that the file's contents are not looked for (chip memory
// and `lastUniqueId`), and then it must be right too. No answer is ok for a change that is not
// done.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "mox/Format.h"
#include "runtime/Posix.h"
#include "system/HostProgram.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

/// A running `vornacl-host` on a state directory; what it prints on standard error is dropped.
class Host {
 public:
  explicit Host(const fs::path& state)
      : program_({"--json", "--state", state, "-"}, System::HostProgram::Errors::dropped) {}

  Json ask(const Json& request) {
    program_.send(request.dump());
    return program_.answerOrNone();
  }

 private:
  System::HostProgram program_;
};

/// The switch of the saved state: three chips, ACLs on a port, on a VLAN across chips and on a
/// sub-interface, a port-channel, PBR, QoS, a tap policy and a mirror session.
const char* const configuration[] = {
    R"({"op":"switch","chips":[{"family":"jericho","ports":8},{"family":"arad","ports":8},
        {"family":"qumranAx","ports":4}]})",
    R"({"op":"acl","type":"ipv4","name":"edge","rules":[{"action":"deny","src":"192.0.2.0/24"},
        {"action":"permit"}]})",
    R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","acl":"edge"})",
    R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet9"]})",
    R"({"op":"acl","type":"ipv6","name":"v6","rules":[{"action":"deny","proto":17},
        {"action":"permit"}]})",
    R"({"op":"bind","intf":"Vlan10","type":"ipv6","dir":"in","acl":"v6"})",
    R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet3","Ethernet12"]})",
    R"({"op":"routedPort","intf":"Ethernet5","routed":true})",
    R"({"op":"subIntf","intf":"Ethernet5.100"})",
    R"({"op":"acl","type":"ipv4","name":"sub","rules":[{"action":"deny","proto":17},
        {"action":"permit"}]})",
    R"({"op":"bind","intf":"Ethernet5.100","type":"ipv4","dir":"in","acl":"sub"})",
    R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
    R"({"op":"pbrClass","name":"lab","match":[{"type":"ipv4","rules":[
        {"action":"permit","dst":"10.66.0.0/16"}]}]})",
    R"({"op":"pbrPolicy","name":"route","classes":[{"class":"lab","nexthop":"192.0.2.1"}]})",
    R"({"op":"pbrBind","intf":"Ethernet5","policy":"route"})",
    R"({"op":"acl","type":"ipv4","name":"voice","rules":[{"action":"permit","proto":17}]})",
    R"({"op":"qosPolicy","name":"mark","classes":[{"name":"v","type":"ipv4","acl":"voice",
        "dscp":46}]})",
    R"({"op":"qosBind","intf":"Ethernet6","policy":"mark"})",
    R"({"op":"toolGroup","name":"ids","multicastId":100})",
    R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
    R"({"op":"tapAggClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})",
    R"({"op":"tapAggPolicy","name":"taps","classes":[{"class":"web","toolGroup":"ids"}]})",
    R"({"op":"tapAggBind","intf":"Ethernet10","policy":"taps"})",
    R"({"op":"mirrorSession","name":"m","destination":"Ethernet8","sources":[
        {"intf":"Ethernet11","type":"ipv4","acl":"web"}]})",
};

/// Another switch of the same chips, whose files are the wrong ones for the first.
const char* const otherConfiguration[] = {
    R"({"op":"switch","chips":[{"family":"jericho","ports":8},{"family":"arad","ports":8},
        {"family":"qumranAx","ports":4}]})",
    R"({"op":"acl","type":"ipv6","name":"first","rules":[{"action":"deny","proto":6}]})",
    R"({"op":"bind","intf":"Ethernet1","type":"ipv6","dir":"in","acl":"first"})",
    R"({"op":"bind","intf":"Ethernet10","type":"ipv6","dir":"in","acl":"first"})",
    R"({"op":"acl","type":"mac","name":"other","rules":[{"action":"deny","etherType":"0x800"}]})",
    R"({"op":"bind","intf":"Ethernet9","type":"mac","dir":"in","acl":"other"})",
    R"({"op":"acl","type":"ipv4","name":"edge","rules":[{"action":"permit","src":"192.0.2.0/24"},
        {"action":"deny"}]})",
    R"({"op":"bind","intf":"Ethernet2","type":"ipv4","dir":"in","acl":"edge"})",
};

struct Lookup {
  const char* in;
  const char* packet;
};

/// What the switch does, feature by feature.
constexpr Lookup lookups[] = {
    {"Ethernet1", R"({"src":"192.0.2.9","dst":"10.0.0.1","proto":6})"},
    {"Ethernet1", R"({"src":"198.51.100.9","dst":"10.0.0.1","proto":6})"},
    {"Vlan10", R"({"dst":"2001:db8::1","proto":17})"},
    {"Ethernet9", R"({"dst":"2001:db8::1","proto":17})"},
    {"Ethernet9", R"({"dst":"2001:db8::1","proto":6})"},
    {"Ethernet5.100", R"({"dst":"10.0.0.1","proto":17})"},
    {"Ethernet5", R"({"dst":"10.66.0.1","proto":6})"},
    {"Ethernet6", R"({"dst":"10.0.0.1","proto":17})"},
    {"Ethernet10", R"({"dst":"10.0.0.1","proto":6,"dstPort":80})"},
    {"Ethernet11", R"({"dst":"10.0.0.1","proto":6,"dstPort":80})"},
    {"Port-Channel1", R"({"dst":"10.0.0.1","proto":6})"},
    {"Ethernet7", R"({"dst":"10.0.0.1","proto":6})"},
};

/// Each lookup's answer but for where the entries that it hit lie, which a start chooses anew.
Json lookupsOf(Host& host) {
  Json results = Json::array();
  for (const Lookup& lookup : lookups) {
    Json answer =
        host.ask({{"op", "lookup"}, {"in", lookup.in}, {"packets", {Json::parse(lookup.packet)}}});
    for (Json& result : answer["results"]) result.erase("hits");
    results.push_back(answer);
  }
  return results;
}

/// `status` without what tells one life of the agent from another.
Json statusOf(Host& host) {
  Json status = host.ask({{"op", "status"}});
  for (const char* key : {"pid", "starts", "start", "log"}) status.erase(key);
  return status;
}

std::string textOf(const Json& json) { return json.dump(); }

enum class Damage {
  flipFirst,
  flipLast,
  truncated,
  zeroFilled,
  grown,
  otherStates,
  missing,
  directory,
  symlinkToCopy,
  immutable,
};

const char* nameOf(Damage damage) {
  constexpr const char* names[] = {"flipFirst",     "flipLast",    "truncated", "zeroFilled",
                                   "grown",         "otherStates", "missing",   "directory",
                                   "symlinkToCopy", "immutable"};
  return names[static_cast<int>(damage)];
}

void PrintTo(Damage damage, std::ostream* out) { *out << nameOf(damage); }

constexpr const char* files[] = {"KestrumVornAcl", "KestrumVornShared", "chip0",        "chip1",
                                 "chip2",          "tcam-ledger",       "lastUniqueId", "journal",
                                 "journal.length"};

/// Where a warm start is right: the files whose contents a start does not look for, and a ledger
/// whose grants still hold what the shadow records (a changed request id has its request answered
/// again). It must then give what a fresh start gives, as every other start does.
bool warmMayFollow(const std::string& file, Damage kind) {
  const bool flipped = kind == Damage::flipFirst || kind == Damage::flipLast;
  return file.starts_with("chip") || file == "lastUniqueId" || (file == "tcam-ledger" && flipped);
}

/// The offset of the first or the last byte that is not 0, skipping the holes of a sparse file.
std::optional<off_t> writtenByte(const fs::path& path, bool last) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<off_t> found;
  std::vector<char> buffer(1 << 16);
  for (off_t data = lseek(fd, 0, SEEK_DATA); data >= 0; data = lseek(fd, data, SEEK_DATA)) {
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    for (off_t at = data; at < hole;) {
      const ssize_t got = pread(fd, buffer.data(), std::min<off_t>(buffer.size(), hole - at), at);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == 0) continue;
        found = at + i;
        if (!last) {
          close(fd);
          return found;
        }
      }
      at += got;
    }
    data = hole;
  }
  close(fd);
  return found;
}

void flip(const fs::path& path, off_t offset) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, offset), 1);
  byte = static_cast<char>(byte ^ 0x5A);
  ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1);
  close(fd);
}

bool setImmutable(const fs::path& path, bool immutable) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

void copyState(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  const std::string command =
      Mox::concat("cp -a --sparse=always '", from.string(), "' '", to.string(), "'");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

/// Builds the saved state and the other one, and notes what the fresh switch does, once for every
/// process of this build of the tests: CTest runs each row in a process of its own.
void buildStates(const fs::path& root) {
  fs::create_directories(root);
  const int lock = open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  if (!fs::exists(root / "fresh.json")) {
    Json fresh;
    for (const auto& [name, requests] :
         {std::pair(std::string("saved"),
                    std::vector<const char*>(std::begin(configuration), std::end(configuration))),
          std::pair(std::string("other"),
                    std::vector<const char*>(std::begin(otherConfiguration),
                                             std::end(otherConfiguration)))}) {
      fs::remove_all(root / name);
      Host host(root / name);
      for (const char* request : requests) {
        ASSERT_EQ(host.ask(Json::parse(request)), Json({{"ok", true}})) << request;
      }
      if (name == "saved") fresh = {{"status", statusOf(host)}, {"lookups", lookupsOf(host)}};
    }
    std::ofstream(root / "fresh.json.new") << fresh.dump();
    fs::rename(root / "fresh.json.new", root / "fresh.json");
  }
  close(lock);
}

class StateDamageTest : public testing::TestWithParam<std::tuple<const char*, Damage>> {
 protected:
  static void SetUpTestSuite() {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    const auto built = fs::last_write_time(exe).time_since_epoch().count();
    const std::string prefix =
        Mox::concat("vornacl-damage-", std::hash<std::string>{}(exe.string()), "-");
    root_ = new fs::path(fs::temp_directory_path() / Mox::concat(prefix, built));
    // What an earlier build of this program left.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
      const std::string name = entry.path().filename();
      if (name.starts_with(prefix) && entry.path() != *root_) fs::remove_all(entry.path());
    }
    buildStates(*root_);
    std::ifstream saved(*root_ / "fresh.json");
    if (saved) fresh_ = new Json(Json::parse(saved));
  }

  static void TearDownTestSuite() {
    delete std::exchange(root_, nullptr);
    delete std::exchange(fresh_, nullptr);
  }

  void TearDown() override {
    if (!row_.empty()) {
      setImmutable(row_ / std::get<0>(GetParam()), false);
      fs::remove_all(row_);
    }
  }

  static fs::path saved() { return *root_ / "saved"; }
  static fs::path other() { return *root_ / "other"; }

  /// Damages the file in the row's copy of the saved state. False where this file system does not
  /// allow the damage.
  bool damage(const fs::path& path, Damage kind) {
    const auto size = fs::file_size(path);
    switch (kind) {
      case Damage::flipFirst:
      case Damage::flipLast: {
        const auto offset = writtenByte(path, kind == Damage::flipLast);
        EXPECT_TRUE(offset) << path << " has nothing written";
        if (offset) flip(path, *offset);
        return true;
      }
      case Damage::truncated:
        fs::resize_file(path, size / 2);
        return true;
      case Damage::zeroFilled:
        fs::resize_file(path, 0);
        fs::resize_file(path, size);
        return true;
      case Damage::grown:
        fs::resize_file(path, size + 4096);
        return true;
      case Damage::otherStates:
        fs::copy_file(other() / path.filename(), path, fs::copy_options::overwrite_existing);
        return true;
      case Damage::missing:
        fs::remove(path);
        return true;
      case Damage::directory:
        fs::remove(path);
        fs::create_directory(path);
        return true;
      case Damage::symlinkToCopy: {
        const fs::path copy = path.string() + ".copy";
        fs::rename(path, copy);
        fs::create_symlink(copy.filename(), path);
        return true;
      }
      case Damage::immutable:
        return setImmutable(path, true);
    }
    return false;
  }

  static inline fs::path* root_ = nullptr;
  static inline Json* fresh_ = nullptr;
  fs::path row_;
};

TEST_P(StateDamageTest, EndsInANamedErrorOrInAColdStartThatIsAFreshSwitch) {
  const auto [file, kind] = GetParam();
  ASSERT_TRUE(fresh_) << "the saved state was not built";
  row_ = *root_ / Mox::concat(file, "-", nameOf(kind), "-", getpid());
  copyState(saved(), row_);
  if (!damage(row_ / file, kind)) GTEST_SKIP() << "the file system refuses this damage";

  Host host(row_);
  const Json first = host.ask({{"op", "status"}});
  const Json late = host.ask({{"op", "acl"},
                              {"type", "ipv4"},
                              {"name", "late"},
                              {"rules", {{{"action", "deny"}, {"proto", 6}}}}});

  if (first["ok"] != true) {
    // A named error, and the same for every request after it.
    EXPECT_NE(first.value("error", ""), "");
    EXPECT_NE(first.value("error", "").find(file), std::string::npos) << textOf(first);
    EXPECT_EQ(late["ok"], false) << textOf(late);
    EXPECT_NE(late.value("error", "").find(file), std::string::npos) << textOf(late);
    const Json bind = host.ask(R"({"op":"bind","intf":"Ethernet7","type":"ipv4","dir":"in",
                                   "acl":"late"})"_json);
    EXPECT_EQ(bind["ok"], false) << textOf(bind);
    EXPECT_EQ(host.ask({{"op", "status"}})["ok"], false);
    return;
  }

  const std::string start = first.value("start", "");
  if (start == "warm") {
    EXPECT_TRUE(warmMayFollow(file, kind))
        << "a warm start on a damaged " << file << ": " << textOf(first);
  } else {
    EXPECT_EQ(start, "cold") << textOf(first);
    EXPECT_NE(textOf(first.value("log", Json::array())).find(file), std::string::npos)
        << "the cold start's log does not name " << file << ": " << textOf(first);
  }
  EXPECT_EQ(host.ask({{"op", "verify"}}), Json({{"ok", true}}));
  EXPECT_EQ(statusOf(host), (*fresh_)["status"]);
  EXPECT_EQ(lookupsOf(host), (*fresh_)["lookups"]);

  // A change that is answered ok is done.
  EXPECT_EQ(late, Json({{"ok", true}}));
  EXPECT_EQ(host.ask(R"({"op":"bind","intf":"Ethernet7","type":"ipv4","dir":"in",
                         "acl":"late"})"_json),
            Json({{"ok", true}}));
  const Json tcp =
      host.ask(R"({"op":"lookup","in":"Ethernet7","packets":[{"dst":"10.0.0.1","proto":6}]})"_json);
  EXPECT_EQ(tcp["results"][0]["verdict"], "deny") << textOf(tcp);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFile, StateDamageTest,
    testing::Combine(testing::ValuesIn(files),
                     testing::Values(Damage::flipFirst, Damage::flipLast, Damage::truncated,
                                     Damage::zeroFilled, Damage::grown, Damage::otherStates,
                                     Damage::missing, Damage::directory, Damage::symlinkToCopy,
                                     Damage::immutable)),
    [](const auto& info) {
      std::string file = std::get<0>(info.param);
      std::erase_if(file, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return file + "_" + nameOf(std::get<1>(info.param));
    });

}  // namespace
