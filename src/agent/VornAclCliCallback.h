#pragma once

#include <string_view>

#include "runtime/AgentCommand.h"
#include "vorn/Ids.h"

namespace Hardware::Vorn::AradAcl {

class AradAclSm;

/// Answers the command line's requests, as plain text on each request's socket. A command begins
/// with its word; its options may stand anywhere in the text.
class VornAclCliCallback : public Agent::AgentCommandCallback {
 public:
  VornAclCliCallback(Mox::Name name, Mox::String commandType, Mox::Ptr<AradAclSm> aradAclSm)
      : AgentCommandCallback(std::move(name), std::move(commandType)),
        aradAclSm_(std::move(aradAclSm)) {}

  /// An unknown command gets no answer.
  void handleCommand(U32 socket, const Mox::String8& command) override;

  /// The FAP that the option "fapName:" names, which must end the command; otherwise the null id.
  /// With `printToCli` the name is echoed, whether a FAP has it or not.
  FapId getFapId(U32 socket, const Mox::String8& command, bool printToCli) const;

  MOX_CONST(Mox::Ptr<AradAclSm>, aradAclSm);

 private:
  struct Request;
  struct Command;

  /// Null when the text begins with no command's word.
  static const Command* findCommand(std::string_view text);

  void showAcls(const Request& request);
  void showTcamSummary(const Request& request);
  void showEntryManagers(const Request& request);
  void showQosMapping(const Request& request);
  void showAggregateAcls(const Request& request);
  void showUdfSummary(const Request& request);
  void showUdfDetail(const Request& request);
  void showUdf(const Request& request, bool detail);
};

}  // namespace Hardware::Vorn::AradAcl
