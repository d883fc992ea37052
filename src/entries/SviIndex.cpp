#include "entries/SviIndex.h"

#include "entries/SviInfo.h"
#include "mox/Errors.h"

namespace Hardware::Vorn::AradAcl {

U64 SviIndex::add(SviInfo& si) {
  const U64 place = ++places_;
  byVlan_.emplace(std::pair{si.vlanId().value(), place}, &si);
  byIntf_.emplace(std::pair{si.intf(), place}, &si);
  return place;
}

void SviIndex::vlanChanged(const SviInfo& si, U64 place, Bridging::VlanId from) {
  auto node = byVlan_.extract({from.value(), place});
  ASSERT(!node.empty());
  node.key() = {si.vlanId().value(), place};
  byVlan_.insert(std::move(node));
}

void SviIndex::remove(const SviInfo& si, U64 place) {
  byVlan_.erase({si.vlanId().value(), place});
  byIntf_.erase({si.intf(), place});
}

void SviIndex::takeBackAnswers(Bridging::VlanIdOrNone vlan) const {
  forEachOnVlan(vlan, [](SviInfo& si) { si.peersAnswerTakenBack(); });
}

void SviIndex::takeBackAnswers(const VornTunnel::TcamSharingRequest& request) const {
  forEachOfIntf(request.intfId, [](SviInfo& si) { si.peersAnswerTakenBack(); });
  if (request.vlanId != Bridging::VlanIdOrNone::none) takeBackAnswers(request.vlanId);
}

}  // namespace Hardware::Vorn::AradAcl
