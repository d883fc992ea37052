#pragma once

#include "config/LoopProtect.h"

namespace KytHelper {

/// The chip side of loop protection. The engine sets an attribute and then calls its hook.
class KytHelperLoopProtectSm : public Mox::Entity {
 public:
  using Entity::Entity;

  /// The source of the frames that probe for loops. All zeros while there is none.
  MOX_ATTRIBUTE(Wevin::EthAddr, srcAddr);
  /// Whether such frames are to go to the CPU when they come back.
  MOX_ATTRIBUTE(bool, trapping);

  virtual void handleSrcAddr() = 0;
  virtual void handleTrapping() = 0;
};

}  // namespace KytHelper

namespace Kyt {

/// The loop-protect engine. Its helper knows the status by the time the constructor returns.
class LoopProtectSm : public Mox::StateMachine {
 public:
  LoopProtectSm(Mox::Ptr<const LoopProtect::Status::Status> status,
                Mox::Ptr<KytHelper::KytHelperLoopProtectSm> helper);

 private:
  void handleSrcAddr();
  void handleEnabled();

  Mox::Ptr<const LoopProtect::Status::Status> status_;
  Mox::Ptr<KytHelper::KytHelperLoopProtectSm> helper_;
};

}  // namespace Kyt
