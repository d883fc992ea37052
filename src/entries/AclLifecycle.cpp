// An ACL's way into the hardware: per-FAP state, entry requests, installation and readiness.

#include <set>

#include "chip/cmdring/FapTcam.h"
#include "chip/cmdring/TcamGeometry.h"
#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/EntryRequest.h"
#include "model/PortProfiles.h"
#include "qos/HeldPolicyIdEntries.h"
#include "shadow/HwShadow.h"
#include "shadow/TcamImages.h"
#include "shadow/restore/Leftovers.h"
#include "shadow/restore/RebuiltPlaces.h"
#include "trace/Trace.h"
#include "vorn/Status.h"
#include "vorn/TcamDbInfo.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

VornAclStatus progressOf(EntriesState state) {
  if (state == entriesAllocFailed) return failure;
  return state == entriesInstalled ? success : pending;
}

VornAclStatus portsProcessed(const FapInfo& fap) {
  // Closed for a kept version, or open for one that holds nothing, they are through until the ACL
  // is edited again.
  if (fap.closedForKeptVersion() || fap.keptWithoutEntries()) return success;
  const auto ii = fap.firstPortNotInstalled();
  return ii ? progressOf(ii->state()) : success;
}

VornAclStatus unsharedRaclProcessed(const FapInfo& fap) {
  const AradAclData& aad = *fap.aad();
  ASSERT_AS("shared() || ( fap->sharingState() == sharingInit() )",
            fap.sharingState() == sharingInit);
  // A kept version's own copy has nothing to come here until it is edited again.
  if (fap.keptWithoutEntries()) return success;
  if (fap.state() != entriesInstalled) return progressOf(fap.state());
  return !aad.keyEgress() || aad.l3floodPortUpdated(aad.vlanId()) ? success : pending;
}

/// On Jericho the profile shares a table entry with the port's key-generation variable, so sending
/// it would lift a block. The unblock sends both.
void programMacAclProfile(AradAclCommonData& aacd, Wevin::IntfId intf, bool set) {
  const auto port = aacd.intfMapping(intf);
  if (!port || !port->blockCount() ||
      aacd.hwVornStatus()->fapType(port->fapId()) != FapType::jericho) {
    aacd.programPmfPortProfile(intf, PmfPortProfileBit::macAcl, set);
    return;
  }
  const U32 others =
      aacd.hwShadow()->pmfProfile(port->fapId(), port->fapPortId()) & ~PmfPortProfileBit::macAcl;
  aacd.updateHwShadowPmfProfile(port->fapId(), port->fapPortId(),
                                set ? others | PmfPortProfileBit::macAcl : others);
}

}  // namespace

VornAclStatus AradAclData::allocFapInfo(FapId fapId) {
  TRACE(5, " fapId=", fapId, " acl=", key_);
  if (const auto fap = fapInfo(fapId)) {
    if (isUnsharedRacl()) fap->restoringFromHwShadowIs(false);
    // Entries under the number 0 would apply to every port that has no ACL.
    return shared_ && !dropIntf_ && !fap->aclNum() ? failure : success;
  }

  const auto fap = fapInfoIs(fapId, this);
  if (!shared_) return success;
  if (!dropIntf_) return fap->setAclNum();
  fap->aclNumIs(blockIntfAclNum);
  return success;
}

VornAclStatus AradAclData::allocFapInfos(const SchanAccel::Fapmask& fapmask) {
  for (FapId fapId : fapmask) ASSERT_AS("allocFapInfo failed", allocFapInfo(fapId) == success);
  return success;
}

VornAclStatus AradAclData::delFapInfo(FapId fapId) {
  TRACE(5, " fapId=", fapId, " acl=", key_);
  const Mox::Ptr<AradAclData> self(this);
  ASSERT(fapInfo(fapId));
  ASSERT(!fapInfo(fapId)->intfInfos());
  ASSERT(!fapInfo(fapId)->sviInfos());

  const auto fap = fapInfo(fapId);
  eraseHeldPastRestore(fapId);
  const bool heldKeptEntries = heldRestored_ && !fap->closedForKeptVersion();
  // A VLAN's own copy has no SVIs to let go of its VLAN as they leave.
  if (isUnsharedRacl()) fap->openAllKeptClosed();
  if (isFapEntriesShared() && !dropIntf_) {
    ASSERT_SUCCESS(freeFapEntries(fapId));
    fap->reqIs(nullptr);
    fap->repIs(nullptr);
    if (shared_) {
      if (fap->sharingState() == sharingFailed) {
        ASSERT(!fapInfo(fapId)->aclNum());
      } else if (fap->freesOnceCopied()) {
        fap->numberFreedOnceCopiedIs(true);
        if (fap->aclNum()) aacd_->warmStartHolds()->holdForRing(numberPool(fapId));
      } else {
        fap->clearAclNum();
      }
      TRACE(5, "Setting the sharing state to init for fapID: ", fapId);
      fap->sharingStateIs(sharingInit);
    }
  }
  fapInfoDel(fapId);
  removeCounters(fap->fapmask());
  giveKeptCounters(fapId);
  if (heldKeptEntries) openWhereKeptHoldsNothing();
  return success;
}

void AradAclData::openWhereKeptHoldsNothing() {
  // A version restored with no places holds nothing anywhere from the start, and stays closed
  // until its next edit.
  if (!heldRestored_ || keptOpened_ || restoredEdit_ || restoredWithoutPlaces_ || nofRules_ ||
      !fapInfos()) {
    return;
  }
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!fap->closedForKeptVersion()) return;
  }
  TRACE(5, " acl=", key_, " holds no entries of its kept version any more");
  keptOpened_ = true;
  for (const auto& [fapId, fap] : fapInfo()) fap->openAllKeptClosed();
}

VornAclStatus AradAclData::delFapInfos(const SchanAccel::Fapmask& fapmask) {
  for (FapId fapId : fapmask) ASSERT_AS("delFapInfo failed", delFapInfo(fapId) == success);
  return success;
}

Mox::Ptr<Request> AradAclData::addRequest(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                                          const Mox::Ptr<Entries>& entries) {
  const U32 id = entryReq_->newRequestId();
  aacd_->aclRequestsIs(id, key_);
  return fileRequest(id, dbType_, fapId, fapPortNo, nofEntries,
                     entries ? entries : heldEntriesFor(id, fapId, nofEntries));
}

// An egress IPv6 ACL of ports that a warm start builds again as it was takes back the entries that
// the chips filter by; one that changed is written after them, and they hide it until they are
// erased. Its keys carry its policy id in place of a port.
Mox::Ptr<Entries> AradAclData::heldEntriesFor(U32 id, FapId fapId, U16 nofEntries) {
  const auto& held = aacd_->heldEgressIp6Entries;
  const auto fap = held && egressIp6SharedPacl() && nofRules_ ? fapInfo(fapId) : nullptr;
  if (!fap || !fap->aclNum()) return nullptr;
  const auto keys = compiledKeys(fapId, nullFapPortId);
  // Where every key is the one that the chip holds in that place, a packet meets the same entry
  // first in both versions, so an action written again there moves it from its old verdict to its
  // new one once. A version written around another's held entries has them between its own.
  const auto anyActions = [](const std::vector<Entry>&) { return true; };
  if (const auto own = held->takeOrPlaceBeside(id, fapId, dbType_, keys, nofEntries, anyActions,
                                               heldUnderNumberOf(*fap))) {
    return own;
  }
  if (!held->lacksRoomBeside(fapId, dbType_, nofEntries)) return nullptr;
  // Without room after them the new entries go where the banks of the database have room, before
  // them too or between them, where the chip finds them as they are written. The request is
  // served at once, while the held entries filter, and their actions go ahead of their keys,
  // which go in from the first: a packet meets the held entries until its first new entry that
  // matches it is whole, and its new verdict from then on; one of the last rules, after the held
  // entries, meets them until they are erased. Both versions end in an entry that takes every
  // packet under the policy id.
  if (const auto last = held->placeAround(fapId, dbType_, nofEntries)) {
    TRACE(5, " acl=", key_, " goes around the held entries on FAP ", fapId);
    entryReq_->placeAfterIs(id, *last);
    entryReq_->placeBeforeTooIs(id);
    actionsAheadOnce_.insert(fapId);
    return nullptr;
  }
  // A chip with banks that nobody holds gives the database more for the new version, as the
  // request asks: the held entries filter until it is written there, the same way as around them.
  if (held->roomInAnotherBank(fapId, dbType_, nofEntries)) {
    TRACE(5, " acl=", key_, " goes beside the held entries in another bank on FAP ", fapId);
    actionsAheadOnce_.insert(fapId);
    return nullptr;
  }
  // Without that room it waits for banks, which may come only as the held entries go: the ports
  // are closed until its entries are in.
  TRACE(5, " acl=", key_, " has no room beside the held entries on FAP ", fapId);
  heldRoomAwaitedOn_.fapIdIs(fapId);
  closeRoutedOut(SchanAccel::Fapmask::of(fapId));
  return nullptr;
}

AradTcam::Database AradAclData::requestDb(FapId fapId) const {
  const auto dbInfo = aacd_->getDbInfo(dbType_, fapId);
  if (!dbInfo) return AradTcam::dbNone;
  return dbInfo->primaryDb() != AradTcam::dbNone ? dbInfo->primaryDb() : dbType_;
}

Mox::Ptr<Request> AradAclData::fileRequest(U32 id, AradTcam::Database db, FapId fapId,
                                           FapPortId fapPortNo, U16 nofEntries,
                                           const Mox::Ptr<Entries>& entries) {
  TRACE(5, " FapId: ", fapId, " FapPortId: ", fapPortNo, "( ", id, " )");
  // A refusal can make the owner drop the ACL.
  const Mox::Ptr<AradAclData> self(this);
  // The built-in ACLs apply to every port: the entries of an edit never go before theirs.
  if (isLoopProtect() || isVxlanPembMacAcl()) entryReq_->leadsIs(id);
  if (const auto place = placeAfterRetired(fapId); place && !entries) {
    entryReq_->placeAfterIs(id, *place);
    if (mayPlaceBeforeRetired(fapId)) entryReq_->placeBeforeTooIs(id);
  } else if (const auto other = placeAfterOther(fapId); other && !entries) {
    entryReq_->placeBesideIs(id, *other);
  } else if (!entries) {
    if (const auto before = placeBeforeStart(fapId, fapPortNo, nofEntries)) {
      entryReq_->placeAtIs(id, *before);
    } else if (const auto& places = aacd_->rebuiltPlaces(); places && rebuiltDatabase(dbType_)) {
      // What changed meanwhile, or is new, is found after the old entries until they are erased.
      if (const auto last = places->lastLeft(fapId, db)) entryReq_->placeBesideIs(id, *last);
    }
  }
  return entryReq_->requestIs(id, db, feature_, fapId, fapPortNo, nofEntries, entries);
}

std::optional<U32> AradAclData::placeBeforeStart(FapId fapId, FapPortId fapPortNo, U16 nofEntries) {
  return matchRestored(fapId, fapPortNo, nofEntries, nullptr);
}

bool AradAclData::landsAmongRestored(const Reply& reply) {
  if (!aacd_->rebuiltPlaces() || !reply.entries() || !reply.entries()->entrys()) return false;
  // The run that it had, taken again, holds nothing of another unit.
  const auto at = entryReq_->placeAt(reply.id());
  if (at && reply.entries()->entry().begin()->key == *at) return false;
  // Apart from the restored entries, wherever it was placed (after them, or after its old version
  // at an edit beside), its actions go ahead of its keys.
  if (!aacd_->rebuiltPlaces()->overlaps(reply.fapId(), requestDb(reply.fapId()),
                                        *reply.entries())) {
    return false;
  }
  // Written again over what the chips hold there, entry for entry, it changes nothing they find.
  return !matchRestored(reply.fapId(), reply.fapPortId(), reply.nofEntries(),
                        reply.entries().ptr());
}

std::optional<FapPortId> AradAclData::restoredLabel(FapId fapId, FapPortId fapPortNo) const {
  // A FAP's entries carry in place of a port the number that the ports select, as at the install.
  if (fapPortNo || isRacl() || isLoopProtect()) return fapPortNo;
  const auto fap = fapInfo(fapId);
  if (!fap || !fap->aclNum()) return std::nullopt;
  return FapPortId(fap->aclNum());
}

bool AradAclData::eraseRestoredFirst(const Reply& reply) {
  const auto& places = aacd_->rebuiltPlaces();
  if (!places || !reply.entries()) return false;
  const FapId fapId = reply.fapId();
  const auto label = restoredLabel(fapId, reply.fapPortId());
  const auto layout = aacd_->dbInfoForMany(dbType_, fapId);
  if (!label || !layout) return false;
  const TcamImages images(*aacd_, fapId, dbType_);
  const auto blank = Mox::make<TcamHwEntry>(layout);
  const auto labelled = Mox::make<TcamHwEntry>(layout);
  blank->validIs(true);
  labelled->validIs(true);
  compileRuleKey(labelled, *label, fapId);
  blank->encode();
  labelled->encode();
  const AradTcam::Database db = requestDb(fapId);
  std::vector<U32> held = places->heldFor(fapId, db, images, *blank, *labelled, *reply.entries());
  // A place whose key the shadow holds again is another unit's now, on the chips too.
  const auto entryAt = [](U32 place) {
    return Entry{Entry::BankNo(static_cast<U8>(place >> 16)), static_cast<U16>(place & 0xFFFF)};
  };
  std::erase_if(held, [&](U32 place) { return !images.holdsNoKey(entryAt(place)); });
  if (held.empty()) return false;
  TRACE(5, " acl=", key_, " erases ", held.size(), " restored entries on FAP ", fapId,
        " before it is written among them");
  places->forget(fapId, db, held);
  // The last first, a run of neighbouring places at a time: a packet that met one of them meets
  // the next only once that has gone too. The ring erases them before it writes the new entries,
  // whose actions then go ahead of their keys, over the old action words.
  const TcamCopier copier(*aacd_, fapId, dbType_, this);
  constexpr U32 perRecord = FapTcam::maxRowsPerRecord / rowsPerTcamEntry;
  for (size_t at = 0; at < held.size();) {
    size_t next = at + 1;
    while (next < held.size() && held[next] + (next - at) == held[at]) ++next;
    const auto bank = static_cast<U8>(held[at] >> 16);
    const U32 first = held[next - 1] & 0xFFFF;
    for (U32 end = (held[at] & 0xFFFF) + 1; end > first;) {
      const U32 from = end - first > perRecord ? end - perRecord : first;
      copier.eraseKeys(
          *Mox::make<EntryBlock>(bank, static_cast<U16>(from), static_cast<U16>(end - from)));
      end = from;
    }
    at = next;
  }
  actionsAheadOnce_.insert(fapId);
  return true;
}

std::optional<U32> AradAclData::matchRestored(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                                              const Entries* granted) {
  const auto& places = aacd_->rebuiltPlaces();
  if (!places || !nofEntries || !rebuiltDatabase(dbType_)) return std::nullopt;
  const auto label = restoredLabel(fapId, fapPortNo);
  if (!label) return std::nullopt;
  const auto layout = aacd_->dbInfoForMany(dbType_, fapId);
  if (!layout) return std::nullopt;
  const TcamImages images(*aacd_, fapId, dbType_);
  const auto counters =
      TcamHwAction::counterBits(*layout, aacd_->hwVornStatus()->fapType(fapId)).words();
  // Keys alone do not tell a class that kept its match and changed its action (a drop made a next
  // hop): written again over its run, its packets would meet the old action and the new one word
  // by word. The counters are the place's, and a start may give them anew.
  const auto actsAsHeld = [&](U32 ruleId, const TcamImages::ActionWords& held) {
    const auto rule = ruleInfo(ruleId);
    const auto action = rule ? rule->action() : nullptr;
    if (!action) return false;
    action->dbIs(dbType_);
    const auto words = action->buildAction(aacd_, fapId, layout).words();
    for (U32 i = 0; i < images.actionBanks(); ++i) {
      if ((words[i] ^ held[i]) & ~counters[i]) return false;
    }
    return true;
  };
  const auto keys = compiledKeys(fapId, *label);
  if (granted) {
    if (!places->holdsAlready(fapId, requestDb(fapId), images, keys, *granted, actsAsHeld)) {
      return std::nullopt;
    }
    return granted->entry().begin()->key;
  }
  return places->take(fapId, requestDb(fapId), images, keys, nofEntries, actsAsHeld);
}

void AradAclData::deleteRequest(U32 id) {
  TRACE(5, "( ", id, " )");
  aacd_->aclRequestsDel(id);
  entryReq_->requestDel(id);
}

SchanAccel::Fapmask AradAclData::fapsMask() const {
  SchanAccel::Fapmask faps;
  for (const auto& [fapId, fap] : fapInfo()) faps |= fap->fapmask();
  return faps;
}

VornAclStatus AradAclData::allocEntries(U32 nofRules) {
  TRACE(5, ": nofRules = ", nofRules, " acl=", key_);
  const Mox::Ptr<AradAclData> self(this);
  // Only an edit has old entries that the ring may still be writing.
  if (editUnderWay() &&
      asksOnceRetiringWritten(fapsMask(), [this, nofRules] { allocEntries(nofRules); })) {
    return success;
  }
  for (const auto& [fapId, fap] : fapInfo()) fap->allocEntries(nofRules);
  return success;
}

VornAclStatus AradAclData::allocIntfEntries(U32 nofRules, Wevin::IntfId intf) {
  const auto intfMap = aacd_->intfMapping(intf);
  ASSERT(intfMap);
  const FapId fapId = intfMap->fapId();
  ASSERT(fapInfo(fapId));
  fapInfo(fapId)->allocIntfEntries(nofRules, intf, {});
  return success;
}

VornAclStatus AradAclData::installEntries() {
  TRACE(5, " acl=", key_);
  for (const auto& [fapId, fap] : fapInfo()) fap->installEntries();
  return success;
}

VornAclStatus AradAclData::updateEntries() {
  TRACE(5, " acl=", key_);
  for (const auto& [fapId, fap] : fapInfo()) fap->updateEntries();
  return success;
}

VornAclStatus AradAclData::updatePeerLinkPort(SystemPhyPortId srcSysPort, bool add) {
  TRACE(5, " srcSysPort=", srcSysPort, " add=", add);
  ASSERT(nofRules() == 1);
  ruleInfo(0)->ruleKeyInfo()->mlagRule()->srcSysPort = srcSysPort;
  return updateEntries();
}

void AradAclData::doProgramMacPortProfile(Wevin::IntfId intf, bool belongsToAnother, bool add) {
  if (dbType_ != AradTcam::dbMacPacl) return;
  if (add || !belongsToAnother) programMacAclProfile(*aacd_, intf, add);
}

bool AradAclData::awaitsPeers(const SviInfo& si) const {
  if (si.peersUpdated()) return false;
  awaitedSvi_ = {si.fap()->fapId(), si.intf()};
  return true;
}

bool AradAclData::stillAwaitsPeers() const {
  if (!awaitedSvi_) return false;
  const auto [fapId, intf] = *std::exchange(awaitedSvi_, std::nullopt);
  const auto fap = fapInfo(fapId);
  // Only the SVI that the last answer waited for is looked at again. The others are the walk's,
  // which looks only at those that changed since it was last through: going over the rest here
  // made each answer cost as much as all the SVIs bound so far.
  if (!fap || fap->sharingState() != sharingSucceeded || fap->state() != entriesInstalled) {
    return false;
  }
  const auto si = fap->sviInfo(intf);
  return si && si->allEntriesInstalled() && awaitsPeers(*si);
}

bool AradAclData::lookAtSvis(const FapInfo& fap) const {
  if (restoringFromHwShadow()) return false;
  const FapInfo::SvisThrough now = {aacd_->peerRevision(), keyType_, shared_};
  if (fap.svisThrough() != now) return false;
  for (const Wevin::IntfId intf : fap.takeChangedSvis()) {
    const auto si = fap.sviInfo(intf);
    if (!si) {
      fap.waitingSvis().erase(intf);
      continue;
    }
    // A restore answers for the peers only for now.
    if (si->restoringFromHwShadow()) return false;
    if (si->allEntriesInstalled() && si->peersUpdated()) {
      fap.waitingSvis().erase(intf);
    } else {
      fap.waitingSvis().insert(intf);
    }
  }
  return true;
}

void AradAclData::walkSvis(const FapInfo& fap) const {
  bool recallable = !restoringFromHwShadow();
  std::set<Wevin::IntfId> waiting;
  for (const auto& [intf, si] : fap.sviInfo()) {
    if (!si->allEntriesInstalled() || !si->peersUpdated()) waiting.insert(intf);
    recallable = recallable && !si->restoringFromHwShadow();
    // What is not kept need not be whole: the first that waits is all that is asked of it.
    if (!recallable && !waiting.empty()) break;
  }
  if (!recallable) return fap.svisThroughIs(std::nullopt, std::move(waiting));
  fap.svisThroughIs(FapInfo::SvisThrough{aacd_->peerRevision(), keyType_, shared_},
                    std::move(waiting));
}

VornAclStatus AradAclData::svisProcessed(const FapInfo& fap) const {
  if (fap.keptWithoutEntries()) return success;
  if (fap.sharingState() != sharingSucceeded) fap.svisThroughIs(std::nullopt);
  if (fap.sharingState() == sharingFailed) return failure;
  if (fap.sharingState() == sharingInit) return pending;
  // This is asked after each answer of a peer, and a chip that leaves or comes back has every VLAN
  // answered in turn: a walk each time would cost each VLAN what all the SVIs of the chip cost.
  if (!lookAtSvis(fap)) walkSvis(fap);
  std::set<Wevin::IntfId>& waiting = fap.waitingSvis();
  for (auto at = waiting.begin(); at != waiting.end(); at = waiting.erase(at)) {
    const auto si = fap.sviInfo(*at);
    if (!si) continue;
    if (!si->allEntriesInstalled()) return progressOf(si->state());
    if (awaitsPeers(*si)) return pending;
  }
  return success;
}

VornAclStatus AradAclData::aclProcessed() const {
  if (stillAwaitsPeers()) return pending;
  const bool onPorts = keyType_ != keyTypePolicyIdSvi && !isRacl() && !egressIp6SharedPacl();
  const bool needsNumber = keyType_ == keyTypePkgv || keyType_ == keyTypePolicyId;
  VornAclStatus result = success;
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->awaitsNumber()) return pending;
    if (onPorts && needsNumber && fap->sharingState() == sharingFailed) return failure;
    const VornAclStatus status = onPorts   ? portsProcessed(*fap)
                                 : shared_ ? svisProcessed(*fap)
                                           : unsharedRaclProcessed(*fap);
    if (status == pending) return pending;
    if (status == failure) result = failure;
  }
  return result;
}

VornAclStatus AradAclData::processedOn(FapId fapId, Wevin::IntfId intf) const {
  const auto fap = fapInfo(fapId);
  if (!fap) return success;
  if (fap->awaitsNumber()) return pending;
  if (!shared_) return isRacl() ? unsharedRaclProcessed(*fap) : portsProcessed(*fap);
  if (fap->keptWithoutEntries()) return success;
  if (fap->sharingState() == sharingFailed) return failure;
  if (fap->sharingState() == sharingInit) return pending;
  const auto si = fap->sviInfo(intf);
  if (!si) return success;
  if (!si->allEntriesInstalled()) return progressOf(si->state());
  return si->peersUpdated() ? success : pending;
}

void AradAclData::openKeptClosedSvis() {
  for (const auto& [fapId, fap] : fapInfo()) fap->openKeptClosedSvis();
}

bool AradAclData::allEntriesAllocated() const {
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!fap->allEntriesAllocated()) return false;
  }
  return true;
}

bool AradAclData::allEntriesInstalled() const {
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!fap->allEntriesInstalled()) return false;
  }
  return true;
}

bool AradAclData::pendingEntriesInstall() const {
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->pendingEntriesInstall()) return true;
  }
  return false;
}

}  // namespace Hardware::Vorn::AradAcl
