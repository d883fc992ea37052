/*
 * Translates CLI settings, BFD link modes and the FAP types present into flags of SystemAceConfig.
 * The constructor registers its reactions and then runs the handlers once, so the flags start from
 * the current state. A timer beside them delays the warning about differing TTL-1 settings, and a
 * later agreement takes the warning back if it was logged.
 */
#include "sysace/AradSystemAceConfigSm.h"

#include "agent/LogMessages.h"
#include "chip/cmdring/CommonUtils.h"
#include "config/Bfd.h"
#include "sysace/SystemAceConfig.h"
#include "trace/Trace.h"
#include "vorn/CliConfig.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclSystemAce");

AradSystemAceConfigSm::AradSystemAceConfigSm(Mox::Ptr<SystemAceConfig> systemAceConfig,
                                             Mox::Ptr<const CliConfig> vornCliConfig,
                                             Mox::Ptr<const Bfd::StatusIntf> bfdStatusIntf,
                                             Mox::Ptr<const Status> systemStatus)
    : systemAceConfig_(std::move(systemAceConfig)),
      vornCliConfig_(std::move(vornCliConfig)),
      bfdStatusIntf_(std::move(bfdStatusIntf)),
      systemStatus_(std::move(systemStatus)) {
  react(vornCliConfig_->aradTrapTtl1Watch([this] { handleAradTrapTtl1Enabled(); }));
  react(vornCliConfig_->petraATrapTtl1Watch([this] { handlePetraATrapTtl1Enabled(); }));
  react(bfdStatusIntf_->perLinkWatch([this](Wevin::IntfId) { handleBfdPerlink(); }));
  react(systemStatus_->portMapVersionNumberWatch([this] { handlePortMapVersion(); }));
  react(systemStatus_->oldestFapInSystemWatch([this] { handleOldestFapInSystem(); }));
  // This also compares the two TTL-1 settings, so the other setting's handler need not run here.
  handleAradTrapTtl1Enabled();
  handleInitialized();
}

void AradSystemAceConfigSm::handleInitialized() {
  // The handler asserts a valid port map, so it is skipped until there is one.
  if (systemStatus()->portMapValid()) handlePortMapVersion();
  handleBfdPerlink();
}

// One link in micro-BFD mode is enough to switch the flag on.
void AradSystemAceConfigSm::handleBfdPerlink() {
  const auto usesMicroBfd = [](const auto& link) {
    return link.value == Bfd::PerLinkMode::microBfd;
  };
  systemAceConfig()->microBfdCoPPAceEnabledIs(
      std::ranges::any_of(bfdStatusIntf()->perLink(), usesMicroBfd));
}

// A first-generation FAP rules the cascaded lookup out. Otherwise the first FAP in the revision
// table decides, and with an empty table the flag keeps its value.
void AradSystemAceConfigSm::handlePortMapVersion() {
  ASSERT(systemStatus()->portMapValid());
  if (systemStatus()->oldestFapInSystem() == FapType::firstGeneration) {
    systemAceConfig()->ingressEgressCascadedLookUpEnabledIs(false);
  } else if (const auto firstFap = systemStatus()->fapRevision().begin()) {
    systemAceConfig()->ingressEgressCascadedLookUpEnabledIs(
        cascadedLookupSupported(firstFap->value));
  }
}

void AradSystemAceConfigSm::handleOldestFapInSystem() {
  doMaybeSetInconsistencyTimer();
  if (systemStatus()->portMapValid()) handlePortMapVersion();
}

void AradSystemAceConfigSm::handleAradTrapTtl1Enabled() {
  TRACE(8, " ", vornCliConfig()->aradTrapTtl1());
  systemAceConfig()->ttl1AceEnabledIs(vornCliConfig()->aradTrapTtl1());
  doMaybeSetInconsistencyTimer();
}

// This setting drives no flag and matters only for the comparison.
void AradSystemAceConfigSm::handlePetraATrapTtl1Enabled() {
  TRACE(8, " ", vornCliConfig()->petraATrapTtl1());
  doMaybeSetInconsistencyTimer();
}

void AradSystemAceConfigSm::doMaybeSetInconsistencyTimer() {
  const FapType oldestFapType = systemStatus()->oldestFapInSystem();
  TRACE(8, " oldestFapType=", oldestFapType);
  if (oldestFapType == FapType::firstGeneration &&
      vornCliConfig()->petraATrapTtl1() != vornCliConfig()->aradTrapTtl1()) {
    if (!inconsistentTtl1Logged_)
      ttl1InconsistencyTimer_.timeMinIs(Mox::now() + warningTimeInterval);
    return;
  }
  ttl1InconsistencyTimer_.timeMinIs(Mox::endOfTime);
  // The exchange clears the mark and logs the recovery only if the warning was logged before it.
  if (std::exchange(inconsistentTtl1Logged_, false)) Mox::log(VORNACL_TTL1_CONFIG_CONSISTENT);
}

void AradSystemAceConfigSm::handleTtl1InconsistencyTimer() {
  TRACE(8, "");
  Mox::log(VORNACL_TTL1_CONFIG_INCONSISTENT);
  inconsistentTtl1Logged_ = true;
}

}  // namespace Hardware::Vorn::AradAcl
