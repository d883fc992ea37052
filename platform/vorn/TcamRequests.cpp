/*
 * Files each bank request under its FAP and database once both bank counts are in range, and
 * expands a FAP id into the FAPs that it names.
 */
#include "vorn/TcamRequests.h"

#include "vorn/Status.h"

namespace Hardware::Vorn {

void AradTcam::TcamRequestDir::requestIs(const TcamRequest& newRequest) {
  // Both counts are checked before anything is filed, so a refused request leaves an earlier one
  // in place.
  if (newRequest.numBanks > Constants::numTcamBanks) {
    Mox::throwRangeException(
        "TcamRequest::numBanks < 0 or > AradTcam::Constants::numTcamBanks not allowed");
  }
  if (newRequest.numKbpTcamBanks > Kbp::TcamBank::numAllocatable) {
    Mox::throwRangeException(
        "TcamRequest::numKbpTcamBanks < 0 or > Kbp::TcamBank::numAllocatable not allowed");
  }
  requestIs(newRequest.key(), newRequest);
}

std::vector<FapId> allFapIds(FapId fapId) {
  if (fapId != FapId::allFaps) return {fapId};
  std::vector<FapId> all;
  for (U16 id = 0; id < maxFaps; ++id) all.push_back(id);
  return all;
}

}  // namespace Hardware::Vorn
