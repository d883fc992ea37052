// Putting the shadow, or a part of it, into its initial state, and checking that state.

#include <cstring>
#include <random>

#include "chip/cmdring/PortCmds.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "shadow/ShadowSums.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"
#include "vorn/SharedHwShadow.h"
#include "vorn/TcamRequests.h"

// Blanks the shadow region, fills it with images of invalid TCAM entries and actions, and lets a
// handler compare memory with freshly built copies of those images. The images are kept in the
// shadow's header and the bank clears copy from there, so they have to be in place before a bank
// is cleared. The smaller clears reset a single bank, a table or the tail of a table. Tables and
// banks are written through HwShadow's setters, which look after the sums and the closed ports and
// VLANs.
TRACE_FACILITY("VornAclHwShadow");

namespace Hardware::Vorn::AradAcl {
namespace {

using ShadowFormat::largeBankEntries, ShadowFormat::mlagBank, ShadowFormat::systemBank;

constexpr auto agentName = "VornAcl";

// One invalid key image: its slot in the header, the chip it is encoded for and how many entries
// are filled. clearInvalidTcambank and handleVerifyHwShadowInit walk the same table of these, so
// what is written and what is checked come from one build().
struct KeyImage {
  InvalidKeyImage image;
  ChipType chipType;
  U32 entries;
  const char* whenDamaged;

  std::vector<EntryRows> build() const { return doCreateInvalidTcamEntries(chipType, entries); }
};

constexpr KeyImage keyImages[] = {
    {jerichoKeyImage, ChipType::jericho, jerichoLargeBankEntries,
     " Invalid Entry Bank (Jericho) is not initialized properly."},
    {aradKeyImage, ChipType::arad, aradLargeBankEntries,
     " Invalid Entry Bank (Arad) is not initialized properly."},
};

struct ActionImage {
  InvalidActionImage image;
  const char* whenDamaged;

  std::vector<U32> build() const { return doCreateInvalidActions(image, largeBankEntries); }
};

constexpr ActionImage actionImages[] = {
    {ingressActionImage, " Invalid ingress action Bank is not initialized properly."},
    {aradEgressActionImage1, " Invalid Arad Egress action Bank1 is not initialized properly."},
    {aradEgressActionImage2, "Invalid Arad Egress action Bank2 is not initialized properly."},
    {jerichoEgressActionImage1, "Invalid Jericho Egress action Bank1 is not initialized properly."},
    {jerichoEgressActionImage2,
     " Invalid Jericho Egress action Bank2 is not initialized properly."},
};

// Compares just the expected bytes; what follows them in memory is not looked at. The memory must
// be at least that long.
template <class T>
bool startsWith(const void* memory, const std::vector<T>& expected) {
  return std::memcmp(memory, expected.data(), expected.size() * sizeof(T)) == 0;
}

/// The FAP's banks that are granted to this agent, and then the two that it always has.
std::vector<U8> ownBanks(FapId fapId, const AradTcam::GrantStatus& grantStatus) {
  std::vector<U8> banks;
  for (const auto& [key, grant] : grantStatus.grant()) {
    if (key.fapId != fapId || grant.holder != agentName) continue;
    // Bit n of an allocation stands for bank n: 0b110 yields banks 1 and 2, unless one of them is
    // a fixed bank.
    for (U8 bank = 0; bank < ShadowFormat::banks; ++bank) {
      const bool granted = grant.allocation >> bank & 1;
      // The two fixed banks are appended below, so a grant that names them must not list them a
      // second time.
      if (granted && bank != systemBank && bank != mlagBank) banks.push_back(bank);
    }
  }
  banks.insert(banks.end(), {systemBank, mlagBank});
  return banks;
}

/// Not 0, and unlike that of any other cold start.
U64 newIdentity() {
  std::random_device source;
  // 0 is drawn again, because a cold start writes 0 to mark an identity as blank.
  U64 identity = 0;
  while (!identity) identity = U64{source()} << 32 | source();
  return identity;
}

const Mox::OperationRegistration verifyInit("handleVerifyHwShadowInit",
                                            &HwShadow::handleVerifyHwShadowInit);

}  // namespace

// The magic word is 0 from the first write to the last, which tells a start that was cut short
// from a finished one. grantStatus is dereferenced and must not be null. The recorded FAP types
// are wiped too.
void HwShadow::clearAllMemoryContents(const Mox::Ptr<const AradTcam::GrantStatus>& grantStatus) {
  TRACE(0);
  magicIs(0);
  // Blank before the records, so that a death in between leaves no identity to tell of damage.
  sharedHwShadow_->identityIs(0);
  zero(kestrumInfo_->localMemory(), kestrumInfo_->kestrumMemSize());
  // Comes after zero(), which would wipe the images, and before the loop, whose bank clears copy
  // from them.
  clearInvalidTcambank();
  for (U16 fap = 0; fap < maxFapsInSystem_; ++fap) {
    allocAllBanks(fap, grantStatus);
    // No FAP's type is known yet. Its banks are cleared again when that is recorded.
    clearTcamBanks(fap, aradKeyImage, grantStatus);
  }
  clearOpkgv();
  if (sums_) {
    const U64 identity = newIdentity();
    // The magic word is still 0 here, so after a death between the two identity writes
    // damagedRegion reports nothing unless the records are the blank side.
    kestrumInfo_->doWrite(sums_->identity(), &identity, sizeof identity);
    sums_->started(sharedHwShadow_->generationPlace());
    sharedHwShadow_->identityIs(identity);
  }
  magicIs(hwShadowMagic);
}

void HwShadow::clearInvalidTcambank() {
  TRACE(5);
  for (const KeyImage& keys : keyImages) {
    // The vector from build() lives until the call returns, so its data pointer holds. The count
    // is in rows, not entries.
    invalidTcamEntryIs(keys.image, 0, keys.build().data(), rowsPerTcamEntry * keys.entries);
  }
  for (const ActionImage& actions : actionImages) {
    invalidActionBankIs(actions.image, 0, actions.build().data(), largeBankEntries);
  }
}

void HwShadow::allocAllBanks(U16 fap, const Mox::Ptr<const AradTcam::GrantStatus>& grantStatus) {
  TRACE(5, " fap ", fap);
  for (U8 bank : ownBanks(fap, *grantStatus)) sharedHwShadow_->allocDeAllocBank(fap, bank, true);
}

// The type is the slot of a key image, not a ChipType. The banks are the same ones that
// allocAllBanks takes for these grants.
void HwShadow::clearTcamBanks(U16 fap, U8 type,
                              const Mox::Ptr<const AradTcam::GrantStatus>& grantStatus) {
  TRACE(5, " type/fap ", type, "/", fap);
  for (U8 bank : ownBanks(fap, *grantStatus)) clearTcamBank(fap, type, bank);
}

void HwShadow::clearTcamBank(U16 fap, U8 type, U8 bank) {
  TRACE(5, " type/fap/bank ", type, "/", fap, "/", bank);
  // Small banks are numbered from 0 in their own table: bank firstSmallBank + 1 becomes small bank
  // 1.
  if (bank >= firstSmallBank) return clearSmallTcamBank(fap, type, bank - firstSmallBank);
  bankHwIs(fap, bank, 0, invalidTcamEntryPtr(type, 0), rowsPerTcamEntry * largeBankEntries);
}

void HwShadow::clearSmallTcamBank(U16 fap, U8 type, U8 smallBank) {
  const U32 bank = firstSmallBank + smallBank;
  TRACE(5, " type/fap/bank/mlag: ", type, "/", fap, "/", smallBank, "/", bank == mlagBank);
  // A small bank takes the leading entries of the image that also fills large banks, so the
  // verification can compare both with one image.
  smallBankHwIs(fap, smallBank, 0, invalidTcamEntryPtr(type, 0),
                rowsPerTcamEntry * smallBankEntries);
}

void HwShadow::clearTcamBankFap(U16 fap, U8 bank) {
  TRACE(5, " fap ", fap, " bank ", bank);
  if (fap != everyFap) return clearTcamBank(fap, invalidKeyImage(fapType(fap)), bank);
  // Fans out to one call per FAP, so that each gets the image for its own recorded type.
  for (U16 each = 0; each < maxFapsInSystem_; ++each) clearTcamBankFap(each, bank);
}

void HwShadow::clearTcamActionBank(U16 fap, U8 bank, AradTcam::Database database) {
  TRACE(5, " fap ", fap, " bank ", bank);
  const auto tcams = VornAclTcamIface::tcamIface();
  const auto tcam = tcams->getFapTcamByTcamType(fap, INTERNAL_BANK);
  // Without a TCAM for this FAP the actions stay as they are, and the trace is the only sign of
  // it.
  if (!tcam) {
    FAST_TRACE(0, " fap ", fap, " bank 0x", Mox::Hex{bank});
    return;
  }
  // If actionBanksPerBank is 2, bank 3 starts at action bank 6 and its second image goes to 7.
  U8 actionBank = actionBanksPerBank * bank;
  for (InvalidActionImage image : invalidActionPair(*tcams->aacd(), fap, database)) {
    // The bank's size must not exceed the largeBankEntries words that an image is filled with.
    tcam->shadowTcamActionIs(actionBank++, 0, invalidActionBankPtr(image, 0), tcam->bankSize(bank));
  }
}

void HwShadow::clearOpkgv() {
  TRACE(0);
  // The entry is rewritten for the FAP's own chip type when the port gets a setting.
  std::array<U32, sizeof(PortTableEntry) / sizeof(U32)> entry{};
  doProgramEgqPpPpct(entry.data(), ChipType::arad, PortKeyGenVar::maxMtu, /*pmfData=*/0,
                     /*multicastFilter=*/false, /*unicastFilter=*/false, /*counterCompensation=*/0);
  const std::vector table(ShadowFormat::fapPorts, entry);
  for (U32 fap = 0; fap < maxFapsInSystem_; ++fap) {
    opkgvIs(fap, 0, table.data(), ShadowFormat::fapPorts);
  }
}

void HwShadow::clearVsiLowCfg2(U16 fap, ChipType chipType) {
  TRACE(5, " fap ", fap);
  std::vector<U32> table(ShadowFormat::vlans);
  for (U16 vsi = 0; vsi < ShadowFormat::vlans; ++vsi) {
    // Each VLAN maps to itself: slot 10 is encoded with vsi 10 and the null profile.
    VsiProfileCmd::encode(reinterpret_cast<U8*>(&table[vsi]), chipType, VsiProfile::null, vsi);
  }
  vsiConfigIs(fap, 0, table.data(), ShadowFormat::vlans);
}

void HwShadow::clearProfileInfo(U16 fap, U16 firstProfile) {
  TRACE(8, " fap ", fap, " from ", firstProfile);
  // Without this the subtraction below would drop under 0 and become a huge size. With
  // firstProfile 5, profiles 0 to 4 stay and the rest are cleared.
  if (firstProfile >= ShadowFormat::meterProfiles) return;
  zero(profileInfoPtr(fap, firstProfile),
       (ShadowFormat::meterProfiles - firstProfile) * sizeof(PolicerProfileShadow));
}

// firstEntry counts map entries, not policers; one entry covers policersPerMapEntry of them.
void HwShadow::clearPolicerToProfileMap(U16 fap, U16 firstEntry) {
  TRACE(8, " fap ", fap, " from ", firstEntry);
  if (firstEntry >= ShadowFormat::policerMapEntries) return;
  zero(policerToProfileMapPtr(fap, firstEntry),
       (ShadowFormat::policerMapEntries - firstEntry) * sizeof(PolicerProfileMap));
}

// Stops at the first difference. The images are checked before the banks, because the banks are
// then compared with them. An installed rule makes its bank differ from the image, so the check
// fails once rules are written there.
VornAclStatus HwShadow::handleVerifyHwShadowInit() const {
  TRACE(0);
  for (const ActionImage& actions : actionImages) {
    if (startsWith(invalidActionBankPtr(actions.image, 0), actions.build())) continue;
    TRACE(0, actions.whenDamaged);
    return failure;
  }
  for (const KeyImage& keys : keyImages) {
    if (startsWith(invalidTcamEntryPtr(keys.image, 0), keys.build())) continue;
    TRACE(0, keys.whenDamaged);
    return failure;
  }

  for (U16 fap = 0; fap < maxFapsInSystem_; ++fap) {
    // The image follows the recorded FAP type, so a bank that was last cleared with a different
    // type's image fails unless the two images agree.
    const U8* invalid = invalidTcamEntryPtr(invalidKeyImage(fapType(fap)), 0);
    for (const BankInUse& bank : largeBanksInUse(fap)) {
      const size_t size = bank.entries * sizeof(EntryRows);
      if (std::memcmp(bankHwPtr(fap, bank.bankNo, 0), invalid, size) == 0) continue;
      TRACE(0, " fap ", fap, " bank ", bank.bankNo,
            " is not initialized properly. sizeof(bankEntry): ", size, "sizeof(hwBank) 4");
      return failure;
    }
    const U8* mlagRows = smallBankHwPtr(fap, mlagBank - firstSmallBank, 0);
    if (std::memcmp(mlagRows, invalid, smallBankEntries * sizeof(EntryRows)) != 0) {
      TRACE(0, "fap", fap, "mlag bank 13 is not initialized properly. sizeof( hwBank): 4");
      return failure;
    }
  }
  return success;
}

}  // namespace Hardware::Vorn::AradAcl
