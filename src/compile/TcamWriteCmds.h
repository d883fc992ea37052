#pragma once

#include "mox/Ptr.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class TcamHwAction;
class TcamHwEntry;
class TcamSystemCmds;

/// The commands that write one 160-bit entry and its action at a fixed place on the FAPs; for a
/// small bank the shadow is written too. The caller enqueues the list.
///
/// `key` must be freshly compiled: it gets its prefix, is encoded and takes `enable` as its valid
/// bit.
Mox::Ptr<TcamSystemCmds> doCreateTcamWriteCmds(const Mox::Ptr<AradAclCommonData>& commonData,
                                               const Mox::Ptr<TcamHwEntry>& key,
                                               const Mox::Ptr<TcamHwAction>& action, U16 bank,
                                               U16 entryNo, const SchanAccel::Fapmask& fapmask,
                                               bool enable);

}  // namespace Hardware::Vorn::AradAcl
