#pragma once

#include <set>
#include <vector>

#include "engines/MirroringSmHelper.h"

namespace Acl {
class AclSubConfig;
class AclTypeConfig;
class Config;
}  // namespace Acl

namespace Kyt {

/// The generic mirroring engine. It numbers the configured sessions, resolves their sources to
/// ports, hands each port's filters to the back end and publishes what became of them.
///
/// When any of a port's filters of one type changes, all of them are taken off and put on again in
/// the order of their priorities. So what is programmed depends on the configuration alone, not on
/// its history, and a restart arrives at the same.
class MirroringSm : public KytBaseSm {
 public:
  using IntfId = Wevin::IntfId;

  struct Inputs {
    Mox::Ptr<KytCommonSmData> acsd;
    Mox::Ptr<const Mirroring::Config> mirroringConfig;
    Mox::Ptr<const Mirroring::Status> mirroringStatus;
    Mox::Ptr<Mirroring::HwStatus> mirroringHwStatus;
    Mox::Ptr<const Acl::Config> aclConfig;
    Mox::Ptr<const MirroringGreTunnelStatus> greTunnelStatus;
    Mox::Ptr<MirroringSmHelper> platformHelper;
  };

  /// One source of one session.
  struct SrcIntf {
    Mirroring::Filter filter;
    bool added = true;
    /// Those of its ports that the back end has taken.
    std::set<IntfId> ports;
  };

  struct MirroringSession {
    MirrorSession id;
    /// Whether it has a number, and so is in the hardware. It has no sources before.
    bool active = false;
    Mirroring::Target target;
    U64 rateLimitInBps = 0;
    std::map<IntfId, SrcIntf> srcIntf;
  };

  explicit MirroringSm(Inputs inputs) : KytBaseSm(inputs.acsd), inputs_(std::move(inputs)) {}

  MOX_CONST(Inputs, inputs);

  /// The owner sets this and calls `revaluate` when an interface has come or gone.
  MOX_ATTRIBUTE(bool, revaluateRequired);
  void revaluate(IntfId intf);
  /// Puts the port's filters of the type on again, as the back end may have room for them now.
  void askAgain(IntfId port, Acl::AclType type);

 protected:
  void start() override;

  std::map<Mox::Name, MirroringSession>& sessions() { return sessions_; }

  /// Takes a source out of the hardware, or puts back those of its ports that are in service.
  void addOrRemoveSource(MirroringSession& session, IntfId srcIntf, bool add, bool all);

 private:
  /// A port and an ACL type.
  using Place = std::pair<IntfId, Acl::AclType>;

  /// One source's filter at one place.
  struct PortFilter {
    MirrorSession session;
    IntfId srcIntf;
    Mirroring::Filter filter;
    /// Null when the ACL is missing or empty.
    Mox::Ptr<const Acl::AclSubConfig> rules;
    /// Why it is not with the back end; empty when it is.
    std::string error;

    bool sameAs(const PortFilter& other) const;
    bool programmed() const { return rules && error.empty(); }
  };
  using PortFilters = std::vector<PortFilter>;

  // Sessions and sources (MirroringSm.cpp)

  void reclaimGlobalIds();
  void handleSession(const Mox::Name& name);
  void endSession(MirroringSession& session);
  bool takeGlobalId(MirroringSession& session);
  void createTarget(MirroringSession& session, const Mirroring::Target& target);
  void removeTarget(const MirroringSession& session);
  void updateSources(MirroringSession& session, const std::map<IntfId, Mirroring::Filter>& wanted);
  /// Brings the source's ports in line with those in service.
  void followPorts(MirroringSession& session, IntfId srcIntf, bool all = false);
  void followIntf(IntfId intf);

  // Filters (MirroringSmFilters.cpp)

  void watchAcls(const Acl::AclTypeConfig& acls);
  void handleAcl(Acl::AclType type, const Mox::Name& name);
  /// Programs the places in `changed_`.
  void applyFilters();
  PortFilters wantedAt(const Place& place) const;
  void install(const Place& place, PortFilters& filters);
  void withdraw(const Place& place, const PortFilters& filters, size_t count);
  void retryRefused();
  void publishStatus();

  MirroringSmHelper& helper() const { return *inputs_.platformHelper; }

  std::map<Mox::Name, MirroringSession> sessions_;
  /// The sessions and sources that have a filter for each place, in the order in which they win
  /// a clash there.
  std::map<Place, std::set<std::pair<Mox::Name, IntfId>>> users_;
  /// In the order of their priorities.
  std::map<Place, PortFilters> filters_;
  std::set<Place> changed_;
  /// The places that have come into service since `retry_` last ran.
  std::set<Place> arrived_;
  /// A filter that has been applied since the last audit.
  std::optional<std::pair<IntfId, PortFilter>> unverified_;
  std::map<std::pair<Acl::AclType, Mox::Name>, Mox::Reactor> aclReactors_;

  Mox::Task retry_{[this] { retryRefused(); }, this};
  Mox::Task publish_{[this] { publishStatus(); }, this};
};

}  // namespace Kyt
