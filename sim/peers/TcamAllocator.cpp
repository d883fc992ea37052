#include "sim/peers/TcamAllocator.h"

#include <atomic>
#include <stdexcept>

#include "runtime/StateDirectory.h"
#include "vorn/Status.h"

namespace Sim {

using AradTcam::GrantResult;
using AradTcam::TcamReqKey;
using AradTcam::TcamRequest;

/// The last answer under one key; none while `requestId` is 0. This is the ledger's stored form.
struct TcamAllocator::Record {
  U32 banks = 0;
  U32 externalBanks = 0;
  GrantResult result = GrantResult::granted;
  U32 tcamKeyVersion = 0;
  U32 requestId = 0;
};

namespace {

// The ledger has a row per FAP, and a last one for the requests that are for all FAPs.
constexpr U32 ledgerRows = Vorn::maxFaps + 1;
constexpr U32 ledgerColumns = 128;

constexpr U32 allExternalBanks = (1u << Hardware::Kbp::TcamBank::numAllocatable) - 1;

constexpr U32 allLargeBanks = (1u << Chip::largeBanks) - 1;

/// The first bank of every pair.
constexpr U32 evenBanks = 0x55555555;

const TcamReqKey tunnelTermination{FapId::allFaps, Database::dbTunnelTermination};

TcamReqKey keyAt(U32 row, U32 column) {
  return {row < Vorn::maxFaps ? row : FapId::allFaps, static_cast<Database>(column)};
}

/// `held` with the lowest free banks added, singly or in aligned pairs, until there are `wanted`.
std::optional<U32> extended(U32 held, U32 wanted, U32 free, bool pairs) {
  const U32 step = pairs ? 2 : 1;
  const auto enough = [&] { return static_cast<U32>(std::popcount(held)) >= wanted; };
  for (U32 bank = 0; bank < 32 && !enough(); bank += step) {
    const U32 unit = ((1u << step) - 1) << bank;
    if ((free & unit) == unit) held |= unit;
  }
  return enough() ? std::optional(held) : std::nullopt;
}

constexpr auto ledgerName = "tcam-ledger";

/// What a record can hold: banks that the chips have, and a known result.
bool plausible(U32 banks, U32 externalBanks, GrantResult result) {
  constexpr U32 allBanks = (1u << AradTcam::Constants::numTcamBanks) - 1;
  return (banks & ~allBanks) == 0 && (externalBanks & ~allExternalBanks) == 0 &&
         Mox::number(result) <= Mox::number(GrantResult::dbNotSupported);
}

[[noreturn]] void throwDamaged(const char* why = "it grants banks that no chip has") {
  const auto* directory = Runtime::StateDirectory::current();
  throw std::runtime_error((directory ? directory->pathOf(ledgerName) : ledgerName) +
                           std::string(" is damaged: ") + why);
}

}  // namespace

const char* TcamAllocator::ledgerFile() { return ledgerName; }

size_t TcamAllocator::ledgerBytes() { return ledgerRows * ledgerColumns * sizeof(Record); }

TcamAllocator::TcamAllocator(Mox::Ptr<const AradTcam::TcamRequestDir> requests,
                             Mox::Ptr<AradTcam::GrantStatus> grants, std::map<FapId, Chip*> chips)
    : requests_(std::move(requests)),
      grants_(std::move(grants)),
      chips_(std::move(chips)),
      ledger_(ledgerName, ledgerBytes()) {
  resume();
  react(requests_->requestWatch([this](const TcamReqKey& key) {
    if (std::ranges::find(open_, key) == open_.end()) open_.push_back(key);
    answering_.schedule();
  }));
}

TcamAllocator::Record& TcamAllocator::record(const TcamReqKey& key) const {
  const U32 column = Mox::number(key.db);
  ASSERT((key.fapId < Vorn::maxFaps || key.fapId == FapId::allFaps) && column < ledgerColumns);
  const U32 row = key.fapId == FapId::allFaps ? Vorn::maxFaps : key.fapId.value();
  return reinterpret_cast<Record*>(ledger_.data())[row * ledgerColumns + column];
}

void TcamAllocator::resume() {
  for (U32 row = 0; row < ledgerRows; ++row) {
    if (row < Vorn::maxFaps && !chips_.contains(row)) continue;
    for (U32 column = 0; column < ledgerColumns; ++column) {
      const TcamReqKey key = keyAt(row, column);
      const Record& stored = record(key);
      if (!stored.requestId && !stored.banks && !stored.externalBanks) continue;
      if (!plausible(stored.banks, stored.externalBanks, stored.result)) throwDamaged();
      publish(key);
      if (!requests_->request().contains(key)) open_.push_back(key);
    }
  }
  checkGrantsKeepTheRules();
  for (const auto& [key, request] : requests_->request()) {
    // Another profile may need tunnel termination in another bank.
    if (request.requestId != record(key).requestId || key == tunnelTermination) {
      open_.push_back(key);
    }
  }
  answerOpenRequests();
}

/// What `decide` and `decideFixed` never write. A FAP's own grants never share a bank with each
/// other or with those of all FAPs; only the fixed databases of all FAPs may share one. They are
/// of large banks, in aligned pairs for a database whose entries take two. Only the databases whose
/// bank is set aside hold one of every FAP, that bank alone, and tunnel termination any.
void TcamAllocator::checkGrantsKeepTheRules() const {
  for (const auto& [fapId, chip] : chips_) {
    U32 taken = 0;
    for (U32 column = 0; column < ledgerColumns; ++column) {
      taken |= record({FapId::allFaps, static_cast<Database>(column)}).banks;
    }
    for (U32 column = 0; column < ledgerColumns; ++column) {
      const auto db = static_cast<Database>(column);
      const U32 banks = record({fapId, db}).banks;
      if (banks & taken) throwDamaged("it grants a bank to two databases");
      taken |= banks;
      if (banks & ~allLargeBanks) throwDamaged("it grants a FAP a bank that is set aside");
      const auto dbInfo = layout(fapId, db);
      if (dbInfo && dbInfo->doubleWide() && (banks & evenBanks) << 1 != (banks & ~evenBanks)) {
        throwDamaged("it grants half of a pair of banks");
      }
    }
  }
  for (U32 column = 0; column < ledgerColumns; ++column) {
    const TcamReqKey key{FapId::allFaps, static_cast<Database>(column)};
    const U32 allowed = key == tunnelTermination ? ~0u : reservedBank(key.db);
    if (record(key).banks & ~allowed) {
      throwDamaged("it grants a bank of every FAP that is not set aside for the database");
    }
  }
}

void TcamAllocator::answerOpenRequests() {
  for (const TcamReqKey& key : std::exchange(open_, {})) {
    // The answer to an earlier one may have made the agent replace this request.
    std::erase(open_, key);
    answer(key);
    // A fixed request is never filed again, so it gets the first bank that comes back.
    if (record(tunnelTermination).result == GrantResult::noRoom) answer(tunnelTermination);
  }
}

void TcamAllocator::answer(const TcamReqKey& key) {
  const TcamRequest request = requests_->request(key);
  Record decided;
  if (requests_->request().contains(key)) {
    decided = key.fapId == FapId::allFaps ? decideFixed(request) : decide(request);
    decided.tcamKeyVersion = request.tcamKeyVersion;
  }

  // A bank that the request does not list has changed hands, even if it goes to the same database.
  Record& stored = record(key);
  const U32 kept = key.fapId == FapId::allFaps ? stored.banks : stored.banks & request.bankMap;
  for (U32 bank = 0; bank < Chip::largeBanks; ++bank) {
    if (!((decided.banks & ~kept) >> bank & 1)) continue;
    for (const auto& [fapId, chip] : chips_) {
      if (key.fapId == fapId || key.fapId == FapId::allFaps) chip->invalidateBank(bank);
    }
  }

  // The id goes in last: until then the request counts as open, and is answered again after a kill.
  decided.requestId = stored.requestId;
  stored = decided;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stored.requestId = request.requestId;
  publish(key);
}

/// The bank that is set aside on every FAP for a database; none for most.
U32 TcamAllocator::reservedBank(Database db) const {
  constexpr U32 systemBank = 1u << AradTcam::Constants::systemBank;
  const auto routesVxlan = [this](const auto& chip) {
    return static_cast<bool>(layout(chip.first, Database::dbVxlanRouting));
  };
  switch (db) {
    case Database::dbIpSystem:
    case Database::dbIp6System:
    case Database::dbMplsSystem:
      return systemBank;
    case Database::dbEgressSystem:
      return 1u << AradTcam::Constants::egressSystemBank;
    case Database::dbTunnelTermination:
      // The entries of VXLAN routing have the places of the system bank's MPLS entries.
      return std::ranges::any_of(chips_, routesVxlan) ? 0 : systemBank;
    default:
      return 0;
  }
}

TcamAllocator::Record TcamAllocator::decideFixed(const TcamRequest& request) const {
  if (const U32 reserved = reservedBank(request.db)) return {.banks = reserved};
  if (const U32 held = record(request.key()).banks & allLargeBanks) return {.banks = held};

  U32 free = refusing() ? 0 : offeredBanks();
  for (const auto& [fapId, chip] : chips_) {
    if (!layout(fapId, request.db)) return {.result = GrantResult::dbNotSupported};
    free &= ~takenBanks(fapId).banks;
  }
  // The highest, since the entry managers are served from the lowest up.
  return {.banks = std::bit_floor(free),
          .result = free ? GrantResult::granted : GrantResult::noRoom};
}

/// The record leaves out the banks that the database holds on all FAPs.
TcamAllocator::Record TcamAllocator::decide(const TcamRequest& request) const {
  const Record& held = record(request.key());
  Record kept = {.banks = held.banks & request.bankMap,
                 .externalBanks = held.externalBanks & request.kbpBankMap};
  if (request.requestId & TcamRequest::bankReturnBit) return kept;

  const auto dbInfo = layout(request.fapId, request.db);
  kept.result = dbInfo ? GrantResult::noRoom : GrantResult::dbNotSupported;
  if (!dbInfo || refusing()) return kept;

  const Record taken = takenBanks(request.fapId);
  const U32 fixed = record({FapId::allFaps, request.db}).banks;
  const U32 largeBanks = offeredBanks() & allLargeBanks;
  const U32 free = largeBanks & (~taken.banks | (held.banks & ~kept.banks));
  const U32 freeExternal =
      allExternalBanks & (~taken.externalBanks | (held.externalBanks & ~kept.externalBanks));
  const auto banks = extended(kept.banks | (fixed & request.bankMap), request.numBanks, free,
                              dbInfo->doubleWide());
  const auto externalBanks =
      extended(kept.externalBanks, request.numKbpTcamBanks, freeExternal, dbInfo->doubleWide());
  if (!banks || !externalBanks) return kept;

  // A grant of nothing new would only make the manager ask again, for ever.
  const Record granted = {.banks = *banks & ~fixed, .externalBanks = *externalBanks};
  const bool grew = granted.banks != kept.banks || granted.externalBanks != kept.externalBanks;
  return grew ? granted : kept;
}

TcamAllocator::Record TcamAllocator::takenBanks(FapId fapId) const {
  Record taken;
  for (U32 column = 0; column < ledgerColumns; ++column) {
    const auto db = static_cast<Database>(column);
    taken.banks |= record({fapId, db}).banks | record({FapId::allFaps, db}).banks;
    taken.externalBanks |= record({fapId, db}).externalBanks;
  }
  return taken;
}

Mox::Ptr<const AradTcam::TcamDbInfo> TcamAllocator::layout(FapId fapId, Database db) const {
  const auto chip = chips_.find(fapId);
  if (chip == chips_.end() || !chip->second->settings().layouts) return nullptr;
  return chip->second->settings().layouts->dbInfo(db);
}

/// Tells the chips first, so that a bank works by the time its owner hears of it.
void TcamAllocator::publish(const TcamReqKey& key) {
  const U32 fixed = record({FapId::allFaps, key.db}).banks;
  for (const auto& [fapId, chip] : chips_) {
    if (key.fapId != fapId && key.fapId != FapId::allFaps) continue;
    chip->settings().banks[key.db] = record({fapId, key.db}).banks | fixed;
  }

  const Record stored = record(key);
  if (!stored.requestId) {
    grants_->grantDel(key);
    return;
  }
  grants_->grantIs(key, {.requestId = stored.requestId,
                         .result = stored.result,
                         .allocation = static_cast<AradTcam::AradBankMap>(stored.banks | fixed),
                         .kbpTcamAllocation = stored.externalBanks,
                         .tcamKeyVersion = stored.tcamKeyVersion,
                         .holder = "VornAcl"});
}

}  // namespace Sim
