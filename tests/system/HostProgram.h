#pragma once

// The host program in its real processes, for the tests that drive it as a script would.

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mox/Format.h"
#include "runtime/Posix.h"

namespace System {

/// A program built beside the tests.
inline std::filesystem::path besideTheTests(const char* name) {
  return std::filesystem::read_symlink("/proc/self/exe").replace_filename(name);
}

/// A running `vornacl-host` in its real processes, as a script would drive it: the one built beside
/// the tests, or the one that `VORNACL_HOST` names, such as another build to compare with.
class HostProgram {
 public:
  using Json = nlohmann::ordered_json;

  /// What becomes of its standard error: the test's own, part of its output, or nothing.
  enum class Errors { kept, merged, dropped };

  /// `runner`, when given, is a program and its first arguments that run the host in their turn,
  /// such as `peak-memory`.
  explicit HostProgram(std::vector<std::string> arguments, Errors errors = Errors::kept,
                       const std::vector<std::string>& runner = {}) {
    std::signal(SIGPIPE, SIG_IGN);
    const char* other = std::getenv("VORNACL_HOST");
    arguments.insert(arguments.begin(),
                     other ? std::filesystem::path(other) : besideTheTests("vornacl-host"));
    arguments.insert(arguments.begin(), runner.begin(), runner.end());
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) Runtime::throwSystemError("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      if (errors == Errors::merged) dup2(out[1], STDERR_FILENO);
      if (errors == Errors::dropped) dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      std::_Exit(EXIT_FAILURE);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;
  ~HostProgram() {
    if (pid_) finish();
  }

  void send(const std::string& lines) { Runtime::writeAll(in_, lines + '\n'); }

  Json answer() { return Json::parse(line()); }

  /// The answer, or a refusal that says there was none when the program ended first.
  Json answerOrNone() {
    const std::string text = line();
    return text.empty() ? Json{{"ok", false}, {"error", "no answer"}} : Json::parse(text);
  }

  Json ask(const std::string& request) {
    send(request);
    return answer();
  }

  void kill() { ::kill(pid_, SIGKILL); }

  /// The supervisor's process.
  pid_t pid() const { return pid_; }

  /// Its child, the agent's process, once it is another than `old`.
  pid_t childOtherThan(pid_t old) const {
    const std::string children = Mox::concat("/proc/", pid_, "/task/", pid_, "/children");
    for (;;) {
      std::ifstream list(children);
      if (!list) throw std::runtime_error("cannot read " + children);
      for (pid_t child; list >> child;) {
        if (child != old) return child;
      }
      usleep(100);
    }
  }

  /// Ends the input and returns the exit status.
  int finish() {
    close(in_);
    rest_ = Runtime::readAll(out_);
    close(out_);
    int status = 0;
    waitpid(std::exchange(pid_, 0), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// The output that `finish` found.
  const std::string& rest() const { return rest_; }

 private:
  std::string line() {
    std::string text;
    for (char c; read(out_, &c, 1) == 1 && c != '\n';) text += c;
    return text;
  }

  pid_t pid_;
  int in_;
  int out_;
  std::string rest_;
};

/// A `vornacl-host` on a state directory, asked one request at a time; what it prints on standard
/// error is dropped.
class StateHost {
 public:
  using Json = HostProgram::Json;

  explicit StateHost(const std::filesystem::path& state,
                     const std::vector<std::string>& runner = {})
      : program_({"--json", "--state", state, "-"}, HostProgram::Errors::dropped, runner) {}

  /// The answer, or a refusal that says there was none when the program ended first.
  Json ask(const Json& request) {
    program_.send(request.dump());
    return program_.answerOrNone();
  }
  Json ask(const char* request) { return ask(Json::parse(request)); }

  int finish() { return program_.finish(); }

 private:
  HostProgram program_;
};

/// `status` without what tells one life of the agent from another.
inline HostProgram::Json statusOf(StateHost& host) {
  HostProgram::Json status = host.ask({{"op", "status"}});
  for (const char* key : {"pid", "starts", "start", "log"}) status.erase(key);
  return status;
}

}  // namespace System
