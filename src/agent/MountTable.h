#pragma once

#include "config/AclConfig.h"
#include "config/AclStatus.h"
#include "config/Bfd.h"
#include "config/Bridging.h"
#include "config/Capacity.h"
#include "config/Controller.h"
#include "config/Errdisable.h"
#include "config/HwEpoch.h"
#include "config/Interface.h"
#include "config/KytHwStatus.h"
#include "config/Lag.h"
#include "config/LoopProtect.h"
#include "config/Mirroring.h"
#include "config/Mlag.h"
#include "config/Nexthop.h"
#include "config/Pbr.h"
#include "config/PciDevices.h"
#include "config/Qos.h"
#include "config/Routing.h"
#include "config/TapAgg.h"
#include "config/Vxlan.h"
#include "runtime/AgentCommand.h"
#include "runtime/Kelbo.h"
#include "runtime/Kestrum.h"
#include "vorn/AclRoute.h"
#include "vorn/CliConfig.h"
#include "vorn/CmdRing.h"
#include "vorn/Counters.h"
#include "vorn/Interrupts.h"
#include "vorn/RemoteMacLearning.h"
#include "vorn/Rilk.h"
#include "vorn/Status.h"
#include "vorn/TcamDbInfo.h"
#include "vorn/TcamRequests.h"
#include "vorn/TcamSharing.h"
#include "vorn/Udf.h"
#include "vorn/VlanFapConfigDir.h"
#include "vorn/VlanToVniMapConfig.h"

namespace Hardware::Vorn::AradAcl {

/// Declares everything that the agent reads and writes in the state database.
void declareMounts(Kelbo::MountGroup& group, U16 cellId);

/// Finds the entities of the completed mounts. One that is missing or of another type reads as
/// null.
class MountedEntities {
 public:
  MountedEntities(const Kelbo::EntityManager& entityManager, U16 cellId)
      : entityManager_(entityManager), cellId_(cellId) {}

  /// The one entity of type `T` that is mounted. Where there are several, `pathPart` is a piece of
  /// the path that tells them apart.
  template <class T>
  Mox::Ptr<T> get(std::string_view pathPart = {}) const {
    return entityManager_.getEntity<T>(pathOf(Kelbo::entityType<T>, pathPart));
  }

 private:
  std::string pathOf(const Kelbo::EntityType& type, std::string_view pathPart) const;

  const Kelbo::EntityManager& entityManager_;
  U16 cellId_;
};

}  // namespace Hardware::Vorn::AradAcl
