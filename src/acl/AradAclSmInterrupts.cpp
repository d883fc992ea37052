// A bit that has flipped in a chip is mended by copying the shadow over all of that chip's tables.

#include "acl/AradAclSm.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entrymgr/BankMap.h"
#include "shadow/TableCopies.h"
#include "sysace/AradVxlanSystemAceSm.h"
#include "trace/Trace.h"
#include "vorn/Interrupts.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

void AradAclSm::handleInterrupt(const ::Vorn::Interrupts::VornInterruptData& interrupt) {
  TRACE(5, " ", interrupt);
  // The restore ends with the same copies.
  if (aacd()->aradAclDataBlockIntf()->restoringFromHwShadow()) return;
  if (aacd()->agentInterruptData()->interruptLastReportedTime(interrupt) == 0) return;
  TRACE(0, " Handling bitflip for fap ", interrupt.fapName, " intrId ", interrupt.interruptId,
        " by dumping AradAclSm Tables");
  FAST_TRACE(0, " Handling bitflip for fap ", interrupt.fapName, " intrId ", interrupt.interruptId,
             " by dumping AradAclSm Tables");

  const FapId fapId = aacd()->fapId(interrupt.fapName);
  if (fapId != FapId::null) copyShadowToFap(fapId);
}

void AradAclSm::copyShadowToFap(FapId fapId) {
  const Fapmask fapmask = Fapmask::of(fapId);
  const auto bankMap = banksUsed(/*store=*/false)->perFapBankMap(fapId);
  if (bankMap && bankMap->bankCount() != 0) updateHwBanksAndSelectors(fapmask, bankMap);
  updateHwProfilesAndSmallBanks(fapmask);
}

void AradAclSm::updateHwBanksAndSelectors(const Fapmask& fapmask,
                                          const Mox::Ptr<VornAclBankMap>& bankMap) {
  // The copies read the shadow as they reach the chip, so they bring along what is written to it
  // meanwhile. Keys first: an entry that is switched off goes before the meter profile that its
  // policer selects. The meter tables come before the actions: an entry that is switched on acts
  // only once its action is in, and then finds its policer's selection and profile.
  VornAclTcamIface::tcamIface()->updateHwTcamEntries(fapmask, bankMap);
  TableCopies::updateHwPolicerProfileEntries(*aacd(), fapmask);
  VornAclTcamIface::tcamIface()->updateHwTcamActionEntries(fapmask, bankMap);
  TableCopies::updateHwIpkgv(*aacd(), fapmask);
  TableCopies::updateHwOpkgv(*aacd(), fapmask);
  TableCopies::updateHwVsiConfig(*aacd(), fapmask);
  TableCopies::updateHwL4OpsTable(*aacd(), fapmask);
}

void AradAclSm::updateHwProfilesAndSmallBanks(const Fapmask& fapmask, bool pmfProfiles, bool warm) {
  if (pmfProfiles) TableCopies::updateHwPmfProfile(*aacd(), fapmask);
  TableCopies::updateHwPtcProfile(*aacd(), fapmask);
  // The copies read the shadow as they reach the chips, so they may bring an entry that the
  // system ACEs are still writing on their own ring. Actions first: an entry that is switched on
  // gets its action before its key, and one that is switched off keeps its action. An entry whose
  // action changes while it stays valid would take its two action words one record after the
  // other: the VXLAN machine writes those through a copy of the entry, and a warm start leaves its
  // places to it.
  const auto leftOut =
      warm ? AradVxlanSystemAceSm::placesInSystemBank() : VornAclTcamIface::Places{};
  VornAclTcamIface::tcamIface()->updateHwSmallBankTcamActionEntries(fapmask, leftOut);
  VornAclTcamIface::tcamIface()->updateHwSmallBankTcamEntries(fapmask, leftOut);
  TableCopies::updateHwPolicerProfileEntries(*aacd(), fapmask);
}

}  // namespace Hardware::Vorn::AradAcl
