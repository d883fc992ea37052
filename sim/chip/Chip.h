#pragma once

#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <vector>

#include "net/IntfId.h"
#include "runtime/MappedFile.h"
#include "sim/Names.h"
#include "vorn/ChipType.h"
#include "vorn/Counters.h"
#include "vorn/TcamDbInfo.h"

namespace Sim {

/// A chip's memories. Their entries are numbered as their addresses are; the large action and hit
/// banks follow each other in one table, and the small ones in another.
MOX_ENUM(Table, U8, tcam, action, smallAction, hit, smallHit, egressPort, keyGenVar, pmfPort,
         ptcPort, l4Ops, vsi, meterSelect, meterProfile, meterRawProfile, core1MeterSelect,
         core1MeterProfile, core1MeterRawProfile);

/// A message that the chip cannot execute, or an entry that it does not have.
class ChipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What agents other than the ACL agent have loaded into a chip. They load it again when they
/// start, so it is not kept in the chip's file.
struct PeerSettings {
  Mox::Ptr<const AradTcam::TcamDbStatusDir> layouts;
  /// The internal banks of each database; bit n is bank n.
  std::map<Database, U16> banks;
  /// By interface and VLAN, which is 0 in all but the words of the L3 flood port.
  std::map<std::pair<Wevin::IntfId, U16>, U32> policyWords;
  /// By VLAN.
  std::map<U16, U16> egressAclLabels;
  bool egressAclSharing = false;
};

/// One switch chip: its memories, in a mapped file, and the S-channel that reaches them.
///
/// A TCAM line is kept as a read returns it: the valid bits in bits 0 and 1, the data above them.
class Chip {
 public:
  static constexpr U32 largeBanks = 12;
  static constexpr U32 smallBankSize = 128;
  static constexpr U32 lineWords = 6;
  static constexpr U32 countersPerSource = 0x10000;

  /// Maps the chip's file, with whatever it holds.
  Chip(FapId fapId, Hardware::ChipType chipType);

  /// The name and the size of the file of a chip.
  static std::string fileName(FapId fapId);
  static size_t fileBytes();

  FapId fapId() const { return fapId_; }
  Hardware::ChipType chipType() const { return chipType_; }
  FapType fapType() const { return isArad() ? FapType::arad : FapType::jericho; }
  bool isArad() const { return chipType_ == Hardware::ChipType::arad; }
  U32 cores() const { return chipType_ == Hardware::ChipType::jericho ? 2 : 1; }

  /// Executes one S-channel message and returns the entry that a single read asks for. Throws
  /// `ChipError`, having changed nothing, when the message is malformed or out of range.
  std::vector<U32> execute(std::span<const U32> message);

  /// Counts the changes of the memories that a lookup reads: not the hit bits, nor the counters.
  U64 writes() const { return writes_; }
  /// Has `hook` called after each direct write below, the ways other than `execute` that change
  /// what a lookup reads. The command ring tells of its own records.
  void writeHookIs(std::function<void()> hook) { writeHook_ = std::move(hook); }

  // The memories, directly. Where two tables are one memory on this chip, both names reach it.
  U32 entries(Table table) const;
  U32 width(Table table) const;
  std::span<const U32> entry(Table table, U32 index) const;
  void entryIs(Table table, U32 index, std::span<const U32> words);
  /// Up to 64 bits of an entry.
  U64 field(Table table, U32 index, U32 lsb, U32 bits) const;
  void clear(Table table);
  /// Clears every memory, as a loss of power does.
  void reset();

  // The TCAM.
  U32 banks() const { return isArad() ? 14 : 16; }
  U32 largeBankSize() const { return chipType_ == Hardware::ChipType::jericho ? 2048 : 1024; }
  U32 bankSize(U32 bank) const { return bank < largeBanks ? largeBankSize() : smallBankSize; }
  /// The entry's value line in `Table::tcam`. Its mask line is the next.
  U32 valueLine(U32 bank, U32 offset) const { return 2 * (bank * largeBankSize() + offset); }
  bool entryValid(U32 bank, U32 offset) const;
  void invalidateBank(U32 bank);
  /// Changes whenever a line of the bank may have.
  U32 bankVersion(U32 bank) const;

  // TCAM bank b has action banks 2b and 2b + 1.
  U32 actionBits() const { return isArad() ? 20 : 24; }
  U32 actionWord(U32 actionBank, U32 offset) const;
  bool hit(U32 actionBank, U32 offset) const;
  void setHit(U32 actionBank, U32 offset);

  // The ports and VSIs.
  U64 keyGenVar(FapPortId port) const;
  U32 pmfProfile(FapPortId port) const { return field(Table::pmfPort, port, 0, 3); }
  U32 pmfData(FapPortId port) const { return field(Table::egressPort, port, 28, 32); }
  U32 mtu(FapPortId port) const { return field(Table::egressPort, port, 14, 14); }
  U32 vsiProfile(U32 vsi) const { return field(Table::vsi, vsi, 0, 4); }

  /// The counter engine that the source feeds.
  std::span<U64> counters(Vorn::CrpsCounters::CrpsSourceType source);

  PeerSettings& settings() { return settings_; }
  const PeerSettings& settings() const { return settings_; }

 private:
  /// Consecutive entries of one table.
  struct Range {
    Table table;
    U32 first;
  };

  Range decode(U32 block, U32 address, U32 count) const;
  /// `count` entries from `first` on, which exist.
  void write(Table table, U32 first, U32 count, const U8* data);
  /// `entryIs` without the hook.
  void store(Table table, U32 index, std::span<const U32> words);
  /// Stores an entry's words where they differ from `data`, and tells whether they did.
  bool storeWords(Table table, U32* stored, const U8* data, U32 count);
  void zero(Table table);
  void written() const {
    if (writeHook_) writeHook_();
  }
  /// Executes a command on the TCAM line at `line`, and tells whether the line changed.
  bool executeLineCommand(U32* line, const std::array<U32, lineWords>& command);
  Table memoryOf(Table table) const;
  U32* words(Table table, U32 index) const;
  U32* bankVersions() const;

  FapId fapId_;
  Hardware::ChipType chipType_;
  Runtime::MappedFile file_;
  PeerSettings settings_;
  U64 writes_ = 0;
  std::function<void()> writeHook_;
};

}  // namespace Sim
