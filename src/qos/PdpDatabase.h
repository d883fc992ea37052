#pragma once

#include <map>
#include <vector>

#include "config/QosBuiltIn.h"
#include "mox/Mox.h"
#include "net/Addresses.h"
#include "vorn/Tcam.h"

namespace Routing::Fhrp {
class VirtualRouterMacStatus;
}
namespace Hardware::Vorn {
class CliConfig;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class RuleInfo;
class RuleKeyInfo;
class VxlanSystemAceConfig;

/// The place of each class in the default control-plane policy.
MOX_ENUM(PdpClassMapPriority, U32, pdpClassInvalidPriority, pdpClassIgmpPriority,
         pdpClassPimPriority, pdpClassOspfPriority, pdpClassIsisPriority,
         pdpClassLinkLocalMulticastPriority, pdpClassSelfBgpPriority, pdpClassMlagControlPriority,
         pdpClassLacpPriority, pdpClassMvrpPriority, pdpClassArpPriority, pdpClassSelfIcmpPriority,
         pdpClassBfdPriority, pdpClassPtpPriority, pdpClassSelfIpAllPriority,
         pdpClassTtlExceptionPriority, pdpClassRoutedIpOptionsPriority, pdpClassMstpPriority,
         pdpClassLldpPriority, pdpClassLayer2ControlPriority, pdpVxlanVtepLearnPriority,
         pdpVxlanEncapsulation, pdpClassMplsLabelMissPriority, pdpClassArpNeededPriority,
         pdpClassUnicastRouteOverFlowPriority, pdpClassIpBroadcastPriority,
         pdpClassLayer2BroadcastPriority, pdpClassMulticastRouteMissPriority,
         pdpClassDefaultPriority, pdpClassUnicastRouteMissPriority, pdpClassLayer3ControlPriority);

/// The configuration that the built-in rules depend on.
class PdpDatabaseConfig : public Mox::PtrInterface {
 public:
  PdpDatabaseConfig(Mox::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> vrMacStatus,
                    Mox::Ptr<const CliConfig> vornCliConfig,
                    Mox::Ptr<const VxlanSystemAceConfig> vxlanSystemAceConfig)
      : vrMacStatus_(std::move(vrMacStatus)),
        vornCliConfig_(std::move(vornCliConfig)),
        vxlanSystemAceConfig_(std::move(vxlanSystemAceConfig)) {}

  MOX_CONST(Mox::Ptr<const Routing::Fhrp::VirtualRouterMacStatus>, vrMacStatus);
  MOX_CONST(Mox::Ptr<const CliConfig>, vornCliConfig);
  MOX_CONST(Mox::Ptr<const VxlanSystemAceConfig>, vxlanSystemAceConfig);
};

using PdpDatabaseList = std::vector<AradTcam::Database>;

/// The rules of the built-in classes of the control-plane policy, by class and TCAM database. They
/// are made once, with the reserved FECs of that moment. Only the two updates change them.
class PdpDatabase : public Mox::PtrInterface {
 public:
  using BuiltIn = Qos::ClassMapMatchBuiltIn;

  PdpDatabase(Mox::Ptr<const PdpDatabaseConfig> pdpDatabaseConfig,
              Mox::Ptr<AradAclCommonData> aacd);

  MOX_CONST(Mox::Ptr<const PdpDatabaseConfig>, pdpDatabaseConfig);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);

  /// The databases in which the class has rules, less those that the first active FAP lacks.
  PdpDatabaseList getDatabaseList(BuiltIn match) const;
  U32 getNumRules(BuiltIn match, AradTcam::Database database) const;
  /// Null when there is no such rule.
  Mox::Ptr<RuleInfo> getRuleInfo(BuiltIn match, AradTcam::Database database, U32 ruleNo) const;

  /// Writes the VXLAN port into the tunnel rules, in place: the class ACLs hold the same objects.
  void updateVxlanPdpRuleDatabase();
  void updateVxlanPembMacPdpRuleDatabase();

 private:
  using PdpMatchCriteriaHardwareRule = std::vector<Mox::Ptr<RuleInfo>>;
  using PdpMatchCriteriaDatabase = std::map<AradTcam::Database, PdpMatchCriteriaHardwareRule>;

  void handleInitialize();
  /// Null when the class has none in that database.
  const PdpMatchCriteriaHardwareRule* rulesOf(BuiltIn match, AradTcam::Database database) const;

  std::map<BuiltIn, PdpMatchCriteriaDatabase> pdpMatchData_;
};

/// Makes the rule match the frames that come from the virtual router's address, and no others.
void updateVxlanPembMacPdpHelper(RuleKeyInfo& ruleKeyInfo, Wevin::EthAddr mac);

}  // namespace Hardware::Vorn::AradAcl
