#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <random>

#include "jub/Bitmap.h"
#include "mox/Mox.h"

namespace {

using testing::ElementsAre;

class Queue : public Mox::PtrInterface {
 public:
  MOX_QUEUE(int, item);
};

TEST(Collection, AWalkThatDeletesEverythingVisitsEachEntryOnce) {
  Mox::HashMap<std::string, int> map;
  for (int i = 0; i < 5000; ++i) map.set(std::to_string(i), i);
  std::multiset<int> seen;
  for (const auto& [key, value] : map) {
    map.take(key);
    seen.insert(value);
  }
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(seen.size(), 5000u);
  EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), 5000u);
}

TEST(Collection, AWalkFollowsAnyChangeLikeASortedMap) {
  std::mt19937 random(1);
  Mox::OrderedMap<int, int> map;
  std::map<int, int> model;
  for (int start = -100; start < 100; ++start) {
    auto expected = model.lower_bound(start);
    const auto change = [&] {
      const int key = static_cast<int>(random() % 200) - 100;
      if (random() % 2) {
        EXPECT_EQ(map.take(key), model.erase(key) == 1);
      } else {
        map.set(key, model[key] = start);
      }
    };
    for (const auto& [key, value] : map.from(start)) {
      ASSERT_EQ(key, expected->first);
      ASSERT_EQ(value, expected->second);
      change();
      expected = model.upper_bound(key);
    }
    EXPECT_EQ(expected, model.end());
    change();
  }
}

// Searches go by the last entry found, its successor and the last entry before they walk the
// tree: walks, appends and jumps must all find what a sorted map holds.
template <class Map, class Key>
void expectFindsAsASortedMap(Map& map, std::function<Key(int)> keyOf) {
  std::mt19937 random(2);
  std::map<Key, int> model;
  for (int step = 0; step < 20000; ++step) {
    const int pattern = step / 500 % 3;
    const int number = pattern == 0 ? step % 400 : pattern == 1 ? step : random() % 600;
    const Key key = keyOf(number);
    const auto expected = model.find(key);
    const int* found = map.find(key);
    ASSERT_EQ(found != nullptr, expected != model.end()) << step;
    if (found) {
      ASSERT_EQ(*found, expected->second) << step;
    }
    if (random() % 3 == 0) {
      ASSERT_EQ(map.take(key), model.erase(key) == 1) << step;
    } else if (random() % 2 == 0) {
      map.set(key, model[key] = step);
    }
  }
}

TEST(Collection, FindsWhatASortedMapHolds) {
  Mox::OrderedMap<U32, int> numbers;
  expectFindsAsASortedMap<Mox::OrderedMap<U32, int>, U32>(
      numbers, [](int number) { return static_cast<U32>(number); });
  Mox::HashMap<std::string, int> names;
  expectFindsAsASortedMap<Mox::HashMap<std::string, int>, std::string>(
      names, [](int number) { return std::to_string(number); });
}

// A collection filled in order and emptied from its ends keeps a sorted list rather than a tree,
// until a change elsewhere: both must find and walk as a sorted map does, and so must a collection
// that changes from one to the other and back.
TEST(Collection, AppendsAndTheEndsFindAndWalkLikeASortedMap) {
  std::mt19937 random(3);
  Mox::OrderedMap<U32, int> map;
  std::map<U32, int> model;
  U32 next = 0;
  for (int step = 0; step < 30000; ++step) {
    const U32 choice = random() % 100;
    if (choice < 50) {
      next += 1 + random() % 3;
      map.set(next, model[next] = step);
    } else if (choice < 65 && !model.empty()) {
      ASSERT_TRUE(map.take(model.begin()->first)) << step;
      model.erase(model.begin());
    } else if (choice < 75 && !model.empty()) {
      ASSERT_TRUE(map.take(std::prev(model.end())->first)) << step;
      model.erase(std::prev(model.end()));
    } else if (choice < 76) {
      const U32 key = next == 0 ? 0 : random() % next;
      ASSERT_EQ(map.take(key), model.erase(key) == 1) << step;
    } else if (choice < 77) {
      const U32 key = next == 0 ? 0 : random() % next;
      map.set(key, model[key] = step);
    } else if (choice < 78) {
      while (!model.empty()) {
        ASSERT_TRUE(map.take(model.begin()->first));
        model.erase(model.begin());
      }
    } else {
      const U32 key = random() % (next + 2);
      const auto expected = model.find(key);
      const int* found = map.find(key);
      ASSERT_EQ(found != nullptr, expected != model.end()) << step;
      if (found) {
        ASSERT_EQ(*found, expected->second) << step;
      }
      const auto from = map.from(key);
      const auto atOrAfter = model.lower_bound(key);
      ASSERT_EQ(static_cast<bool>(from), atOrAfter != model.end()) << step;
      if (from) {
        ASSERT_EQ(from->key, atOrAfter->first) << step;
      }
    }
    ASSERT_EQ(map.size(), model.size()) << step;
    if (step % 1000 == 0) {
      std::vector<std::pair<U32, int>> walked;
      for (const auto& [key, value] : map) walked.emplace_back(key, value);
      const std::vector<std::pair<U32, int>> expected(model.begin(), model.end());
      ASSERT_EQ(walked, expected) << step;
      const auto last = map.last();
      ASSERT_EQ(static_cast<bool>(last), !model.empty());
      if (last) {
        ASSERT_EQ(last->key, model.rbegin()->first);
      }
    }
  }
}

/// A key of few hashes, so that most entries share their rank with others.
struct Crowded {
  int value = 0;
  U64 hash() const { return static_cast<U64>(value % 7); }
  auto operator<=>(const Crowded&) const = default;
};

/// The order of a hash map: by hash, and then by key.
template <class Key>
struct ByHash {
  bool operator()(const Key& a, const Key& b) const {
    const U64 x = Mox::hashOf(a), y = Mox::hashOf(b);
    return x != y ? x < y : a < b;
  }
};

/// The whole collection walks as the model does, and ends where it does.
template <class Map, class Model>
void expectWalksAsTheModel(const Map& map, const Model& model, int step) {
  auto walked = map.begin();
  for (const auto& [expectedKey, value] : model) {
    ASSERT_TRUE(walked) << step;
    ASSERT_TRUE(walked->key == expectedKey) << step;
    ASSERT_EQ(walked->value, value) << step;
    ++walked;
  }
  ASSERT_FALSE(walked) << step;
  ASSERT_EQ(static_cast<bool>(map.last()), !model.empty()) << step;
  if (!model.empty()) {
    ASSERT_TRUE(map.last()->key == model.rbegin()->first) << step;
  }
}

// Large collections keep their search tree in blocks that split, join and go: whatever is added
// and taken where, a search, a walk from a key and the ends must be those of a sorted map.
template <class Key>
void expectLargeFindsAndWalksAsASortedMap(std::function<Key(int)> keyOf, int keys) {
  constexpr int steps = 120000, stepsOfAPhase = 20000;
  // Out of 100 choices: the adds of a filling phase and of the others, then the takes up to
  // `takesUpTo`, the searches up to `searchesUpTo` and, in the emptying phase, now and then all.
  constexpr U32 addsWhileFilling = 60, addsOtherwise = 30, takesUpTo = 90, searchesUpTo = 99;
  constexpr int emptyingPhase = 3, emptiesEvery = 7;
  /// How far a walk from a searched key goes, and how often the whole is walked.
  constexpr int walkedOn = 40, walkedWholeEvery = 5000;
  std::mt19937 random(4);
  Mox::HashMap<Key, int> map;
  std::map<Key, int, ByHash<Key>> model;
  for (int step = 0; step < steps; ++step) {
    const int phase = step / stepsOfAPhase;
    const U32 choice = random() % 100;
    const U32 adds = phase % 2 == 0 ? addsWhileFilling : addsOtherwise;
    const Key key = keyOf(static_cast<int>(random() % keys));
    if (choice < adds) {
      map.set(key, model[key] = step);
    } else if (choice < takesUpTo) {
      ASSERT_EQ(map.take(key), model.erase(key) == 1) << step;
    } else if (choice < searchesUpTo) {
      const auto expected = model.find(key);
      const int* found = map.find(key);
      ASSERT_EQ(found != nullptr, expected != model.end()) << step;
      if (found) {
        ASSERT_EQ(*found, expected->second) << step;
      }
      auto from = map.from(key);
      auto atOrAfter = model.lower_bound(key);
      for (int next = 0; next < walkedOn && atOrAfter != model.end(); ++next, ++from, ++atOrAfter) {
        ASSERT_TRUE(from) << step;
        ASSERT_TRUE(from->key == atOrAfter->first) << step;
      }
      ASSERT_EQ(static_cast<bool>(from), atOrAfter != model.end()) << step;
    } else if (phase == emptyingPhase && step % emptiesEvery == 0) {
      while (!model.empty()) {
        ASSERT_TRUE(map.take(model.begin()->first)) << step;
        model.erase(model.begin());
      }
    }
    ASSERT_EQ(map.size(), model.size()) << step;
    if (step % walkedWholeEvery == 0 || map.size() < 3) {
      ASSERT_NO_FATAL_FAILURE(expectWalksAsTheModel(map, model, step));
    }
  }
}

TEST(Collection, ALargeCollectionFindsAndWalksAsASortedMap) {
  expectLargeFindsAndWalksAsASortedMap<std::string>(
      [](int number) { return std::to_string(number); }, 30000);
  expectLargeFindsAndWalksAsASortedMap<Crowded>([](int number) { return Crowded{number}; }, 3000);
}

struct Number : Mox::PtrInterface {
  explicit Number(int value) : value(value) {}
  const int value;
};

TEST(Collection, ADenseWalkFollowsAnyChangeLikeASortedMap) {
  std::mt19937 random(2);
  Mox::DenseMap<U32, Mox::Ptr<Number>> map;
  std::map<U32, int> model;
  const auto change = [&](int value) {
    const U32 key = random() % 100;
    if (random() % 3 == 0) {
      EXPECT_EQ(map.take(key), model.erase(key) == 1);
    } else {
      EXPECT_EQ(map.set(key, Mox::make<Number>(value)), true);
      model[key] = value;
    }
  };
  for (int round = 0; round < 300; ++round) {
    auto expected = model.begin();
    for (const auto& [key, number] : map) {
      ASSERT_NE(expected, model.end());
      ASSERT_EQ(key, expected->first);
      ASSERT_EQ(number->value, expected->second);
      change(round);
      expected = model.upper_bound(key);
    }
    EXPECT_EQ(expected, model.end());
    EXPECT_EQ(map.size(), model.size());
    change(round);
  }
  std::vector<U32> keys;
  map.forEachKey([&](U32 key) {
    keys.push_back(key);
    map.take(key);
  });
  EXPECT_EQ(keys.size(), model.size());
  EXPECT_EQ(map.size(), 0u);
  EXPECT_FALSE(map.get(0));
  EXPECT_FALSE(map.take(3));
}

TEST(Collection, AQueueKeepsIndexOrder) {
  Queue queue;
  for (int value : {10, 11, 12}) queue.itemEnq(value);
  queue.itemDel(1);
  queue.itemIs(7, 17);
  queue.itemEnq(18);
  EXPECT_THAT(queue.item().keys(), ElementsAre(0, 2, 7, 8));
  for (int value : {10, 12, 17, 18, 0}) EXPECT_EQ(queue.itemDeq(), value);
  EXPECT_EQ(queue.item().headIndex(), 9u);
}

TEST(Collection, AQueueTakesTheLastIndexAndThenRefusesToAppend) {
  // Keyed by ids that run 1 to 0xffffffff, as the entry managers' queues are.
  Queue queue;
  queue.itemIs(0xfffffffe, 1);
  queue.itemIs(0xffffffff, 2);
  queue.itemIs(5, 3);
  EXPECT_THAT(queue.item().keys(), ElementsAre(5, 0xfffffffe, 0xffffffff));
  EXPECT_EQ(queue.item().nextIndex(), 0u);
  // An append would take index 0 and stand before the head.
  EXPECT_THAT([&] { queue.itemEnq(4); },
              testing::ThrowsMessage<Mox::RangeException>("linkqueue index space full"));
  EXPECT_EQ(queue.items(), 3u);
  for (int value : {3, 1, 2}) EXPECT_EQ(queue.itemDeq(), value);

  // Emptied, it appends from the wrapped index on.
  queue.itemEnq(6);
  queue.itemEnq(7);
  EXPECT_THAT(queue.item().keys(), ElementsAre(0, 1));

  // The next index may not meet the head.
  EXPECT_THAT([&] { queue.itemIs(0xffffffff, 8); },
              testing::ThrowsMessage<Mox::RangeException>("linkqueue index space full"));
  EXPECT_THAT(queue.item().keys(), ElementsAre(0, 1));
}

TEST(Bitmap, FindsTheLowestFreePositionWithinTheBounds) {
  Jub::Bitmap bitmap(200);
  for (U32 position = 3; position < 130; ++position) bitmap.bitIs(position, true);
  EXPECT_EQ(bitmap.findClearBitInRange(2, 199), 2u);
  EXPECT_EQ(bitmap.findClearBitInRange(3, 130), 130u);
  EXPECT_EQ(bitmap.findClearBitInRange(3, 129), Jub::Bitmap::none);
  bitmap.bitIs(64, false);
  EXPECT_EQ(bitmap.findClearBitInRange(3, 500), 64u);
  EXPECT_EQ(bitmap.findClearBitInRange(200, 500), Jub::Bitmap::none);
}

}  // namespace
