// The chips go on mirroring from the restored entries throughout. The replay claims an unchanged
// aggregate with its entries and number, and rewrites an edited one beside its entries; a port
// whose filters changed goes on selecting what it restored until its next aggregate is written, and
// the second pass frees what the replay has not reached.

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/Entries.h"
#include "entrymgr/EntryRequest.h"
#include "mirroring/AggregateAcl.h"
#include "mirroring/AradMirroringAclData.h"
#include "mirroring/MirroringFeatures.h"
#include "mirroring/MirroringHelper.h"
#include "shadow/HwShadow.h"
#include "shadow/restore/Records.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclMirroring");

namespace Hardware::Vorn::AradAcl {
void MirroringHelper::restoreAclInfo(U32 index) {
  TRACE(5);
  const AclInfo& record = *aacd_->hwShadow()->aclInfoPtr(index);
  Kyt::AclKey key = keyOf(record);
  // Two long names were cut to the same. No replay claims this one, so the second pass frees it.
  if (aradAclMirroringData(key)) key.name += std::to_string(index);

  const AclFeature feature = featureOf(record);
  const AadPtr aad = aradAclMirroringDataIs(key, record.uniqueId, featureToDbType(feature),
                                            entryRequest_, aacd_, true, feature);
  if (aad->restoreFromHwShadow(static_cast<U16>(index)) == success) {
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      for (const auto& [fapPortId, port] : fap->intfInfo())
        restoredPorts_[port->intf()].push_back(aad);
      // An agent that stopped while a port went over under the number of the aggregate that it
      // left leaves both with the number; it goes back to the pool with the last of them.
      if (!fap->aclNum()) continue;
      const auto [holder, first] =
          restoredNumbers_.try_emplace({fapId, feature, fap->aclNum()}, aad);
      if (first) continue;
      aad->numberSharedWith(fapId, holder->second);
      holder->second->numberSharedWith(fapId, aad);
    }
    return;
  }
  TRACE(0, " aad restore failed: ", key);
  aad->deleteHwShadowAclInfo();
  aradAclMirroringDataDel(key);
}

void MirroringHelper::claimRestoredData(const AadPtr& aad) {
  aad->replayedIs(true);
  for (const auto& [fapId, fap] : aad->fapInfo()) {
    for (const auto& [fapPortId, port] : fap->intfInfo()) {
      TRACE(5, " Remove acl from intf ", port->intf());
      releaseRestoredPort(*aad, *port);
    }
  }
  // Nothing restored is left. With the mark, the rules would get no range checkers.
  aad->restoringFromHwShadowIs(false);
}

bool MirroringHelper::claimRestoredEntries(const Mox::Ptr<AggregateAcl>& aggregate,
                                           const AadPtr& aad) {
  aad->replayedIs(true);
  // The rules take their range checkers as on any build: the restore holds the rows that the
  // entries use, and the same ranges find them again.
  aad->restoringFromHwShadowIs(false);
  if (createAcl(aggregate, aad) != Kyt::aclCreateErrorNone) return false;
  // A shadow written before the entries had the version of their rules holds another.
  bool fits = aad->aclVersion() == rulesVersion(*aggregate).val;
  const KeyGenType pool{Acl::AclDirection::in, aad->feature(), false, aad->type()};
  for (const auto& [fapId, fap] : aad->fapInfo()) {
    const auto active = aacd_->activeFap(fapId);
    fits = fits && fap->state() == entriesInstalled && fap->rep() &&
           fap->rep()->nofEntries() == aad->nofRules() && active && active->aclTypeKeyGenVar(pool);
  }
  if (fits) {
    TRACE(5, " ", aad->key(), " keeps its entries");
    noteRangeCheckerWanted(*aad);
    return true;
  }
  if (rebuildBeside(*aad, rulesVersion(*aggregate))) return true;
  for (const auto& [fapId, fap] : aad->fapInfo()) {
    for (const auto& [fapPortId, port] : fap->intfInfo()) {
      TRACE(5, " Remove acl from intf ", port->intf());
      releaseRestoredPort(*aad, *port);
    }
  }
  aad->aclVersionIs(rulesVersion(*aggregate).val);
  return true;
}

bool MirroringHelper::rebuildBeside(AradMirroringAclData& aad, Acl::UniqueId version) {
  const KeyGenType pool{Acl::AclDirection::in, aad.feature(), false, aad.type()};
  std::vector<FapId> withoutRoom;
  for (const auto& [fapId, fap] : aad.fapInfo()) {
    const auto active = aacd_->activeFap(fapId);
    const auto old = fap->rep() ? fap->rep()->entries() : nullptr;
    if (fap->state() != entriesInstalled || !old || !old->entrys() || fap->retiringReq() ||
        !active || !active->aclTypeKeyGenVar(pool) || !dbSm(aad.entryDb(fapId))) {
      TRACE(5, " ", aad.key(), " cannot be written beside its old entries on FAP ", fapId);
      return false;
    }
    // After the old entries, before them, or in a bank that nobody holds on the chip.
    if (!aad.fitsBesideOn(fapId, entryManagersOf(*this), aad.nofRules())) {
      TRACE(5, " ", aad.key(), " has no room beside its old entries on FAP ", fapId);
      withoutRoom.push_back(fapId);
    }
  }
  if (withoutRoom.size() == aad.fapInfos()) return false;
  TRACE(5, " ", aad.key(), " is written beside its old entries, to version ", version.val);
  for (const auto& [fapId, fap] : aad.fapInfo()) {
    fap->retiringReqIs(fap->req());
    fap->retiringRepIs(fap->rep());
    fap->reqIs(nullptr);
    fap->repIs(nullptr);
    fap->stateIs(entriesInit);
    for (const auto& [fapPortId, port] : fap->intfInfo()) {
      port->reqIs(nullptr);
      port->repIs(nullptr);
      port->stateIs(entriesAllocated);
    }
  }
  // A FAP without room for both erases its old entries first, and its ports copy nothing until
  // the new ones are written; on the others the old entries are erased once the new ones are
  // written after them.
  for (FapId fapId : withoutRoom) aad.fapInfo(fapId)->retireOldVersion();
  aad.aclVersionIs(version.val);
  ASSERT_SUCCESS(aad.allocEntries(aad.nofRules()));
  return true;
}

bool MirroringHelper::claimRestoredPort(IntfId intf, AradMirroringAclData& aad) {
  const auto port = aad.boundPort(intf);
  if (!port || !(port->restoringFromHwShadow() || aad.leavingPort(intf))) return false;
  TRACE(5, " ", intf, " keeps the entries of ", aad.key());
  port->restoringFromHwShadowIs(false);
  aad.leavingPortDel(intf);
  // Another filter of the port may have passed by meanwhile and taken its key.
  port->fap()->selectOnPort(*port);
  aad.refCountInc();
  noteTurn(intf, port->fap()->fapId(), aad);
  return true;
}

/// The port may have a successor by now, and then keeps its number. That can be the very same
/// number, since databases with pools of their own share a field.
void MirroringHelper::releaseRestoredPort(AradMirroringAclData& aad, const IntfInfo& port) {
  const IntfId intf = port.intf();
  // A number that another aggregate holds too is the port's selection of that one.
  bool belongsToAnother = port.selectsAnotherAcl() || aad.numberShared(port.fap()->fapId());
  for (Acl::AclType type : {Acl::ip, Acl::ipv6}) {
    const AadPtr successor = aradAclMirroringData(intfAclVariantToAclKey({intf, type}));
    belongsToAnother |= successor &&
                        shareKeyGenField(successor->portKeyGenVarType(), aad.portKeyGenVarType()) &&
                        srcAclState(intf, type) == Mirroring::FilterState::installed;
  }
  // Under a number that the port's new aggregate holds too, the old entries are all that hide the
  // new ones: their keys go last first, and then their actions, so that what is left of them is
  // always their first entries, each with its action.
  if (const auto fap = port.fap(); fap->intfInfos() == 1 && aad.numberShared(fap->fapId()) &&
                                   fap->rep() && fap->rep()->entries() &&
                                   fap->rep()->entries()->entrys()) {
    aad.eraseRetiredEntries(fap->fapId(), fap->rep()->entries());
  }
  ASSERT_SUCCESS(aad.freeIntfEntries(intf, {}, belongsToAnother));
  ASSERT_SUCCESS(aad.releaseIntf(intf, {}));
  // Its number may be back, or another's shared no more: whatever waited for it asks again.
  aacd_->warmStartHolds()->numbersReturned();
  if (!awaitsUnshared_.empty()) askUnshared_.schedule();
}

bool MirroringHelper::releaseRestoredNumber(IntfId intf, const AradMirroringAclData& aad) {
  const FapId fapId = fapOf(intf);
  for (const auto& [key, restored] : aradAclMirroringData()) {
    const bool leaving = restored->leavingPort(intf);
    if (restored.ptr() == &aad || !(leaving || restored->restoringFromHwShadow()) ||
        !shareKeyGenField(restored->portKeyGenVarType(), aad.portKeyGenVarType())) {
      continue;
    }
    const auto fap = restored->fapInfo(fapId);
    const auto port = restored->boundPort(intf);
    if (!fap || fap->intfInfos() != 1 || !port || !(leaving || port->restoringFromHwShadow())) {
      continue;
    }
    TRACE(5, " ", intf, " leaves ", key, " for ", aad.key(), ", with its number");
    if (leaving) {
      releaseLeavingPort(intf, restored);
    } else {
      releaseRestoredPort(*restored, *port);
    }
    return true;
  }
  return false;
}

void MirroringHelper::restoreAclInfoSecondPass() {
  TRACE(5);
  restoredNumbers_.clear();
  for (const auto& [key, aad] : aradAclMirroringData()) {
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      for (const auto& [fapPortId, port] : fap->intfInfo()) {
        if (!port->restoringFromHwShadow()) continue;
        // The port goes on copying by the restored entries until its new aggregate has its own.
        if (const AadPtr successor = heldSuccessor(port->intf(), *aad)) {
          TRACE(5, " ", port->intf(), " leaves ", key, " for ", successor->key());
          awaitHandover(port->intf(), aad, successor);
          continue;
        }
        TRACE(0, "   Removing ", port->intf());
        restoreRuleCount(*aad);
        releaseRestoredPort(*aad, *port);
      }
    }

    if (aad->restoringFromHwShadow() && aad->nofFaps() == 0 && !aad->replayed()) {
      TRACE(0, " Removing aad ", key);
      ASSERT_SUCCESS(aad->freeEntries());
      aradAclMirroringDataDel(key);
    } else if (const auto faps = installedFaps(*aad); !faps.empty()) {
      aad->restoreCounters(faps);
    }
  }
  pruneSelections();
  for (const auto& [key, aad] : aradAclMirroringData()) {
    for (const auto& [intf, held] : aad->heldPort()) {
      if (!handovers_.contains(intf)) awaitHandover(intf, nullptr, aad);
    }
  }
  for (const auto& [intf, handover] : std::map(handovers_)) handOver(intf);
  // Once the ports that went over have let their numbers go; their handovers follow the replies.
  requestEntriesOnceSettled();
  aacd_->releaseUdfsAfterRing(std::exchange(restoredUdfs_, {}));
  removeStaleInstructions();
}

void MirroringHelper::restoreUdfs() {
  // A cold start has no entries that read them, and takes engines as a fresh start does.
  if (!aacd_->hwShadow() || !aacd_->hwShadow()->reused()) return;
  const auto instructions = aacd_->pmfInstructionConfig();
  const auto engines = aacd_->udfConfig();
  const auto inUse = aacd_->udfStatus();
  if (!instructions || !engines || !inUse) return;
  for (const auto& [name, instruction] : instructions->instruction()) {
    const AradTcam::PmfCe ce = instruction->ce();
    const AclFeature feature = dbTypeToFeature(ce.db);
    if (feature == featureNone) continue;
    const auto engine = engines->udf(ce);
    const Acl::AclType type = ce.db == AradTcam::dbMacMirroring ? Acl::mac : Acl::ip;
    const auto key = udfKeyOf(ce.db, type, instruction->value());
    if (!engine || !engine->free() || !key || inUse->udfStatus(*key)) continue;
    TRACE(5, " ", name, " serves ", *key);
    engine->freeIs(false);
    inUse->udfStatusIs(*key, instruction->value(), ce.qualifier)->counterInc();
    restoredUdfs_.push_back(*key);
  }
}

/// The copy engines' instructions outlive the agent, but their holders do not.
void MirroringHelper::removeStaleInstructions() {
  const auto instructions = aacd_->pmfInstructionConfig();
  for (const auto& [name, instruction] : instructions->instruction()) {
    if (dbTypeToFeature(instruction->ce().db) == featureNone) continue;
    const auto engine = aacd_->udfConfig()->udf(instruction->ce());
    if (!engine || engine->free()) instructions->instructionDel(name);
  }
}

}  // namespace Hardware::Vorn::AradAcl
