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

  /// Orders a chip's requests by interface and VLAN, as a FAP visits the interfaces that it serves:
  /// their lookups then find each next one beside the last. The FAP, the interface's kind, number,
  /// unit and sub-interface and the VLAN each take a field, and what does not fit is folded in.
  U64 hash() const {
    const U64 intf = intfId.hash();
    const U64 kind = intf >> 56, number = intf >> 32 & 0xffffff, unit = intf >> 16 & 0xffff;
    const U64 subId = intf & 0xffff;
    return U64{fapId.value()} << 53 ^ (kind & 0xf) << 49 ^ (number & 0xffff) << 33 ^
           (unit & 0xf) << 29 ^ subId << 13 ^ vlanId.value() ^ (number >> 16) << 5 ^
           (unit >> 4) << 1;
  }
};

/// The policy ids of all features for one request, side by side.
using TcamSharingPolicyId = U32;

}  // namespace Hardware::VornTunnel
