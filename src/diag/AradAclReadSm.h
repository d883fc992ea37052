#pragma once

#include <deque>

#include "diag/ReadBuffer.h"
#include "diag/ReadRequests.h"
#include "vorn/CmdRing.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradTcam {
class TcamDbStatusDir;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// Answers the command line's requests for tables and TCAM entries. It brings the data into its
/// read buffer, from the chip over a command ring of its own or from the shadow, writes it to the
/// requester's socket as text, and closes the socket.
///
/// There is one buffer, so requests are served one at a time, in the order of their arrival. Other
/// data that landed on the command rows of a waiting TCAM read would turn them into writes.
class AradAclReadSm : public Mox::StateMachine {
 public:
  AradAclReadSm(Mox::Ptr<AradAclReadConfig> aradAclReadConfig,
                Mox::Ptr<SchanAccel::CmdRingConfig> cmdRingConfig,
                Mox::Ptr<SchanAccel::CmdRingStatus> cmdRingStatus,
                Mox::Ptr<const AradAclCommonData> aacd);

  MOX_CONST(Mox::Ptr<AradAclReadConfig>, aradAclReadConfig);
  MOX_CONST(Mox::Ptr<SchanAccel::CmdRingConfig>, cmdRingConfig);
  MOX_CONST(Mox::Ptr<SchanAccel::CmdRingStatus>, cmdRingStatus);
  MOX_CONST(Mox::Ptr<const AradAclCommonData>, aacd);
  /// The number of the next request.
  MOX_COUNTER(U16, requestNo);

 private:
  // Serving requests (AradAclReadSm.cpp)

  void handleInitialized();
  void handleAradReadConfig(U16 requestNo);
  void handleAradTcamReadConfig(U16 requestNo);
  void handleCmdRingStatus();
  void handleReadCompleted(U16 requestNo, RequestType type);
  void admit(const Mox::Ptr<AradReadConfig>& request);
  /// Serves requests until one has to wait for the chip.
  void serveWaiting();
  // These two return whether the request has been answered.
  bool serveTable(AradReadConfig& request);
  bool serveTcam(const AradTcamReadConfig& request);
  void retireCurrent();

  /// How many parts the table is read in.
  static U16 getCmdCount(RequestType type);
  /// Whatever is not a Jericho is dumped as an Arad.
  FapType getFapType(const AradReadConfig& request) const;

  // Filling the buffer (Reads.cpp)

  /// The entries of one part of a table, and their place in the buffer.
  struct TablePart {
    U32 firstEntry;
    U32 entries;
    U32 entryBytes;
    U8* place;
  };
  TablePart tablePart(const AradReadConfig& request) const;

  void doEnqueueReadCmds(const AradReadConfig& request);
  void doEnqueueTcamReadCmds(const AradTcamReadConfig& request);
  void doEnqueueTcamActionHitClearCmds(const AradTcamReadConfig& request);
  void fillDmaMemFromShadow(const AradReadConfig& request);
  void fillTcamFromShadow(const AradTcamReadConfig& request);
  U32 dmaAddress(const void* place) const;

  // Writing the answer (TableDump.cpp, TcamDump.cpp)

  void displayInfo(const AradReadConfig& request) const;
  void displayTcam(const AradTcamReadConfig& request);
  /// False when there was nothing to decode the entries with.
  bool displayBank(const AradTcamReadConfig& request) const;
  bool displayOwnedTcamBank(const AradTcamReadConfig& request, AradTcam::Database owner) const;
  void displaySharedTcamBank(const AradTcamReadConfig& request,
                             const AradTcam::TcamDbStatusDir& status,
                             AradTcam::Database primary) const;

  /// The unanswered requests. The first owns the buffer.
  std::deque<Mox::Ptr<AradReadConfig>> waiting_;
  ReadBuffer* dataBuf_ = nullptr;
  U32 dataDmaAddr_ = 0;
};

/// The database that holds the bank on the FAP; `dbNone` when none does.
AradTcam::Database bankDbtype(const AradAclCommonData& aacd, U8 bank, FapId fapId);

/// Ends an answer with an empty line, and hangs up.
void closeSocket(U32 socket);
/// Closes a dump's socket. In simulation it stays open, for its owner to read.
void hangUp(U32 socket);

}  // namespace Hardware::Vorn::AradAcl
