#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/Lookup.h"

namespace Host {

class Switch;

/// The requests `watch` and `watched`: packets judged from chip memory after every write that
/// reaches it and every turn of the loop, the way `lookup` judges them but without a trace. A
/// result that differs from the packet's last is kept. The watch goes on through restarts: it is
/// kept in the state directory's file `watch`, a line per change, so that the next life of the
/// switch takes over where the last one stopped, however that ended.
class Watch {
 public:
  /// A new watch of `lookups`, each a `lookup` request without `op`, which have been read once.
  /// It starts from the present results.
  Watch(Switch& sw, Json lookups);
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch();

  /// The watch that the state directory holds; null when there is none.
  static std::unique_ptr<Watch> resume(Switch& sw);
  /// Ends the watch that the state directory holds.
  static void end();

  /// Judges from now on, through the hooks of the loop and the chips: the system is powered on.
  void attach();
  /// Reads the packets again: a request may have changed where they go.
  void reread();
  /// Judges every packet now, if the chips may have changed since the last time.
  void judge(bool record = false);
  /// The answer of `watched`; the watch goes on from the present results.
  Json take();
  /// Stores the count of records, which is otherwise stored only with a change.
  void flush();

 private:
  struct Probe {
    Lookup lookup;
    /// Why `lookup` refuses this packet here; empty when it does not.
    std::string refusal;
  };

  Watch(Switch& sw, Json lookups, bool fresh);
  Json resultOf(const Probe& probe) const;
  void rewrite();
  void append(const Json& line);

  Switch& sw_;
  Json lookups_;
  std::vector<Probe> probes_;
  /// Per packet, its results since the start of the period: the first as it began.
  std::vector<std::vector<Json>> seen_;
  U64 records_ = 0;
  U64 recordsStored_ = 0;
  bool attached_ = false;
  /// `Sim::System::writes` at the last judgment.
  U64 writesJudged_ = 0;
  bool judging_ = false;
  int fd_ = -1;
};

}  // namespace Host
