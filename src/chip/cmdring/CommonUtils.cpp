/*
 * Gathers small decisions that depend on the kind of FAP, along with the step that hands a batch
 * to a ring. Chip types are derived from the mask type, so the fallback to Arad in
 * `getFapMaskTypeHelper` applies to both. The reserved FECs all go through `reservedFec`, which
 * takes the table size and the encoding from the oldest FAP in the system, so each index is the
 * same for every FAP.
 */
#include "chip/cmdring/CommonUtils.h"

#include "chip/cmdring/TcamGeometry.h"
#include "common/AradAclCommonData.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAcl");

namespace {

// The reserved FECs are counted down from these sizes, so a changed size moves every one of them.
constexpr U32 aradFecs = 0x7000;
constexpr U32 jerichoFecs = 0x1F000;
constexpr U32 qumranAxFecs = 0xF000;

U32 fecTableSize(const Mox::Ptr<const Status>& vornStatus) {
  const FapType oldest = vornStatus->oldestFapInSystem();
  // Without revisions the FAP type alone decides, and just Jericho and Arad are accepted. The
  // Qumran AX size can be reached only through the revision.
  if (!vornStatus->useFapRevision()) {
    if (oldest == FapType::jericho) return jerichoFecs;
    ASSERT_AS("vornStatus->oldestFapInSystem() == Hardware::Vorn::fapTypeArad_",
              oldest == FapType::arad);
    return aradFecs;
  }
  const FapRevMajor major = maybeGetFapRevMajorFromFapType(vornStatus, oldest);
  ASSERT_AS("fapRevMajor != Hardware::Vorn::majorUnknown_", major != FapRevMajor::majorUnknown);
  if (major == FapRevMajor::arad || major == FapRevMajor::aradPlus) return aradFecs;
  if (major == FapRevMajor::jericho || major == FapRevMajor::jerichoPlus) return jerichoFecs;
  ASSERT_AS("false", major == FapRevMajor::qumranAx);
  return qumranAxFecs;
}

// With an Arad as the oldest FAP, a distance of 1 gives 0x7000 - 1 = 0x6FFF. The callers'
// distances must stay distinct, or two purposes would share one FEC.
U32 reservedFec(const AradAclCommonData& aacd, U32 belowTableSize) {
  const Mox::Ptr<const Status> status = aacd.hwVornStatus();
  const DestinationId fec{fecTableSize(status) - belowTableSize, DestinationType::fec};
  return fec.encodedDestId(status->oldestFapInSystem());
}

}  // namespace

bool cascadedLookupSupported(const FapRevision& revision) {
  constexpr FapRevision unknown{}, firstArad{FapRevMajor::arad, 1};
  // These two leave before the assertion, so an unknown revision gives false and does not stop the
  // agent.
  if (revision == unknown || revision == firstArad) return false;
  ASSERT_AS(
      "fapIter->isFapRevArad() || fapIter->isFapRevAradPlus() || fapIter->isFapRevJericho() || "
      "fapIter->isFapRevJerichoPlus() || fapIter->isFapRevQumranAx()",
      revision.major >= FapRevMajor::arad && revision.major <= FapRevMajor::qumranAx);
  return true;
}

U32 cmdBatchEnqHelper(const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                      const Mox::Ptr<SchanAccel::SchanCmds>& batch) {
  // The count is taken before the batch is handed over, and it is the caller's sign of what
  // happened: 0 means that nothing was enqueued and no completion will follow.
  const U32 records = batch->cmds();
  TRACE(8, " Num cmds ", records);
  if (records > 0) {
    ring->doCmdBatchEnq(batch);
    // The doorbell comes after the enqueue, so the records are on the ring by the time it is rung.
    // One ring covers the whole batch.
    ring->doorbellInc();
  }
  return records;
}

FapMaskType getFapMaskTypeHelper(const Mox::Ptr<const Status>& status, U16 fapId) {
  const FapMaskType maskType = getFapMaskType(status, fapId);
  return maskType == FapMaskType::none ? FapMaskType::arad : maskType;
}

ChipType getChipTypeHelper(const Mox::Ptr<const Status>& status, U16 fapId) {
  return getChipTypeFromFapMaskType(getFapMaskTypeHelper(status, fapId));
}

Mox::Ptr<AradAclCommonData> dynamic_cast_aacd(const Mox::Ptr<Mox::PtrInterface>& object) {
  return Mox::dynamicCast<AradAclCommonData>(object);
}

DbDirection getDbDirection(AradTcam::Database db) {
  const bool egress = db == AradTcam::dbEgressSystem || db == AradTcam::dbIpEgressAcl;
  // Any database not named above counts as ingress, so a new egress database has to be added
  // there.
  return egress ? DbDirection::egress : DbDirection::ingress;
}

U8 getActionBankSize(FapType fapType) {
  // Every type other than Jericho gets the Arad width.
  return fapType == FapType::jericho ? jerichoActionBits : aradActionBits;
}

U32 l3BcastFecIndexForFap(const Mox::Ptr<const AradAclCommonData>& aacd) {
  return reservedFec(*aacd, 0);
}

U32 defaultFecIndexForFap(const Mox::Ptr<const AradAclCommonData>& aacd) {
  return reservedFec(*aacd, 1);
}

U32 receiveFecIndexForFap(const Mox::Ptr<const AradAclCommonData>& aacd) {
  return reservedFec(*aacd, 2);
}

U32 receiveL2FecIndexForFap(const Mox::Ptr<const AradAclCommonData>& aacd) {
  return reservedFec(*aacd, 4);
}

U32 ipBcastFecIndexForFap(const Mox::Ptr<const AradAclCommonData>& aacd) {
  return reservedFec(*aacd, 5);
}

}  // namespace Hardware::Vorn::AradAcl
