#pragma once

#include "model/Enums.h"
#include "model/PortKeyGenVar.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

/// One mirroring feature, its database, and the field by which a port selects an ACL there.
struct MirroringFeature {
  AclFeature feature;
  AradTcam::Database db;
  PortKeyGenVarType portKeyGenVarType;
};

inline constexpr MirroringFeature mirroringFeatureTable[] = {
    {featureIpMirroring, AradTcam::dbIpMirroring, PortKeyGenVarType::ipMirroring},
    {featureIp6Mirroring, AradTcam::dbIp6Mirroring, PortKeyGenVarType::ip6Mirroring},
    {featureMacMirroring, AradTcam::dbMacMirroring, PortKeyGenVarType::macMirroring},
    {featureMplsGreIp4Mirroring, AradTcam::dbMplsOverGreIpMirroring,
     PortKeyGenVarType::mplsGreIp4Mirroring},
    {featureMplsGreIp6Mirroring, AradTcam::dbMplsOverGreIp6Mirroring,
     PortKeyGenVarType::mplsGreIp6Mirroring},
};

/// Null for a feature that is not mirroring.
constexpr const MirroringFeature* findMirroringFeature(AclFeature feature) {
  for (const MirroringFeature& row : mirroringFeatureTable) {
    if (row.feature == feature) return &row;
  }
  return nullptr;
}

/// The meters set aside for the sessions. Each has the profile of its own number.
inline constexpr U16 firstMirrorPolicer = 2, lastMirrorPolicer = 17;

constexpr bool mirrorPolicerIndexValidate(U16 index) {
  return index >= firstMirrorPolicer && index <= lastMirrorPolicer;
}

}  // namespace Hardware::Vorn::AradAcl
