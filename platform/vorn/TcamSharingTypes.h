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
    // The interface's stored form (net/IntfId.h), from the most significant bits: its kind, then
    // 24 bits of number, 16 of unit and 16 of sub-interface.
    const U64 intf = intfId.hash();
    const U64 kind = intf >> 56, number = intf >> 32 & 0xffffff, unit = intf >> 16 & 0xffff;
    const U64 subId = intf & 0xffff;
    // Where each field of the rank starts, from the most significant; the bits of the number and
    // the unit beyond their room are folded in below the VLAN's.
    constexpr int fapAt = 53, kindAt = 49, numberAt = 33, unitAt = 29, subIdAt = 13;
    constexpr int numberRest = 16, numberRestAt = 5, unitRest = 4, unitRestAt = 1;
    constexpr U64 kindRoom = 0xf, numberRoom = 0xffff, unitRoom = 0xf;
    return U64{fapId.value()} << fapAt ^ (kind & kindRoom) << kindAt ^
           (number & numberRoom) << numberAt ^ (unit & unitRoom) << unitAt ^ subId << subIdAt ^
           vlanId.value() ^ (number >> numberRest) << numberRestAt ^
           (unit >> unitRest) << unitRestAt;
  }
};

/// The policy ids of all features for one request, side by side.
using TcamSharingPolicyId = U32;

}  // namespace Hardware::VornTunnel
