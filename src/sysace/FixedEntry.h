#pragma once

// TCAM entries that have a place of their own, and take nothing from the entry manager.

#include <optional>
#include <vector>

#include "compile/TcamHwAction.h"

namespace SchanAccel {
class CmdRingConfig;
class SchanCmd;
}  // namespace SchanAccel

namespace Hardware::Vorn::AradAcl {

/// One condition of a key. Without a mask the whole field must be equal.
struct KeyMatch {
  AradTcam::TcamQualifier qualifier;
  U32 value;
  U32 mask = ~U32{0};
};

struct FieldValue {
  AradTcam::TcamAction field;
  U32 value;
};

/// An action of the database with these fields.
Mox::Ptr<TcamHwAction> actionWith(AradTcam::Database db, std::initializer_list<FieldValue> fields);

struct FixedEntry {
  AradTcam::Database db;
  /// What no condition names matches anything.
  std::vector<KeyMatch> key;
  Mox::Ptr<TcamHwAction> action;
};

/// Enqueues one batch that writes the entry, valid or not, to the FAPs, and returns the number of
/// its records. The FAPs must share the database's layout, as those of one slice do. Without FAPs
/// nothing happens. A `spare` batch writes a copy of another entry (`TcamSystemCmds::spare`).
U32 writeFixedEntry(const Mox::Ptr<AradAclCommonData>& aacd,
                    const Mox::Ptr<SchanAccel::CmdRingConfig>& ring, U16 bank, U16 entryNo,
                    const FixedEntry& entry, const SchanAccel::Fapmask& fapmask, bool valid,
                    bool spare = false);

/// Whether the shadow holds the entry just as `writeFixedEntry` would write it on every FAP.
/// Without FAPs it does.
bool fixedEntryHeld(const Mox::Ptr<AradAclCommonData>& aacd, U16 bank, U16 entryNo,
                    const FixedEntry& entry, const SchanAccel::Fapmask& fapmask, bool valid);

/// The value of a 16-bit field of the key (`entry.key[field]`, whose value is left out) that the
/// shadow holds at the entry, valid, on every FAP, where it holds the entry with some value there.
std::optional<U16> fixedEntryFieldHeld(const Mox::Ptr<AradAclCommonData>& aacd, U16 bank,
                                       U16 entryNo, FixedEntry entry, size_t field,
                                       const SchanAccel::Fapmask& fapmask);

/// Whether the shadow holds nothing valid at the entry on any of the FAPs.
bool fixedPlaceFree(const Mox::Ptr<AradAclCommonData>& aacd, U16 bank, U16 entryNo,
                    const SchanAccel::Fapmask& fapmask);

/// A fixed entry in its place.
struct PlacedEntry {
  U16 bank;
  U16 entryNo;
  FixedEntry entry;
};

/// Writes the entries, switched on, into the shadow's images of their small banks, and enqueues
/// for each FAP the records that copy them from there: for each run of neighbouring entries of a
/// bank, its two action words, then its keys, all runs' actions before any keys. A chip that has
/// come back blank so gets them in far fewer records than `writeFixedEntry` takes, four for each.
/// Only for places that the chip holds invalid: a valid entry there would meet its old key with
/// its new action meanwhile.
void copyFixedEntries(const Mox::Ptr<AradAclCommonData>& aacd,
                      const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                      std::vector<PlacedEntry> entries, const SchanAccel::Fapmask& fapmask);

/// One way of closing a chip that has come back blank: the entries that drop what it carries, and
/// the records that then select them (the ports' keys, the VLANs' profiles).
struct ClosingStage {
  std::vector<PlacedEntry> entries;
  std::vector<Mox::Ptr<SchanAccel::SchanCmd>> selectors;
};

/// Writes the stages' entries, switched on, into the shadow's images of their small banks, and
/// enqueues one batch that closes the FAP stage by stage: the action words that the stage's entries
/// need and that no record before has written, then their keys, then its selectors. The chip holds
/// nothing valid, so a record may cover places between the entries: an action record goes on as
/// far as the chip's action memory does, across action banks where they adjoin, since no key
/// meets those words; a key record goes on across entries that the shadow holds invalid. So each
/// stage takes as few records as the chip allows, and the first stage closes before the second
/// has begun. A stage without selectors closes nothing, and comes after those with them.
void closeBlankChip(const Mox::Ptr<AradAclCommonData>& aacd,
                    const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                    std::vector<ClosingStage> stages, FapId fapId);

/// The entries of the system banks that drop what comes from a blocked port, in IPv4 and IPv6,
/// and what goes out of one; those that drop what is routed from a blocked VLAN; and those that
/// drop what is routed out of a port that is blocked for that alone.
std::vector<PlacedEntry> portBlockAces();
std::vector<PlacedEntry> vlanBlockAces();
std::vector<PlacedEntry> routedBlockAces();

/// Enqueues the entries of the system banks that drop what comes from a blocked port or VLAN and
/// what goes out of a blocked port. A closed port needs them before its key, on a chip that has
/// come back without them.
void writeBlockAces(const Mox::Ptr<AradAclCommonData>& aacd,
                    const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                    const SchanAccel::Fapmask& fapmask);
/// Of those, the entries that a closed port needs, and those that a blocked VLAN needs.
void writePortBlockAces(const Mox::Ptr<AradAclCommonData>& aacd,
                        const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                        const SchanAccel::Fapmask& fapmask);
void writeVlanBlockAces(const Mox::Ptr<AradAclCommonData>& aacd,
                        const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                        const SchanAccel::Fapmask& fapmask);

/// Enqueues the entries of the egress system bank that drop what is routed out of a port that is
/// blocked for that alone, as a VLAN interface or a sub-interface blocks the ports that it goes out
/// by.
void writeRoutedBlockAces(const Mox::Ptr<AradAclCommonData>& aacd,
                          const Mox::Ptr<SchanAccel::CmdRingConfig>& ring,
                          const SchanAccel::Fapmask& fapmask);

}  // namespace Hardware::Vorn::AradAcl
