// The agent's process: what survives it, its status, its restart, its time and its command line.

#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "host/Switch.h"
#include "mox/Registry.h"
#include "runtime/AgentCommand.h"
#include "runtime/Kestrum.h"
#include "runtime/Persist.h"
#include "runtime/Posix.h"
#include "vorn/AclRoute.h"
#include "vorn/TcamRequests.h"
#include "vorn/TcamSharing.h"
#include "vorn/Udf.h"
#include "vorn/VlanFapConfigDir.h"
#include "vornacl/Version.h"

namespace Host {
namespace {

namespace AradTcam = Hardware::Vorn::AradTcam;

// 31,622,400 seconds, or 366 days; `readAdvance` takes it as its upper bound.
constexpr Mox::Seconds maxAdvance = 366 * 24 * 3600;

struct StoredInstruction {
  SchanAccel::Fapmask fapmask;
  AradTcam::PmfInstructionSize size{};
  AradTcam::PmfCe ce;
  AradTcam::PmfInstructionValue value;
  MOX_FIELDS(StoredInstruction, fapmask, size, ce, value);
};

/// Keeps the PMF instructions, which are objects, as values.
class InstructionStore : public Mox::StateMachine {
 public:
  explicit InstructionStore(AradTcam::PmfInstructionConfig& config) {
    KELBO_PERSIST("pmf", *this, instruction);
    // Brings the instructions kept from an earlier life back into the config. The watch is set up
    // only afterwards; otherwise each `instructionIs` here could call back into `instruction_`
    // while this loop walks it.
    for (const auto& [name, stored] : instruction_) {
      config.instructionIs(name, stored.fapmask, stored.size, stored.ce, stored.value);
    }
    react(config.instructionWatch([this, &config](const Mox::Name& name) {
      // The notice names the instruction alone: if the config no longer has it, the stored copy
      // goes too.
      if (const auto one = config.instruction(name)) {
        instructionIs(name, {one->fapmask(), one->size(), one->ce(), one->value()});
      } else {
        instructionDel(name);
      }
    }));
  }

  MOX_ORDERED_VALUES(Mox::Name, StoredInstruction, instruction);
};

/// What the agent has published stays in the state database when it dies.
void keepAgentOutput(Switch& sw) {
  const auto banks = sw.entity<AradTcam::TcamRequestDir>("hardware/vorn/tcam/request/VornAcl");
  KELBO_PERSIST("banks", *banks, request);

  const auto sharing =
      sw.entity<Hardware::VornTunnel::TcamSharingConfig>("hardware/vorn/tunnel/tcamsharing/config");
  KELBO_PERSIST("tcamSharing", *sharing, request);

  const auto routes =
      sw.entity<Hardware::VornL3Unicast::AclRoute::Config>("hardware/vorn/l3/acl/config");
  KELBO_PERSIST("aclRoutes", *routes, ipv6EgrAclOnVlan);
  KELBO_PERSIST("aclRoutes", *routes, egrRaclVlanToFapmask);
  KELBO_PERSIST("aclRoutes", *routes, ipv4EgAclLabel);
  KELBO_PERSIST("aclRoutes", *routes, egressRaclSharingConfigured);

  const auto vlans =
      sw.entity<Hardware::Vorn::AradAcl::VlanFapConfigDir>("hardware/vorn/acl/vlanFapConfig");
  KELBO_PERSIST("vlans", *vlans, vlanFapMask);

  // A singleton, so that the store and its watch last beyond this function and go on copying
  // changes.
  Mox::singletonIs<InstructionStore>(
      *sw.entity<AradTcam::PmfInstructionConfig>("hardware/vorn/acl/pmfInstructionConfig"));
}

const char* kindOfStart(const Switch& sw) {
  // The tests build on each other: the audit comes last, since its path needs an agent that exists
  // and its answer is used only for one that works. A wiped ACL shadow region makes the start
  // cold, otherwise it is warm.
  if (!sw.agent()) return "down";
  if (!sw.agentWorking()) return "waiting";
  const auto audit = sw.entity<Kestrum::Audit>("kestrum/audit/" + sw.agent()->cellPath());
  return audit->wiped(Kestrum::aclShadowRegion.name) ? "cold" : "warm";
}

Action readStatus(Request& request) {
  return [&sw = request.sw](Json& status) {
    status["version"] = VORNACL_VERSION;
    status["pid"] = getpid();
    status["starts"] = sw.starts();
    status["start"] = kindOfStart(sw);
    // The features add their own parts here, such as the bindings and the chips.
    StatusHook::runAll(sw, status);
  };
}

Action readRestart(Request& request) {
  using enum Switch::Restart;
  // Without `agent` in the request, the restart brings the agent up.
  Switch::Restart restart = withAgent;
  if (const Field agent = request["agent"]) {
    restart = agent.choice<Switch::Restart>({{"up", withAgent}, {"down", withoutAgent}});
  }
  return [&sw = request.sw, restart](Json&) { sw.restartWantedIs(restart); };
}

Action readAdvance(Request& request) {
  return [seconds = request["seconds"].real(0, maxAdvance)](Json&) { Mox::Loop::advance(seconds); };
}

/// The requester's end of a command's socket. The agent's writes block, so a thread reads.
class CommandSocket {
 public:
  CommandSocket() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) {
      Runtime::throwSystemError("socketpair");
    }
    // Started last, when both descriptors exist. The thread owns `text_` until `text` has joined
    // it.
    reader_ = std::thread([this] { text_ = Runtime::readAll(ends_[0]); });
  }
  ~CommandSocket() {
    // The reader must be joined before its descriptor is closed, and a `std::thread` destroyed
    // while joinable ends the program. The agent's end is left alone.
    text();
    close(ends_[0]);
  }

  /// Belongs to the agent.
  int agentEnd() const { return ends_[1]; }

  bool closedByAgent() const {
    // No events are asked for because `poll` reports a hangup regardless; the zero timeout makes
    // this a glance, not a wait.
    pollfd ours{ends_[0], 0, 0};
    return poll(&ours, 1, 0) == 1 && (ours.revents & POLLHUP);
  }

  /// All that has been written so far. Nothing more is taken.
  const std::string& text() {
    // Shutting down the receiving side gives the reader its end of file even if the agent keeps
    // its own end open, so the join does not wait for the agent. Later calls, such as the
    // destructor's, find the thread joined and return the same text.
    shutdown(ends_[0], SHUT_RD);
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  int ends_[2];
  std::string text_;
  std::thread reader_;
};

Action readCommand(Request& request) {
  return [&sw = request.sw, text = request["text"].text()](Json& answer) {
    if (!sw.agentWorking()) throw RequestError("the agent is not working");
    const auto requests = sw.entity<Mox::Dir>(Cell::path("agent/commandRequest/config/aradAcl"));
    const Mox::Name name = "host";
    CommandSocket socket;
    requests->entityPtrIs(
        name, Mox::make<Agent::AgentCommandRequest>(name, "VornAcl", text, socket.agentEnd()));
    sw.settle();
    // Removed before the outcome is looked at, so that an unfinished answer does not leave the
    // request behind and the fixed name is free for the next command.
    requests->entityPtrDel(name);
    // Under simulation the agent leaves the sockets of its dumps open.
    if (!socket.closedByAgent() && !std::getenv("SIMULATION_VMID")) {
      throw RequestError("the agent did not finish its answer: " + socket.text());
    }
    answer["text"] = socket.text();
  };
}

const StartHook agentOutput("agent", keepAgentOutput);
const ActionOp statusOp("status", readStatus);
const ActionOp restartOp("restart", readRestart);
const ActionOp advanceOp("advance", readAdvance);
const ActionOp commandOp("command", readCommand);

}  // namespace
}  // namespace Host
