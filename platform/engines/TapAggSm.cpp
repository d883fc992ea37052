#include "engines/TapAggSm.h"

namespace Kyt {

void TapAggServicePolicySm::myInitializedIs(bool initialized) {
  if (std::exchange(myInitialized_, initialized) != initialized) start();
}

void TapAggServicePolicySm::start() {
  if (initialized() && myInitialized_) ServicePolicySm::start();
}

void TapAggServicePolicySm::showPolicy(U32 fd, const Mox::Name& policyName, bool detail) const {
  const PolicyMap::PolicyDataPtr policyData = commonData(policyName);
  const auto status = inputs().status->status(policyName);
  if (!policyData || !status) return;
  policyHelper_->showPolicyHeader(fd, detail, *status);
  for (const auto& classData : policyData->classes())
    showClass(fd, detail, *policyData, *classData);
}

void TapAggServicePolicySm::showClass(U32 fd, bool detail,
                                      const PolicyMap::PolicyMapSmCommonData& policyData,
                                      const PolicyMap::ClassMapSmCommonData& classData) const {
  policyHelper_->showClassHeader(fd, classData);
  for (const PolicyMap::ClassMapMatch& match : classData.matches) {
    if (!match.rules) continue;
    const AclKey aclKey{policyData.key().name, PolicyMap::aclTypeOf(match.option)};
    policyHelper_->showClassTypeHeader(fd, aclKey.type);
    if (match.aclName.empty()) {
      policyHelper_->showRawMatchAcl(fd, detail, policyData, classData, match, aclKey);
    } else if (const auto acl = inputs().aclConfig->acl(aclKey.type, match.aclName)) {
      policyHelper_->showClassAclHeader(fd, detail, match.aclName, aclKey);
      policyHelper_->showAcl(fd, detail, policyData, classData, *acl, aclKey);
    }
  }
}

}  // namespace Kyt
