/*
 * Queues egress-port entries and egress system bank entries as batches on one command ring, and
 * later deletes the batches that have completed. Both write paths end in `cmdBatchEnqHelper` on
 * the same config object, while completions come back through the status object. A write returns
 * once its batch is queued, so finished batches pile up until `drainCompletions` is called.
 */
#include "port/PortFilterWriter.h"

#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "common/AradAclCommonData.h"
#include "compile/TcamHwEntry.h"
#include "compile/TcamWriteCmds.h"
#include "shadow/ShadowWriters.h"

namespace Hardware::Vorn::AradAcl {

using AradTcam::dbEgressSystem;
using SchanAccel::Fapmask;

PortFilterWriter::PortFilterWriter(Mox::Ptr<AradAclCommonData> aacd,
                                   Mox::Ptr<SchanAccel::CmdRingConfig> config,
                                   Mox::Ptr<SchanAccel::CmdRingStatus> status)
    : aacd_(std::move(aacd)), config_(std::move(config)), status_(std::move(status)) {}

PortFilterWriter::~PortFilterWriter() = default;

void PortFilterWriter::writeEgressPort(FapId fapId, FapPortId fapPortId,
                                       const Mox::Ptr<IntfMapping>& mapping) const {
  const Fapmask fapmask = Fapmask::of(fapId);
  // The shadow is updated before the command is queued, so it runs ahead of the chip until the
  // batch completes.
  doUpdateHwShadowOpkgv(aacd_, mapping);
  const auto batch = Mox::make<TcamPkgvCmds>();
  batch->cmdEnq(Mox::make<OutPortKeyWriteCmd>(fapmask, aacd_->hwVornStatus(),
                                              static_cast<U8>(fapPortId), mapping, aacd_));
  cmdBatchEnqHelper(config_, batch);
}

void PortFilterWriter::writeEntry(U16 entryNo, std::initializer_list<KeyMatch> conditions,
                                  std::initializer_list<FieldValue> action,
                                  const Fapmask& faps) const {
  const auto dbInfo = aacd_->getDbInfoForFapmask(dbEgressSystem, faps);
  ASSERT(dbInfo);
  // Not by `doCompileKey`, which would move the PMF data to where the egress ACLs have theirs.
  const auto key = Mox::make<TcamHwEntry>(dbInfo);
  for (const auto& [qualifier, value, mask] : conditions) {
    // A key takes just the qualifiers that the layout places: of three conditions with two known
    // to the layout, two fields are set and the third is dropped without an error.
    if (const auto* place = dbInfo->qualifier().find(qualifier)) key->fieldIs(*place, value, mask);
  }
  cmdBatchEnqHelper(
      config_, doCreateTcamWriteCmds(aacd_, key, actionWith(dbEgressSystem, action),
                                     AradTcam::Constants::egressSystemBank, entryNo, faps, true));
}

void PortFilterWriter::drainCompletions() const {
  while (status_->cmdsCompleteds()) status_->cmdsCompletedDeq()->cmdBatchDelAll();
  // The completed version is copied over even when the queue was empty.
  config_->dequeuedVersionIs(status_->completedVersion());
}

}  // namespace Hardware::Vorn::AradAcl
