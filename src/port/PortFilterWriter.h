#pragma once

#include "sysace/FixedEntry.h"
#include "vorn/CmdRing.h"

namespace Hardware::Vorn::AradAcl {

class IntfMapping;

/// What the source-port and the MTU filters write on the ring that they share. Each call enqueues
/// one batch, and nothing waits for it.
class PortFilterWriter {
 public:
  PortFilterWriter(Mox::Ptr<AradAclCommonData> aacd, Mox::Ptr<SchanAccel::CmdRingConfig> config,
                   Mox::Ptr<SchanAccel::CmdRingStatus> status);
  ~PortFilterWriter();

  /// Writes the port's whole egress entry from its mapping, in which each user of the entry has
  /// changed only its own fields.
  void writeEgressPort(FapId fapId, FapPortId fapPortId,
                       const Mox::Ptr<IntfMapping>& mapping) const;

  /// Writes an entry of the egress system bank to FAPs that share a layout. The conditions go into
  /// the key as they are, and one that the layout lacks is left out.
  void writeEntry(U16 entryNo, std::initializer_list<KeyMatch> conditions,
                  std::initializer_list<FieldValue> action, const SchanAccel::Fapmask& faps) const;

  /// Drops the completed batches, whoever enqueued them.
  void drainCompletions() const;

 private:
  Mox::Ptr<AradAclCommonData> aacd_;
  Mox::Ptr<SchanAccel::CmdRingConfig> config_;
  Mox::Ptr<SchanAccel::CmdRingStatus> status_;
};

}  // namespace Hardware::Vorn::AradAcl
