/*
 * Looks a command up by its leading word and runs the handler that a fixed table pairs with it.
 * handleCommand() wraps socket, text and arguments in a Request; the handlers search its text for
 * their options and write the answer or have the ACL machine and its helpers write it.
 * closesSocket() uses the same table, so both agree on what a command is. The number parsers keep
 * missing, malformed and oversized values apart.
 */
#include "agent/VornAclCliCallback.h"

#include <sys/socket.h>

#include <charconv>
#include <cstdlib>
#include <sstream>

#include "acl/AradAclSm.h"
#include "acl/AradKytAclSm.h"
#include "common/AradAclCommonData.h"
#include "qos/QosHelperBase.h"
#include "runtime/Posix.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAcl");

std::string VornAclCliCallback::Request::valueOf(std::string_view option) const {
  // Callers check has() first, as an option that is not found would wrap the sum. In
  // "ShowPlatformQosMapping pmapName foo", pmapName is at 23, so the value starts at 23 + 8 + 1 =
  // 32. When the option is the last word, the sum is one past the end, and the limit keeps
  // substr() from throwing.
  const size_t start = std::min(text.find(option) + option.size() + 1, text.size());
  return text.substr(start, text.find(' ', start) - start);
}

void VornAclCliCallback::Request::write(std::string_view answer) const {
  Runtime::writeAll(socket, answer);
}

struct VornAclCliCallback::Command {
  std::string_view word;
  void (VornAclCliCallback::*answer)(const Request&);
  bool closesSocket = false;
};

const VornAclCliCallback::Command* VornAclCliCallback::findCommand(std::string_view text) {
  // No word is the start of another, so their order is free; a longer word added later must stand
  // before its own prefix. The space that ends "ShowPlatformTcamSum " keeps
  // "ShowPlatformTcamSummary" from matching.
  static constexpr Command commands[] = {
      {"ShowPlatformAcl", &VornAclCliCallback::showAcls},
      {"DumpAradAclInfo", &VornAclCliCallback::dumpTable, true},
      {"DumpAradTcam", &VornAclCliCallback::dumpTcam, true},
      {"ShowPlatformTcamSum ", &VornAclCliCallback::showTcamSummary},
      {"ShowPlatformTcamDetail", &VornAclCliCallback::showTcamDetail},
      {"ShowPlatformTcamEntryMgr", &VornAclCliCallback::showEntryManagers},
      {"ShowPlatformQosMapping", &VornAclCliCallback::showQosMapping},
      {"ShowPlatformMirroringAggAcl", &VornAclCliCallback::showAggregateAcls},
      {"ShowPlatformUdfSum", &VornAclCliCallback::showUdfSummary},
      {"ShowPlatformUdfDetail", &VornAclCliCallback::showUdfDetail},
  };
  for (const Command& command : commands) {
    if (text.starts_with(command.word)) return &command;
  }
  return nullptr;
}

void VornAclCliCallback::handleCommand(U32 socket, const Mox::String8& command) {
  // With room for a whole answer, a slow reader cannot hold the agent up. It takes privileges.
  const int descriptor = static_cast<int>(socket);
  const int sendBufferBytes = 10 << 20;
  // The result is not checked: without the privilege the socket keeps its buffer, and the command
  // is still answered.
  setsockopt(descriptor, SOL_SOCKET, SO_SNDBUFFORCE, &sendBufferBytes, sizeof sendBufferBytes);
  TRACE(8, " Socket: ", socket, ", Command: ", command);

  if (const Command* known = findCommand(command)) {
    // This is a view into the command, so a handler must not keep the Request beyond its call.
    const std::string_view arguments = std::string_view(command).substr(known->word.size());
    (this->*known->answer)({descriptor, command, arguments});
  }
}

bool VornAclCliCallback::closesSocket(const Mox::String8& command) const {
  const Command* known = findCommand(command);
  return known && known->closesSocket;
}

FapId VornAclCliCallback::getFapId(U32 socket, const Mox::String8& command, bool printToCli) const {
  const std::string option = "fapName:";
  size_t at = command.find(option + "Arad");
  if (at == std::string::npos) at = command.find(option + "Jericho");
  // A name of neither family ends here, without an echo.
  if (at == std::string::npos) return FapId::null;

  const Mox::String8 fapName = command.substr(at + option.size());
  TRACE(8, " FapName : ", fapName);
  if (printToCli) Runtime::writeAll(static_cast<int>(socket), fapName);
  return aradAclSm_->aacd()->fapId(fapName);
}

void VornAclCliCallback::showAcls(const Request& request) {
  if (const auto& engine = aradAclSm_->aclSm()) {
    engine->showAcls(0, request.socket, request.has("detail"));
  }
}

void VornAclCliCallback::showTcamSummary(const Request& request) {
  // The command's word contains neither name, so a match can only come from the arguments.
  if (!request.has("Arad") && !request.has("Jericho")) return request.write("Command incorrect");
  aradAclSm_->showTcamSummary(request.socket, Mox::String8(request.arguments));
}

void VornAclCliCallback::showTcamDetail(const Request& request) {
  aradAclSm_->showTcamDetail(request.socket);
}

void VornAclCliCallback::showEntryManagers(const Request& request) {
  aradAclSm_->showTcamEM(request.socket);
}

void VornAclCliCallback::showQosMapping(const Request& request) {
  const bool byName = request.has("pmapName");
  const Mox::Name pmapName = byName ? request.valueOf("pmapName") : "";
  RuleIndex ruleIndex = RuleIndex::invalid;
  if (request.has("pmapRuleIndex")) {
    const std::string written = request.valueOf("pmapRuleIndex");
    const std::optional<S64> number = wholeNumber(written);
    // Raises an error instead of going on with the invalid index, which stands for a command that
    // names no rule.
    if (!number) Mox::throwRangeException("pmapRuleIndex " + written + " is not a whole number");
    ruleIndex = *number;
  }
  const FapId fapId = getFapId(request.socket, request.text, true);
  const auto& helper = aradAclSm_->qosHelper();
  if (fapId == FapId::null || !helper) return;

  // A map's name can contain either word.
  if (byName || !(request.has("bank") || request.has("entryOffset"))) {
    return helper->showQosMapping(request.socket, fapId, pmapName, ruleIndex);
  }
  // "ShowPlatformQosMapping bank 1 entryOffset 2": whatever the numbers, the helper judges them.
  Number bank;
  Number offset;
  // Skips the command's word. With "bank 1" alone, the offset reaches the helper as -1.
  numbersByPlace(request.text, 1, {&bank, &offset});
  helper->showQosTcamEntryMapping(request.socket, fapId, bank.value, offset.value);
}

void VornAclCliCallback::numbersByPlace(const std::string& text, size_t skippedWords,
                                        std::initializer_list<Number*> numbers) {
  std::istringstream words(text);
  std::string word;
  for (size_t i = 0; i < skippedWords; ++i) words >> word;
  for (Number* wanted : numbers) {
    std::string written;
    if (!(words >> word >> written)) return;
    const std::optional<S64> value = wholeNumber(written);
    *wanted = {written, value.value_or(-1)};
    // Stops at the first bad word: "bank x entryOffset 2" leaves the bank as x with -1, and the
    // offset as not given.
    if (!value) return;
  }
}

std::optional<S64> VornAclCliCallback::wholeNumber(std::string_view written) {
  S64 value = 0;
  const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), value);
  // Checked before the range, because from_chars() consumes all the digits even when the value
  // overflows: 99999999999999999999 becomes the largest S64, while the same digits with an x
  // behind them are refused.
  if (written.empty() || end != written.data() + written.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    return written.starts_with('-') ? std::numeric_limits<S64>::min()
                                    : std::numeric_limits<S64>::max();
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

void VornAclCliCallback::showAggregateAcls(const Request& request) {
  aradAclSm_->showMirroringAggAcl(request.socket);
}

void VornAclCliCallback::showUdfSummary(const Request& request) { showUdf(request, false); }

void VornAclCliCallback::showUdfDetail(const Request& request) { showUdf(request, true); }

void VornAclCliCallback::showUdf(const Request& request, bool detail) {
  const FapId fapId = getFapId(request.socket, request.text, true);
  // A command without a chip name gets no text at all, and one with an unknown name only the echo
  // of it.
  if (fapId != FapId::null) aradAclSm_->showUdf(request.socket, fapId, detail);
}

}  // namespace Hardware::Vorn::AradAcl
