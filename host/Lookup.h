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

/// The IP and layer-4 fields of a packet; for the inner packet of a tunnel too.
Sim::IpHeader readIpHeader(Fields& packet);

}  // namespace Host
