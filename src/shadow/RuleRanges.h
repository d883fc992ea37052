#pragma once

// Rewrites the rules `from` up to, but without, `to` of a policy that is installed on the mask's
// one FAP. Nothing waits for the copies, and the policy's record is left alone.

#include <vector>

#include "mox/Ptr.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AradAclData;
class EntryBlock;
class Entries;

/// The part of each block that the rules `ruleStart` up to, but without, `ruleEnd` take, in block
/// order: the first starts at the range's first rule, the others at their block's start.
std::vector<Mox::Ptr<EntryBlock>> rangeChunks(const Entries& entries, U32 ruleStart, U32 ruleEnd);

// Into the shadow. A rule keeps its counter.
void writeRangeKeys(AradAclData& aad, const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);
void writeRangeActions(AradAclData& aad, const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);

// From the shadow to the chip, a batch for each block of entries.
void copyRangeKeys(AradAclData& aad, const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);
/// The action banks from the first on with `lowFirst` (`TcamCopier::copyActions`).
void copyRangeActions(AradAclData& aad, const SchanAccel::Fapmask& cmdmask, U32 from, U32 to,
                      bool lowFirst = false);

}  // namespace Hardware::Vorn::AradAcl
