#pragma once

#include "mox/Mox.h"
#include "shadow/HwShadowFormat.h"
#include "vorn/Tcam.h"

namespace Kestrum {
class Audit;
class Status;
}  // namespace Kestrum

namespace KestrumLib {
class KestrumMemory;
class KestrumMemorySm;
}  // namespace KestrumLib

namespace Redundancy {
class RedundancyStatus;
}

namespace Hardware::Vorn::AradAcl {

class DbBankMap;
class RestartTestSupport;

/// Holds the shared-memory region of the hardware shadow, and is the gate of every store into it.
class KestrumInfo : public Mox::PtrInterface {
 public:
  static constexpr auto regionName = "KestrumVornAcl";
  static constexpr U16 maxAclInfos = ShadowFormat::maxAclInfos;

  KestrumInfo(Mox::Ptr<const Redundancy::RedundancyStatus> redStatus,
              Mox::Ptr<Kestrum::Status> kestrumStatus, Mox::Ptr<Kestrum::Audit> kestrumAudit);

  MOX_CONST(Mox::Ptr<const Redundancy::RedundancyStatus>, redStatus);
  MOX_CONST(Mox::Ptr<Kestrum::Status>, kestrumStatus);
  MOX_CONST(Mox::Ptr<Kestrum::Audit>, kestrumAudit);
  /// The TCAM banks in use.
  MOX_REFERENCES(AradTcam::Database, DbBankMap, bankMap);
  MOX_ATTRIBUTE(bool, isFixed);
  MOX_ATTRIBUTE(U32, kestrumMemSize);
  MOX_ATTRIBUTE(Mox::Ptr<KestrumLib::KestrumMemory>, kestrumMemory);
  MOX_ATTRIBUTE(Mox::Ptr<KestrumLib::KestrumMemorySm>, kestrumMemorySm);
  /// Null unless restart tests asked for it.
  MOX_ATTRIBUTE(Mox::Ptr<RestartTestSupport>, restartTestSupport);
  MOX_ATTRIBUTE(bool, initialize);

  // The region's virtual and physical addresses, on this supervisor and on the other. All are 0
  // without a region.
  U64 lmvaddr() const;
  U64 lmpaddr() const;
  U64 rmvaddr() const;
  U64 rmpaddr() const;
  /// `lmvaddr` as a pointer.
  U8* localMemory() const { return reinterpret_cast<U8*>(static_cast<uintptr_t>(lmvaddr())); }

  bool modeActive() const;
  bool protocolSso() const;

  /// A store that leaves the region stops the agent.
  void doWrite(const void* pmDest, const void* src, U32 size);

 protected:
  ~KestrumInfo() override;

 private:
  void handleInitialize();
};

}  // namespace Hardware::Vorn::AradAcl
