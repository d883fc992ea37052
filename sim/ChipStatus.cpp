/*
 * Turns a system description into the status that describes its chips and their ports. A row of
 * `families` holds what depends on the chip's family, and a chip's index in the description is its
 * FAP ID. `SystemSpec::check` sets limits that the other functions rely on, so it has to run
 * first. `publishChips` then lists the chips, and `publishPorts` maps or unmaps the ports of those
 * in a mask.
 */
#include "sim/ChipStatus.h"

#include "sim/lookup/Meters.h"

namespace Sim {
namespace {

using Vorn::FapMaskType;
using Vorn::FapRevMajor;
using Vorn::SystemPhyPortId;

// The Jericho and the QumranAx share `fapType` and `familyMaskType`, so only `chipType`,
// `revision`, `maskType` and `fecs` tell them apart.
struct Family {
  const char* namePrefix;
  Hardware::ChipType chipType;
  FapType fapType;
  Vorn::FapRevision revision;
  FapMaskType maskType;
  FapMaskType familyMaskType;
  U32 fecs;
};

/// By `ChipFamily`, which is from the oldest to the youngest.
constexpr Family families[] = {
    {"Arad",
     Hardware::ChipType::arad,
     FapType::arad,
     {FapRevMajor::arad, 2},
     FapMaskType::aradFamily,
     FapMaskType::aradFamily,
     0x7000},
    {"Jericho",
     Hardware::ChipType::jericho,
     FapType::jericho,
     {FapRevMajor::jericho, 1},
     FapMaskType::jericho,
     FapMaskType::jerichoFamily,
     0x1F000},
    {"Jericho",
     Hardware::ChipType::qumranAx,
     FapType::jericho,
     {FapRevMajor::qumranAx, 1},
     FapMaskType::qumranAx,
     FapMaskType::jerichoFamily,
     0xF000},
};

constexpr U32 internalPortsPerChip = 2;
constexpr U32 recycleChannel = 1;

const Family& familyOf(const ChipSpec& chip) { return families[Mox::number(chip.family)]; }

U32 frontPorts(const SystemSpec& spec) {
  U32 ports = 0;
  for (const ChipSpec& chip : spec.chips) ports += chip.ports;
  return ports;
}

/// The FAP port of a chip's n-th port, from 0. Port 0 is the CPU's, and on an Arad the source-port
/// filter could not tell port 32 from it.
FapPortId fapPortOf(const ChipSpec& chip, U32 n) {
  // For n = 30 an Arad has port 31 and for n = 31 port 33, where a Jericho has port 32.
  constexpr FapPortId unusableAradPort = 32;
  const FapPortId port = n + 1;
  return chip.family == ChipFamily::arad && port >= unusableAradPort ? port + 1 : port;
}

void publishChip(FapId fapId, const Family& family, Vorn::Status& status) {
  const Mox::Name name = Mox::concat(family.namePrefix, fapId);
  const Mox::Name slice = Vorn::fapNameToLinecardName(name);
  const Fapmask fap = Fapmask::of(fapId);
  status.fapIdIs(name, fapId);
  status.fapNameIs(fapId, name);
  status.fapTypeIs(fapId, family.fapType);
  status.fapRevisionIs(fapId, family.revision);
  status.coreClockFreqKhzIs(fapId, meterClockKhz);
  status.supportedFapRevMajorIs(family.revision.major, Vorn::FapRevSupport::supported);
  status.slotInfoIs(slice, {fapId, 1});
  status.fapmaskForSliceIs(slice, fap);
  // The masks gather chips, so each call adds its bit to those already there. An Arad's two mask
  // types are the same, and the loop below sets its bit twice to the same effect.
  status.fapmaskForRevisionIs(family.revision, status.fapmaskForRevision(family.revision) | fap);
  for (FapMaskType maskType : {family.maskType, family.familyMaskType}) {
    status.fapmaskForTypeIs(maskType, status.fapmaskForType(maskType) | fap);
  }
}

void publishPort(Wevin::IntfId intfId, SystemPhyPortId systemPort, const Vorn::PortMap& place,
                 bool mapped, Vorn::Status& status) {
  const bool recycles = Wevin::RecycleIntfId::isRecycleIntfId(intfId);
  const Vorn::RecircPort recircPort{place.fapId, recycleChannel};
  if (mapped) {
    status.portMapIs(systemPort, place);
    status.intfNameIs(systemPort, intfId);
    status.systemPhyPortIdIs(intfId, systemPort);
    if (recycles) status.recircPortSppidIs(systemPort, true);
    if (recycles) status.recircPortIs(recircPort, systemPort);
  } else {
    // This undoes the steps above in reverse. The port's place goes last, so no remaining entry
    // leads to a port without one.
    if (recycles) status.recircPortDel(recircPort);
    if (recycles) status.recircPortSppidDel(systemPort);
    status.systemPhyPortIdDel(intfId);
    status.intfNameDel(systemPort);
    status.portMapDel(systemPort);
  }
}

}  // namespace

void SystemSpec::check() const {
  // At least one chip is needed because `publishChips` reads the first of the families present.
  if (chips.empty() || chips.size() > Vorn::maxFaps) {
    Mox::throwRangeException(Mox::concat("a switch has 1 to ", Vorn::maxFaps, " chips"));
  }
  for (const ChipSpec& chip : chips) {
    if (chip.ports > ChipSpec::maxPorts) {
      Mox::throwRangeException(Mox::concat("a chip has at most ", ChipSpec::maxPorts, " ports"));
    }
  }
  // System ports start at 1 and stay below the null value. Two chips take 4 internal ports, which
  // leaves the null value less 5 for the front ports.
  const U32 maxFrontPorts = Vorn::nullSystemPhyPortId - 1 - internalPortsPerChip * chips.size();
  if (frontPorts(*this) > maxFrontPorts) {
    Mox::throwRangeException(Mox::concat("these chips have at most ", maxFrontPorts, " ports"));
  }
}

Hardware::ChipType chipTypeOf(ChipFamily family) { return families[Mox::number(family)].chipType; }

ReservedDestinations reservedDestinations(const SystemSpec& spec) {
  using Vorn::DestinationId;
  constexpr U32 firstFloodGroup = 8192;
  // The reserved FECs lie at the end of the smallest table.
  U32 fecs = ~U32{0};
  // With an Arad among the chips the minimum is 0x7000, so `receive` is FEC 0x6FFE and `receiveL2`
  // is FEC 0x6FFC, which lie within the table of every chip.
  for (const ChipSpec& chip : spec.chips) fecs = std::min(fecs, familyOf(chip).fecs);
  return {.receive = DestinationId::fecPrefix | (fecs - 2),
          .receiveL2 = DestinationId::fecPrefix | (fecs - 4),
          .broadcast = DestinationId::mcgPrefix | firstFloodGroup};
}

void publishChips(const SystemSpec& spec, Vorn::Status& status) {
  std::set<ChipFamily> present;
  for (size_t index = 0; index < spec.chips.size(); ++index) {
    publishChip(index, familyOf(spec.chips[index]), status);
    present.insert(spec.chips[index].family);
  }

  // Where chips of one type differ, the smaller tables of the QumranAx bind them all.
  for (ChipFamily family : present) {
    // The set runs from the oldest family to the youngest. Jericho and QumranAx write the same
    // entry, so where both are present the QumranAx's revision stays.
    const Family& traits = families[Mox::number(family)];
    status.fapRevMajorForTypeIs(traits.fapType, traits.revision.major);
  }
  status.useFapRevisionIs(present.contains(ChipFamily::qumranAx));
  status.oldestFapInSystemIs(families[Mox::number(*present.begin())].fapType);
  status.maxFapsInSystemIs(spec.chips.size());
  status.maxGSysportsInSystemIs(Vorn::nullSystemPhyPortId);
}

void publishPorts(const SystemSpec& spec, const Fapmask& faps, bool mapped, Vorn::Status& status) {
  // A front port's system port is its number. The internal ports follow the last of them.
  const U32 firstInternalPort = frontPorts(spec) + 1;
  U32 firstFrontPort = 1;
  // The step adds the ports of the chip just passed, even after `continue`, so the numbers do not
  // depend on `faps`. With chips of 4 and 8 ports, the second has front ports 5 to 12.
  for (U16 fapId = 0; fapId < spec.chips.size(); firstFrontPort += spec.chips[fapId++].ports) {
    if (!faps.fapId(fapId)) continue;
    const ChipSpec& chip = spec.chips[fapId];
    // Counts through the chip's FAP ports: the front ports come first, then the two internal ones.
    U32 n = 0;
    const auto publishNext = [&](Wevin::IntfId intfId, U32 systemPort) {
      publishPort(intfId, systemPort, {fapId, fapPortOf(chip, n++)}, mapped, status);
    };
    for (U32 number = firstFrontPort; number < firstFrontPort + chip.ports; ++number) {
      publishNext(Wevin::EthIntfId::make(number), number);
    }
    // In the example of 4 and 8 ports, chip 0 has the internal ports 13 and 14, and chip 1 has 15
    // and 16.
    const U32 internalPort = firstInternalPort + internalPortsPerChip * fapId;
    publishNext(Wevin::L3FloodIntfId::make(fapId, 0), internalPort);
    publishNext(Wevin::RecycleIntfId::make(fapId, recycleChannel), internalPort + 1);
  }
  status.portMapValidIs(true);
  // Raised once, after the last port, so whoever reacts to the new version finds all the changes
  // made.
  status.portMapVersionNumberInc();
}

}  // namespace Sim
