// The life of a read request.

#include "diag/AradAclReadSm.h"

#include <unistd.h>

#include "chip/cmdring/Batches.h"
#include "common/AradAclCommonData.h"
#include "common/Environment.h"
#include "diag/ShortNames.h"
#include "runtime/Dma.h"
#include "runtime/Posix.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("AradTcamDump");

namespace Hardware::Vorn::AradAcl {

void AradReadConfig::write(std::string_view text) const {
  Runtime::writeAll(static_cast<int>(socket_), text);
}

void closeSocket(U32 socket) {
  TRACE(8, " Closing Socket ", socket);
  Runtime::writeAll(static_cast<int>(socket), "\n");
  hangUp(socket);
}

void hangUp(U32 socket) {
  if (!Env::simulation()) close(static_cast<int>(socket));
}

AradAclReadSm::AradAclReadSm(Mox::Ptr<AradAclReadConfig> aradAclReadConfig,
                             Mox::Ptr<SchanAccel::CmdRingConfig> cmdRingConfig,
                             Mox::Ptr<SchanAccel::CmdRingStatus> cmdRingStatus,
                             Mox::Ptr<const AradAclCommonData> aacd)
    : aradAclReadConfig_(std::move(aradAclReadConfig)),
      cmdRingConfig_(std::move(cmdRingConfig)),
      cmdRingStatus_(std::move(cmdRingStatus)),
      aacd_(std::move(aacd)) {
  react(aradAclReadConfig_->aradReadConfigWatch([this](U16 no) { handleAradReadConfig(no); }));
  react(aradAclReadConfig_->aradTcamReadConfigWatch(
      [this](U16 no) { handleAradTcamReadConfig(no); }));
  react(cmdRingStatus_->completedVersionWatch([this] { handleCmdRingStatus(); }));
  handleInitialized();
}

// Leaves two views of one piece of memory: `dataDmaAddr_` is the address given to the chip, and
// `dataBuf_` the pointer used by the code here. `dmaAddress()` converts from the second to the
// first.
void AradAclReadSm::handleInitialized() {
  TRACE(8, " Created AradAclReadSm");
  constexpr auto bufferName = "VornAcl-AradAclReadBuf";
  const char* processName = std::getenv("AGENT_PROCESS_NAME");
  dataDmaAddr_ = dmamem_alloc_func(bufferName, sizeof(ReadBuffer),
                                   processName ? processName : "@AradTcamDump");
  ASSERT(dataDmaAddr_ != 0);
  void* memory = dmamem_map(bufferName, 1, 0, 0);
  ASSERT(memory != nullptr);
  // The object is built inside the mapped memory, so its layout decides where the chip's data
  // lands.
  dataBuf_ = new (memory) ReadBuffer{};
}

// Only the policer index is split, as the buffer holds 2048 of its entries at a time. A map of
// 8192 entries would take 4 parts. The division drops a remainder, so the map's size has to be a
// multiple of 2048.
U16 AradAclReadSm::getCmdCount(RequestType type) {
  if (type != readPolicerIndex) return 1;
  return ShadowFormat::policerMapEntries / ReadBuffer::policerIndexesPerCmd;
}

FapType AradAclReadSm::getFapType(const AradReadConfig& request) const {
  const FapType fapType = aacd_->hwVornStatus()->fapType(request.fapId());
  return fapType == FapType::jericho ? fapType : FapType::arad;
}

void AradAclReadSm::handleAradReadConfig(U16 requestNo) {
  TRACE(8, " ", requestNo);
  if (const auto request = aradAclReadConfig_->aradReadConfig(requestNo)) admit(request);
}

void AradAclReadSm::handleAradTcamReadConfig(U16 requestNo) {
  TRACE(8, " ", requestNo);
  if (const auto request = aradAclReadConfig_->aradTcamReadConfig(requestNo)) admit(request);
}

// If others are queued, the first of them still owns the buffer, and the new request gets its turn
// when those before it are retired.
void AradAclReadSm::admit(const Mox::Ptr<AradReadConfig>& request) {
  waiting_.push_back(request);
  if (waiting_.size() == 1) serveWaiting();
}

void AradAclReadSm::serveWaiting() {
  while (!waiting_.empty()) {
    const auto tcamRequest = Mox::dynamicCast<AradTcamReadConfig>(waiting_.front());
    const bool answered = tcamRequest ? serveTcam(*tcamRequest) : serveTable(*waiting_.front());
    // The request stays at the front while the chip works, which keeps `admit()` from starting
    // another. `handleReadCompleted()` takes over from here.
    if (!answered) return;
    retireCurrent();
  }
}

bool AradAclReadSm::serveTable(AradReadConfig& request) {
  if (!request.useHwShadow()) {
    TRACE(8, " Enqueueing read for HW data");
    doEnqueueReadCmds(request);
    return false;
  }
  TRACE(8, " Dumping data from HwShadow");
  // `tablePart()` works out the first entry from `cmdCount`, so the count must be set before each
  // fill. Each part overwrites the last one in the buffer and so has to be displayed before the
  // next fill.
  for (U16 part = 1; part <= getCmdCount(request.requestType()); ++part) {
    request.cmdCountIs(part);
    fillDmaMemFromShadow(request);
    displayInfo(request);
  }
  return true;
}

bool AradAclReadSm::serveTcam(const AradTcamReadConfig& request) {
  TRACE(8, " startEntry ", request.startEntryNo(), " endEntry ", request.endEntryNo());
  // The legend needs no data, so it is answered without touching the buffer.
  if (request.legend()) {
    request.write(tcamLegend());
    closeSocket(request.socket());
    return true;
  }
  TRACE(8, " EntryNo: ", request.startEntryNo(), " bank=", request.bank(),
        " offset=", request.firstOffset());
  if (!request.useHwShadow()) {
    TRACE(8, " Enqueueing read for HW Tcam data");
    doEnqueueTcamReadCmds(request);
    return false;
  }
  TRACE(8, " Dumping Tcam data from HwShadow");
  fillTcamFromShadow(request);
  displayTcam(request);
  return true;
}

void AradAclReadSm::retireCurrent() {
  // This copy of the pointer keeps the request alive through both removals; a reference to the
  // front would dangle after `pop_front()`.
  const Mox::Ptr<AradReadConfig> request = waiting_.front();
  waiting_.pop_front();
  if (request->requestType() == readTcam) {
    aradAclReadConfig_->aradTcamReadConfigDel(request->requestNo());
  } else {
    aradAclReadConfig_->aradReadConfigDel(request->requestNo());
  }
  TRACE(8, " Deleted the request object ", request->requestNo());
}

// Empties the queue of completed commands, and the batches within each. A finished read moves its
// request on, while a finished hit clear is only traced, since no request waits for it.
void AradAclReadSm::handleCmdRingStatus() {
  TRACE(8);
  while (const auto completed = cmdRingStatus_->cmdsCompletedDeq()) {
    while (const auto batch = completed->cmdBatchDeq()) {
      if (const auto read = Mox::dynamicCast<AradReadCmds>(batch)) {
        TRACE(8, " Completed request ", read->requestNo(), " fapmask=", completed->fapmask());
        handleReadCompleted(static_cast<U16>(read->requestNo()), read->requestType());
        continue;
      }
      const auto hitClear = Mox::dynamicCast<TcamActionHitClearCmds>(batch);
      ASSERT(hitClear);
      TRACE(8, " Completed clearing action hits ", hitClear->requestNo(), " ",
            completed->fapmask());
    }
  }
  // The version is passed back only after the loops have handled what was queued.
  cmdRingConfig_->dequeuedVersionIs(cmdRingStatus_->completedVersion());
}

void AradAclReadSm::handleReadCompleted(U16 requestNo, RequestType type) {
  // Only the front request ever has a read on the ring, so a completion for another number means
  // that the order has been lost.
  ASSERT(!waiting_.empty() && waiting_.front()->requestNo() == requestNo);
  AradReadConfig& request = *waiting_.front();
  if (type == readTcam) {
    displayTcam(dynamic_cast<const AradTcamReadConfig&>(request));
  } else {
    displayInfo(request);
  }
  TRACE(8, " finished  ");

  // The next part is read only now, because it lands on the same place as the one just displayed.
  // With 4 parts the count runs from 1 to 4, and the fourth completion falls through to the
  // retirement.
  if (request.cmdCount() < getCmdCount(type)) {
    request.cmdCountInc();
    doEnqueueReadCmds(request);
    return;
  }
  retireCurrent();
  // The buffer is free only from here on, so the next request must not start earlier.
  serveWaiting();
}

}  // namespace Hardware::Vorn::AradAcl
