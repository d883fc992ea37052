#pragma once

// An entity declares each attribute in one line of its public section. The line yields the storage
// (`name_`, private) and the accessors listed with each macro. `nameWatch(hook)` returns a
// `Mox::Reactor`; a collection's hook takes the key. Reactors hear only of real changes, but
// `nameNotify` runs them without one. A type whose name holds a comma needs an alias.

#include "mox/Collection.h"
#include "mox/Reactor.h"
#include "mox/Text.h"

/// Set by the constructor only: `name()`.
#define MOX_CONST(Type, name, ...)                                     \
  const ::std::type_identity_t<Type>& name() const { return name##_; } \
  MOX_STORAGE_(name##_{__VA_ARGS__}, Type)

/// One value, with an optional initial value: `name()`, `nameIs(value)`.
#define MOX_ATTRIBUTE(Type, name, ...)                                 \
  ::Mox::detail::Read<Type> name() const { return name##_; }           \
  void name##Is(Type newValue) {                                       \
    if (name##_ == newValue) return;                                   \
    [[maybe_unused]] const auto moxOld = static_cast<Type&&>(name##_); \
    name##_ = static_cast<Type&&>(newValue);                           \
    name##Notify();                                                    \
  }                                                                    \
  MOX_WATCHED_(name)                                                   \
  MOX_STORAGE_(name##_{__VA_ARGS__}, Type)

/// A number that also has `nameInc(n)` and `nameDec(n)`, which wrap at its width.
#define MOX_COUNTER(Type, name, ...)                                             \
  void name##Inc(Type step = 1) { name##Is(static_cast<Type>(name##_ + step)); } \
  void name##Dec(Type step = 1) { name##Is(static_cast<Type>(name##_ - step)); } \
  MOX_ATTRIBUTE(Type, name, __VA_ARGS__)

/// One child made on demand: `name()`, `nameIs(constructor arguments)`, `nameDel()`.
#define MOX_CHILD(Child, name)                                                   \
  ::Mox::Ptr<Child> name() const { return name##_; }                             \
  template <class... Args>                                                       \
  ::Mox::Ptr<Child> name##Is(Args&&... args) {                                   \
    if (name##_) return name##_;                                                 \
    auto moxChild = name##_ = ::Mox::make<Child>(::std::forward<Args>(args)...); \
    name##Notify();                                                              \
    return moxChild;                                                             \
  }                                                                              \
  ::Mox::Ptr<Child> name##Del() {                                                \
    auto moxChild = ::std::move(name##_);                                        \
    if (moxChild) name##Notify();                                                \
    return moxChild;                                                             \
  }                                                                              \
  MOX_WATCHED_(name)                                                             \
  MOX_STORAGE_(name##_, ::Mox::Ptr<Child>)

// Every collection has `name()` (the `Mox::Collection`, for walks and `contains`), `name(key)`
// (the default value or null when absent), `names()` (the size), `nameDel(key)` (returns what it
// removed) and `nameDelAll()`.

/// Values by key: `nameIs(key, value)`.
#define MOX_VALUES(Key, Value, name) MOX_VALUES_(Key, Value, name, ::Mox::HashMap<Key, Value>)
#define MOX_ORDERED_VALUES(Key, Value, name) \
  MOX_VALUES_(Key, Value, name, ::Mox::OrderedMap<Key, Value>)

/// Children that the collection constructs: `nameIs(key, further arguments)` returns the child,
/// new or not. A child that exists gets the further arguments through its `reinstantiate`.
#define MOX_ENTITIES(Key, Child, name) MOX_ENTITIES_(Key, Child, name, HashMap)
#define MOX_ORDERED_ENTITIES(Key, Child, name) MOX_ENTITIES_(Key, Child, name, OrderedMap)
/// The same, for keys that count from 0 and leave few gaps (see `Mox::DenseMap`).
#define MOX_DENSE_ENTITIES(Key, Child, name) MOX_ENTITIES_(Key, Child, name, DenseMap)

/// Objects made elsewhere: `nameIs(key, pointer)`, where null removes the entry.
#define MOX_REFERENCES(Key, Object, name) MOX_REFERENCES_(Key, Object, name, HashMap)
#define MOX_ORDERED_REFERENCES(Key, Object, name) MOX_REFERENCES_(Key, Object, name, OrderedMap)

/// Values by index: `nameIs(index, value)`, `nameEnq(value)`, `nameDeq()`.
#define MOX_QUEUE(Value, name)                                                               \
  void name##Enq(Value newValue) { name##Is(name##_.appendIndex(), ::std::move(newValue)); } \
  Value name##Deq() { return name##Del(name##_.headIndex()); }                               \
  MOX_VALUES_(U32, Value, name, ::Mox::LinkQueue<Value>)

namespace Mox {

/// For `reinstantiate`: throws unless an argument that is fixed at construction is unchanged.
template <class T>
void checkReinstantiation(std::string_view attribute, const T& given, const T& current,
                          std::string_view subject = "the pointer interface") {
  if (given == current) return;
  throw NameInUseException(
      concat("Reinstantiating ", subject, " where constructor parameter attribute _", attribute,
             " has a different value of ", valueToStrep(given), " than the current value of ",
             valueToStrep(current), " not allowed"));
}

namespace detail {

/// Pointers are read by value, so that the object survives a call that replaces the attribute.
template <class T>
inline constexpr bool readByValue = __is_trivially_copyable(T) && sizeof(T) <= 32;
template <class T>
inline constexpr bool readByValue<Ptr<T>> = true;

template <class T>
using Read = std::conditional_t<readByValue<T>, T, const T&>;

template <class Child, class... Args>
void reinstantiate([[maybe_unused]] Child& child, Args&&... args) {
  if constexpr (sizeof...(Args) > 0) child.reinstantiate(std::forward<Args>(args)...);
}

}  // namespace detail
}  // namespace Mox

// The functions that touch a collection are templates (`int = 0`) only so that a file pays for
// compiling just those that it calls. For the same reason the macros avoid `std::swap` and
// `std::optional`, whose traits would double the time that a file takes to compile.

#define MOX_STORAGE_(declarator, ...) \
 private:                             \
  __VA_ARGS__ declarator;             \
                                      \
 public:                              \
  static_assert(true)

#define MOX_WATCHED_(name)                                               \
  void name##Notify() const { this->notify(&name##_); }                  \
  template <class Hook>                                                  \
  ::Mox::Reactor name##Watch(Hook hook) const {                          \
    return this->addReaction(&name##_, [hook](const void*) { hook(); }); \
  }

#define MOX_COLLECTION_(Key, Value, name, ...)                                             \
  const __VA_ARGS__& name() const { return name##_; }                                      \
  template <int = 0>                                                                       \
  Value name(const Key& moxKey) const {                                                    \
    return name##_.get(moxKey);                                                            \
  }                                                                                        \
  template <int = 0>                                                                       \
  U32 name##s() const {                                                                    \
    return static_cast<U32>(name##_.size());                                               \
  }                                                                                        \
  template <int = 0>                                                                       \
  Value name##Del(Key moxKey) {                                                            \
    Value moxTaken{};                                                                      \
    if (name##_.take(moxKey, &moxTaken)) name##Notify(moxKey);                             \
    return moxTaken;                                                                       \
  }                                                                                        \
  template <int = 0>                                                                       \
  void name##DelAll() {                                                                    \
    name##_.forEachKey([this](const Key& moxKey) { name##Del(moxKey); });                  \
  }                                                                                        \
  void name##Notify(Key moxKey) const { this->notify(&name##_, &moxKey); }                 \
  template <class Hook>                                                                    \
  ::Mox::Reactor name##Watch(Hook hook) const {                                            \
    return this->addReaction(                                                              \
        &name##_, [hook](const void* moxKey) { hook(*static_cast<const Key*>(moxKey)); }); \
  }                                                                                        \
  MOX_STORAGE_(name##_, __VA_ARGS__)

#define MOX_VALUES_(Key, Value, name, ...)                                \
  template <int = 0>                                                      \
  void name##Is(const Key& moxKey, Value newValue) {                      \
    if (name##_.set(moxKey, ::std::move(newValue))) name##Notify(moxKey); \
  }                                                                       \
  MOX_COLLECTION_(Key, Value, name, __VA_ARGS__)

#define MOX_ENTITIES_(Key, Child, name, Map)                                  \
  template <class... Args>                                                    \
  ::Mox::Ptr<Child> name##Is(const Key& moxKey, Args&&... args) {             \
    ::Mox::Ptr<Child> moxChild = name##_.get(moxKey);                         \
    if (moxChild) {                                                           \
      ::Mox::detail::reinstantiate(*moxChild, ::std::forward<Args>(args)...); \
      return moxChild;                                                        \
    }                                                                         \
    moxChild = ::Mox::make<Child>(moxKey, ::std::forward<Args>(args)...);     \
    name##_.set(moxKey, moxChild);                                            \
    name##Notify(moxKey);                                                     \
    return moxChild;                                                          \
  }                                                                           \
  MOX_COLLECTION_(Key, ::Mox::Ptr<Child>, name, ::Mox::Map<Key, ::Mox::Ptr<Child>>)

#define MOX_REFERENCES_(Key, Object, name, Map)                           \
  template <int = 0>                                                      \
  void name##Is(const Key& moxKey, const ::Mox::Ptr<Object>& newObject) { \
    if (!newObject) {                                                     \
      name##Del(moxKey);                                                  \
    } else if (name##_.set(moxKey, newObject)) {                          \
      name##Notify(moxKey);                                               \
    }                                                                     \
  }                                                                       \
  MOX_COLLECTION_(Key, ::Mox::Ptr<Object>, name, ::Mox::Map<Key, ::Mox::Ptr<Object>>)
