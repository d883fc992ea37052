/*
 * Builds a simulated switch in the database and sends packets through it. The constructor
 * publishes the chip status first, then creates the chips, maps their ports and publishes the
 * layouts, and ends with the peer agents, the lookup and the command ring. Later changes of a
 * chip's presence or of the profile are noted in `spec_` and then published from there or from the
 * same value.
 */
#include "sim/System.h"

#include "sim/ChipStatus.h"
#include "sim/lookup/Lookup.h"
#include "vorn/layouts/Layout.h"

namespace Sim {
namespace {

namespace AclRoute = Hardware::VornL3Unicast::AclRoute;
namespace VornTunnel = Hardware::VornTunnel;

/// Not 0, and the same for the same profile.
KytTcam::TcamKeyVersion keyVersionOf(const AradTcam::TcamProfile& profile) {
  // The remainder is 0 to 0x7FFFFFFE, so the version is 1 to 0x7FFFFFFF.
  return static_cast<U32>(Mox::hashOf(profile) % 0x7FFFFFFF) + 1;
}

}  // namespace

System::System(SystemSpec spec, Kelbo::EntityManager& database)
    : spec_(std::move(spec)), database_(&database) {
  spec_.check();
  status_ = database.entityIs<Vorn::Status>("hardware/vorn/system/status/vorn");
  coprocessors_ = database.entityIs<SchanAccel::CoprocessorStatus>(
      Cell::path("hardware/vorn/tcam/coprocessor"));
  // This has to precede the loop, where `layouts` and `publishCoprocessor` look up the chip's name
  // in the status.
  publishChips(spec_, *status_);

  std::map<FapId, Chip*> chips;
  Fapmask allFaps;
  for (const ChipSpec& chipSpec : spec_.chips) {
    const FapId fapId = chips_.size();
    chips_.push_back(std::make_unique<Chip>(fapId, chipTypeOf(chipSpec.family)));
    // The peers get plain pointers. `chips_` owns the chips and is declared before the peers, so
    // it is destroyed after them.
    chips[fapId] = chips_.back().get();
    chip(fapId).settings().layouts = layouts(fapId);
    allFaps.fapIdIs(fapId);
    publishCoprocessor(fapId);
  }
  publishPorts(spec_, allFaps, true, *status_);
  profileIs(spec_.profile);

  allocator_ = Mox::make<TcamAllocator>(
      database.entityIs<AradTcam::TcamRequestDir>("hardware/vorn/tcam/request/VornAcl"),
      database.entityIs<AradTcam::GrantStatus>("hardware/vorn/tcam/grantStatus"), chips);
  tunnelAgent_ = Mox::make<TunnelAgent>(
      database.entityIs<VornTunnel::TcamSharingConfig>("hardware/vorn/tunnel/tcamsharing/config"),
      database.entityIs<VornTunnel::TcamSharingStatus>("hardware/vorn/tunnel/tcamsharing/status"),
      chips);
  l3Agent_ =
      Mox::make<L3Agent>(database.entityIs<AclRoute::Config>("hardware/vorn/l3/acl/config"),
                         database.entityIs<AclRoute::Status>("hardware/vorn/l3/acl/status"), chips);
  counterEngines_ = std::make_unique<CounterEngines>(
      database.entityIs<Vorn::CounterEngineStatus>("hardware/vorn/system/counter/status"), chips,
      spec_.pdp);
  lookup_ = std::make_unique<Lookup>(chips, database.entityIs<AradTcam::PmfInstructionConfig>(
                                                "hardware/vorn/acl/pmfInstructionConfig"));

  ring_ = Mox::make<CommandRing>(chips);
  SchanAccel::CmdRingSm::driverIs([this](const auto& inputs) { return ring_->start(inputs); });
}

System::~System() {
  // The driver is static and captures `this`, so it has to go before the ring stops and the
  // members are destroyed.
  SchanAccel::CmdRingSm::driverIs(nullptr);
  ring_->stop();
}

Vorn::PortMap System::port(Wevin::IntfId intfId) const {
  return status_->portMap(status_->systemPhyPortId(intfId));
}

void System::removeChip(FapId fapId) {
  // Set first, because `publishCoprocessor` decides by it. An unknown chip makes `at` throw before
  // anything changes.
  spec_.chips.at(fapId).present = false;
  publishCoprocessor(fapId);
}

void System::insertChip(FapId fapId) {
  spec_.chips.at(fapId).present = true;
  publishCoprocessor(fapId);
}

void System::publishCoprocessor(FapId fapId) {
  const Mox::Name name = status_->fapName(fapId);
  if (spec_.chips[fapId].present) {
    coprocessors_->coprocessorIs(name, {Fapmask::of(fapId), true});
    return;
  }

  // The constructor comes here too, so a chip that is described as absent starts out reset,
  // whatever its memory held before.
  chip(fapId).reset();
  if (!coprocessors_->coprocessor().contains(name)) return;
  coprocessors_->coprocessorIs(name, {Fapmask::of(fapId), false});
  coprocessors_->coprocessorDel(name);
}

// The numbers follow from the whole description, so a chip that is mapped again gets the system
// ports it had.
void System::portsMappedIs(FapId fapId, bool mapped) {
  publishPorts(spec_, Fapmask::of(fapId), mapped, *status_);
}

Mox::Ptr<AradTcam::TcamDbStatusDir> System::layouts(FapId fapId) const {
  const Mox::Name slice = Vorn::fapNameToLinecardName(status_->fapName(fapId));
  return database_->entityIs<AradTcam::TcamDbStatusDir>("hardware/vorn/tcam/pmfInfo/" + slice +
                                                        "/status");
}

void System::profileIs(const AradTcam::TcamProfile& profile) {
  spec_.profile = profile;
  // These are the types in the family table. Chips of one type share a layout set, and a chip of a
  // type not listed here would get none.
  for (FapType fapType : {FapType::arad, FapType::jericho}) {
    const AradTcam::LayoutSet layoutSet = AradTcam::standardLayouts(profile, fapType);
    for (const auto& chip : chips_) {
      if (chip->fapType() == fapType) layoutSet.publish(*layouts(chip->fapId()));
    }
  }
  status_->pmfProfileIs(profile.name);
  // The version comes last, so whoever reacts to it finds the new layouts in place. The same
  // profile again gives the same version.
  status_->tcamKeyVersionIs(keyVersionOf(profile));
}

void System::writeHookIs(std::function<void(bool record)> hook) {
  // An empty hook must not be wrapped: the lambda around it would count as set, and calling it
  // would throw.
  if (!hook) {
    ring_->executedHookIs({});
    for (const auto& chip : chips_) chip->writeHookIs({});
    return;
  }
  ring_->executedHookIs([hook] { hook(true); });
  for (const auto& chip : chips_) chip->writeHookIs([hook] { hook(false); });
}

U64 System::writes() const {
  U64 writes = 0;
  for (const auto& chip : chips_) writes += chip->writes();
  return writes;
}

Result System::lookup(const Packet& packet, const Context& context) {
  Result result = probe(packet, context);
  // Recording after the answer is complete keeps the packet's own hit bits and counts out of that
  // answer.
  lookup_->record(result);
  return result;
}

Result System::probe(const Packet& packet, const Context& context) {
  return lookup_->probe(packet, context);
}

}  // namespace Sim
