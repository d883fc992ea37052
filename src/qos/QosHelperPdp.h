#pragma once

#include "qos/PdpDatabase.h"
#include "qos/QosHelperBase.h"

namespace Hardware::Vorn::AradAcl {

/// The type of the class ACLs that lie in a database. Stops on one that is not for QoS or PDP.
AclTypes typeFromDatabase(AradTcam::Database db);

/// The helper of hardware that has the control-plane policy (PDP). Such a map has only built-in
/// classes, and one class ACL in each of the five PDP databases. QoS maps go to the base.
class QosHelperPdp : public QosHelperBase {
 public:
  QosHelperPdp(const Inputs& inputs, Mox::Ptr<PdpDatabase> pdpDatabase)
      : QosHelperBase(inputs), pdpDatabase_(std::move(pdpDatabase)) {}

  MOX_CONST(Mox::Ptr<PdpDatabase>, pdpDatabase);

  AadPtr createAradAclData(const PmapState& pmapState, AclTypes type,
                           const Kyt::AclKey& aclKey) override;
  AradTcam::Database getAradAclDataDb(AclTypes type, AclFeature feature,
                                      AradAclKeyType keyType) const override;
  Qos::MapType pmapTypeFromAclFeature(AclFeature feature) const override;
  bool doValidateReplyDatabase(const Reply& reply) const override;
  Mox::Ptr<const PdpDatabase> getPdpDatabase() const override { return pdpDatabase_; }
  void generateHwResourceFullLog(const AadPtr& aad) const override;

  // Building and taking down

  Error precreateAcl(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                     const Kyt::AclKey& aclKey) override;
  Error createBuiltInClassMatchRule(const PmapState& pmapState, ClassData& classData) override;
  Error createDefaultRule(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                          const Kyt::AclKey& aclKey) override;
  void destroyAcl(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                  const Kyt::AclKey& aclKey) override;
  void cleanupAcl(const PmapState& pmapState, ClassData& classData, MatchOption matchOption,
                  const Kyt::AclKey& aclKey) override;

  // Following the VXLAN port, the virtual router's address and the counter engines

  void updateVxlanPdpEntries() override;
  void updateVxlanPembMacPdpEntry() override;
  void updateAllPdpEntries() override;
  /// Also makes the updates that had to wait for the restore.
  void restoreAclInfoSecondPass() override;

  /// The packets of a class, over all its databases and FAPs.
  Kyt::QosClassCounterData counterUpdateRequest(const ClassData& classData,
                                                const Kyt::AclKey& aclKey) override;

  // Publishing the default map. Rates are in kbps; a burst of 0 bytes stands for 200 ms of traffic.

  void createDefaultClassMap();
  void createDefaultClassConfig(PdpClassMapPriority priority, const Mox::String8& className,
                                U32 cir, U32 bc, U32 pir, U32 be);

 private:
  Error doPrecreateAradAclData(const PmapState& pmapState, const ClassData& classData,
                               AradTcam::Database db, const Kyt::AclKey& aclKey, U32 numRules);
  /// Adds the rules that a built-in class has in one database. The result is that of the last.
  Error addBuiltInRules(const PmapState& pmapState, ClassData& classData,
                        Qos::ClassMapMatchBuiltIn builtIn, AradTcam::Database db);
  AadPtr dataIn(const Kyt::QosPolicyMapKey& pmapKey, AradTcam::Database db) const;
  Mox::Ptr<Qos::PolicyMapConfig> defaultPolicy() const;
};

}  // namespace Hardware::Vorn::AradAcl
