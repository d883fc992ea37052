#pragma once

#include "engines/CapacityHelper.h"
#include "vorn/TcamRequests.h"

namespace Hardware::Vorn::AradAcl {
class AradAclSm;
}

namespace Hardware::VornAcl {

MOX_ENUM(FeatureType, U32, featureTcamAcl, featureTcamPbr, featureTcamQos);

struct CapacityTableNames : Mox::ConstantSet<CapacityTableNames> {
  static constexpr auto tcam = "TCAM";
};

struct CapacityFeatureStrs : Mox::ConstantSet<CapacityFeatureStrs> {
  static constexpr auto none = "", acl = "ACL", pbr = "PBR", qos = "QOS";
};

/// Publishes, for each FAP and feature, how many entries of the internal TCAM the agent uses, holds
/// in granted banks, and could still get.
class VornAclCapacitySm : public Capacity::CapacityHelper {
 public:
  VornAclCapacitySm(Mox::Ptr<KytCapacity::TableCapacity> capacityStatus,
                    Mox::Ptr<const Vorn::Status> vornSystemStatus,
                    Mox::Ptr<Vorn::AradAcl::AradAclSm> aradAclSm)
      : CapacityHelper(std::move(capacityStatus), std::move(vornSystemStatus)),
        aradAclSm_(std::move(aradAclSm)) {}

  MOX_CONST(Mox::Ptr<Vorn::AradAcl::AradAclSm>, aradAclSm);
  /// Nothing is published without it.
  MOX_ATTRIBUTE(Mox::Ptr<const Vorn::AradTcam::GrantStatus>, tcamGrantStatus);

 private:
  /// In entries.
  struct BankUsage {
    U32 committed;
    /// With the banks that nobody holds.
    U32 total;
  };

  void initCapacityTableFeatureMaps() override;
  void updateCapacityTable() override;
  void handleFapRemoved(const Mox::String8& fapName) override;

  void updateEntry(FeatureType featureType, const Mox::String8& capacityFeature,
                   const Mox::String8& fapName, Vorn::FapId fapId, U32 max);
  BankUsage getBankUsage(FeatureType feature, Vorn::FapRevision fapRev, Vorn::FapId fapId) const;
  U16 entriesUsed(FeatureType feature, const Mox::String8& fapName) const;
};

}  // namespace Hardware::VornAcl
