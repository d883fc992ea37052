#pragma once

#include <functional>

#include "mox/Mox.h"

namespace Hardware::Vorn::AradAcl {

class Reply;

/// The feature whose request is watched.
MOX_ENUM(ReplyType, S32, acl = 0, pbr = 1, tapagg = 2);

/// Watches a pending reply, whose completion is a change of its status and not a new reply.
class ReplySm : public Mox::StateMachine {
 public:
  /// The `handleEntryReply` of the helper that owns the watcher.
  using Handler = std::function<void(U32 id)>;

  ReplySm(U32 id, const Mox::Ptr<const Reply>& reply, ReplyType type, Handler handler);
  void reinstantiate(const Mox::Ptr<const Reply>& reply, ReplyType type, const Handler&) const;

  Mox::Ptr<const Reply> reply() const { return reply_.notifier(); }
  /// Another reply's status is looked at at once.
  void replyIs(const Mox::Ptr<const Reply>& reply);

  MOX_CONST(ReplyType, type);

 private:
  bool watch(const Mox::Ptr<const Reply>& reply);
  void handleReplyStatus();

  Handler handler_;
  Mox::Input<const Reply> reply_{this};
};

}  // namespace Hardware::Vorn::AradAcl
