// The filters of each port: which are wanted, their way to the back end, and their status.

#include <algorithm>
#include <span>

#include "config/AclConfig.h"
#include "engines/MirroringSm.h"

namespace Kyt {
namespace {

using Mirroring::FilterState;

constexpr auto noResources = "hardware resources are insufficient";

}  // namespace

bool MirroringSm::PortFilter::sameAs(const PortFilter& other) const {
  return session.name == other.session.name && srcIntf == other.srcIntf && filter == other.filter &&
         rules == other.rules;
}

void MirroringSm::watchAcls(const Acl::AclTypeConfig& acls) {
  const auto follow = [this, &acls](const Mox::Name& name) {
    const Acl::AclType type = acls.type();
    if (const auto acl = acls.acl(name)) {
      aclReactors_[{type, name}] =
          govern(acl->currCfgWatch([this, type, name] { handleAcl(type, name); }));
    } else {
      aclReactors_.erase({type, name});
    }
    handleAcl(type, name);
  };
  react(acls.aclWatch(follow));
  for (const auto& entry : acls.acl()) follow(entry.key);
}

void MirroringSm::handleAcl(Acl::AclType type, const Mox::Name& name) {
  for (const auto& [sessionName, session] : sessions_) {
    for (const auto& [srcIntf, source] : session.srcIntf) {
      if (source.filter.aclType != type || source.filter.aclName != name) continue;
      for (IntfId port : source.ports) changed_.emplace(port, type);
    }
  }
  applyFilters();
}

void MirroringSm::applyFilters() {
  // Ports with the same filters share their entries. An edited ACL must have left all of them
  // before it comes to the first, which would otherwise join the old rules again.
  std::map<Place, PortFilters> replacements;
  for (const Place& place : std::exchange(changed_, {})) {
    PortFilters wanted = wantedAt(place);
    const PortFilters& present = filters_[place];
    const auto unchanged = [](const auto& a, const auto& b) {
      return a.sameAs(b) && a.error == b.error;
    };
    if (std::ranges::equal(wanted, present, unchanged)) continue;
    withdraw(place, present, present.size());
    if (!present.empty()) unverified_.emplace(place.first, present.front());
    replacements.emplace(place, std::move(wanted));
  }

  for (auto& [place, filters] : replacements) {
    install(place, filters);
    if (!filters.empty()) unverified_.emplace(place.first, filters.front());
    filters_[place] = std::move(filters);
    publish_.schedule();
  }
}

/// Where two filters clash, the one of the session whose name comes first is kept (of the source
/// that comes first, within a session), whichever came first: what a port serves follows from the
/// configuration alone, as on a fresh start.
MirroringSm::PortFilters MirroringSm::wantedAt(const Place& place) const {
  PortFilters wanted;
  for (const auto& [name, srcIntf] : users_.at(place)) {
    const MirroringSession& session = sessions_.at(name);
    const Mirroring::Filter& filter = session.srcIntf.at(srcIntf).filter;
    const auto acl = inputs_.aclConfig->acl(filter.aclType, filter.aclName);
    const bool hasRules = acl && acl->currCfg() && acl->currCfg()->ruleBySequences() != 0;
    wanted.push_back({session.id, srcIntf, filter, hasRules ? acl->currCfg() : nullptr});
  }

  for (PortFilter& one : wanted) {
    for (const PortFilter& earlier : std::span(wanted.data(), &one)) {
      if (!earlier.error.empty()) continue;
      if (earlier.filter.aclName == one.filter.aclName) {
        one.error = "the ACL serves session " + earlier.session.name + " there";
      } else if (earlier.filter.aclPriority == one.filter.aclPriority) {
        one.error = "session " + earlier.session.name + " has that priority there";
      }
    }
  }
  std::ranges::stable_sort(wanted, {}, [](const auto& one) { return one.filter.aclPriority; });
  return wanted;
}

/// A refusal may take the earlier filters with it, so they are then put on again.
void MirroringSm::install(const Place& place, PortFilters& filters) {
  const auto [port, type] = place;
  for (size_t next = 0; next < filters.size();) {
    PortFilter& one = filters[next];
    const Mox::Name& name = one.filter.aclName;
    if (!one.programmed() ||
        helper().addHwSrcAcl(one.session, port, name, inputs_.aclConfig->acl(type, name),
                             one.filter.aclPriority)) {
      ++next;
      continue;
    }
    one.error = noResources;
    if (const Mox::String8 cause = helper().srcAclRefusal(); !cause.empty()) {
      one.error += ": " + cause;
      helper().srcAclRefusalIs({});
    }
    withdraw(place, filters, std::exchange(next, 0));
  }
}

/// Takes the first `count` filters off, in the reverse order of their coming.
void MirroringSm::withdraw(const Place& place, const PortFilters& filters, size_t count) {
  while (count-- > 0) {
    const PortFilter& one = filters[count];
    if (!one.programmed()) continue;
    helper().removeHwSrcAcl(one.session, place.first, one.filter.aclName, place.second);
  }
}

/// A port that is replayed after a restart can find the resources still held by what the back end
/// has restored and is about to drop.
void MirroringSm::retryRefused() {
  for (const Place& place : std::exchange(arrived_, {})) {
    PortFilters& filters = filters_[place];
    if (helper().srcAclState(place.first, place.second) == FilterState::failed) {
      withdraw(place, filters, filters.size());
      filters.clear();
    }
    changed_.insert(place);
  }
  applyFilters();
}

void MirroringSm::publishStatus() {
  std::map<Mirroring::SourcePort, Mirroring::FilterStatus> all;
  for (const auto& [place, filters] : filters_) {
    for (const PortFilter& one : filters) {
      Mirroring::FilterStatus status{one.filter, FilterState::inactive, one.error};
      if (!one.error.empty()) {
        status.state = FilterState::failed;
      } else if (one.rules) {
        status.state = helper().srcAclState(place.first, place.second);
        if (status.state == FilterState::failed) status.error = noResources;
      }
      all.emplace(Mirroring::SourcePort{one.session.name, one.srcIntf, place.first}, status);
    }
  }

  Mirroring::HwStatus& hwStatus = *inputs_.mirroringHwStatus;
  for (const auto& entry : hwStatus.filterStatus()) {
    if (!all.contains(entry.key)) hwStatus.filterStatusDel(entry.key);
  }
  for (const auto& [sourcePort, status] : all) hwStatus.filterStatusIs(sourcePort, status);

  // An audit covers all filters, so one is enough for a burst of changes.
  if (const auto changed = std::exchange(unverified_, std::nullopt)) {
    const auto& [port, one] = *changed;
    helper().verifySrcAcl(one.session, port, one.filter.aclName, one.filter.aclType);
  }
}

}  // namespace Kyt
