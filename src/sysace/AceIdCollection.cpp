/*
 * Keeps the stack's indexes contiguous: writes may extend it by one at either end, and a push goes
 * above the highest index.
 */
#include "sysace/AceIdCollection.h"

namespace Hardware::Vorn::AradAcl {

void AceIdCollection::aceIdIs(U32 index, U32 value) {
  if (!aceId_.empty()) {
    const U64 bottom = aceId_.begin()->key;
    const U64 top = aceId_.last()->key;
    // With indexes 5 to 9 held, 4 to 10 are accepted. The 64-bit sums keep the largest index from
    // wrapping to 0.
    if (U64{index} + 1 < bottom || index > top + 1) {
      Mox::throwRangeException("linkstack index out of range");
    }
  }
  aceId_.set(index, value);
}

U32 AceIdCollection::aceIdDel(U32 index) {
  U32 value = 0;
  aceId_.take(index, &value);
  return value;
}

void AceIdCollection::aceIdPush(U32 value) {
  const U32 index = aceId_.empty() ? 0 : aceId_.last()->key + 1;
  // Index 0 on a stack that is not empty means that the sum wrapped.
  if (index == 0 && !aceId_.empty()) Mox::throwRangeException("linkstack index space full");
  aceId_.set(index, value);
}

}  // namespace Hardware::Vorn::AradAcl
