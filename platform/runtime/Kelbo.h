#pragma once

// The state database: a tree of entities by path, shared by the agent and everything around it.

#include <string_view>
#include <typeinfo>
#include <vector>

#include "mox/Mox.h"

namespace Kelbo {

class EntityManager;

MOX_ENUM(MountStatus, U8, mountSuccess_, mountFailed_);
using enum MountStatus;

/// An entity type that the database can create and recognise.
struct EntityType {
  const std::type_info& info;
  Mox::Ptr<Mox::Entity> (*create)(const Mox::Name& name);
  bool (*describes)(const Mox::Entity& entity);
};

template <class T>
inline constexpr EntityType entityType{
    typeid(T), [](const Mox::Name& name) -> Mox::Ptr<Mox::Entity> { return Mox::make<T>(name); },
    [](const Mox::Entity& entity) { return dynamic_cast<const T*>(&entity) != nullptr; }};

/// `Mount{"acl/config", &Kelbo::entityType<Acl::Config>, "r"}`. Whatever the mode, an entity that
/// nobody has published yet is created empty.
struct Mount {
  std::string path;
  const EntityType* type;
  std::string mode;
};

class Mounter {
 public:
  virtual void doMountsComplete(MountStatus mountStatus,
                                const Mox::Ptr<EntityManager>& entityManager) = 0;

 protected:
  ~Mounter() = default;
};

/// Mounts that complete together, in a turn of the loop after `doClose`.
class MountGroup : public Mox::StateMachine {
 public:
  MountGroup(EntityManager& entityManager, Mounter& mounter)
      : entityManager_(entityManager), mounter_(mounter) {}

  void doMount(Mount mount) { mounts_.push_back(std::move(mount)); }
  void doClose() { completion_.schedule(); }

  const std::vector<Mount>& mounts() const { return mounts_; }

 private:
  void complete();

  EntityManager& entityManager_;
  Mounter& mounter_;
  std::vector<Mount> mounts_;
  Mox::Task completion_{[this] { complete(); }, this};
};

class EntityManager : public Mox::PtrInterface {
 public:
  /// The entity at `path`; null when there is none.
  Mox::Ptr<Mox::Entity> getEntity(std::string_view path) const;

  /// Null also when the entity is of another type.
  template <class T>
  Mox::Ptr<T> getEntity(std::string_view path) const {
    return Mox::dynamicCast<T>(getEntity(path));
  }

  /// The entity at `path`, made with its parent directories when missing. It is named for the last
  /// part of the path. Null when something of another type is in the way.
  Mox::Ptr<Mox::Entity> entityIs(std::string_view path, const EntityType& type);

  template <class T>
  Mox::Ptr<T> entityIs(std::string_view path) {
    const Mox::Ptr<T> entity = Mox::dynamicCast<T>(entityIs(path, entityType<T>));
    ASSERT(entity);
    return entity;
  }

  /// A new group. `mounter` must live until the group has completed.
  Mox::Ptr<MountGroup> getMountGroup(Mounter& mounter);

 private:
  Mox::Ptr<Mox::Dir> root_ = Mox::make<Mox::Dir>();
  std::vector<Mox::Ptr<MountGroup>> mountGroups_;
};

}  // namespace Kelbo

namespace Cell {

/// The cell that this process runs on.
inline constexpr U16 cellId = 1;

/// `relativePath` under a cell; 0 stands for our own.
std::string path(std::string_view relativePath, U16 cell = 0);

}  // namespace Cell
