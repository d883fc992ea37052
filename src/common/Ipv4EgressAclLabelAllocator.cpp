/*
 * Walks a ring of labels from 2 to 4093, where 4093 is followed by 2, and marks the first free one
 * as taken.
 */
#include "common/Ipv4EgressAclLabelAllocator.h"

#include "mox/Errors.h"

namespace Hardware::Vorn::AradAcl {

U16 Ipv4EgressAclLabelAllocator::allocateAclLabel() {
  const auto next = [](U16 label) -> U16 { return label == lastLabel ? firstLabel : label + 1; };

  U16 pos = index_;
  while (labelsAllocated(pos)) {
    pos = next(pos);
    // Back at the start after a full round, so no label is free.
    if (pos == index_) return noLabel;
  }
  labelsAllocatedIs(pos, true);
  indexIs(next(pos));
  return pos;
}

void Ipv4EgressAclLabelAllocator::freeAclLabel(U16 pos) {
  ASSERT(labelsAllocated(pos));
  labelsAllocatedIs(pos, false);
}

void Ipv4EgressAclLabelAllocator::indexIs(U16 index) {
  if (index < firstLabel || index > lastLabel) {
    Mox::throwRangeException("Ipv4EgressAclLabelAllocator::index < 2 or > 4093 not allowed");
  }
  index_ = index;
}

}  // namespace Hardware::Vorn::AradAcl
