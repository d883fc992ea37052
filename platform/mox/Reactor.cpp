/*
 * Delivers a change of one attribute to the hooks registered for it. Each registration is a shared
 * record, held by the watched object's list and by the caller's handle. Whichever side goes first
 * nulls the record's notifier, so the other side no longer touches it. Delivery copies the
 * matching records and asks each again, just before its hook, whether it is still live.
 */
#include "mox/Reactor.h"

#include <cstdio>

#include "mox/ReportedExceptions.h"

namespace Mox {
namespace detail {

struct Reaction {
  const PtrInterface* notifier;  ///< Null once either side has gone.
  const void* attribute;
  std::function<void(const void*)> hook;
  std::function<void(const std::exception&)> onException = reportNotificationException;
  StateMachine* owner = nullptr;
  bool active = true;

  bool live() const { return notifier && active && (!owner || owner->reacting()); }
};

struct ReactionList : std::vector<std::shared_ptr<Reaction>> {};

}  // namespace detail

namespace {

U64 reportedExceptions = 0;

std::string& lastReported() {
  // The string is never deleted, so a report made while statics are being destroyed still has a
  // place to go.
  static auto* text = new std::string;
  return *text;
}

}  // namespace

PtrInterface::~PtrInterface() {
  if (!reactions_) return;
  for (const auto& reaction : *reactions_) reaction->notifier = nullptr;
  delete reactions_;
}

void PtrInterface::destroy() const {
  // A destructor may take and drop references to its own object.
  references_ = 1;
  const_cast<PtrInterface*>(this)->onZeroReferences();
  delete this;
}

Reactor PtrInterface::addReaction(const void* attribute,
                                  std::function<void(const void*)> hook) const {
  if (!reactions_) reactions_ = new detail::ReactionList;
  Reactor reactor;
  reactor.reaction_ = std::make_shared<detail::Reaction>(this, attribute, std::move(hook));
  reactions_->push_back(reactor.reaction_);
  return reactor;
}

void PtrInterface::runReactions(const void* attribute, const void* key) const {
  // A hook may add or drop reactions, which would invalidate iteration over the list itself. The
  // shared records also keep a running hook alive when it drops its own handle.
  detail::ReactionList snapshot;
  for (const auto& reaction : *reactions_) {
    if (reaction->attribute == attribute) snapshot.push_back(reaction);
  }
  // A hook may drop the last outside reference to this object, which must last until the pass
  // ends.
  const Ptr<const PtrInterface> self(this);
  for (const auto& reaction : snapshot) {
    if (!reaction->live()) continue;
    const Ptr<StateMachine> owner(reaction->owner);
    try {
      reaction->hook(key);
    } catch (const std::exception& error) {
      reaction->onException(error);
    }
  }
}

Reactor& Reactor::operator=(Reactor&& other) noexcept {
  if (this != &other) {
    detach();
    reaction_ = std::move(other.reaction_);
  }
  return *this;
}

Reactor::~Reactor() { detach(); }

void Reactor::detach() {
  if (!reaction_ || !reaction_->notifier) return;
  // The notifier is nulled as well as the record erased, because a pass under way may hold the
  // record in its snapshot and must skip it.
  std::erase(*std::exchange(reaction_->notifier, nullptr)->reactions_, reaction_);
}

void Reactor::hasNotificationActiveIs(bool active) {
  if (reaction_) reaction_->active = active;
}

void Reactor::onNotificationExceptionIs(std::function<void(const std::exception&)> handler) {
  if (reaction_) reaction_->onException = std::move(handler);
}

void reportNotificationException(const std::exception& error) {
  ++reportedExceptions;
  lastReported() = error.what();
  std::fprintf(stderr, "exception in a reactor: %s\n", error.what());
}

U64 notificationExceptions() { return reportedExceptions; }

const std::string& lastNotificationException() { return lastReported(); }

Reactor StateMachine::govern(Reactor reactor) {
  if (reactor) reactor.reaction_->owner = this;
  return reactor;
}

void StateMachine::react(Reactor reactor) { reactors_.push_back(govern(std::move(reactor))); }

}  // namespace Mox
