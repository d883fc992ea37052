// Dropping an interface's traffic while its ACL is being replaced. A block goes to the chips only,
// so that the shadow still holds what the unblock has to write back.

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "config/AclConfig.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "shadow/HwShadow.h"
#include "sysace/FixedEntry.h"
#include "trace/Trace.h"
#include "vorn/CmdRing.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

using SchanAccel::Fapmask;

// Ends the trace lines below: the callers open the parenthesis that this text closes.
std::string blockText(const AradAclData& aad, U32 blockCount) {
  return Mox::concat(", block count ", blockCount, " )",
                     aad.dropIntf() ? " blockIntf aad" : " non-blockIntf aad",
                     " restore in progress ", aad.restoringFromHwShadow());
}

/// Whether a shared ACL holds the interface, on its VLAN or by its own entry on some FAP.
bool sharedBy(const AradAclData& aad, Wevin::IntfId intf, Bridging::VlanIdOrNone vlan) {
  // Without a VLAN only the FAPs' own entries can tell.
  if (vlan && aad.activeSvi(vlan.value())) return true;
  for (const auto& [fapId, fap] : aad.fapInfo()) {
    if (fap->sviInfo(intf)) return true;
  }
  return false;
}

/// During a restore the chips go on filtering with what they hold, and blocks are only counted.
bool onlyCounted(const AradAclData& aad, const char* action) {
  // Callers change the block count before they ask, so that blocks and unblocks made during a
  // restore still pair up with those made after it.
  if (!aad.restoringFromHwShadow()) return false;
  TRACE(5, "   Not ", action, " as restoration is in progress");
  return true;
}

}  // namespace

// A VLAN interface is blocked through its VLAN, with a count kept by this ACL. Any other interface
// goes to the FAP that its mapping names; with no mapping, or no state of this ACL on that FAP,
// nothing is done and the result is still success.
VornAclStatus AradAclData::blockIntf(Wevin::IntfId intf, bool block) {
  TRACE(5, "( ", intf, ", block = ", block, " )");
  if (Wevin::VlanIntfId::isVlanIntfId(intf)) {
    const Bridging::VlanIdOrNone vlan = Wevin::VlanIntfId::vlanId(intf);
    return block ? installBlockVlanEntry(vlan) : installInvalidBlockVlanEntry(vlan);
  }
  const auto intfMap = aacd_->intfMapping(intf);
  if (const auto fap = intfMap ? fapInfo(intfMap->fapId()) : nullptr) fap->blockIntf(intf, block);
  return success;
}

// Returns the configured bindings that select this copy of the ACL, not merely those that name it:
// name, type and direction have to match, and then the VLAN or the sharing decides.
std::vector<Acl::IntfAclKey> AradAclData::routedPlaces() const {
  std::vector<Acl::IntfAclKey> places;
  const auto config = aacd_->aclIntfConfig();
  if (!config) return places;
  for (const auto& [place, name] : config->intfAcl()) {
    if (name != key_.name || place.type != type() || place.direction != key_.direction) continue;
    Bridging::VlanIdOrNone vlan;
    if (Wevin::VlanIntfId::isVlanIntfId(place.intfId)) {
      vlan = Bridging::VlanId(Wevin::VlanIntfId::vlanId(place.intfId));
    } else if (Wevin::SubIntfId::isSubIntfId(place.intfId)) {
      vlan = aacd_->internalVlanId(place.intfId);
    } else {
      // A routed port takes the egress IPv6 ACL that its binding names, once it is routed.
      if (egressIp6SharedPacl()) places.push_back(place);
      continue;
    }
    // An unshared routed ACL belongs to one VLAN: the copy for VLAN 100 takes a binding on VLAN
    // 100 and passes over one on VLAN 200, or one whose internal VLAN is not known.
    const bool selects =
        isUnsharedRacl() ? vlan && vlan.value() == vlanId() : sharedBy(*this, place.intfId, vlan);
    if (selects) places.push_back(place);
  }
  return places;
}

// Closes the ports through which the traffic of this ACL's places is routed out, on the active
// FAPs of the mask. Each closure is recorded in the shadow together with the place it is for,
// while the key writes gather in one batch that is queued at the end.
void AradAclData::closeRoutedOut(const Fapmask& fapmask) const {
  const auto shadow = hwShadow();
  const auto status = aacd_->hwVornStatus();
  const auto ports = Mox::make<TcamPkgvCmds>();
  Fapmask routedOnly;
  for (const Acl::IntfAclKey& place : routedPlaces()) {
    for (Wevin::IntfId port : aacd_->routedOutPorts(place.intfId)) {
      const auto mapping = aacd_->intfMapping(port);
      if (!mapping || !aacd_->activeFap(mapping->fapId()) || !fapmask.fapId(mapping->fapId())) {
        continue;
      }
      const FapId fapId = mapping->fapId();
      TRACE(5, " ", port, " closed for ", place.intfId, " while ", key_, " makes way");
      shadow->portClosedIs(fapId, mapping->fapPortId(), {place});
      if (HwShadow::closesRoutingOnly(place)) routedOnly.fapIdIs(fapId);
      ports->cmdEnq(Mox::make<OutPortKeyWriteCmd>(
          Fapmask::of(fapId), status, static_cast<U8>(mapping->fapPortId()), mapping, aacd_));
    }
  }
  // The entries that drop what is routed out of a closed port are new to a chip that the code
  // before wrote.
  for (FapId fapId : routedOnly) {
    // Written before the batch of port keys is queued, so that the dropping entries are in place
    // when the ports start to use their new keys.
    writeRoutedBlockAces(aacd_, aacd_->cmdRingConfig(), Fapmask::of(fapId));
  }
  if (ports->cmds()) cmdBatchEnqHelper(aacd_->cmdRingConfig(), ports);
}

// Ports

VornAclStatus FapInfo::blockIntf(Wevin::IntfId intf, bool block) {
  TRACE(5, "( ", intf, ", block = ", block, " )");
  const auto ii = intfInfo(fapPortOf(intf));
  if (!ii) return success;

  ASSERT_SUCCESS(block ? ii->installBlockIntfEntry() : ii->installInvalidBlockIntfEntry());
  // The count is zero here only after the last unblock, since a block has just raised it. Until
  // then the ACL keeps its hold on the interface.
  if (!ii->intfMapping()->blockCount()) aad_->releaseIntf(intf, {});
  return success;
}

// Blocks nest, and the count is raised first so that one made during a restore is not lost. Of two
// blocks in a row the first takes the count to 1 and writes the chip, and the second takes it to 2
// and writes nothing.
VornAclStatus IntfInfo::installBlockIntfEntry() {
  const auto intfMap = intfMapping();
  TRACE(5, "( ", intf_, blockText(*aad_, intfMap->blockCount()));
  intfMap->blockCountInc();
  if (intfMap->blockCount() > 1 || onlyCounted(*aad_, "blocking")) return success;

  // The entries of a shared ACL serve other interfaces too, so here the port's key generation is
  // changed, in both directions, and the entries stay as they are.
  if (aad_->shared()) {
    ASSERT(aad()->blockIntfMapping());
    sendPortKeyGenVar(Acl::AclDirection::in, aad_->blockIntfMapping());
    sendPortKeyGenVar(Acl::AclDirection::out, aad_->blockIntfMapping());
  } else {
    TRACE(5, "   Non-shared, installing TCAM Entry");
    // The last rule is the one that ends the ACL with a drop. It goes into a bank of its own at
    // the offset that equals the port id, so ports do not collide and the unblock finds the entry
    // from the port alone.
    const auto dropRule = aad_->ruleInfo(aad_->nofRules() - 1);
    ASSERT(dropRule);
    aad_->installHwEntry(dropRule, AradAclData::blockIntfBank, static_cast<U16>(fapPortId_),
                         fapPortId_, fap_->fapmask());
  }
  return success;
}

// Undoes one block. With a count of 2 the first call only lowers it to 1, and the second reaches 0
// and gives the port back its filtering. A call without a matching block fails the assertion.
VornAclStatus IntfInfo::installInvalidBlockIntfEntry() {
  const auto intfMap = intfMapping();
  TRACE(5, "( ", intf_, blockText(*aad_, intfMap->blockCount()));
  ASSERT(intfMap->blockCount());
  intfMap->blockCountDec();
  if (intfMap->blockCount() || onlyCounted(*aad_, "unblocking")) return success;

  if (aad_->shared()) {
    // The keys are generated again from the interface's own mapping, in both directions as the
    // block had changed both.
    ASSERT_SUCCESS(doCreatePortKeyGenCmds(Acl::AclDirection::in, intfMap));
    ASSERT_SUCCESS(doCreatePortKeyGenCmds(Acl::AclDirection::out, intfMap));
  } else {
    aad_->installInvalidHwEntry(AradAclData::blockIntfBank, static_cast<U16>(fapPortId_),
                                fap_->fapmask(), true);
  }
  return success;
}

// VLANs

VornAclStatus AradAclData::installBlockVlanEntry(Bridging::VlanIdOrNone vlan) {
  // This is the count before the block, unlike on a port, so zero marks the first one. Later
  // blocks, and ACLs keyed by policy id, are counted without a profile being written.
  const U32 blockCount = blockVlanCount(vlan);
  TRACE(5, "( ", vlan, blockText(*this, blockCount));
  blockVlanCountIs(vlan, blockCount + 1);
  if (blockCount || onlyCounted(*this, "blocking") || keyType_ == keyTypePolicyId) return success;
  return doCreateVsiProfileCmds(vlan, VsiProfile::block, aacd_->activeFapMask());
}

VornAclStatus AradAclData::installInvalidBlockVlanEntry(Bridging::VlanIdOrNone vlan) {
  const U32 blockCount = blockVlanCount(vlan);
  TRACE(5, "( ", vlan, blockText(*this, blockCount));
  ASSERT(blockCount);
  if (blockCount > 1) {
    blockVlanCountIs(vlan, blockCount - 1);
    return success;
  }
  // The last unblock removes the count instead of storing a zero.
  blockVlanCountDel(vlan);
  if (onlyCounted(*this, "unblocking") || keyType_ == keyTypePolicyId) return success;

  // The profile to go back to can differ from chip to chip, so each FAP with one in the shadow
  // gets its own command. Those without are gathered and share a single command that clears the
  // profile.
  Fapmask withoutProfile;
  for (FapId fapId : aacd_->activeFapMask()) {
    if (const VsiProfile profile = aacd_->getVsiProfFromHwShadow(fapId, vlan.value())) {
      doCreateVsiProfileCmds(vlan, profile, Fapmask::of(fapId));
    } else {
      withoutProfile.fapIdIs(fapId);
    }
  }
  if (!withoutProfile.empty()) doCreateVsiProfileCmds(vlan, VsiProfile::null, withoutProfile);
  return success;
}

// Splits the mask by whether the shadow holds the VLAN closed. Asked for a profile on FAPs 0 and 1
// with the VLAN closed on 1, it sends that profile to 0 and the blocking one to 1, so an unblock
// does not open a closed VLAN. The VLAN must be present.
VornAclStatus AradAclData::doCreateVsiProfileCmds(Bridging::VlanIdOrNone vlan, VsiProfile profile,
                                                  const Fapmask& cmdmask) {
  TRACE(5, " VlanId:  ", vlan, " profile: ", profile, " cmdmask: ", cmdmask);
  // A VLAN that a start holds closed keeps the blocking profile on the chips until it opens.
  Fapmask closed;
  for (FapId fapId : cmdmask) {
    if (aacd_->hwShadow()->vlanClosed(fapId, vlan.value())) closed.fapIdIs(fapId);
  }
  const auto cmds = Mox::make<TcamVsiProfileCmds>();
  // Either half of the split may be empty, and no command is made for an empty mask.
  if (!(cmdmask - closed).empty()) {
    cmds->cmdEnq(Mox::make<VsiProfileCmd>(cmdmask - closed, aacd_->hwVornStatus(), profile, vlan));
  }
  if (!closed.empty()) {
    cmds->cmdEnq(Mox::make<VsiProfileCmd>(closed, aacd_->hwVornStatus(), VsiProfile::block, vlan));
  }
  const auto ring = aacd_->cmdRingConfig();
  cmdBatchEnqHelper(ring, cmds);
  TRACE(8, "Num cmds batch enq ", ring->cmdBatchs(), "Enq version num ", ring->enqueueVersion());
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
