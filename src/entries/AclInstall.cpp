// The order in which an ACL's entries reach one FAP, and leave it.

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/TcamCmds.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entrymgr/EntryRequest.h"
#include "shadow/TcamImages.h"
#include "shadow/restore/RebuiltPlaces.h"
#include "trace/Trace.h"

// Puts one ACL's entries onto a FAP, or takes them off, as a sequence of virtual steps that first
// bring the shadow up to date and then queue the ring commands. An install may also send the
// action words ahead of the keys, which a set of placement checks decides from where the new
// entries lie relative to retired or restored ones. Removal has paths of its own for versions kept
// from the chips and for FAPs that are not active. Below these, the functions for a single TCAM
// place build a key and an action and hand both to one shared routine, which queues them as one
// batch.
TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

using SchanAccel::Fapmask;

// State such as actionsAheadOnce_ and the retired places is kept by FAP id, so a mask must name
// exactly one; begin() on a wider mask would pick one and ignore the rest.
FapId onlyFap(const Fapmask& cmdmask) {
  ASSERT(cmdmask.fapIds() == 1);
  return *cmdmask.begin();
}

}  // namespace

/// Runs one of the virtual steps, and leaves the calling function unless it succeeds.
#define RUN_STEP(step, ...)                                          \
  if (const VornAclStatus sas = step(__VA_ARGS__); sas != success) { \
    TRACE(5, "   " #step " failed");                                 \
    return sas;                                                      \
  }                                                                  \
  static_assert(true)

// The chip reads the shadow by DMA when the batch runs, so the shadow is written first.
VornAclStatus AradAclData::installHwEntries(const Fapmask& cmdmask,
                                            const FapPortInfo& fapPortInfo) {
  TRACE(5, " acl=", key_, " cmdmask=", cmdmask, " fapPortInfo=", fapPortInfo);
  ASSERT(ruleInfos());
  // A failure in one of these three shadow steps returns before the key and action steps below,
  // and leaves a mark in actionsAheadOnce_ for the next attempt.
  RUN_STEP(updateHwShadowAclInfo, cmdmask, fapPortInfo);
  RUN_STEP(updateHwShadowTcamEntries, cmdmask, fapPortInfo, true, nullptr);
  RUN_STEP(updateHwShadowTcamActionEntries, cmdmask, fapPortInfo, true, nullptr);
  // The erase stands first because it also uses up the mark: behind another condition,
  // short-circuiting could skip it and the mark would last into a later install. heldEntriesFor
  // and eraseRestoredFirst set it.
  if (actionsAheadOnce_.erase(onlyFap(cmdmask)) || writesActionsAhead(onlyFap(cmdmask)) ||
      liesBeforeRetired(cmdmask, fapPortInfo) ||
      (feature_ != featureAcl && liesAfterRestoredEntries(cmdmask, fapPortInfo))) {
    // This comes in addition to the action step below. Without it, a key that goes live in a
    // reused place could match while the old action words are still there.
    copyActionsAhead(cmdmask, fapPortInfo);
  }
  // A QoS or control-plane entry found before the policer that it names would police by no
  // profile.
  const bool policersFirst = feature_ == featureQos || feature_ == featurePdp;
  if (policersFirst) {
    RUN_STEP(updateHwPolicer, cmdmask, fapPortInfo, true);
  }
  RUN_STEP(updateHwTcamEntries, cmdmask, fapPortInfo, true);
  RUN_STEP(updateHwTcamActionEntries, cmdmask, fapPortInfo, true);
  if (!policersFirst) {
    RUN_STEP(updateHwPolicer, cmdmask, fapPortInfo, true);
  }
  // Behind the new entries on the ring.
  if (aacd_->egressIp6EntriesPastRestore) eraseHeldPastRestore(onlyFap(cmdmask));
  return success;
}

// For featureAcl only the built-in VXLAN MAC ACL qualifies, judged by its first rule; nofRules_ is
// tested before ruleInfo(0) is read. Other features qualify as soon as they have a retired or
// other version to be placed after.
bool AradAclData::writesActionsAhead(FapId fapId) const {
  if (feature_ != featureAcl) return placeAfterRetired(fapId) || placeAfterOther(fapId);
  return isVxlanPembMacAcl() && nofRules_ &&
         !ruleInfo(0)->action()->field(AradTcam::TcamAction::vxlanSnoop);
}

bool AradAclData::liesBeforeRetired(const Fapmask& cmdmask, const FapPortInfo& fapPortInfo) const {
  const auto place = placeAfterRetired(onlyFap(cmdmask));
  const auto reply = place ? replyToWrite(cmdmask, fapPortInfo) : nullptr;
  // Only the lowest block counts: with blocks at 40 and 90 and a retired place of 60, 40 < 60
  // gives true, as packets would find part of the new version before the old one.
  return reply && reply->entries()->entry().begin()->key < *place;
}

bool AradAclData::liesAfterRestoredEntries(const Fapmask& cmdmask,
                                           const FapPortInfo& fapPortInfo) const {
  // A unit that a warm start builds anew, and that changed meanwhile, after the restored entries
  // or apart from them.
  const auto& places = aacd_->rebuiltPlaces();
  if (!places) return false;
  const auto reply = replyToWrite(cmdmask, fapPortInfo);
  const auto beside = reply ? entryReq_->placeBeside(reply->id()) : std::nullopt;
  // A request filed without a place beside other entries gives false here, as does a reply that
  // holds no entries.
  if (!beside || !reply->entries() || !reply->entries()->entrys()) return false;
  // With a place beside of 100, a first block at 120 is enough; one at 80 counts only if the run
  // overlaps no restored entries.
  return reply->entries()->entry().begin()->key > *beside ||
         !places->overlaps(reply->fapId(), requestDb(reply->fapId()), *reply->entries());
}

// Returns no status: with no reply or no entries it does nothing, and the install goes on.
void AradAclData::copyActionsAhead(const Fapmask& cmdmask, const FapPortInfo& fapPortInfo) {
  const auto reply = replyToWrite(cmdmask, fapPortInfo);
  if (!reply || !reply->entries()) return;
  const TcamCopier copier(*aacd_, onlyFap(cmdmask), dbType_, this);
  for (const auto& [place, block] : reply->entries()->entry()) copier.copyActions(*block, false);
}

VornAclStatus AradAclData::installInvalidHwEntries(const Fapmask& cmdmask,
                                                   const FapPortInfo& fapPortInfo) {
  TRACE(5, " acl=", key_, " cmdmask=", cmdmask, " fapPortInfo=", fapPortInfo);
  if (keepsChipEntries()) {
    // A version kept from the chips has no rules to erase by: what it holds goes whole.
    const auto fap = fapInfo(fapPortInfo.fapId);
    if (fap && fap->rep() && fap->rep()->entries()) {
      eraseRetiredEntries(fapPortInfo.fapId, fap->rep()->entries());
    }
    return success;
  }
  // A version kept from before a restart has entries but no rules.
  if (!nofRules_ && !restoringFromHwShadow_ && !heldRestored_) return success;
  RUN_STEP(updateHwShadowTcamEntries, cmdmask, fapPortInfo, false, nullptr);
  RUN_STEP(updateHwShadowTcamActionEntries, cmdmask, fapPortInfo, false, nullptr);
  // With a cmdmask of FAP 3 and active FAPs 1 and 2 the intersection is empty: the shadow is
  // cleared, but no TCAM commands are queued.
  if ((cmdmask & aacd_->activeFapMask()).empty()) {
    removeFromHwShadowAclInfo(onlyFap(cmdmask));
    return success;
  }
  RUN_STEP(updateHwTcamActionEntries, cmdmask, fapPortInfo, false);
  RUN_STEP(updateHwTcamEntries, cmdmask, fapPortInfo, false);
  return success;
}

#undef RUN_STEP

// Does nothing for a FAP that is inactive or has no entries.
void AradAclData::eraseKeysFirst(FapId fapId) {
  const auto fap = fapInfo(fapId);
  if (!fap || !fap->rep() || !fap->rep()->entries() || !aacd_->activeFapMask().fapId(fapId)) {
    return;
  }
  const TcamCopier copier(*aacd_, fapId, dbType_, this);
  const auto& blocks = fap->rep()->entries()->entry();
  std::vector<Mox::Ptr<EntryBlock>> lastFirst;
  // Inserting at the front reverses the order: blocks at 10, 40 and 90 are erased as 90, 40, 10. A
  // packet that matches at 10 keeps that verdict until the end, instead of falling through to a
  // later entry of the same version.
  for (const auto& [place, block] : blocks) lastFirst.insert(lastFirst.begin(), block);
  for (const auto& block : lastFirst) copier.eraseKeys(*block);
}

void AradAclData::installHwEntry(const Mox::Ptr<RuleInfo>& rule, U8 bankNo, U16 offset,
                                 FapPortId fapPortId, const Fapmask& cmdmask) {
  TRACE(5, " bankNo=", bankNo, " offset=", offset, " fapPortId=", fapPortId);
  const FapId fapId = onlyFap(cmdmask);
  const auto key = rule->createKey(fapId, false);
  compileRuleKey(key, fapPortId, fapId);
  compileUdfRuleKey(key, rule);
  // Encoded last, so that the fields from both compile steps are included.
  key->encode();

  const auto action = rule->action();
  action->dbIs(dbType_);
  if (dbType_ == AradTcam::dbEgressSystem) {
    action->fieldIs(AradTcam::TcamAction::acePointer, fapPortId);
  }
  programHwEntryAndAction(bankNo, offset, cmdmask, key, rule, action);
}

void AradAclData::installInvalidHwEntry(U8 bankNo, U16 offset, const Fapmask& cmdmask,
                                        bool finalEntry) {
  TRACE(5, " bankNo=", bankNo, " offset=", offset, " finalEntry=", finalEntry);
  const FapId fapId = onlyFap(cmdmask);
  const auto dbInfo = aacd_->getDbInfo(dbType_, fapId);
  ASSERT(dbInfo);
  const auto& rule = dbInfo->doubleWide() ? invalidRule320bit() : invalidRule160bit();
  // Set on every call, true or false, because programHwEntryAndAction reads the flag back from the
  // rule.
  rule->finalRuleIs(finalEntry);

  // The invalid rules belong to no database, so they have neither a layout nor an action.
  const auto key = Mox::make<TcamHwEntry>(dbInfo);
  key->copy(*rule->createKey(fapId, true));
  programHwEntryAndAction(bankNo, offset, cmdmask, key, rule, Mox::make<TcamHwAction>(dbType_));
}

void AradAclData::programHwEntryAndAction(U8 bankNo, U16 offset, const Fapmask& cmdmask,
                                          const Mox::Ptr<TcamHwEntry>& key,
                                          const Mox::Ptr<RuleInfo>& rule,
                                          const Mox::Ptr<TcamHwAction>& action) {
  const auto& status = aacd_->hwVornStatus();
  // A double-wide key takes two neighbouring banks at the same offset. For bankNo 4 that makes
  // four key commands, mask then value for bank 4 and the same for bank 5.
  const U32 banks = key->dbInfo()->doubleWide() ? 2 : 1;
  const auto cmds =
      Mox::make<TcamEntryActionCmds>(this, bankNo, offset, key->valid(), rule->finalRule());

  for (U32 half = 0; half < banks; ++half) {
    for (bool mask : {true, false}) {
      const auto cmd = Mox::make<TcamEntryCmd>(cmdmask, status, bankNo + half, offset, key, mask,
                                               CmdType::writeWriteCmd);
      cmd->nextBankFor320BitsIs(half == 1);
      cmds->cmdEnq(cmd);
    }
  }

  const TcamHwActionBank built = action->buildAction(aacd_, onlyFap(cmdmask));
  const U32 firstActionBank = bankNo * actionBanksPerBank;
  // Action banks are numbered in proportion to key banks. If actionBanksPerBank is 2, a
  // double-wide entry in bank 4 writes words 0 to 3 to action banks 8 to 11, so buildAction must
  // supply that many words.
  for (U32 i = 0; i < banks * actionBanksPerBank; ++i) {
    cmds->cmdEnq(Mox::make<TcamActionCmd>(cmdmask, status, firstActionBank + i, offset,
                                          built.words()[i], false, built.width));
  }
  // The loops above only fill the batch; it is handed to the ring here, complete, with its key
  // commands ahead of its action commands.
  cmdBatchEnqHelper(aacd_->cmdRingConfig(), cmds);
}

}  // namespace Hardware::Vorn::AradAcl
