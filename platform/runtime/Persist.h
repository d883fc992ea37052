#pragma once

// Makes attributes survive the process. Mark an attribute once per start, before anything else
// watches it: it gets back what the journal holds, and from then on every change is journalled
// before its setter returns. Keys and values need a text form (mox/Text.h). `scope` is any text
// that names the entity, the same at every start.
//
//     KELBO_PERSIST("grants", *grantStatus, grant);      // MOX_ATTRIBUTE or MOX_VALUES
//     KELBO_PERSIST_ENTITIES("vlans", *dir, vlan, [](const std::string& scope, Vlan& vlan) {
//       KELBO_PERSIST(scope, vlan, fapmask);             // children made from their key alone
//     });

#include <string>

#include "mox/Attributes.h"
#include "runtime/Journal.h"

#define KELBO_PERSIST(scope, entity, name) \
  ::Kelbo::detail::persist(KELBO_ACCESS_(scope, entity, name))

#define KELBO_PERSIST_ENTITIES(scope, entity, name, ...) \
  ::Kelbo::detail::persistEntities(KELBO_ACCESS_(scope, entity, name), __VA_ARGS__)

#define KELBO_ACCESS_(scope, entity, name)                                            \
  ::Mox::concat(scope, "." #name), (entity),                                          \
      [](auto& owner) -> decltype(auto) { return owner.name(); },                     \
      [](auto& owner, const auto&... values) -> decltype(owner.name##Is(values...)) { \
        return owner.name##Is(values...);                                             \
      },                                                                              \
      [](auto& owner, auto hook) { return owner.name##Watch(hook); }

namespace Kelbo::detail {

/// What `parse` makes of the stored entry of `key`; an entry that it cannot read names the journal.
template <class Parse>
auto readStored(const Journal& journal, const std::string& table, const std::string& key,
                Parse parse) {
  try {
    return parse();
  } catch (const std::exception& error) {
    throw journal.unreadable(table, key, error.what());
  }
}

template <class Entity, class Get, class Set, class Watch>
void persist(const std::string& table, Entity& entity, Get get, Set set, Watch watch) {
  Journal* journal = Journal::current();
  if (!journal) return;
  using Stored = std::remove_cvref_t<decltype(get(entity))>;
  const Journal::Table stored = journal->table(table);

  if constexpr (requires { typename Stored::Entry; }) {
    using Key = decltype(Stored::Entry::key);
    using Value = decltype(Stored::Entry::value);
    for (const auto& [key, value] : stored) {
      const auto [k, v] = readStored(*journal, table, key, [&] {
        return std::pair(Mox::strepToValue<Key>(key), Mox::strepToValue<Value>(value));
      });
      set(entity, k, v);
    }
    const auto save = [=, &entity](const Key& key) {
      const Value* value = get(entity).find(key);
      journal->valueIs(table, Mox::valueToStrep(key), value ? Mox::valueToStrep(*value) : "");
    };
    if (get(entity).size() != stored.size()) {
      for (const auto& entry : get(entity)) save(entry.key);
    }
    journal->feederIs(table, watch(entity, save));
  } else {
    for (const auto& [key, value] : stored) {
      set(entity,
          readStored(*journal, table, key, [&] { return Mox::strepToValue<Stored>(value); }));
    }
    const auto save = [=, &entity] { journal->valueIs(table, "", Mox::valueToStrep(get(entity))); };
    save();
    journal->feederIs(table, watch(entity, save));
  }
}

template <class Entity, class Get, class Set, class Watch, class PersistChild>
void persistEntities(const std::string& table, Entity& entity, Get get, Set set, Watch watch,
                     PersistChild persistChild) {
  Journal* journal = Journal::current();
  if (!journal) return;
  using Entry = typename std::remove_cvref_t<decltype(get(entity))>::Entry;
  using Key = decltype(Entry::key);
  using Child = std::remove_reference_t<decltype(*std::declval<Entry>().value)>;
  const auto scopeOf = [table](const std::string& key) { return table + '[' + key + ']'; };

  for (const auto& [keyText, present] : Journal::Table(journal->table(table))) {
    const Key key =
        readStored(*journal, table, keyText, [&] { return Mox::strepToValue<Key>(keyText); });
    if constexpr (requires { set(entity, key); }) {
      set(entity, key);
    } else {
      set(entity, key, Mox::make<Child>(key));
    }
    persistChild(scopeOf(keyText), *get(entity).get(key));
  }
  // The key is written last and removed first, so that no half-stored child comes back.
  const auto save = [=, &entity](const Key& key) {
    const std::string keyText = Mox::valueToStrep(key);
    journal->valueIs(table, keyText, "");
    journal->tablesDel(scopeOf(keyText));
    if (const auto child = get(entity).get(key)) {
      persistChild(scopeOf(keyText), *child);
      journal->valueIs(table, keyText, "True");
    }
  };
  for (const auto& entry : get(entity)) {
    if (!journal->table(table).contains(Mox::valueToStrep(entry.key))) save(entry.key);
  }
  journal->feederIs(table, watch(entity, save));
}

}  // namespace Kelbo::detail
