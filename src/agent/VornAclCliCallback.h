#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/AgentCommand.h"
#include "vorn/Ids.h"

namespace Hardware::Vorn::AradAcl {

class AradAclReadConfig;
class AradAclReadSm;
class AradAclSm;
class AradReadConfig;
class AradTcamReadConfig;

/// Answers the command line's requests, as plain text on each request's socket. A command begins
/// with its word; its options may stand anywhere in the text.
class VornAclCliCallback : public Agent::AgentCommandCallback {
 public:
  VornAclCliCallback(Mox::Name name, Mox::String commandType, Mox::Ptr<AradAclSm> aradAclSm,
                     Mox::Ptr<AradAclReadConfig> aradAclReadConfig,
                     Mox::Ptr<AradAclReadSm> aradAclReadSm)
      : AgentCommandCallback(std::move(name), std::move(commandType)),
        aradAclSm_(std::move(aradAclSm)),
        aradAclReadConfig_(std::move(aradAclReadConfig)),
        aradAclReadSm_(std::move(aradAclReadSm)) {}

  /// An unknown command gets no answer.
  void handleCommand(U32 socket, const Mox::String8& command) override;
  bool closesSocket(const Mox::String8& command) const override;

  /// The FAP that the option "fapName:" names, which must end the command; otherwise the null id.
  /// With `printToCli` the name is echoed, whether a FAP has it or not.
  FapId getFapId(U32 socket, const Mox::String8& command, bool printToCli) const;

  MOX_CONST(Mox::Ptr<AradAclSm>, aradAclSm);
  MOX_CONST(Mox::Ptr<AradAclReadConfig>, aradAclReadConfig);
  MOX_CONST(Mox::Ptr<AradAclReadSm>, aradAclReadSm);

 private:
  struct Request {
    int socket;
    const Mox::String8& text;
    /// The text behind the command's word.
    std::string_view arguments;

    bool has(std::string_view option) const { return text.find(option) != std::string::npos; }
    /// The word behind an option that is there; empty when the option is the last word.
    std::string valueOf(std::string_view option) const;
    void write(std::string_view answer) const;
  };
  struct Command;

  /// A whole number of a command, as it is written.
  struct Number {
    /// Empty when the command gives none.
    std::string written;
    /// Beyond the range of S64, the nearest end of it; -1 for a word that is no whole number.
    S64 value = -1;

    static Number of(S64 value) { return {std::to_string(value), value}; }
    bool given() const { return !written.empty(); }
  };

  /// Null when the text begins with no command's word.
  static const Command* findCommand(std::string_view text);
  /// A whole number of any size, as `Number` has it; nothing for a word that is no whole number,
  /// not even in part ("2fapName:Jericho0").
  static std::optional<S64> wholeNumber(std::string_view written);
  /// Reads "word number word number ..." behind the first `skippedWords` words, whole numbers of
  /// any size. The first that is missing keeps its value, and one that is no number is kept as it
  /// is written, to be refused by it; those behind either keep their values.
  static void numbersByPlace(const std::string& text, size_t skippedWords,
                             std::initializer_list<Number*> numbers);

  void showAcls(const Request& request);
  void showTcamSummary(const Request& request);
  void showTcamDetail(const Request& request);
  void showEntryManagers(const Request& request);
  void showQosMapping(const Request& request);
  void showAggregateAcls(const Request& request);
  void showUdfSummary(const Request& request);
  void showUdfDetail(const Request& request);
  void showUdf(const Request& request, bool detail);

  // The dumps (DumpCommands.cpp)

  void dumpTable(const Request& request);
  void dumpTcam(const Request& request);
  /// Completes `read` and writes the banner. False when the command names no entries to read.
  bool chooseEntries(AradTcamReadConfig& read, const Request& request) const;
  /// The sentence after a refused TCAM dump that says what it names that is not there. `size` is
  /// that of the bank, 0 when the chip has no such bank.
  std::string whyNoEntries(const Request& request, FapId fapId, const Number& bank, S64 size,
                           const Number& start, const Number& end) const;
  /// Says where any read takes its data from, and where the answer goes.
  static void address(AradReadConfig& read, const Request& request, FapId fapId);
};

}  // namespace Hardware::Vorn::AradAcl
