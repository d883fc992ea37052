#pragma once

#include "config/Routing.h"
#include "engines/Keys.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AclHelper;
class AradAclCommonData;
class QosHelperBase;

/// Keeps the built-in ACL that snoops the frames whose source is the virtual router MAC address. It
/// exists only under a TCAM profile with VXLAN routing.
class AradVxlanRoutingPembMacSm : public Mox::StateMachine {
 public:
  /// The QoS helper may be null.
  AradVxlanRoutingPembMacSm(Mox::Ptr<AclHelper> aclHelper, Mox::Ptr<AradAclCommonData> aacd,
                            Mox::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> vrMacStatus,
                            Mox::Ptr<QosHelperBase> qosHelper);

  /// Stays set when the ACL goes.
  MOX_CONST(bool, vxlanPembMacAclCreated);

  static Kyt::AclKey vxlanRoutingPembMacKey();

  /// Makes the ACL on these FAPs, or rewrites its entries in place for the present address.
  void createUpdateVxlanRoutingPembMacRule(const SchanAccel::Fapmask& fapmask);

  /// Removes the ACL.
  void cleanupVxlanRoutingPembMacAad();

 private:
  void handlePembMac();
  /// Whether the entries for the present address wait for the restore's copies to reach the chips;
  /// notes the FAPs that they are to be written on then.
  bool waitsForRestoreCopies(const SchanAccel::Fapmask& fapmask);
  void handleRestoreCopies();
  void writeRule(const SchanAccel::Fapmask& fapmask);

  Mox::Ptr<AclHelper> aclHelper_;
  Mox::Ptr<AradAclCommonData> aacd_;
  Mox::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> vrMacStatus_;
  Mox::Ptr<QosHelperBase> qosHelper_;
  SchanAccel::Fapmask awaitingCopies_;
};

}  // namespace Hardware::Vorn::AradAcl
