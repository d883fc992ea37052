// A start on a shadow region that was damaged while the agent was down.

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "runtime/StateDirectory.h"
#include "system/FreshSwitch.h"

namespace {

void overwrite(const char* file, off_t offset, const std::string& bytes) {
  const std::string path = Runtime::StateDirectory::current()->pathOf(file);
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string garbage() {
  std::minstd_rand random(4096);
  std::string bytes(4096, 0);
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

struct Damage {
  const char* file;
  off_t offset;
  std::string bytes;
};

class DamagedShadowTest : public SwitchTest {
 protected:
  /// What the chips do with a few packets at each step of a start after `damage`.
  std::vector<Json> startAfter(const Damage& damage) {
    wipe();
    boot({"jericho"});
    acl("ipv4", "web", R"([{"action":"permit","proto":6},{"action":"deny","proto":1}])");
    bind("Ethernet1", "ipv4", "in", "web");
    killAgent();
    overwrite(damage.file, damage.offset, damage.bytes);
    beginRestart();
    std::vector<Json> steps;
    do {
      Json step = Json::array();
      for (const char* packet :
           {R"({"dst":"10.0.0.1","proto":6})", R"({"dst":"10.0.0.1","proto":17})",
            R"({"dst":"10.0.0.1","proto":1})"}) {
        step.push_back(answerOf(probe("Ethernet1", Json::parse(packet))));
      }
      steps.push_back(step);
    } while (step());
    return steps;
  }
};

// The chips keep what they hold until the cold start writes the ports' tables, and get nothing from
// the damaged region, step for step as when the magic word tells that the start is to be cold.
TEST_F(DamagedShadowTest, TheChipsGoThroughTheColdStartThatAClearedMagicWordGives) {
  const std::vector<Json> cold = startAfter({"KestrumVornAcl", 0, std::string(4, '\0')});
  ASSERT_EQ(status()["start"], std::string("cold"));
  EXPECT_EQ(log().count("VORNACL_SHADOW_DAMAGED"), 0);

  const Damage damages[] = {
      {"KestrumVornShared", 0, garbage()},
      {"KestrumVornShared", 4096, garbage()},
      {"KestrumVornAcl", 4096, garbage()},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(Mox::concat(damage.file, " from ", damage.offset));
    const U64 logged = log().count("VORNACL_SHADOW_DAMAGED");
    EXPECT_EQ(startAfter(damage), cold);
    EXPECT_EQ(status()["start"], std::string("cold"));
    EXPECT_EQ(log().count("VORNACL_SHADOW_DAMAGED"), logged + 1);
    verify();
  }
}

}  // namespace
