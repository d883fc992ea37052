/*
 * Keeps the process-wide tables behind lookup by name or type: entity factories, operations and
 * singletons. Registration objects fill the first two from their constructors, and createEntity
 * and invokeOperation search them. All access goes through registry(), which builds the tables on
 * first use, so static registrations work in whatever order they run.
 */
#include "mox/Registry.h"

#include <map>
#include <typeindex>
#include <vector>

namespace Mox {
namespace {

struct Registry {
  std::map<std::string, TypeRegistration::Factory, std::less<>> factories;
  std::map<std::tuple<std::type_index, std::string, size_t>, OperationRegistration::Operation>
      operations;
  std::map<std::type_index, Ptr<PtrInterface>> singletons;
  std::vector<Ptr<const PtrInterface>> abandoned;
};

// Never destroyed: tearing the agent down at exit would undo what must outlive it.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

TypeRegistration::TypeRegistration(std::string_view typeName, Factory factory) {
  // emplace leaves an existing entry alone, so the first factory registered under a name stays.
  registry().factories.emplace(typeName, std::move(factory));
}

Ptr<Entity> createEntity(std::string_view typeName, const Name& name) {
  const auto found = registry().factories.find(typeName);
  return found == registry().factories.end() ? nullptr : found->second(name);
}

OperationRegistration::OperationRegistration(std::string_view name, const std::type_info& type,
                                             std::function<std::string(PtrInterface&)> operation) {
  enter(name, type, 0,
        [operation](PtrInterface& object, const OperationArguments&) { return operation(object); });
}

void OperationRegistration::enter(std::string_view name, const std::type_info& type, size_t arity,
                                  Operation operation) {
  // Assignment replaces an earlier operation with the same key. The argument count is part of the
  // key, so one name can serve a class with 0 and with 2 arguments.
  registry().operations[{type, std::string(name), arity}] = std::move(operation);
}

std::string invokeOperation(PtrInterface& object, std::string_view name,
                            const OperationArguments& arguments) {
  const auto found =
      registry().operations.find({typeid(object), std::string(name), arguments.size()});
  if (found == registry().operations.end()) {
    throw NoImplementationException(concat(typeName(typeid(object)), " has no operation ", name));
  }
  return found->second(object, arguments);
}

Ptr<PtrInterface>& detail::singletonSlot(const std::type_info& type) {
  return registry().singletons[type];
}

void resetSingletons() {
  // The slot is emptied but not erased, since singletonSlotOf keeps a reference to it.
  for (auto& [type, singleton] : registry().singletons) abandon(std::exchange(singleton, nullptr));
}

void abandon(Ptr<const PtrInterface> object) {
  if (object) registry().abandoned.push_back(std::move(object));
}

}  // namespace Mox
