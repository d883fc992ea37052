/*
 * Passes the loop-protect status on to the helper. The watches serve later changes, and the
 * constructor runs both handlers for the values already there, the address first, so that the
 * trapping hook finds it set.
 */
#include "engines/LoopProtectSm.h"

namespace Kyt {

LoopProtectSm::LoopProtectSm(Mox::Ptr<const LoopProtect::Status::Status> status,
                             Mox::Ptr<KytHelper::KytHelperLoopProtectSm> helper)
    : status_(std::move(status)), helper_(std::move(helper)) {
  react(status_->srcAddrWatch([this] { handleSrcAddr(); }));
  react(status_->enabledWatch([this] { handleEnabled(); }));
  handleSrcAddr();
  handleEnabled();
}

void LoopProtectSm::handleSrcAddr() {
  helper_->srcAddrIs(status_->srcAddr());
  helper_->handleSrcAddr();
}

void LoopProtectSm::handleEnabled() {
  helper_->trappingIs(status_->enabled());
  helper_->handleTrapping();
}

}  // namespace Kyt
