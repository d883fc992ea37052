/*
 * Keeps two ordered maps of the same SVIs, which it does not own. Both keys end in the place that
 * add returns, so the SVI must hand that number back to move or remove its entries.
 */
#include "entries/SviIndex.h"

#include "entries/FapInfo.h"
#include "entries/SviInfo.h"
#include "mox/Errors.h"

namespace Hardware::Vorn::AradAcl {

U64 SviIndex::add(SviInfo& si) {
  // Places start at 1, above the 0 from which forEachIn searches.
  const U64 place = ++places_;
  const FapId fapId = si.fap()->fapId();
  byVlan_.emplace(std::tuple{si.vlanId().value(), fapId, place}, &si);
  byIntf_.emplace(std::tuple{si.intf(), fapId, place}, &si);
  return place;
}

void SviIndex::vlanChanged(const SviInfo& si, U64 place, Bridging::VlanId from) {
  const FapId fapId = si.fap()->fapId();
  // The SVI already has its new VLAN here, so the old key needs `from`. byIntf_ has no VLAN in its
  // key and stays as it is.
  auto node = byVlan_.extract({from.value(), fapId, place});
  ASSERT(!node.empty());
  node.key() = {si.vlanId().value(), fapId, place};
  byVlan_.insert(std::move(node));
}

void SviIndex::remove(const SviInfo& si, U64 place) {
  const FapId fapId = si.fap()->fapId();
  byVlan_.erase({si.vlanId().value(), fapId, place});
  byIntf_.erase({si.intf(), fapId, place});
}

void SviIndex::takeBackAnswers(Bridging::VlanIdOrNone vlan) const {
  forEachOnVlan(vlan, [](SviInfo& si) { si.peersAnswerTakenBack(); });
}

void SviIndex::takeBackAnswers(const VornTunnel::TcamSharingRequest& request) const {
  const auto takeBack = [](SviInfo& si) { si.peersAnswerTakenBack(); };
  forEachOfIntf(request.intfId, request.fapId, takeBack);
  if (request.vlanId != Bridging::VlanIdOrNone::none) {
    forEachOnVlan(request.vlanId, request.fapId, takeBack);
  }
}

}  // namespace Hardware::Vorn::AradAcl
