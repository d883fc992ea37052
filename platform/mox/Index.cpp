#include "mox/Index.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace Mox::detail {
namespace {

struct Order {
  using is_transparent = void;

  template <class A, class B>
  bool before(const A& a, const B& b) const {
    if (a.rank != b.rank) return a.rank < b.rank;
    return less && less(a.key, b.key);
  }
  bool operator()(const IndexNode* a, const IndexNode* b) const { return before(*a, *b); }
  bool operator()(const IndexNode* a, const IndexProbe& b) const { return before(*a, b); }
  bool operator()(const IndexProbe& a, const IndexNode* b) const { return before(a, *b); }

  bool (*less)(const void*, const void*);
};

/// The search tree of a collection: its nodes in order, by blocks of a few dozen, each entry with
/// its node's rank beside it. A search halves the list of the blocks' first entries and then one
/// block, and reads a node only where two ranks are equal; a tree of a node per entry would read
/// one at every level. Blocks are filled by insertions, split when full and joined when few are
/// left.
class Blocks {
 public:
  struct Place {
    size_t block;
    size_t slot;
  };

  explicit Blocks(const Order& order) : order_(order) {}
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  ~Blocks() {
    for (Block* block : blocks_) delete block;
  }

  /// Takes the nodes, sorted, into full blocks.
  void fill(const IndexNode* const* nodes, size_t count) {
    for (size_t at = 0; at < count; at += capacity) {
      auto* block = new Block;
      block->size = std::min(capacity, count - at);
      for (size_t i = 0; i < block->size; ++i) {
        block->slots[i] = Slot{nodes[at + i]->rank, const_cast<IndexNode*>(nodes[at + i])};
      }
      append(block);
    }
    size_ = count;
  }

  size_t size() const { return size_; }
  IndexNode* first() const { return size_ ? blocks_.front()->slots[0].node : nullptr; }
  IndexNode* last() const {
    return size_ ? blocks_.back()->slots[blocks_.back()->size - 1].node : nullptr;
  }
  IndexNode* at(Place place) const {
    return place.block < blocks_.size() ? blocks_[place.block]->slots[place.slot].node : nullptr;
  }

  /// The place of the first node not before the probe: past the end when there is none.
  Place lowerBound(const IndexProbe& probe) const {
    return bound(probe, [this](const Slot& slot, const IndexProbe& p) { return before(slot, p); });
  }
  /// The place of the first node after the probe.
  Place upperBound(const IndexProbe& probe) const {
    return bound(probe, [this](const Slot& slot, const IndexProbe& p) { return !after(slot, p); });
  }

  /// Puts `node` at its place, which must be free; returns the nodes before and after it.
  std::pair<IndexNode*, IndexNode*> insert(const IndexProbe& probe, IndexNode* node) {
    Place place = lowerBound(probe);
    if (place.block == blocks_.size()) {
      // After the last node: a full last block starts a new one, so that a collection filled in
      // order keeps full blocks.
      if (blocks_.empty() || blocks_.back()->size == capacity) {
        append(new Block);
        place = {blocks_.size() - 1, 0};
      } else {
        place = {blocks_.size() - 1, blocks_.back()->size};
      }
    }
    if (blocks_[place.block]->size == capacity) place = split(place);
    Block& block = *blocks_[place.block];
    std::copy_backward(block.slots + place.slot, block.slots + block.size,
                       block.slots + block.size + 1);
    block.slots[place.slot] = Slot{node->rank, node};
    ++block.size;
    ++size_;
    if (place.slot == 0) heads_[place.block] = block.slots[0];
    return {nodeBefore(place), nodeAfter(place)};
  }

  /// Takes `node` out; returns the node before it.
  IndexNode* erase(const IndexNode* node) {
    Place place{0, 0};
    if (first() != node) {
      place = lowerBound(IndexProbe{node->rank, node->key, order_.less});
      // Nodes of one rank and no order of their own are told apart by their identity.
      while (at(place) != node) place = next(place);
    }
    IndexNode* const previous = nodeBefore(place);
    Block& block = *blocks_[place.block];
    std::copy(block.slots + place.slot + 1, block.slots + block.size, block.slots + place.slot);
    --block.size;
    --size_;
    if (block.size == 0) {
      remove(place.block);
    } else {
      if (place.slot == 0) heads_[place.block] = block.slots[0];
      joinSmall(place.block);
    }
    return previous;
  }

 private:
  static constexpr size_t capacity = 32;
  /// A full block keeps this many and gives the rest to a new one.
  static constexpr size_t keptOnSplit = capacity / 2;
  /// A block of no more than this many joins a neighbour, if together they fill no more than
  /// `joinedUpTo`.
  static constexpr size_t joinedFrom = capacity / 4;
  static constexpr size_t joinedUpTo = capacity * 3 / 4;

  struct Slot {
    U64 rank;
    IndexNode* node;
  };
  struct Block {
    size_t size = 0;
    Slot slots[capacity];
  };

  bool before(const Slot& slot, const IndexProbe& probe) const {
    if (slot.rank != probe.rank) return slot.rank < probe.rank;
    return order_.less && order_.less(slot.node->key, probe.key);
  }
  bool after(const Slot& slot, const IndexProbe& probe) const {
    if (slot.rank != probe.rank) return slot.rank > probe.rank;
    return order_.less && order_.less(probe.key, slot.node->key);
  }

  /// The first place whose slot `goesBefore` does not hold for, searching the blocks' first slots
  /// and then one block.
  template <class GoesBefore>
  Place bound(const IndexProbe& probe, GoesBefore goesBefore) const {
    // The last block whose first slot goes before the probe holds the place, or ends just before
    // it.
    const auto head = std::partition_point(
        heads_.begin(), heads_.end(), [&](const Slot& slot) { return goesBefore(slot, probe); });
    if (head == heads_.begin()) return {0, 0};
    const auto index = static_cast<size_t>(head - heads_.begin()) - 1;
    const Block& block = *blocks_[index];
    const Slot* const slot =
        std::partition_point(block.slots + 1, block.slots + block.size,
                             [&](const Slot& s) { return goesBefore(s, probe); });
    const auto at = static_cast<size_t>(slot - block.slots);
    return at < block.size ? Place{index, at} : Place{index + 1, 0};
  }

  Place next(Place place) const {
    return place.slot + 1 < blocks_[place.block]->size ? Place{place.block, place.slot + 1}
                                                       : Place{place.block + 1, 0};
  }
  IndexNode* nodeBefore(Place place) const {
    if (place.slot > 0) return blocks_[place.block]->slots[place.slot - 1].node;
    if (place.block == 0) return nullptr;
    const Block& previous = *blocks_[place.block - 1];
    return previous.slots[previous.size - 1].node;
  }
  IndexNode* nodeAfter(Place place) const { return at(next(place)); }

  void append(Block* block) {
    blocks_.push_back(block);
    heads_.push_back(block->size ? block->slots[0] : Slot{});
  }

  /// Moves the upper half of a full block into a new one after it; returns where `place` went.
  Place split(Place place) {
    Block& full = *blocks_[place.block];
    auto* upper = new Block;
    constexpr size_t kept = keptOnSplit;
    std::copy(full.slots + kept, full.slots + capacity, upper->slots);
    upper->size = capacity - kept;
    full.size = kept;
    const auto offset = static_cast<std::ptrdiff_t>(place.block + 1);
    blocks_.insert(blocks_.begin() + offset, upper);
    heads_.insert(heads_.begin() + offset, upper->slots[0]);
    return place.slot <= kept ? place : Place{place.block + 1, place.slot - kept};
  }

  void remove(size_t index) {
    delete blocks_[index];
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
    heads_.erase(heads_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  /// A block down to a quarter joins a neighbour that then stays at most three quarters full, so
  /// that the blocks hold some 16 bytes an entry whatever the erasures.
  void joinSmall(size_t index) {
    if (blocks_[index]->size > joinedFrom) return;
    const auto fits = [&](size_t lower) {
      return blocks_[lower]->size + blocks_[lower + 1]->size <= joinedUpTo;
    };
    if (index + 1 < blocks_.size() && fits(index)) return join(index);
    if (index > 0 && fits(index - 1)) join(index - 1);
  }
  void join(size_t lower) {
    Block& into = *blocks_[lower];
    const Block& from = *blocks_[lower + 1];
    std::copy(from.slots, from.slots + from.size, into.slots + into.size);
    into.size += from.size;
    remove(lower + 1);
  }

  const Order order_;
  std::vector<Block*> blocks_;
  /// The first slot of each block, side by side, for the first halving.
  std::vector<Slot> heads_;
  size_t size_ = 0;
};

}  // namespace

/// Most collections are filled in the order of their keys and emptied from either end: the rules
/// of a list, the entries of a bank. Their nodes then lie in a sorted list of pointers, searched by
/// halves, with no tree node per entry; the first insertion or erasure elsewhere moves them into a
/// search tree, for as long as the collection is not empty.
struct Index::Tree {
  explicit Tree(Order order) : order(order) {}

  bool isFlat() const { return !blocks; }
  size_t size() const { return isFlat() ? flat.size() - head : blocks->size(); }
  bool empty() const { return size() == 0; }
  IndexNode* first() const {
    if (isFlat()) return head < flat.size() ? flat[head] : nullptr;
    return blocks->first();
  }
  IndexNode* last() const {
    if (isFlat()) return head < flat.size() ? flat.back() : nullptr;
    return blocks->last();
  }

  IndexNode* lowerBound(const IndexProbe& probe) const {
    if (!isFlat()) return blocks->at(blocks->lowerBound(probe));
    const auto at = std::lower_bound(flat.begin() + head, flat.end(), probe, order);
    return at == flat.end() ? nullptr : *at;
  }
  IndexNode* upperBound(const IndexProbe& probe) const {
    if (!isFlat()) return blocks->at(blocks->upperBound(probe));
    const auto at = std::upper_bound(flat.begin() + head, flat.end(), probe, order);
    return at == flat.end() ? nullptr : *at;
  }

  bool isAt(const IndexNode* node, const IndexProbe& probe) const {
    return node && node->rank == probe.rank && !order(node, probe) && !order(probe, node);
  }

  /// Moves the nodes of the list into the tree.
  void makeTree() {
    blocks = std::make_unique<Blocks>(order);
    blocks->fill(flat.data() + head, flat.size() - head);
    std::vector<IndexNode*>().swap(flat);
    head = 0;
  }

  /// Takes the list's first node off: the list itself moves up now and then.
  void dropFirst() {
    constexpr size_t smallestMove = 64;
    if (++head == flat.size()) {
      // An empty collection holds no memory, as its tree would not.
      std::vector<IndexNode*>().swap(flat);
      head = 0;
    } else if (head >= smallestMove && head * 2 >= flat.size()) {
      flat.erase(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }

  const Order order;
  /// Sorted, from `head` on, while there is no tree.
  std::vector<IndexNode*> flat;
  size_t head = 0;
  std::unique_ptr<Blocks> blocks;

  /// The node found last. Most searches are for it again or for its successor.
  IndexNode* recent = nullptr;

  /// Counts the insertions and erasures.
  U64 changes = 0;
  /// The neighbours of the node erased last, while `changes` has not moved on since. A walk whose
  /// node that was asks for the one after it.
  U64 gapChanges = ~U64{0};
  IndexNode* gapBefore = nullptr;
  IndexNode* gapAfter = nullptr;
};

Index::~Index() {
  // A value's destructor may look at the collection, so each node leaves it before it dies.
  while (IndexNode* node = first()) erase(node);
  delete tree_;
}

size_t Index::size() const { return tree_ ? tree_->size() : 0; }

IndexNode* Index::first() const { return tree_ ? tree_->first() : nullptr; }

IndexNode* Index::last() const { return tree_ ? tree_->last() : nullptr; }

IndexNode* Index::find(const IndexProbe& probe) const {
  if (!tree_ || tree_->empty()) return nullptr;
  IndexNode*& recent = tree_->recent;
  if (tree_->isAt(recent, probe)) return recent;
  const Order& before = tree_->order;
  // A walk asks for the successor; a key after the last is usually about to be added.
  if (recent && before(recent, probe)) {
    IndexNode* const next = recent->next;
    if (!next || before(probe, next)) return nullptr;
    if (!before(next, probe)) {
      // The walk goes on to the next node, which is then already on its way from memory.
      if (next->next) __builtin_prefetch(next->next);
      return recent = next;
    }
  }
  if (before(tree_->last(), probe)) return nullptr;
  IndexNode* const node = tree_->lowerBound(probe);
  if (!tree_->isAt(node, probe)) return nullptr;
  return recent = node;
}

IndexNode* Index::atOrAfter(const IndexProbe& probe) const {
  return tree_ ? tree_->lowerBound(probe) : nullptr;
}

IndexNode* Index::after(const IndexProbe& probe) const {
  if (!tree_) return nullptr;
  const Order& before = tree_->order;
  if (tree_->gapChanges == tree_->changes &&
      (!tree_->gapBefore || !before(probe, tree_->gapBefore)) &&
      (!tree_->gapAfter || before(probe, tree_->gapAfter))) {
    return tree_->gapAfter;
  }
  return tree_->upperBound(probe);
}

void Index::insert(const IndexProbe& probe, IndexNode* node) {
  if (!tree_) tree_ = new Tree(Order{probe.less});
  node->rank = probe.rank;
  ++tree_->changes;
  IndexNode* const last = tree_->last();
  if (tree_->isFlat() && (!last || tree_->order(last, node))) {
    tree_->flat.push_back(node);
    node->next = nullptr;
    if (last) last->next = node;
    return;
  }
  if (tree_->isFlat()) tree_->makeTree();
  const auto [previous, following] = tree_->blocks->insert(probe, node);
  node->next = following;
  if (previous) previous->next = node;
}

void Index::erase(IndexNode* node) {
  IndexNode* previous = nullptr;
  if (tree_->isFlat() && node == tree_->first()) {
    tree_->dropFirst();
  } else if (tree_->isFlat() && node == tree_->last()) {
    tree_->flat.pop_back();
    previous = tree_->flat.back();
  } else {
    if (tree_->isFlat()) tree_->makeTree();
    previous = tree_->blocks->erase(node);
    // An empty collection starts again as a list.
    if (tree_->blocks->size() == 0) tree_->blocks.reset();
  }
  if (previous) previous->next = node->next;
  if (tree_->recent == node) tree_->recent = node->next;
  tree_->gapChanges = ++tree_->changes;
  tree_->gapBefore = previous;
  tree_->gapAfter = node->next;
  ++erasures_;
  delete node;
}

}  // namespace Mox::detail
