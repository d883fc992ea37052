#pragma once

#include "mox/Mox.h"

namespace PolicyMap {

/// The policy-maps of one feature.
class PolicyMapTypeConfig : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The class-maps of one feature.
class ClassMapTypeConfig : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// The command line's requests for the outcome of a change.
class PolicyMapStatusRequestDir : public Mox::Entity {
 public:
  using Entity::Entity;
};

/// What a back end has made of one feature's policy-maps.
class PolicyMapTypeStatus : public Mox::Entity {
 public:
  using Entity::Entity;
};

}  // namespace PolicyMap
