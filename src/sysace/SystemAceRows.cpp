/*
 * Brings rows of the ingress and egress system ACEs to the chip. A list of rows is taken one by
 * one, and each row meets three choices in order: it is already held, it joins `collected_`, or it
 * is written to the system bank at once. Egress entries skip these choices and are written
 * directly.
 */
#include "sysace/SystemAceRows.h"

#include "chip/cmdring/CommonUtils.h"
#include "common/AradAclCommonData.h"
#include "model/Constants.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclSystemAce");

using namespace SystemAceRows;

Mox::Ptr<TcamHwAction> makeAction(AradTcam::Database db, U32 snoop, U32 trap,
                                  bool vsiOverrideWithFapPortId, U8 policerIdentifier) {
  TRACE(8, " snoop=0x", Mox::Hex{snoop}, " trap=0x", Mox::Hex{trap});
  if (snoop != 0) ASSERT(policerIdentifier != 0);
  auto action = TcamHwAction::createTrapSnoopAction(
      db, TcamHwActionConstants::sysaclTrapStrength, trap,
      TcamHwActionConstants::sysaclSnoopStrength, snoop, vsiOverrideWithFapPortId);
  if (policerIdentifier != 0) {
    ASSERT(vsiOverrideWithFapPortId == false);
    action->fieldIs(A::policerEnable, 1);
    action->fieldIs(A::policerId, policerIdentifier);
  }
  return action;
}

void AradSystemAceSm::write(const Fapmask& fapmask, bool valid, const char* what,
                            std::initializer_list<Row> rows) {
  // Lists the places for the trace: rows 9 and 10 give "9, 10".
  const auto numbers = [rows] {
    std::string text;
    for (const Row& row : rows) {
      text += Mox::concat(text.empty() ? "" : ", ", Mox::number(row.entryNo));
    }
    return text;
  };
  TRACE(8, " ", what, numbers());
  for (const Row& row : rows) write(fapmask, valid, row);
}

void AradSystemAceSm::write(const Fapmask& fapmask, bool valid, const Row& row) {
  const U16 entryNo = Mox::number(row.entryNo);
  // This comes before collecting, so a row that is held in the wanted state is only reported
  // through `entryHeld`, and is neither collected nor written.
  if (sparingHeld_ && fixedEntryHeld(aacd(), systemAclBank, entryNo, row.entry, fapmask, valid)) {
    TRACE(8, " entry ", entryNo, " is held already");
    entryHeld(entryNo, valid);
    return;
  }
  if (collecting_) {
    // What an entry is written last is what it holds.
    std::erase_if(collected_, [&](const Collected& earlier) {
      // Entry 7 collected for two masks stays as two records, while a second row 7 for the same
      // mask replaces the first and goes to the end. `valid` is not compared, so a removal also
      // replaces an earlier addition.
      return earlier.row.entryNo == row.entryNo && earlier.fapmask == fapmask;
    });
    return collected_.push_back({fapmask, valid, keysMove_, row});
  }
  writeFixedEntry(aacd(), cmdRingConfig(), systemAclBank, Mox::number(row.entryNo), row.entry,
                  fapmask, valid);
}

// Can only add or replace an entry, since `valid` is fixed to true. Key and action must both
// belong to the egress system database.
void AradSystemAceSm::writeEgress(const Fapmask& fapmask, EgressSystemAceEntryNo entryNo,
                                  std::vector<KeyMatch> key,
                                  std::initializer_list<FieldValue> action) {
  writeFixedEntry(aacd(), cmdRingConfig(), egressSystemAclBank, Mox::number(entryNo),
                  {dbEgressSystem, std::move(key), actionWith(dbEgressSystem, action)}, fapmask,
                  true);
}

KeyMatch AradSystemAceSm::toReceiveFec() const {
  return {Q::destination, receiveFecIndexForFap(aacd())};
}

KeyMatch AradSystemAceSm::toReceiveL2Fec() const {
  return {Q::destination, receiveL2FecIndexForFap(aacd())};
}

}  // namespace Hardware::Vorn::AradAcl
