// The control-plane policy. Each of its databases ends in a rule that matches everything, so a
// packet is looked up in just one.

#include "sim/lookup/Meters.h"
#include "sim/lookup/Pipeline.h"

namespace Sim {
namespace {

using enum AradTcam::Database;

Database databaseOf(const Packet& packet) {
  if (packet.tunnel == Tunnel::vxlan) return dbPdpTunnel;
  if (packet.mpls) return dbPdpMpls;
  if (packet.isIpv4()) return dbPdpIp;
  return packet.isIpv6() ? dbPdpIp6 : dbPdpNonIp;
}

void decode(const Frame& frame, const Hit& hit, Result& result) {
  decodePolicer(frame, hit, result, "pdp");
}

template <Database db>
constexpr Stage stage{db, Phase::ingress,
                      [](const Frame& frame) { return databaseOf(frame.packet) == db; }, decode};

}  // namespace

void addPdpStages(Pipeline& pipeline) {
  for (const Stage& one :
       {stage<dbPdpIp>, stage<dbPdpIp6>, stage<dbPdpNonIp>, stage<dbPdpMpls>, stage<dbPdpTunnel>}) {
    pipeline.add(one);
  }
  pipeline.add(TcamQualifier::pdpSelector, [](const Frame& f) { return f.keyGenBits(40, 5); });
  // A label is known unless the context says otherwise.
  pipeline.add(TcamQualifier::lemLookup2Found, [](const Frame&) -> U64 { return 1; });
}

}  // namespace Sim
