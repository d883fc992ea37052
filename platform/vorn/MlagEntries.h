#pragma once

// Where the MLAG drop entries lie in the egress system bank.

#include "vorn/Ids.h"

namespace Hardware::Vorn::CrpsCounters {

/// The entry, and the egress counter, of a FAP port's drop. Every port has an index, but only some
/// indexes lie within the MLAG region: see `hasEgressMlagEntry`.
constexpr U16 egressMlagEntryIndex(FapPortId port) {
  // An Arad leaves port 32 unused, so port 33 comes first and takes the last entry that it has.
  constexpr FapPortId unusedOnArad = 32;
  if (port == cpuFapPortId) return 127;
  if (port == unusedOnArad) return unusedOnArad;
  if (port == unusedOnArad + 1) return unusedOnArad - 1;
  return static_cast<U16>(port - 1);
}

/// Whether the port can carry a drop. The index of any other port is that of another filter.
constexpr bool hasEgressMlagEntry(FapType fapType, FapPortId port) {
  constexpr U16 firstSrcPortFilter = 32, firstSystemAce = 78;
  return egressMlagEntryIndex(port) <
         (fapType == FapType::jericho ? firstSystemAce : firstSrcPortFilter);
}

}  // namespace Hardware::Vorn::CrpsCounters
