#include "mox/Index.h"

#include <algorithm>
#include <optional>
#include <set>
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

}  // namespace

/// Most collections are filled in the order of their keys and emptied from either end: the rules
/// of a list, the entries of a bank. Their nodes then lie in a sorted list of pointers, searched by
/// halves, with no tree node per entry; the first insertion or erasure elsewhere moves them into a
/// search tree, for as long as the collection is not empty.
struct Index::Tree {
  using Set = std::set<IndexNode*, Order>;

  explicit Tree(Order order) : order(order) {}

  bool isFlat() const { return !set; }
  size_t size() const { return isFlat() ? flat.size() - head : set->size(); }
  bool empty() const { return size() == 0; }
  IndexNode* first() const {
    if (isFlat()) return head < flat.size() ? flat[head] : nullptr;
    return set->empty() ? nullptr : *set->begin();
  }
  IndexNode* last() const {
    if (isFlat()) return head < flat.size() ? flat.back() : nullptr;
    return set->empty() ? nullptr : *set->rbegin();
  }

  template <class Probe>
  IndexNode* lowerBound(const Probe& probe) const {
    if (!isFlat()) return nodeAt(set->lower_bound(probe));
    const auto at = std::lower_bound(flat.begin() + head, flat.end(), probe, order);
    return at == flat.end() ? nullptr : *at;
  }
  IndexNode* upperBound(const IndexProbe& probe) const {
    if (!isFlat()) return nodeAt(set->upper_bound(probe));
    const auto at = std::upper_bound(flat.begin() + head, flat.end(), probe, order);
    return at == flat.end() ? nullptr : *at;
  }
  IndexNode* nodeAt(Set::const_iterator at) const { return at == set->end() ? nullptr : *at; }

  bool isAt(const IndexNode* node, const IndexProbe& probe) const {
    return node && node->rank == probe.rank && !order(node, probe) && !order(probe, node);
  }

  /// Moves the nodes of the list into the tree.
  void makeTree() {
    set.emplace(order);
    for (size_t at = head; at < flat.size(); ++at) set->insert(set->end(), flat[at]);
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
  std::optional<Set> set;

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
  auto& set = *tree_->set;
  const auto at = set.insert(set.end(), node);
  // Stepping on from the last node would climb the whole tree to find nothing.
  node->next = *set.rbegin() == node ? nullptr : tree_->nodeAt(std::next(at));
  if (at != set.begin()) (*std::prev(at))->next = node;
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
    auto& set = *tree_->set;
    // A collection is emptied from its first node on, which needs no search.
    const auto at = *set.begin() == node ? set.begin() : set.find(node);
    previous = at == set.begin() ? nullptr : *std::prev(at);
    set.erase(at);
    // An empty collection starts again as a list.
    if (set.empty()) tree_->set.reset();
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
