#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "mox/Types.h"

namespace Mox {

class Reactor;

namespace detail {
struct Reaction;
struct ReactionList;
}  // namespace detail

/// Base of every reference-counted object. Any such object can be watched.
///
/// The count starts at one, for the creator, so a constructor may hand out `this`, and an object
/// may also live on the stack as long as it outlives every `Ptr` to it.
class PtrInterface {
 public:
  PtrInterface(const PtrInterface&) = delete;
  PtrInterface& operator=(const PtrInterface&) = delete;

  U32 references() const { return references_; }
  void referencesInc() const { ++references_; }
  void referencesDec() const {
    if (--references_ == 0) destroy();
  }

 protected:
  PtrInterface() = default;
  virtual ~PtrInterface();

  /// Runs when the last reference has gone, before any destructor.
  virtual void onZeroReferences() {}

  /// Runs the reactors of `attribute`, which is named by the address of its storage.
  void notify(const void* attribute, const void* key = nullptr) const {
    if (reactions_) runReactions(attribute, key);
  }

  /// Registers `hook` for `attribute`, behind the reactors that are there already.
  Reactor addReaction(const void* attribute, std::function<void(const void* key)> hook) const;

 private:
  friend class Reactor;

  void destroy() const;
  void runReactions(const void* attribute, const void* key) const;

  // The count goes last, so that a derived class can put a small first member beside it.
  mutable detail::ReactionList* reactions_ = nullptr;
  mutable U32 references_ = 1;
};

/// A counted reference. `T` need only be declared wherever the pointer is copied, compared or
/// dropped, which keeps headers free of each other.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* object) : Ptr(object, object) {}
  Ptr(const Ptr& other) : Ptr(other.object_, other.counted_) {}
  Ptr(Ptr&& other) noexcept : object_(other.object_), counted_(other.counted_) {
    other.object_ = nullptr;
    other.counted_ = nullptr;
  }
  template <class U>
  requires std::is_convertible_v<U*, T*> Ptr(const Ptr<U>& other)
      : Ptr(other.object_, other.counted_) {}
  ~Ptr() {
    if (counted_) counted_->referencesDec();
  }

  Ptr& operator=(Ptr other) noexcept {
    // `other` takes the old reference away, after this pointer has its new value.
    const PtrInterface* old = counted_;
    object_ = other.object_;
    counted_ = other.counted_;
    other.counted_ = old;
    return *this;
  }

  T* ptr() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  template <class U>
  bool operator==(const Ptr<U>& other) const {
    return counted_ == other.counted_;
  }
  bool operator==(const T* other) const { return object_ == other; }

 private:
  template <class U>
  friend class Ptr;

  Ptr(T* object, const PtrInterface* counted) : object_(object), counted_(counted) {
    if (counted_) counted_->referencesInc();
  }

  T* object_ = nullptr;
  const PtrInterface* counted_ = nullptr;
};

/// The factory of every reference-counted type.
template <class T, class... Args>
Ptr<T> make(Args&&... args) {
  Ptr<T> object(new T(std::forward<Args>(args)...));
  object->referencesDec();
  return object;
}

/// The object as a `To`; null when it is not one.
template <class To, class From>
Ptr<To> dynamicCast(const Ptr<From>& from) {
  return dynamic_cast<To*>(from.ptr());
}

}  // namespace Mox
