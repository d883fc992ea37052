#pragma once

#include <bitset>

#include "mox/Ptr.h"

namespace Hardware::Vorn::AradAcl {

/// Hands out the labels by which the L3 agent selects shared egress IPv4 router ACLs. The search
/// goes on behind the last label, so that a freed one rests for as long as possible.
class Ipv4EgressAclLabelAllocator : public Mox::PtrInterface {
 public:
  static constexpr U16 noLabel = 0;
  static constexpr U16 firstLabel = 2;
  static constexpr U16 lastLabel = 4093;

  /// `noLabel` when all are taken.
  U16 allocateAclLabel();
  void freeAclLabel(U16 pos);

  bool labelsAllocated(U16 label) const { return label <= lastLabel && allocated_[label]; }
  /// For a label that an earlier run handed out. The search does not move.
  void labelsAllocatedIs(U16 label, bool allocated) { allocated_.set(label, allocated); }

  /// Where the next search starts.
  U16 index() const { return index_; }
  void indexIs(U16 index);

 private:
  std::bitset<lastLabel + 1> allocated_;
  U16 index_ = firstLabel;
};

}  // namespace Hardware::Vorn::AradAcl
