/*
 * Compares the input set with the engines' common data and queues each interface on which they
 * differ. An event only updates the backlog; `processBacklog` later drains it within a time
 * quantum, and `apply` makes the change. Both read the current state of the two sets instead of
 * carrying the event along, so several events for one interface end in at most one change. The
 * restore record of an interface is dropped when nothing is left to do for it.
 */
#include "acl/EthIntfCodef.h"

#include "trace/Trace.h"

TRACE_FACILITY("VornAclEthIntfCodef");

namespace Hardware::Vorn::AradAcl {

EthIntfCodef::EthIntfCodef(Mox::Ptr<const EthIntfCodefInput> ethIntfCodefInput,
                           Mox::Ptr<Kyt::KytCommonSmData> acsd,
                           Mox::Ptr<EthIntfCodefSsoInfo> ethIntfCodefSsoInfo)
    : ethIntfCodefInput_(std::move(ethIntfCodefInput)),
      acsd_(std::move(acsd)),
      ethIntfCodefSsoInfo_(std::move(ethIntfCodefSsoInfo)) {
  react(ethIntfCodefInput_->intfWatch([this](Wevin::IntfId intf) { handleEthIntf(intf); }));
  handleInitialized();
}

void EthIntfCodef::handleInitialized() {
  TRACE(8, "");
  const Mox::Seconds startTime = Mox::now();
  // Interfaces that exist already raise no event of their own, so each goes through the event
  // handler once, which counts as an update seen.
  for (const auto& entry : ethIntfCodefInput_->intf()) handleEthIntf(entry.key);
  startupLatencyIs(Mox::now() - startTime);
}

void EthIntfCodef::handleEthIntf(Wevin::IntfId intf) {
  TRACE(8, "");
  const Mox::Seconds startTime = Mox::now();
  updatesSeenInc();
  const bool inEthStatus = ethIntfCodefInput_->intf(intf);
  if (inEthStatus == acsd_->intf(intf)) {
    TRACE(7, " Nothing done for ", intf);
    TRACE(8, " Removing ", intf, " from backlog");
    // A create followed by a delete before the next slice ends here: the input lacks the interface
    // again, the output never had it, and the waiting item has to go or the assertion in `apply`
    // would fail.
    backlog_.remove(intf);
    // No slice will come to this interface, and the restore must not wait for it.
    forgetRestored(intf);
  } else {
    if (backlog_.add(intf)) {
      TRACE(8, " Adding ", intf, " to backlog");
    } else if (inEthStatus) {
      TRACE(8, " Got a create for ", intf, " before backlog processed the delete");
    } else {
      TRACE(8, " Got a delete for ", intf, " before backlog processed previous create");
    }
    timeMinIs(0);
  }
  doRecordLatency(startTime);
}

U64 EthIntfCodef::processBacklog(Mox::Seconds startTime) {
  TRACE(8, "");
  TRACE(6, " Commencing backlog processing");
  // The deadline counts from the caller's `startTime`, so time already spent since then shortens
  // the slice. What is not reached stays in the backlog.
  const U64 count =
      backlog_.drain(startTime + backlogQuantum(), [this](Wevin::IntfId intf) { apply(intf); });
  if (backlog_.size() != 0) TRACE(6, " Yielding backlog processing at ", backlog_.bookmark());
  TRACE(6, " Backlog processing done. Processed ", count, " items");
  return count;
}

void EthIntfCodef::apply(Wevin::IntfId intf) {
  TRACE(6, " Backlog processing ", intf);
  const bool inEthStatus = ethIntfCodefInput_->intf(intf);
  const bool outEthStatus = acsd_->intf(intf);
  if (inEthStatus == outEthStatus) TRACE(7, " Nothing done for ", intf);
  ASSERT(inEthStatus != outEthStatus);
  if (inEthStatus) {
    TRACE(7, " Adding ", intf, " to output");
    acsd_->intfIs(intf, true);
  } else {
    TRACE(7, " Deleting ", intf, " from output");
    acsd_->intfDel(intf);
  }
  // Comes after the output is changed, because the restore may end once the last restored
  // interface is gone and the engines should know of it by then.
  forgetRestored(intf);
}

void EthIntfCodef::forgetRestored(Wevin::IntfId intf) {
  if (!ethIntfCodefSsoInfo_) return;
  TRACE(7, " Deleting restored ", intf, " from codef sso data");
  ethIntfCodefSsoInfo_->intfDel(intf);
}

void EthIntfCodef::doRecordLatency(Mox::Seconds startTime) {
  const Mox::Seconds latency = Mox::now() - startTime;
  totalProcessTimeInc(latency);
  lastLatencyIs(latency);
  if (latency > maxLatency()) maxLatencyIs(latency);
}

}  // namespace Hardware::Vorn::AradAcl
