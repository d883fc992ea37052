#pragma once

// What the owners of TCAM databases and the chip-level bank allocator say to each other.

#include "mox/Entity.h"
#include "vorn/Ids.h"
#include "vorn/Tcam.h"

namespace KytTcam {

/// Changes whenever the key layouts do. 0 means none.
using TcamKeyVersion = U32;

}  // namespace KytTcam

namespace Hardware::Kbp {

struct TcamBank {
  static constexpr U32 numAllocatable = 28;
};

/// Banks of the external TCAM. Bit n stands for bank 16 + n.
struct TcamBankMap : Mox::Ranged<TcamBankMap, U32, 0, 0xFFFFFFF> {
  using Ranged::Ranged;
  static constexpr auto rangeError =
      "TcamBankMap::value < TcamBankMap::min or > TcamBankMap::max not allowed";
};

}  // namespace Hardware::Kbp

namespace Hardware::Vorn::AradTcam {

/// Internal banks. Bit n stands for bank n.
using AradBankMap = U16;

struct TcamReqKey {
  FapId fapId;
  Database db{};
  MOX_FIELDS(TcamReqKey, fapId, db);
};

/// Asks that a database hold `numBanks` banks on a FAP, those of `bankMap` among them. The banks
/// that it holds and does not list are given back. The same goes for the external TCAM.
struct TcamRequest {
  /// Set in the id of a request that only gives banks back.
  static constexpr U32 bankReturnBit = 0x80000000;

  FapId fapId;
  Database db{};
  /// 0 in an absent request.
  U32 requestId = 0;
  AradBankMap bankMap = 0;
  U32 numBanks = 0;
  Kbp::TcamBankMap kbpBankMap;
  U32 numKbpTcamBanks = 0;
  KytTcam::TcamKeyVersion tcamKeyVersion = 0;
  MOX_FIELDS(TcamRequest, fapId, db, requestId, bankMap, numBanks, kbpBankMap, numKbpTcamBanks,
             tcamKeyVersion);

  TcamReqKey key() const { return {fapId, db}; }
};

/// One agent's requests.
class TcamRequestDir : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(TcamReqKey, TcamRequest, request);
  /// The key layouts that the agent runs with.
  MOX_ATTRIBUTE(KytTcam::TcamKeyVersion, tcamKeyVersion);

  /// Files the request under its key. Throws a range error when it asks for more banks than exist.
  void requestIs(const TcamRequest& newRequest);
};

MOX_ENUM(GrantResult, U32, granted = 0, noRoom = 1, dbNotSupported = 2);

/// The answer to a request. The bank maps are complete, also in a refusal.
struct TcamGrant {
  /// 0 in an absent grant.
  U32 requestId = 0;
  GrantResult result{};
  AradBankMap allocation = 0;
  Kbp::TcamBankMap kbpTcamAllocation;
  KytTcam::TcamKeyVersion tcamKeyVersion = 0;
  /// The agent that holds the banks.
  std::string holder;
  MOX_FIELDS(TcamGrant, requestId, result, allocation, kbpTcamAllocation, tcamKeyVersion, holder);
};

/// The allocator's answers, under the keys of the requests.
class GrantStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_VALUES(TcamReqKey, TcamGrant, grant);
};

}  // namespace Hardware::Vorn::AradTcam

namespace Hardware::Vorn {

/// The FAPs that the FAP of a request key names: all that can exist for `FapId::allFaps`.
std::vector<FapId> allFapIds(FapId fapId);

}  // namespace Hardware::Vorn
