// For tests: making the chips, or an ACL's record, differ from what they should hold.

#include "acl/AradAclSm.h"
#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "chip/cmdring/TcamCmds.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "compile/TcamHwEntry.h"
#include "entries/AradAclData.h"
#include "model/Constants.h"
#include "model/PortProfiles.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"

// Puts wrong values in place so that tests can see whether the checks notice them. tamperHwEntry
// has a Tamperer build a batch for one table on one FAP and hands it to the command ring; outside
// simulation it throws. tamperAclState instead changes the state in the ACL's record in the
// shadow, sends no command and does not ask for simulation.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using Batch = Mox::Ptr<SchanAccel::SchanCmds>;

const Mox::OperationRegistration operations[] = {
    {"tamperHwEntry", &AradAclSm::tamperHwEntry},
    {"tamperAclState", &AradAclData::tamperAclState},
};

// The value is 20 one bits, which is exactly the width given below.
constexpr U32 wrongAction = 0xfffff;
constexpr U8 wrongActionWidth = 20;
constexpr U16 wrongL4Port = 0xaa65;
constexpr U64 wrongKeyGenVar = 0x3c;

/// Builds the batches that spoil one place on one FAP.
struct Tamperer {
  Mox::Ptr<AradAclCommonData> aacd;
  FapId fapId;
  U8 bank;
  U16 offset;

  /// Null for a table that does not exist.
  Batch batchFor(U8 table) const {
    // These tables take an 8-bit index, so a larger offset is cut: 0x0102 becomes 2. The profile
    // and VSI cases pass the full offset.
    const U8 index = static_cast<U8>(offset);
    switch (table) {
      case HwTables::tcamEntriesAndAction:
        return entryAndActions();
      case HwTables::tcamActionHits:
        return hitBits();
      case HwTables::l4ops:
        // All four numbers of the range get the same port value.
        return single<L4opsCmds, L4opsCmd>(
            index, L4Range(wrongL4Port, wrongL4Port, wrongL4Port, wrongL4Port));
      case HwTables::ipkgv:
        return single<TcamPkgvCmds, InPortKeyWriteCmd>(index, wrongKeyGenVar, aacd->hwShadow());
      case HwTables::opkgv:
        return single<TcamPkgvCmds, OutPortKeyWriteCmd>(index, nullptr, aacd);
      case HwTables::pmfProfile:
        // Here the bank number is taken as the profile to write.
        return single<TcamPmfProfileCmds, PmfProfileCmd>(PmfProfile(bank), offset,
                                                         aacd->hwShadow());
      case HwTables::vsiConfig:
        return single<TcamPkgvCmds, VsiProfileCmd>(VsiProfile::max, offset);
      default:
        return nullptr;
    }
  }

  Batch entryAndActions() const {
    const Batch batch = Mox::make<TcamSystemCmds>(static_cast<U8>(offset), true);
    // The key is laid out for the IPv6 port ACL database, whatever the bank holds, and is marked
    // valid so that it looks like an entry in use.
    const auto key = Mox::make<TcamHwEntry>(aacd->getDbInfo(AradTcam::dbIp6Pacl, fapId));
    key->validIs(true);
    // The mask is queued before the value, and the actions follow the key.
    for (bool mask : {true, false})
      add<TcamEntryCmd>(batch, bank, offset, key, mask, writeWriteCmd);
    for (U8 i = 0; i < actionBanksPerBank; ++i) {
      add<TcamActionCmd>(batch, actionBank(i), offset, wrongAction, /*actionReadCmd=*/false,
                         wrongActionWidth);
    }
    return batch;
  }

  Batch hitBits() const {
    const Batch batch = Mox::make<TcamSystemCmds>(static_cast<U8>(offset), true);
    for (U8 i = 0; i < actionBanksPerBank; ++i) {
      add<TcamActionHitCmd>(batch, actionBank(i), offset, /*actionHitRead=*/false);
    }
    return batch;
  }

  /// Saturates, so that the record refuses a bank that is too high instead of wrapping it.
  U8 actionBank(U8 which) const { return std::min(actionBanksPerBank * bank + which, 0xFF); }

  // Each command starts with a mask of just this FAP and the chip status; the remaining arguments
  // are passed on to the record's constructor as they are.
  template <class Record, class... Args>
  void add(const Batch& batch, const Args&... args) const {
    batch->cmdEnq(Mox::make<Record>(SchanAccel::Fapmask::of(fapId), aacd->hwVornStatus(), args...));
  }

  template <class Kind, class Record, class... Args>
  Batch single(const Args&... args) const {
    const Batch batch = Mox::make<Kind>();
    add<Record>(batch, args...);
    return batch;
  }
};

}  // namespace

void AradAclSm::tamperHwEntry(U8 table, const Mox::String8& fapName, U8 bank, U16 offset) {
  TRACE(5, " table ", table, " fap ", fapName, " bank ", bank, " offset ", offset);
  if (!Env::simulation()) {
    throw Mox::NoImplementationException("tamperHwEntry works in simulation only");
  }
  const FapId fapId = aacd()->fapId(fapName);
  // An unknown FAP name is ignored without an error, and so is a table number for which batchFor
  // returns null.
  if (fapId == FapId::null) return;
  if (const Batch batch = Tamperer{aacd(), fapId, bank, offset}.batchFor(table)) {
    cmdBatchEnqHelper(aacd()->cmdRingConfig(), batch);
  }
}

void AradAclData::tamperAclState(const SchanAccel::Fapmask& fapmask, U8 aclstate) {
  TRACE(5, " fapMask ", fapmask, " changing acl state to ", aclstate);
  for (FapId fapId : fapmask) {
    // The record has places for maxFaps FAPs. The loop ends at the first id beyond them, which
    // relies on the mask giving its ids in ascending order.
    if (fapId >= maxFaps) break;
    hwShadow()->aclInfoAclStateIs(fapId, aclInfoIndex_, AclInfoState{aclstate});
  }
}

}  // namespace Hardware::Vorn::AradAcl
