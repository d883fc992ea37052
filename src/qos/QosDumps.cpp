// Which class has which TCAM entries, for the command line.

#include <algorithm>

#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "diag/AclReport.h"
#include "entries/FapInfo.h"
#include "entrymgr/Entries.h"
#include "qos/AradQosClassAclData.h"
#include "qos/Policers.h"
#include "qos/QosHelperBase.h"
#include "runtime/Posix.h"
#include "trace/Trace.h"
#include "vorn/TcamDbInfo.h"

// Writes to a socket which rules and TCAM entries the classes of the QoS policy maps take on a
// FAP. One view goes from maps to entries: it walks the class ACLs, builds a row per class from
// the class's per-FAP record, and prints a block for each ACL with rows. The other goes from a
// bank and offset to the owning rule, then prints its class and the action fields decoded from the
// entry. It also compares the asked place with the class's own records, so the two sources check
// each other.
TRACE_FACILITY("VornAclQos");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::TcamAction;

constexpr size_t ruleWidth = 76;
// Headings and class rows share this format so that their columns line up. The widths are
// minimums: a longer class name pushes the rest of its row to the right.
constexpr auto rowFormat = "%-24s | %-15s | %-20s\n";

template <class... Args>
void print(int socket, const char* format, const Args&... args) {
  Runtime::writeAll(socket, Mox::format(format, args...));
}

void printRule(int socket, char stroke) {
  Runtime::writeAll(socket, std::string(ruleWidth, stroke) + "\n");
}

U16 bankSize(FapId fapId, U8 bankNo) {
  return VornAclTcamIface::tcamIface()->getBankSize(fapId, bankNo);
}

// Without layout information for the FAP, entries are treated as taking a single bank.
bool doubleWide(const AradAclData& aad, FapId fapId) {
  const auto dbInfo = aad.aacd()->getDbInfo(aad.dbType(), fapId);
  return dbInfo && dbInfo->doubleWide();
}

// The classes of one class ACL

struct ClassRows {
  /// By the class's first rule.
  std::map<U32, std::string> text;
  // Kept across the ACLs to decide whether the footnote explaining the asterisk is printed.
  bool anyScattered = false;
};

// A paired entry takes a bank and the next one. Bank 4, offsets 10 to 12, shows as 4/10 - 4/12
// when single and as 4,5/10 - 4,5/12 when paired, padding aside.
std::string tcamRange(Entry first, Entry last, bool paired, const char* marker) {
  const U32 firstBank = first.bankNo;
  const U32 lastBank = last.bankNo;
  if (!paired) {
    return Mox::format("%2d/%-4d - %2d/%d %s ", firstBank, first.offset, lastBank, last.offset,
                       marker);
  }
  return Mox::format("%2d,%d/%-4d - %2d,%d/%d %s ", firstBank, firstBank + 1, first.offset,
                     lastBank, lastBank + 1, last.offset, marker);
}

// An invalid rule index selects all classes; otherwise the class whose range holds the rule is
// kept, so rule 6 keeps a class with rules 4 to 8 and drops one with 9 to 12. Classes without
// state on the FAP are left out.
ClassRows classRows(const AradQosClassAclData& aad, FapId fapId, RuleIndex ruleIndex) {
  ClassRows rows;
  for (const auto& [classKey, aqpc] : aad.aqpcData()) {
    const auto onFap = aqpc->aqpcFapInfo(fapId);
    const U32 start = aqpc->startRuleId();
    const U32 end = aqpc->endRuleId();
    if (!onFap || (ruleIndex != RuleIndex::invalid && (ruleIndex < start || ruleIndex > end))) {
      continue;
    }
    const bool contiguous = aqpc->contiguousTcamEntries(fapId);
    rows.anyScattered |= !contiguous;
    // Keying by the first rule lists classes in rule order instead of class-key order. Just the
    // two end entries are looked up, because those between may not have been recorded.
    rows.text[start] =
        Mox::format(rowFormat, classKey.cmapName, Mox::format("%5d - %-5d", start, end),
                    tcamRange(onFap->tcamEntry(start), onFap->tcamEntry(end),
                              doubleWide(aad, fapId), contiguous ? "" : "*"));
  }
  return rows;
}

void printRuleEntry(int socket, const AradAclData& aad, FapId fapId, RuleIndex ruleIndex) {
  const Entry entry = aad.getTcamEntryForRuleId(fapId, 0, ruleIndex);
  if (entry.offset > bankSize(fapId, entry.bankNo)) {
    print(socket, "Rule Index: %d, HW TCAM entry: Not found \n", ruleIndex.value());
  } else {
    print(socket, "Rule Index: %d, HW TCAM entry: %d/%d \n", ruleIndex.value(), U32{entry.bankNo},
          entry.offset);
  }
}

void printBlock(int socket, const AradQosClassAclData& aad, FapId fapId, RuleIndex ruleIndex,
                const ClassRows& rows) {
  const auto& [pmapKey, type] = aad.aradAclQosKey();
  const auto fap = aad.fapInfo(fapId);
  print(socket, "Policy Map: %s, Policy Type: %s\n", pmapKey.pmapName, type.stringValue());
  // The ACL's number on the FAP is shown as what it is applied to, and stays blank where the ACL
  // has no state there.
  print(socket, "DbType: %s, Key Type: %s, Applied to: %s \n", aad.dbType(), pmapKey.aclGroupName,
        fap ? std::to_string(fap->aclNum()) : "");
  if (ruleIndex != RuleIndex::invalid) printRuleEntry(socket, aad, fapId, ruleIndex);
  printRule(socket, '-');
  print(socket, rowFormat, "ClassMap", "RuleRange", "TcamRange (BankNos/BankOffset)");
  printRule(socket, '-');
  for (const auto& [start, row] : rows.text) Runtime::writeAll(socket, row);
  printRule(socket, '=');
}

// One entry

/// An action field that is a valid bit and a value.
struct DecodedField {
  TcamAction action;
  const char* label;
  U32 shift;
};

// The low bit is the valid bit in each of these fields. Marking values follow directly, so 0x171
// shows as valid with 0xb8; indexes start one bit higher, so 0x1d shows index 7. Both counter
// actions carry the same label.
constexpr DecodedField decodedFields[] = {
    {TcamAction::trafficClass, "traffic-class", 1}, {TcamAction::dscp, "dscp-exp", 1},
    {TcamAction::policer, "policer-index", 2},      {TcamAction::counter, "counter-index", 2},
    {TcamAction::qosCounter, "counter-index", 2},
};

template <class Value>
void printItem(int socket, const char* label, const Value& value) {
  print(socket, "\t%-20s : %s\n", label, Mox::concat(value));
}

void printActions(int socket, const AradAclData& aad, FapId fapId, Entry entry) {
  const AradAclCommonData& aacd = *aad.aacd();
  for (TcamAction action : aacd.getDbInfo(aad.dbType(), fapId)->action().keys()) {
    const S64 value = aacd.getTcamEntryActionValue(fapId, entry, aad.dbType(), action);
    print(socket, "\t%-20s : 0x%llx\n", action, value);
    // Actions missing from the table are shown by their raw value alone, since their bit layout is
    // not described here.
    const auto* field = std::ranges::find(decodedFields, action, &DecodedField::action);
    if (field == std::end(decodedFields)) continue;
    print(socket, "\t   %-17s : %d\n", "valid", value & 1);
    print(socket, "\t   %-17s : 0x%llx\n", field->label, value >> field->shift);
  }
}

/// Where the class's own records put the rule; nothing when they do not say.
std::optional<Entry> recordedEntry(const AradQosPolicerClassData& aqpc, FapId fapId,
                                   RuleIndex ruleIndex) {
  const auto onFap = aqpc.aqpcFapInfo(fapId);
  if (!onFap) return std::nullopt;
  // A recorded entry is taken as it stands. Otherwise the place is worked out from the class's
  // first entry, which works only if its entries follow one another.
  if (onFap->tcamEntry().contains(ruleIndex)) return onFap->tcamEntry(ruleIndex);
  if (!aqpc.contiguousTcamEntries(fapId)) return std::nullopt;

  Entry entry = onFap->tcamEntry(aqpc.startRuleId());
  U32 offset = entry.offset + ruleIndex - aqpc.startRuleId();
  // An offset past the end of a bank runs on into the next, each bank taking off its own size. If
  // rule 4 is at bank 2, offset 1020, and the bank has 1024 entries, rule 10 gets offset 1026,
  // which becomes bank 3, offset 2.
  for (; offset >= bankSize(fapId, entry.bankNo); entry.bankNo = entry.bankNo + 1) {
    offset -= bankSize(fapId, entry.bankNo);
  }
  entry.offset = static_cast<U16>(offset);
  return entry;
}

void printEntry(int socket, const AradQosClassAclData& aad, FapId fapId, Entry entry,
                RuleIndex ruleIndex) {
  const auto& [pmapKey, type] = aad.aradAclQosKey();
  printItem(socket, "policyMap", pmapKey.pmapName);
  printItem(socket, "aclGroup", pmapKey.aclGroupName);
  printItem(socket, "aclNumVal", aad.fapInfo(fapId)->aclNum());
  printItem(socket, "aclType", type.stringValue());
  printItem(socket, "aclTypes", type.value());
  printItem(socket, "dbType", aad.dbType());

  const auto aqpc = aad.classOfRule(ruleIndex);
  // A rule that belongs to no class still shows its policy map and ACL, but no actions.
  if (!aqpc) return;
  printItem(socket, "matchingRuleId", ruleIndex.value());
  printItem(socket, "classMap", aqpc->classDataKey().cmapName);
  printItem(socket, "startRuleId", aqpc->startRuleId());
  printActions(socket, aad, fapId, entry);

  // No line is printed when the records cannot place the rule, so silence does not prove that the
  // two places agree.
  if (const auto found = recordedEntry(*aqpc, fapId, ruleIndex); found && *found != entry) {
    print(socket, "\t%-20s : checking entry: %2d/%4d found entry: %2d/%4d \n",
          "*EntryMismatchFound", U32{entry.bankNo}, entry.offset, U32{found->bankNo},
          found->offset);
  }
}

}  // namespace

void QosHelperBase::printInfo(bool toSocket, int socket) const {
  bool first = true;
  for (const auto& [key, aad] : aradAclQosData()) {
    // The exchange passes true for the first ACL and false for those after it.
    printInfoHelper(aacd(), aad, nullptr, std::exchange(first, false), toSocket, socket);
  }
}

// An empty map name means all maps, and an invalid rule index means all rules.
void QosHelperBase::showQosMapping(int socket, FapId fapId, const Mox::Name& pmapName,
                                   RuleIndex ruleIndex) const {
  TRACE(5, " fapId ", fapId, " ruleIndex ", ruleIndex);
  TRACE(5, " pmapName ", pmapName, " restrictedToPmap ", +!pmapName.empty(), " restrictedToRuleId ",
        +(ruleIndex != RuleIndex::invalid));
  print(socket, "\n");
  printRule(socket, '=');
  bool anyScattered = false;
  for (const auto& [qosKey, aad] : aradAclQosData()) {
    if (!pmapName.empty() && qosKey.pmapKey.pmapName != pmapName) continue;
    const ClassRows rows = classRows(*aad, fapId, ruleIndex);
    // An ACL with no matching class prints nothing, not even its heading.
    if (!rows.text.empty()) printBlock(socket, *aad, fapId, ruleIndex, rows);
    anyScattered |= rows.anyScattered;
  }
  if (anyScattered) print(socket, "* - Non contiguous TCAM entries\n");
  printRule(socket, '=');
}

void QosHelperBase::showQosTcamEntryMapping(int socket, FapId fapId, S64 bankNo,
                                            S64 bankEntryOffset) const {
  print(socket, "\n");
  // The limits are checked on the wide signed values before narrowing: bank 258 cast to eight bits
  // would pass for bank 2. The bank must also exist before its size is asked for.
  if (bankNo < 0 || bankNo > VornAclBankMap::maxBank ||
      !VornAclTcamIface::tcamIface()->hasBank(fapId, static_cast<U8>(bankNo)) ||
      bankEntryOffset < 0 || bankEntryOffset >= bankSize(fapId, static_cast<U8>(bankNo))) {
    return print(socket, "Invalid bank entry \n");
  }
  const auto bank = static_cast<U8>(bankNo);
  const auto offset = static_cast<U16>(bankEntryOffset);
  // The layout belongs to each ACL's database, so the bank to look up is worked out anew for each:
  // bank 5 stays 5 for single entries and becomes 4 for double-wide ones.
  for (const auto& [qosKey, aad] : aradAclQosData()) {
    // An entry that takes two banks is known by the first.
    const Entry entry{doubleWide(*aad, fapId) ? bank & ~1 : bank, offset};
    const RuleIndex ruleIndex = aad->getRuleIdForTcamEntry(fapId, 0, entry);
    // The first ACL that knows the entry ends the search, so the closing message is reached only
    // when none does.
    if (ruleIndex != RuleIndex::invalid) return printEntry(socket, *aad, fapId, entry, ruleIndex);
  }
  printRule(socket, '=');
  print(socket, "Qos feature does not own this entry\n");
}

}  // namespace Hardware::Vorn::AradAcl
