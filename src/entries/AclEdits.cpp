// An edit written beside the old version. The chip takes the first entry that matches, in the
// order of the banks and then of the offsets, and both versions select the same way (by number,
// VLAN or policy id), so the new entries go after the last old one: the old version, which ends
// in a drop of everything, hides them until its entries are erased. Those go last first, so what
// is left of the old version is always its first entries, and a packet that none of them matches
// gets the new version's verdict: each goes from its old verdict to its new one, once.

#include <functional>
#include <memory>

#include "common/AradAclCommonData.h"
#include "compile/L4OpsTable.h"
#include "compile/RuleInfo.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entries/SviInfo.h"
#include "entrymgr/DbSm.h"
#include "entrymgr/EntryRequest.h"
#include "qos/HeldPolicyIdEntries.h"
#include "shadow/HwShadow.h"
#include "shadow/TcamImages.h"
#include "shadow/restore/RebuiltPlaces.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

U32 placeOf(const Entry& entry) { return U32{entry.bankNo} << 16 | entry.offset; }

bool settled(const FapInfo& fap, bool portsToClaim) {
  if (fap.state() != entriesInstalled || !fap.req() || !fap.rep() || !fap.rep()->entries() ||
      !fap.rep()->entries()->entrys() || fap.awaitsNumber() || fap.restoringFromHwShadow() ||
      fap.retiringReq() || fap.sharingState() == sharingFailed) {
    return false;
  }
  for (const auto& [port, ii] : fap.intfInfo()) {
    if (!ii->allEntriesInstalled() || (ii->restoringFromHwShadow() && !portsToClaim)) return false;
  }
  for (const auto& [intf, si] : fap.sviInfo()) {
    if (!si->allEntriesInstalled() || si->restoringFromHwShadow()) return false;
  }
  return true;
}

/// Points the FAP and its interfaces at a request and an answer, in one state.
void holdEntries(FapInfo& fap, const Mox::Ptr<Request>& req, const Mox::Ptr<Reply>& rep,
                 EntriesState state) {
  fap.reqIs(req);
  fap.repIs(rep);
  fap.stateIs(state);
  for (const auto& [port, ii] : fap.intfInfo()) {
    ii->reqIs(req);
    ii->repIs(rep);
    ii->stateIs(state);
  }
  for (const auto& [intf, si] : fap.sviInfo()) {
    si->reqIs(req);
    si->repIs(rep);
    si->stateIs(state);
  }
}

/// A FAP whose entries came back from the shadow whole, with the ports or SVIs that select them.
/// A FAP that came with the places of a version that was then abandoned: it holds no entries, and
/// asks for none.
bool awaitsNothing(const FapInfo& fap) {
  return !fap.req() && !fap.rep() && !fap.retiringReq() && !fap.retiringRep();
}

bool restoredWhole(const FapInfo& fap) {
  if (fap.state() != entriesInstalled || !fap.req() || !fap.rep() || !fap.rep()->entries() ||
      !fap.rep()->entries()->entrys() || fap.awaitsNumber() || fap.retiringReq() ||
      fap.sharingState() == sharingFailed || (fap.aad()->shared() && !fap.aclNum())) {
    return false;
  }
  for (const auto& [port, ii] : fap.intfInfo()) {
    if (!ii->allEntriesInstalled()) return false;
  }
  for (const auto& [intf, si] : fap.sviInfo()) {
    if (!si->allEntriesInstalled()) return false;
  }
  return true;
}

/// Sets the FAP's installed entries aside as the version to retire. The ports and SVIs keep the
/// number that selects them, and are through again once the new entries are written.
void setInstalledAside(FapInfo& fap) {
  fap.retiringReqIs(fap.req());
  fap.retiringRepIs(fap.rep());
  holdEntries(fap, nullptr, nullptr, entriesInit);
  for (const auto& [port, ii] : fap.intfInfo()) ii->stateIs(entriesAllocated);
  for (const auto& [intf, si] : fap.sviInfo()) si->stateIs(entriesAllocated);
}

}  // namespace

bool AradAclData::restoredEditable(U64 newVersion) const {
  return aclVersion_ != newVersion && (restoringFromHwShadow_ || heldRestored_) &&
         restoredAsFound();
}

bool AradAclData::keepsOnPorts() const {
  // A shared copy's bindings claim its places, and a VLAN's own copy is claimed by its VLAN as it
  // is kept (`AclHelper::holdRestored`).
  return !egressIp6SharedPacl();
}

bool AradAclData::restoredAsFound(bool keeping) const {
  if (!editsRestoredBeside() || dropIntf_ || !isFapEntriesShared() || restoredEdit_ || nofRules_ ||
      (!fapInfos() && !restoredWithoutPlaces_) || !retiredRules_.empty()) {
    return false;
  }
  for (const auto& [fapId, fap] : fapInfo()) {
    // A FAP that held none of a kept version's entries has its ports closed, and nothing to keep;
    // one of a kept version that holds nothing anywhere any more, its ports open.
    if (!restoredWhole(*fap) && !(heldRestored_ && fap->closedForKeptVersion()) &&
        !((keeping || restoredWithoutPlaces_ || keptHoldsNothing()) && awaitsNothing(*fap))) {
      return false;
    }
  }
  return true;
}

bool AradAclData::beginRestoredEdit(U64 newVersion) {
  if (!restoredEditable(newVersion)) return false;
  TRACE(5, " acl=", key_, " from restored version ", aclVersion_, " to ", newVersion);
  retiredVersion_ = aclVersion_;
  for (const auto& [fapId, fap] : fapInfo()) setInstalledAside(*fap);
  // The restored entries name their range checkers, which their record lists; they hold them until
  // they are erased, as an edit's old rules do. A version kept holds them already.
  if (!heldRestored_) holdRestoredRanges();
  // The new version is built as at any edit. The ports and FAPs that it does not claim the second
  // pass drops, with the old entries.
  restoringFromHwShadowIs(false);
  restoredEdit_ = true;
  writtenAtRestore_ = true;
  aclVersionIs(newVersion);
  return true;
}

bool AradAclData::holdRestored() {
  if (heldRestored_) return true;
  if (!restoringFromHwShadow_ || !keepsOnPorts() || !restoredAsFound(true)) return false;
  TRACE(5, " acl=", key_, " keeps restored version ", aclVersion_);
  holdRestoredRanges();
  takeKeptCounters();
  heldRestored_ = true;
  restoringFromHwShadowIs(false);
  // The places that came before the refusal stay: their FAPs hold nothing of this version.
  for (const auto& [fapId, fap] : fapInfo()) {
    if (awaitsNothing(*fap)) fap->closeForKeptVersion();
  }
  return true;
}

/// Whether the held entry's key carries the FAP's number as the egress IPv6 policy id.
std::function<bool(const Entry&)> AradAclData::heldUnderNumberOf(const FapInfo& fap) {
  return fap.aad()->heldUnderNumber(fap.fapId(), fap.aclNum());
}

std::function<bool(const Entry&)> AradAclData::heldUnderNumber(FapId fapId, U32 id) const {
  const auto layout = aacd_->getDbInfo(dbType_, fapId);
  const auto images = std::make_shared<TcamImages>(*aacd_, fapId, dbType_);
  return [layout, images, id](const Entry& entry) {
    return layout &&
           images->holdsField(entry, *layout, AradTcam::TcamQualifier::egressIp6PolicyId, id);
  };
}

bool AradAclData::liesBeforeOwnHeld(const FapInfo& fap, const Entries& entries) const {
  const auto& held = aacd_->heldEgressIp6Entries;
  if (!held || !egressIp6SharedPacl() || !fap.aclNum() || !entries.entrys()) return false;
  const auto last = held->lastHeld(fap.fapId(), dbType_, heldUnderNumberOf(fap));
  return last && entries.entry().begin()->key < *last;
}

void AradAclData::closeWhereOwnHeld() const {
  const auto& held = aacd_->heldEgressIp6Entries;
  if (!held || !egressIp6SharedPacl()) return;
  SchanAccel::Fapmask holding;
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->aclNum() && held->holdsAny(fapId, dbType_, heldUnderNumberOf(*fap))) {
      holding.fapIdIs(fapId);
    }
  }
  if (!holding.empty()) closeRoutedOut(holding);
}

void AradAclData::keepOrCloseWhereEntriesToCome(
    const SchanAccel::Fapmask& roomAwaitedOn,
    const std::function<void(FapId, std::function<bool(const Entry&)>)>& keepHeld) const {
  if (!egressIp6SharedPacl() || heldRestored_ || !aacd_->heldEgressIp6Entries) return;
  SchanAccel::Fapmask closing;
  for (const auto& [fapId, fap] : fapInfo()) {
    // Ports that selected no entries before the start lose nothing as those go.
    const U32 selected = fap->req() && !fap->rep() ? selectedBeforeStart(*fap).id : 0;
    if (!selected) continue;
    const bool adopts = entryReq_->adopts(fap->req()->id());
    const bool keeps = !adopts && !roomAwaitedOn.fapId(fapId) && selectsHeldEntries(*fap);
    if (selected != fap->aclNum() || (!adopts && !keeps)) {
      closing.fapIdIs(fapId);
      continue;
    }
    if (keeps) {
      TRACE(5, " acl=", key_, " keeps its held entries on FAP ", fapId, " until its own are in");
      keepHeld(fapId, heldUnderNumberOf(*fap));
    }
    // Its ports take over the id that they select, which the end of the restore would withdraw
    // with those that no rebuilt feature took.
    for (const auto& [intf, si] : fap->sviInfo()) si->raclNumIs(fap->aclNum());
  }
  if (!closing.empty()) closeRoutedOut(closing);
}

void AradAclData::refusedPastRestore(FapId fapId) {
  if (!holdsPastRestore(fapId)) return;
  for (const auto& [intf, si] : fapInfo(fapId)->sviInfo()) si->raclNumIs(0);
  eraseHeldPastRestore(fapId);
}

bool AradAclData::holdsPastRestore(FapId fapId) const {
  const auto& held = aacd_->egressIp6EntriesPastRestore;
  const auto fap = held && egressIp6SharedPacl() ? fapInfo(fapId) : nullptr;
  return fap && fap->aclNum() && held->holdsAny(fapId, dbType_, heldUnderNumberOf(*fap));
}

void AradAclData::eraseHeldPastRestore(FapId fapId) {
  if (!holdsPastRestore(fapId)) return;
  auto& held = aacd_->egressIp6EntriesPastRestore;
  const auto erased = held->eraseHeld(fapId, dbType_, heldUnderNumberOf(*fapInfo(fapId)));
  if (held->empty()) held = nullptr;
  if (!erased || !aacd_->activeFapMask().fapId(fapId)) return;
  TRACE(5, " acl=", key_, " erases the entries held past the restore on FAP ", fapId);
  // The last first: what is left of the old version meanwhile is its first entries, and a packet
  // that none of them matches meets the new version.
  std::vector<Mox::Ptr<EntryBlock>> blocks;
  for (const auto& [place, block] : erased->entry()) blocks.push_back(block);
  const TcamCopier copier(*aacd_, fapId, dbType_, this);
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) copier.eraseKeys(**block);
}

bool AradAclData::keepsChipEntries() const {
  return heldRestored_ && !restoredEdit_ && egressIp6SharedPacl();
}

AradAclData::SelectedBeforeStart AradAclData::selectedBeforeStart(const FapInfo& fap) const {
  SelectedBeforeStart selected;
  const auto floodPort = aacd_->fapIdToL3FloodPortMapping(fap.fapId());
  if (!aacd_->heldEgressIp6Entries || !floodPort) return selected;
  bool differ = false;
  for (const auto& [intf, si] : fap.sviInfo()) {
    for (Wevin::IntfId port : aacd_->routedOutPorts(intf)) {
      const auto mapping = aacd_->intfMapping(port);
      if (mapping && mapping->fapId() == fap.fapId() &&
          closedOutFor(intf, fap.fapId(), mapping->fapPortId())) {
        selected.closed = true;
      }
    }
    const VornTunnel::TcamSharingRequest request{floodPort->intfId(), fap.fapId(), si->vlanId()};
    const U32 id = aacd_->egressIp6PolicyIdBeforeStart(request);
    differ = differ || !id || (selected.id && id != selected.id);
    selected.id = id;
  }
  if (differ || selected.closed) selected.id = 0;
  return selected;
}

/// Held entries under another id are another ACL's, and a port that selected another id before the
/// start was not filtered by these: only the id that every port of the FAP selected tells them.
bool AradAclData::selectsHeldEntries(const FapInfo& fap) const {
  if (!fap.aclNum() || selectedBeforeStart(fap).id != fap.aclNum()) return false;
  return aacd_->heldEgressIp6Entries->holdsAny(fap.fapId(), dbType_, heldUnderNumberOf(fap));
}

bool AradAclData::heldUnderIdIsAnothers(FapId fapId, U16 id) {
  const auto& held = aacd_->heldEgressIp6Entries;
  if (!held || !egressIp6SharedPacl() || !nofRules_ || !fapInfo(fapId)) return false;
  const auto underId = heldUnderNumber(fapId, id);
  if (!held->holdsAny(fapId, dbType_, underId)) return false;
  triedPolicyId_ = id;
  const auto keys = compiledKeys(fapId, nullFapPortId);
  triedPolicyId_ = 0;
  return !held->holdsRun(fapId, dbType_, keys, underId);
}

U16 AradAclData::policyIdInKeys(FapId fapId) const {
  return triedPolicyId_ ? triedPolicyId_ : fapInfo(fapId)->aclNum();
}

bool AradAclData::placesFilteredBeforeStart(std::optional<FapId> onFap) const {
  const auto& held = *aacd_->heldEgressIp6Entries;
  for (const Acl::IntfAclKey& place : routedPlaces()) {
    const Bridging::VlanIdOrNone vlan = aacd_->internalVlanId(place.intfId);
    for (Wevin::IntfId port : aacd_->routedOutPorts(place.intfId)) {
      const auto mapping = aacd_->intfMapping(port);
      if (!mapping || (onFap && mapping->fapId() != *onFap)) continue;
      const FapId fapId = mapping->fapId();
      if (closedOutFor(place.intfId, fapId, mapping->fapPortId())) return true;
      const auto floodPort = aacd_->fapIdToL3FloodPortMapping(fapId);
      if (!floodPort || !vlan) continue;
      const U32 id =
          aacd_->egressIp6PolicyIdBeforeStart({floodPort->intfId(), fapId, vlan.value()});
      if (id && held.holdsAny(fapId, dbType_, heldUnderNumber(fapId, id))) return true;
    }
  }
  return false;
}

bool AradAclData::closedOutFor(Wevin::IntfId intf, FapId fapId, FapPortId port) const {
  const auto shadow = hwShadow();
  if (shadow->portClosedFor(fapId, port, {intf, type(), Acl::AclDirection::out})) return true;
  if (!shadow->portHeldClosed(fapId, port, Acl::AclDirection::out)) return false;
  const auto config = aacd_->aclIntfConfig();
  if (!config) return true;
  for (const Acl::AclType other : {Acl::ip, Acl::ipv6, Acl::mac}) {
    if (other != type() && !config->intfAcl({intf, other, Acl::AclDirection::out}).empty()) {
      return false;
    }
  }
  return true;
}

bool AradAclData::keepChipEntries() {
  if (!egressIp6SharedPacl() || heldRestored_ || restoredEdit_ || !fapInfos()) return false;
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->req()) return false;
  }
  // An ACL that filtered nothing before the start is refused as at a fresh start. Its ports on the
  // other chips may come only after this.
  if (!aacd_->heldEgressIp6Entries || !placesFilteredBeforeStart()) return false;
  TRACE(5, " acl=", key_, " keeps the entries that the chips hold of it");
  forgetRules();
  heldRestored_ = true;
  const Mox::Ptr<AradAclData> self(this);
  for (const auto& [fapId, fap] : fapInfo()) keepChipEntriesOn(*fap);
  return true;
}

void AradAclData::keepChipEntriesOn(FapInfo& fap) {
  if (fap.req()) {
    if (fap.state() == entriesInstalled) return chipEntriesIn(fap);
    holdEntries(fap, fap.req(), fap.rep(), fap.state());
    return;
  }
  // One that holds nothing anywhere any more filters nothing: it takes nothing again, and closes
  // nothing, as a fresh start of a refused ACL.
  if (keptHoldsNothing()) return;
  // Its ports there would go on selecting what the chip applies to their VLANs from before the
  // start: another ACL's entries under an id that it has taken, or none.
  if (!selectsHeldEntries(fap)) {
    TRACE(5, " acl=", key_, " holds nothing of its own on FAP ", fap.fapId());
    fap.closeForKeptVersion();
    return;
  }
  const auto entries =
      aacd_->heldEgressIp6Entries->takeAll(fap.fapId(), dbType_, heldUnderNumberOf(fap));
  U32 count = 0;
  for (const auto& [place, block] : entries->entry()) count += block->nofEntries();
  const U32 id = entryReq_->newRequestId();
  aacd_->aclRequestsIs(id, key_);
  entryReq_->adoptsIs(id);
  const auto req =
      fileRequest(id, dbType_, fap.fapId(), nullFapPortId, static_cast<U16>(count), entries);
  fap.reqIs(req);
  // The answer may have come already.
  if (fap.rep() && fap.state() == entriesInstalled) return chipEntriesIn(fap);
  holdEntries(fap, req, fap.rep(), entriesAllocPending);
}

void AradAclData::chipEntriesIn(FapInfo& fap) {
  TRACE(5, " acl=", key_, " kept ", fap.rep()->nofEntries(), " entries on FAP ", fap.fapId());
  holdEntries(fap, fap.req(), fap.rep(), entriesInstalled);
  // The ports go on selecting them by the id that they had: the ACL takes it over from the start.
  for (const auto& [intf, si] : fap.sviInfo()) si->raclNumIs(fap.aclNum());
}

void AradAclData::holdRestoredRanges() {
  retiredL4Rows_ = l4OpsUsedFromHwShadow();
  const auto table = aacd_->l4Values();
  for (U8 row = L4Constants::firstRow; row <= L4Constants::lastRow; ++row) {
    if (retiredL4Rows_ >> row & 1) table->row(row)->l4RangeCountInc();
  }
}

void AradAclData::releaseHeldRanges(bool toChips) {
  if (toChips) {
    releaseL4Rows(aacd_, this, std::exchange(retiredL4Rows_, 0));
    return;
  }
  // During the restore a row is only counted; its second pass frees what nobody holds.
  const auto table = aacd_->l4Values();
  for (U8 row = L4Constants::firstRow; row <= L4Constants::lastRow; ++row) {
    if (retiredL4Rows_ >> row & 1) table->row(row)->l4RangeCountDec();
  }
  retiredL4Rows_ = 0;
}

bool AradAclData::editableBeside(bool portsToClaim) const {
  if (!writesEditsBeside() || dropIntf_ || !isFapEntriesShared() || restoringFromHwShadow_ ||
      !nofRules_ || !fapInfos() || !retiredRules_.empty() || countersToFind_) {
    return false;
  }
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!settled(*fap, portsToClaim)) return false;
  }
  return true;
}

bool AradAclData::beginEditBeside(U64 newVersion, bool portsToClaim) {
  if (!editableBeside(portsToClaim)) return false;
  TRACE(5, " acl=", key_, " from version ", aclVersion_, " to ", newVersion);

  for (const auto& [ruleId, rule] : ruleInfo()) retiredRules_.push_back(rule);
  retiredVersion_ = aclVersion_;
  for (const auto& [fapId, fap] : fapInfo()) setInstalledAside(*fap);
  removeCounters(aacd_->activeFapMask());
  ruleCounterInfoDelAll();
  nofRulesIs(0);
  ruleInfoDelAll();
  rangeCheckerWanted_ = false;
  keptL4Rows_.reset();
  aclVersionIs(newVersion);
  return true;
}

void AradAclData::forgetRules() {
  ruleCounterInfoDelAll();
  nofRulesIs(0);
  ruleInfoDelAll();
  rangeCheckerWanted_ = false;
  finalRuleCreatedIs(false);
  unsupportedRuleIs(AclUnsupportedRule::none);
}

void AradAclData::abandonEdit() {
  TRACE(5, " acl=", key_, " back to version ", retiredVersion_);
  forgetRules();
  aclVersionIs(retiredVersion_);
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!fap->retiringReq()) continue;
    holdEntries(*fap, fap->retiringReq(), fap->retiringRep(), entriesInstalled);
    fap->retiringReqIs(nullptr);
    fap->retiringRepIs(nullptr);
  }
  if (std::exchange(restoredEdit_, false)) {
    writtenAtRestore_ = false;
    // A version kept goes on as it was before the edit.
    if (heldRestored_) return;
    // As the restore left it, without rules: the second pass keeps or drops it, and the restore
    // holds its range checkers until then.
    releaseHeldRanges(false);
    restoringFromHwShadowIs(true);
    return;
  }
  // The old rules keep their range checkers until they are built again, which finds the same and
  // no other: a checker that the new version's rules let go, or another ACL's of the same range,
  // would leave the rules matching otherwise than the entries that the chips hold.
  countersToFind_ = true;
  U32 kept = 0;
  for (const Mox::Ptr<RuleInfo>& rule : retiredRules_) kept |= rule->l4Bitmap().value();
  keptL4Rows_ = kept;
}

bool AradAclData::fitsBeside(const EntryManagers& managers, U32 nofEntries) const {
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!fitsBesideOn(fapId, managers, nofEntries)) return false;
  }
  return true;
}

bool AradAclData::fitsBesideOn(FapId fapId, const EntryManagers& managers, U32 nofEntries) const {
  const auto fap = fapInfo(fapId);
  if (!fap) return false;
  // Ports closed for a kept version that left no entries here stay closed until the new ones are
  // in; those of one that holds nothing anywhere stay open, as a refused ACL's, until then, and so
  // do those of a FAP where the restored version had none.
  if (!fap->retiringRep() && !fap->rep() &&
      (fap->closedForKeptVersion() || keptHoldsNothing() || restoredEdit_)) {
    return true;
  }
  // Before the edit begins, the entries that it would set aside.
  const auto old = fap->retiringRep() ? fap->retiringRep() : fap->rep();
  if (!old || !old->entries() || !old->entries()->entrys()) return false;
  // Held entries of the ACL that lie after some of its own filter again once those are erased,
  // until the end of the restore erases them too.
  if (liesBeforeOwnHeld(*fap, *old->entries())) {
    TRACE(5, " acl=", key_, " lies around its held entries on FAP ", fapId);
    return false;
  }
  const auto manager = managers(entryDb(fapId));
  const bool beforeToo = mayPlaceBeforeRetired(fapId);
  if (manager &&
      manager->roomAfter(fapId, placeOf(old->entries()->lastEntry()), nofEntries, beforeToo)) {
    return true;
  }
  // Banks that nobody holds on the chip give the database room for the new version, which the
  // request then asks for (`DbSm::allocEntriesAfter`): in a bank before the old version its
  // actions go ahead of its keys, as anywhere before it: so for an ACL and a QoS map, and a
  // mirroring aggregate's are ahead wherever it goes beside (`writesActionsAhead`). The other
  // features keep their own rules of room.
  const bool freeBanksServe =
      feature_ == featureAcl || feature_ == featureQos || isMirroringFeature(feature_);
  if (manager && beforeToo && freeBanksServe &&
      manager->roomWithFreeBanks(fapId, nofEntries, fap->req() ? fap->req()->id() : 0)) {
    TRACE(5, " acl=", key_, " goes beside its old entries in another bank on FAP ", fapId);
    return true;
  }
  TRACE(5, " acl=", key_, " has no room beside its old entries on FAP ", fapId);
  return false;
}

U64 AradAclData::retiringOnRing(FapId fapId) const {
  const auto fap = fapInfo(fapId);
  if (!fap || !fap->retiringRep()) return 0;
  const U64 written = fap->entriesWrittenAt();
  return aacd_->cmdRingStatus()->completedVersion() < written ? written : 0;
}

bool AradAclData::asksOnceRetiringWritten(const SchanAccel::Fapmask& faps,
                                          std::function<void()> ask) {
  U64 written = 0;
  for (FapId fapId : faps) written = std::max(written, retiringOnRing(fapId));
  if (!written) return false;
  TRACE(5, " acl=", key_, " waits for the ring to write its old entries");
  aacd_->afterRing(
      written, [self = Mox::Ptr<AradAclData>(this), version = aclVersion_, ask = std::move(ask)] {
        if (self->aclVersion() == version && self->editUnderWay()) ask();
      });
  return true;
}

std::vector<FapId> AradAclData::fapsWithoutRoomInPlace(const EntryManagers& managers) const {
  std::vector<FapId> lacking;
  for (const auto& [fapId, fap] : fapInfo()) {
    const auto old = fap->retiringRep();
    // A restored version that had no entries on the FAP (refused there before the start, or new
    // to it) keeps nothing there: the new version is refused on that FAP alone, as at a cold start.
    if (!old && restoredEdit_) continue;
    const U32 freed = old ? old->nofEntries() : 0;
    const auto manager = managers(entryDb(fapId));
    if (manager && !manager->roomInPlace(fapId, freed, nofRules_ + 1, true)) {
      TRACE(5, " acl=", key_, " has no room even in place of its old entries on FAP ", fapId);
      lacking.push_back(fapId);
    }
  }
  return lacking;
}

bool AradAclData::replacesHeldEntries() const {
  if (!egressIp6SharedPacl() || !aacd_->heldEgressIp6Entries || heldRestored_ || restoredEdit_ ||
      editUnderWay()) {
    return false;
  }
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->req()) return false;
  }
  return true;
}

std::vector<FapId> AradAclData::fapsWithoutRoomForHeld(const EntryManagers& managers) const {
  std::vector<FapId> lacking;
  const auto& held = *aacd_->heldEgressIp6Entries;
  for (const auto& [fapId, fap] : fapInfo()) {
    const auto manager = managers(entryDb(fapId));
    if (!manager) continue;
    const U32 own =
        selectsHeldEntries(*fap) ? held.countHeld(fapId, dbType_, heldUnderNumberOf(*fap)) : 0;
    if (manager->roomInPlace(fapId, own, nofRules_ + 1, true)) continue;
    // The end of the restore also erases what no other binding of the configuration selects.
    if (manager->roomInPlace(fapId, heldForNoOther(*fap), nofRules_ + 1, true)) continue;
    // Where nothing filtered its ports before the start there is nothing to keep: the version is
    // refused on that FAP alone, as at a cold start, and the other FAPs take it.
    if (!placesFilteredBeforeStart(fapId)) continue;
    TRACE(5, " acl=", key_, " has no room even in place of its held entries on FAP ", fapId);
    lacking.push_back(fapId);
  }
  return lacking;
}

U32 AradAclData::heldForNoOther(const FapInfo& fap) const {
  std::map<U16, U16> idsByVlan;
  for (const auto& [request, id] : aacd_->egressIp6PolicyIdBeforeStart()) {
    if (request.fapId == fap.fapId() && request.vlanId)
      idsByVlan.emplace(request.vlanId.value(), id);
  }
  const auto config = aacd_->aclIntfConfig();
  const auto layout = aacd_->getDbInfo(dbType_, fap.fapId());
  if (!config || !layout) return 0;
  std::set<U32> others;
  for (const auto& [place, name] : config->intfAcl()) {
    if (place.type != Acl::ipv6 || place.direction != Acl::AclDirection::out || name == key_.name) {
      continue;
    }
    const Bridging::VlanIdOrNone vlan = aacd_->internalVlanId(place.intfId);
    const auto found = vlan ? idsByVlan.find(vlan.value()) : idsByVlan.end();
    if (found != idsByVlan.end()) others.insert(found->second);
  }
  const TcamImages images(*aacd_, fap.fapId(), dbType_);
  return aacd_->heldEgressIp6Entries->countHeld(fap.fapId(), dbType_, [&](const Entry& entry) {
    return std::ranges::none_of(others, [&](U32 id) {
      return images.holdsField(entry, *layout, AradTcam::TcamQualifier::egressIp6PolicyId, id);
    });
  });
}

void AradAclData::retireOldVersions() {
  const Mox::Ptr<AradAclData> self(this);
  for (const auto& [fapId, fap] : fapInfo()) fap->retireOldVersion();
}

void AradAclData::retireWhereNoRoomBeside(const EntryManagers& managers, U32 nofEntries) {
  const Mox::Ptr<AradAclData> self(this);
  std::vector<FapId> lacking;
  for (const auto& [fapId, fap] : fapInfo()) {
    if (!fitsBesideOn(fapId, managers, nofEntries)) lacking.push_back(fapId);
  }
  for (FapId fapId : lacking) {
    if (const auto fap = fapInfo(fapId)) fap->retireOldVersion();
  }
}

std::optional<U32> AradAclData::placeAfterRetired(FapId fapId) const {
  const auto fap = fapInfo(fapId);
  const auto old = fap ? fap->retiringRep() : nullptr;
  if (!old || !old->entries() || !old->entries()->entrys()) return std::nullopt;
  return placeOf(old->entries()->lastEntry());
}

bool AradAclData::mayPlaceBeforeRetired(FapId fapId) const {
  const AradTcam::Database db = entryDb(fapId);
  if (const auto& places = aacd_->rebuiltPlaces(); places && places->lastLeft(fapId, db)) {
    return false;
  }
  const auto& held = aacd_->heldEgressIp6Entries;
  return !held || !held->holdsOn(fapId, db);
}

void AradAclData::eraseRetiredEntries(FapId fapId, const Mox::Ptr<Entries>& old) {
  TRACE(5, " acl=", key_, " fap ", fapId);
  const Entries& entries = *old;
  const SchanAccel::Fapmask mask = SchanAccel::Fapmask::of(fapId);
  updateHwShadowTcamEntries(mask, {fapId, nullFapPortId}, false, old);
  updateHwShadowTcamActionEntries(mask, {fapId, nullFapPortId}, false, old);
  if ((mask & aacd_->activeFapMask()).empty()) return;

  std::vector<Mox::Ptr<EntryBlock>> blocks;
  for (const auto& [place, block] : entries.entry()) blocks.push_back(block);
  const TcamCopier copier(*aacd_, fapId, dbType_, this);
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) copier.eraseKeys(**block);
  const SchanAccel::Fapmask jerichos =
      aacd_->hwVornStatus()->fapmaskForType(FapMaskType::jerichoFamily);
  const InvalidActionPair invalid =
      invalidActionPair(direction_ == Acl::AclDirection::out, jerichos.fapId(fapId));
  for (const auto& block : blocks) copier.eraseActions(*block, invalid, false);
  // What the chip counts from here on goes to whoever takes those counters next.
  giveKeptCounters(fapId);
}

void AradAclData::eraseFreedEntries(FapId fapId, const Mox::Ptr<Entries>& entries) {
  eraseRetiredEntries(fapId, entries);
  const auto fap = fapInfo(fapId);
  if (!fap || !fap->req()) removeFromHwShadowAclInfo(fapId);
}

void AradAclData::retiredOnFap() {
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->retiringReq() || fap->retiringRep()) return;
  }
  restoredEdit_ = false;
  heldRestored_ = false;
  keptOpened_ = false;
  retiredRules_.clear();
  keptL4Rows_.reset();
  releaseRetiredUdfs();
  if (std::exchange(countersToFind_, false)) restoreCounters(fapsMask());
}

void AradAclData::releaseRetiredRanges() {
  if (heldRestored_ && !restoredEdit_) return;
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->retiringReq() || fap->retiringRep()) return;
  }
  releaseHeldRanges(true);
}

void FapInfo::retireOldVersion() {
  const Mox::Ptr<FapInfo> self(this);
  const Mox::Ptr<Request> req = retiringReq_;
  const Mox::Ptr<Reply> rep = retiringRep_;
  if (!req && !rep) return;
  retiringReqIs(nullptr);
  retiringRepIs(nullptr);
  if (rep && rep->entries() && rep->entries()->entrys()) {
    aad_->eraseRetiredEntries(fapId_, rep->entries());
  }
  aad_->releaseRetiredActions(fapId_);
  if (req) aad_->deleteRequest(req->id());
  aad_->retiredOnFap();
}

}  // namespace Hardware::Vorn::AradAcl
