#pragma once

#include <vector>

#include "host/Feature.h"
#include "sim/lookup/Packet.h"

namespace Host {

struct Lookup {
  Sim::Packet packet;
  Sim::Context context;
};

/// The packets of a `lookup` request, each with its way through the switch.
std::vector<Lookup> readLookups(Request& request);
/// The same from an object that has the fields of one, but `op`.
std::vector<Lookup> readLookups(Switch& sw, Fields& request);

/// A result as `lookup` answers it.
Json describeResult(Switch& sw, const Sim::Result& result);

/// The IP and layer-4 fields of a packet; for the inner packet of a tunnel too.
Sim::IpHeader readIpHeader(Fields& packet);

}  // namespace Host
