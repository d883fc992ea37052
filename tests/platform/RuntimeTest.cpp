/*
 * Checks that state survives from one process to the next, and that a journal which cannot be
 * relied on stops the start with a message naming the place. Most tests share one pattern: change
 * a device, let go of the state directory, perhaps alter the files, then call resume to build a
 * new device from them. The journal works together with a .length file beside it, and with a .new
 * file while it is being rewritten. The remaining tests cover mapped memory regions, their DMA
 * addresses, and entity mounts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mox/Registry.h"
#include "runtime/Dma.h"
#include "runtime/Journal.h"
#include "runtime/Kelbo.h"
#include "runtime/Kestrum.h"
#include "runtime/MappedFile.h"
#include "runtime/Persist.h"
#include "runtime/StateDirectory.h"

namespace {

namespace fs = std::filesystem;
using testing::AnyOf;
using testing::ElementsAre;
using testing::Eq;
using testing::HasSubstr;
using testing::StartsWith;

struct Port : Mox::PtrInterface {
  // The key is taken because the collection passes it to the constructor; the port itself does not
  // keep it.
  explicit Port(U32) {}
  MOX_ATTRIBUTE(U32, speed);
};

struct Device : Mox::Entity {
  using Entity::Entity;
  MOX_ATTRIBUTE(std::string, motto);
  MOX_ORDERED_VALUES(std::string, U32, count);
  MOX_ENTITIES(U32, Port, port);
};

class RuntimeTest : public testing::Test {
 protected:
  /// The device as the next process would find it.
  Mox::Ptr<Device> resume() {
    // Letting go of the state first makes the new device start from what the files hold.
    state_.release();
    const auto device = Mox::make<Device>();
    KELBO_PERSIST("device", *device, motto);
    KELBO_PERSIST("device", *device, count);
    // Runs for each port with that port's own scope, such as device.port[3], so that speeds of
    // different ports stay apart.
    KELBO_PERSIST_ENTITIES("device", *device, port, [](const std::string& scope, Port& port) {
      KELBO_PERSIST(scope, port, speed);
    });
    return device;
  }

  static Mox::Ptr<KestrumLib::KestrumMemory> mapped(const Kestrum::Region& region) {
    // The region has to be mapped before its data is used, so callers get it with doMap already
    // done.
    const auto memory = Mox::make<KestrumLib::KestrumMemory>(region.name);
    memory->doMap();
    return memory;
  }

  // Must stay ahead of journal_, whose initializer asks it for a path.
  Runtime::StateDirectory state_;
  const std::string journal_ = state_.pathOf("journal");
};

TEST_F(RuntimeTest, MarkedAttributesComeBack) {
  auto device = resume();
  // Newlines and quotes have meaning in the journal, so they must be escaped on the way out and
  // restored on the way in.
  device->mottoIs("two\nlines, 'quoted'");
  device->countIs("a\nb", 1);
  device->countIs("gone", 2);
  device->countDel("gone");
  device->portIs(1)->speedIs(10);
  device->portIs(12)->speedIs(40);
  // Port 1 had speed 10. Deleting it must drop the stored speed too, or the port made next under
  // the same key would come back with 10 instead of 0.
  device->portDel(1);
  device->portIs(1);

  // The second round shows that loading alone leaves the stored state as it was.
  for (int life = 0; life < 2; ++life) {
    device = resume();
    EXPECT_EQ(device->motto(), "two\nlines, 'quoted'");
    EXPECT_THAT(device->count().keys(), ElementsAre("a\nb"));
    EXPECT_EQ(device->port(1)->speed(), 0u);
    EXPECT_EQ(device->port(12)->speed(), 40u);
  }
}

TEST_F(RuntimeTest, AWriteThatIsCutShortAnywhereIsIgnored) {
  resume()->countIs("n", 1);
  const auto before = fs::file_size(journal_);
  // Keeps the length as it stood before the second change, which is what a kill in the middle of
  // the write would leave behind.
  fs::copy_file(journal_ + ".length", journal_ + ".before");
  resume()->countIs("n", 23456);
  // Removes one more byte of the last record each time, down to none of it being left. Each round
  // ends by writing 23456 again, so the next one starts from a full record.
  for (auto size = fs::file_size(journal_) - 1; size >= before; --size) {
    fs::resize_file(journal_, size);
    fs::copy_file(journal_ + ".before", journal_ + ".length", fs::copy_options::overwrite_existing);
    const auto device = resume();
    ASSERT_EQ(device->count("n"), 1u);
    // Writing after the cut shows that the torn tail is not left in front of the new record.
    device->countIs("n", 23456);
    ASSERT_EQ(resume()->count("n"), 23456u);
  }
}

TEST_F(RuntimeTest, AKillBeforeAnyWriteOfTheJournalLosesAtMostTheChangeInProgress) {
  // Enough changes for the journal to be made, and rewritten twice.
  constexpr int changes = 70;
  constexpr int killedStatus = 77;
  const auto motto = [](int change) {
    return change ? std::to_string(change) + std::string(10'000, 'x') : "";
  };
  // Shared between parent and child, so the parent can still read how far the child came after it
  // has exited.
  auto* done = static_cast<int*>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(done, MAP_FAILED);
  bool killed = true;
  // Round n kills the child just before its nth write. The rounds end when a child gets through
  // all its changes with writes to spare, so each write has then been tried.
  for (int write = 1; killed && !HasFailure(); ++write) {
    SCOPED_TRACE(Mox::concat("killed before write ", write));
    // The parent lets go before it removes the files, so each child begins with no journal at all.
    state_.release();
    for (const char* file : {"journal", "journal.length", "journal.new"}) {
      fs::remove(state_.pathOf(file));
    }
    *done = 0;
    const pid_t child = fork();
    if (child == 0) {
      int left = write;
      // Installed after the fork, so it counts the child's writes and leaves the parent's alone.
      Kelbo::Journal::writeHookIs([&left] {
        // Leaves at once, without destructors or flushing, as a killed process would.
        if (--left == 0) std::_Exit(killedStatus);
      });
      const auto device = resume();
      for (int change = 1; change <= changes; ++change) {
        device->mottoIs(motto(change));
        *done = change;
      }
      std::_Exit(EXIT_SUCCESS);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    killed = WEXITSTATUS(status) == killedStatus;
    ASSERT_TRUE(killed || WEXITSTATUS(status) == EXIT_SUCCESS) << WEXITSTATUS(status);

    const int last = *done;
    const auto device = resume();
    // If the child stopped with 5 noted, change 6 may or may not have reached the journal, so
    // either motto is right. With 0 noted, the choice is between the empty motto and the first.
    ASSERT_THAT(device->motto(), AnyOf(Eq(motto(last)), Eq(motto(last + 1)))) << last;
    // A recovered journal must also accept and keep further changes.
    device->mottoIs("after");
    ASSERT_EQ(resume()->motto(), "after");
  }
  munmap(done, sizeof(int));
}

TEST_F(RuntimeTest, TheJournalDoesNotGrowWithHistory) {
  const auto device = resume();
  device->countIs("kept", 7);
  // 301 mottos of some 10,000 characters make about 3 MB of history, against a limit of 500,000
  // bytes. The count is written once before them, so it lasts only if rewriting carries it over.
  for (int i = 0; i <= 300; ++i) device->mottoIs(std::string(10'000, 'x') + std::to_string(i));
  EXPECT_LT(fs::file_size(journal_), 500'000u);
  EXPECT_TRUE(resume()->motto().ends_with("x300"));
  EXPECT_EQ(resume()->count("kept"), 7u);
}

std::string contentOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

void write(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// What `work` throws; empty when it throws nothing.
std::string errorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

/// Where the header and each record of a journal start: a record's head gives its size.
std::vector<size_t> recordStarts(const std::string& journal) {
  std::vector<size_t> starts = {0};
  for (size_t at = journal.find('\n') + 1; at < journal.size();) {
    starts.push_back(at);
    const size_t headEnd = journal.find('\n', at);
    // The size stands in the head behind its first nine characters. With a head at 40 whose
    // newline is at 51, the digits are at 49 and 50; if they read 30, the next record starts at 51
    // + 1 + 30 = 82.
    at = headEnd + 1 + std::stoul(journal.substr(at + 9, headEnd - at - 9));
  }
  return starts;
}

TEST_F(RuntimeTest, AnyChangedByteOfTheJournalFailsTheStartNamingTheRecord) {
  {
    const auto device = resume();
    device->mottoIs("calm");
    device->countIs("a", 1);
    device->portIs(3)->speedIs(25);
  }
  state_.release();
  const std::string whole = contentOf(journal_);
  const std::vector<size_t> starts = recordStarts(whole);
  // The header and one record each for the motto, the count, the port and its speed.
  ASSERT_GE(starts.size(), 5u) << whole;
  for (size_t at = 0; at < whole.size(); ++at) {
    // Finds the last start at or before the byte. The list begins with 0, so there is one for any
    // offset.
    const size_t record = *std::prev(std::ranges::upper_bound(starts, at));
    // One change flips the lowest bit; the other makes or removes a line end, which would shift
    // where a head seems to stop.
    for (const char changed : {char(whole[at] ^ 1), whole[at] == '\n' ? 'x' : '\n'}) {
      SCOPED_TRACE(Mox::concat("offset ", at, " made ", int(changed)));
      std::string damaged = whole;
      damaged[at] = changed;
      write(journal_, damaged);
      const std::string error = errorOf([this] { resume(); });
      ASSERT_THAT(error, StartsWith(journal_));
      ASSERT_THAT(error, HasSubstr(" is damaged: "));
      // Damage to the header belongs to no record, so no offset is expected there.
      if (record > 0) {
        ASSERT_THAT(error, HasSubstr(Mox::concat(" offset ", record)));
      }
    }
  }
  write(journal_, whole);
  EXPECT_EQ(resume()->port(3)->speed(), 25u);
}

TEST_F(RuntimeTest, ADamagedOrLostLengthFailsEveryStartNamingIt) {
  resume()->mottoIs("calm");
  state_.release();
  const std::string length = journal_ + ".length";
  const std::string kept = contentOf(length);
  std::string another;
  {
    Kelbo::Journal other(state_.pathOf("other"));
    // Holds the same motto as the journal under test, so the length file is well formed and is
    // refused for belonging elsewhere.
    other.valueIs("device.motto", "", "'calm'");
    another = contentOf(state_.pathOf("other.length"));
  }
  const std::pair<std::string, std::function<void()>> damages[] = {
      {"it is missing", [&] { fs::remove(length); }},
      {"it has 14 bytes, where 28 are written", [&] { fs::resize_file(length, 14); }},
      {"it has 8 bytes, where 28 are written", [&] { fs::resize_file(length, 8); }},
      {"it has 0 bytes, where 28 are written", [&] { fs::resize_file(length, 0); }},
      {"it fails its check", [&] { write(length, std::string(28, '\0')); }},
      {"it has 4124 bytes, where 28 are written", [&] { fs::resize_file(length, 4124); }},
      {"it is the length of another journal than " + journal_, [&] { write(length, another); }},
  };
  for (const auto& [text, damage] : damages) {
    SCOPED_TRACE(text);
    // Undoes the damage of the case before, including the removal of the file.
    write(length, kept);
    damage();
    // The second attempt shows that a failed start neither repairs nor replaces what it complained
    // about.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(errorOf([this] { resume(); }), length + " is damaged: " + text);
    }
  }
  write(length, kept);
  // With a length but no journal the start must fail, not begin afresh with empty state.
  fs::remove(journal_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(errorOf([this] { resume(); }), journal_ + " is damaged: it is missing");
  }
}

TEST_F(RuntimeTest, AnEntryThatCannotBeReadNamesTheJournalAndItsRecord) {
  const std::pair<const char*, const char*> entries[] = {
      {"device.motto", ""}, {"device.count", "'a'"}, {"device.port", "x"}};
  for (const auto& [table, key] : entries) {
    SCOPED_TRACE(table);
    // Makes sure the journal exists, so that its size can be taken.
    resume();
    state_.release();
    // Records are appended, so the present size is the offset at which the next one starts.
    const auto offset = fs::file_size(journal_);
    // The record itself is well formed and passes the journal's own checks; it fails later, when
    // the device reads the key or value.
    Kelbo::Journal(journal_).valueIs(table, key, "no value");
    EXPECT_THAT(errorOf([this] { resume(); }),
                StartsWith(Mox::concat(journal_, " is damaged: its record at offset ", offset,
                                       " cannot be read: ")));
    state_.release();
    // An empty value takes the entry back, so the next round can start.
    Kelbo::Journal(journal_).valueIs(table, key, "");
  }
}

TEST_F(RuntimeTest, AJournalOfTheOlderFormIsReadAndWrittenAgainInThePresentOne) {
  state_.release();
  // The older form has three lines per record: table, key and value. A port is listed under its
  // key, and its speed has a table of its own.
  const std::string old =
      "device.motto\n\n'old'\n"
      "device.count\n'a'\n7\n"
      "device.port\n3\nTrue\n"
      "device.port[3].speed\n\n25\n";
  const auto oldLength = [&](U64 length) {
    // The older length file is the bare eight bytes of the number.
    write(journal_ + ".length", std::string_view(reinterpret_cast<const char*>(&length), 8));
  };
  const auto expectOld = [this] {
    const auto device = resume();
    EXPECT_EQ(device->motto(), "old");
    EXPECT_EQ(device->count("a"), 7u);
    EXPECT_EQ(device->port(3)->speed(), 25u);
  };

  // With the last record cut short by a kill.
  write(journal_, old + "device.motto\n\n'new");
  // The length covers the complete records, so the cut one behind them is ignored.
  oldLength(old.size());
  expectOld();
  EXPECT_THAT(contentOf(journal_), StartsWith("VornAcl journal 2 "));
  // Reads once more, this time from the journal just written in the present form.
  expectOld();

  // A kill came after the new journal's length was noted, before it took the old one's place.
  state_.release();
  // The length file still describes the renamed journal, so the start has to finish the exchange
  // instead of refusing the old file.
  fs::rename(journal_, journal_ + ".new");
  write(journal_, old);
  expectOld();
  EXPECT_FALSE(fs::exists(journal_ + ".new"));

  state_.release();
  write(journal_, old);
  // One byte more than the file holds, so a record that was once complete must be missing.
  oldLength(old.size() + 1);
  EXPECT_EQ(errorOf([this] { resume(); }), journal_ + " is damaged: it has been cut short");
}

TEST_F(RuntimeTest, ZeroingTouchesExactlyItsRange) {
  Runtime::MappedFile file("file", 5 * 4096);
  // In pages of 4096 bytes: inside one page, across a boundary (4000 to 4199), two whole pages
  // with partial ends (100 to 13099), and exactly two whole pages.
  const std::pair<size_t, size_t> ranges[] = {{1, 10}, {4000, 200}, {100, 13000}, {4096, 8192}};
  for (const auto& [offset, size] : ranges) {
    std::memset(file.data(), 1, file.size());
    file.zero(offset, size);
    for (size_t i = 0; i < file.size(); ++i) {
      // The fill is 1, so each byte equals the truth of being outside the range.
      ASSERT_EQ(file.data()[i], i < offset || i >= offset + size) << offset << ' ' << i;
    }
  }
}

TEST_F(RuntimeTest, RegionsAreKeptOrLostTogetherAndReachedByDma) {
  const U8 mark = 0x5a;
  // This mapping ends with the statement; the byte must be found again through a new one.
  mapped(Kestrum::aclShadowRegion)->doWrite(100, &mark, 1);
  {
    const auto shadow = mapped(Kestrum::aclShadowRegion);
    const auto images = mapped(Kestrum::bankImageRegion);
    EXPECT_EQ(*Dma::resolve(shadow->lmpaddr() + 100, 1), mark);
    EXPECT_EQ(Dma::resolve(images->lmpaddr(), images->size()), images->data());
    // Starts on the last byte and asks for two, so the request leaves the region and gets nothing.
    EXPECT_EQ(Dma::resolve(shadow->lmpaddr() + shadow->size() - 1, 2), nullptr);
    EXPECT_EQ(Dma::resolve(0, 1), nullptr);
  }
  // Losing one region clears the other as well, so the two cannot disagree about what they hold.
  Runtime::MappedFile::remove(Kestrum::bankImageRegion.name);
  EXPECT_EQ(mapped(Kestrum::aclShadowRegion)->data()[100], 0);
}

TEST(Kelbo, AMountCreatesItsEntityAndFailsOnAnotherType) {
  struct Recorder : Kelbo::Mounter {
    void doMountsComplete(Kelbo::MountStatus status,
                          const Mox::Ptr<Kelbo::EntityManager>&) override {
      outcomes.push_back(status);
    }
    std::vector<Kelbo::MountStatus> outcomes;
  } mounter;
  const auto database = Mox::make<Kelbo::EntityManager>();
  // The first mount creates a Device at the path; the second asks for a Dir at the same path and
  // fails.
  for (const auto* type : {&Kelbo::entityType<Device>, &Kelbo::entityType<Mox::Dir>}) {
    const auto group = database->getMountGroup(mounter);
    group->doMount({"hardware/device", type, "r"});
    group->doClose();
  }
  // Closing a group only queues the outcome; the mounter is told when the loop runs.
  EXPECT_TRUE(mounter.outcomes.empty());
  Mox::Loop::runUntilIdle();
  EXPECT_THAT(mounter.outcomes, ElementsAre(Kelbo::mountSuccess_, Kelbo::mountFailed_));
  EXPECT_TRUE(database->getEntity<Mox::Dir>("hardware")->entity<Device>("device"));
}

}  // namespace
