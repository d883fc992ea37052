/*
 * Clears from the hardware shadow the TCAM entries, port numbers, profile bits and VLAN values
 * that nothing rebuilt accounts for. The sweeps work out what is owned from the entry requests,
 * the interface mappings or the ACL data, and overwrite the rest. Some state is held back instead:
 * closed ports, blocked VLANs and tap aggregation numbers wait for `letGoClosedAtStart` and
 * `eraseUnclaimedTapAggregationNumbers`. Order matters, since `rebuiltPlaces` must read the
 * entries before `eraseUnownedEntries` blanks them, and `holdClosedPorts` must read the port keys
 * before `eraseUnownedPortNumbers` resets them. Policy ids in the sharing requests are withdrawn
 * separately.
 */
#include "shadow/restore/Leftovers.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include "acl/AclHelper.h"
#include "acl/FeatureDatabases.h"
#include "chip/cmdring/Batches.h"
#include "chip/cmdring/CommonUtils.h"
#include "chip/cmdring/PortCmds.h"
#include "chip/cmdring/VornAclTcamIface.h"
#include "common/AradAclCommonData.h"
#include "common/WarmStartHolds.h"
#include "compile/TcamHwEntry.h"
#include "config/IntfVlanId.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/SviInfo.h"
#include "entrymgr/EntryRequest.h"
#include "qos/AradQosClassAclData.h"
#include "qos/HeldPolicyIdEntries.h"
#include "qos/QosHelperBase.h"
#include "shadow/HwShadow.h"
#include "shadow/ShadowWriters.h"
#include "shadow/TcamImages.h"
#include "shadow/restore/RebuiltPlaces.h"
#include "tapagg/AradTapAggAclData.h"
#include "tapagg/TapAggHelper.h"
#include "trace/Trace.h"
#include "vorn/AclRoute.h"
#include "vorn/TcamDbInfo.h"
#include "vorn/TcamSharing.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::Database;
using ShadowFormat::largeBankEntries;
using ShadowFormat::largeBanks;

// TCAM entries

/// Visits the large banks that a database holds on the FAPs that the shadow has room for.
template <class Visit>
void forLargeBanks(const HwShadow& shadow, const DbBankMap& dbBanks, Visit visit) {
  for (const auto& [fapId, bankMap] : dbBanks.perFapBankMap()) {
    if (fapId >= shadow.maxFapsInSystem()) continue;
    for (U8 bank : bankMap->banks()) {
      // Banks from `largeBanks` on are left out, so a visitor can use `largeBankEntries` as the
      // size of what it gets.
      if (bank < largeBanks) visit(fapId, bank);
    }
  }
}

// Port ACLs and router ACLs have separate owner tables, so both cells are cleared. The entry's key
// and action stay until `invalidate` overwrites them.
void disown(HwShadow& shadow, FapId fapId, U8 bank, U32 offset) {
  if (shadow.paclEntries(fapId, bank, offset)) shadow.paclEntriesIs(fapId, bank, offset, 0);
  if (shadow.raclEntries(fapId, bank, offset)) shadow.raclEntriesIs(fapId, bank, offset, 0);
}

/// Overwrites consecutive entries of a large bank with the invalid images.
void invalidate(const AradAclCommonData& aacd, FapId fapId, Database db, U8 bank, U32 offset,
                U32 count) {
  HwShadow& shadow = *aacd.hwShadow();
  // Key rows are counted in rows and not in entries, so both offset and count are scaled. The
  // source is read from its start, whatever the offset.
  shadow.bankHwIs(fapId, bank, offset * rowsPerTcamEntry,
                  shadow.invalidTcamEntryPtr(invalidKeyImage(shadow.fapType(fapId)), 0),
                  count * rowsPerTcamEntry);
  // Actions have one row for an entry, so offset and count go in unscaled. The pair of images
  // fills consecutive action banks, starting with the first that belongs to `bank`.
  U32 actionBank = bank * actionBanksPerBank;
  for (InvalidActionImage image : invalidActionPair(aacd, fapId, db)) {
    shadow.actionBankHwIs(fapId, actionBank++, offset, shadow.invalidActionBankPtr(image, 0),
                          count);
  }
}

using BankEntries = std::bitset<largeBankEntries>;
/// By FAP and bank.
using HeldEntries = std::map<std::pair<U16, U8>, BankEntries>;

// Turns the blocks of all entry requests into one bit for each entry. In a double-wide database a
// block in bank 4 with offsets 10 to 12 sets those bits in banks 4 and 5, so later sweeps can
// treat the two banks independently.
HeldEntries heldEntries(const AradAclCommonData& aacd, const EntryRequest& requests) {
  HeldEntries held;
  for (const auto& [id, request] : requests.request()) {
    if (!request->entries()) continue;
    const auto dbInfo = aacd.getDbInfo(request->dbType(), request->fapId());
    // A database without information on this FAP counts as single width.
    const U8 width = dbInfo && dbInfo->doubleWide() ? 2 : 1;
    for (const auto& [hash, block] : request->entries()->entry()) {
      for (U8 half = 0; half < width; ++half) {
        BankEntries& bank = held[{request->fapId(), block->bankNo() + half}];
        // The end offset is exclusive. `set` throws for an offset beyond the bitset, so a block
        // must fit in a large bank.
        for (U32 offset = block->offset(); offset < block->endOffset(); ++offset) bank.set(offset);
      }
    }
  }
  return held;
}

// Gathers free entries into runs and writes each run with one call. With only entries 3 and 4
// held, it blanks 0 to 2 and then 5 to the end.
void eraseAllBut(const AradAclCommonData& aacd, FapId fapId, Database db, U8 bank,
                 const BankEntries& held) {
  HwShadow& shadow = *aacd.hwShadow();
  for (U32 offset = 0; offset < largeBankEntries; ++offset) {
    const U32 first = offset;
    // The run stops at a held entry, and the outer loop's increment then steps over it. Owner
    // cells are cleared one by one on the way, because `invalidate` does not touch them.
    for (; offset < largeBankEntries && !held[offset]; ++offset)
      disown(shadow, fapId, bank, offset);
    if (offset > first) invalidate(aacd, fapId, db, bank, first, offset - first);
  }
}

// Ports

void resetIngressNumbers(HwShadow& shadow, FapId fapId, FapPortId port,
                         const PortKeyGenVar& owned) {
  // Replaces the whole ingress key, so any number that has to survive must already be in `owned`.
  const PortKeyGenVar stored = shadowKeyGenVar(shadow, fapId, port, false);
  if (stored.value == owned.value) return;
  shadow.ipkgvIs(fapId, port, owned.value);
  // The MAC filter bit goes only when the port loses its MAC ACL number. The other bits of the
  // profile are written back as they were.
  if (stored.portAclNum(PortKeyGenVarType::mac) && !owned.portAclNum(PortKeyGenVarType::mac)) {
    shadow.pmfProfileIs(fapId, port, shadow.pmfProfile(fapId, port) & ~PmfPortProfileBit::macAcl);
  }
}

constexpr Acl::AclType tapAggregationTypes[] = {Acl::ip, Acl::ipv6, Acl::mac};

/// Tap aggregation is built anew, and takes again the numbers that a warm start keeps for its
/// ports: they stay on the ports until it has, so that the ports go on steering meanwhile
/// (`eraseUnclaimedTapAggregationNumbers`).
bool keepTapAggregationNumbers(const AradAclCommonData& aacd, FapId fapId, FapPortId port,
                               PortKeyGenVar& owned) {
  // Adds the numbers to be kept to the caller's `owned`, and answers whether there were any. The
  // shadow is only read.
  const PortKeyGenVar stored = shadowKeyGenVar(*aacd.hwShadow(), fapId, port, false);
  bool kept = false;
  for (Acl::AclType type : tapAggregationTypes) {
    const PortKeyGenVarType field = AradTapAggAclData::fieldOf(type);
    const U8 number = stored.portAclNum(field);
    // Zero means that no number is stored. A number that the port already owns wins over the
    // stored one.
    if (!number || owned.portAclNum(field)) continue;
    // The hold must match the pool, the number and this very port; a number held for another port
    // is not kept here.
    if (!aacd.warmStartHolds()->keepsFor(TapAggHelper::numberPoolOf(fapId, type), number, port)) {
      continue;
    }
    owned.portAclNumIs(field, number);
    kept = true;
  }
  return kept;
}

}  // namespace

PortKeyGenVar withKeptTapAggregationNumbers(const AradAclCommonData& aacd, FapId fapId,
                                            FapPortId port, PortKeyGenVar owned) {
  // `owned` came by value, so the caller's key is unchanged. Without holds or without a shadow it
  // is returned as it was passed.
  if (aacd.warmStartHolds()->keepsAny() && aacd.hwShadow()) {
    keepTapAggregationNumbers(aacd, fapId, port, owned);
  }
  return owned;
}

namespace {

/// The other fields of the entry belong to the port filters, which have not started yet.
void resetEgressNumber(HwShadow& shadow, FapId fapId, FapPortId port, const PortKeyGenVar& owned) {
  // Reads the whole entry, changes the one ACL field and writes it back, so the other fields
  // survive. Nothing is written if the number already agrees.
  PortKeyGenVar stored = shadowKeyGenVar(shadow, fapId, port, true);
  const U8 aclNum = owned.portAclNum(PortKeyGenVarType::ip);
  if (stored.portAclNum(PortKeyGenVarType::ip) == aclNum) return;
  stored.portAclNumIs(PortKeyGenVarType::ip, aclNum);
  shadow.egressPmfDataIs(fapId, port, static_cast<U32>(stored.value));
}

// VLANs

struct HeldVlans {
  using Pairs = std::set<std::pair<U16, U16>>;

  Pairs profileByFap;  ///< (FAP, VLAN)
  Pairs labelByFap;    ///< (FAP, VLAN)
  // Has no FAP because the route configuration, which is checked against it, has its labels by
  // VLAN alone.
  Pairs labels;        ///< (VLAN, label)
};

// Collects what the ACL data holds on VLAN interfaces, as the reference for
// `eraseUnownedVlanNumbers`.
HeldVlans heldVlans(const AclHelper& helper) {
  HeldVlans held;
  for (const auto& [key, aad] : helper.aradAclData()) {
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      for (const auto& [intf, si] : fap->sviInfo()) {
        // The two tests are independent: the key type decides on the profile, and being an egress
        // IPv4 router ACL decides on the label.
        if (aad->keyType() == keyTypePolicyIdVsi) held.profileByFap.emplace(fapId, si->vlanId());
        if (!aad->egressIpRacl()) continue;
        held.labelByFap.emplace(fapId, si->vlanId());
        held.labels.emplace(si->vlanId(), fap->aclNum());
      }
    }
  }
  return held;
}

// Policy ids

/// Withdraws one ACL field of a request unless the restore has given `svi` that very id. The egress
/// IPv6 ACLs of ports have no record, and are built anew: their ids stay applied until then.
void withdrawUnlessRebuilt(AradAclCommonData& aacd, const VornTunnel::TcamSharingRequest& request,
                           Wevin::IntfId svi, Acl::AclType type, Acl::AclDirection direction) {
  const auto ids = aacd.intfToPolicyIdMap({svi, type, direction});
  // Null if the restore gave the interface no id on this FAP, which counts as a mismatch below.
  const U16* rebuilt = ids ? ids->policyId().find(request.fapId) : nullptr;
  const U16 current =
      aacd.getPolicyId(featureAcl, type, request.intfId, request.fapId, direction, request.vlanId);
  // Only an ingress IPv6 ACL can have the id 0.
  const bool applied = current || (type == Acl::ipv6 && direction == Acl::AclDirection::in &&
                                   aacd.hasValidIngressIp6PolicyId(request.intfId, request.fapId));
  // With 7 applied, a rebuilt 7 leaves the request alone; a rebuilt 9, or none at all, goes on to
  // the withdrawal.
  if (!applied || (rebuilt && *rebuilt == current)) return;
  // An egress id is handed over to be kept instead of being set to 0, so the traffic going out
  // stays filtered in the meantime.
  if (direction == Acl::AclDirection::out) {
    return aacd.keepRestoredPolicyId(request, featureAcl, type, direction, current);
  }
  aacd.setPolicyId(0, featureAcl, type, request.intfId, request.fapId, false, direction,
                   request.vlanId);
}

// Finds entries by the marker in their port ACL owner cell, since no record tells where they are.
// The result is grouped by FAP and database.
PolicyIdEntries policyIdEntries(const AradAclCommonData& aacd, std::span<const Database> databases,
                                U8 owner) {
  PolicyIdEntries found;
  const HwShadow& shadow = *aacd.hwShadow();
  for (Database db : databases) {
    const auto dbBanks = aacd.aradBanksPerDb(db);
    if (!dbBanks) continue;
    forLargeBanks(shadow, *dbBanks, [&](FapId fapId, U8 bank) {
      // An entry that spans a pair of banks is owned in the first. A FAP that is away comes back
      // blank.
      const auto dbInfo = aacd.getDbInfo(db, fapId);
      if (!aacd.activeFap(fapId) || !dbInfo || (dbInfo->doubleWide() && bank % 2 != 0)) return;
      for (U32 offset = 0; offset < largeBankEntries; ++offset) {
        if (shadow.paclEntries(fapId, bank, offset) != owner) continue;
        found[{fapId, db}].emplace_back(bank, static_cast<U16>(offset));
      }
    });
  }
  // Banks are visited in the order of the bank map; sorting puts each list in order of bank and
  // then offset.
  for (auto& [where, entries] : found) std::ranges::sort(entries);
  return found;
}

}  // namespace

// Gives a copy of the stored word, so a caller that changes a field must write the value back
// itself.
PortKeyGenVar shadowKeyGenVar(const HwShadow& shadow, FapId fapId, FapPortId port, bool egress) {
  return {egress ? shadow.egressPmfData(fapId, port) : shadow.ipkgv(fapId, port)};
}

// True for the egress IPv6 database and for any database that one of the options for `pbr` or tap
// aggregation draws on.
bool rebuiltDatabase(Database db) {
  const auto draws = [db](const auto& byOption) {
    return std::ranges::any_of(
        byOption, [&](const FeatureDatabases::OptionDatabase& one) { return one.db == db; });
  };
  return db == AradTcam::dbIp6EgressSharedAcl || draws(FeatureDatabases::pbrByOption) ||
         draws(FeatureDatabases::tapAggByOption);
}

// Notes the keys and actions of entries that no request holds in the databases that are built
// again. Null stands for nothing noted.
Mox::Ptr<RebuiltPlaces> rebuiltPlaces(const AradAclCommonData& aacd, const EntryRequest& requests) {
  const auto places = Mox::make<RebuiltPlaces>();
  HeldEntries held = heldEntries(aacd, requests);
  for (const auto& [db, dbBanks] : aacd.aradBanksPerDb()) {
    if (!rebuiltDatabase(db)) continue;
    forLargeBanks(*aacd.hwShadow(), *dbBanks, [&](FapId fapId, U8 bank) {
      // An entry that spans a pair of banks lies in the first. A FAP that is away comes back blank.
      const auto dbInfo = aacd.getDbInfo(db, fapId);
      if (!aacd.activeFap(fapId) || !dbInfo || (dbInfo->doubleWide() && bank % 2 != 0)) return;
      const TcamImages images(aacd, fapId, db);
      // A bank that no request uses gets an empty set here, so all its entries are looked at.
      const BankEntries& taken = held[{fapId, bank}];
      for (U32 offset = 0; offset < largeBankEntries; ++offset) {
        if (taken[offset]) continue;
        const Entry entry{bank, static_cast<U16>(offset)};
        // An entry without a key is free, and has nothing to note.
        if (images.holdsNoKey(entry)) continue;
        // Starts zeroed, so the second half stays zero when the key lies in a single bank.
        std::array<EntryRows, 2> rows{};
        for (U32 half = 0; half < images.keyBanks(); ++half)
          rows[half] = images.storedRows(entry, half);
        places->noteIs(fapId, db, entry, rows, images.storedAction(entry));
      }
    });
  }
  return places->empty() ? nullptr : places;
}

// Blanks what no request holds, in the large banks of all databases. The restored ACLs must have
// made their requests by now, or their entries would be erased as well.
void eraseUnownedEntries(AradAclCommonData& aacd, const EntryRequest& requests) {
  HeldEntries held = heldEntries(aacd, requests);
  for (const auto& entry : aacd.aradBanksPerDb()) {
    forLargeBanks(*aacd.hwShadow(), *entry.value, [&](FapId fapId, U8 bank) {
      // The lookup creates an empty set for a bank without held entries, which is then erased
      // whole.
      eraseAllBut(aacd, fapId, entry.key, bank, held[{fapId, bank}]);
    });
  }
}

PolicyIdEntries qosPolicyIdEntries(const AradAclCommonData& aacd) {
  return policyIdEntries(aacd, qosPolicyIdDatabases, ShadowFormat::qosPolicyIdOwner);
}

// These entries are told from others in the port ACL owner table by an owner value of their own.
PolicyIdEntries egressIp6AclEntries(const AradAclCommonData& aacd) {
  constexpr Database databases[] = {AradTcam::dbIp6EgressSharedAcl};
  return policyIdEntries(aacd, databases, ShadowFormat::egressIp6PaclOwner);
}

void erasePolicyIdEntry(const AradAclCommonData& aacd, FapId fapId, Database db,
                        const Entry& entry) {
  HwShadow& shadow = *aacd.hwShadow();
  // The owner cell is cleared in the first bank alone, because an entry that spans two banks is
  // owned there.
  disown(shadow, fapId, entry.bankNo, entry.offset);
  invalidate(aacd, fapId, db, entry.bankNo, entry.offset, 1);
  const auto dbInfo = aacd.getDbInfo(db, fapId);
  if (dbInfo && dbInfo->doubleWide()) {
    // The second half has to go too, or it would keep its part of the key and its action.
    invalidate(aacd, fapId, db, static_cast<U8>(entry.bankNo + 1), entry.offset, 1);
  }
}

// Marks the ports whose stored key has the drop number, and lists them for `letGoClosedAtStart`.
// The two directions are held separately, so a port can be listed twice.
ClosedAtStart holdClosedPorts(AradAclCommonData& aacd) {
  ClosedAtStart closed;
  HwShadow& shadow = *aacd.hwShadow();
  for (FapId fapId : aacd.activeFapMask()) {
    if (fapId >= shadow.maxFapsInSystem()) continue;
    for (FapPortId port = cpuFapPortId + 1; port < ShadowFormat::fapPorts; ++port) {
      // A port without an interface mapping is not held, as there would be no key to open it to.
      if (!aacd.intfMapping(aacd.fapPortInfo({fapId, port}))) continue;
      const auto hold = [&](Acl::AclDirection direction, PortKeyGenVarType field) {
        const bool out = direction == Acl::AclDirection::out;
        if (shadowKeyGenVar(shadow, fapId, port, out).portAclNum(field) !=
            TcamHwEntry::dropPortAclNum) {
          return;
        }
        TRACE(5, " fap ", fapId, " port ", port, " stays closed ", direction);
        shadow.portHeldClosedIs(fapId, port, direction, true);
        closed.ports.push_back({{fapId, port}, direction});
      };
      hold(Acl::AclDirection::in, PortKeyGenVarType::ip);
      // A port closed to what goes out has the drop number in place of its whole key.
      hold(Acl::AclDirection::out, PortKeyGenVarType::mac);
    }
  }
  return closed;
}

// Lifts the holds that `holdClosedPorts` and `eraseUnownedVlanNumbers` set, and writes to the
// chips what the ports and VLANs should have by now.
void letGoClosedAtStart(const Mox::Ptr<AradAclCommonData>& aacd, ClosedAtStart closed) {
  using SchanAccel::Fapmask;
  HwShadow& shadow = *aacd->hwShadow();
  std::map<FapId, Mox::Ptr<TcamPkgvCmds>> keys;
  for (const auto& [place, direction] : closed.ports) {
    // The hold is lifted before the mapping and the FAP are checked, so a port that has lost
    // either does not stay marked.
    if (!shadow.portHeldClosedIs(place.fapId, place.fapPortId, direction, false)) continue;
    const auto mapping = aacd->intfMapping(aacd->fapPortInfo(place));
    if (!mapping || !aacd->activeFapMask().fapId(place.fapId)) continue;
    TRACE(5, " fap ", place.fapId, " port ", place.fapPortId, " opens ", direction);
    auto& cmds = keys[place.fapId];
    // The batch is made on first use, so a FAP with nothing to open gets none.
    if (!cmds) cmds = Mox::make<TcamPkgvCmds>();
    const Fapmask fapmask = Fapmask::of(place.fapId);
    const U8 port = static_cast<U8>(place.fapPortId);
    if (direction == Acl::AclDirection::in) {
      // Only the IP ACL number is taken from the mapping; the rest of the stored key goes back
      // unchanged.
      PortKeyGenVar stored = shadowKeyGenVar(shadow, place.fapId, place.fapPortId, false);
      stored.portAclNumIs(PortKeyGenVarType::ip,
                          mapping->inPortKeyGenVar().portAclNum(PortKeyGenVarType::ip));
      // The shadow must be written first, because the command below takes its key from there.
      shadow.ipkgvIs(place.fapId, place.fapPortId, stored.value);
      cmds->cmdEnq(Mox::make<InPortKeyWriteCmd>(fapmask, aacd->hwVornStatus(), port,
                                                shadow.ipkgv(place.fapId, place.fapPortId),
                                                aacd->hwShadow()));
    } else {
      // The shadow is brought up to date from the mapping before the command for the chip is
      // queued.
      doUpdateHwShadowOpkgv(aacd, mapping);
      cmds->cmdEnq(
          Mox::make<OutPortKeyWriteCmd>(fapmask, aacd->hwVornStatus(), port, mapping, aacd));
    }
  }
  // Sent once all ports are done, as one batch for each FAP.
  for (const auto& [fapId, cmds] : keys) cmdBatchEnqHelper(aacd->cmdRingConfig(), cmds);
  const auto profiles = Mox::make<TcamVsiProfileCmds>();
  for (const auto& [fapId, vlan] : closed.vlans) {
    // Lifting the hold comes before the profile is read below, and a VLAN on an absent FAP loses
    // its hold as well.
    if (!shadow.vlanHeldClosedIs(fapId, vlan, false, 0)) continue;
    if (!aacd->activeFapMask().fapId(fapId)) continue;
    TRACE(5, " fap ", fapId, " vlan ", vlan, " opens");
    profiles->cmdEnq(Mox::make<VsiProfileCmd>(Fapmask::of(fapId), aacd->hwVornStatus(),
                                              aacd->getVsiProfFromHwShadow(fapId, vlan),
                                              Bridging::VlanIdOrNone(vlan)));
  }
  // A batch without commands is not sent, as happens when no VLAN was held or all the FAPs
  // concerned are away.
  if (profiles->cmds()) cmdBatchEnqHelper(aacd->cmdRingConfig(), profiles);
}

// Brings the stored keys in line with the interface mappings. The ports returned are those that
// still carry tap aggregation numbers on hold, for `eraseUnclaimedTapAggregationNumbers` to
// settle.
std::vector<FapPortInfo> eraseUnownedPortNumbers(AradAclCommonData& aacd) {
  std::vector<FapPortInfo> tapPorts;
  HwShadow& shadow = *aacd.hwShadow();
  // Also on the FAPs that are away: the restore keeps nothing of theirs, and their chips come back
  // blank.
  for (U16 fapId = 0; fapId < shadow.maxFapsInSystem(); ++fapId) {
    // The CPU port has a fixed number of its own.
    for (FapPortId port = cpuFapPortId + 1; port < ShadowFormat::fapPorts; ++port) {
      const auto mapping = aacd.intfMapping(aacd.fapPortInfo({fapId, port}));
      // A port without a mapping owns nothing, so it is reset to a default key.
      PortKeyGenVar owned = mapping ? mapping->inPortKeyGenVar() : PortKeyGenVar();
      // This must come before the reset, which erases any number that `owned` lacks.
      if (keepTapAggregationNumbers(aacd, fapId, port, owned)) tapPorts.push_back({fapId, port});
      resetIngressNumbers(shadow, fapId, port, owned);
      resetEgressNumber(shadow, fapId, port,
                        mapping ? mapping->outPortKeyGenVar() : PortKeyGenVar());
    }
  }
  return tapPorts;
}

// Settles the ports that `eraseUnownedPortNumbers` returned, once tap aggregation has had its
// chance to claim its numbers. It changes the shadow only.
void eraseUnclaimedTapAggregationNumbers(const AradAclCommonData& aacd,
                                         const std::vector<FapPortInfo>& ports) {
  HwShadow& shadow = *aacd.hwShadow();
  for (const FapPortInfo& place : ports) {
    const auto mapping = aacd.intfMapping(aacd.fapPortInfo(place));
    const PortKeyGenVar owned = mapping ? mapping->inPortKeyGenVar() : PortKeyGenVar();
    PortKeyGenVar stored = shadowKeyGenVar(shadow, place.fapId, place.fapPortId, false);
    for (Acl::AclType type : tapAggregationTypes) {
      const PortKeyGenVarType field = AradTapAggAclData::fieldOf(type);
      // A claimed number is in the mapping by now and stays. If 12 is stored and the mapping has
      // 0, the field becomes 0.
      stored.portAclNumIs(field, owned.portAclNum(field));
    }
    shadow.ipkgvIs(place.fapId, place.fapPortId, stored.value);
  }
}

// First collects the ports on which a QoS ACL needs the profile, then clears the bit on all the
// others.
void eraseUnownedPtcProfileBits(const QosHelperBase& helper) {
  std::set<std::pair<U16, U16>> held;  // (FAP, port)
  for (const auto& [key, aad] : helper.aradAclQosData()) {
    if (!aad->needsPtcProfile()) continue;
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      for (const auto& [port, ii] : fap->intfInfo()) held.emplace(fapId, port);
    }
  }
  // Also on the FAPs that are away: they keep nothing, and their chips come back blank.
  HwShadow& shadow = *helper.aacd()->hwShadow();
  for (U16 fapId = 0; fapId < shadow.maxFapsInSystem(); ++fapId) {
    // Starts at port 0, unlike the sweep over the port keys.
    for (U16 port = 0; port < ShadowFormat::fapPorts; ++port) {
      const U32 profile = shadow.ptcProfile(fapId, port);
      if (!(profile & PtcPortProfileBit::qos) || held.contains({fapId, port})) continue;
      // Takes away the QoS bit alone; the remaining profile bits may have other users.
      shadow.ptcProfileIs(fapId, port, profile & ~PtcPortProfileBit::qos);
    }
  }
}

// Clears the VLAN profiles and labels that the ACL data does not account for. Blocked VLANs are
// added to `closed`, so that they open together with the ports.
void eraseUnownedVlanNumbers(const AclHelper& helper, ClosedAtStart& closed) {
  AradAclCommonData& aacd = *helper.aacd();
  HwShadow& shadow = *aacd.hwShadow();
  const HeldVlans held = heldVlans(helper);

  for (FapId fapId : aacd.activeFapMask()) {
    if (fapId >= shadow.maxFapsInSystem()) continue;
    const ChipType chipType = getChipTypeHelper(aacd.hwVornStatus(), fapId);
    for (U16 vlan = Bridging::VlanId::min; vlan <= Bridging::VlanId::max; ++vlan) {
      const VsiProfile profile = aacd.getVsiProfFromHwShadow(fapId, vlan);
      if (profile && !held.profileByFap.contains({fapId, vlan})) {
        // The hold is given the stored word, so it has to be set before that word is overwritten
        // below.
        if (profile == VsiProfile::block) {
          // Blocked as the agent before left it; what it is written meanwhile is what it opens to.
          shadow.vlanHeldClosedIs(fapId, vlan, true, shadow.vsiConfig(fapId, vlan));
          closed.vlans.emplace_back(fapId, vlan);
        }
        // The empty profile is encoded for the chip type of the FAP, as the word goes into the
        // shadow in the chip's own format.
        U32 entry = 0;
        VsiProfileCmd::encode(reinterpret_cast<U8*>(&entry), chipType, VsiProfile::null, vlan);
        shadow.vsiConfigIs(fapId, vlan, &entry, 1);
      }
      // Checked apart from the profile, since a VLAN can lose one and keep the other.
      if (shadow.ipv4EgAclLabel(fapId, vlan) && !held.labelByFap.contains({fapId, vlan})) {
        shadow.ipv4EgAclLabelIs(fapId, vlan, 0);
      }
    }
  }
  for (const auto& [vlan, label] : aacd.aclRouteConfig()->ipv4EgAclLabel()) {
    // The label has to match as well as the VLAN. If the configuration has label 3 for VLAN 10 and
    // the ACL data has only label 4 there, the mapping is deleted.
    if (!held.labels.contains({vlan, label})) aacd.aclRouteConfig()->ipv4EgAclLabelDel(vlan);
  }
}

/// These ACLs have no record, and are built again. On the chips that are present their entries
/// are held until then (`heldEgressIp6Entries`); a chip that is away comes back blank.
void AradAclCommonData::clearHwShadowTcamForIpv6EgressPacl() {
  TRACE(0);
  constexpr Database db = AradTcam::dbIp6EgressSharedAcl;
  const auto dbBanks = aradBanksPerDb(db);
  if (!dbBanks) return;
  HwShadow& shadow = *hwShadow();
  forLargeBanks(shadow, *dbBanks, [&](FapId fapId, U8 bank) {
    // Relies on `heldEgressIp6Entries` being set beforehand; otherwise entries that the chip still
    // filters by would be blanked in the shadow.
    if (heldEgressIp6Entries && heldEgressIp6Entries->holdsOn(fapId, db)) return;
    const U16 bankSize = VornAclTcamIface::tcamIface()->getBankSize(fapId, bank);
    for (U16 offset = 0; offset < bankSize; ++offset) {
      // Other owners share these banks' table, so only cells with this owner value are cleared.
      if (shadow.paclEntries(fapId, bank, offset) != ShadowFormat::egressIp6PaclOwner) continue;
      invalidate(*this, fapId, db, bank, offset, 1);
      // The owner cell is in the first bank of the pair, and the second half is found from it.
      invalidate(*this, fapId, db, bank + 1, offset, 1);
      shadow.paclEntriesIs(fapId, bank, offset, 0);
    }
  });
}

// Goes over the sharing requests and withdraws the ids that the restore did not rebuild. It has to
// follow the rebuilding of the ACLs, which supplies the ids to compare with.
void AradAclCommonData::clearTcamSharingRequests() {
  TRACE(5);
  using enum Acl::AclDirection;
  for (const auto& [request, word] : tcamSharingConfig()->request()) {
    if (request.vlanId) {
      // Rebuilt ids are looked up by the VLAN's own interface, which need not be the interface
      // that the request names.
      const Wevin::IntfId svi = intfVlanIdTable()->vlanIdToIntfId(request.vlanId);
      withdrawUnlessRebuilt(*this, request, svi, Acl::ipv6, out);
    } else {
      // A request without a VLAN can carry an ingress id for each of the two types, so they are
      // judged one by one.
      withdrawUnlessRebuilt(*this, request, request.intfId, Acl::ipv6, in);
      withdrawUnlessRebuilt(*this, request, request.intfId, Acl::ip, in);
    }
  }
}

void FapInfo::removeSviFromTcamSharingRequest(Bridging::VlanIdOrNone vlanId, Wevin::IntfId intfId) {
  TRACE(5, " fap=", fapId_, " vlanId=", vlanId);
  FAST_TRACE(5, " acl=", aad_->key(), " fap=", fapId_, " vlanId=", vlanId);
  AradAclCommonData& aacd = *aad_->aacd();
  // Policy id 0 withdraws the request's field for this ACL's type and direction; the fields of
  // other types are not addressed.
  const auto withdraw = [&](Wevin::IntfId intf, Bridging::VlanIdOrNone vlan) {
    aacd.setPolicyId(0, featureAcl, aad_->type(), intf, fapId_, false, aad_->key().direction, vlan);
  };

  // With neither a VLAN nor an interface, the field is withdrawn from all requests of this FAP.
  if (!vlanId && !intfId) {
    for (const auto& [request, word] : aacd.tcamSharingConfig()->request()) {
      if (request.fapId == fapId_) withdraw(request.intfId, request.vlanId);
    }
  } else if (aad_->egressIp6SharedRacl()) {
    ASSERT(vlanId);
    // Requests of shared egress IPv6 router ACLs are filed under the FAP's flood port and told
    // apart by VLAN. Without a flood port mapping nothing is withdrawn.
    if (const auto flood = aacd.fapIdToL3FloodPortMapping(fapId_))
      withdraw(flood->intfId(), vlanId);
  } else {
    // Here the request is filed under the interface itself, so the VLAN alone would not be enough
    // to find it.
    ASSERT(intfId);
    withdraw(intfId, vlanId);
  }
}

}  // namespace Hardware::Vorn::AradAcl
