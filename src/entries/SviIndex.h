#pragma once

#include <map>
#include <utility>

#include "model/Keys.h"

namespace Hardware::Vorn::AradAcl {

class SviInfo;

/// Every SVI of every ACL, by its interface and by its VLAN, so that what concerns one VLAN or one
/// interface reaches its SVIs without a walk over all of them.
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

  /// Calls `visit` with each SVI of the VLAN, in the order in which they were listed. A visit
  /// neither makes nor ends SVIs.
  template <class Visit>
  void forEachOnVlan(Bridging::VlanIdOrNone vlan, Visit&& visit) const {
    forEachIn(byVlan_, vlan.value(), visit);
  }
  template <class Visit>
  void forEachOfIntf(Wevin::IntfId intf, Visit&& visit) const {
    forEachIn(byIntf_, intf, visit);
  }

  /// Takes back what the L3 agent answered for the SVIs of the VLAN.
  void takeBackAnswers(Bridging::VlanIdOrNone vlan) const;
  /// Takes back what the tunnel agent answered for the SVIs that `request` may be about: those of
  /// its interface and, for one of a VLAN, those of the VLAN.
  void takeBackAnswers(const VornTunnel::TcamSharingRequest& request) const;

 private:
  template <class Key, class Visit>
  static void forEachIn(const std::map<std::pair<Key, U64>, SviInfo*>& index, const Key& key,
                        Visit& visit) {
    for (auto at = index.lower_bound({key, 0}); at != index.end() && at->first.first == key; ++at) {
      visit(*at->second);
    }
  }

  // Ordered by the place that the SVI got when it was listed, never by its address.
  std::map<std::pair<U16, U64>, SviInfo*> byVlan_;
  std::map<std::pair<Wevin::IntfId, U64>, SviInfo*> byIntf_;
  U64 places_ = 0;
};

}  // namespace Hardware::Vorn::AradAcl
