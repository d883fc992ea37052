// Whether the shadow holds only what is left once every ACL has gone.

#include <cstring>

#include "acl/AradAclSm.h"
#include "acl/EthIntfCodef.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "compile/L4OpsTable.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "shadow/TcamImages.h"
#include "sysace/VornAclLoopProtectHelper.h"
#include "trace/Trace.h"

// Looks for anything an ACL has left behind, in the shadow's records, port and VLAN tables and
// TCAM banks, and in the agent's own restart state. The checks are const members of AradAclSm that
// other code can reach by name through the operations table. They don't depend on one another and
// can run in any order. Those that return a verdict trace what they found and stop at the first
// leftover, so one run may not show everything that remains.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

const Mox::OperationRegistration operations[] = {
    {"hwShadowCleanedUp", &AradAclSm::hwShadowCleanedUp},
    {"hwShadowTcamCleanedUp", &AradAclSm::hwShadowTcamCleanedUp},
    {"handleVerifyHwShadowActionBankInit", &AradAclSm::handleVerifyHwShadowActionBankInit},
    {"verifyL4Ops", &AradAclSm::verifyL4Ops},
    {"ethIntfCodefInSaneState", &AradAclSm::ethIntfCodefInSaneState},
};

/// The bits of an out-port key-generation variable that hold ACL numbers.
constexpr U32 egressAclNumbers = 0xFFF;

// Entry offsets appear only for FAPs where they are nonzero, so a record without offsets or
// changed states gives just the first line.
std::string describeLeftover(const AclInfo& record) {
  std::string text =
      Mox::concat("aclInfo, direction, vlanid: ", std::string_view(record.name), ", ",
                  static_cast<Acl::AclDirection>(record.direction), ", ", record.vlanId);
  for (U32 fap = 0; fap < maxFaps; ++fap) {
    if (record.entryOffset[fap] == 0) continue;
    text += Mox::concat("\naclInfo->entryOffset[ ", fap, " ]: ", record.entryOffset[fap]);
  }
  // The loop-protect ACL has its state listed for each FAP, even when it is aclinfo_init; for
  // other ACLs that state means nothing is left and is passed over.
  const bool loopProtect = std::string_view(record.name) == AradAclCommonData::loopProtectName;
  for (U32 fap = 0; fap < maxFaps; ++fap) {
    if (!loopProtect && record.aclState[fap] == aclinfo_init) continue;
    text += Mox::concat(loopProtect ? "\nLoopProtect: aclInfo->aclState[" : "\naclInfo->aclState[ ",
                        fap, " ]: ", Mox::number(record.aclState[fap]));
  }
  return text;
}

bool portsCleanedUp(const HwShadow& shadow, FapId fap) {
  // The CPU port keeps its number.
  for (U32 port = cpuFapPortId + 1; port < ShadowFormat::frontPorts; ++port) {
    // The ingress variable must be zero as a whole, while of the egress one only the ACL number
    // bits count.
    if (const U64 ipkgv = shadow.ipkgv(fap, port)) {
      TRACE(0, " ipkgv not cleaned up for fap ", fap, " fapPort= ", port, " value=0x",
            Mox::Hex{ipkgv});
      return false;
    }
    // The mask drops bits that don't belong to an ACL: 0x5000 gives 0 and passes, 0x5003 gives 3
    // and fails. The trace shows the masked value, not the whole variable.
    if (const U32 opkgv = shadow.egressPmfData(fap, port) & egressAclNumbers) {
      TRACE(0, " opkgv not cleaned up for fap ", fap, " fapPort= ", port, " value=0x",
            Mox::Hex{opkgv});
      return false;
    }
  }
  return true;
}

bool vlansCleanedUp(const HwShadow& shadow, FapId fap) {
  // VLAN 0 is not looked at.
  for (U32 vlan = 1; vlan < ShadowFormat::vlans; ++vlan) {
    const U32 vsiConfig = shadow.vsiConfig(fap, vlan);
    // Compares just the profile bits; whatever else the word holds may stay without making the
    // VLAN count as in use.
    if ((vsiConfig & VsiProfile::max) == VsiProfile::null) continue;
    TRACE(0, " vsiconfig not cleaned up for fap ", fap, " vlan=", vlan, " value=0x",
          Mox::Hex{vsiConfig});
    return false;
  }
  return true;
}

// Copies the bytes instead of casting the pointer, so the place needs no particular alignment. The
// caller must pass a place with a whole EntryRows behind it.
EntryRows rowsAt(const U8* place) {
  EntryRows rows;
  std::memcpy(&rows, place, sizeof rows);
  return rows;
}

std::string hexText(const EntryRows& rows) {
  std::string text;
  for (const EntryRows::Row& row : {rows.value, rows.mask}) {
    for (U32 word : row) text += Mox::format("%08x ", word);
  }
  return text;
}

}  // namespace

bool AradAclSm::hwShadowCleanedUp() const {
  const HwShadow& shadow = *aacd()->hwShadow();
  // While loop protection is on, its own ACL rightly stays in the shadow, so one record is
  // expected then and none otherwise. A null helper counts as off.
  const U32 expectedAcls = loopProtectHelper() && loopProtectHelper()->status() ? 1 : 0;
  if (shadow.numAcls() != expectedAcls) {
    TRACE(0, " HwShadow numAcls = ", shadow.numAcls());
    // Record indices start at 1 and lastAcl is included. Records of other features count in
    // numAcls but are not described here.
    for (U32 index = 1; index <= shadow.lastAcl(); ++index) {
      const AclInfo& record = *shadow.aclInfoPtr(index);
      if (record.feature == Mox::number(featureAcl)) TRACE(0, " ", describeLeftover(record));
    }
    return false;
  }
  for (FapId fap : attachedCoprocessor()->fapmask()) {
    // Until a FAP has been inserted its tables have no format, and nothing in them.
    if (shadow.fapType(fap) == FapType::unknown) continue;
    if (!portsCleanedUp(shadow, fap) || !vlansCleanedUp(shadow, fap)) return false;
  }
  return true;
}

bool AradAclSm::hwShadowTcamCleanedUp() const {
  TRACE(0);
  using AradTcam::DbKeySize;
  const HwShadow& shadow = *aacd()->hwShadow();
  for (U16 fap = 0; fap < shadow.maxFapsInSystem(); ++fap) {
    const ChipType chipType = getChipTypeHelper(hwVornStatus(), fap);
    // An entry counts as invalidated if it equals one of these four images: the shadow's own for
    // this FAP type, the 160-bit one, or either part of the 320-bit one. The images depend on the
    // chip, so they are built again for each FAP.
    const EntryRows invalid[] = {
        rowsAt(shadow.invalidTcamEntryPtr(invalidKeyImage(shadow.fapType(fap)), 0)),
        invalidRows(chipType, DbKeySize::bits160), invalidRows(chipType, DbKeySize::bits320, 0),
        invalidRows(chipType, DbKeySize::bits320, 1)};

    for (const BankInUse& bank : largeBanksInUse(fap)) {
      for (U32 offset = 0; offset < bank.entries; ++offset) {
        // The offset counts entries but the shadow is addressed in rows, hence the factor.
        const EntryRows rows =
            rowsAt(shadow.bankHwPtr(fap, bank.bankNo, rowsPerTcamEntry * offset));
        if (std::ranges::find(invalid, rows) != std::end(invalid)) continue;
        TRACE(0, " Tcam Bank not invalidated properly for ", " fap ", fap, " bank ", bank.bankNo,
              " value=0x", hexText(rows));
        return false;
      }
    }
  }
  return true;
}

// Checks the part of a bank's action words behind the first numEntries, which must hold the
// invalid action of the given database.
VornAclStatus AradAclSm::handleVerifyHwShadowActionBankInit(U8 bankNo, FapId fap, U16 numEntries,
                                                            AradTcam::Database dbType) const {
  TRACE(5);
  const auto tcam = VornAclTcamIface::tcamIface()->getFapTcamByTcamType(fap, INTERNAL_BANK);
  // A full bank, where numEntries equals the bank size, is accepted. Refusing larger values keeps
  // the subtraction below from wrapping.
  if (!tcam || bankNo >= tcam->numBanks() || numEntries > tcam->bankSize(bankNo)) {
    TRACE(0, " Fap ", fap, " Bank ", bankNo, " has no entry ", numEntries);
    return failure;
  }
  // For example, a bank of 2048 entries with 2000 given leaves 48 words to compare in each action
  // bank.
  const U32 words = tcam->bankSize(bankNo) - numEntries;
  if (words == 0) return success;

  const InvalidActionPair images = invalidActionPair(*aacd(), fap, dbType);
  for (U32 i = 0; i < actionBanksPerBank; ++i) {
    const U32* stored = tcam->shadowTcamActionPtr(actionBanksPerBank * bankNo + i, numEntries);
    // The shadow is read from numEntries on, but the invalid image from its first word.
    if (std::equal(stored, stored + words,
                   aacd()->hwShadow()->invalidActionBankPtr(images[i], 0))) {
      continue;
    }
    TRACE(0, " Fap ", fap, " Bank ", bankNo,
          "Direction : ", getDbDirection(dbType) == DbDirection::egress ? "Egress" : "Ingress",
          " TcamAction Bank", i + 1, " not initailised");
    return failure;
  }
  return success;
}

// Gives no verdict: it traces each row the agent holds, with the agent's value before the shadow's
// and a star where they differ.
void AradAclSm::verifyL4Ops() const {
  for (const auto& [rowNo, row] : aacd()->l4Values()->row()) {
    const U64 value = row->l4Range().value;
    const U64 stored = *aacd()->hwShadow()->l4OpsPtr(rowNo);
    TRACE(0, " Row ", rowNo, ": ", value, "/", stored, value == stored ? "" : " *");
  }
}

// Sane means that no interface is left waiting in the restart information.
bool AradAclSm::ethIntfCodefInSaneState() const {
  TRACE(0);
  const U32 waiting = aacd()->ethIntfCodefSsoInfo()->intfs();
  if (waiting != 0) TRACE(0, " ethIntfCodefSsoInfo->intfs: ", waiting);
  return waiting == 0;
}

}  // namespace Hardware::Vorn::AradAcl
