#pragma once

#include <map>
#include <optional>

#include "config/AclType.h"
#include "mox/Mox.h"
#include "net/Addresses.h"
#include "net/IntfId.h"

namespace Mirroring {

MOX_ENUM(Direction, U8, rx, tx, both);

struct GreTunnelKey {
  Wevin::IpAddr src;
  Wevin::IpAddr dst;
  MOX_FIELDS(GreTunnelKey, src, dst);
};

/// Where a session's copies go: out of a port, or into a tunnel.
struct Target {
  Wevin::IntfId intf;
  std::optional<GreTunnelKey> greTunnel;

  bool operator==(const Target&) const = default;
};

/// Which of the packets that a source receives are copied: those that the ACL permits.
struct Filter {
  /// Empty for none, and then all are copied.
  Mox::Name aclName;
  Acl::AclType aclType = Acl::ip;
  /// Of the filters of one type on one port, that with the lowest value is tried first.
  U8 aclPriority = 0;
  MOX_FIELDS(Filter, aclName, aclType, aclPriority);
};

/// One version of a session. An edit makes a new one.
struct Session : Mox::PtrInterface {
  Target target;
  /// 0 for no limit.
  U64 rateLimitInBps = 0;
  /// Ports and port-channels.
  std::map<Wevin::IntfId, Filter> srcIntf;
};

/// The mirroring sessions as configured.
class Config : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_REFERENCES(Mox::Name, const Session, session);
};

/// The state of the mirroring sessions.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// A filter is inactive while its ACL has no rules.
MOX_ENUM(FilterState, U8, inactive, pending, installed, failed);

/// One port of one source of one session.
struct SourcePort {
  Mox::Name session;
  Wevin::IntfId srcIntf;
  Wevin::IntfId port;
  MOX_FIELDS(SourcePort, session, srcIntf, port);
};

struct FilterStatus {
  Filter filter;
  FilterState state = FilterState::inactive;
  /// Why it has failed.
  std::string error;
  MOX_FIELDS(FilterStatus, filter, state, error);
};

/// The mirroring resources that the chips have given each session.
class HwStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  /// Outlives the agent. A session for which no number was left is missing.
  MOX_ORDERED_VALUES(Mox::Name, U8, globalId);
  /// For the ports that are in service.
  MOX_ORDERED_VALUES(SourcePort, FilterStatus, filterStatus);
};

}  // namespace Mirroring

namespace Kyt {

/// The GRE tunnels that carry mirrored traffic.
class MirroringGreTunnelStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace Kyt
