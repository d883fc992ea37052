#pragma once

#include "vorn/CmdRing.h"

namespace Hardware::Vorn::AradAcl {

/// The agent's one physical command ring, and the logical rings that share it.
class CmdRingInfo : public Mox::PtrInterface {
 public:
  static constexpr U32 cmdRingSize = 0x80000;

  // The logical rings. Each user sees only the completions of its own.
  static constexpr auto mainRing = "main";
  static constexpr auto systemAceRing = "sysAcl";
  static constexpr auto portFilterRing = "srcPortFilt";
  static constexpr auto readRing = "aclRead";
  static constexpr auto vxlanSystemAceRing = "vxlanSysAcl";
  static constexpr std::array ringNames = {mainRing, systemAceRing, portFilterRing, readRing,
                                           vxlanSystemAceRing};

  MOX_CHILD(SchanAccel::SchanAccelCmdRing, cmdRing);
  MOX_CHILD(SchanAccel::CoprocessorStatus, attachedCoprocessor);
  MOX_ENTITIES(Mox::Name, SchanAccel::CmdRingConfig, cmdRingConfig);
  MOX_ENTITIES(Mox::Name, SchanAccel::CmdRingStatus, cmdRingStatus);
};

}  // namespace Hardware::Vorn::AradAcl
