#pragma once

#include "chip/cmdring/VornAclTcamIface.h"
#include "engines/VtiStatusDirSm.h"
#include "sysace/AradSystemAceBaseSm.h"
#include "sysace/AradVxlanSystemTypes.h"
#include "vorn/CliConfig.h"
#include "vorn/TcamRequests.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradVxlanSystemAceSm;
class QosHelperBase;
struct FixedEntry;

/// The places of the entries of VXLAN routing. The other VXLAN entries have a `SystemAceEntryNo`.
MOX_ENUM(VxlanRoutingSystemAceEntryNo, U32, vxlanRoutingCpuArpBypassAceNo = 113,
         vxlanRoutingUnkVtepArpRedirectAceNo = 114, vxlanRoutingKnownVtepArpRedirectAceNo = 115,
         vxlanRoutingDropAceNo = 116, vxlanRoutingTtl1AceNo = 117,
         vxlanRoutingIpOptionsAceNo = 118);

/// The chip side of the VXLAN engine. The chips have one UDP port for all tunnels, so the port that
/// was reported last is in force.
class VtiStatusDirSm : public Kyt::VXLAN::VtiStatusDirSm {
 public:
  VtiStatusDirSm(const Mox::Name& name, Mox::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir,
                 AradVxlanSystemAceSm* parent);

 private:
  void doSetupVxlanDestUdpPort(Wevin::IntfId vtiIntfId, Wevin::UdpPort udpPort) override;

  AradVxlanSystemAceSm* parent_;
};

/// Keeps the fixed entries of tunnel termination on every normal FAP: those of VXLAN, or in their
/// place that of MPLS over GRE. They lie in the bank that the allocator grants for the agent's
/// fixed request, and every change rewrites all of them.
class AradVxlanSystemAceSm : public AradSystemAceBaseSm {
 public:
  struct Inputs {
    AradSystemAceBaseSm::Inputs base;
    Mox::Ptr<AradAclCommonData> aacd;
    Mox::Ptr<VxlanSystemAceConfig> vxlanSystemAceConfig;
    Mox::Ptr<VxlanSystemAceStatus> vxlanSystemAceStatus;
    Mox::Ptr<const CliConfig> vornCliConfig;
    Mox::Ptr<const Vxlan::VtiStatusDir> vtiStatusDir;
    Mox::Ptr<const AradTcam::GrantStatus> tcamGrantStatus;
    /// Null without a control-plane policy.
    Mox::Ptr<QosHelperBase> qosHelper;
  };

  static constexpr U8 tcamBankIdNull = 0xff;

  /// The places of the system bank that the machine alone writes, all of them at every start: the
  /// spare, the entry of MPLS over GRE and the VXLAN entries.
  static VornAclTcamIface::Places placesInSystemBank();

  explicit AradVxlanSystemAceSm(Inputs inputs);

  void hasNotificationActiveIs(bool active) override;

  const auto& aacd() const { return inputs_.aacd; }
  const auto& vxlanSystemAceConfig() const { return inputs_.vxlanSystemAceConfig; }
  const auto& vxlanSystemAceStatus() const { return inputs_.vxlanSystemAceStatus; }

  MOX_CONST(Mox::Ptr<VtiStatusDirSm>, vtiStatusDirSm);
  /// Null until a grant has been accepted.
  MOX_ATTRIBUTE(U8, tcamBankId, tcamBankIdNull);

  /// Rewrites the VXLAN entries, and then the control-plane policy's tunnel rules. The entries are
  /// invalid while MPLS over GRE is enabled.
  void doProgramAllVxlanAces(bool enabled);

  void doPrepareToDie();

 private:
  // Events (AradVxlanSystemAceSm.cpp)

  void handleInitialized();
  void handleTcamGrant(const AradTcam::TcamReqKey& key);
  /// Writes the wanted set of entries valid, and then the other invalid.
  void handleVxlanMplsPlatformConfig();
  void handleCoprocessorReady(const Fapmask&) override { handleVxlanMplsPlatformConfig(); }
  void handleFapMaskVersion() override { handleVxlanMplsPlatformConfig(); }
  void handlePortMapVersion() override;
  void handleCmdRingStatus() override;
  bool bankGranted() const;
  /// Whether the bank is granted and the machine has finished initialising.
  bool writable() const;
  bool mplsOverGreEnabled() const { return inputs_.vornCliConfig->mplsOverGreEnabled(); }

  // Entries (VxlanAces.cpp)

  void doProgramRemoteVtepLearnAce(bool enabled);
  void doProgramVniLookupMissAce(bool enabled);
  void doProgramRemoteVtepLookupHitAce(bool enabled);
  void doProgramPerVsiLearnDisableAce(bool enabled);
  void doProgramVxlanRoutingSystemAces(bool enabled);
  void doProgramVxlanRoutingSystemAce(VxlanRoutingSystemAceEntryNo aceNo, bool enabled);
  void doProgramAllMplsAces(bool enabled);
  void doProgramMplsAcl(bool enabled);

  /// Writes a family that decapsulates as two entries, from `firstEntryNo` on. A valid entry's
  /// packets go from its old action to its new one at once (`writeBeside`).
  void doProgramExpandedAcesForDecapWorkaround(U32 firstEntryNo, const FixedEntry& family,
                                               bool enabled);
  /// Adds the conditions that make a packet a VXLAN packet.
  void doUpdateKeyForVxlanTunnelTermination(FixedEntry& entry) const;
  /// The normal FAPs of each slice that terminates tunnels.
  std::vector<Fapmask> slices() const;
  bool routesVxlan(const Fapmask& slice) const;
  /// Returns whether a batch was enqueued.
  bool write(U32 entryNo, const FixedEntry& entry, const Fapmask& slice, bool valid);
  /// Writes the entry valid through a copy of it with the new action, which takes its packets
  /// meanwhile and ends invalid: in the spare place, or for the VSIs that do not learn in a bank of
  /// their own, in that of the VNI miss (`writeInPlaceOfVniMiss`). Only for the families that
  /// decapsulate.
  bool writeBeside(U32 entryNo, const FixedEntry& entry, const Fapmask& slice);
  bool writeInPlaceOfVniMiss(U32 entryNo, const FixedEntry& entry, const Fapmask& slice);
  FixedEntry vniLookupMissEntry() const;
  /// The place of the bank that holds the copy.
  U16 spareEntryNo() const;
  void doClearSpareAce();

  Inputs inputs_;
  /// Set while the machine initialises: its inputs are not all read yet.
  bool writesHeld_ = false;
};

}  // namespace Hardware::Vorn::AradAcl
