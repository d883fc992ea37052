#pragma once

#include "mox/Attributes.h"
#include "vorn/Ids.h"

namespace Hardware::Vorn::AradAcl {

/// A stack of one FAP's free ACE ids, each under an index. What is absent reads as 0.
class AceIdCollection : public Mox::PtrInterface {
 public:
  explicit AceIdCollection(FapId fapId) : fapId_(fapId) {}

  MOX_CONST(FapId, fapId);

  U32 aceId(U32 index) const { return aceId_.get(index); }
  /// Throws a range error for an index that is neither within the stack nor next to one of its
  /// ends.
  void aceIdIs(U32 index, U32 value);
  U32 aceIdDel(U32 index);
  void aceIdDelAll() { aceId_.clear(); }

  void aceIdPush(U32 value);
  U32 aceIdPop() { return aceId_.empty() ? 0 : aceIdDel(aceId_.last()->key); }

 private:
  Mox::OrderedMap<U32, U32> aceId_;
};

}  // namespace Hardware::Vorn::AradAcl
