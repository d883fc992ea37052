/*
 * Queues bulk commands that have the chips fetch whole tables from the shadow by DMA. Tables that
 * the shadow keeps for each FAP go out in batches for one FAP, since the source address differs;
 * the L4 operations table is one for all, so a single batch serves the whole mask. The functions
 * return once the batches are queued. The last function works the other way round: it fills a
 * shadow row, which a later table copy takes to the chips.
 */
#include "shadow/TableCopies.h"

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "common/AradAclCommonData.h"
#include "compile/L4OpsTable.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl::TableCopies {
namespace {

using SchanAccel::Fapmask;
using ShadowFormat::fapPorts;

// Longer tables are split into records of this size. The loops below ask for full records even at
// the end, so those tables' sizes have to be multiples of it: 4096 entries would take records at 0
// and 2048.
constexpr U32 maxEntriesPerRecord = 2048;

/// A batch of bulk records that read from the shadow.
class CopyBatch {
 public:
  CopyBatch(const AradAclCommonData& aacd, const Fapmask& fapmask)
      : aacd_(aacd), fapmask_(fapmask) {}
  CopyBatch(const AradAclCommonData& aacd, FapId fapId) : CopyBatch(aacd, Fapmask::of(fapId)) {}

  // `source` has to point into the shadow, as `getDmaAddress` translates it. The record carries
  // that address and not the entries. `flags` go on to the record's constructor as its last
  // arguments.
  template <class Record, class... Flags>
  CopyBatch& add(U32 offset, const void* source, U32 entries, Flags... flags) {
    batch_->cmdEnq(Mox::make<Record>(fapmask_, aacd_.hwVornStatus(), offset,
                                     aacd_.hwShadow()->getDmaAddress(source), entries, flags...));
    return *this;
  }

  void enqueue() { cmdBatchEnqHelper(aacd_.cmdRingConfig(), batch_); }

 private:
  const AradAclCommonData& aacd_;
  Fapmask fapmask_;
  Mox::Ptr<TcamBulkCmds> batch_ = Mox::make<TcamBulkCmds>();
};

// `image` is the `HwShadow` member that gives the address of a FAP's entry; asking for entry 0
// gives the start of its table.
template <class Record, class Image>
void copyPortTable(const AradAclCommonData& aacd, const Fapmask& cmdmask, Image image) {
  for (FapId fapId : cmdmask) {
    CopyBatch(aacd, fapId).add<Record>(0, (*aacd.hwShadow().*image)(fapId, 0), fapPorts).enqueue();
  }
}

}  // namespace

void updateHwIpkgv(const AradAclCommonData& aacd, const Fapmask& cmdmask) {
  TRACE(5, " cmdmask: ", cmdmask);
  copyPortTable<TcamBulkIpkgvCmd>(aacd, cmdmask, &HwShadow::ipkgvPtr);
}

void updateHwOpkgv(const AradAclCommonData& aacd, const Fapmask& cmdmask) {
  TRACE(5, " cmdmask: ", cmdmask);
  copyPortTable<TcamBulkOpkgvCmd>(aacd, cmdmask, &HwShadow::opkgvPtr);
}

void updateHwPmfProfile(const AradAclCommonData& aacd, const Fapmask& cmdmask) {
  TRACE(5, " cmdmask: ", cmdmask);
  copyPortTable<TcamBulkTableCmd<readPmfProfile>>(aacd, cmdmask, &HwShadow::pmfProfilePtr);
}

void updateHwPtcProfile(const AradAclCommonData& aacd, const Fapmask& cmdmask) {
  TRACE(5, " cmdmask: ", cmdmask);
  copyPortTable<TcamBulkTableCmd<readPtcProfile>>(aacd, cmdmask, &HwShadow::ptcProfilePtr);
}

void updateHwVsiConfig(const AradAclCommonData& aacd, const Fapmask& cmdmask) {
  TRACE(5, " cmdmask: ", cmdmask);
  const HwShadow& shadow = *aacd.hwShadow();
  for (FapId fapId : cmdmask) {
    CopyBatch batch(aacd, fapId);
    // All records of a FAP share one batch here, while the policer map below queues a batch for
    // each record.
    for (U32 vsi = 0; vsi < ShadowFormat::vlans; vsi += maxEntriesPerRecord) {
      batch.add<TcamBulkVsiLowCfg2Cmd>(vsi, shadow.vsiConfigPtr(fapId, vsi), maxEntriesPerRecord);
    }
    batch.enqueue();
  }
}

void updateHwPolicerProfileEntries(const AradAclCommonData& aacd, const Fapmask& cmdmask) {
  TRACE(5);
  constexpr U32 firstProfile = 1;  // Profile 0 is not the agent's.
  const HwShadow& shadow = *aacd.hwShadow();
  for (FapId fapId : cmdmask) {
    for (U32 group = 0; group < ShadowFormat::policerMapEntries; group += maxEntriesPerRecord) {
      CopyBatch(aacd, fapId)
          .add<TcamBulkPolicerIndexCmd>(group, shadow.policerToProfileMapPtr(fapId, group),
                                        maxEntriesPerRecord)
          .enqueue();
    }
    CopyBatch profiles(aacd, fapId);
    // Both passes read the same shadow entries and differ only in `cfgCopy`. The count leaves out
    // the skipped profile, so that the copy stops at the table's end: of 8 profiles it would take
    // 7, from 1 to 7.
    for (bool cfgCopy : {false, true}) {
      profiles.add<TcamBulkPolicerProfileCmd>(firstProfile,
                                              shadow.profileInfoPtr(fapId, firstProfile),
                                              ShadowFormat::meterProfiles - firstProfile, cfgCopy);
    }
    profiles.enqueue();
  }
}

void updateHwL4OpsTable(const AradAclCommonData& aacd, const Fapmask& cmdmask) {
  TRACE(5, " cmdmask ", cmdmask);
  // `l4OpsPtr` takes no FAP, so every FAP of the mask reads the same rows.
  CopyBatch(aacd, cmdmask)
      .add<TcamBulkL4OpsCmd>(0, aacd.hwShadow()->l4OpsPtr(0), ShadowFormat::l4OpsRows)
      .enqueue();
}

void updateHwShadowL4OpsTable(const AradAclCommonData& aacd, U8 rowNo) {
  TRACE(5, " row no ", rowNo);
  // The row has to exist in `l4Values` already; a missing one trips the assertion before the
  // shadow is touched.
  const auto row = aacd.l4Values()->row(rowNo);
  ASSERT(row);
  TRACE(5, " rowNo=", rowNo, " value=0x", Mox::Hex{row->l4Range().value});
  aacd.hwShadow()->l4OpsIs(rowNo, row->l4Range().value);
}

}  // namespace Hardware::Vorn::AradAcl::TableCopies
