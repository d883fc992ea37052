#pragma once

#include "sim/chip/Chip.h"
#include "vorn/TcamRequests.h"

namespace Sim {

/// The agent that deals out TCAM banks, one database to a bank. Its ledger is a mapped file. When
/// it starts it publishes the ledger's grants, and at once answers the requests that are open.
class TcamAllocator : public Mox::StateMachine {
 public:
  TcamAllocator(Mox::Ptr<const AradTcam::TcamRequestDir> requests,
                Mox::Ptr<AradTcam::GrantStatus> grants, std::map<FapId, Chip*> chips);

  /// The name and the size of the ledger's file.
  static const char* ledgerFile();
  static size_t ledgerBytes();

  /// Answers the open requests. Hold it to keep them waiting.
  Mox::Task& task() { return answering_; }

  /// The large banks that may be granted from now on; bit n is bank n.
  MOX_ATTRIBUTE(U16, offeredBanks, 0xFFF);
  /// Refuses every request for further banks.
  MOX_ATTRIBUTE(bool, refusing);

 private:
  struct Record;

  Record& record(const AradTcam::TcamReqKey& key) const;
  void resume();
  void checkGrantsKeepTheRules() const;
  void answerOpenRequests();
  void answer(const AradTcam::TcamReqKey& key);
  U32 reservedBank(Database db) const;
  Record decideFixed(const AradTcam::TcamRequest& request) const;
  Record decide(const AradTcam::TcamRequest& request) const;
  Record takenBanks(FapId fapId) const;
  Mox::Ptr<const AradTcam::TcamDbInfo> layout(FapId fapId, Database db) const;
  void publish(const AradTcam::TcamReqKey& key);

  Mox::Ptr<const AradTcam::TcamRequestDir> requests_;
  Mox::Ptr<AradTcam::GrantStatus> grants_;
  std::map<FapId, Chip*> chips_;
  Runtime::MappedFile ledger_;
  /// In the order of their arrival.
  std::vector<AradTcam::TcamReqKey> open_;
  Mox::Task answering_{[this] { answerOpenRequests(); }, this};
};

}  // namespace Sim
