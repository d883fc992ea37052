// The tap-aggregation numbers that a warm start keeps for the policies that held them.
//
// As PBR's policy ids (pbr/PbrKeptIds.cpp): the engine builds the policies anew in the order of
// their names, so each FAP's pool of a type holds back the numbers that its ports had before the
// start until the first user of one of those ports takes its number again
// (common/WarmStartHolds.h). A port's field is shared with mirroring, so only the numbers that
// owned entries of the tap-aggregation databases count, and a mirroring filter on the port may take
// the number too. Once the engines have replayed the configuration, what nobody claimed goes back
// to the pool, and each port that found no number meanwhile asks again. Where the pool is short,
// the user that still finds none takes the number of the set that a cold start serves last after
// it, a cold start serving the filters first and the policies by name: that set's ports leave it
// as at an unbind and are bound again to read the refusal.

#include <algorithm>
#include <utility>

#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entries/KeyGenVar.h"
#include "entrymgr/BankMap.h"
#include "model/PortKeyGenVar.h"
#include "shadow/HwShadow.h"
#include "shadow/TcamImages.h"
#include "tapagg/AradTapAggAclData.h"
#include "tapagg/TapAggHelper.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTapAgg");

namespace Hardware::Vorn::AradAcl {
namespace {

using Wevin::IntfId;
using enum AradTcam::Database;

constexpr std::pair<AradTcam::Database, Acl::AclType> tapAggDatabases[] = {
    {dbIpTapAgg, Acl::ip},        {dbIpMplsTapAgg, Acl::ip}, {dbIp6TapAgg, Acl::ipv6},
    {dbIp6MplsTapAgg, Acl::ipv6}, {dbMacTapAgg, Acl::mac},
};

/// By FAP and type, the numbers that own entries of the FAP's tap-aggregation banks in the shadow.
std::map<std::pair<FapId, Acl::AclType>, std::set<U16>> numbersOwningEntries(
    const AradAclCommonData& aacd, const HwShadow& shadow) {
  std::map<std::pair<FapId, Acl::AclType>, std::set<U16>> owners;
  for (const auto& [db, type] : tapAggDatabases) {
    const auto dbBanks = aacd.aradBanksPerDb(db);
    if (!dbBanks) continue;
    for (const auto& [fapId, bankMap] : dbBanks->perFapBankMap()) {
      if (fapId >= shadow.maxFapsInSystem()) continue;
      for (U8 bank : bankMap->banks()) {
        if (bank >= ShadowFormat::largeBanks) continue;
        for (U32 offset = 0; offset < ShadowFormat::largeBankEntries; ++offset) {
          if (const U8 owner = shadow.paclEntries(fapId, bank, offset)) {
            owners[{fapId, type}].insert(owner);
          }
        }
      }
    }
  }
  return owners;
}

// TapAggHelper.h keeps these words as their array, without the shadow's headers.
static_assert(std::is_same_v<TcamImages::ActionWords, std::array<U32, 4>>);

/// By FAP, type and number, the actions of the entries that the number owned in the type's first
/// database, in the order of the entries.
std::map<std::tuple<FapId, Acl::AclType, U16>, std::vector<TcamImages::ActionWords>>
steeringOfNumbers(const AradAclCommonData& aacd, const HwShadow& shadow) {
  std::map<std::tuple<FapId, Acl::AclType, U16>, std::vector<TcamImages::ActionWords>> steering;
  for (const auto& [db, type] : {std::pair(dbIpTapAgg, Acl::ip), std::pair(dbIp6TapAgg, Acl::ipv6),
                                 std::pair(dbMacTapAgg, Acl::mac)}) {
    const auto dbBanks = aacd.aradBanksPerDb(db);
    if (!dbBanks) continue;
    for (const auto& [fapId, bankMap] : dbBanks->perFapBankMap()) {
      if (fapId >= shadow.maxFapsInSystem()) continue;
      const TcamImages images(aacd, fapId, db);
      for (U8 bank : bankMap->banks()) {
        // A 320-bit entry lies in a pair of banks, and is found in the first.
        if (bank >= ShadowFormat::largeBanks || bank % images.keyBanks() != 0) continue;
        for (U32 offset = 0; offset < ShadowFormat::largeBankEntries; ++offset) {
          if (const U8 owner = shadow.paclEntries(fapId, bank, offset)) {
            steering[{fapId, type, owner}].push_back(
                images.storedAction({.bankNo = bank, .offset = static_cast<U16>(offset)}));
          }
        }
      }
    }
  }
  return steering;
}

/// Whether the actions that the rules of `first` build on the FAP are those noted of its number's
/// entries before the start, one an entry, but for their counters: each entry counts in a counter
/// of its place, which says nothing of steering. A rule without its action yet passes.
bool steersAsNoted(const Mox::Ptr<const AradAclCommonData>& aacd, FapId fapId,
                   const AradTapAggAclData& first,
                   const std::vector<TcamImages::ActionWords>& noted) {
  using ActionWords = TcamImages::ActionWords;
  const auto layout = aacd->dbInfoForMany(first.dbType(), fapId);
  if (noted.size() != first.nofRules() || !layout) return false;
  const auto wordsOf = [&](const TcamHwAction& action) {
    return action.buildAction(aacd, fapId, layout).words();
  };
  const auto counterBits = [&] {
    const auto none = Mox::make<TcamHwAction>(first.dbType());
    const auto all = Mox::make<TcamHwAction>(first.dbType());
    all->fieldIs(AradTcam::TcamAction::counter, ~U32{0});
    const ActionWords without = wordsOf(*none);
    const ActionWords with = wordsOf(*all);
    ActionWords bits{};
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = without[i] ^ with[i];
    return bits;
  };
  const ActionWords counter = counterBits();
  for (U32 rule = 0; rule < first.nofRules(); ++rule) {
    const auto info = first.ruleInfo(rule);
    const auto action = info ? info->action() : nullptr;
    if (!action) return true;
    const ActionWords built = wordsOf(*action);
    for (size_t i = 0; i < built.size(); ++i) {
      if ((built[i] & ~counter[i]) != (noted[rule][i] & ~counter[i])) return false;
    }
  }
  return true;
}

}  // namespace

PoolOnFap TapAggHelper::numberPoolOf(FapId fapId, Acl::AclType type) {
  return {fapId, {Acl::AclDirection::in, featureTapAgg, false, type}, false};
}

void TapAggHelper::takeNumbersBeforeStart() {
  const auto shadow = aacd_->hwShadow();
  if (!shadow || !shadow->reused()) return;
  WarmStartHolds& holds = *aacd_->warmStartHolds();
  const auto owners = numbersOwningEntries(*aacd_, *shadow);
  for (const auto& [pool, numbers] : owners) {
    const auto [fapId, type] = pool;
    const PortKeyGenVarType field = AradTapAggAclData::fieldOf(type);
    for (FapPortId port = cpuFapPortId + 1; port < ShadowFormat::fapPorts; ++port) {
      const U8 number = PortKeyGenVar{shadow->ipkgv(fapId, port)}.portAclNum(field);
      if (numbers.contains(number)) holds.keep(numberPoolOf(fapId, type), number, port);
    }
  }
  for (const auto& [pool, numbers] : owners) holds.withhold(pool.first);
  keptSteering_ = steeringOfNumbers(*aacd_, *shadow);
  sharedClaims_.clear();
}

void TapAggHelper::takeNumberFromLaterSet(const AradTapAggAclDataSet& dataSet) {
  const FapId fapId = dataSet.key().fapId;
  const Acl::AclType type = PolicyMap::aclTypeOf(dataSet.key().aclPolicyKey.matchOption);
  const auto first = dataSet.data().begin()->value;
  if (const auto fap = first->fapInfo(fapId); fap && fap->aclNum()) return;
  const PoolOnFap pool = numberPoolOf(fapId, type);
  const WarmStartHolds& holds = *aacd_->warmStartHolds();
  const auto pools = aacd_->activeFap(fapId);
  const auto numbers = pools ? pools->aclTypeKeyGenVar(pool.kind) : nullptr;
  if (!numbers || pools->hasFreeAclNum(*numbers) || holds.holds(pool) || holds.replaying()) return;
  giveUpNumberFor(fapId, AradTapAggAclData::fieldOf(type), &dataSet.key());
}

TapAggHelper::DataSetPtr TapAggHelper::lastNumberedHolder(FapId fapId, PortKeyGenVarType field,
                                                          const TapAggAclDataKey* after) const {
  // A cold start builds the policies in the order of their names and match options.
  const auto turn = [](const TapAggAclDataKey& key) {
    return std::tie(key.aclPolicyKey, key.ingrTrunc);
  };
  DataSetPtr last;
  for (const auto& [key, dataSet] : aradTapAggData()) {
    if (key.fapId != fapId || (after && !(turn(*after) < turn(key)))) continue;
    // A set refused for its banks holds its number still, until its ports read the refusal.
    const bool numbers = std::ranges::any_of(dataSet->data(), [&](const auto& member) {
      const auto fap = member.value->fapInfo(fapId);
      return fap && fap->aclNum() && shareKeyGenField(member.value->portKeyGenVarType(), field);
    });
    if (numbers && (!last || turn(last->key()) < turn(key))) last = dataSet;
  }
  return last;
}

TapAggHelper::DataSetPtr TapAggHelper::lastNumberedSet(FapId fapId, PortKeyGenVarType field,
                                                       const TapAggAclDataKey* after) const {
  const DataSetPtr last = lastNumberedHolder(fapId, field, after);
  if (!last) return nullptr;
  // Its ports go over once its entries are in, or refused: until then the chips may still write
  // them.
  const bool settled = std::ranges::all_of(last->data(), [&](const auto& member) {
    const auto fap = member.value->fapInfo(fapId);
    return !fap || !member.value->nofRules() ||
           (fap->state() == entriesInstalled && !member.value->editUnderWay()) ||
           fap->state() == entriesAllocFailed;
  });
  return settled ? last : nullptr;
}

bool TapAggHelper::giveUpNumberOrAwait(FapId fapId, PortKeyGenVarType field, const PoolOnFap& pool,
                                       const NumberWaiter& waiter) {
  if (giveUpNumberFor(fapId, field)) return true;
  const DataSetPtr holder = lastNumberedHolder(fapId, field, nullptr);
  if (!holder || !anyCopyAwaitsEntries(*holder) || !askForNumberAgain) return false;
  TRACE(5, " ", waiter.intf, " waits for the bank answer of ", holder->key().aclPolicyKey,
        " on fap ", fapId, " to take its number");
  auto& waiters = awaitingAnswer_[holder->key()];
  if (std::ranges::find(waiters, std::pair(pool, waiter)) == waiters.end()) {
    waiters.emplace_back(pool, waiter);
  }
  return false;
}

void TapAggHelper::askAgainWhoAwaitsAnswer(const AradTapAggAclDataSet& dataSet) {
  if (awaitingAnswer_.empty() || anyCopyAwaitsEntries(dataSet)) return;
  const auto awaiting = awaitingAnswer_.find(dataSet.key());
  if (awaiting == awaitingAnswer_.end()) return;
  const auto waiters = std::move(awaiting->second);
  awaitingAnswer_.erase(awaiting);
  for (const auto& [pool, waiter] : waiters) {
    TRACE(5, " asking ", waiter.intf, " again for the number of ", dataSet.key().aclPolicyKey);
    if (askForNumberAgain) askForNumberAgain(pool, waiter);
  }
}

bool TapAggHelper::giveUpNumberFor(FapId fapId, PortKeyGenVarType field,
                                   const TapAggAclDataKey* after) {
  const DataSetPtr holder = lastNumberedSet(fapId, field, after);
  if (!holder) return false;
  const TapAggAclDataKey key = holder->key();
  std::set<IntfId> ports;
  for (const auto& [db, data] : holder->data()) {
    const auto fap = data->fapInfo(fapId);
    if (!fap) continue;
    for (const auto& [fapPortId, port] : fap->intfInfo()) ports.insert(port->intf());
  }
  TRACE(5, " ", key.aclPolicyKey, " gives its number on fap ", fapId, " to a use that a cold ",
        "start serves first");
  // The last port to leave takes the set, and its number, along.
  for (IntfId port : ports) {
    removeIntfFromAclData(key.aclPolicyKey, port, aacd_->portToLag(port), key.ingrTrunc);
  }
  for (IntfId port : ports) {
    const IntfId lag = aacd_->portToLag(port);
    bindAgain(lag ? lag : port);
  }
  // A policy refused already on another port would name that refusal, found first at the start,
  // where a cold start names the one of the port that it binds first.
  if (buildAgainWhereFailed) buildAgainWhereFailed(key.aclPolicyKey);
  return true;
}

void TapAggHelper::claimKeptNumber(AradTapAggAclDataSet& dataSet, const PolicyDataPtr& policyData,
                                   IntfId intf) {
  if (!dataSet.datas()) return;
  const FapId fapId = dataSet.key().fapId;
  const Acl::AclType type = PolicyMap::aclTypeOf(dataSet.key().aclPolicyKey.matchOption);
  std::set<NumberHolder> sharedWith;
  const U16 number = aacd_->warmStartHolds()->claim(
      numberPoolOf(fapId, type),
      [&] {
        std::set<NumberHolder> holders;
        for (FapPortId port : claimantsOf(dataSet, policyData, intf)) holders.insert(port);
        return holders;
      },
      &sharedWith);
  if (!number) return;
  if (!sharedWith.empty()) sharedClaims_[dataSet.key()] = {number, std::move(sharedWith)};
  TRACE(5, " ", dataSet.key().aclPolicyKey.policyKey.name, " takes back its number ", number,
        " on fap ", fapId);
  // The set's first member takes the number; the others share it.
  const auto first = dataSet.data().begin()->value;
  first->fapInfoIs(fapId, first.ptr())->aclNumIs(number);
}

std::set<FapPortId> TapAggHelper::claimantsOf(const AradTapAggAclDataSet& dataSet,
                                              const PolicyDataPtr& policyData, IntfId intf) const {
  std::set<FapPortId> claimants;
  const auto claim = [&](IntfId port) {
    const auto mapping = aacd_->intfMapping(port);
    if (mapping && mapping->fapId() == dataSet.key().fapId &&
        ingrTruncIntf(port) == dataSet.key().ingrTrunc) {
      claimants.insert(mapping->fapPortId());
    }
  };
  claim(intf);
  for (const auto& [port, logicalIntf] :
       policyData->bindings(dataSet.key().aclPolicyKey.matchOption)) {
    claim(port);
  }
  return claimants;
}

/// A number that the set took back from ports some of which went to other policies is the set's
/// only where its rules steer as the number's entries did before the start: those ports select the
/// number until their own policy is built, and a set of another policy written under it would steer
/// them by its rules meanwhile. Such a set takes a free number instead, where there is one, and the
/// number is kept again for the policy that had it.
void TapAggHelper::settleSharedClaim(AradTapAggAclDataSet& dataSet) {
  const auto claim = sharedClaims_.extract(dataSet.key());
  if (claim.empty() || !dataSet.datas()) return;
  const auto& [number, holders] = claim.mapped();
  const FapId fapId = dataSet.key().fapId;
  const Acl::AclType type = PolicyMap::aclTypeOf(dataSet.key().aclPolicyKey.matchOption);
  const auto first = dataSet.data().begin()->value;
  const auto fap = first->fapInfo(fapId);
  if (!fap || fap->aclNum() != number) return;

  const auto noted = keptSteering_.find({fapId, type, number});
  if (noted != keptSteering_.end() && steersAsNoted(aacd_, fapId, *first, noted->second)) return;

  for (const auto& [db, data] : dataSet.data()) data->fapInfo(fapId)->aclNumIs(0);
  bool renumbered = true;
  for (const auto& [db, data] : dataSet.data()) {
    renumbered = renumbered && data->fapInfo(fapId)->setAclNum() == success;
  }
  if (!renumbered) {
    TRACE(5, " ", dataSet.key().aclPolicyKey, " keeps the number ", number, " on fap ", fapId,
          ": none is free");
    if (fap->aclNum()) fap->clearAclNum();
    for (const auto& [db, data] : dataSet.data()) data->fapInfo(fapId)->aclNumIs(number);
    return;
  }
  TRACE(5, " ", dataSet.key().aclPolicyKey, " leaves the number ", number, " on fap ", fapId,
        " to the policy that had it, for ", fap->aclNum());
  aacd_->warmStartHolds()->keepAgain(numberPoolOf(fapId, type), number, holders);
}

}  // namespace Hardware::Vorn::AradAcl
