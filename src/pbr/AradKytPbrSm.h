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

 private:
  bool commitIsAnswered() const override;
};

}  // namespace Hardware::Vorn::AradAcl
