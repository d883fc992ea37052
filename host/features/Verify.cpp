// `verify`: the agent's own checks, and chip memory against the shadow.
//
// Only the agent knows the shadow's layout. So the host has it copy the whole shadow to the chips,
// looks at what that changes, and undoes it.

#include <map>

#include "host/Switch.h"
#include "sim/System.h"

namespace Host {
namespace {

using Sim::Chip;
using Sim::Table;

/// The memories of one chip, but for the hit bits, which the shadow does not have.
class Snapshot {
 public:
  explicit Snapshot(Chip& chip) : chip_(chip) {
    for (Table table : Mox::enumerators<Table>()) {
      if (table == Table::hit || table == Table::smallHit || !chip.entries(table)) continue;
      const std::span<const U32> words = live(table);
      tables_[table].assign(words.begin(), words.end());
    }
  }

  /// Puts back what has changed since, and describes the first change that bears on traffic.
  std::string undoChanges() {
    const std::set<Place> validAfter = validEntries();
    std::vector<std::pair<Table, U32>> changes;
    for (const auto& [table, before] : tables_) {
      if (std::ranges::equal(before, live(table))) continue;
      const size_t width = before.size() / chip_.entries(table);
      for (U32 index = 0; index < chip_.entries(table); ++index) {
        const auto old = std::span(before).subspan(index * width, width);
        if (std::ranges::equal(old, chip_.entry(table, index))) continue;
        if (undo(table, index, old)) changes.emplace_back(table, index);
      }
    }
    const std::set<Place> validBefore = changes.empty() ? validAfter : validEntries();
    for (const auto& [table, index] : changes) {
      const std::optional<Place> place = placeOf(table, index);
      if (!place) return Mox::concat("entry ", index, " of table ", table);
      if (validBefore.contains(*place) || validAfter.contains(*place)) {
        return Mox::concat(table == Table::tcam ? "the key" : "the action", " of entry ",
                           place->second, " in bank ", place->first);
      }
    }
    return {};
  }

 private:
  /// A TCAM entry's bank and offset.
  using Place = std::pair<U32, U32>;

  std::span<const U32> live(Table table) const {
    const std::span<const U32> first = chip_.entry(table, 0);
    return {first.data(), first.size() * chip_.entries(table)};
  }

  /// Puts a changed entry back, and says whether the change meant anything.
  bool undo(Table table, U32 index, std::span<const U32> old) {
    const auto copied = portSettings(table, index);
    // The agent writes an egress port's entry only once there is something to say about the port.
    // Lifting a block writes it to the chip alone, with filters that the cold shadow has off.
    constexpr U32 sameIntfFiltersLsb = 61, sameIntfFiltersBits = 2;
    const bool exact = table == Table::egressPort && std::ranges::any_of(old, std::identity()) &&
                       chip_.field(table, index, sameIntfFiltersLsb, sameIntfFiltersBits) != 0;
    chip_.entryIs(table, index, old);
    return !copied || exact || copied != portSettings(table, index);
  }

  /// What an entry of a port table sets; nothing for other tables. The agent's single writes to the
  /// ingress table also fill in the mapped port, which nothing reads and the shadow does not keep.
  std::optional<std::pair<U64, U32>> portSettings(Table table, U32 index) const {
    constexpr U32 unlimitedMtu = 16383;
    if (table == Table::keyGenVar || table == Table::pmfPort) {
      return std::pair(chip_.keyGenVar(index), chip_.pmfProfile(index));
    }
    if (table != Table::egressPort) return std::nullopt;
    return std::pair(chip_.pmfData(index), chip_.mtu(index) ? chip_.mtu(index) : unlimitedMtu);
  }

  std::set<Place> validEntries() const {
    std::set<Place> valid;
    for (U32 bank = 0; bank < chip_.banks(); ++bank) {
      for (U32 offset = 0; offset < chip_.bankSize(bank); ++offset) {
        if (chip_.entryValid(bank, offset)) valid.emplace(bank, offset);
      }
    }
    return valid;
  }

  /// The TCAM entry that a line or an action word belongs to.
  std::optional<Place> placeOf(Table table, U32 index) const {
    const U32 large = chip_.largeBankSize();
    switch (table) {
      case Table::tcam:
        return Place{index / 2 / large, index / 2 % large};
      case Table::action:
        return Place{index / large / 2, index % large};
      case Table::smallAction:
        return Place{Chip::largeBanks + index / Chip::smallBankSize / 2,
                     index % Chip::smallBankSize};
      default:
        return std::nullopt;
    }
  }

  Chip& chip_;
  std::map<Table, std::vector<U32>> tables_;
};

void verify(Switch& sw) {
  sw.settle();
  if (const std::string complaint = sw.invoke("verify"); !complaint.empty()) {
    throw RequestError(complaint);
  }

  std::map<Mox::Name, Snapshot> snapshots;
  for (const auto& [name, fapId] : sw.sim().status()->fapId()) {
    if (sw.spec().chips[fapId].present) snapshots.try_emplace(name, sw.sim().chip(fapId));
  }
  sw.invoke("copyShadowToChips");
  sw.settle();

  std::string differences;
  for (auto& [name, snapshot] : snapshots) {
    const std::string difference = snapshot.undoChanges();
    if (difference.empty()) continue;
    differences += Mox::concat(differences.empty() ? "" : "; ", name,
                               " differs from the shadow in ", difference);
  }
  if (!differences.empty()) throw RequestError(differences);
}

const ActionOp verifyOp("verify", [](Request& request) -> Action {
  return [&sw = request.sw](Json&) { verify(sw); };
});

}  // namespace
}  // namespace Host
