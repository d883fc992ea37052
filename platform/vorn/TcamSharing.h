#pragma once

// The exchange with the tunnel agent, which applies shared policy ids to interfaces.

#include "mox/Mox.h"
#include "vorn/TcamSharingTypes.h"

namespace Hardware::VornTunnel {

/// The default value stands for no answer.
struct TcamSharingResponse {
  static constexpr U32 applied = 1;

  U32 result = 0;
  TcamSharingPolicyId policyId = 0;
  MOX_FIELDS(TcamSharingResponse, result, policyId);
};

/// Written by the ACL agent. A request whose word is 0 is still a request.
class TcamSharingConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(TcamSharingRequest, TcamSharingPolicyId, request);
};

/// Written by the tunnel agent: the word that it has applied for each request.
class TcamSharingStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(TcamSharingRequest, TcamSharingResponse, response);
};

}  // namespace Hardware::VornTunnel
