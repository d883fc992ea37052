/*
 * Runs one life of the switch: it restores the stored configuration, powers on the simulated
 * system, starts the agent and answers requests. A start replays the early stages, and `powerOn`
 * replays the rest once the system exists. Each request passes through `handle`, which either runs
 * an action or has the configuration prepare a setting for `change` to apply. `settle` turns the
 * loop until only long timers are left, and so lets the agent's verdict be read. Attributes meant
 * for the agent wait in a map until it works.
 */
#include "host/Switch.h"

#include <nlohmann/json.hpp>

#include "config/AclUniqueId.h"
#include "host/Watch.h"
#include "mox/Registry.h"
#include "runtime/Dma.h"
#include "runtime/Journal.h"
#include "runtime/Kestrum.h"
#include "runtime/Persist.h"
#include "runtime/Startup.h"
#include "runtime/StateDirectory.h"
#include "sim/System.h"

namespace Host {
namespace {

constexpr auto agentType = "Hardware::Vorn::AradAcl::VornAclAgent";
constexpr auto agentName = "VornAcl";
constexpr auto startupConfigPath = "agent/startupConfig/VornAcl";

}  // namespace

Json success() { return {{"ok", true}}; }

Json failure(std::string_view error) { return {{"ok", false}, {"error", error}}; }

Switch::Switch() : configuration_(*this, Runtime::StateDirectory::current()->journal()) {
  Acl::UniqueId::lastIdStorageIs(reinterpret_cast<U32*>(lastUniqueId_.data()));
  // The hook holds `this`, so it must not outlive the switch; `abandon` clears it. The owner's
  // hook comes last, when configuration and watch are already written.
  AgentBase::exitHookIs([this] {
    configuration_.store();
    if (watch_) watch_->flush();
    if (exitHook_) exitHook_();
  });
}

Switch::~Switch() = default;

void Switch::start(bool withAgent) {
  withAgent_ = withAgent;
  // Where the disk is full, the start fails naming the journal, rather than a write in its midst.
  Runtime::StateDirectory::current()->journal().roomFor(Configuration::roomOfAChange);
  watch_ = Watch::resume(*this);
  KELBO_PERSIST("startup", *entity<Agent::StartupConfig>(startupConfigPath), starts);
  StartHook::runAll(*this);
  // Only the stages that need no system. The `switch` setting may fill `spec_` here; if no chips
  // result, the switch stays off and `handle` accepts no op but `switch`.
  configuration_.replay(Stage::chassis, Stage::hardware);
  if (!spec_.chips.empty()) powerOn();
}

void Switch::makeRoomForPowerOn(const Sim::SystemSpec& spec) {
  auto files = Sim::System::files(spec);
  for (const Kestrum::Region& region : {Kestrum::aclShadowRegion, Kestrum::bankImageRegion}) {
    files.emplace_back(region.name, region.size);
  }
  try {
    Runtime::MappedFile::makeRoom(files);
  } catch (const std::system_error& error) {
    // `handle` catches only `RequestError`, so the disk's error is converted to become the answer
    // of the request.
    throw RequestError(error.what());
  }
}

void Switch::powerOn() {
  // From here `poweredOn` holds, and `sim()` may be dereferenced by the settings replayed next.
  system_ = std::make_unique<Sim::System>(spec_, *database_);
  configuration_.replay(Stage::system, Stage::bindings);
  // The peers answer whatever the previous agent left open before the next one looks.
  settle();
  // Until then they load what they had loaded into the chips before.
  if (watch_) watch_->attach();
  if (withAgent_) startAgent();
}

void Switch::startAgent() {
  agent_ = Mox::dynamicCast<AgentBase::CAgent>(Mox::createEntity(agentType, agentName));
  ASSERT_AS("the plug-in registers the agent", agent_);
  // Raised before the agent runs, so the count includes the present start: a stored 0 reads 1
  // during the first.
  entity<Agent::StartupConfig>(startupConfigPath)->startsIs(starts() + 1);
  agent_->run(database_);
}

void Switch::abandon() {
  watch_.reset();
  Mox::abandon(this);
  Mox::Loop::reset();
  Dma::release();
  Mox::resetSingletons();
  AgentBase::exitHookIs({});
  // The storage lies in `lastUniqueId_`, a member of this switch, so the static pointer is cleared
  // before the next switch sets its own.
  Acl::UniqueId::lastIdStorageIs(nullptr);
  Runtime::StateDirectory::current()->release();
}

void Switch::watchIs(std::unique_ptr<Watch> watch) {
  // The old watch is destroyed before the new one takes its place. `Watch::end` runs only for
  // null, not when one watch replaces another.
  watch_.reset();
  if (!watch) Watch::end();
  watch_ = std::move(watch);
}

void Switch::rereadWatch() {
  if (watch_) watch_->reread();
}

void Switch::endWatchedRequest() {
  if (!watch_) return;
  watch_->judge();
  watch_->flush();
}

U32 Switch::starts() const { return entity<Agent::StartupConfig>(startupConfigPath)->starts(); }

bool Switch::agentWorking() const {
  return agent_ && Mox::invokeOperation(*agent_, "operationsStarted") == "True";
}

std::string Switch::invoke(std::string_view operation) const {
  if (!agentWorking()) throw RequestError("the agent is not working");
  return Mox::invokeOperation(*agent_, operation);
}

std::string Switch::invoke(const Mox::Name& entityName, std::string_view operation,
                           const std::vector<std::string>& arguments) const {
  if (!agentWorking()) throw RequestError("the agent is not working");
  const auto entity = agent_->privateEntity(entityName);
  ASSERT(entity);
  return Mox::invokeOperation(*entity, operation, arguments);
}

void Switch::agentAttributeIs(const Mox::Name& entityName, const std::string& attribute,
                              const std::string& value) {
  // A second value for the same entity and attribute replaces one that still waits, so only the
  // latest is delivered.
  agentAttributes_[{entityName, attribute}] = value;
  deliverAgentAttributes();
}

void Switch::agentAttributesHeldIs(bool held) {
  agentAttributesHeld_ = held;
  deliverAgentAttributes();
}

void Switch::deliverAgentAttributes() {
  if (agentAttributesHeld_ || agentAttributes_.empty() || !agentWorking()) return;
  // The map is emptied before the first call, so a delivery begun during `invoke` doesn't send the
  // same values again. An attribute `x` is set through the operation `xIs`.
  for (const auto& [place, value] : std::exchange(agentAttributes_, {})) {
    invoke(place.first, place.second + "Is", {value});
  }
}

void Switch::settle() {
  // A starting agent gets its attributes right after the turn in which it begins to work.
  do {
    deliverAgentAttributes();
  } while (!agentAttributesHeld_ && !agentAttributes_.empty() &&
           Mox::Loop::runNext(Mox::Loop::shortTimerHorizon));
  for (U64 turns = 1; Mox::Loop::runNext(Mox::Loop::shortTimerHorizon); ++turns) {
    // With a bound of 3, the third turn of this loop throws; with 0, the test never holds.
    if (settleBound_ && turns >= settleBound_) {
      throw Unsettled(
          Mox::concat("the switch has not settled after ", turns, " turns of the loop"));
    }
  }
}

Json Switch::execute(std::string_view request) { return handle(request, true); }

Json Switch::submit(std::string_view request) { return handle(request, false); }

Json Switch::handle(std::string_view text, bool settling) {
  // An exception in a reactor doesn't reach this function, but it raises the counter. A count that
  // went from 4 to 5 turns the answer into a failure, although the request was carried out.
  const U64 exceptions = Mox::notificationExceptions();
  Json answer = success();
  try {
    const JsonDocument json(text);
    Request request(*this, json);
    const Field op = request["op"];
    const ActionOp* actionOp = findActionOp(op.text());
    if (!actionOp && !findSettingOp(op.text())) op.fail("unknown op " + op.text());
    if (!poweredOn() && op.text() != "switch") op.fail("the op switch comes first");

    if (actionOp) {
      const Action action = actionOp->read(request);
      // Reading is completed before the action runs, so a request refused by `read` or `finish`
      // has not acted.
      request.finish();
      action(answer);
      rereadWatch();
      if (settling) settle();
    } else {
      configuration_.prepare(op.text(), request, text);
      change(settling);
    }
  } catch (const RequestError& error) {
    endWatchedRequest();
    return failure(error.what());
  }
  endWatchedRequest();
  if (Mox::notificationExceptions() == exceptions) return answer;
  return failure("a reactor threw an exception, which was reported on standard error");
}

void Switch::change(bool settling) {
  // Without settling there is no verdict to wait for, so the setting is stored before it is
  // applied and is never rolled back here.
  if (!settling) configuration_.store();
  configuration_.apply();
  rereadWatch();
  if (settling) {
    settle();
    if (const std::string error = configuration_.failure(); !error.empty()) {
      // The loop must settle again after the rollback, so that the agent has taken the former
      // configuration back before the error is answered. The throw skips `commit`.
      configuration_.rollBack();
      rereadWatch();
      settle();
      throw RequestError(error);
    }
  }
  configuration_.commit();
}

}  // namespace Host
