#pragma once

#include "config/Mirroring.h"
#include "engines/KytCommonSmData.h"

namespace Acl {
class AclConfig;
}

namespace Kyt {

/// How the engine names a session to the back end.
struct MirrorSession {
  Mox::Name name;
  /// One of the numbers that the back end has offered.
  S32 globalId = 0;
  S32 mirrorGroup = 0;
};

/// The chip side of the mirroring engine. A source is always a port, never a port-channel.
class MirroringSmHelper : public Mox::Entity {
 public:
  using Entity::Entity;
  using Direction = Mirroring::Direction;
  using GreTunnelKey = Mirroring::GreTunnelKey;
  using IntfId = Wevin::IntfId;

  /// Offers the session numbers, through `KytCommonSmData::freeMirrorSessionEnq`.
  virtual void hwInit() = 0;
  /// 0 for no limit.
  virtual U32 maxBiDirSources() const = 0;
  virtual U32 maxUniDirSources() const = 0;

  // Sessions. Creating or removing one lifts its rate limit.

  virtual bool createMirror(const MirrorSession& session, IntfId destIntf) = 0;
  virtual bool removeMirror(const MirrorSession& session) = 0;
  virtual bool addTargetToHardware(const MirrorSession& session, IntfId intf) = 0;
  virtual void removeTargetFromHardware(const MirrorSession& session, IntfId intf) = 0;
  virtual bool createGreTunnelMirror(const MirrorSession& session, const GreTunnelKey& greKey) = 0;
  virtual bool updateGreTunnelMirror(const MirrorSession& session, const GreTunnelKey& greKey) = 0;
  virtual bool removeGreTunnelMirror(const MirrorSession& session) = 0;
  virtual bool addIntfToLagGreNextHop(const MirrorSession& session, IntfId greIntf, IntfId lagIntf,
                                      IntfId phyIntf) = 0;
  virtual bool removeIntfFromLagGreNextHop(const MirrorSession& session, IntfId greIntf,
                                           IntfId lagIntf, IntfId phyIntf) = 0;
  /// A rate of 0 means no limit.
  virtual void setRateLimit(const MirrorSession& session, const Mox::String8& mirrorRateLimitChip,
                            U64 rateInBps) = 0;

  // Sources and their filters

  /// False while the port's chip is away.
  virtual bool addSourceToHardware(const MirrorSession& session, IntfId srcIntf,
                                   Direction direction) = 0;
  virtual void removeSourceFromHardware(const MirrorSession& session, IntfId srcIntf,
                                        Direction direction, bool all) = 0;
  /// False when the filter is refused. The port's other filters of that type may then be gone too.
  /// A refusal that is not for want of room sets `srcAclRefusal` to its cause.
  virtual bool addHwSrcAcl(const MirrorSession& session, IntfId srcIntf,
                           const Mox::String8& aclName,
                           const Mox::Ptr<const Acl::AclConfig>& aclConfig, U8 priority) = 0;
  virtual void removeHwSrcAcl(const MirrorSession& session, IntfId srcIntf,
                              const Mox::String8& aclName, Acl::AclType aclType) = 0;
  /// What has become of the filters that were accepted for the port.
  virtual Mirroring::FilterState srcAclState(IntfId srcIntf, Acl::AclType aclType) const = 0;
  /// Rises whenever `srcAclState` may have changed outside a call from the engine.
  MOX_COUNTER(U32, srcAclStateVersion);
  /// Why the last filter was refused, when more can be said than that there was no room. The engine
  /// adds it to the filter's error and clears it.
  MOX_ATTRIBUTE(Mox::String8, srcAclRefusal);

  // Audits

  virtual void verifyAclConfig(const Mox::String8& aclName, U8 priority) = 0;
  virtual void verifySessionAcl(const MirrorSession& session, bool aclApplied) = 0;
  virtual void verifySrcAcl(const MirrorSession& session, IntfId srcIntf,
                            const Mox::String8& aclName, Acl::AclType aclType) = 0;
  virtual void verifySinglePort(const MirrorSession& session, IntfId intf, Direction direction,
                                bool present) = 0;
  virtual void verifyGreTunnelMirror(const MirrorSession& session, const GreTunnelKey& greKey) = 0;
};

}  // namespace Kyt
