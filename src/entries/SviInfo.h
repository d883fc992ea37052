#pragma once

#include <memory>

#include "entrymgr/VornAclStatus.h"
#include "model/Keys.h"
#include "mox/Mox.h"

namespace Hardware::Vorn::AradAcl {

class AradAclData;
class FapInfo;
class Reply;
class Request;
class SviIndex;

/// One ACL on one routed VLAN or sub-interface of one FAP. The ACL is selected by the VLAN's egress
/// label, by a policy id that the tunnel agent applies, or by both a policy id and a VSI profile.
class SviInfo : public Mox::PtrInterface {
 public:
  SviInfo(Wevin::IntfId intf, Bridging::VlanId vlanId, Mox::Ptr<FapInfo> fap,
          Mox::Ptr<AradAclData> aad);
  ~SviInfo() override;
  void reinstantiate(Bridging::VlanId vlanId, const Mox::Ptr<FapInfo>& fap,
                     const Mox::Ptr<AradAclData>& aad);

  MOX_CONST(Wevin::IntfId, intf);
  MOX_CONST(Mox::Ptr<FapInfo>, fap);
  MOX_CONST(Mox::Ptr<AradAclData>, aad);
  MOX_ATTRIBUTE(Mox::Ptr<Request>, req);
  MOX_ATTRIBUTE(Mox::Ptr<Reply>, rep);

  // What the ACL's readiness asks of the SVI. A change makes its FAP look at the SVI again.
  Bridging::VlanId vlanId() const { return vlanId_; }
  void vlanIdIs(Bridging::VlanId vlanId);
  EntriesState state() const { return state_; }
  void stateIs(EntriesState state);
  bool restoringFromHwShadow() const { return restoringFromHwShadow_; }
  void restoringFromHwShadowIs(bool restoring);

  // An ingress IPv6 router ACL's number is a one-bit policy id below a VSI profile.
  static U16 getPolicyIdFromRaclNum(U16 raclNum) { return raclNum & 1; }
  static VsiProfile getVsiProfFromRaclNum(U16 raclNum) { return (raclNum >> 1) & VsiProfile::max; }

  /// Makes the SVI select the ACL of that number; 0 withdraws the selection. Returns the number.
  U64 raclNumIs(U16 raclNum);
  VornAclStatus clearSviState(bool belongsToAnother);
  /// For an SVI that goes without a withdrawal: drops its record of the policy id unless a
  /// successor on the interface has recorded its own.
  void forgetPolicyId();
  VornAclStatus changeInternalVlanId(Bridging::VlanId newVlan);

  /// How many blocks are in force on the VLAN.
  U32 blockCount() const;
  /// Whether the tunnel agent has applied the SVI's policy id.
  bool tcamSharingStatusUpdated() const;
  /// Whether the L3 agent and the tunnel agent have done their share for the SVI.
  bool peersUpdated() const;
  /// A peer's change under the SVI's VLAN or interface may have taken back what `peersUpdated`
  /// found: it asks them again, and the FAP looks at the SVI again.
  void peersAnswerTakenBack();
  bool allEntriesAllocated() const { return state_ == entriesAllocated; }
  bool allEntriesInstalled() const { return state_ == entriesInstalled; }
  void printInfo() const;

  // The shadow's writers (shadow/)

  VornAclStatus updateHwShadowIpv4EgAclLabel(bool update);

  // The restore after a restart (shadow/restore/)

  VornAclStatus restoreFromHwShadow();

 private:
  bool askPeers() const;
  void recordPolicyId(bool add);
  void dropPolicyIdRecord();
  void publishPolicyId(bool add);
  void programVsiProfile(VsiProfile profile);
  void publishPolicyIdBit(U16 raclNum);

  /// What made `peersUpdated` last hold, outside a restore. Its answer stands while they are the
  /// same: the shared state's count of peer changes that may take an answer back, and what of the
  /// SVI and its ACL the question depends on.
  struct PeersAnswered {
    U64 peerRevision = 0;
    Bridging::VlanId vlanId;
    AradAclKeyType keyType{};
    bool shared = false;
    MOX_FIELDS(PeersAnswered, peerRevision, vlanId, keyType, shared);
  };
  PeersAnswered peersAnsweredNow() const;
  mutable PeersAnswered peersAnswered_;
  Bridging::VlanId vlanId_;
  /// Where the SVI is listed by its VLAN and interface, so that the peers' changes find it.
  std::shared_ptr<SviIndex> index_;
  U64 indexPlace_ = 0;
  EntriesState state_ = entriesInit;
  bool restoringFromHwShadow_ = false;
};

}  // namespace Hardware::Vorn::AradAcl
