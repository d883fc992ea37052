#pragma once

#include <compare>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "mox/Errors.h"
#include "mox/Hash.h"
#include "mox/Index.h"

namespace Mox {

enum class Storage { hash, ordered };

template <class Key, class Value>
struct KeyValue {
  Key key;
  Value value;
};

namespace detail {

/// What the walks of all collections share: each stands on a copy of its entry, and is also the
/// range from that entry to the end, which a default `Walk` stands for.
template <class Walk, class Entry>
class WalkBase {
 public:
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;

  const Entry& operator*() const { return entry_; }
  const Entry* operator->() const { return &entry_; }
  Walk operator++(int) {
    Walk before = static_cast<Walk&>(*this);
    ++static_cast<Walk&>(*this);
    return before;
  }

  Walk begin() const { return static_cast<const Walk&>(*this); }
  Walk end() const { return {}; }

 protected:
  Entry entry_{};
};

}  // namespace detail

/// A keyed collection, walked in key order or in an order fixed by the keys' hashes. Numbers,
/// enumerators and interface ids are their own hash, so they ascend in both.
///
/// A walk survives any change: it stands on a copy of its entry (which keeps an entity alive), and
/// goes on with whatever follows that key in the collection as it then is.
template <class Key, class Value, Storage storage>
class Collection {
 public:
  using Entry = KeyValue<Key, Value>;

  class Iterator : public detail::WalkBase<Iterator, Entry> {
   public:
    using detail::WalkBase<Iterator, Entry>::operator++;

    Iterator() = default;
    Iterator(const detail::Index& index, const detail::IndexNode* node) : index_(&index) {
      moveTo(node);
    }

    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const Iterator& other) const { return node_ == other.node_; }

    Iterator& operator++() {
      const bool nodeAlive = erasures_ == index_->erasures();
      moveTo(nodeAlive ? node_->next : index_->after(probe(this->entry_.key)));
      return *this;
    }

   private:
    void moveTo(const detail::IndexNode* node) {
      node_ = node;
      erasures_ = index_->erasures();
      if (!node) return;
      // The node after the next is then on its way from memory, and so is the entity that the next
      // one holds, whose node came in the last step.
      if (const detail::IndexNode* next = node->next) {
        if (next->next) __builtin_prefetch(next->next);
        if constexpr (requires { entryOf(next).value.ptr(); }) {
          __builtin_prefetch(entryOf(next).value.ptr());
        }
      }
      this->entry_ = entryOf(node);
    }

    const detail::Index* index_ = nullptr;
    const detail::IndexNode* node_ = nullptr;
    U32 erasures_ = 0;
  };

  size_t size() const { return index_.size(); }
  bool empty() const { return size() == 0; }
  bool contains(const Key& key) const { return find(key) != nullptr; }

  Iterator begin() const { return {index_, index_.first()}; }
  Iterator end() const { return {}; }
  /// The walk that starts at the place of `key`, present or not.
  Iterator from(const Key& key) const { return {index_, index_.atOrAfter(probe(key))}; }
  /// Stands on the last entry; at the end when there is none.
  Iterator last() const { return {index_, index_.last()}; }

  std::vector<Key> keys() const {
    std::vector<Key> result;
    for (auto* node = index_.first(); node; node = node->next) result.push_back(entryOf(node).key);
    return result;
  }

  /// The stored value, valid until its entry goes; null when absent.
  const Value* find(const Key& key) const {
    const auto* node = index_.find(probe(key));
    return node ? &entryOf(node).value : nullptr;
  }
  Value* find(const Key& key) {
    return const_cast<Value*>(static_cast<const Collection*>(this)->find(key));
  }

  /// The value; the type's default when absent.
  Value get(const Key& key) const {
    const Value* value = find(key);
    return value ? *value : Value();
  }

  /// Stores the value and says whether that changed anything.
  bool set(const Key& key, Value value) {
    const detail::IndexProbe place = probe(key);
    if (auto* node = index_.find(place)) {
      Value& stored = static_cast<Node*>(node)->entry.value;
      if (stored == value) return false;
      stored = std::move(value);
    } else {
      index_.insert(place, new Node(key, std::move(value)));
    }
    return true;
  }

  /// Removes the entry and says whether there was one. Its value goes to `taken`, if that is given.
  bool take(const Key& key, Value* taken = nullptr) {
    auto* node = index_.find(probe(key));
    if (!node) return false;
    if (taken) *taken = std::move(static_cast<Node*>(node)->entry.value);
    index_.erase(node);
    return true;
  }

  template <class Visit>
  void forEachKey(Visit visit) const {
    for (const Entry& entry : *this) visit(entry.key);
  }

  void clear() {
    while (auto* node = index_.first()) index_.erase(node);
  }

 private:
  struct Node : detail::IndexNode {
    Node(const Key& k, Value value) : entry{k, std::move(value)} { key = &entry.key; }
    Entry entry;
  };

  static const Entry& entryOf(const detail::IndexNode* node) {
    return static_cast<const Node*>(node)->entry;
  }

  // Not `<`, which a key type may have redefined to look at only some of its fields.
  static bool less(const void* a, const void* b) {
    return (*static_cast<const Key*>(a) <=> *static_cast<const Key*>(b)) < 0;
  }

  static detail::IndexProbe probe(const Key& key) {
    if constexpr (std::is_unsigned_v<Key> || requires { typename Key::Number; }) {
      return {static_cast<U64>(key), &key, nullptr};
    } else if constexpr (storage == Storage::hash) {
      return {hashOf(key), &key, &less};
    } else {
      return {0, &key, &less};
    }
  }

  detail::Index index_;
};

template <class Key, class Value>
using HashMap = Collection<Key, Value, Storage::hash>;

template <class Key, class Value>
using OrderedMap = Collection<Key, Value, Storage::ordered>;

/// Pointers by unsigned keys that count from 0 and leave few gaps, such as the rules of a list:
/// a slot per key, in place of a node per entry. A null pointer is no entry. Walks ascend, and
/// survive any change as those of `Collection` do.
template <class Key, class Value>
class DenseMap {
 public:
  using Entry = KeyValue<Key, Value>;

  class Iterator : public detail::WalkBase<Iterator, Entry> {
   public:
    using detail::WalkBase<Iterator, Entry>::operator++;

    Iterator() = default;
    Iterator(const DenseMap& map, size_t slot) : map_(&map) { moveTo(slot); }

    explicit operator bool() const { return map_ != nullptr; }
    bool operator==(const Iterator& other) const {
      return map_ == other.map_ && (!map_ || this->entry_.key == other.entry_.key);
    }

    Iterator& operator++() {
      moveTo(static_cast<size_t>(this->entry_.key) + 1);
      return *this;
    }

   private:
    void moveTo(size_t slot) {
      const auto& slots = map_->slots_;
      while (slot < slots.size() && !slots[slot]) ++slot;
      if (slot >= slots.size()) {
        map_ = nullptr;
        this->entry_ = {};
        return;
      }
      this->entry_ = {static_cast<Key>(slot), slots[slot]};
    }

    const DenseMap* map_ = nullptr;
  };

  size_t size() const { return size_; }
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {}; }

  /// The value; null when absent.
  Value get(const Key& key) const { return key < slots_.size() ? slots_[key] : Value(); }

  /// Stores the value, which null removes, and says whether that changed anything.
  bool set(const Key& key, Value value) {
    if (!value) return take(key);
    if (key >= slots_.size()) slots_.resize(static_cast<size_t>(key) + 1);
    Value& stored = slots_[key];
    if (stored == value) return false;
    if (!stored) ++size_;
    stored = std::move(value);
    return true;
  }

  /// Removes the entry and says whether there was one. Its value goes to `taken`, if that is given.
  bool take(const Key& key, Value* taken = nullptr) {
    if (key >= slots_.size() || !slots_[key]) return false;
    Value value = std::move(slots_[key]);
    slots_[key] = Value();
    --size_;
    // The last slots go with their entries, and the memory with the last entry.
    while (!slots_.empty() && !slots_.back()) slots_.pop_back();
    if (slots_.empty()) std::vector<Value>().swap(slots_);
    if (taken) *taken = std::move(value);
    return true;
  }

  template <class Visit>
  void forEachKey(Visit visit) const {
    for (const Entry& entry : *this) visit(entry.key);
  }

 private:
  std::vector<Value> slots_;
  size_t size_ = 0;
};

/// A queue ordered by a 32-bit index. Entries can be put in and taken out at any index, the last
/// one included; the next index then wraps to 0, and nothing can be appended behind the tail until
/// the queue is empty.
template <class Value>
class LinkQueue : public OrderedMap<U32, Value> {
 public:
  /// The index of the head; `nextIndex` when the queue is empty.
  U32 headIndex() const { return this->empty() ? nextIndex() : this->begin()->key; }
  /// One past the highest index in use, wrapped to 32 bits.
  U32 nextIndex() const { return static_cast<U32>(next_); }
  /// The index that the next appended entry gets.
  U32 appendIndex() const {
    if (!this->empty() && next_ > std::numeric_limits<U32>::max()) indexSpaceFull();
    return nextIndex();
  }

  bool set(U32 index, Value value) {
    if (!this->contains(index)) makeRoomFor(index);
    return OrderedMap<U32, Value>::set(index, std::move(value));
  }

 private:
  [[noreturn]] static void indexSpaceFull() { throwRangeException("linkqueue index space full"); }

  void makeRoomFor(U32 index) {
    if (this->empty()) next_ = nextIndex();
    if (index < next_) return;
    // The next index may not come round to the head.
    if (!this->empty() && static_cast<U32>(index + 1) == headIndex()) indexSpaceFull();
    next_ = U64{index} + 1;
  }

  // Up to 2^32, after an entry at the last index.
  U64 next_ = 0;
};

}  // namespace Mox
