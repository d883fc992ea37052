/*
 * Walks slash-separated paths through a tree of directories, one name at a time, to find or make
 * entities. A mount group makes its mounts through the same walk, then reports one status to its
 * mounter.
 */
#include "runtime/Kelbo.h"

namespace Kelbo {
namespace {

/// Splits the first name off `path`.
Mox::Name takeName(std::string_view& path) {
  const Mox::Name name(path.substr(0, path.find('/')));
  // The clamp serves the last name, which has no slash after it: "acl/config" leaves "config", and
  // "config" leaves an empty path.
  path.remove_prefix(std::min(name.size() + 1, path.size()));
  return name;
}

}  // namespace

void MountGroup::complete() {
  MountStatus status = mountSuccess_;
  for (const Mount& mount : mounts_) {
    // One failure fails the group, but the remaining mounts are still made.
    if (!entityManager_.entityIs(mount.path, *mount.type)) status = mountFailed_;
  }
  mounter_.doMountsComplete(status, &entityManager_);
}

Mox::Ptr<Mox::Entity> EntityManager::getEntity(std::string_view path) const {
  Mox::Ptr<Mox::Entity> entity = root_;
  while (entity && !path.empty()) {
    const auto dir = Mox::dynamicCast<Mox::Dir>(entity);
    entity = dir ? dir->entityPtr(takeName(path)) : nullptr;
  }
  return entity;
}

Mox::Ptr<Mox::Entity> EntityManager::entityIs(std::string_view path, const EntityType& type) {
  Mox::Ptr<Mox::Dir> dir = root_;
  Mox::Name name = takeName(path);
  for (; !path.empty(); name = takeName(path)) {
    dir = dir->entityIs<Mox::Dir>(name);
    if (!dir) return nullptr;
  }
  // Only the last name is left here. An entity already there is kept, and its type is checked
  // below.
  if (!dir->entityPtr(name)) dir->entityPtrIs(name, type.create(name));
  const Mox::Ptr<Mox::Entity> entity = dir->entityPtr(name);
  return type.describes(*entity) ? entity : nullptr;
}

Mox::Ptr<MountGroup> EntityManager::getMountGroup(Mounter& mounter) {
  return mountGroups_.emplace_back(Mox::make<MountGroup>(*this, mounter));
}

}  // namespace Kelbo

std::string Cell::path(std::string_view relativePath, U16 cell) {
  return Mox::concat("cell/", cell ? cell : cellId, "/", relativePath);
}
