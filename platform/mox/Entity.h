#pragma once

#include "mox/Attributes.h"

namespace Mox {

/// An object with a name: what the state database holds.
class Entity : public StateMachine {
 public:
  explicit Entity(Name name = {}) : name_(std::move(name)) {}

  MOX_CONST(Name, name);
};

/// Entities of any type, by name.
class Dir : public Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_REFERENCES(Name, Entity, entityPtr);

  /// The child; null when it is missing or of another type.
  template <class T>
  Ptr<T> entity(const Name& childName) const {
    return dynamicCast<T>(entityPtr(childName));
  }

  /// The child, made from its name when it is missing.
  template <class T>
  Ptr<T> entityIs(const Name& childName) {
    if (!entityPtr(childName)) entityPtrIs(childName, make<T>(childName));
    return entity<T>(childName);
  }
};

}  // namespace Mox
