// What may take back an answer of the L3 agent or the tunnel agent. An SVI's readiness asks them
// for the SVIs of an ACL on each change; an answer that cannot have been taken back is not asked
// again, and a change of one VLAN or request takes back only those of the SVIs that it concerns.

#include <set>

#include "common/AradAclCommonData.h"
#include "entries/SviIndex.h"
#include "vorn/AclRoute.h"
#include "vorn/TcamSharing.h"

namespace Hardware::Vorn::AradAcl {

using Bridging::VlanIdOrNone;
using VornTunnel::TcamSharingRequest;
using VornTunnel::TcamSharingResponse;

namespace {

/// The keys of one collection as its watch last saw them. A notification names only the key, so
/// this is what tells a key that is new from one that changed or went.
template <class Key>
class SeenKeys {
 public:
  template <class Collection>
  void seeAll(const Collection& collection) {
    for (const Key& key : collection.keys()) keys_.insert(key);
  }

  /// Whether `key`, which is in the collection when `present`, has just come into it.
  bool arrived(const Key& key, bool present) {
    if (!present) {
      keys_.erase(key);
      return false;
    }
    return keys_.insert(key).second;
  }

 private:
  std::set<Key> keys_;
};

}  // namespace

struct AradAclCommonData::PeerKeys {
  SeenKeys<VlanIdOrNone> routeConfigs;
  SeenKeys<VlanIdOrNone> routeStatuses;
  SeenKeys<VlanIdOrNone> floodPortConfigs;
  SeenKeys<VlanIdOrNone> floodPortStatuses;
  SeenKeys<TcamSharingRequest> requests;
  SeenKeys<TcamSharingRequest> responses;
};

// Before a new key came, its value was the default: no route, no flood-port mask, no response.
// Only in the two cases marked below could such a default have counted as an answer.
void AradAclCommonData::watchPeerAnswers() {
  peerKeys_ = std::make_shared<PeerKeys>();
  sviIndex_ = std::make_shared<SviIndex>();
  PeerKeys& seen = *peerKeys_;
  const auto takeBack = [index = sviIndex_.get()](bool takesNothingBack, const auto& key) {
    if (!takesNothingBack) index->takeBackAnswers(key);
  };

  if (aclRouteConfig_ && aclRouteStatus_) {
    const auto& config = *aclRouteConfig_;
    const auto& status = *aclRouteStatus_;
    seen.routeConfigs.seeAll(config.ipv6EgrAclOnVlan());
    seen.routeStatuses.seeAll(status.ipv6EgrAclOnVlan());
    seen.floodPortConfigs.seeAll(config.egrRaclVlanToFapmask());
    seen.floodPortStatuses.seeAll(status.egrRaclVlanToFapmask());
    peerWatches_.push_back(
        config.ipv6EgrAclOnVlanWatch([&seen, &config, takeBack](VlanIdOrNone vlan) {
          takeBack(seen.routeConfigs.arrived(vlan, config.ipv6EgrAclOnVlan().contains(vlan)), vlan);
        }));
    peerWatches_.push_back(status.ipv6EgrAclOnVlanWatch([&seen, &status,
                                                         takeBack](VlanIdOrNone vlan) {
      takeBack(seen.routeStatuses.arrived(vlan, status.ipv6EgrAclOnVlan().contains(vlan)), vlan);
    }));
    // A flood-port mask that the status holds may have matched the missing one of the config.
    peerWatches_.push_back(
        config.egrRaclVlanToFapmaskWatch([&seen, &config, &status, takeBack](VlanIdOrNone vlan) {
          const bool arrived =
              seen.floodPortConfigs.arrived(vlan, config.egrRaclVlanToFapmask().contains(vlan));
          takeBack(arrived && !status.egrRaclVlanToFapmask().contains(vlan), vlan);
        }));
    peerWatches_.push_back(status.egrRaclVlanToFapmaskWatch([&seen, &status,
                                                             takeBack](VlanIdOrNone vlan) {
      takeBack(seen.floodPortStatuses.arrived(vlan, status.egrRaclVlanToFapmask().contains(vlan)),
               vlan);
    }));
  }

  if (tcamSharingConfig_ && tcamSharingStatus_) {
    const auto& config = *tcamSharingConfig_;
    const auto& status = *tcamSharingStatus_;
    seen.requests.seeAll(config.request());
    seen.responses.seeAll(status.response());
    // A response that is applied may have matched the word 0 of a missing request.
    peerWatches_.push_back(config.requestWatch([&seen, &config, &status,
                                                takeBack](const TcamSharingRequest& request) {
      const bool arrived = seen.requests.arrived(request, config.request().contains(request));
      takeBack(arrived && status.response(request).result != TcamSharingResponse::applied, request);
    }));
    peerWatches_.push_back(
        status.responseWatch([&seen, &status, takeBack](const TcamSharingRequest& request) {
          takeBack(seen.responses.arrived(request, status.response().contains(request)), request);
        }));
  }

  peerWatches_.push_back(fapIdToL3FloodPortMappingWatch([this](FapId) { ++peerRevision_; }));
}

}  // namespace Hardware::Vorn::AradAcl
