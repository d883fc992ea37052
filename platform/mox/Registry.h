#pragma once

// What is found by name or by type. The tables live in the platform library, so the host and the
// plug-in see the same ones.

#include <functional>
#include <string_view>
#include <typeinfo>

#include "mox/Entity.h"

namespace Mox {

/// A static instance makes a type creatable by its name.
class TypeRegistration {
 public:
  using Factory = std::function<Ptr<Entity>(const Name& name)>;
  TypeRegistration(std::string_view typeName, Factory factory);
};

/// Creates an entity of a registered type; null when the type is unknown.
Ptr<Entity> createEntity(std::string_view typeName, const Name& name);

/// A static instance makes a method callable by name, by those who do not know the class.
class OperationRegistration {
 public:
  template <class Class>
  OperationRegistration(std::string_view name, void (Class::*method)())
      : OperationRegistration(name, typeid(Class), [method](PtrInterface& object) {
          (dynamic_cast<Class&>(object).*method)();
          return std::string();
        }) {}

  /// The general form: the operation answers with a text.
  OperationRegistration(std::string_view name, const std::type_info& type,
                        std::function<std::string(PtrInterface&)> operation);
};

/// Runs an operation that is registered for the object's own class, and returns its answer.
/// Throws `NoImplementationException` when there is none of that name.
std::string invokeOperation(PtrInterface& object, std::string_view name);

namespace detail {
Ptr<PtrInterface>& singletonSlot(const std::type_info& type);
}

/// The one instance of `T`, made on first use and not destroyed at process exit.
template <class T, class... Args>
Ptr<T> singletonIs(Args&&... args) {
  Ptr<PtrInterface>& slot = detail::singletonSlot(typeid(T));
  if (!slot) slot = make<T>(std::forward<Args>(args)...);
  return static_cast<T*>(slot.ptr());
}

template <class T>
bool singletonExists() {
  return static_cast<bool>(detail::singletonSlot(typeid(T)));
}

/// Forgets every singleton without destroying it, as the end of the process would.
void resetSingletons();

/// Keeps `object` alive and reachable until the process ends; no destructor of it ever runs.
void abandon(Ptr<const PtrInterface> object);

}  // namespace Mox
