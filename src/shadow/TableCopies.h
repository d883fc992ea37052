#pragma once

// Each of these has the FAPs of the mask copy one whole table out of the shadow. A copy lifts the
// blocks in that table, which the shadow never holds.

#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

namespace TableCopies {

void updateHwIpkgv(const AradAclCommonData& aacd, const SchanAccel::Fapmask& cmdmask);
void updateHwOpkgv(const AradAclCommonData& aacd, const SchanAccel::Fapmask& cmdmask);
void updateHwVsiConfig(const AradAclCommonData& aacd, const SchanAccel::Fapmask& cmdmask);
void updateHwL4OpsTable(const AradAclCommonData& aacd, const SchanAccel::Fapmask& cmdmask);
void updateHwPolicerProfileEntries(const AradAclCommonData& aacd,
                                   const SchanAccel::Fapmask& cmdmask);
void updateHwPmfProfile(const AradAclCommonData& aacd, const SchanAccel::Fapmask& cmdmask);
void updateHwPtcProfile(const AradAclCommonData& aacd, const SchanAccel::Fapmask& cmdmask);

/// Writes a row of the L4 operations table into the shadow, and nothing to the chips.
void updateHwShadowL4OpsTable(const AradAclCommonData& aacd, U8 rowNo);

}  // namespace TableCopies
}  // namespace Hardware::Vorn::AradAcl
