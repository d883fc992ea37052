#pragma once

#include "engines/AclSm.h"

namespace Hardware::Vorn::AradAcl {

class AradAclSm;

/// The generic ACL engine, granting a client's request time only once the chips have settled.
class AradKytAclSm : public Kyt::AclSm {
 public:
  AradKytAclSm(Inputs inputs, AradAclSm* owner) : AclSm(std::move(inputs)), owner_(owner) {}

  void handleDpAclUpdateRequestTime() override;

 private:
  AradAclSm* owner_;
};

}  // namespace Hardware::Vorn::AradAcl
