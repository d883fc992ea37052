// The MLAG drop entries in the shadow, against what the rule compiles to.

#include <cstring>

#include "chip/cmdring/CommonUtils.h"
#include "common/AradAclCommonData.h"
#include "compile/TcamHwEntry.h"
#include "port/AclMlagHelper.h"
#include "port/AradAclDataMlag.h"
#include "shadow/HwShadow.h"
#include "shadow/TcamImages.h"
#include "trace/Trace.h"
#include "vorn/MlagEntries.h"

// Compares the MLAG drop entries held in the shadow with what AradAclDataMlag compiles for the
// same FAP port. An entry has two parts, key rows and two action words, which lie in different
// banks but share the index from egressMlagEntryIndex. Verification and the search for a differing
// interface both go through entryMatches, which traces what it finds different, while the plain
// dump judges nothing.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using CrpsCounters::egressMlagEntryIndex;

// The shadow counts small banks from zero, so the TCAM bank number is reduced by that of the first
// small bank.
constexpr U32 smallBank = AradAclDataMlag::mlagTcamBank - firstSmallBank;

std::string rowText(const EntryRows::Row& row) {
  return Mox::format("%08x %08x %08x %08x %08x %08x\n", row[0], row[1], row[2], row[3], row[4],
                     row[5]);
}

EntryRows storedRows(const HwShadow& shadow, const FapPortInfo& port) {
  const U32 row = rowsPerTcamEntry * egressMlagEntryIndex(port.fapPortId);
  EntryRows rows;
  // One copy fills value and mask together, so the shadow's rows must have the same layout as
  // EntryRows.
  std::memcpy(&rows, shadow.smallBankHwPtr(port.fapId, smallBank, row), sizeof rows);
  return rows;
}

bool keyMatches(AradAclDataMlag& aad, const FapPortInfo& port) {
  const auto key = aad.compileKey(port);
  // The encoding depends on the chip type, which is looked up for each FAP.
  const ChipType chipType = getChipTypeHelper(aad.aacd()->hwVornStatus(), port.fapId);
  const EntryRows compiled = encodeRows(*key, 0, chipType, key->dbInfo()->keySize(), true);
  const EntryRows stored = storedRows(*aad.hwShadow(), port);
  if (compiled == stored) return true;

  TRACE(0, "Mlag entry for fap ", port.fapId, " fapport ", port.fapPortId, " did not match ",
        " hwentry 0x", rowText(stored.value));
  TRACE(0, "\n", rowText(compiled.value), rowText(stored.value), rowText(compiled.mask),
        rowText(stored.mask));
  return false;
}

bool actionMatches(AradAclDataMlag& aad, const FapPortInfo& port) {
  const auto compiled = aad.compileAction(port);
  const auto stored = [&](U32 word) {
    // Each small bank has actionBanksPerBank action banks in a row, and the word picks one of
    // them.
    return aad.hwShadow()->smallActionBankHw(port.fapId, actionBanksPerBank * smallBank + word,
                                             egressMlagEntryIndex(port.fapPortId));
  };
  if (compiled[0] == stored(0) && compiled[1] == stored(1)) return true;

  TRACE(0, " act1 ", compiled[0], " hwshadow act1 ", stored(0));
  TRACE(0, " act2 ", compiled[1], " hwshadow act2 ", stored(1));
  TRACE(0, " fap", port.fapId, "fapport  ", port.fapPortId);
  return false;
}

// The action is not compared once the key differs, so the trace then tells nothing of it.
bool entryMatches(AradAclDataMlag& aad, const FapPortInfo& port) {
  return keyMatches(aad, port) && actionMatches(aad, port);
}

}  // namespace

// Returns success whatever the rows hold, since it only traces them.
VornAclStatus AclMlagHelper::checkHwContents() const {
  for (const FapPortInfo& port : mlagAcl().markedPorts()) {
    const EntryRows rows = storedRows(*aacd_->hwShadow(), port);
    TRACE(0, "\n( ", port.fapId, ", ", port.fapPortId, " )\n", rowText(rows.value),
          rowText(rows.mask));
  }
  return success;
}

// Stops at the first port that differs, so later ports are neither compared nor traced.
VornAclStatus AclMlagHelper::handleVerifyHwContents() const {
  TRACE(0);
  for (const FapPortInfo& port : mlagAcl().markedPorts()) {
    if (!entryMatches(mlagAcl(), port)) return failure;
  }
  return success;
}

Wevin::IntfId AclMlagHelper::differingDrop() const {
  AradAclDataMlag& aad = mlagAcl();
  for (const auto& [intf, dropping] : mlagIntf()) {
    const auto mapping = aacd_->intfMapping(intf);
    const FapPortInfo port{mapping->fapId(), mapping->fapPortId()};
    // An interface whose port is not marked counts as differing, without any compilation.
    if (!aad.fapPortBit(port) || !entryMatches(aad, port)) return intf;
  }
  return {};
}

}  // namespace Hardware::Vorn::AradAcl
