#pragma once

// The shadow's writers that are no class's members.

#include "mox/Ptr.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradAclData;
class IntfMapping;
class TcamHwAction;
class TcamHwEntry;

/// Rebuilds a port's whole egress entry from its mapping, which all users of the entry share.
void doUpdateHwShadowOpkgv(const Mox::Ptr<AradAclCommonData>& aacd,
                           const Mox::Ptr<IntfMapping>& intfMapping);

/// Puts a built-in entry, whose key is encoded, into one of the agent's two small banks. Returns
/// whether the shadow held there, on some FAP of the mask, a valid entry other than this one: for
/// an entry that is switched on, one with another key.
bool doWriteToSmallBankHwShadow(const Mox::Ptr<AradAclCommonData>& commonData,
                                const Mox::Ptr<TcamHwEntry>& key,
                                const Mox::Ptr<TcamHwAction>& action, U16 bank, U16 entry,
                                const SchanAccel::Fapmask& fapmask, bool enable);
/// Whether the shadow holds on every FAP of the mask just what `doWriteToSmallBankHwShadow` would
/// put there.
bool smallBankHwShadowHolds(const Mox::Ptr<AradAclCommonData>& commonData,
                            const Mox::Ptr<TcamHwEntry>& key, const Mox::Ptr<TcamHwAction>& action,
                            U16 bank, U16 entry, const SchanAccel::Fapmask& fapmask, bool enable);

/// Points the action at a counter, by the fields of the ACL's direction.
void updateCounterAction(const AradAclData& aad, TcamHwAction& action, U16 counter);

}  // namespace Hardware::Vorn::AradAcl
