#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "mox/Registry.h"
#include "runtime/Dma.h"
#include "runtime/Kelbo.h"
#include "runtime/Kestrum.h"
#include "runtime/MappedFile.h"
#include "runtime/Persist.h"
#include "runtime/StateDirectory.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

struct Port : Mox::PtrInterface {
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
    state_.release();
    const auto device = Mox::make<Device>();
    KELBO_PERSIST("device", *device, motto);
    KELBO_PERSIST("device", *device, count);
    KELBO_PERSIST_ENTITIES("device", *device, port, [](const std::string& scope, Port& port) {
      KELBO_PERSIST(scope, port, speed);
    });
    return device;
  }

  static Mox::Ptr<KestrumLib::KestrumMemory> mapped(const Kestrum::Region& region) {
    const auto memory = Mox::make<KestrumLib::KestrumMemory>(region.name);
    memory->doMap();
    return memory;
  }

  Runtime::StateDirectory state_;
  const std::string journal_ = state_.pathOf("journal");
};

TEST_F(RuntimeTest, MarkedAttributesComeBack) {
  auto device = resume();
  device->mottoIs("two\nlines, 'quoted'");
  device->countIs("a\nb", 1);
  device->countIs("gone", 2);
  device->countDel("gone");
  device->portIs(1)->speedIs(10);
  device->portIs(12)->speedIs(40);
  device->portDel(1);
  device->portIs(1);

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
  fs::copy_file(journal_ + ".length", journal_ + ".before");
  resume()->countIs("n", 23456);
  for (auto size = fs::file_size(journal_) - 1; size >= before; --size) {
    fs::resize_file(journal_, size);
    fs::copy_file(journal_ + ".before", journal_ + ".length", fs::copy_options::overwrite_existing);
    const auto device = resume();
    ASSERT_EQ(device->count("n"), 1u);
    device->countIs("n", 23456);
    ASSERT_EQ(resume()->count("n"), 23456u);
  }
}

TEST_F(RuntimeTest, TheJournalDoesNotGrowWithHistory) {
  const auto device = resume();
  device->countIs("kept", 7);
  for (int i = 0; i <= 300; ++i) device->mottoIs(std::string(10'000, 'x') + std::to_string(i));
  EXPECT_LT(fs::file_size(journal_), 500'000u);
  EXPECT_TRUE(resume()->motto().ends_with("x300"));
  EXPECT_EQ(resume()->count("kept"), 7u);
}

TEST_F(RuntimeTest, ZeroingTouchesExactlyItsRange) {
  Runtime::MappedFile file("file", 5 * 4096);
  const std::pair<size_t, size_t> ranges[] = {{1, 10}, {4000, 200}, {100, 13000}, {4096, 8192}};
  for (const auto& [offset, size] : ranges) {
    std::memset(file.data(), 1, file.size());
    file.zero(offset, size);
    for (size_t i = 0; i < file.size(); ++i) {
      ASSERT_EQ(file.data()[i], i < offset || i >= offset + size) << offset << ' ' << i;
    }
  }
}

TEST_F(RuntimeTest, RegionsAreKeptOrLostTogetherAndReachedByDma) {
  const U8 mark = 0x5a;
  mapped(Kestrum::aclShadowRegion)->doWrite(100, &mark, 1);
  {
    const auto shadow = mapped(Kestrum::aclShadowRegion);
    const auto images = mapped(Kestrum::bankImageRegion);
    EXPECT_EQ(*Dma::resolve(shadow->lmpaddr() + 100, 1), mark);
    EXPECT_EQ(Dma::resolve(images->lmpaddr(), images->size()), images->data());
    EXPECT_EQ(Dma::resolve(shadow->lmpaddr() + shadow->size() - 1, 2), nullptr);
    EXPECT_EQ(Dma::resolve(0, 1), nullptr);
  }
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
  for (const auto* type : {&Kelbo::entityType<Device>, &Kelbo::entityType<Mox::Dir>}) {
    const auto group = database->getMountGroup(mounter);
    group->doMount({"hardware/device", type, "r"});
    group->doClose();
  }
  EXPECT_TRUE(mounter.outcomes.empty());
  Mox::Loop::runUntilIdle();
  EXPECT_THAT(mounter.outcomes, ElementsAre(Kelbo::mountSuccess_, Kelbo::mountFailed_));
  EXPECT_TRUE(database->getEntity<Mox::Dir>("hardware")->entity<Device>("device"));
}

}  // namespace
