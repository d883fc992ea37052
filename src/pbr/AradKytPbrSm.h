#pragma once

#include "engines/KytPbrSm.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// The PBR engine, on the interfaces that the chips have.
class AradKytPbrSm : public Kyt::KytPbrSm {
 public:
  AradKytPbrSm(Inputs inputs, Nexthops nexthops, Mox::Ptr<const AradAclCommonData> aacd);

  MOX_CONST(Mox::Ptr<const AradAclCommonData>, aacd);

  bool intfExists(Wevin::IntfId intf) const override;
  bool allowedIntfForType(Wevin::IntfId intf, PolicyMap::ClassMapMatchOption option) const override;
  /// Unbinds what the port or SVI carries and binds it again, as when it goes and comes back, so
  /// that a binding that was accepted without a policy id asks for one once more.
  void askAgain(Wevin::IntfId intf);

 private:
  bool commitIsAnswered() const override;

  /// The interface that is gone for the moment of `askAgain`.
  Wevin::IntfId leaving_;
};

}  // namespace Hardware::Vorn::AradAcl
