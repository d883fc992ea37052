/*
 * Feeds requests to one long-lived switch held in file-level state, and rebuilds it from a fixed
 * setup after 5,000 of them. The agent's exit is turned into an exception that is caught here and
 * answered with a restart, so the fuzzing process carries on.
 */
#include "FuzzedSwitch.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <optional>

#include "host/Switch.h"
#include "runtime/StateDirectory.h"
#include "trace/Log.h"

namespace {

/// Not a `std::exception`, so that no reactor swallows it.
struct AgentExit {};

constexpr U32 requestsPerSwitch = 5000;

constexpr const char* setUp[] = {
    R"({"op":"switch","chips":[{"family":"jericho","ports":8},{"family":"arad","ports":8}]})",
    R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet9"]})",
    R"({"op":"acl","type":"ipv4","name":"edge","rules":[{"action":"permit","proto":6,"dstPort":[80,90]}]})",
    R"({"op":"acl","type":"ipv6","name":"servers","rules":[{"action":"deny","proto":17}]})",
    R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","acl":"edge"})",
    R"({"op":"bind","intf":"Vlan10","type":"ipv4","dir":"out","acl":"edge"})",
    R"({"op":"bind","intf":"Vlan10","type":"ipv6","dir":"in","acl":"servers"})",
};

std::optional<Runtime::StateDirectory> state;
// Kept alive by `abandon` and by its creator's reference: a switch is never destroyed.
Host::Switch* current = nullptr;

// Loops because a new switch can itself exit while it starts or settles; each further attempt
// abandons the one before.
void resume(bool withAgent) {
  for (;;) try {
      if (current) current->abandon();
      current = new Host::Switch;
      current->exitHookIs([] { throw AgentExit(); });
      current->start(withAgent);
      return current->settle();
    } catch (const AgentExit&) {
    }
}

void startOver() {
  // The old switch is abandoned before `emplace` destroys the state directory in use, and the null
  // `current` keeps `resume` from abandoning it twice.
  if (current) std::exchange(current, nullptr)->abandon();
  state.emplace();
  resume(true);
  for (const char* request : setUp) ASSERT(current->execute(request)["ok"] == true);
}

}  // namespace

void executeOnFuzzedSwitch(std::string_view request) {
  static U32 requests = 0;
  std::signal(SIGPIPE, SIG_IGN);
  const Mox::LogCapture quiet;
  // The count is tested before it grows, so the very first request builds the switch.
  if (requests++ % requestsPerSwitch == 0) startOver();
  try {
    current->execute(request);
    const Host::Switch::Restart wanted = current->restartWanted();
    if (wanted != Host::Switch::Restart::none) resume(wanted == Host::Switch::Restart::withAgent);
  } catch (const AgentExit&) {
    resume(true);
  }
  ASSERT(Mox::notificationExceptions() == 0);
}
