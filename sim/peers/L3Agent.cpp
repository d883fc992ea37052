/*
 * Copies egress ACL settings from the configuration into the chips and the status. The constructor
 * applies everything at once; after that, watches only note the VLANs that changed and schedule a
 * task. The task reads the configuration when it runs, so several changes to one VLAN collapse
 * into its latest state.
 */
#include "sim/peers/L3Agent.h"

namespace Sim {

using Bridging::VlanIdOrNone;
namespace AclRoute = Hardware::VornL3Unicast::AclRoute;

L3Agent::L3Agent(Mox::Ptr<const AclRoute::Config> config, Mox::Ptr<AclRoute::Status> status,
                 std::map<FapId, Chip*> chips)
    : config_(std::move(config)), status_(std::move(status)), chips_(std::move(chips)) {
  // The status is included so that apply() deletes entries left there for VLANs that the
  // configuration no longer has.
  for (const auto& vlanIds :
       {config_->ipv6EgrAclOnVlan().keys(), config_->egrRaclVlanToFapmask().keys(),
        config_->ipv4EgAclLabel().keys(), status_->ipv6EgrAclOnVlan().keys(),
        status_->egrRaclVlanToFapmask().keys()}) {
    changed_.insert(vlanIds.begin(), vlanIds.end());
  }
  applyChanges();

  const auto handleVlan = [this](VlanIdOrNone vlanId) {
    changed_.insert(vlanId);
    applying_.schedule();
  };
  react(config_->ipv6EgrAclOnVlanWatch(handleVlan));
  react(config_->egrRaclVlanToFapmaskWatch(handleVlan));
  react(config_->ipv4EgAclLabelWatch(handleVlan));
  // There is no VLAN to note, since applyChanges() sets the sharing on each run.
  react(config_->egressRaclSharingConfiguredWatch([this] { applying_.schedule(); }));
}

void L3Agent::applyChanges() {
  for (const auto& [fapId, chip] : chips_) {
    chip->settings().egressAclSharing = config_->egressRaclSharingConfigured();
  }
  // The set is emptied before the loop, so a change noted meanwhile waits for the next run.
  for (VlanIdOrNone vlanId : std::exchange(changed_, {})) apply(vlanId);
}

void L3Agent::apply(VlanIdOrNone vlanId) {
  const U16 label = config_->ipv4EgAclLabel(vlanId);
  for (const auto& [fapId, chip] : chips_) {
    auto& labels = chip->settings().egressAclLabels;
    // Label 0 stands for no label.
    if (label) {
      labels[vlanId] = label;
    } else {
      labels.erase(vlanId);
    }
  }

  if (config_->ipv6EgrAclOnVlan().contains(vlanId)) {
    status_->ipv6EgrAclOnVlanIs(vlanId, config_->ipv6EgrAclOnVlan(vlanId));
  } else {
    status_->ipv6EgrAclOnVlanDel(vlanId);
  }

  if (config_->egrRaclVlanToFapmask().contains(vlanId)) {
    status_->egrRaclVlanToFapmaskIs(vlanId, config_->egrRaclVlanToFapmask(vlanId));
  } else {
    status_->egrRaclVlanToFapmaskDel(vlanId);
  }
}

}  // namespace Sim
