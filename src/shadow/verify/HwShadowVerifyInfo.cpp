/*
 * Compiles an ACL's rules into key and action images and holds them against the shadow at the
 * places the entry replies name. Construction drives it all: for each FAP, compareFap collects the
 * replies, compileRules rebuilds the images and compareRules checks them block by block. The
 * images are members shared by these steps and belong to one FAP at a time, so compileRules must
 * run before compareRules for the same FAP. The first mismatch ends the work and is kept as fail
 * info for printing.
 */
#include "shadow/verify/HwShadowVerifyInfo.h"

#include <cstring>

#include "chip/cmdring/CommonUtils.h"
#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

const Mox::OperationRegistration operations[] = {
    {"compileRules", &HwShadowVerifyInfo::compileRules},
    {"printFailInfo", &HwShadowVerifyInfo::printFailInfo},
    {"destroy", &HwShadowVerifyInfo::destroy},
};

/// Whether `memory` holds `count` elements of the image from `position` on.
template <class T>
bool holds(const void* memory, const std::vector<T>& image, U32 position, U32 count) {
  // The range is tested first so that memcmp can't read behind the image. With 10 elements,
  // position 8 and count 3, 11 exceeds 10 and the block counts as different.
  return position + count <= image.size() &&
         std::memcmp(memory, image.data() + position, count * sizeof(T)) == 0;
}

std::string rowText(const EntryRows::Row& row) {
  return Mox::format("%08x %08x %08x %08x %08x %08x", row[0], row[1], row[2], row[3], row[4],
                     row[5]);
}

}  // namespace

HwShadowVerifyInfo::HwShadowVerifyInfo(Mox::Ptr<AradAclData> aad, Scope scope)
    : aad_(std::move(aad)), scope_(scope) {
  handleInitialized();
}

HwShadowVerifyInfo::~HwShadowVerifyInfo() { destroy(); }

void HwShadowVerifyInfo::handleInitialized() {
  for (const auto& [fapId, fap] : aad_->fapInfo()) {
    // A FAP left out here does not keep initialized from becoming true; a failed comparison does,
    // by returning early.
    if (scope_ == Scope::installedKeys && fap->state() != entriesInstalled) continue;
    if (!compareFap(*fap)) return;
  }
  initializedIs(true);
}

bool HwShadowVerifyInfo::compareFap(const FapInfo& fap) {
  std::vector<Mox::Ptr<Reply>> replies;
  // Shared entries have one reply for the FAP, otherwise each interface has its own copy of the
  // rules. All copies are compared with the same images.
  if (aad_->isFapEntriesShared()) {
    replies.push_back(fap.rep());
  } else {
    for (const auto& [port, intfInfo] : fap.intfInfo()) replies.push_back(intfInfo->rep());
  }
  const auto holdsEntries = [](const Mox::Ptr<Reply>& rep) { return rep && rep->entries(); };
  // Checked before compiling because compareRules asserts on missing entries. This failure clears
  // matched but records no fail info, as there is no block to point at. An empty list passes, and
  // then nothing is compared.
  if (!std::ranges::all_of(replies, holdsEntries)) {
    TRACE(0, " acl name ", aad_->name(), " has no entries on fap ", fap.fapId());
    matchedIs(false);
    return false;
  }

  // Routed ACLs are compiled with the null port value, others with the ACL number they have on
  // this FAP.
  compileRules(aad_->isRacl() ? nullFapPortId : fap.aclNum(), fap.fapId());
  return std::ranges::all_of(replies,
                             [&](const auto& rep) { return compareRules(rep, fap.fapId()); });
}

void HwShadowVerifyInfo::compileRules(U16 intfval, FapId fap) {
  TRACE(5, " acl name ", aad_->name(), ", type ", aad_->type(), " intfval ", intfval);
  ASSERT(aad()->nofRules());
  const auto& aacd = aad_->aacd();
  const auto dbInfo = aacd->getDbInfo(aad_->dbType(), fap);
  ASSERT(dbInfo);
  // A double-wide entry takes two key banks and four action banks, a single one takes one and two.
  const U8 lastBank = dbInfo->doubleWide() ? secondBank : firstBank;
  const U8 lastActBank = dbInfo->doubleWide() ? fourthActBank : secondActBank;
  const ChipType chipType = getChipTypeHelper(aacd->hwVornStatus(), fap);

  // Drops the images of the previous FAP, since the ones below are appended rule by rule.
  tcamEntries_.clear();
  tcamActionEntries_.clear();
  for (U32 ruleId = 0; ruleId < aad_->nofRules(); ++ruleId) {
    const auto rule = aad_->ruleInfo(ruleId);
    ASSERT(rule && rule->action());
    const auto key = rule->createKey(fap, false);
    aad_->compileRuleKey(key, intfval, fap);
    key->encode();
    // Banks are numbered from 1 here, while encodeRows and the action words count their parts from
    // 0.
    for (U8 bank = firstBank; bank <= lastBank; ++bank) {
      tcamEntries_[bank].push_back(
          encodeRows(*key, bank - firstBank, chipType, dbInfo->keySize(), /*valid=*/true));
    }

    // The action images then stay empty, so compareActions has nothing to go through and succeeds.
    if (scope_ == Scope::installedKeys) continue;
    const auto words = rule->action()->buildAction(aacd, fap).words();
    for (U8 bank = firstActBank; bank <= lastActBank; ++bank) {
      tcamActionEntries_[bank].push_back(words[bank - firstActBank]);
    }
  }
}

bool HwShadowVerifyInfo::compareRules(const Mox::Ptr<Reply>& rep, FapId fap) {
  TRACE(5, " acl name ", aad_->name(), ", type ", aad_->type());
  const auto hwShadow = aad_->hwShadow();
  ASSERT(aad()->nofRules());
  ASSERT(rep->entries());
  ASSERT_AS("et", rep->entries()->entrys() > 0);
  ASSERT(hwShadow);
  ASSERT_AS("sharedHwShadow", aad_->aacd()->sharedHwShadow());
  ASSERT_AS("hwShadow->magic() == hwShadow->hwShadowMagic()",
            hwShadow->magic() == HwShadow::hwShadowMagic);

  // Runs on across the blocks: with blocks of 5 and 3 entries, the second starts at rule 5. The
  // blocks must therefore come in the order of the rules.
  U32 position = 0;
  for (const auto& [place, block] : rep->entries()->entry()) {
    if (!compareKeys(fap, *block, position) || !compareActions(fap, *block, position)) {
      printFailInfo();
      return false;
    }
    position += block->nofEntries();
  }

  // Entries times key banks, so 8 entries of a double-wide ACL give 16. It must not be 0, or a
  // match would be claimed without any comparison.
  const size_t comparedEntries = position * tcamEntries_.size();
  ASSERT(comparedEntries);
  matchedIs(true);
  TRACE(5, "   numEntriesCompared ", comparedEntries, " numActionsCompared ",
        position * tcamActionEntries_.size());
  return true;
}

bool HwShadowVerifyInfo::compareKeys(FapId fap, const EntryBlock& block, U32 position) {
  for (const auto& [index, image] : tcamEntries_) {
    // The second key bank lies right behind the first: for a block in bank 4, index 2 is bank 5.
    const U8 bank = block.bankNo() + index - firstBank;
    const U8* rows = aad_->hwShadow()->bankHwPtr(fap, bank, rowsPerTcamEntry * block.offset());
    if (holds(rows, image, position, block.nofEntries())) continue;

    MatchFailInfo& fail = recordMismatch(fap, block);
    // Replaces the block's own bank, set by recordMismatch, with the one that differs.
    fail.bankIs(bank);
    // Kept in rows, unlike position, which counts rules.
    fail.tcamEntriesOffsetIs(rowsPerTcamEntry * position);
    fail.tcamEntriesBankIs(index);
    TRACE(0, " entries compare Failed! ");
    return false;
  }
  return true;
}

bool HwShadowVerifyInfo::compareActions(FapId fap, const EntryBlock& block, U32 position) {
  for (const auto& [index, image] : tcamActionEntries_) {
    // Each bank has its own run of actionBanksPerBank action banks, so a double-wide entry's third
    // and fourth continue into those of the next bank. The offset is not scaled, as an entry has
    // one word in each.
    const U32 actionBank = actionBanksPerBank * block.bankNo() + index - firstActBank;
    const U32* words = aad_->hwShadow()->actionBankHwPtr(fap, actionBank, block.offset());
    if (holds(words, image, position, block.nofEntries())) continue;

    MatchFailInfo& fail = recordMismatch(fap, block);
    fail.tcamActionsOffsetIs(position);
    fail.tcamActionsBankIs(index);
    fail.actBankIs(index);
    TRACE(0, " action compare Failed! ");
    return false;
  }
  return true;
}

// Starts a new record with what key and action mismatches have in common. The caller fills in its
// own fields; those of the other kind stay 0, which rowDump relies on.
MatchFailInfo& HwShadowVerifyInfo::recordMismatch(FapId fap, const EntryBlock& block) {
  matchedIs(false);
  matchFailInfoIs(Mox::make<MatchFailInfo>(aad_->key()));
  matchFailInfo_->fapIs(fap);
  matchFailInfo_->bankIs(block.bankNo());
  matchFailInfo_->offsetIs(block.offset());
  matchFailInfo_->numEntriesIs(block.nofEntries());
  return *matchFailInfo_;
}

void HwShadowVerifyInfo::printFailInfo() const {
  if (!matchFailInfo_) return;
  const MatchFailInfo& fail = *matchFailInfo_;
  const Kyt::AclKey& key = fail.key();
  TRACE(
      0, "\nAcl rules did not match with hardware shadow:\n",
      Mox::format("Name: %s Type: %d Direction: %d Standard: %s Vlan: %d\n", key.name, key.type,
                  key.direction, key.standard ? "True" : "False", key.vlanId),
      Mox::format("Shadow: fap %d bank %d offset 0x%08x ", fail.fap(), fail.bank(), fail.offset()),
      Mox::format("action bank %d\n", fail.actBank()),
      Mox::format("aad: bank %d offset 0x%x action bank/offset %d/0x%x\n\n", fail.tcamEntriesBank(),
                  fail.tcamEntriesOffset(), fail.tcamActionsBank(), fail.tcamActionsOffset()),
      rowDump(fail));
}

std::string HwShadowVerifyInfo::rowDump(const MatchFailInfo& fail) const {
  // Bank 0 means that an action differed, so there are no key rows to show. It is tested first
  // because the map's key type only admits 1 and 2. After destroy the images are gone and the dump
  // is empty as well.
  if (fail.tcamEntriesBank() == 0 || !tcamEntries_.contains(fail.tcamEntriesBank())) return {};
  const std::vector<EntryRows>& image = tcamEntries_.at(fail.tcamEntriesBank());

  std::string text;
  for (U32 row = 0; row < rowsPerTcamEntry * fail.numEntries(); ++row) {
    // The fail offset is a multiple of the rows per entry, so the row number alone tells value
    // from mask. With two rows per entry, offset 10 and row 3 give rule 6 and its mask.
    const U32 rule = (fail.tcamEntriesOffset() + row) / rowsPerTcamEntry;
    // A block can reach beyond the compiled rules, which holds() reports as a mismatch; the dump
    // then ends at the last rule.
    if (rule >= image.size()) break;
    const EntryRows::Row& compiled = row % rowsPerTcamEntry ? image[rule].mask : image[rule].value;

    const void* place = aad_->hwShadow()->bankHwPtr(fail.fap(), fail.bank(),
                                                    rowsPerTcamEntry * fail.offset() + row);
    EntryRows::Row stored;
    std::memcpy(&stored, place, sizeof stored);
    // The compiled row comes first with the shadow's address, the stored one below it, and a star
    // marks a pair that differs.
    text += Mox::concat(place, ": ", rowText(compiled), "\n            ", rowText(stored),
                        stored == compiled ? "\n" : " *\n");
  }
  return text;
}

// Frees just the images; matched and the fail info stay readable afterwards. Calling it again does
// no harm, and the destructor does so.
void HwShadowVerifyInfo::destroy() {
  TRACE(5);
  tcamEntries_.clear();
  tcamActionEntries_.clear();
}

}  // namespace Hardware::Vorn::AradAcl
