#pragma once

#include <cstddef>

#include "mox/Types.h"

namespace Mox::detail {

/// What every collection entry starts with.
struct IndexNode {
  virtual ~IndexNode() = default;

  U64 rank = 0;
  const void* key = nullptr;
  IndexNode* next = nullptr;
};

/// A place in an index: ordered by `rank`, and within one rank by `less`.
struct IndexProbe {
  U64 rank;
  const void* key;
  bool (*less)(const void* a, const void* b);  ///< Null when the rank says it all.
};

/// The sorted storage behind every collection. It knows nothing of key and value types, so the
/// search tree is compiled once and not once per attribute. It owns its nodes.
class Index {
 public:
  Index() = default;
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index();

  size_t size() const;
  IndexNode* first() const;
  IndexNode* last() const;
  IndexNode* find(const IndexProbe& probe) const;
  IndexNode* atOrAfter(const IndexProbe& probe) const;
  IndexNode* after(const IndexProbe& probe) const;

  /// Takes `node`, whose place `probe` must be free.
  void insert(const IndexProbe& probe, IndexNode* node);
  /// Unlinks and deletes `node`.
  void erase(IndexNode* node);

  /// Changes whenever a node goes, which tells a walk that its own may have.
  U32 erasures() const { return erasures_; }

 private:
  struct Tree;

  Tree* tree_ = nullptr;  ///< Made on demand: most collections stay empty.
  U32 erasures_ = 0;
};

}  // namespace Mox::detail
