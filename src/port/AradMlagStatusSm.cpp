/*
 * Supplies the MLAG engine with what depends on the chip: the size of a FAP's region, the source
 * number that stands for a link, and whether a port can carry the drop. The engine asks the last
 * two through its overrides, and a new port map version has it handle the peer link again.
 */
#include "port/AradMlagStatusSm.h"

#include "common/AradAclCommonData.h"
#include "config/Mlag.h"
#include "mox/Registry.h"
#include "port/AclMlagHelper.h"
#include "trace/Trace.h"
#include "vorn/MlagEntries.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAclMlag");

namespace Hardware::Vorn::AradAcl {
namespace {

const Mox::OperationRegistration operations[] = {
    {"updateHwTcamEntries", &AradMlagStatusSm::updateHwTcamEntries},
    {"updateHwTcamActionEntries", &AradMlagStatusSm::updateHwTcamActionEntries},
};

}  // namespace

AradMlagStatusSm::AradMlagStatusSm(Mox::Ptr<const Mlag::Status> mlagStatus,
                                   Mox::Ptr<Kyt::KytCommonSmData> acsd,
                                   Mox::Ptr<KytHelper::MlagHelper> kytHelper,
                                   Mox::Ptr<AradAclCommonData> aacd)
    : MlagStatusSm(std::move(mlagStatus), std::move(acsd), std::move(kytHelper)),
      aacd_(std::move(aacd)) {
  // A version that comes before the engine is initialized is ignored.
  react(aacd_->hwVornStatus()->portMapVersionNumberWatch([this] {
    if (initialized()) handlePeerLink();
  }));
}

// Every FAP type but Jericho gets the smaller size, 32 entries.
U16 AradMlagStatusSm::mlagMaxEntries(U16 fap) const {
  constexpr U16 aradEntries = 32, jerichoEntries = 80;
  const FapType fapType = aacd_->hwVornStatus()->fapType(fap);
  const U16 entries = fapType == FapType::jericho ? jerichoEntries : aradEntries;
  TRACE(8, " fap:", fap, " fapType:", fapType, " entries:", entries);
  return entries;
}

// A link with no system port gives an empty result, so that the null number is not taken for a
// source.
std::optional<U16> AradMlagStatusSm::sourceOf(Wevin::IntfId link) const {
  const Status& status = *aacd_->hwVornStatus();
  if (Wevin::isPortChannel(link)) return lagSourcePort(status, link);
  const SystemPhyPortId sysPort = status.systemPhyPortId(link);
  return sysPort == nullSystemPhyPortId ? std::nullopt : std::optional(sysPort);
}

// A port without an interface mapping cannot drop, since its FAP and FAP port are then unknown.
bool AradMlagStatusSm::canDrop(Wevin::IntfId port) const {
  const auto mapping = aacd_->intfMapping(port);
  return mapping && CrpsCounters::hasEgressMlagEntry(
                        aacd_->hwVornStatus()->fapType(mapping->fapId()), mapping->fapPortId());
}

}  // namespace Hardware::Vorn::AradAcl
