#pragma once

#include "runtime/Kestrum.h"

namespace Hardware::Vorn {

/// Holds the region of the bank images, which becomes ready in a later turn of the loop.
class SharedKestrumInfo : public Mox::PtrInterface {
 public:
  SharedKestrumInfo(const Mox::Ptr<Kestrum::Status>& status, const Mox::Ptr<Kestrum::Audit>& audit)
      : sharedKestrumMemory_(Mox::make<KestrumLib::KestrumMemory>(Kestrum::bankImageRegion.name)),
        memorySm_(Mox::make<KestrumLib::KestrumMemorySm>(Kestrum::bankImageRegion.name, status,
                                                         audit, sharedKestrumMemory_)) {}

  MOX_CONST(Mox::Ptr<KestrumLib::KestrumMemory>, sharedKestrumMemory);
  MOX_ATTRIBUTE(U32, sharedKestrumMemSize, Kestrum::bankImageRegion.size);

 private:
  Mox::Ptr<KestrumLib::KestrumMemorySm> memorySm_;
};

}  // namespace Hardware::Vorn
