#pragma once

#include <map>
#include <tuple>
#include <utility>

#include "model/Keys.h"

namespace Hardware::Vorn::AradAcl {

class SviInfo;

/// Every SVI of every ACL, by its VLAN and by its interface, each on its FAP, so that what concerns
/// one VLAN or one interface, on a FAP or on all, reaches its SVIs without a walk over all of them.
///
/// An SVI is listed from its making to its end, under the VLAN that it has. One that has left its
/// FAP may stay listed for as long as something holds it, so a reader that needs the SVIs of the
/// configuration checks that each is still its FAP's.
class SviIndex {
 public:
  /// Returns the SVI's place, for the other two.
  U64 add(SviInfo& si);
  void vlanChanged(const SviInfo& si, U64 place, Bridging::VlanId from);
  void remove(const SviInfo& si, U64 place);

  /// Calls `visit` with each SVI of the VLAN, by FAP and on each in the order in which they were
  /// listed. A visit neither makes nor ends SVIs.
  template <class Visit>
  void forEachOnVlan(Bridging::VlanIdOrNone vlan, Visit&& visit) const {
    forEachIn(byVlan_, {vlan.value(), FapId(0)}, visit, [](const auto&) { return false; });
  }
  template <class Visit>
  void forEachOnVlan(Bridging::VlanIdOrNone vlan, FapId fapId, Visit&& visit) const {
    forEachIn(byVlan_, {vlan.value(), fapId}, visit, beyondFap(fapId));
  }
  template <class Visit>
  void forEachOfIntf(Wevin::IntfId intf, FapId fapId, Visit&& visit) const {
    forEachIn(byIntf_, {intf, fapId}, visit, beyondFap(fapId));
  }

  /// Takes back what the L3 agent answered for the SVIs of the VLAN.
  void takeBackAnswers(Bridging::VlanIdOrNone vlan) const;
  /// Takes back what the tunnel agent answered for the SVIs that `request` may be about: those of
  /// its interface and, for one of a VLAN, those of the VLAN; on the request's FAP alone, since an
  /// SVI asks only for its own.
  void takeBackAnswers(const VornTunnel::TcamSharingRequest& request) const;

 private:
  template <class Key>
  using Listing = std::map<std::tuple<Key, FapId, U64>, SviInfo*>;

  /// Whether a listing's key is past the SVIs of the FAP.
  static auto beyondFap(FapId fapId) {
    return [fapId](const auto& key) { return std::get<1>(key) != fapId; };
  }

  /// From the first SVI of `from` on, while they are of its key and `beyond` does not hold.
  template <class Key, class Visit, class Beyond>
  static void forEachIn(const Listing<Key>& index, const std::pair<Key, FapId>& from, Visit& visit,
                        const Beyond& beyond) {
    for (auto at = index.lower_bound({from.first, from.second, 0});
         at != index.end() && std::get<0>(at->first) == from.first && !beyond(at->first); ++at) {
      visit(*at->second);
    }
  }

  // On each FAP, ordered by the place that the SVI got when it was listed, never by its address.
  Listing<U16> byVlan_;
  Listing<Wevin::IntfId> byIntf_;
  U64 places_ = 0;
};

}  // namespace Hardware::Vorn::AradAcl
