#pragma once

#include "acl/AradAclSm.h"

namespace Hardware::Vorn::AradAcl {

class AclHelperProxy;

/// Takes the place of `AradAclSm` under DRYRUN. It runs the ACL engine on a helper that only
/// records; there is no other feature and no entry manager.
class AradAclProxySm : public AradAclSm {
 public:
  explicit AradAclProxySm(Inputs inputs);

  /// The same object as `aclHelper`.
  MOX_CONST(Mox::Ptr<AclHelperProxy>, aclHelperProxy);
  MOX_ATTRIBUTE(bool, proxyInitialized);

 private:
  void proxyhandleInitialized();
};

}  // namespace Hardware::Vorn::AradAcl
