/*
 * Gathers the QoS entities in one place, with the configurations and general statuses behind
 * pointers to const, while the two ACL hardware statuses and the input configuration can be
 * written through theirs.
 */
#pragma once

#include "config/Qos.h"

namespace Hardware::Vorn::AradAcl {

/// The mounted entities of QoS.
class QosMounts : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ATTRIBUTE(Mox::Ptr<const Qos::CliAclConfig>, qosAclConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Qos::CounterConfig>, qosCounterConfig);
  MOX_ATTRIBUTE(Mox::Ptr<const Qos::Status>, qosStatus);
  MOX_ATTRIBUTE(Mox::Ptr<const Qos::HwStatus>, qosHwStatus);
  MOX_ATTRIBUTE(Mox::Ptr<Qos::AclHwStatus>, qosAclHwStatus);
  MOX_ATTRIBUTE(Mox::Ptr<Qos::AclSliceHwStatus>, qosAclSliceHwStatus);
  MOX_ATTRIBUTE(Mox::Ptr<Qos::Input::Config>, pdpHwCfg);
};

}  // namespace Hardware::Vorn::AradAcl
