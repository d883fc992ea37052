#include "sysace/AradSystemAceSm.h"

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/TcamGeometry.h"
#include "common/AradAclCommonData.h"
#include "common/TakeOut.h"
#include "config/Bfd.h"
#include "config/Pbr.h"
#include "config/Routing.h"
#include "mox/Registry.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclSystemAce");

namespace {

using Sm = AradSystemAceSm;

constexpr U32 systemBankEntries = smallBankEntries;

// The two halves of a family that matches a layer-4 port.
constexpr bool asDestinationPort = false;
constexpr bool asSourcePort = true;

/// ECN marking has no switch.
constexpr bool ecnEnabled = true;

bool validIngressAce(U32 aclNum) { return aclNum < systemBankEntries; }

bool anyFapPresent(const Status& status) {
  using enum FapMaskType;
  return std::ranges::any_of(
      std::array{aradFamily, jerichoFamily, jericho, qumranAx},
      [&](FapMaskType type) { return !status.fapmaskForType(type).empty(); });
}

bool ofController(SystemAceEntryNo entryNo) {
  return entryNo >= SystemAceEntryNo::nyqControllerCoppAceNo &&
         entryNo <= SystemAceEntryNo::nyqClientAckCoppAceNo;
}

/// The port that an entry of the controller's names.
template <class Write>
U16 portOf(const Write& write) {
  for (const KeyMatch& match : write.row.entry.key) {
    if (match.qualifier == AradTcam::TcamQualifier::l4SrcPort ||
        match.qualifier == AradTcam::TcamQualifier::l4DstPort) {
      return static_cast<U16>(match.value);
    }
  }
  return 0;
}

const Mox::OperationRegistration prepareToDie("doPrepareToDie", &Sm::doPrepareToDie);

}  // namespace

template <class... Args>
void AradSystemAceSm::program(const Fapmask& faps, void (Sm::*programmer)(const Fapmask&, Args...),
                              std::type_identity_t<Args>... args) {
  forEachSlice(faps,
               [&](const Fapmask& mask, const Mox::Name&) { (this->*programmer)(mask, args...); });
}

AradSystemAceSm::AradSystemAceSm(Inputs inputs)
    : AradSystemAceBaseSm(inputs.base),
      microBfdLocalAddr_(inputs.bfdConfigGlobal->localAddrV4()),
      inputs_(std::move(inputs)) {
  handleInitialized();
}

void AradSystemAceSm::watchInputs() {
  const auto run = [this](void (Sm::*handler)()) {
    return [this, handler] { rewriteLater(handler); };
  };
  const SystemAceConfig& config = *systemAceConfig();
  react(config.llMcastCaptureAceEnabledWatch(run(&Sm::handleLlMcastCaptureAceEnabled)));
  react(config.ospfCaptureAceEnabledWatch(run(&Sm::handleOspfCaptureAceEnabled)));
  react(config.bgpCoPPAceEnabledWatch(run(&Sm::handleBgpCoPPAceEnabled)));
  react(config.mlagCoPPAceEnabledWatch(run(&Sm::handleMlagCoPPAceEnabled)));
  react(config.ipGreIsisCoPPAceEnabledWatch(run(&Sm::handleIpGreIsisCoPPAceEnabled)));
  react(config.bfdCoPPAceEnabledWatch(run(&Sm::handleBfdCoPPAceEnabled)));
  react(config.cpuVsiAcesEnabledWatch(run(&Sm::handleCpuVsiAcesEnabled)));
  react(config.microBfdCoPPAceEnabledWatch(run(&Sm::handleMicroBfdCoPPAceEnabled)));
  react(config.ttl1AceEnabledWatch(run(&Sm::handleTtl1AceEnabled)));
  react(config.ipOptionsAceEnabledWatch(run(&Sm::handleIpOptionsAceEnabled)));
  react(config.ip6McastAceEnabledWatch(run(&Sm::handleIp6McastAceEnabled)));
  react(config.ingressEgressCascadedLookUpEnabledWatch(
      run(&Sm::handleIngressEgressCascadedLookUpEnabled)));
  react(config.nyqControllerHeartbeatAceEnabledWatch(run(&Sm::handleControllerHeartbeatRule)));
  react(config.nyqClientHeartbeatAceEnabledWatch(run(&Sm::handleClientHeartbeatRule)));
  react(config.nyqControllerAceEnabledWatch(run(&Sm::handleNyqControllerRule)));
  react(config.nyqClientAceEnabledWatch(run(&Sm::handleNyqClientRule)));

  react(systemStatus()->igmpTrappingEnabledWatch(run(&Sm::handleIgmpTrappingEnabled)));
  react(systemStatus()->oldestFapInSystemWatch(run(&Sm::handleOldestFapInSystem)));
  react(inputs_.pbrConfig->bgpPbrRedirectWatch(run(&Sm::handleBgpCoPPAceEnabled)));
  react(inputs_.bfdConfigGlobal->localAddrV4Watch(run(&Sm::handleBfdConfigLocalAddr)));
}

// The host changes its settings one after the other, and a family's handler cannot know what the
// next will change: written as they come, the BGP entries switched off before the CPU VSI group
// would have a BGP packet trapped as the switch's own for a moment. So the handlers run together a
// turn later, and their entries are written in the order that `writeCollected` gives.
void AradSystemAceSm::rewriteLater(void (Sm::*handler)()) {
  if (std::ranges::find(rewrites_, handler) == rewrites_.end()) rewrites_.push_back(handler);
  rewriteTask_.schedule();
}

void AradSystemAceSm::handleRewrites() {
  collecting_ = true;
  for (const auto handler : std::exchange(rewrites_, {})) (this->*handler)();
  collecting_ = false;
  writeCollected();
  if (std::exchange(startWritesCollected_, false)) {
    heldEntriesAfter_ = cmdRingConfig()->enqueueVersion();
  }
}

// Of two entries that match a packet, the lower wins. The entries switched on or rewritten go
// first, from the top of the bank down: a packet's new entry then hides what lies below it before
// anything above goes. Those switched off follow from the bottom up: a packet's old entry is then
// the last of those above its new one to go. So each packet meets its old entry until it meets its
// new one. An entry whose key follows a port or an address leaves one set of packets and takes
// another in its place, which no place in that order suits for both: those go between, and the
// controller's, which give each other their keys, in an order of their own (`writeController`).
void AradSystemAceSm::writeCollected() {
  std::vector<Collected> writes = std::exchange(collected_, {});
  std::vector<Collected> controller =
      takeOut(writes, [](const Collected& write) { return ofController(write.row.entryNo); });
  // An entry that follows an address but holds nothing yet is switched on like any other.
  for (Collected& write : writes) {
    if (write.keyMoves && write.valid &&
        fixedPlaceFree(aacd(), systemAclBank, Mox::number(write.row.entryNo), write.fapmask)) {
      write.keyMoves = false;
    }
  }
  const auto phase = [](const Collected& write) { return !write.valid ? 2 : write.keyMoves; };
  std::ranges::stable_sort(writes, [&](const Collected& one, const Collected& other) {
    if (phase(one) != phase(other)) return phase(one) < phase(other);
    const U32 first = Mox::number(one.row.entryNo), second = Mox::number(other.row.entryNo);
    if (phase(one) == 0) return first < second;
    return phase(one) == 2 && first > second;
  });
  std::vector<Collected> moving;
  bool between = false;
  const auto writeBetween = [&] {
    if (std::exchange(between, true)) return;
    writeMoving(std::exchange(moving, {}));
    writeController(std::move(controller), writes);
  };
  for (const Collected& write : writes) {
    if (phase(write) == 1) {
      moving.push_back(write);
      continue;
    }
    if (phase(write) == 2) writeBetween();
    writeFixedEntry(aacd(), cmdRingConfig(), systemAclBank, Mox::number(write.row.entryNo),
                    write.row.entry, write.fapmask, write.valid);
  }
  writeBetween();
}

// The one entry besides the controller's that follows an address, micro-BFD's local address, is
// rewritten in its place: it goes off for a moment, and the address that it leaves is free.
void AradSystemAceSm::writeMoving(std::vector<Collected> moving) {
  for (const Collected& write : moving) {
    writeFixedEntry(aacd(), cmdRingConfig(), systemAclBank, Mox::number(write.row.entryNo),
                    write.row.entry, write.fapmask, true);
  }
}

// The controller's packets are TCP to the switch. Between the micro-BFD entries and the receive
// entry no other family matches them, and the micro-BFD entries match only UDP: so a micro-BFD
// place that holds nothing, and a controller's place that holds nothing, may hold a copy of a key
// for a moment, and the controller's places take each other's keys on the way. Every start writes
// those places again, valid or not, so a copy that a death left in the shadow goes with them.
PortTrap AradSystemAceSm::controllerHeldAt(SystemAceEntryNo entryNo, const Fapmask& fapmask) const {
  using enum SystemAceEntryNo;
  const U16 place = Mox::number(entryNo);
  if (fixedPlaceFree(aacd(), systemAclBank, place, fapmask)) return {};
  // Each place holds its own side and trap but while a copy of another's is on the way.
  for (SystemAceEntryNo shape : {entryNo, nyqControllerCoppAceNo, nyqControllerHeartbeatCoppAceNo,
                                 nyqClientHeartbeatCoppAceNo, nyqControllerAckCoppAceNo}) {
    if (!ofController(shape)) continue;
    PortTrap holding = controllerTrap(shape, 0);
    if (const auto port =
            fixedEntryFieldHeld(aacd(), systemAclBank, place, controllerEntry(holding),
                                controllerPortCondition, fapmask)) {
      holding.port = *port;
      return holding;
    }
  }
  const PortTrap own = ofController(entryNo) ? controllerTrap(entryNo, 0) : PortTrap{true};
  return {true, own.ofSource, firstUnknownPort + place, own.trap};
}

struct AradSystemAceSm::ControllerPlaces {
  Fapmask fapmask;
  std::vector<SystemAceEntryNo> entryNos;
  std::vector<OrderedPlace> places;
  /// The family's write of each place, or null.
  std::vector<const Collected*> rows;
};

void AradSystemAceSm::writeController(std::vector<Collected> writes,
                                      const std::vector<Collected>& pass) {
  while (!writes.empty()) {
    const Fapmask fapmask = writes.front().fapmask;
    const std::vector<Collected> slice =
        takeOut(writes, [&](const Collected& write) { return write.fapmask == fapmask; });
    const ControllerPlaces at = controllerPlacesOn(fapmask, slice, pass);
    const WriteOrder written = orderControllerWrites(at.places);
    TRACE(8, " controller: ", written.writes.size(), " writes, ", written.crooked, " crooked");
    writeControllerOrder(at, written);
  }
}

// The micro-BFD places that hold nothing and that the pass does not switch on serve as spares,
// ahead of the controller's own.
AradSystemAceSm::ControllerPlaces AradSystemAceSm::controllerPlacesOn(
    const Fapmask& fapmask, const std::vector<Collected>& slice,
    const std::vector<Collected>& pass) const {
  using enum SystemAceEntryNo;
  ControllerPlaces at{.fapmask = fapmask};
  for (SystemAceEntryNo place : {microBfdCoPPDestPortAceNo, microBfdCoPPLocalAddrAceNo}) {
    const bool written = std::ranges::any_of(pass, [&](const Collected& write) {
      return write.valid && write.row.entryNo == place && !(write.fapmask & fapmask).empty();
    });
    if (!written && fixedPlaceFree(aacd(), systemAclBank, Mox::number(place), fapmask)) {
      at.entryNos.push_back(place);
    }
  }
  for (U32 number = Mox::number(nyqControllerCoppAceNo);
       number <= Mox::number(nyqClientAckCoppAceNo); ++number) {
    at.entryNos.push_back(SystemAceEntryNo{number});
  }
  for (SystemAceEntryNo place : at.entryNos) {
    const auto row =
        std::ranges::find(slice, place, [](const Collected& write) { return write.row.entryNo; });
    const PortTrap now = controllerHeldAt(place, fapmask);
    PortTrap end = now;
    if (row != slice.end()) end = row->valid ? controllerTrap(place, portOf(*row)) : PortTrap{};
    at.rows.push_back(row != slice.end() ? &*row : nullptr);
    at.places.push_back({now, end, known(now)});
  }
  return at;
}

void AradSystemAceSm::writeControllerOrder(const ControllerPlaces& at, const WriteOrder& order) {
  const std::vector<OrderedPlace>& places = at.places;
  std::vector<size_t> last(places.size(), order.writes.size());
  for (size_t i = 0; i < order.writes.size(); ++i) last[order.writes[i].place] = i;
  std::vector<PortTrap> contents;
  for (const OrderedPlace& place : places) contents.push_back(place.now);
  std::vector<bool> done(places.size());
  for (size_t i = 0; i < order.writes.size(); ++i) {
    const auto& [place, holding] = order.writes[i];
    const U16 entryNo = Mox::number(at.entryNos[place]);
    const PortTrap held = std::exchange(contents[place], holding);
    TRACE(9, " place ", entryNo, holding.valid ? " takes " : " goes off",
          holding.ofSource ? " src " : " dst ", holding.port, " trap ", U32{holding.trap});
    const Collected* row = at.rows[place];
    if (row != nullptr && last[place] == i && holding == places[place].end) {
      // The family's own write, whose completion tells its status.
      done[place] = true;
      writeFixedEntry(aacd(), cmdRingConfig(), systemAclBank, entryNo, row->row.entry, at.fapmask,
                      row->valid);
      continue;
    }
    writeFixedEntry(aacd(), cmdRingConfig(), systemAclBank, entryNo,
                    controllerEntry(holding.valid ? holding : held), at.fapmask, holding.valid,
                    /*spare=*/true);
  }
  for (size_t place = 0; place < places.size(); ++place) {
    const Collected* row = at.rows[place];
    if (row == nullptr || done[place]) continue;
    writeFixedEntry(aacd(), cmdRingConfig(), systemAclBank, Mox::number(at.entryNos[place]),
                    row->row.entry, at.fapmask, row->valid);
  }
}

// The host sets some flags only once the agent works, which after a warm start is after the first
// writes here: they are taken from the shadow first, before any reaction to them. The families
// that they alone decide are then left as the chips and the shadow hold them, those that depend on
// more get only the entries that changed meanwhile, and the host's flag writes only what it
// changes: a rewrite of what they hold, still queued on this ring when the restore copies the
// shadow's system banks to the chips on another, would bring back for a moment what the host has
// changed since.
void AradSystemAceSm::handleInitialized() {
  TRACE(8, "");
  FAST_TRACE(8, "");
  initializeBase();
  const FlagsFromShadow fromShadow = takeHostFlagsFromShadow();
  watchInputs();
  program(tapAggFapMask(), &Sm::clearSystemBank);
  heldEntriesAfter_ = cmdRingConfig()->enqueueVersion();
  // The host sets its flags right after the turn in which the agent begins to work: the entries of
  // the start are written with those that they change.
  collecting_ = true;
  onInitialize(fromShadow);
  collecting_ = false;
  startWritesCollected_ = true;
  rewriteTask_.schedule();
}

void AradSystemAceSm::doPrepareToDie() { TRACE(8, ""); }

void AradSystemAceSm::handleFapMaskVersion() {
  program(tapAggFapMask(), &Sm::clearSystemBank);
  onInitialize({});
}

/// Spares the layer-2 control protocols and the policers of flooded traffic.
void AradSystemAceSm::clearSystemBank(const Fapmask& fapmask) {
  using enum SystemAceEntryNo;
  for (U32 number = 0; number < systemBankEntries; ++number) {
    const SystemAceEntryNo entryNo{number};
    if (entryNo >= isisL1L2AceNo && entryNo <= vxlanUnknownDaAceNo) continue;
    write(fapmask, false,
          {entryNo, {AradTcam::dbIpSystem, {}, TcamHwAction::denyAclWithoutLogTrap()}});
  }
}

void AradSystemAceSm::onInitialize(const FlagsFromShadow& fromShadow) {
  if (!anyFapPresent(*systemStatus())) {
    TRACE(8, ": !anyFapPresent");
    return;
  }
  const auto among = [](const std::vector<FlagSetter>& flags, FlagSetter flag) {
    return std::ranges::find(flags, flag) != flags.end();
  };
  // A kept family is written only where the shadow does not hold it: on a FAP that left while the
  // agent worked, whose banks the shadow cleared, and that is back at the start, blank.
  const auto unlessHeld = [&](FlagSetter flag, void (Sm::*handler)()) {
    const bool sparing =
        std::exchange(sparingHeld_, among(fromShadow.spared, flag) || among(fromShadow.kept, flag));
    (this->*handler)();
    sparingHeld_ = sparing;
  };
  using Config = SystemAceConfig;
  unlessHeld(&Config::llMcastCaptureAceEnabledIs, &Sm::handleLlMcastCaptureAceEnabled);
  unlessHeld(&Config::ospfCaptureAceEnabledIs, &Sm::handleOspfCaptureAceEnabled);
  handleIgmpTrappingEnabled();
  handleTtl1AceEnabled();
  unlessHeld(&Config::ip6McastAceEnabledIs, &Sm::handleIp6McastAceEnabled);
  if (among(fromShadow.spared, &Config::bgpCoPPAceEnabledIs)) {
    awaitHostBgpFlag();
  } else {
    unlessHeld(&Config::bgpCoPPAceEnabledIs, &Sm::handleBgpCoPPAceEnabled);
  }
  unlessHeld(&Config::ipGreIsisCoPPAceEnabledIs, &Sm::handleIpGreIsisCoPPAceEnabled);
  unlessHeld(&Config::mlagCoPPAceEnabledIs, &Sm::handleMlagCoPPAceEnabled);
  unlessHeld(&Config::bfdCoPPAceEnabledIs, &Sm::handleBfdCoPPAceEnabled);
  unlessHeld(&Config::cpuVsiAcesEnabledIs, &Sm::handleCpuVsiAcesEnabled);
  handleMicroBfdCoPPAceEnabled();
  unlessHeld(&Config::ipOptionsAceEnabledIs, &Sm::handleIpOptionsAceEnabled);
  handleEcnAceEnabled();
  handleIngressEgressCascadedLookUpEnabled();

  programUnconditionalAces(normalFapMask());
  program(Fapmask::allFaps(), &Sm::doProgramTapAggMplsPopAce);

  handleControllerHeartbeatRule();
  handleClientHeartbeatRule();
  handleNyqControllerRule();
  handleNyqClientRule();
}

void AradSystemAceSm::programUnconditionalAces(const Fapmask& faps) {
  forEachSlice(faps, std::bind_front(&Sm::doProgramBlockIntfAce, this));
  program(faps, &Sm::doProgramErspanAce);
  program(faps, &Sm::doProgramMplsIngressPopAce);
  program(faps, &Sm::doProgramMplsTtl01TrapAce);
  program(faps, &Sm::doProgramEgressMcastTtl1Ace);
}

/// A family that is off is not written at all, since the banks of a new FAP are empty. A FAP that
/// aggregates taps gets what a start gives it: the controller's and the receive entries stay on the
/// normal FAPs.
void AradSystemAceSm::handleCoprocessorReady(const Fapmask& fapmask) {
  const Fapmask normalFaps = normalFapMask() & fapmask;
  downloadCaptureAces(normalFaps);
  downloadCoPPAces(normalFaps);
  downloadControllerAces(normalFaps);
  program(normalFaps, &Sm::doProgramIp6EcnAce, ecnEnabled);
  program(normalFaps, &Sm::doProgramEgressIpv4InfoAce,
          systemAceConfig()->ingressEgressCascadedLookUpEnabled(), ecnEnabled);
  programUnconditionalAces(fapmask);
  program(fapmask, &Sm::doProgramTapAggMplsPopAce);
  // The receive entries belong to the CPU VSI group, and follow its flag as a start does.
  if (systemAceConfig()->cpuVsiAcesEnabled()) {
    program(normalFaps, &Sm::doProgramFecToCpuAces, true);
  }
}

void AradSystemAceSm::downloadCaptureAces(const Fapmask& faps) {
  const SystemAceConfig& config = *systemAceConfig();
  if (config.llMcastCaptureAceEnabled()) program(faps, &Sm::doProgramLlMcastCaptureAce, true);
  if (config.ospfCaptureAceEnabled()) program(faps, &Sm::doProgramOspfCaptureAce, true);
  if (systemStatus()->igmpTrappingEnabled()) {
    program(faps, &Sm::doProgramPimMcastCaptureAndSnoopAce, true);
    program(faps, &Sm::doProgramIgmpCaptureAce, true);
  }
  if (config.ttl1AceEnabled()) {
    program(faps, &Sm::doProgramMcastTtl1FwdAndSnoopAce, true);
    program(faps, &Sm::doProgramTtl1TrapAce, true);
  }
  if (config.ipOptionsAceEnabled()) {
    program(faps, &Sm::doProgramMcastIpOptionsAce, true);
    program(faps, &Sm::doProgramUcastIpOptionsAce, true);
  }
  if (config.ip6McastAceEnabled()) program(faps, &Sm::doProgramIp6McastAce, true);
}

void AradSystemAceSm::downloadCoPPAces(const Fapmask& faps) {
  const SystemAceConfig& config = *systemAceConfig();
  if (config.bgpCoPPAceEnabled()) {
    for (bool src : {asDestinationPort, asSourcePort}) {
      program(faps, &Sm::doProgramBgpCoPPAce, src, true, inputs_.pbrConfig->bgpPbrRedirect());
    }
  }
  if (config.ipGreIsisCoPPAceEnabled()) program(faps, &Sm::doProgramIpGreIsisCoPPAce, true);
  if (config.mlagCoPPAceEnabled()) {
    for (bool src : {asDestinationPort, asSourcePort}) {
      program(faps, &Sm::doProgramMlagCoPPAce, src, true);
    }
  }
  if (config.bfdCoPPAceEnabled()) program(faps, &Sm::doProgramBfdCoPPAce, true);
  if (config.microBfdCoPPAceEnabled()) program(faps, &Sm::doProgramMicroBfdAces, true);
  if (config.cpuVsiAcesEnabled()) program(faps, &Sm::doProgramCpuVsiAces, true);
}

void AradSystemAceSm::downloadControllerAces(const Fapmask& faps) {
  const SystemAceConfig& config = *systemAceConfig();
  const AradNyqHelper& ports = *inputs_.nyqHelper;
  if (config.nyqControllerHeartbeatAceEnabled()) {
    program(faps, &Sm::doProgramNyqControllerHbCoppAce, true, ports.nyqClientHeartbeatPort());
  }
  if (config.nyqClientHeartbeatAceEnabled()) {
    program(faps, &Sm::doProgramNyqClientHbCoppAce, true, ports.nyqClientHeartbeatPort());
  }
  if (config.nyqControllerAceEnabled()) {
    program(faps, &Sm::doProgramNyqControllerCoppAce, true, ports.nyqControllerPort());
  }
  if (config.nyqClientAceEnabled()) {
    program(faps, &Sm::doProgramNyqClientCoppAce, true, ports.nyqClientPort());
  }
}

void AradSystemAceSm::handleCmdRingStatus() {
  drainCompletions([this](const TcamSystemCmds& batch, const Fapmask& fapmask) {
    const U32 aclNum = batch.aclNum();
    FAST_TRACE(8, " System Ace ", aclNum, batch.enable() ? "Enabled" : "Disabled",
               " fapmask=", fapmask);
    ASSERT(validIngressAce(aclNum));
    // A spare copy tells nothing of the family whose place it borrows.
    if (!batch.spare()) inputs_.systemAceStatus->entryWritten(aclNum, batch.enable());
  });
  if (heldEntries_.empty() || inputs_.base.cmdRingStatus->completedVersion() < heldEntriesAfter_) {
    return;
  }
  for (const auto& [entryNo, valid] : std::exchange(heldEntries_, {})) {
    inputs_.systemAceStatus->entryWritten(entryNo, valid);
  }
}

void AradSystemAceSm::entryHeld(U32 entryNo, bool valid) {
  // The BGP entries may be found held after the tap FAPs have been cleared.
  const bool cleared =
      heldEntriesAfter_ != 0 && inputs_.base.cmdRingStatus->completedVersion() >= heldEntriesAfter_;
  if (tapAggFapMask().empty() || cleared) {
    return inputs_.systemAceStatus->entryWritten(entryNo, valid);
  }
  heldEntries_.emplace_back(entryNo, valid);
}

void AradSystemAceSm::handleLlMcastCaptureAceEnabled() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramLlMcastCaptureAce,
          systemAceConfig()->llMcastCaptureAceEnabled());
}

void AradSystemAceSm::handleOspfCaptureAceEnabled() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramOspfCaptureAce,
          systemAceConfig()->ospfCaptureAceEnabled());
}

void AradSystemAceSm::handleIgmpTrappingEnabled() {
  ASSERT(initialized());
  const bool enable = systemStatus()->igmpTrappingEnabled();
  program(normalFapMask(), &Sm::doProgramPimMcastCaptureAndSnoopAce, enable);
  program(normalFapMask(), &Sm::doProgramIgmpCaptureAce, enable);
}

void AradSystemAceSm::handleOldestFapInSystem() {
  handleIgmpTrappingEnabled();
  handleLlMcastCaptureAceEnabled();
}

void AradSystemAceSm::handleTtl1AceEnabled() {
  ASSERT(initialized());
  const bool enable = systemAceConfig()->ttl1AceEnabled();
  program(normalFapMask(), &Sm::doProgramMcastTtl1FwdAndSnoopAce, enable);
  program(normalFapMask(), &Sm::doProgramTtl1TrapAce, enable);
}

void AradSystemAceSm::handleIpOptionsAceEnabled() {
  const bool enable = systemAceConfig()->ipOptionsAceEnabled();
  program(normalFapMask(), &Sm::doProgramMcastIpOptionsAce, enable);
  program(normalFapMask(), &Sm::doProgramUcastIpOptionsAce, enable);
}

void AradSystemAceSm::handleIp6McastAceEnabled() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramIp6McastAce, systemAceConfig()->ip6McastAceEnabled());
}

// The BGP entries depend on the host's flag and on whether PBR is to see BGP packets. After a
// warm start the second is known at once, the first only once the host has set it again, which it
// does as soon as the agent works: written at once, the old flag with the new redirect would stand
// for a moment between the old state and the new. So the entries stay as the chips hold them until
// the host sets the flag, or a moment after the start where it leaves the flag as it was.
void AradSystemAceSm::awaitHostBgpFlag() {
  bgpAwaitsHostFlag_ = true;
  hostFlagClock_.timeMinIs(Mox::now() + hostFlagDelay);
}

void AradSystemAceSm::handleHostFlagClock() {
  if (bgpAwaitsHostFlag_) writeBgpAsHeld();
}

void AradSystemAceSm::writeBgpAsHeld() {
  bgpAwaitsHostFlag_ = false;
  const bool sparing = std::exchange(sparingHeld_, true);
  handleBgpCoPPAceEnabled();
  sparingHeld_ = sparing;
}

void AradSystemAceSm::handleBgpCoPPAceEnabled() {
  ASSERT(initialized());
  bgpAwaitsHostFlag_ = false;
  for (bool src : {asDestinationPort, asSourcePort}) {
    program(normalFapMask(), &Sm::doProgramBgpCoPPAce, src, systemAceConfig()->bgpCoPPAceEnabled(),
            inputs_.pbrConfig->bgpPbrRedirect());
  }
}

void AradSystemAceSm::handleIpGreIsisCoPPAceEnabled() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramIpGreIsisCoPPAce,
          systemAceConfig()->ipGreIsisCoPPAceEnabled());
}

void AradSystemAceSm::handleMlagCoPPAceEnabled() {
  ASSERT(initialized());
  for (bool src : {asDestinationPort, asSourcePort}) {
    program(normalFapMask(), &Sm::doProgramMlagCoPPAce, src,
            systemAceConfig()->mlagCoPPAceEnabled());
  }
}

void AradSystemAceSm::handleBfdCoPPAceEnabled() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramBfdCoPPAce, systemAceConfig()->bfdCoPPAceEnabled());
}

void AradSystemAceSm::handleMicroBfdCoPPAceEnabled() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramMicroBfdAces, systemAceConfig()->microBfdCoPPAceEnabled());
}

void AradSystemAceSm::microBfdLocalAddrIs(const Wevin::IpGenAddr& address) {
  if (std::exchange(microBfdLocalAddr_, address) != address) handleBfdLocalAddr();
}

void AradSystemAceSm::handleBfdConfigLocalAddr() {
  microBfdLocalAddrIs(inputs_.bfdConfigGlobal->localAddrV4());
}

void AradSystemAceSm::handleBfdLocalAddr() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramMicroBfdLocalAddrAce,
          systemAceConfig()->microBfdCoPPAceEnabled());
}

void AradSystemAceSm::handleCpuVsiAcesEnabled() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramCpuVsiAces, systemAceConfig()->cpuVsiAcesEnabled());
}

void AradSystemAceSm::handleEcnAceEnabled() {
  program(normalFapMask(), &Sm::doProgramIp6EcnAce, ecnEnabled);
}

void AradSystemAceSm::handleIngressEgressCascadedLookUpEnabled() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramEgressIpv4InfoAce,
          systemAceConfig()->ingressEgressCascadedLookUpEnabled(), ecnEnabled);
}

void AradSystemAceSm::handleControllerHeartbeatRule() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramNyqControllerHbCoppAce,
          systemAceConfig()->nyqControllerHeartbeatAceEnabled(),
          inputs_.nyqHelper->nyqClientHeartbeatPort());
}

void AradSystemAceSm::handleClientHeartbeatRule() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramNyqClientHbCoppAce,
          systemAceConfig()->nyqClientHeartbeatAceEnabled(),
          inputs_.nyqHelper->nyqClientHeartbeatPort());
}

void AradSystemAceSm::handleNyqControllerRule() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramNyqControllerCoppAce,
          systemAceConfig()->nyqControllerAceEnabled(), inputs_.nyqHelper->nyqControllerPort());
}

void AradSystemAceSm::handleNyqClientRule() {
  ASSERT(initialized());
  program(normalFapMask(), &Sm::doProgramNyqClientCoppAce, systemAceConfig()->nyqClientAceEnabled(),
          inputs_.nyqHelper->nyqClientPort());
}

}  // namespace Hardware::Vorn::AradAcl
