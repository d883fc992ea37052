#pragma once

#include "net/IntfId.h"
#include "net/VlanId.h"
#include "vorn/Ids.h"

namespace Hardware::VornTunnel {

/// Where the tunnel agent is to apply a policy-id word.
struct TcamSharingRequest {
  Wevin::IntfId intfId;
  Vorn::FapId fapId;
  Bridging::VlanIdOrNone vlanId;
  MOX_FIELDS(TcamSharingRequest, intfId, fapId, vlanId);
};

/// The policy ids of all features for one request, side by side.
using TcamSharingPolicyId = U32;

}  // namespace Hardware::VornTunnel
