#pragma once

#include "engines/KytCommonSmData.h"
#include "jub/Backlog.h"
#include "jub/CodefBase.h"

namespace Hardware::Vorn::AradAcl {

/// The interfaces that the generic engines should know.
class EthIntfCodefInput : public Mox::PtrInterface {
 public:
  MOX_VALUES(Wevin::IntfId, bool, intf);
};

/// The interfaces that were found in the shadow and that the engines have not been told of yet. The
/// restore ends when there are none.
class EthIntfCodefSsoInfo : public Mox::PtrInterface {
 public:
  MOX_VALUES(Wevin::IntfId, bool, intf);
};

/// Carries the input set over to the engines' common data in time slices, so that a FAP with many
/// ports does not hold the loop up. An interface waits exactly while the two disagree about it.
class EthIntfCodef : public Jub::CodefBase {
 public:
  /// `ethIntfCodefSsoInfo` may be null.
  EthIntfCodef(Mox::Ptr<const EthIntfCodefInput> ethIntfCodefInput,
               Mox::Ptr<Kyt::KytCommonSmData> acsd,
               Mox::Ptr<EthIntfCodefSsoInfo> ethIntfCodefSsoInfo);

  U64 backlogSize() const override { return backlog_.size(); }
  U64 processBacklog(Mox::Seconds startTime) override;

  MOX_CONST(Mox::Ptr<const EthIntfCodefInput>, ethIntfCodefInput);
  MOX_CONST(Mox::Ptr<Kyt::KytCommonSmData>, acsd);
  MOX_CONST(Mox::Ptr<EthIntfCodefSsoInfo>, ethIntfCodefSsoInfo);

  // How long the events took. The slices are not measured.
  MOX_COUNTER(Mox::Seconds, totalProcessTime);
  MOX_ATTRIBUTE(Mox::Seconds, maxLatency);
  MOX_ATTRIBUTE(Mox::Seconds, lastLatency);
  MOX_ATTRIBUTE(Mox::Seconds, startupLatency);

 private:
  void handleInitialized();
  void handleEthIntf(Wevin::IntfId intf);
  void apply(Wevin::IntfId intf);
  void forgetRestored(Wevin::IntfId intf);
  void doRecordLatency(Mox::Seconds startTime);

  Jub::Backlog<Wevin::IntfId> backlog_;
};

}  // namespace Hardware::Vorn::AradAcl
