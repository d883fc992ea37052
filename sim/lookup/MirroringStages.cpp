// A packet is looked up in the one mirroring database of its kind. A hit never drops it.

#include "sim/lookup/Meters.h"
#include "sim/lookup/Pipeline.h"

namespace Sim {
namespace {

using enum AradTcam::Database;
using Q = TcamQualifier;

// Gives one database per packet, so at most one of the stages below passes its gate. A labelled
// packet counts as neither IPv4 nor IPv6 and goes to dbMacMirroring, whatever lies under the
// label.
Database databaseOf(const Frame& frame) {
  const Packet& packet = frame.packet;
  if (packet.isIpv6()) return dbIp6Mirroring;
  if (!packet.isIpv4()) return dbMacMirroring;

  const auto& layouts = frame.chip.settings().layouts;
  // The inner header decides only if the layouts have both MPLS-over-GRE databases. With one of
  // them or none, the packet is looked up as plain IPv4.
  if (packet.tunnel != Tunnel::mplsOverGre || !packet.inner || !layouts ||
      !layouts->dbInfo(dbMplsOverGreIpMirroring) || !layouts->dbInfo(dbMplsOverGreIp6Mirroring)) {
    return dbIpMirroring;
  }
  return packet.inner->isIpv6() ? dbMplsOverGreIp6Mirroring : dbMplsOverGreIpMirroring;
}

/// The chip counts sessions from 1.
void decode(const Frame& frame, const Hit& hit, Result& result) {
  const std::optional<U32> session = hit.value(TcamAction::mirror);
  if (!session) return;
  result.outcomes["mirrorSession"] = *session - 1;
  // Reached only with a mirror action: the policer of a hit without one is not reported.
  decodePolicer(frame, hit, result, "mirror");
}

// The database is a template argument because a gate is a plain function pointer, to which a
// capturing lambda would not convert.
template <Database db>
constexpr Stage stageOf = {db, Phase::ingress, [](const Frame& f) { return databaseOf(f) == db; },
                           decode};

constexpr Stage stages[] = {stageOf<dbIpMirroring>, stageOf<dbIp6Mirroring>,
                            stageOf<dbMacMirroring>, stageOf<dbMplsOverGreIpMirroring>,
                            stageOf<dbMplsOverGreIp6Mirroring>};

// The MPLS-over-GRE selectors read the same bits as the plain IP ones: 48 to 52 for IPv4, 18 to 22
// for IPv6.
constexpr std::pair<TcamQualifier, Pipeline::Source> selectors[] = {
    {Q::ipMirrorSelector, [](const Frame& f) { return f.keyGenBits(48, 5); }},
    {Q::ip6MirrorSelector, [](const Frame& f) { return f.keyGenBits(18, 5); }},
    {Q::macMirrorSelector, [](const Frame& f) { return f.keyGenBits(54, 5); }},
    {Q::mplsOverGreIpMirrorSelector, [](const Frame& f) { return f.keyGenBits(48, 5); }},
    {Q::mplsOverGreIp6MirrorSelector, [](const Frame& f) { return f.keyGenBits(18, 5); }},
};

}  // namespace

void addMirroringStages(Pipeline& pipeline) {
  for (const Stage& stage : stages) pipeline.add(stage);
  for (const auto& [qualifier, source] : selectors) pipeline.add(qualifier, source);
}

}  // namespace Sim
