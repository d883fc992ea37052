#include <gtest/gtest.h>

#include <random>
#include <set>

#include "sysace/ControllerOrder.h"

namespace Hardware::Vorn::AradAcl {
namespace {

constexpr U8 controller = 231, heartbeat = 230;
constexpr U32 ports[] = {9979, 9980, 50003, 50004, 50005};
constexpr U32 noPort = 1;

/// The controller's six places, in the order of the bank: the sides' and the heartbeat's source
/// ports, then the heartbeat's and the sides' destination ports.
struct Rules {
  std::optional<U32> controllerPort, clientPort;
  bool controllerHeartbeat = false, clientHeartbeat = false;
  U32 heartbeatPort = 0;

  std::vector<PortTrap> places() const {
    const auto trap = [](bool on, bool ofSource, U32 port, U8 code) {
      return on ? PortTrap{true, ofSource, port, code} : PortTrap{};
    };
    return {trap(controllerPort.has_value(), true, controllerPort.value_or(0), controller),
            trap(clientPort.has_value(), true, clientPort.value_or(0), controller),
            trap(controllerHeartbeat, true, heartbeatPort, heartbeat),
            trap(clientHeartbeat, false, heartbeatPort, heartbeat),
            trap(controllerPort.has_value(), false, controllerPort.value_or(0), controller),
            trap(clientPort.has_value(), false, clientPort.value_or(0), controller)};
  }
};

Rules randomRules(std::mt19937& random) {
  std::vector<U32> pool(std::begin(ports), std::end(ports));
  std::shuffle(pool.begin(), pool.end(), random);
  Rules rules;
  if (random() % 4 != 0) rules.controllerPort = pool[0];
  if (random() % 3 != 0) rules.clientPort = pool[1];
  rules.controllerHeartbeat = random() % 3 != 0;
  rules.clientHeartbeat = random() % 3 != 0;
  rules.heartbeatPort = pool[2];
  return rules;
}

std::vector<OrderedPlace> placesFor(const Rules& before, const Rules& after, size_t spares) {
  std::vector<OrderedPlace> places(spares);
  const std::vector<PortTrap> now = before.places(), end = after.places();
  for (size_t i = 0; i < now.size(); ++i) places.push_back({now[i], end[i], true});
  return places;
}

using State = std::vector<PortTrap>;

U8 trapOf(const State& state, U32 src, U32 dst) {
  for (const PortTrap& held : state) {
    if (held.valid && (held.ofSource ? src : dst) == held.port) return held.trap;
  }
  return 0;
}

/// Every packet of the ports, and of one that none names, on either side.
std::vector<std::pair<U32, U32>> packets() {
  std::vector<std::pair<U32, U32>> all;
  for (U32 src : ports) {
    for (U32 dst : ports) all.emplace_back(src, dst);
    all.emplace_back(src, noPort);
    all.emplace_back(noPort, src);
  }
  return all;
}

/// Follows every packet through the states that a chip passes: an entry written over another
/// goes off first, and one that keeps its key shows a half-written action.
class Watch {
 public:
  Watch(const std::vector<OrderedPlace>& places) : packets_(packets()) {
    for (const OrderedPlace& place : places) {
      state_.push_back(place.now);
      end_.push_back(place.end);
    }
    for (const auto& [src, dst] : packets_) {
      before_.push_back(trapOf(state_, src, dst));
      after_.push_back(trapOf(end_, src, dst));
    }
    turned_.assign(packets_.size(), false);
  }

  /// The crooked packets of the states that the write passes.
  U32 write(size_t place, const PortTrap& holding) {
    U32 count = 0;
    PortTrap& held = state_.at(place);
    if (held.valid && holding.valid) {
      const bool sameKey = held.ofSource == holding.ofSource && held.port == holding.port;
      held = sameKey ? PortTrap{true, held.ofSource, held.port, 0xFF} : PortTrap{};
      count += look();
    }
    held = holding;
    return count + look();
  }

  bool ended() const { return state_ == end_; }
  const State& state() const { return state_; }
  std::vector<bool> turned() const { return turned_; }

 private:
  U32 look() {
    U32 count = 0;
    for (size_t i = 0; i < packets_.size(); ++i) {
      const U8 trap = trapOf(state_, packets_[i].first, packets_[i].second);
      if (trap == after_[i] && trap != before_[i]) {
        turned_[i] = true;
      } else if (trap != before_[i] || (turned_[i] && before_[i] != after_[i])) {
        ++count;
      }
    }
    return count;
  }

  std::vector<std::pair<U32, U32>> packets_;
  State state_, end_;
  std::vector<U8> before_, after_;
  std::vector<bool> turned_;
};

/// Whether any order of writes, of any key of before or after to any place, is straight: a
/// search through every state in which no packet is crooked. Empty where it is too large.
std::optional<bool> anyStraightOrder(const std::vector<OrderedPlace>& places) {
  std::vector<PortTrap> keys{PortTrap{}};
  for (const OrderedPlace& place : places) {
    for (const PortTrap& key : {place.now, place.end}) {
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
    }
  }
  std::vector<Watch> open{Watch(places)};
  std::set<std::pair<State, std::vector<bool>>> seen{{open[0].state(), open[0].turned()}};
  while (!open.empty()) {
    if (seen.size() > 20000) return std::nullopt;
    const Watch at = std::move(open.back());
    open.pop_back();
    if (at.ended()) return true;
    for (size_t place = 0; place < places.size(); ++place) {
      for (const PortTrap& key : keys) {
        if (key == at.state()[place]) continue;
        Watch next = at;
        if (next.write(place, key) != 0) continue;
        if (seen.insert({next.state(), next.turned()}).second) open.push_back(std::move(next));
      }
    }
  }
  return false;
}

// Random changes of the controller's rules and ports, with no spare place, one or two: the
// order found ends where it is to end, is straight where it says so, and is straight wherever any
// order is.
TEST(ControllerOrder, IsStraightWhereverAnyOrderIs) {
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    const Rules before = randomRules(random), after = randomRules(random);
    const std::vector<OrderedPlace> places = placesFor(before, after, round % 3);
    SCOPED_TRACE(testing::Message() << "round " << round);
    const WriteOrder order = orderControllerWrites(places);
    Watch watch(places);
    U32 crooked = 0;
    for (const auto& [place, holding] : order.writes) crooked += watch.write(place, holding);
    EXPECT_TRUE(watch.ended());
    EXPECT_EQ(crooked == 0, order.crooked == 0);
    if (order.crooked != 0) {
      EXPECT_NE(anyStraightOrder(places), std::optional(true));
    }
  }
}

// Without a spare place, the controller's and its client's ports swapped cannot go straight: each
// key needs a place at every moment, and a place rewritten holds none for a moment. With one
// they go straight, also the controller's port and the heartbeat port swapped.
TEST(ControllerOrder, ASwapNeedsASparePlace) {
  Rules before{9979, 50004, true, true, 50005};
  for (const Rules& after :
       {Rules{50004, 9979, true, true, 50005}, Rules{50005, 50004, true, true, 9979},
        Rules{50004, 50005, true, true, 9979}}) {
    EXPECT_EQ(anyStraightOrder(placesFor(before, after, 0)), std::optional(false));
    EXPECT_GT(orderControllerWrites(placesFor(before, after, 0)).crooked, 0u);
    EXPECT_EQ(orderControllerWrites(placesFor(before, after, 1)).crooked, 0u);
  }
}

// The controller's port and the heartbeat port changed together need two spare places: before
// either old destination key goes, the two new source keys must be held, and neither old source
// key can go first.
TEST(ControllerOrder, TwoPortsChangedTogetherNeedTwoSparePlaces) {
  const Rules before{9979, 50003, true, true, 50004};
  const Rules after{9980, 50003, true, true, 50005};
  EXPECT_EQ(anyStraightOrder(placesFor(before, after, 1)), std::optional(false));
  EXPECT_GT(orderControllerWrites(placesFor(before, after, 1)).crooked, 0u);
  EXPECT_EQ(orderControllerWrites(placesFor(before, after, 2)).crooked, 0u);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
