#include "mox/Index.h"

#include <set>
#include <utility>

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

struct Index::Tree : std::set<IndexNode*, Order> {
  using set::set;

  IndexNode* nodeAt(const_iterator at) const { return at == end() ? nullptr : *at; }

  bool isAt(const IndexNode* node, const IndexProbe& probe) const {
    return node && node->rank == probe.rank && !key_comp()(node, probe) && !key_comp()(probe, node);
  }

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

IndexNode* Index::first() const { return tree_ ? tree_->nodeAt(tree_->begin()) : nullptr; }

IndexNode* Index::last() const { return size() > 0 ? *tree_->rbegin() : nullptr; }

IndexNode* Index::find(const IndexProbe& probe) const {
  if (!tree_ || tree_->empty()) return nullptr;
  IndexNode*& recent = tree_->recent;
  if (tree_->isAt(recent, probe)) return recent;
  const Order& before = tree_->key_comp();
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
  if (before(*tree_->rbegin(), probe)) return nullptr;
  IndexNode* const node = tree_->nodeAt(tree_->find(probe));
  if (node) recent = node;
  return node;
}

IndexNode* Index::atOrAfter(const IndexProbe& probe) const {
  return tree_ ? tree_->nodeAt(tree_->lower_bound(probe)) : nullptr;
}

IndexNode* Index::after(const IndexProbe& probe) const {
  if (!tree_) return nullptr;
  const Order& before = tree_->key_comp();
  if (tree_->gapChanges == tree_->changes &&
      (!tree_->gapBefore || !before(probe, tree_->gapBefore)) &&
      (!tree_->gapAfter || before(probe, tree_->gapAfter))) {
    return tree_->gapAfter;
  }
  return tree_->nodeAt(tree_->upper_bound(probe));
}

void Index::insert(const IndexProbe& probe, IndexNode* node) {
  if (!tree_) tree_ = new Tree(Order{probe.less});
  node->rank = probe.rank;
  ++tree_->changes;
  const auto at = tree_->insert(tree_->end(), node);
  // Stepping on from the last node would climb the whole tree to find nothing.
  node->next = *tree_->rbegin() == node ? nullptr : tree_->nodeAt(std::next(at));
  if (at != tree_->begin()) (*std::prev(at))->next = node;
}

void Index::erase(IndexNode* node) {
  // A collection is emptied from its first node on, which needs no search.
  const auto at = *tree_->begin() == node ? tree_->begin() : tree_->find(node);
  IndexNode* const previous = at == tree_->begin() ? nullptr : *std::prev(at);
  if (previous) previous->next = node->next;
  if (tree_->recent == node) tree_->recent = node->next;
  tree_->erase(at);
  tree_->gapChanges = ++tree_->changes;
  tree_->gapBefore = previous;
  tree_->gapAfter = node->next;
  ++erasures_;
  delete node;
}

}  // namespace Mox::detail
