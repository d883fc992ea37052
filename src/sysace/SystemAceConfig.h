#pragma once

#include "mox/Mox.h"

namespace Hardware::Vorn::AradAcl {

/// Which families of system ACEs are wanted.
class SystemAceConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  // Nothing in the agent writes these. Their setters can be called by name.
  MOX_ATTRIBUTE(bool, llMcastCaptureAceEnabled, true);
  MOX_ATTRIBUTE(bool, ospfCaptureAceEnabled, true);
  MOX_ATTRIBUTE(bool, bgpCoPPAceEnabled, true);
  MOX_ATTRIBUTE(bool, mlagCoPPAceEnabled, true);
  MOX_ATTRIBUTE(bool, ipGreIsisCoPPAceEnabled, true);
  MOX_ATTRIBUTE(bool, bfdCoPPAceEnabled, true);
  MOX_ATTRIBUTE(bool, cpuVsiAcesEnabled, true);
  MOX_ATTRIBUTE(bool, ipOptionsAceEnabled, true);
  MOX_ATTRIBUTE(bool, ip6McastAceEnabled, true);

  // Written by `AradSystemAceConfigSm`.
  MOX_ATTRIBUTE(bool, microBfdCoPPAceEnabled);
  MOX_ATTRIBUTE(bool, ttl1AceEnabled, true);
  MOX_ATTRIBUTE(bool, ingressEgressCascadedLookUpEnabled, true);

  // Written by `AradNyqSm`.
  MOX_ATTRIBUTE(bool, nyqControllerHeartbeatAceEnabled);
  MOX_ATTRIBUTE(bool, nyqClientHeartbeatAceEnabled);
  MOX_ATTRIBUTE(bool, nyqControllerAceEnabled);
  MOX_ATTRIBUTE(bool, nyqClientAceEnabled);
};

/// Which families are installed. Each flag follows the last completed write of one entry of its
/// family, whichever FAPs that write went to.
class SystemAceStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  /// The ring has completed a write of this entry.
  void entryWritten(U32 entryNo, bool valid);
  /// The names of the flags that are set, with a blank behind each. It can be called by name.
  std::string activeFlags() const;

  MOX_ATTRIBUTE(bool, llMcastCaptureAceActive);
  MOX_ATTRIBUTE(bool, ospfCaptureAceActive);
  MOX_ATTRIBUTE(bool, pimMcastCaptureAndSnoopAceActive);
  MOX_ATTRIBUTE(bool, bgpCoPPAceActive);
  MOX_ATTRIBUTE(bool, mlagCoPPAceActive);
  MOX_ATTRIBUTE(bool, nyqControllerCoppAceActive);
  MOX_ATTRIBUTE(bool, nyqClientCoppAceActive);
  MOX_ATTRIBUTE(bool, nyqControllerAckCoppAceActive);
  MOX_ATTRIBUTE(bool, nyqClientAckCoppAceActive);
  MOX_ATTRIBUTE(bool, nyqControllerHeartbeatCoppAceActive);
  MOX_ATTRIBUTE(bool, nyqClientHeartbeatCoppAceActive);
  MOX_ATTRIBUTE(bool, cpuVsiAcesActive);
  MOX_ATTRIBUTE(bool, ttl1AceActive);
  MOX_ATTRIBUTE(bool, ipOptionsAceActive);
  MOX_ATTRIBUTE(bool, bfdCoPPAceActive);
  MOX_ATTRIBUTE(bool, microBfdCoPPAceActive);
  MOX_ATTRIBUTE(bool, ip6McastAceActive);

  // No entry stands for these, so they stay false.
  MOX_ATTRIBUTE(bool, ipGreIsisCoPPAceActive);
  MOX_ATTRIBUTE(bool, ingressEgressCascadedLookUpActive);
};

/// The TCP ports that the controller entries match.
class AradNyqHelper : public Mox::PtrInterface {
 public:
  /// Of the controller's heartbeats as well as the client's.
  MOX_ATTRIBUTE(U16, nyqClientHeartbeatPort);
  MOX_ATTRIBUTE(U16, nyqControllerPort);
  MOX_ATTRIBUTE(U16, nyqClientPort);
};

}  // namespace Hardware::Vorn::AradAcl
