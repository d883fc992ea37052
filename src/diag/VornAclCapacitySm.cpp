/*
 * Works out, per FAP and feature, how the large TCAM banks are used, and writes the figures to the
 * capacity table. An update walks the FAPs, derives the size of a bank from the chip revision, and
 * for each feature combines two separate sources: the grants, which give the committed and
 * obtainable entries, and the databases of the feature's helper, which give the entries in use.
 * Rows are keyed by table, feature and FAP name, and removing a FAP deletes them by that same key.
 * Without a grant status an update does nothing.
 */
#include "diag/VornAclCapacitySm.h"

#include <bit>

#include "acl/AclHelper.h"
#include "acl/AradAclSm.h"
#include "entrymgr/DbSm.h"
#include "pbr/PbrHelper.h"
#include "qos/QosHelperBase.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclCapacity");

namespace Hardware::VornAcl {
namespace {

using enum FeatureType;
using Vorn::FapId;
using Vorn::FapRevision;
using Vorn::AradTcam::AradBankMap;
using Vorn::AradTcam::Database;

/// Only the large banks count.
constexpr U32 numTcamBanks = Vorn::AradTcam::Constants::numLargeTcamBanks;

constexpr std::pair<FeatureType, const char*> features[] = {
    {featureTcamAcl, CapacityFeatureStrs::acl},
    {featureTcamPbr, CapacityFeatureStrs::pbr},
    {featureTcamQos, CapacityFeatureStrs::qos},
};

// The default takes in the databases that are not listed, so a new PBR or QoS database has to be
// added here, or its banks are credited to the ACL feature.
FeatureType getDbFeatureType(Database db) {
  switch (db) {
    using enum Database;
    case dbIpPbr:
    case dbIp6Pbr:
      return featureTcamPbr;
    case dbIpQos:
    case dbIp6Qos:
    case dbIp6QosIsem:
    case dbMacQos:
      return featureTcamQos;
    default:
      return featureTcamAcl;
  }
}

/// The entries of a bank; 0 for a revision that is not known.
U32 fapRevToNumTcamEntries(const FapRevision& fapRev) {
  TRACE(8, ": fapRev: ", fapRev);
  switch (fapRev.major) {
    using enum Vorn::FapRevMajor;
    case arad:
    case aradPlus:
    case qumranAx:
      return 1024;
    case jericho:
    case jerichoPlus:
      return 2048;
    default:
      return 0;
  }
}

}  // namespace

void VornAclCapacitySm::initCapacityTableFeatureMaps() {
  TRACE(2);
  for (const auto& [type, name] : features)
    initCapacityTableFeature(name, CapacityTableNames::tcam);
}

void VornAclCapacitySm::updateCapacityTable() {
  TRACE(8, " Computing TCAM usage");
  if (!tcamGrantStatus_) return;
  for (const auto& [fapName, fapId] : vornSystemStatus()->fapId()) {
    const FapRevision fapRev = vornSystemStatus()->fapRevision(fapId);
    TRACE(9, ": fapName: ", fapName, ", fapId: ", fapId,
          ", fapType: ", vornSystemStatus()->fapType(fapId), ", fapRev: ", fapRev);
    const U32 max = numTcamBanks * fapRevToNumTcamEntries(fapRev);
    // The maximum is zero for an unknown revision, and the rows of such a FAP are then left
    // untouched.
    if (max == 0) continue;
    for (const auto& [type, name] : features) updateEntry(type, name, fapName, fapId, max);
  }
}

void VornAclCapacitySm::updateEntry(FeatureType featureType, const Mox::String8& capacityFeature,
                                    const Mox::String8& fapName, FapId fapId, U32 max) {
  TRACE(9, ": featureType: ", featureType, ", capacityFeature: ", capacityFeature,
        ", fapName: ", fapName, ", fapId: ", fapId, ", max: ", max);
  const auto [committed, total] =
      getBankUsage(featureType, vornSystemStatus()->fapRevision(fapId), fapId);
  // This can exceed the total: a helper may own databases whose banks count for another feature.
  const U32 used = entriesUsed(featureType, fapName);
  // The subtraction is unsigned, hence the clamp: of a total of 10240 with 3000 used, 7240 are
  // free, and with 11000 used the result is 0 instead of a wrapped value.
  updateCapacityEntry({CapacityTableNames::tcam, capacityFeature, fapName}, used,
                      total - std::min(used, total), committed, max);
}

// Starts from a mask with a bit for each large bank and strikes out what the grants on this FAP
// name, so that the bits left over are the banks still to be had. With 2 banks granted to the
// feature and 3 left over on a Jericho, committed is 2 * 2048 = 4096 and total is 5 * 2048 =
// 10240.
VornAclCapacitySm::BankUsage VornAclCapacitySm::getBankUsage(FeatureType feature,
                                                             FapRevision fapRev,
                                                             FapId fapId) const {
  TRACE(8, ": feature: ", feature, ", fapRev: ", fapRev);
  AradBankMap available = (1 << numTcamBanks) - 1;
  U32 inUse = 0;
  for (const auto& [key, grant] : tcamGrantStatus_->grant()) {
    if (key.fapId != fapId && key.fapId != FapId::allFaps) continue;
    // A bank that several grants name counts for the first.
    if (grant.holder == "VornAcl" && (grant.allocation & available) != 0 &&
        getDbFeatureType(key.db) == feature) {
      inUse += std::popcount(grant.allocation);
    }
    // This stands outside the condition because banks granted to another holder or feature cannot
    // be had either.
    available &= ~grant.allocation;
  }

  const U32 entries = fapRevToNumTcamEntries(fapRev);
  const BankUsage usage{inUse * entries, (inUse + std::popcount(available)) * entries};
  TRACE(8, " Feature: ", feature, ", inUse Banks: ", inUse,
        ", Available Banks: ", std::popcount(available), ", Committed entries: ", usage.committed,
        ", Total entries available: ", usage.total);
  return usage;
}

U16 VornAclCapacitySm::entriesUsed(FeatureType feature, const Mox::String8& fapName) const {
  const auto usedBy = [&](const auto& helper) {
    U16 used = 0;
    // A dry run has only the ACL helper.
    if (!helper) return used;
    for (const auto& [db, dbSm] : helper->dbSm()) {
      // Called for the count alone, so there is no socket to write to and printing is off.
      used += aradAclSm_->doGetTcamUsage(dbSm, fapName, /*socket=*/-1, /*print=*/false);
    }
    return used;
  };
  switch (feature) {
    case featureTcamAcl:
      return usedBy(aradAclSm_->aclHelper());
    case featureTcamPbr:
      return usedBy(aradAclSm_->pbrHelper());
    case featureTcamQos:
      return usedBy(aradAclSm_->qosHelper());
    default:
      return 0;
  }
}

void VornAclCapacitySm::handleFapRemoved(const Mox::String8& fapName) {
  TRACE(2, fapName);
  // The features are read back from the table itself, and the key is built as in updateEntry.
  for (const Mox::Name& feature : capacityStatus()->tableFeature(CapacityTableNames::tcam)) {
    capacityStatus()->entryDel({CapacityTableNames::tcam, feature, fapName});
  }
}

}  // namespace Hardware::VornAcl
