#pragma once

#include "engines/LoopProtectSm.h"

namespace Hardware::Vorn::AradAcl {

class AclHelper;
class AradAclCommonData;

/// The chip side of loop protection: one built-in ACL that traps the probing frames on every port.
///
/// Its entry must come before those of all MAC ACLs, so the ACL is made only while there is no
/// other. When it has to come or go at any other time, the agent exits for a cold start.
class VornAclLoopProtectHelper : public KytHelper::KytHelperLoopProtectSm {
 public:
  VornAclLoopProtectHelper(const Mox::Name& name, Mox::Ptr<AradAclCommonData> aacd,
                           Mox::Ptr<AclHelper> aclHelper);

  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  MOX_CONST(Mox::Ptr<AclHelper>, aclHelper);

  MOX_CONST(bool, initialized);
  /// The helper acts only from now on. The engine must have set both attributes, or a restored ACL
  /// would look unwanted.
  void initializedIs(bool initialized);

  /// Whether the ACL is wanted.
  bool status() const { return trapping() && srcAddr() != Wevin::EthAddr(); }

  /// Removes the ACL.
  void doCleanup();

  /// An ACL that exists keeps the address that it was made with.
  void handleSrcAddr() override { handleTrapping(); }
  void handleTrapping() override;

 private:
  void restartCold();
};

}  // namespace Hardware::Vorn::AradAcl
