#pragma once

#include <set>

#include "sim/chip/Chip.h"
#include "vorn/AclRoute.h"

namespace Sim {

/// Steers routed traffic through the egress ACLs and gives each VLAN its egress ACL label. It
/// starts in line with the configuration.
class L3Agent : public Mox::StateMachine {
 public:
  L3Agent(Mox::Ptr<const Hardware::VornL3Unicast::AclRoute::Config> config,
          Mox::Ptr<Hardware::VornL3Unicast::AclRoute::Status> status, std::map<FapId, Chip*> chips);

  /// Applies the configuration as it then stands. Hold it to keep the changes waiting.
  Mox::Task& task() { return applying_; }

 private:
  void applyChanges();
  void apply(Bridging::VlanIdOrNone vlanId);

  Mox::Ptr<const Hardware::VornL3Unicast::AclRoute::Config> config_;
  Mox::Ptr<Hardware::VornL3Unicast::AclRoute::Status> status_;
  std::map<FapId, Chip*> chips_;
  std::set<Bridging::VlanIdOrNone> changed_;
  Mox::Task applying_{[this] { applyChanges(); }, this};
};

}  // namespace Sim
