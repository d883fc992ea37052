/*
 * Judges a fixed list of packets repeatedly and records, per packet, each result that differs from
 * the one before, in memory and, where a state directory is open, in a file. A new watch attaches,
 * judges once and writes the whole file; a resumed one is rebuilt from the file and waits for
 * `attach`. From then on both hooks lead to `judge`, which appends changes, while `take` hands out
 * the period's results and starts the file anew. Packets go by a flat index over all lookups, so
 * `probes_`, `seen_` and the stored `probe` numbers must stay in step.
 */
#include "host/Watch.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>

#include "host/Switch.h"
#include "runtime/Posix.h"
#include "runtime/StateDirectory.h"
#include "sim/System.h"

namespace Host {
namespace {

constexpr auto fileName = "watch";

/// Empty while no state directory is open: the watch then lives as long as its switch.
std::string pathOfFile() {
  const auto* directory = Runtime::StateDirectory::current();
  return directory ? directory->pathOf(fileName) : std::string();
}

int openForAppending(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) Runtime::throwSystemError("cannot open " + path);
  return fd;
}

/// The packets of a `lookup` request that a stored watch names: it was read once, so it has them.
size_t packetsOf(const Json& lookup) {
  const auto packets = lookup.find("packets");
  return packets != lookup.end() && packets->is_array() ? packets->size() : 0;
}

}  // namespace

Watch::Watch(Switch& sw, Json lookups) : Watch(sw, std::move(lookups), true) {}

Watch::Watch(Switch& sw, Json lookups, bool fresh) : sw_(sw), lookups_(std::move(lookups)) {
  if (!fresh) return;
  // `fd_` is still -1 while `attach` judges for the first time, so those appends write nothing;
  // `rewrite` then stores the first results along with the lookups.
  attach();
  rewrite();
}

Watch::~Watch() {
  // The hooks hold `this`, so they must go before the object does; a resumed watch that was never
  // attached has set none.
  if (attached_) {
    Mox::Loop::turnHookIs({});
    sw_.sim().writeHookIs({});
  }
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<Watch> Watch::resume(Switch& sw) {
  const std::string path = pathOfFile();
  if (path.empty()) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const std::string text = Runtime::readAll(fd);
  close(fd);

  std::unique_ptr<Watch> watch;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // A line that a death cut short has no line end, and is not read.
    const Json line = Json::parse(text.substr(start, end - start), nullptr, false);
    if (line.is_discarded() || !line.is_object()) break;
    if (!watch) {
      if (!line.contains("lookups")) return nullptr;
      watch.reset(new Watch(sw, line["lookups"], false));
      for (const Json& lookup : watch->lookups_) {
        // The probes are not built until `attach`, so the slots for the results that follow are
        // counted from the stored requests.
        watch->seen_.resize(watch->seen_.size() + packetsOf(lookup));
      }
    } else if (line.contains("records")) {
      // The line holds the running total, not an increment, so the last one read wins.
      watch->records_ = watch->recordsStored_ = line["records"].get<U64>();
    } else if (const size_t probe = line.value("probe", size_t{0}); probe < watch->seen_.size()) {
      watch->seen_[probe].push_back(line["result"]);
    }
  }
  if (!watch) return nullptr;
  watch->fd_ = openForAppending(path);
  return watch;
}

void Watch::end() {
  if (const std::string path = pathOfFile(); !path.empty()) std::remove(path.c_str());
}

void Watch::attach() {
  attached_ = true;
  sw_.sim().writeHookIs([this](bool record) {
    if (record) ++records_;
    judge(record);
  });
  Mox::Loop::turnHookIs([this] { judge(); });
  reread();
}

void Watch::reread() {
  if (!attached_) return;
  probes_.clear();
  for (const Json& item : lookups_) {
    const std::string text = item.dump();
    // Counted before the reading can fail, so that a refused item still fills its slots: with
    // items of 2 and 3 packets, the second item keeps probes 2 to 4 even when the first is
    // refused.
    const size_t packets = packetsOf(item);
    try {
      const JsonDocument document(text);
      std::vector<Lookup> lookups;
      Field(document).object([&](Fields& fields) { lookups = readLookups(sw_, fields); });
      for (Lookup& lookup : lookups) probes_.push_back({std::move(lookup), {}});
    } catch (const RequestError& error) {
      // Where the interface has gone, say, each of the item's packets is refused.
      for (size_t packet = 0; packet < packets; ++packet) probes_.push_back({{}, error.what()});
    }
  }
  seen_.resize(probes_.size());
  judge();
}

Json Watch::resultOf(const Probe& probe) const {
  if (!probe.refusal.empty()) return {{"error", probe.refusal}};
  const auto& chips = sw_.sim().spec().chips;
  for (const Hardware::Vorn::FapId fapId :
       {probe.lookup.context.in.fapId, probe.lookup.context.out.fapId}) {
    if (fapId != Hardware::Vorn::FapId::null && fapId < chips.size() && !chips[fapId].present) {
      return {{"error", Mox::concat("the chip ", sw_.sim().status()->fapName(fapId), " is away")}};
    }
  }
  Json result = describeResult(sw_, sw_.sim().probe(probe.lookup.packet, probe.lookup.context));
  // Results that differ only in `hits` then compare as equal.
  result.erase("hits");
  return result;
}

void Watch::judge(bool record) {
  if (!attached_ || judging_) return;
  const U64 writes = sw_.sim().writes();
  // Only a record that left the write count alone is skipped. Other calls judge regardless, since
  // `reread` may have replaced the probes while the count stood still.
  if (record && writes == writesJudged_) return;
  writesJudged_ = writes;
  judging_ = true;
  for (size_t i = 0; i < probes_.size(); ++i) {
    Json result = resultOf(probes_[i]);
    std::vector<Json>& seen = seen_[i];
    if (!seen.empty() && seen.back() == result) continue;
    // The count goes in ahead of the change, so that `resume` finds the records that led up to it.
    flush();
    append({{"probe", i}, {"result", result}});
    seen.push_back(std::move(result));
  }
  judging_ = false;
}

Json Watch::take() {
  Json answer = {{"ok", true}, {"records", records_}, {"seen", Json::array()}};
  for (std::vector<Json>& seen : seen_) {
    answer["seen"].push_back(seen);
    // The last result stays as the baseline: A, B and C are all answered, and C alone opens the
    // next period.
    if (!seen.empty()) seen.erase(seen.begin(), seen.end() - 1);
  }
  records_ = recordsStored_ = 0;
  rewrite();
  return answer;
}

void Watch::flush() {
  if (records_ == recordsStored_) return;
  recordsStored_ = records_;
  append({{"records", records_}});
}

void Watch::append(const Json& line) {
  if (fd_ >= 0) Runtime::writeAll(fd_, line.dump() + '\n');
}

/// Writes the file anew, whole or not at all: the lookups and the present results.
void Watch::rewrite() {
  const std::string path = pathOfFile();
  if (path.empty()) return;
  std::string text = Json{{"lookups", lookups_}}.dump() + '\n';
  for (size_t i = 0; i < seen_.size(); ++i) {
    for (const Json& result : seen_[i]) {
      text += Json{{"probe", i}, {"result", result}}.dump() + '\n';
    }
  }
  if (records_) text += Json{{"records", records_}}.dump() + '\n';
  // Under POSIX a rename replaces its target in one step, so a death midway leaves the former file
  // in place.
  const std::string written = path + ".new";
  const int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || !Runtime::writeAll(fd, text) || close(fd) != 0 ||
      std::rename(written.c_str(), path.c_str()) != 0) {
    Runtime::throwSystemError("cannot write " + path);
  }
  // The old descriptor still refers to the file that the rename replaced; lines appended there
  // would be lost.
  if (fd_ >= 0) close(fd_);
  fd_ = openForAppending(path);
}

}  // namespace Host
