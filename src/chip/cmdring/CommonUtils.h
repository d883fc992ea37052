#pragma once

#include "vorn/CmdRing.h"
#include "vorn/Status.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// Puts a batch on a ring, unless it is empty, and returns the number of its records. The ring's
/// `enqueueVersion` then identifies it.
U32 cmdBatchEnqHelper(const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                      const Mox::Ptr<SchanAccel::SchanCmds>& batch);

/// A FAP that the status does not list counts as an Arad.
FapMaskType getFapMaskTypeHelper(const Mox::Ptr<const Status>& status, U16 fapId);
ChipType getChipTypeHelper(const Mox::Ptr<const Status>& status, U16 fapId);

/// Null when the object is not the shared state.
Mox::Ptr<AradAclCommonData> dynamic_cast_aacd(const Mox::Ptr<Mox::PtrInterface>& object);

MOX_ENUM(DbDirection, U32, ingress = 0, egress = 1);

/// The stage whose action format the database has. The IPv6 egress ACLs are looked up at ingress.
DbDirection getDbDirection(AradTcam::Database db);

/// The bits of one action word.
U8 getActionBankSize(FapType fapType);

/// Whether the ingress lookup's result can take part in the egress lookup. The first Arad revision
/// and an unknown one cannot.
bool cascadedLookupSupported(const FapRevision& revision);

// The encoded destinations of the reserved FECs. They lie at the end of the FEC table of the
// system's oldest FAP, whichever FAP is being programmed.
U32 l3BcastFecIndexForFap(const Mox::Ptr<const AradAclCommonData>& aacd);
U32 defaultFecIndexForFap(const Mox::Ptr<const AradAclCommonData>& aacd);
U32 receiveFecIndexForFap(const Mox::Ptr<const AradAclCommonData>& aacd);
U32 receiveL2FecIndexForFap(const Mox::Ptr<const AradAclCommonData>& aacd);
U32 ipBcastFecIndexForFap(const Mox::Ptr<const AradAclCommonData>& aacd);

}  // namespace Hardware::Vorn::AradAcl
