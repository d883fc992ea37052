#include "sysace/ControllerOrder.h"

#include <algorithm>
#include <bitset>
#include <optional>
#include <string>
#include <unordered_map>

namespace Hardware::Vorn::AradAcl {

namespace {

/// A port that no place names.
constexpr U32 otherPort = ~U32{0};
/// With more ports than this the places are written in a plain order.
constexpr size_t maxPorts = 15;
constexpr size_t maxPackets = (maxPorts + 1) * (maxPorts + 1);
/// Each search, for orders with at most some crooked packets, gives up after this many states.
constexpr size_t maxVisited = 1500;
/// The writes beyond one for each place to go that an order may take.
constexpr U32 maxSpareWrites = 5;
/// The crooked packets that the second search allows; each search after allows twice as many.
constexpr U32 firstCrookedBudget = 2;
/// The trap of an entry whose action words are half rewritten: neither the old nor the new one.
constexpr U8 mixedActionWords = 0xFF;

using Contents = std::vector<PortTrap>;
using Turned = std::bitset<maxPackets>;

struct Packet {
  U32 src;
  U32 dst;
};

/// What the places hold now, or at the end.
Contents contentsOf(const std::vector<OrderedPlace>& places, PortTrap OrderedPlace::*when) {
  Contents contents;
  for (const OrderedPlace& place : places) contents.push_back(place.*when);
  return contents;
}

/// The ports that the places name, now or at the end, in order.
std::vector<U32> portsOf(const std::vector<OrderedPlace>& places) {
  std::vector<U32> ports;
  for (const OrderedPlace& place : places) {
    for (const PortTrap* holding : {&place.now, &place.end}) {
      if (holding->valid) ports.push_back(holding->port);
    }
  }
  std::ranges::sort(ports);
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

/// The controller's packets, and their traps before and after.
class Judge {
 public:
  explicit Judge(const std::vector<OrderedPlace>& places) {
    std::vector<U32> ports = portsOf(places);
    fits_ = ports.size() <= maxPorts;
    if (!fits_) return;
    ports.push_back(otherPort);
    for (U32 src : ports) {
      for (U32 dst : ports) packets_.push_back({src, dst});
    }
    const Contents now = contentsOf(places, &OrderedPlace::now);
    const Contents end = contentsOf(places, &OrderedPlace::end);
    for (const Packet& packet : packets_) {
      before_.push_back(trapOf(now, packet));
      after_.push_back(trapOf(end, packet));
    }
  }

  bool fits() const { return fits_; }

  /// The crooked packets of the state, which marks those that have reached their new trap.
  U32 crooked(const Contents& contents, Turned& turned) const {
    U32 count = 0;
    for (size_t i = 0; i < packets_.size(); ++i) {
      const U8 trap = trapOf(contents, packets_[i]);
      if (trap == after_[i] && trap != before_[i]) {
        turned.set(i);
      } else if (trap != before_[i] || (turned[i] && before_[i] != after_[i])) {
        ++count;
      }
    }
    return count;
  }

 private:
  static U8 trapOf(const Contents& contents, const Packet& packet) {
    for (const PortTrap& holding : contents) {
      if (holding.valid && (holding.ofSource ? packet.src : packet.dst) == holding.port) {
        return holding.trap;
      }
    }
    return 0;
  }

  bool fits_ = false;
  std::vector<Packet> packets_;
  std::vector<U8> before_, after_;
};

/// The write of one place, and the crooked packets of the states that it passes through: a place
/// that held something goes off before it takes something else.
U32 applyWrite(const Judge& judge, Contents& contents, Turned& turned, size_t place,
               const PortTrap& holding) {
  U32 count = 0;
  PortTrap& held = contents[place];
  if (held.valid && holding.valid) {
    // A key kept is not switched off, and meets one new action word and one old for a moment.
    const bool sameKey = held.ofSource == holding.ofSource && held.port == holding.port;
    held = sameKey ? PortTrap{true, held.ofSource, held.port, mixedActionWords} : PortTrap{};
    count += judge.crooked(contents, turned);
  }
  contents[place] = holding;
  return count + judge.crooked(contents, turned);
}

std::string keyOf(const Contents& contents, const Turned& turned) {
  std::string key;
  for (const PortTrap& holding : contents) {
    key += static_cast<char>(holding.valid | (holding.ofSource << 1));
    key.append(reinterpret_cast<const char*>(&holding.port), sizeof holding.port);
    key += static_cast<char>(holding.trap);
  }
  return key + turned.to_string();
}

U32 placesToGo(const Contents& contents, const std::vector<OrderedPlace>& places) {
  U32 count = 0;
  for (size_t i = 0; i < places.size(); ++i) count += contents[i] != places[i].end;
  return count;
}

/// The crooked packets of a write, tried on a copy of the state.
U32 tried(const Judge& judge, Contents contents, Turned turned, size_t place,
          const PortTrap& holding) {
  return applyWrite(judge, contents, turned, place, holding);
}

/// Of the places not at their end, the first whose write to its end gives the fewest crooked
/// packets; without a judge, the first.
size_t nextPlainPlace(const Judge* judge, const std::vector<OrderedPlace>& places,
                      const Contents& contents, const Turned& turned) {
  std::optional<std::pair<U32, size_t>> best;
  for (size_t i = 0; i < places.size(); ++i) {
    if (contents[i] == places[i].end) continue;
    const U32 count = judge == nullptr ? 0 : tried(*judge, contents, turned, i, places[i].end);
    if (!best || count < best->first) best = {count, i};
  }
  return best->second;
}

/// Each place straight to its end, the one that gives the fewest crooked packets first.
WriteOrder plainOrder(const Judge* judge, const std::vector<OrderedPlace>& places) {
  WriteOrder order;
  Contents contents = contentsOf(places, &OrderedPlace::now);
  Turned turned;
  while (placesToGo(contents, places) != 0) {
    const size_t place = nextPlainPlace(judge, places, contents, turned);
    order.writes.push_back({place, places[place].end});
    order.crooked +=
        judge == nullptr ? 0 : applyWrite(*judge, contents, turned, place, places[place].end);
    contents[place] = places[place].end;
  }
  return order;
}

/// What a place may take from a state: its end, or for a moment a key that the others need
/// held: one that a place holds alone, held while that place is rewritten or lent, or one
/// that a place is to take and none holds, which takes its packets before the places that hold
/// them give them up. Ends come first.
std::vector<PortTrap> choicesOf(const std::vector<OrderedPlace>& places, const Contents& contents,
                                size_t place) {
  std::vector<PortTrap> choices;
  const auto add = [&](const PortTrap& key) {
    if (key != contents[place] && known(key) && std::ranges::find(choices, key) == choices.end()) {
      choices.push_back(key);
    }
  };
  add(places[place].end);
  if (!places[place].movable) return choices;
  const auto holders = [&](const PortTrap& key) { return std::ranges::count(contents, key); };
  for (size_t other = 0; other < places.size(); ++other) {
    if (other == place) continue;
    if (contents[other].valid && holders(contents[other]) == 1) add(contents[other]);
    if (places[other].end.valid && holders(places[other].end) == 0) add(places[other].end);
  }
  return choices;
}

/// A depth-first search for an order of at most `depth` writes whose crooked packets sum to at
/// most `budget`.
class OrderSearch {
 public:
  OrderSearch(const Judge& judge, const std::vector<OrderedPlace>& places)
      : judge_(judge), places_(places) {}

  std::optional<std::vector<PlaceWrite>> find(U32 depth, U32 budget) {
    visited_ = 0;
    seen_.clear();
    writes_.clear();
    if (!from(contentsOf(places_, &OrderedPlace::now), {}, depth, budget)) return std::nullopt;
    return writes_;
  }

 private:
  bool from(const Contents& contents, const Turned& turned, U32 depth, U32 budget) {
    const U32 toGo = placesToGo(contents, places_);
    if (toGo == 0) return true;
    if (toGo > depth || ++visited_ > maxVisited) return false;
    const auto [known, added] = seen_.emplace(keyOf(contents, turned), std::pair(depth, budget));
    if (!added) {
      if (known->second.first >= depth && known->second.second >= budget) return false;
      known->second = {std::max(depth, known->second.first),
                       std::max(budget, known->second.second)};
    }
    for (size_t place = 0; place < places_.size(); ++place) {
      for (const PortTrap& holding : choicesOf(places_, contents, place)) {
        Contents next = contents;
        Turned nextTurned = turned;
        const U32 count = applyWrite(judge_, next, nextTurned, place, holding);
        if (count > budget) continue;
        writes_.push_back({place, holding});
        if (from(next, nextTurned, depth - 1, budget - count)) return true;
        writes_.pop_back();
      }
    }
    return false;
  }

  const Judge& judge_;
  const std::vector<OrderedPlace>& places_;
  std::unordered_map<std::string, std::pair<U32, U32>> seen_;
  std::vector<PlaceWrite> writes_;
  size_t visited_ = 0;
};

/// The order of the writes, with the crooked packets of the states that they pass through.
WriteOrder judged(const Judge& judge, const std::vector<OrderedPlace>& places,
                  std::vector<PlaceWrite> writes) {
  WriteOrder order{std::move(writes), 0};
  Contents contents = contentsOf(places, &OrderedPlace::now);
  Turned turned;
  for (const auto& [place, holding] : order.writes) {
    order.crooked += applyWrite(judge, contents, turned, place, holding);
  }
  return order;
}

}  // namespace

WriteOrder orderControllerWrites(const std::vector<OrderedPlace>& places) {
  const Judge judge(places);
  if (!judge.fits()) return plainOrder(nullptr, places);
  // A straight order first, then one with a few crooked packets more at each round. Each spare
  // write takes a place away from its end and back, so a few more writes than places to go are
  // enough for what the bank allows.
  OrderSearch search(judge, places);
  const U32 toGo = placesToGo(contentsOf(places, &OrderedPlace::now), places);
  WriteOrder plain = plainOrder(&judge, places);
  for (U32 budget = 0; budget < plain.crooked;
       budget = budget == 0 ? firstCrookedBudget : 2 * budget) {
    if (auto writes = search.find(toGo + maxSpareWrites, budget)) {
      return judged(judge, places, std::move(*writes));
    }
  }
  return plain;
}

}  // namespace Hardware::Vorn::AradAcl
