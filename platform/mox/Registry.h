#pragma once

// What is found by name or by type. The tables live in the platform library, so the host and the
// plug-in see the same ones.

#include <functional>
#include <string_view>
#include <typeinfo>
#include <vector>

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

/// The text forms (`valueToStrep`) of an operation's arguments, in the declared order.
using OperationArguments = std::vector<std::string>;

/// A static instance makes a method callable by name, by those who do not know the class.
class OperationRegistration {
 public:
  template <class Class, class Result, class... Args>
  OperationRegistration(std::string_view name, Result (Class::*method)(Args...)) {
    enterMethod<Class, Args...>(name, method, std::index_sequence_for<Args...>());
  }
  template <class Class, class Result, class... Args>
  OperationRegistration(std::string_view name, Result (Class::*method)(Args...) const) {
    enterMethod<Class, Args...>(name, method, std::index_sequence_for<Args...>());
  }

  /// For an operation that is a function of the object and further arguments.
  template <class Class, class Result, class... Args>
  OperationRegistration(std::string_view name, Result (*function)(Class&, Args...)) {
    enterFunction<Class, Args...>(name, function, std::index_sequence_for<Args...>());
  }

  /// For an operation that is no single method. It takes no arguments, and answers with a text.
  OperationRegistration(std::string_view name, const std::type_info& type,
                        std::function<std::string(PtrInterface&)> operation);

  using Operation = std::function<std::string(PtrInterface&, const OperationArguments&)>;

 private:
  static void enter(std::string_view name, const std::type_info& type, size_t arity,
                    Operation operation);

  template <class Class, class... Args, class Method, size_t... index>
  static void enterMethod(std::string_view name, Method method, std::index_sequence<index...>) {
    enterFunction<Class, Args...>(
        name,
        [method](Class& object, Args... args) {
          return (object.*method)(std::forward<Args>(args)...);
        },
        std::index_sequence<index...>());
  }

  template <class Class, class... Args, class Function, size_t... index>
  static void enterFunction(std::string_view name, Function function,
                            std::index_sequence<index...>) {
    const auto operation = [function](PtrInterface& object,
                                      [[maybe_unused]] const OperationArguments& texts) {
      const auto call = [&] {
        return function(dynamic_cast<Class&>(object),
                        strepToValue<std::remove_cvref_t<Args>>(texts[index])...);
      };
      if constexpr (std::is_void_v<decltype(call())>) {
        call();
        return std::string();
      } else {
        return valueToStrep(call());
      }
    };
    enter(name, typeid(std::remove_const_t<Class>), sizeof...(Args), operation);
  }
};

/// Runs an operation that is registered for the object's own class, and returns its result's text
/// form. Throws `NoImplementationException` when none has that name and that many arguments.
std::string invokeOperation(PtrInterface& object, std::string_view name,
                            const OperationArguments& arguments = {});

namespace detail {
Ptr<PtrInterface>& singletonSlot(const std::type_info& type);

/// Slots are only ever added, so each stays where it is, and is found once.
template <class T>
Ptr<PtrInterface>& singletonSlotOf() {
  static Ptr<PtrInterface>& slot = singletonSlot(typeid(T));
  return slot;
}
}  // namespace detail

/// The one instance of `T`, made on first use and not destroyed at process exit.
template <class T, class... Args>
Ptr<T> singletonIs(Args&&... args) {
  Ptr<PtrInterface>& slot = detail::singletonSlotOf<T>();
  if (!slot) slot = make<T>(std::forward<Args>(args)...);
  return static_cast<T*>(slot.ptr());
}

template <class T>
bool singletonExists() {
  return static_cast<bool>(detail::singletonSlotOf<T>());
}

/// Forgets every singleton without destroying it, as the end of the process would.
void resetSingletons();

/// Keeps `object` alive and reachable until the process ends; no destructor of it ever runs.
void abandon(Ptr<const PtrInterface> object);

}  // namespace Mox
