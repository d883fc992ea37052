#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "mox/Ptr.h"

namespace Mox {

class StateMachine;

/// One registered reaction to one attribute. It is live from its creation and ends with this
/// handle, or with the watched object, which it does not keep alive.
///
/// Notification is synchronous and re-entrant. A pass runs, in registration order, the reactors
/// that were registered when it began and are still live when their turn comes.
class [[nodiscard]] Reactor {
 public:
  Reactor() = default;
  Reactor(Reactor&&) noexcept = default;
  Reactor& operator=(Reactor&& other) noexcept;
  ~Reactor();

  explicit operator bool() const { return reaction_ != nullptr; }

  /// Switches the reactor off or on. It keeps its place in the order.
  void hasNotificationActiveIs(bool active);

  /// Takes the exceptions that the hook throws, in place of `reportNotificationException`.
  void onNotificationExceptionIs(std::function<void(const std::exception&)> handler);

 private:
  friend class PtrInterface;
  friend class StateMachine;

  void detach();

  std::shared_ptr<detail::Reaction> reaction_;
};

/// Reports on standard error an exception that left a hook.
void reportNotificationException(const std::exception& error);

/// How many exceptions have been reported that way.
U64 notificationExceptions();

/// An object that reacts. It is kept alive while one of its hooks runs, can be switched off as a
/// whole, and its reactors are retired before its destructors start.
class StateMachine : public PtrInterface {
 public:
  bool hasNotificationActive() const { return active_; }

  /// Switches all reactors and timers off or on. Override it to pass the call to sub-machines.
  virtual void hasNotificationActiveIs(bool active) { active_ = active; }

  /// Retires the reactors and timers, whatever `hasNotificationActiveIs` is told later.
  void moxDoZombieReactors(bool zombie) { zombie_ = zombie; }

  /// Whether hooks run now.
  bool reacting() const { return active_ && !zombie_; }

  /// Makes `reactor` one of this machine's. The caller keeps it in a member of the machine.
  Reactor govern(Reactor reactor);

 protected:
  /// Makes `reactor` one of this machine's for the rest of its life.
  void react(Reactor reactor);

  void onZeroReferences() override { zombie_ = true; }

 private:
  bool active_ = true;
  bool zombie_ = false;
  std::vector<Reactor> reactors_;
};

/// An entity that a machine watches and that can be replaced: the reactors move with it.
///
///     status_.notifierIs(status, [this](const Status& s) {
///       status_.add(s.versionWatch([this] { handleVersion(); }));
///     });
template <class T>
class Input {
 public:
  explicit Input(StateMachine* owner) : owner_(owner) {}

  const Ptr<T>& notifier() const { return notifier_; }

  /// Drops the reactors and, unless `entity` is null, has `attach` add new ones. Returns false,
  /// having done nothing, when `entity` is watched already.
  template <class Attach>
  bool notifierIs(const Ptr<T>& entity, Attach attach) {
    if (entity == notifier_) return false;
    reactors_.clear();
    notifier_ = entity;
    if (notifier_) attach(*notifier_);
    return true;
  }

  void add(Reactor reactor) { reactors_.push_back(owner_->govern(std::move(reactor))); }

 private:
  StateMachine* owner_;
  Ptr<T> notifier_;
  std::vector<Reactor> reactors_;
};

}  // namespace Mox
