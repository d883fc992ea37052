#pragma once

#include <set>

#include "sim/chip/Chip.h"
#include "vorn/TcamSharing.h"

namespace Sim {

/// Applies the policy-id words that the ACL agent asks for, and says that it has. It starts in line
/// with the requests.
class TunnelAgent : public Mox::StateMachine {
 public:
  TunnelAgent(Mox::Ptr<const Hardware::VornTunnel::TcamSharingConfig> config,
              Mox::Ptr<Hardware::VornTunnel::TcamSharingStatus> status,
              std::map<FapId, Chip*> chips);

  /// Applies the requests as they then stand. Hold it to keep them waiting.
  Mox::Task& task() { return applying_; }

 private:
  using Request = Hardware::VornTunnel::TcamSharingRequest;

  void applyChanges();
  void apply(const Request& request);

  Mox::Ptr<const Hardware::VornTunnel::TcamSharingConfig> config_;
  Mox::Ptr<Hardware::VornTunnel::TcamSharingStatus> status_;
  std::map<FapId, Chip*> chips_;
  std::set<Request> changed_;
  Mox::Task applying_{[this] { applyChanges(); }, this};
};

}  // namespace Sim
