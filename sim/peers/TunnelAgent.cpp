/*
 * Copies each wanted policy word into the settings of the request's chip and records the answer in
 * the status. The watch only adds keys to `changed_`; the task applies them later, from the
 * configuration as it then stands.
 */
#include "sim/peers/TunnelAgent.h"

namespace Sim {

using namespace Hardware::VornTunnel;

TunnelAgent::TunnelAgent(Mox::Ptr<const TcamSharingConfig> config,
                         Mox::Ptr<TcamSharingStatus> status, std::map<FapId, Chip*> chips)
    : config_(std::move(config)), status_(std::move(status)), chips_(std::move(chips)) {
  for (const Request& request : config_->request().keys()) changed_.insert(request);
  // A response may outlive its request, and only its own key then leads `apply` to withdraw it.
  for (const Request& request : status_->response().keys()) changed_.insert(request);
  applyChanges();
  react(config_->requestWatch([this](const Request& request) {
    changed_.insert(request);
    applying_.schedule();
  }));
}

void TunnelAgent::applyChanges() {
  // `changed_` is emptied before the loop, so the set walked here cannot change.
  for (const Request& request : std::exchange(changed_, {})) apply(request);
}

void TunnelAgent::apply(const Request& request) {
  const bool wanted = config_->request().contains(request);
  const TcamSharingPolicyId word = config_->request(request);

  if (const auto chip = chips_.find(request.fapId); chip != chips_.end()) {
    auto& words = chip->second->settings().policyWords;
    if (wanted) {
      words[{request.intfId, request.vlanId}] = word;
    } else {
      words.erase({request.intfId, request.vlanId});
    }
  }

  if (wanted) {
    status_->responseIs(request, {TcamSharingResponse::applied, word});
  } else {
    status_->responseDel(request);
  }
}

}  // namespace Sim
