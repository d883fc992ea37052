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

#include <algorithm>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "mox/Format.h"
#include "runtime/Posix.h"
#include "system/CaseNames.h"
#include "system/EveryFeature.h"
#include "system/HostProgram.h"

namespace {

namespace fs = std::filesystem;
using Host = System::StateHost;
using System::statusOf;
using Json = nlohmann::ordered_json;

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

/// Every kind of damage, with the name that its rows carry.
constexpr std::pair<Damage, const char*> damages[] = {
    {Damage::flipFirst, "flipFirst"},
    {Damage::flipLast, "flipLast"},
    {Damage::truncated, "truncated"},
    {Damage::zeroFilled, "zeroFilled"},
    {Damage::grown, "grown"},
    {Damage::otherStates, "otherStates"},
    {Damage::missing, "missing"},
    {Damage::directory, "directory"},
    {Damage::symlinkToCopy, "symlinkToCopy"},
    {Damage::immutable, "immutable"},
};

const char* nameOf(Damage damage) {
  return std::ranges::find(damages, damage, &std::pair<Damage, const char*>::first)->second;
}

std::vector<Damage> everyDamage() {
  std::vector<Damage> every;
  for (const auto& [damage, name] : damages) every.push_back(damage);
  return every;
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
    const std::pair<std::string, std::span<const char* const>> states[] = {
        {"saved", everyFeature}, {"other", otherConfiguration}};
    for (const auto& [name, requests] : states) {
      fs::remove_all(root / name);
      Host host(root / name);
      for (const char* request : requests) {
        ASSERT_EQ(host.ask(Json::parse(request)), Json({{"ok", true}})) << request;
      }
      if (name == "saved")
        fresh = {{"status", statusOf(host)}, {"lookups", everyFeatureLookupsOf(host)}};
    }
    std::ofstream(root / "fresh.json.new") << fresh.dump();
    fs::rename(root / "fresh.json.new", root / "fresh.json");
  }
  close(lock);
}

/// The saved state and the other, built once for all the rows, and what the fresh switch does.
class SavedStateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    const auto built = fs::last_write_time(exe).time_since_epoch().count();
    const std::string prefix =
        Mox::concat("vornacl-damage-", std::hash<std::string>{}(exe.string()), "-");
    root_ = new fs::path(fs::temp_directory_path() / Mox::concat(prefix, built));
    // The states are some hundreds of MB. Each notes the program that built it, so that what an
    // earlier build of any copy of these tests left is removed, and not only this program's: a
    // build tree that is gone leaves nothing behind for good. The rows that start together all
    // remove it, so what another has removed meanwhile is no error; an exception here would have
    // GoogleTest report every row of the suite as skipped.
    std::error_code ignored;
    fs::create_directories(*root_, ignored);
    if (!fs::exists(*root_ / "program", ignored)) {
      const fs::path note = *root_ / Mox::concat("program.", getpid());
      std::ofstream(note) << exe.string() << '\n' << built << '\n';
      fs::rename(note, *root_ / "program", ignored);
    }
    for (fs::directory_iterator entry(fs::temp_directory_path(), ignored), end;
         entry != end && !ignored; entry.increment(ignored)) {
      const std::string name = entry->path().filename();
      if (name.starts_with("vornacl-damage-") && entry->path() != *root_ &&
          leftBehind(entry->path()))
        fs::remove_all(entry->path(), ignored);
      ignored.clear();
    }
  }

  /// Whether a state directory was built by a program that is gone or has been built again since,
  /// or by tests that noted no program and has not been touched for an hour.
  static bool leftBehind(const fs::path& dir) {
    std::error_code ignored;
    std::ifstream note(dir / "program");
    std::string program;
    long long built = 0;
    if (note && std::getline(note, program) && note >> built) {
      const auto now = fs::last_write_time(program, ignored);
      return ignored || now.time_since_epoch().count() != built;
    }
    const auto touched = fs::last_write_time(dir, ignored);
    return !ignored && fs::file_time_type::clock::now() - touched > std::chrono::hours(1);
  }

  // The states are built in the row and not for the suite, so that a failure to build them fails
  // the row: GoogleTest reports the rows of a suite whose set-up failed as skipped.
  void SetUp() override {
    if (fresh_) return;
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
      setImmutable(row_ / damaged_, false);
      fs::remove_all(row_);
    }
  }

  static fs::path saved() { return *root_ / "saved"; }
  static fs::path other() { return *root_ / "other"; }

  /// The row's own copy of the saved state, in which `file` is to be damaged.
  fs::path copyOfSaved(const std::string& file, const std::string& row) {
    damaged_ = file;
    row_ = *root_ / Mox::concat(file, "-", row, "-", getpid());
    copyState(saved(), row_);
    return row_;
  }

  /// Starts the host on the row's state: the start fails with the file's name, and so does every
  /// request after it, or it is cold, names the file in its log and gives the fresh switch, or it
  /// is warm where `warmMay` allows and gives the fresh switch too. A change answered ok is done.
  void expectNamedErrorOrFreshSwitch(bool warmMay) {
    ASSERT_TRUE(fresh_) << "the saved state was not built";
    const std::string& file = damaged_;
    Host host(row_);
    const Json first = host.ask({{"op", "status"}});
    const Json late = host.ask({{"op", "acl"},
                                {"type", "ipv4"},
                                {"name", "late"},
                                {"rules", {{{"action", "deny"}, {"proto", 6}}}}});

    if (first["ok"] != true) return expectNamedErrors(host, first, late);

    const std::string start = first.value("start", "");
    if (start == "warm") {
      EXPECT_TRUE(warmMay) << "a warm start on a damaged " << file << ": " << textOf(first);
    } else {
      EXPECT_EQ(start, "cold") << textOf(first);
      EXPECT_NE(textOf(first.value("log", Json::array())).find(file), std::string::npos)
          << "the cold start's log does not name " << file << ": " << textOf(first);
    }
    EXPECT_EQ(host.ask({{"op", "verify"}}), Json({{"ok", true}}));
    EXPECT_EQ(statusOf(host), (*fresh_)["status"]);
    EXPECT_EQ(everyFeatureLookupsOf(host), (*fresh_)["lookups"]);

    EXPECT_EQ(late, Json({{"ok", true}}));
    EXPECT_EQ(host.ask(R"({"op":"bind","intf":"Ethernet7","type":"ipv4","dir":"in",
                           "acl":"late"})"_json),
              Json({{"ok", true}}));
    const Json tcp = host.ask(
        R"({"op":"lookup","in":"Ethernet7","packets":[{"dst":"10.0.0.1","proto":6}]})"_json);
    EXPECT_EQ(tcp["results"][0]["verdict"], "deny") << textOf(tcp);
  }

  static inline fs::path* root_ = nullptr;
  static inline Json* fresh_ = nullptr;

 private:
  /// The start's error names the file, and so does that of every request after it.
  void expectNamedErrors(Host& host, const Json& first, const Json& late) const {
    EXPECT_NE(first.value("error", ""), "");
    EXPECT_NE(first.value("error", "").find(damaged_), std::string::npos) << textOf(first);
    EXPECT_EQ(late["ok"], false) << textOf(late);
    EXPECT_NE(late.value("error", "").find(damaged_), std::string::npos) << textOf(late);
    const Json bind = host.ask(R"({"op":"bind","intf":"Ethernet7","type":"ipv4","dir":"in",
                                   "acl":"late"})"_json);
    EXPECT_EQ(bind["ok"], false) << textOf(bind);
    EXPECT_EQ(host.ask({{"op", "status"}})["ok"], false);
  }

  fs::path row_;
  std::string damaged_;
};

class StateDamageTest : public SavedStateTest,
                        public testing::WithParamInterface<std::tuple<const char*, Damage>> {
 protected:
  /// Damages the file in the row's copy of the saved state. False where this file system does not
  /// allow the damage.
  /// What a grown file gains: a page of zeros.
  static constexpr uintmax_t grownBy = 4096;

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
        fs::resize_file(path, size + grownBy);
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
};

TEST_P(StateDamageTest, EndsInANamedErrorOrInAColdStartThatIsAFreshSwitch) {
  const auto [file, kind] = GetParam();
  const fs::path state = copyOfSaved(file, nameOf(kind));
  ASSERT_TRUE(damage(state / file, kind))
      << "the file system refuses this damage (" << nameOf(kind) << " of " << file << ")";
  expectNamedErrorOrFreshSwitch(warmMayFollow(file, kind));
}

INSTANTIATE_TEST_SUITE_P(EveryFile, StateDamageTest,
                         testing::Combine(testing::ValuesIn(files),
                                          testing::ValuesIn(everyDamage())),
                         [](const auto& info) {
                           return testNameOf(std::get<0>(info.param)) + "_" +
                                  nameOf(std::get<1>(info.param));
                         });

}  // namespace

namespace ledger {

/// The stored form of the TCAM allocator's ledger: a record of five words for each database (its
/// column), in a row for each FAP and a last one for the requests of all FAPs.
struct Record {
  U32 banks;
  U32 externalBanks;
  U32 result;
  U32 keyVersion;
  U32 requestId;
};
constexpr U32 columns = 128;
constexpr U32 allFapsRow = 96;
/// The rows of the saved state's chips, and that of all FAPs.
constexpr U32 rows[] = {0, 1, 2, allFapsRow};
constexpr U32 largeBanks = 12;
constexpr U32 banksPerFap = 16;
constexpr U32 allBanks = (1u << banksPerFap) - 1;
/// The columns that hold a database, of `columns`.
constexpr U32 databases = 66;

/// Databases by their column.
constexpr U32 ipPacl = 5, ip6Pacl = 6, ipRacl = 7, ip6Racl = 8, ipQos = 14, macQos = 17,
              egressSystem = 27;

class Ledger {
 public:
  explicit Ledger(fs::path path) : path_(std::move(path)) {
    std::ifstream file(path_, std::ios::binary);
    records_.resize(fs::file_size(path_) / sizeof(Record));
    file.read(reinterpret_cast<char*>(records_.data()), records_.size() * sizeof(Record));
    stored_ = records_;
  }
  ~Ledger() {
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(records_.data()), records_.size() * sizeof(Record));
  }

  Record& at(U32 row, U32 column) { return records_.at(row * columns + column); }

  /// The records that differ from the stored ones, as they were and as they are.
  std::string changes() const {
    std::string text;
    for (size_t at = 0; at < records_.size(); ++at) {
      if (std::memcmp(&records_[at], &stored_[at], sizeof(Record)) == 0) continue;
      for (const Record* record : {&stored_[at], &records_[at]}) {
        text += Mox::concat(record == &stored_[at] ? "row " : " to ", at / columns, " column ",
                            at % columns, ": banks ", record->banks, " result ", record->result,
                            " key version ", record->keyVersion, " id ", record->requestId,
                            record == &stored_[at] ? "" : "\n");
      }
    }
    return text;
  }

  /// The places of the records that grant something.
  std::vector<std::pair<U32, U32>> granting() {
    std::vector<std::pair<U32, U32>> found;
    for (const U32 row : rows) {
      for (U32 column = 0; column < columns; ++column) {
        if (at(row, column).requestId) found.emplace_back(row, column);
      }
    }
    return found;
  }

  /// The first record of a FAP whose grant is an aligned pair of large banks, and the pair's first.
  std::pair<Record*, U32> pair() {
    for (const auto& [row, column] : granting()) {
      Record& record = at(row, column);
      const U32 first = std::countr_zero(record.banks);
      if (row != allFapsRow && first % 2 == 0 && first + 1 < largeBanks &&
          record.banks == 3u << first) {
        return {&record, first};
      }
    }
    ADD_FAILURE() << "no database holds a pair of banks";
    static Record none;
    return {&none, 0};
  }

 private:
  fs::path path_;
  std::vector<Record> records_;
  std::vector<Record> stored_;
};

using Random = std::mt19937;

U32 below(Random& random, U32 bound) {
  return std::uniform_int_distribution<U32>(0, bound - 1)(random);
}

/// One change of a random record, of the kinds that a ledger may hold: its banks, its request id,
/// its result, its key version, its place.
void changeOne(Ledger& ledger, Random& random) {
  const auto granting = ledger.granting();
  const auto [row, column] = granting[below(random, granting.size())];
  Record& record = ledger.at(row, column);
  constexpr U32 kindsOfChange = 8;
  switch (below(random, kindsOfChange)) {
    case 0:
      record.banks ^= 1u << below(random, banksPerFap);
      break;
    case 1:
      record.banks = below(random, allBanks + 1);
      break;
    case 2:
      record.requestId = below(random, 4);
      break;
    case 3:
      record.result = below(random, 3);
      break;
    case 4:
      record.keyVersion += below(random, 2) ? 1 : -record.keyVersion;
      break;
    case 5:
      // Moved to another database of the same FAP.
      std::swap(record, ledger.at(row, below(random, databases)));
      break;
    case 6:
      // Moved to another FAP, or to all of them.
      std::swap(record, ledger.at(rows[below(random, std::size(rows))], column));
      break;
    default:
      record = {};
      break;
  }
}

/// What is done to the ledger of the saved state; a random row's seed is its number.
struct Damage {
  std::string name;
  void (*damage)(Ledger&, Random&);
};

const Damage targeted[] = {
    {"halfOfAPair",
     [](Ledger& ledger, Random&) {
       const auto [record, first] = ledger.pair();
       record->banks = 1u << first;
     }},
    {"otherHalfOfAPair",
     [](Ledger& ledger, Random&) {
       const auto [record, first] = ledger.pair();
       record->banks = 2u << first;
     }},
    {"aPairAndAStrayHalf",
     [](Ledger& ledger, Random&) {
       const auto [record, first] = ledger.pair();
       record->banks |= 1u << (largeBanks - 1);
     }},
    {"aPairMovedByABank",
     [](Ledger& ledger, Random&) {
       const auto [record, first] = ledger.pair();
       record->banks = first ? 3u << (first - 1) : 3u << (first + 1);
     }},
    {"qosGrantOfAnotherDatabase",
     [](Ledger& ledger, Random&) { std::swap(ledger.at(0, ipQos), ledger.at(0, macQos)); }},
    {"aclGrantOfAnotherDatabase",
     [](Ledger& ledger, Random&) { std::swap(ledger.at(0, ipPacl), ledger.at(0, ipRacl)); }},
    {"aFapsGrantMadeOneOfEveryFap",
     [](Ledger& ledger, Random&) {
       Record* record = ledger.pair().first;
       ledger.at(allFapsRow, ip6Racl) = std::exchange(*record, {});
     }},
    {"aSetAsideBankAndALargeOne",
     [](Ledger& ledger, Random&) {
       ledger.at(allFapsRow, egressSystem).banks |= 1u << (largeBanks - 1);
     }},
    {"aGrantForOtherKeys", [](Ledger& ledger, Random&) { ++ledger.at(0, ipPacl).keyVersion; }},
    {"twoDatabasesOfAllFapsInOneBank",
     [](Ledger& ledger, Random&) {
       for (const U32 column : {ip6Pacl, ipRacl}) {
         ledger.at(allFapsRow, column) = {.banks = 1u << (largeBanks - 1), .requestId = 1};
       }
     }},
};

constexpr unsigned randomRows = 200;

std::vector<Damage> allDamage() {
  std::vector<Damage> all(std::begin(targeted), std::end(targeted));
  for (unsigned seed = 1; seed <= randomRows; ++seed) {
    all.push_back({Mox::concat("random", seed), [](Ledger& ledger, Random& random) {
                     for (U32 changes = 1 + below(random, 3); changes; --changes) {
                       changeOne(ledger, random);
                     }
                   }});
  }
  return all;
}

}  // namespace ledger

/// The ledger has no check of its own: damage that leaves it well formed is found by comparing it
/// with the shadow, or by the allocator's rules, or is harmless.
class LedgerDamageTest : public SavedStateTest,
                         public testing::WithParamInterface<ledger::Damage> {};

TEST_P(LedgerDamageTest, EndsInANamedErrorOrInAStartThatIsAFreshSwitch) {
  const ledger::Damage& damage = GetParam();
  const fs::path state = copyOfSaved("tcam-ledger", damage.name);
  std::string changes;
  {
    ledger::Ledger ledger(state / "tcam-ledger");
    ledger::Random random(std::hash<std::string>{}(damage.name));
    damage.damage(ledger, random);
    changes = ledger.changes();
  }
  SCOPED_TRACE("the ledger's changed records:\n" + changes);
  // A warm start is right where the grants still hold what the shadow records.
  expectNamedErrorOrFreshSwitch(true);
}

INSTANTIATE_TEST_SUITE_P(Records, LedgerDamageTest, testing::ValuesIn(ledger::allDamage()),
                         [](const auto& info) { return info.param.name; });
