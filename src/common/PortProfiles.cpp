// The two profiles by which a port selects the programs that the chip runs for its packets.

#include "model/PortProfiles.h"

#include <cstdlib>

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {

using SchanAccel::Fapmask;
using Wevin::IntfId;

namespace {

// The interface must already be mapped to a chip port; without a mapping there is no profile to
// read or program.
FapPortInfo portOf(const AradAclCommonData& aacd, IntfId intfId) {
  const auto mapping = aacd.intfMapping(intfId);
  ASSERT(mapping);
  return {mapping->fapId(), mapping->fapPortId()};
}

/// Throws a range error when the result is no profile.
template <class Profile>
Profile withBits(Profile profile, U32 bits, bool set) {
  // With bits 2, profile 5 becomes 7 when set, and 7 goes back to 5 when cleared. Other bits stay.
  return static_cast<U8>(set ? profile | bits : profile & ~bits);
}

/// Returns whether the set is empty afterwards.
template <class Key>
bool removePair(LogicalIntfSet<Key>& set, const Key& pair) {
  set.logicalIntfDel(pair);
  return set.logicalIntfs() == 0;
}

// Takes the policy off whichever logical interfaces it is on, for a removal that names none.
bool removePolicy(PbrPolicyIntfSet& set, const Kyt::AclPolicyKey& policyKey) {
  for (const auto& entry : set.logicalIntf()) {
    if (entry.key.pmapKey == policyKey) set.logicalIntfDel(entry.key);
  }
  return set.logicalIntfs() == 0;
}

}  // namespace

void AradAclCommonData::programPmfPortProfile(IntfId intfId, U32 pmfProfileBitValue,
                                              bool setPortProfileBit) {
  const auto [fapId, fapPortId] = portOf(*this, intfId);
  const PmfProfile old = hwShadow()->pmfProfile(fapId, fapPortId);
  const PmfProfile profile = withBits(old, pmfProfileBitValue, setPortProfileBit);
  // Whether the policy bit is set or cleared here, the port has now been dealt with, so
  // eraseUnclaimedPolicyBits() must no longer clear it.
  if (pmfProfileBitValue & PmfPortProfileBit::policy) heldPolicyBits_.erase({fapId, fapPortId});
  // The shadow is written only on a change, but the command below is queued even for an equal
  // profile.
  if (profile != old) updateHwShadowPmfProfile(fapId, fapPortId, profile);
  updateHwPmfProfile(fapId, fapPortId, profile);
}

// Notes the ports whose shadow profile has the policy bit. Those for which programPmfPortProfile()
// does not program that bit in the meantime lose it in eraseUnclaimedPolicyBits(). What an earlier
// call noted is dropped first.
void AradAclCommonData::holdPolicyBitsOfPorts() {
  heldPolicyBits_.clear();
  HwShadow& shadow = *hwShadow();
  for (U32 fapId = 0; fapId < shadow.maxFapsInSystem(); ++fapId) {
    for (U32 port = 0; port < ShadowFormat::fapPorts; ++port) {
      if (shadow.pmfProfile(fapId, port) & PmfPortProfileBit::policy) {
        heldPolicyBits_.emplace(fapId, port);
      }
    }
  }
}

void AradAclCommonData::eraseUnclaimedPolicyBits() {
  HwShadow& shadow = *hwShadow();
  // Clears the bit in the shadow alone, with no command for the ring, and leaves the port's other
  // bits. The exchange empties the set, so a second call in a row does nothing.
  for (const auto& [fapId, port] : std::exchange(heldPolicyBits_, {})) {
    shadow.pmfProfileIs(fapId, port, shadow.pmfProfile(fapId, port) & ~PmfPortProfileBit::policy);
  }
}

void AradAclCommonData::programPtcPortProfile(IntfId intfId, U32 ptcProfileValue,
                                              bool setPortProfileBit) {
  const auto [fapId, fapPortId] = portOf(*this, intfId);
  const PtcProfile old = hwShadow()->ptcProfile(fapId, fapPortId);
  const PtcProfile profile = withBits(old, ptcProfileValue, setPortProfileBit);
  if (profile != old) updateHwShadowPtcProfile(fapId, fapPortId, profile);
  updateHwPtcProfile(fapId, fapPortId, profile);
}

bool AradAclCommonData::ptcPortProfileHas(IntfId intfId, U32 ptcProfileValue) const {
  const auto [fapId, fapPortId] = portOf(*this, intfId);
  // The bits asked for must all be set: for 6, a profile of 4 is not enough.
  return (hwShadow()->ptcProfile(fapId, fapPortId) & ptcProfileValue) == ptcProfileValue;
}

void AradAclCommonData::updateHwShadowPmfProfile(FapId fapId, FapPortId fapPortNo,
                                                 PmfProfile pmfProfile) {
  hwShadow()->pmfProfileIs(fapId, fapPortNo, pmfProfile);
}

void AradAclCommonData::updateHwShadowPtcProfile(FapId fapId, FapPortId fapPortNo,
                                                 PtcProfile ptcProfile) {
  hwShadow()->ptcProfileIs(fapId, fapPortNo, ptcProfile);
}

// Queues a batch of one command for the port's own FAP. The hardware is thus reached through the
// ring, whereas programPmfPortProfile() has already brought the shadow up to date.
void AradAclCommonData::updateHwPmfProfile(FapId fapId, FapPortId fapPortId,
                                           PmfProfile pmfProfile) {
  const auto batch = Mox::make<TcamPmfProfileCmds>();
  batch->cmdEnq(Mox::make<PmfProfileCmd>(Fapmask::of(fapId), hwVornStatus(), pmfProfile, fapPortId,
                                         hwShadow()));
  cmdBatchEnqHelper(cmdRingConfig(), batch);
}

void AradAclCommonData::updateHwPtcProfile(FapId fapId, FapPortId fapPortId,
                                           PtcProfile ptcProfile) {
  const auto batch = Mox::make<TcamPtcProfileCmds>();
  batch->cmdEnq(
      Mox::make<PtcProfileCmd>(Fapmask::of(fapId), hwVornStatus(), fapPortId, ptcProfile));
  cmdBatchEnqHelper(cmdRingConfig(), batch);
}

U8 AradAclCommonData::pmfProfile(IntfId intfId) const {
  ASSERT(getenv("SIMULATION_VMID"));
  const auto [fapId, fapPortId] = portOf(*this, intfId);
  return static_cast<U8>(hwShadow()->pmfProfile(fapId, fapPortId));
}

U8 AradAclCommonData::ptcProfile(IntfId intfId) const {
  ASSERT(getenv("SIMULATION_VMID"));
  const auto [fapId, fapPortId] = portOf(*this, intfId);
  return static_cast<U8>(hwShadow()->ptcProfile(fapId, fapPortId));
}

bool AradAclCommonData::isPmfProfileQos() const { return hwVornStatus()->pmfProfile() == "qos"; }

bool AradAclCommonData::isPmfProfileTcCounters() const {
  return hwVornStatus()->pmfProfile() == "tc-counters";
}

// Three sets per Ethernet port, for PBR, mirroring and tapAgg, share one policy bit in its
// profile. An entry pairs a logical interface with a key, so the same policy on two logical
// interfaces counts twice, and the bit stays until the last pair has gone. If several keys are
// given, the first in that order counts.
void AradAclCommonData::updatePmfPortProfileIntfSet(IntfId intfId, IntfId logicalIntf,
                                                    const Kyt::AclPolicyKey& pbrPolicyKey,
                                                    const Kyt::AclKey& mirroringAclKey,
                                                    const Kyt::AclPolicyKey& tapAggPolicyKey,
                                                    bool addPolicyKey) {
  ASSERT(Wevin::EthIntfId::isEthIntfId(intfId));
  ASSERT(!Wevin::PortChannelIntfId::isPortChannelIntfId(intfId));
  ASSERT(intfMapping(intfId));
  const bool pbr = !!pbrPolicyKey;
  const bool mirroring = mirroringAclKey != Kyt::AclKey();

  if (addPolicyKey) {
    if (pbr) {
      pbrPolicyIntfSetIs(intfId)->logicalIntfIs({logicalIntf, pbrPolicyKey}, true);
    } else if (mirroring) {
      mirroringAclIntfSetIs(intfId)->logicalIntfIs({logicalIntf, mirroringAclKey}, true);
    } else if (!!tapAggPolicyKey) {
      tapAggPolicyIntfSetIs(intfId)->logicalIntfIs({logicalIntf, tapAggPolicyKey}, true);
    } else {
      return;
    }
    // Programmed on each addition, even if the bit is set already, as this also claims a bit noted
    // by holdPolicyBitsOfPorts().
    return programPmfPortProfile(intfId, PmfPortProfileBit::policy, true);
  }

  if (pbr) {
    ASSERT(pbrPolicyIntfSet(intfId));
    PbrPolicyIntfSet& set = *pbrPolicyIntfSet(intfId);
    const bool emptied = logicalIntf ? removePair(set, {logicalIntf, pbrPolicyKey})
                                     : removePolicy(set, pbrPolicyKey);
    // An emptied set is deleted, because the check at the end takes a set that exists as a policy
    // still in use.
    if (emptied) pbrPolicyIntfSetDel(intfId);
  } else if (mirroring) {
    ASSERT(mirroringAclIntfSet(intfId));
    const bool emptied = removePair(*mirroringAclIntfSet(intfId), {logicalIntf, mirroringAclKey});
    if (emptied) mirroringAclIntfSetDel(intfId);
  } else {
    // A removal with neither a PBR nor a mirroring key is taken as one of tapAgg, whose set must
    // exist.
    ASSERT(tapAggPolicyIntfSet(intfId));
    const bool emptied = removePair(*tapAggPolicyIntfSet(intfId), {logicalIntf, tapAggPolicyKey});
    if (emptied) tapAggPolicyIntfSetDel(intfId);
  }
  // The bit goes only when none of the three sets is left: removing the last PBR pair keeps it
  // while a mirroring ACL remains.
  if (!pbrPolicyIntfSet(intfId) && !mirroringAclIntfSet(intfId) && !tapAggPolicyIntfSet(intfId)) {
    programPmfPortProfile(intfId, PmfPortProfileBit::policy, false);
  }
}

}  // namespace Hardware::Vorn::AradAcl
