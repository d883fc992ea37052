#include "sysace/AradVxlanSystemAceSm.h"

#include "chip/cmdring/Batches.h"
#include "common/AradAclCommonData.h"
#include "mox/Registry.h"
#include "qos/QosHelperBase.h"
#include "sysace/SystemAceEntryNo.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclVxlanSystemAce");

using AradTcam::GrantResult;

const AradTcam::TcamReqKey fixedRequest{FapId::allFaps, AradTcam::dbTunnelTermination};

const Mox::OperationRegistration prepareToDie("doPrepareToDie",
                                              &AradVxlanSystemAceSm::doPrepareToDie);

/// The entries of VXLAN routing and of MPLS over GRE count as the VNI's.
void publishWritten(VxlanSystemAceStatus& status, SystemAceEntryNo entry) {
  using enum SystemAceEntryNo;
  if (entry < vxlanPerVsiLearnDisableAceNoBase) {
    status.vniLookupMissAceActiveIs(true);
  } else if (entry < vxlanVtepLookupMissAceNoBase) {
    status.perVsiLearnDisableAceActiveIs(true);
  } else if (entry >= vxlanVtepLookupHitAceNoBase && entry <= vxlanLastAceNo) {
    status.vtepLookupHitAceActiveIs(true);
  } else {
    status.vtepLookupMissAceActiveIs(true);
  }
}

}  // namespace

VtiStatusDirSm::VtiStatusDirSm(const Mox::Name& name,
                               Mox::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir,
                               AradVxlanSystemAceSm* parent)
    : Kyt::VXLAN::VtiStatusDirSm(name, std::move(vtiStatusDir)), parent_(parent) {}

void VtiStatusDirSm::doSetupVxlanDestUdpPort(Wevin::IntfId, Wevin::UdpPort udpPort) {
  TRACE(8, " udpPort=", udpPort);
  parent_->vxlanSystemAceConfig()->vxlanDestinationUdpPortIs(udpPort);
  parent_->doProgramAllVxlanAces(true);
}

AradVxlanSystemAceSm::AradVxlanSystemAceSm(Inputs inputs)
    : AradSystemAceBaseSm(inputs.base), inputs_(std::move(inputs)) {
  // These are live at once: the set-up decides about stripping after it has written the entries.
  const auto rewrite = [this] { doProgramAllVxlanAces(true); };
  react(vxlanSystemAceConfig()->snoopEnabledOnRemoteVtepLookupMissWatch(rewrite));
  react(vxlanSystemAceConfig()->orientationWatch(rewrite));
  react(vxlanSystemAceConfig()->innerMacSaLearnEnabledWatch(rewrite));
  react(vxlanSystemAceConfig()->stripHeaderBytesOnDecapWatch(rewrite));
  react(
      inputs_.vornCliConfig->mplsOverGreEnabledWatch([this] { handleVxlanMplsPlatformConfig(); }));
  react(inputs_.tcamGrantStatus->grantWatch(
      [this](const AradTcam::TcamReqKey& key) { handleTcamGrant(key); }));
  handleInitialized();
}

void AradVxlanSystemAceSm::hasNotificationActiveIs(bool active) {
  AradSystemAceBaseSm::hasNotificationActiveIs(active);
  vtiStatusDirSm_->hasNotificationActiveIs(active);
}

void AradVxlanSystemAceSm::handleInitialized() {
  TRACE(8, "");
  initializeBase();
  vtiStatusDirSm_ =
      Mox::make<VtiStatusDirSm>("VornAclVxlanStatusDirSm", inputs_.vtiStatusDir, this);
  // The grant, the port map and the tunnels' UDP port come in one after another; an entry written
  // before the last of them would hold the default port, or lack the stripping, for a moment. At a
  // warm start the chips hold the entries as they are to be, so nothing is written until all is
  // known.
  writesHeld_ = true;
  handleTcamGrant(fixedRequest);
  handlePortMapVersion();
  vtiStatusDirSm_->initializedIs(true);
  writesHeld_ = false;
  handleVxlanMplsPlatformConfig();
}

void AradVxlanSystemAceSm::handleTcamGrant(const AradTcam::TcamReqKey& key) {
  if (key.db != AradTcam::dbTunnelTermination) {
    TRACE(8, " TCAM Bank grant is not for dbTunnelTermination but ", key.db);
    return;
  }
  const AradTcam::TcamGrant grant = inputs_.tcamGrantStatus->grant(key);
  if (grant.requestId == 0) {
    TRACE(8, " TCAM Bank grant is not yet complete for the last request");
    return;
  }
  if (grant.result != GrantResult::granted) {
    TRACE(8, " Tcam bank is not granted for db ", key.db);
    return;
  }
  const KytTcam::TcamKeyVersion expected = aacd()->hwVornStatus()->tcamKeyVersion();
  if (grant.tcamKeyVersion != 0 && grant.tcamKeyVersion != expected) {
    TRACE(8, " Ignoring tcam grant. TCAM key version ", grant.tcamKeyVersion,
          " does not match expected version ", expected);
    return;
  }

  ASSERT_AS("grant.allocation().value() != 0", grant.allocation != 0);
  ASSERT_AS("grant.numBanks() == 1", std::has_single_bit(grant.allocation));
  const auto bank = static_cast<U8>(std::countr_zero(grant.allocation));
  if (bank <= AradTcam::Constants::systemBank) tcamBankIdIs(bank);
  ASSERT_AS("tcamBankId() != tcamBankIdNull()", tcamBankId() != tcamBankIdNull);
  handleVxlanMplsPlatformConfig();
}

bool AradVxlanSystemAceSm::bankGranted() const {
  const AradTcam::TcamGrant grant = inputs_.tcamGrantStatus->grant(fixedRequest);
  if (grant.requestId != 0 && grant.result == GrantResult::dbNotSupported) {
    TRACE(8, " TCAM Bank not granted due to db not supported");
    return false;
  }
  // A grant that was refused or stale is an answer, but has given no bank.
  if (grant.requestId == 0 || tcamBankId() == tcamBankIdNull) {
    TRACE(8, " TCAM Bank not granted yet");
    return false;
  }
  return true;
}

bool AradVxlanSystemAceSm::writable() const { return !writesHeld_ && bankGranted(); }

void AradVxlanSystemAceSm::handleVxlanMplsPlatformConfig() {
  if (!writable()) return;
  if (mplsOverGreEnabled()) {
    doProgramAllMplsAces(true);
    doProgramAllVxlanAces(false);
  } else {
    doProgramAllVxlanAces(true);
    doProgramAllMplsAces(false);
  }
}

void AradVxlanSystemAceSm::doProgramAllVxlanAces(bool enabled) {
  if (!writable()) return;
  if (enabled && mplsOverGreEnabled()) {
    TRACE(8, " Not programming vxlan aces because mplsOverGre is enabled");
    enabled = false;
  }
  doProgramRemoteVtepLearnAce(enabled);
  doProgramVniLookupMissAce(enabled);
  doProgramRemoteVtepLookupHitAce(enabled);
  doProgramPerVsiLearnDisableAce(enabled);
  doProgramVxlanRoutingSystemAces(enabled);
  // Where the agent stopped while a copy stood for an entry, the copy would outlive the entries.
  if (!enabled) doClearSpareAce();
  if (inputs_.qosHelper) inputs_.qosHelper->updateVxlanPdpEntries();
}

void AradVxlanSystemAceSm::doProgramAllMplsAces(bool enabled) {
  if (writable()) doProgramMplsAcl(enabled);
}

void AradVxlanSystemAceSm::handlePortMapVersion() {
  AradSystemAceBaseSm::handlePortMapVersion();
  if (systemStatus()->fapRevisions() == 0) return;
  bool anyArad = false;
  for (const auto& [fapId, revision] : systemStatus()->fapRevision()) {
    anyArad |= revision.major == FapRevMajor::arad;
  }
  vxlanSystemAceConfig()->stripHeaderBytesOnDecapIs(anyArad);
}

void AradVxlanSystemAceSm::handleCmdRingStatus() {
  drainCompletions([this](const TcamSystemCmds& batch, const Fapmask& fapmask) {
    TRACE(8, " aclNum=", batch.aclNum(), " enable=", batch.enable(), " fapmask=", fapmask);
    if (batch.aclNum() == spareEntryNo()) return;
    publishWritten(*vxlanSystemAceStatus(), SystemAceEntryNo{batch.aclNum()});
  });
}

void AradVxlanSystemAceSm::doPrepareToDie() { TRACE(8, ""); }

}  // namespace Hardware::Vorn::AradAcl
