#pragma once

// Rewrites the rules `from` up to, but without, `to` of a policy that is installed on the mask's
// one FAP. Nothing waits for the copies, and the policy's record is left alone.

#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AradAclData;

// Into the shadow. A rule keeps its counter.
void writeRangeKeys(AradAclData& aad, const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);
void writeRangeActions(AradAclData& aad, const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);

// From the shadow to the chip, a batch for each block of entries.
void copyRangeKeys(AradAclData& aad, const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);
void copyRangeActions(AradAclData& aad, const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);

}  // namespace Hardware::Vorn::AradAcl
