// The sessions, their numbers and targets, and the ports of their sources.

#include "engines/MirroringSm.h"

#include "config/AclConfig.h"

namespace Kyt {

using Mirroring::Direction;

void MirroringSm::start() {
  helper().hwInit();
  // This must precede handling any session, or a new one could take a number that another still
  // holds from the earlier run.
  reclaimGlobalIds();

  react(inputs_.mirroringConfig->sessionWatch([this](const auto& name) { handleSession(name); }));
  react(acsd()->lagToPortWatch([this](IntfId lag) {
    followIntf(lag);
    applyFilters();
  }));
  react(helper().srcAclStateVersionWatch([this] { publish_.schedule(); }));
  for (const auto& [type, acls] : inputs_.aclConfig->config()) watchAcls(*acls);

  for (const auto& entry : inputs_.mirroringConfig->session()) handleSession(entry.key);
  publish_.schedule();
}

/// A session keeps its number over a restart. One that has ended meanwhile is removed now.
void MirroringSm::reclaimGlobalIds() {
  Mirroring::HwStatus& status = *inputs_.mirroringHwStatus;
  for (const auto& [name, globalId] : status.globalId()) {
    if (!inputs_.mirroringConfig->session(name)) {
      helper().removeMirror({name, globalId});
      status.globalIdDel(name);
      continue;
    }
    // A number that a session keeps must not be offered again: with 2 kept and 1, 2 and 3 on
    // offer, 1 and 3 remain.
    for (const auto& [index, free] : acsd()->freeMirrorSession()) {
      if (free == globalId) acsd()->freeMirrorSessionDel(index);
    }
  }
}

void MirroringSm::handleSession(const Mox::Name& name) {
  MirroringSession& session = sessions_[name];
  session.id.name = name;
  const auto config = inputs_.mirroringConfig->session(name);
  if (!config) return endSession(session);

  // A session without a number stays in sessions_ as inactive, with nothing set up for it, until
  // endSession() frees a number and tries it again.
  if (!session.active) {
    if (!takeGlobalId(session)) return;
    createTarget(session, config->target);
  } else if (session.target.greTunnel && config->target.greTunnel) {
    // A tunnel that stays a tunnel is updated in place. The exchange stores the new target and
    // compares the old one, so an unchanged target causes no call.
    if (std::exchange(session.target, config->target) != config->target) {
      helper().updateGreTunnelMirror(session.id, *session.target.greTunnel);
    }
  } else if (session.target != config->target) {
    // removeTarget() reads the old target from the session, so it has to run before createTarget()
    // overwrites it.
    removeTarget(session);
    createTarget(session, config->target);
  }
  // createTarget() has reset the stored limit to 0, so a limit of 5000 is sent again for a new
  // target, while a limit of 0 needs no call.
  if (std::exchange(session.rateLimitInBps, config->rateLimitInBps) != config->rateLimitInBps) {
    helper().setRateLimit(session.id, {}, session.rateLimitInBps);
  }
  updateSources(session, config->srcIntf);
}

void MirroringSm::endSession(MirroringSession& session) {
  // A copy, as the erase below destroys the session that holds the name.
  const Mox::Name name = session.id.name;
  if (session.active) {
    // The sources go while the mirror still exists, and the number is offered again only after
    // both are gone.
    updateSources(session, {});
    removeTarget(session);
    acsd()->freeMirrorSessionEnq(inputs_.mirroringHwStatus->globalIdDel(name));
  }
  sessions_.erase(name);
  for (const auto& [otherName, other] : sessions_) {
    if (!other.active) handleSession(otherName);
  }
}

/// The lowest free number, so that a session that comes and goes again, refused, leaves the numbers
/// as they were.
bool MirroringSm::takeGlobalId(MirroringSession& session) {
  Mirroring::HwStatus& status = *inputs_.mirroringHwStatus;
  // A session that kept its number over a restart skips the search; reclaimGlobalIds() has already
  // taken that number out of the queue.
  if (!status.globalId().contains(session.id.name)) {
    std::optional<std::pair<U32, U8>> lowest;
    for (const auto& [index, free] : acsd()->freeMirrorSession()) {
      if (!lowest || free < lowest->second) lowest = {index, free};
    }
    if (!lowest) return false;
    acsd()->freeMirrorSessionDel(lowest->first);
    status.globalIdIs(session.id.name, lowest->second);
  }
  session.id.globalId = status.globalId(session.id.name);
  session.active = true;
  return true;
}

void MirroringSm::createTarget(MirroringSession& session, const Mirroring::Target& target) {
  session.target = target;
  session.rateLimitInBps = 0;
  if (target.greTunnel) {
    helper().createGreTunnelMirror(session.id, *target.greTunnel);
  } else {
    helper().createMirror(session.id, target.intf);
    helper().addTargetToHardware(session.id, target.intf);
  }
}

void MirroringSm::removeTarget(const MirroringSession& session) {
  if (session.target.greTunnel) {
    helper().removeGreTunnelMirror(session.id);
  } else {
    helper().removeTargetFromHardware(session.id, session.target.intf);
    helper().removeMirror(session.id);
  }
}

// A source whose filter has changed is removed whole and added again, as its ports are booked in
// users_ under the old ACL type. The first loop therefore drops both missing and changed sources,
// and the second adds whatever is not there.
void MirroringSm::updateSources(MirroringSession& session,
                                const std::map<IntfId, Mirroring::Filter>& wanted) {
  for (auto at = session.srcIntf.begin(); at != session.srcIntf.end();) {
    auto& [srcIntf, source] = *at;
    if (const auto kept = wanted.find(srcIntf);
        kept != wanted.end() && kept->second == source.filter) {
      ++at;
      continue;
    }
    // With the flag off followPorts() wants no ports and so removes them all. It looks the source
    // up, hence the erase comes after it.
    source.added = false;
    followPorts(session, srcIntf, /*all=*/wanted.empty());
    at = session.srcIntf.erase(at);
  }
  for (const auto& [srcIntf, filter] : wanted) {
    if (session.srcIntf.try_emplace(srcIntf, SrcIntf{filter}).second) followPorts(session, srcIntf);
  }
  applyFilters();
}

// The source must already be in the session, or at() throws. Taking it out only clears its ports;
// its entry and filter stay for a later return.
void MirroringSm::addOrRemoveSource(MirroringSession& session, IntfId srcIntf, bool add, bool all) {
  session.srcIntf.at(srcIntf).added = add;
  followPorts(session, srcIntf, all);
  applyFilters();
}

// Compares the ports wanted with those in hardware. For a port-channel of ports 1, 2 and 3, where
// 2 is not usable and 1 and 2 are in place, 2 is removed and 3 added.
void MirroringSm::followPorts(MirroringSession& session, IntfId srcIntf, bool all) {
  SrcIntf& source = session.srcIntf.at(srcIntf);
  std::set<IntfId> wanted;
  if (source.added) {
    wanted = Wevin::isPortChannel(srcIntf) ? acsd()->lagToPort(srcIntf).port : std::set{srcIntf};
    std::erase_if(wanted, [this](IntfId port) { return !acsd()->intf(port); });
  }
  const auto filterIs = [&](IntfId port, bool present) {
    if (source.filter.aclName.empty()) return;
    const Place place{port, source.filter.aclType};
    if (present) {
      users_[place].emplace(session.id.name, srcIntf);
    } else {
      users_[place].erase({session.id.name, srcIntf});
    }
    // Only noted here; callers run applyFilters() once after all ports have been followed.
    changed_.insert(place);
  };

  // The loop runs over a copy, since it erases from source.ports.
  for (IntfId port : std::set(source.ports)) {
    if (wanted.contains(port)) continue;
    source.ports.erase(port);
    helper().removeSourceFromHardware(session.id, port, Direction::rx, all);
    filterIs(port, false);
  }
  for (IntfId port : wanted) {
    if (source.ports.contains(port)) continue;
    // A refused port is not recorded, so the next followPorts() for this source tries it again.
    if (!helper().addSourceToHardware(session.id, port, Direction::rx)) continue;
    source.ports.insert(port);
    filterIs(port, true);
  }
}

void MirroringSm::followIntf(IntfId intf) {
  for (auto& [name, session] : sessions_) {
    if (session.srcIntf.contains(intf)) followPorts(session, intf);
  }
}

void MirroringSm::askAgain(IntfId port, Acl::AclType type) {
  // Nothing to ask when no source has used a filter of this type on the port.
  if (!users_.contains({port, type})) return;
  arrived_.emplace(port, type);
  retryRefused();
}

void MirroringSm::revaluate(IntfId intf) {
  if (!initialized() || !revaluateRequired()) return;
  // Cleared before the work, so that a request raised during it is not lost.
  revaluateRequiredIs(false);
  followIntf(intf);
  // The interface may be a source itself or a member of a port-channel that is one, so both are
  // followed.
  followIntf(acsd()->portToLag(intf));
  if (!changed_.empty()) {
    arrived_.insert(changed_.begin(), changed_.end());
    retry_.schedule();
  }
  applyFilters();
}

}  // namespace Kyt
