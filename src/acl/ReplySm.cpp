/*
 * Follows one reply at a time and calls the handler with the reply's id when its status is success
 * or failure. The constructor and `replyIs` both subscribe through `watch`, but only `replyIs`
 * also looks at the present status.
 */
#include "acl/ReplySm.h"

#include "entrymgr/EntryRequest.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {

ReplySm::ReplySm(U32, const Mox::Ptr<const Reply>& reply, ReplyType type, Handler handler)
    : type_(type), handler_(std::move(handler)) {
  watch(reply);
}

void ReplySm::reinstantiate(const Mox::Ptr<const Reply>& reply, ReplyType type,
                            const Handler&) const {
  // A null reply compares as an empty name, so the check also works without a reply.
  const auto nameOf = [](const Mox::Ptr<const Reply>& one) {
    return one ? one->name() : Mox::Name();
  };
  Mox::checkReinstantiation("type", type, type_);
  Mox::checkReinstantiation("reply", nameOf(reply), nameOf(this->reply()));
}

void ReplySm::replyIs(const Mox::Ptr<const Reply>& reply) {
  if (watch(reply) && reply) handleReplyStatus();
}

bool ReplySm::watch(const Mox::Ptr<const Reply>& reply) {
  return reply_.notifierIs(reply, [this](const Reply& watched) {
    reply_.add(watched.statusWatch([this] { handleReplyStatus(); }));
  });
}

void ReplySm::handleReplyStatus() {
  const VornAclStatus status = reply()->status();
  TRACE(5, " reply status: ", status);
  FAST_TRACE(5, " reply status: ", status);
  // Any other status is passed over and the watch goes on. The handler gets the id alone and has
  // to look up the outcome itself.
  if (status == success || status == failure) handler_(reply()->id());
}

}  // namespace Hardware::Vorn::AradAcl
