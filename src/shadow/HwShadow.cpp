/*
 * Gives typed access to the shadow's records and to the bank images held in SharedHwShadow.
 * Pointer getters compute a place in memory and setters write to it through write() or
 * storeImages(), which update the sums along with the data when sums are kept. Ports and VLANs can
 * be closed: the maps of closed ones live in this object, not in the region, and the port and VLAN
 * setters consult them and store a dropping value instead of the caller's. A port or VLAN opens
 * again when the last place it waits for is settled and the last hold is released.
 */
#include "shadow/HwShadow.h"

#include <cstdlib>
#include <cstring>

#include "chip/cmdring/IpkgvPmf.h"
#include "chip/tables/Tables.h"
#include "compile/TcamHwEntry.h"
#include "model/PortKeyGenVar.h"
#include "runtime/Kestrum.h"
#include "shadow/KestrumInfo.h"
#include "shadow/MeterTables.h"
#include "shadow/ShadowSums.h"
#include "trace/Trace.h"
#include "vorn/SharedHwShadow.h"

TRACE_FACILITY("VornAclHwShadow");

namespace Hardware::Vorn::AradAcl {
namespace {

/// The fields that are reached through this lie at the same bits on every chip.
template <class Table, size_t size>
Table commonFieldsOf(std::array<U8, size>& entry) {
  return Table(ChipType::arad, entry.data(), size);
}

}  // namespace

// The records start at address, and dmaAddress is the bus address of that same byte. Where the ACL
// records begin depends on the number of FAPs. A null kestrumInfo is accepted, but then the shadow
// can just be read, since the writes go through it.
HwShadow::HwShadow(U8* address, U32 dmaAddress, SystemMode mode, U8 maxFapsInSystem,
                   U16 maxSystemIntfs, Mox::Ptr<KestrumInfo> kestrumInfo)
    : address_(address),
      dmaAddress_(dmaAddress),
      mode_(mode),
      maxFapsInSystem_(maxFapsInSystem),
      aclInfoOffset_(ShadowFormat::aclInfoOffset(maxFapsInSystem)),
      maxSystemIntfs_(maxSystemIntfs),
      kestrumInfo_(std::move(kestrumInfo)) {
  const U32 recordsSize = ShadowFormat::regionSize(maxFapsInSystem);
  const U32 bankImagesSize = SharedHwShadow::imagesSize(maxFapsInSystem);
  // The member is tested, not the parameter, which has been moved from by now. The table of sums
  // sits right behind the records and exists only if the region has room for both; otherwise sums_
  // stays null and writes are not tracked.
  if (kestrumInfo_ && kestrumInfo_->kestrumMemSize() >=
                          recordsSize + ShadowSums::tableBytes(recordsSize, bankImagesSize)) {
    sums_ = std::make_unique<ShadowSums>(address_ + recordsSize, recordsSize, bankImagesSize);
  }
}

// Defined here, where ShadowSums is a complete type, as deleting the object that sums_ owns
// requires.
HwShadow::~HwShadow() = default;

const HwShadowGeneric& HwShadow::header() const {
  return *reinterpret_cast<const HwShadowGeneric*>(address_);
}

// The FAP blocks follow the header without a gap, so FAP 2 starts two block sizes behind it. The
// number is not checked against maxFapsInSystem_.
const HwShadowFapInfo& HwShadow::fapBlock(U32 fap) const {
  return reinterpret_cast<const HwShadowFapInfo*>(address_ + sizeof(HwShadowGeneric))[fap];
}

// The place is a const pointer into the records, as the getters return it; it names the
// destination, and the bytes are changed by doWrite. With sums, track receives the offset, the new
// content and the store as a callback, so the store is not done separately here.
void HwShadow::write(const void* place, const void* source, size_t size) {
  const auto store = [&] { kestrumInfo_->doWrite(place, source, static_cast<U32>(size)); };
  if (!sums_) return store();
  const auto offset = static_cast<size_t>(static_cast<const U8*>(place) - address_);
  sums_->track(ShadowSums::Region::records, address_, offset, size, source, store);
}

// One offset serves both doSet, which counts from localMemory(), and track, which counts from
// address_, so the two have to be the same address. The null source passed to track stands for
// zeros.
void HwShadow::zero(const void* place, size_t size) {
  const auto offset = static_cast<const U8*>(place) - kestrumInfo_->localMemory();
  const auto store = [&] {
    kestrumInfo_->kestrumMemory()->doSet(static_cast<U32>(offset), 0, static_cast<U32>(size));
  };
  // Clearing the whole region clears the sums too.
  if (!sums_ || (offset == 0 && size >= kestrumInfo_->kestrumMemSize())) return store();
  sums_->track(ShadowSums::Region::records, address_, offset, size, nullptr, store);
}

// The counterpart of write() for the bank images. They lie in another region, so the offset counts
// from images() and the store is done by SharedHwShadow. The generation place is passed along as
// well, which write() does not do.
template <class Store>
void HwShadow::storeImages(const void* place, size_t size, const void* source, Store&& store) {
  if (!sums_) return store();
  const U8* images = sharedHwShadow_->images();
  const auto offset = static_cast<size_t>(static_cast<const U8*>(place) - images);
  sums_->track(ShadowSums::Region::bankImages, images, offset, size, source, store,
               sharedHwShadow_->generationPlace());
}

// Returns the name of the damaged region, or null if no damage is found. Null also comes back when
// there are no sums to tell by. The identities are compared before the sums, because sums say
// nothing useful about two regions that do not belong together.
const char* HwShadow::damagedRegion() {
  if (!sums_) return nullptr;
  using Pairing = ShadowSums::Pairing;
  const Pairing pairing = sums_->pairingWith(sharedHwShadow_->identity());
  // While the magic word is 0 a cold start may be clearing the regions: only an identity that it
  // cannot have cleared tells of damage then.
  if (magic() == 0) {
    return pairing == Pairing::recordsBlank ? ShadowSums::nameOf(ShadowSums::Region::records)
                                            : nullptr;
  }
  switch (pairing) {
    case Pairing::together:
      break;
    case Pairing::recordsBlank:
      return ShadowSums::nameOf(ShadowSums::Region::records);
    case Pairing::bankImagesBlank:
      return ShadowSums::nameOf(ShadowSums::Region::bankImages);
    case Pairing::apart:
      return ShadowSums::unpairedRegions;
  }
  const auto region =
      sums_->damaged(address_, sharedHwShadow_->images(), sharedHwShadow_->generationPlace());
  return region ? ShadowSums::nameOf(*region) : nullptr;
}

// Bus addresses

U32 HwShadow::getDmaAddress(const void* mem) const {
  TRACE(8);
  // The memory must lie in the records: with dmaAddress_ 0x1000, a byte 0x40 behind address_ gives
  // 0x1040. Bank images belong to another region and cannot be converted this way.
  return dmaAddress_ + static_cast<U32>(static_cast<const U8*>(mem) - address_);
}

// Policers that share a map entry share its address: with 4 policers to an entry, policers 8 to 11
// give the address of entry 2.
U32 HwShadow::policerDmaAddress(U32 fapId, U32 policerIndex) const {
  TRACE(8);
  return getDmaAddress(
      policerToProfileMapPtr(fapId, policerIndex / ShadowFormat::policersPerMapEntry));
}

U32 HwShadow::policerProfileDmaAddress(U32 fapId, U32 policerProfileIndex) const {
  TRACE(8);
  return getDmaAddress(profileInfoPtr(fapId, policerProfileIndex));
}

// The header

U32 HwShadow::magic() const { return *magicPtr(); }
// This and the other pointer getters return const pointers, so that changes go through the
// setters. A direct write would leave the sums behind.
const U32* HwShadow::magicPtr() const {
  TRACE(8);
  return &header().magic;
}
// A cold start sets this to 0 before it clears anything and to hwShadowMagic as its last step.
// damagedRegion judges more cautiously while it is 0.
void HwShadow::magicIs(U32 magic) {
  TRACE(8, " 0x", Mox::Hex{magic});
  store(magicPtr(), magic);
}

U32 HwShadow::numAcls() const { return *numAclsPtr(); }
const U32* HwShadow::numAclsPtr() const {
  TRACE(8);
  return &header().numAcls;
}
void HwShadow::numAclsIs(U32 numAcls) {
  TRACE(8, " ", numAcls);
  store(numAclsPtr(), numAcls);
}

U32 HwShadow::lastAcl() const { return *lastAclPtr(); }
const U32* HwShadow::lastAclPtr() const {
  TRACE(8);
  return &header().lastAcl;
}
void HwShadow::lastAclIs(U32 lastAcl) {
  TRACE(8, " ", lastAcl);
  store(lastAclPtr(), lastAcl);
}

U32 HwShadow::tcamKeyVersion() const { return *tcamKeyVersionPtr(); }
const U32* HwShadow::tcamKeyVersionPtr() const {
  TRACE(8);
  return &header().tcamKeyVersion;
}
void HwShadow::tcamKeyVersionIs(U32 tcamKeyVersion) {
  TRACE(8, " ", tcamKeyVersion);
  store(tcamKeyVersionPtr(), tcamKeyVersion);
}

FapType HwShadow::fapType(U32 fap) const { return FapType{*fapTypePtr(fap)}; }
const U32* HwShadow::fapTypePtr(U32 fap) const {
  TRACE(8, " fap:", fap);
  return &header().fapType[fap];
}
// The type decides how ipkgv and PMF profile entries are laid out, so it has to be recorded before
// they are written. Changing it does not convert entries that are already there.
void HwShadow::fapTypeIs(U32 fap, FapType fapType) {
  TRACE(8, " ", fapType);
  store(fapTypePtr(fap), Mox::number(fapType));
}

const U64* HwShadow::l4OpsPtr(U32 l4OpsNo) const {
  TRACE(8, " l4OpsNo:", l4OpsNo);
  return &header().l4Ops[l4OpsNo];
}
void HwShadow::l4OpsIs(U32 l4OpsNo, U64 l4Ops) {
  TRACE(8, " 0x", Mox::Hex{l4Ops});
  store(l4OpsPtr(l4OpsNo), l4Ops);
}

// fapIndex is the slot of a key image, as invalidKeyImage returns it, and not the number of a FAP.
const U8* HwShadow::invalidTcamEntryPtr(U32 fapIndex, U32 entryNo) const {
  TRACE(5, " fapIndex:", fapIndex, " entryNo:", entryNo);
  ASSERT(fapIndex < INVALID_TCAM_ENTRY_MAXINDEX);
  return header().invalidTcamEntry[fapIndex][entryNo].data();
}
// The count is in rows, while entryNo counts entries of rowsPerTcamEntry rows each.
void HwShadow::invalidTcamEntryIs(U32 fapIndex, U32 entryNo, const void* rows, U32 n) {
  TRACE(8, " rows:", n);
  write(invalidTcamEntryPtr(fapIndex, entryNo), rows, n * sizeof(TcamRow));
}

const U32* HwShadow::invalidActionBankPtr(U32 bankNo, U32 offset) const {
  TRACE(8, " bankNo:", bankNo, " offset:", offset);
  return &header().invalidActionBank[bankNo][offset];
}
void HwShadow::invalidActionBankIs(U32 bankNo, U32 offset, const U32* words, U32 n) {
  TRACE(8, " words:", n);
  write(invalidActionBankPtr(bankNo, offset), words, n * sizeof(U32));
}

// The owners of the TCAM entries

U16 HwShadow::raclEntries(U32 fap, U32 bankNo, U32 offset) const {
  return *raclEntriesPtr(fap, bankNo, offset);
}
const U16* HwShadow::raclEntriesPtr(U32 fap, U32 bankNo, U32 offset) const {
  TRACE(8, " fap:", fap, " bankNo:", bankNo, " offset:", offset);
  // Indexed by the bank number as it is, unlike the PACL owners, which have a table of their own
  // for small banks.
  return &fapBlock(fap).raclEntries[bankNo][offset];
}
void HwShadow::raclEntriesIs(U32 fap, U32 bankNo, U32 offset, U16 raclEntry) {
  TRACE(8, " ", raclEntry);
  store(raclEntriesPtr(fap, bankNo, offset), raclEntry);
}

// Fills a run of offsets within one bank by a single write, so the sums are updated once instead
// of once per entry.
void HwShadow::raclEntriesIs(U32 fap, U32 bankNo, U32 offset, U32 count, U16 raclEntry) {
  TRACE(8, " ", raclEntry, " count:", count);
  const std::vector<U16> run(count, raclEntry);
  write(raclEntriesPtr(fap, bankNo, offset), run.data(), count * sizeof(U16));
}

U8 HwShadow::paclEntries(U32 fap, U32 bankNo, U32 offset) const {
  return *paclEntriesPtr(fap, bankNo, offset);
}
const U8* HwShadow::paclEntriesPtr(U32 fap, U32 bankNo, U32 offset) const {
  TRACE(8, " fap:", fap, " bankNo:", bankNo, " offset:", offset);
  const HwShadowFapInfo& block = fapBlock(fap);
  // The small table starts again at 0: bank firstSmallBank + 1 is found at index 1.
  return bankNo < firstSmallBank ? &block.paclEntries[bankNo][offset].owner
                                 : &block.smallPaclEntries[bankNo - firstSmallBank][offset].owner;
}
void HwShadow::paclEntriesIs(U32 fap, U32 bankNo, U32 offset, U8 paclEntry) {
  TRACE(8, " ", paclEntry);
  store(paclEntriesPtr(fap, bankNo, offset), paclEntry);
}
void HwShadow::paclEntriesIs(U32 fap, U32 bankNo, U32 offset, U32 count, U8 paclEntry) {
  TRACE(8, " ", paclEntry, " count:", count);
  // Each entry's cell has a reserved byte after its owner, which stays as it is.
  using Cell = HwShadowFapInfo::PaclOwner;
  // The owner is the first byte of its cell, so its address is also that of the cell. The cells
  // are read first in order to write the reserved bytes back unchanged.
  const auto* first = reinterpret_cast<const Cell*>(paclEntriesPtr(fap, bankNo, offset));
  std::vector<Cell> run(first, first + count);
  for (Cell& cell : run) cell.owner = paclEntry;
  write(first, run.data(), count * sizeof(Cell));
}

// The ports

U64 HwShadow::ipkgv(U32 fap, U32 fapPort) const {
  // Returns what is stored, so for a closed port the drop number is in it. vsiConfig differs: it
  // returns the value held back for a closed VLAN.
  return IpkgvPmf{fapType(fap)}.ipkgv(ipkgvPtr(fap, fapPort));
}
// Closes the port until each of the places is settled or, for a direction, until nothing that
// closes it is left. Places add to those of earlier calls.
void HwShadow::portClosedIs(U32 fap, U32 fapPort, std::set<Acl::IntfAclKey> places) {
  TRACE(5, " fap ", fap, " port ", fapPort, " places ", places.size());
  // Returns before the map is touched, since indexing it would leave a record that no place could
  // ever remove.
  if (places.empty()) return;
  ClosedPort& closed = closedPorts_[{fap, fapPort}];
  for (const Acl::IntfAclKey& place : places) {
    awaiting_[place].insert({fap, fapPort});
    // A place that is already recorded is not counted again, because settling it will take off
    // just one.
    if (closed.places.insert(place).second) ++closed.countOf(place);
  }
  // Writing back the value just read is no idle step: the setters now find the port closed and put
  // the drop numbers in.
  ipkgvIs(fap, fapPort, ipkgv(fap, fapPort));
  egressPmfDataIs(fap, fapPort, egressPmfData(fap, fapPort));
}

// Each place belongs to exactly one of three counts. An egress place on a VLAN or subinterface
// closes routed traffic only, so it is kept apart from those that close the port's whole output.
U32& HwShadow::ClosedPort::countOf(const Acl::IntfAclKey& place) {
  if (place.direction == Acl::AclDirection::in) return in;
  return closesRoutingOnly(place) ? routedOut : out;
}

// For egress this is true even if just the routed traffic is closed; closedOrOpen tells the two
// apart.
bool HwShadow::portClosed(U32 fap, U32 fapPort, Acl::AclDirection direction) const {
  const auto closed = closedPorts_.find({fap, fapPort});
  if (closed == closedPorts_.end()) return false;
  const ClosedPort& port = closed->second;
  if (direction == Acl::AclDirection::in) return port.in + port.heldIn != 0;
  return port.out + port.routedOut + port.heldOut + port.heldRoutedOut != 0;
}

bool HwShadow::portClosedFor(U32 fap, U32 fapPort, const Acl::IntfAclKey& place) const {
  const auto closed = closedPorts_.find({fap, fapPort});
  return closed != closedPorts_.end() && closed->second.places.contains(place);
}

// Looks at holds alone, not at places. A hold on routed traffic is not reported here.
bool HwShadow::portHeldClosed(U32 fap, U32 fapPort, Acl::AclDirection direction) const {
  const auto closed = closedPorts_.find({fap, fapPort});
  if (closed == closedPorts_.end()) return false;
  return (direction == Acl::AclDirection::in ? closed->second.heldIn : closed->second.heldOut) != 0;
}

bool HwShadow::closesRoutingOnly(const Acl::IntfAclKey& place) {
  return place.direction == Acl::AclDirection::out &&
         (Wevin::VlanIntfId::isVlanIntfId(place.intfId) ||
          Wevin::SubIntfId::isSubIntfId(place.intfId));
}

// Returns true if settling this place opens its direction. The stored entries still have the drop
// numbers then, and are not rewritten here. With places A and B both closing ingress, settling A
// returns false and settling B returns true. A place the port was not closed for returns false.
bool HwShadow::portPlaceSettled(U32 fap, U32 fapPort, const Acl::IntfAclKey& place) {
  if (const auto ports = awaiting_.find(place); ports != awaiting_.end()) {
    ports->second.erase({fap, fapPort});
    if (ports->second.empty()) awaiting_.erase(ports);
  }
  const auto closed = closedPorts_.find({fap, fapPort});
  if (closed == closedPorts_.end() || !closed->second.places.erase(place)) return false;
  --closed->second.countOf(place);
  if (closed->second.unused()) closedPorts_.erase(closed);
  // Looked up afresh, because the record may just have been erased and the iterator with it.
  if (portClosed(fap, fapPort, place.direction)) return false;
  TRACE(5, " fap ", fap, " port ", fapPort, " opens ", place.direction);
  return true;
}

// Holds are counted, so each call with true needs one with false. Returns true only when a release
// leaves the direction open; taking a hold returns false.
bool HwShadow::portHeldClosedIs(U32 fap, U32 fapPort, Acl::AclDirection direction, bool held) {
  TRACE(5, " fap ", fap, " port ", fapPort, " ", direction, " held ", held);
  const bool in = direction == Acl::AclDirection::in;
  return holdIs(fap, fapPort, in ? &ClosedPort::heldIn : &ClosedPort::heldOut, direction, held);
}

bool HwShadow::routedOutHeldClosedIs(U32 fap, U32 fapPort, bool held) {
  TRACE(5, " fap ", fap, " port ", fapPort, " held ", held);
  return holdIs(fap, fapPort, &ClosedPort::heldRoutedOut, Acl::AclDirection::out, held);
}

// Does the work for the three kinds of hold; count selects which. Taking a hold rewrites both of
// the port's entries so that the drop numbers take effect, whereas a release leaves them as they
// are.
bool HwShadow::holdIs(U32 fap, U32 fapPort, U32 ClosedPort::*count, Acl::AclDirection direction,
                      bool held) {
  if (held) {
    ++(closedPorts_[{fap, fapPort}].*count);
    ipkgvIs(fap, fapPort, ipkgv(fap, fapPort));
    egressPmfDataIs(fap, fapPort, egressPmfData(fap, fapPort));
    return false;
  }
  const auto closed = closedPorts_.find({fap, fapPort});
  // A release without a hold is ignored; decrementing 0 would wrap the unsigned count and keep the
  // port closed.
  if (closed == closedPorts_.end() || !(closed->second.*count)) return false;
  --(closed->second.*count);
  if (closed->second.unused()) closedPorts_.erase(closed);
  return !portClosed(fap, fapPort, direction);
}

// Returns a copy, so a caller can settle the ports while going through it, although settling
// removes them from awaiting_.
std::vector<std::pair<U32, U32>> HwShadow::portsAwaiting(const Acl::IntfAclKey& place) const {
  const auto ports = awaiting_.find(place);
  if (ports == awaiting_.end()) return {};
  return {ports->second.begin(), ports->second.end()};
}

// Turns the value a caller wants into the one to store. An open direction passes it through.
// Closed ingress keeps the key but for the IP ACL number, which becomes the drop number. Fully
// closed egress discards the value and builds a new key.
U64 HwShadow::closedOrOpen(U32 fap, U32 fapPort, U64 value, Acl::AclDirection direction) const {
  if (!portClosed(fap, fapPort, direction)) return value;
  if (direction == Acl::AclDirection::out) {
    // The lookup cannot fail, since portClosed has just found this record.
    const ClosedPort& closed = closedPorts_.at({fap, fapPort});
    if (closed.out + closed.heldOut == 0) {
      // The port keeps its own egress ACL and filters; what is routed out by it is dropped.
      PortKeyGenVar key{value};
      // A port ACL number of 0 becomes the routed drop number; a port whose number is 5 keeps 5
      // and the rest of its key.
      if (key.portAclNum(PortKeyGenVarType::egPmfData) == 0) {
        key.portAclNumIs(PortKeyGenVarType::egPmfData, TcamHwEntry::routedDropPortAclNum);
      }
      return key.value;
    }
    // The egress entry that drops what goes to a blocked port looks at the whole of its PMF data,
    // which holds the drop number where a blocked port's out key has it.
    PortKeyGenVar key;
    key.portAclNumIs(PortKeyGenVarType::mac, TcamHwEntry::dropPortAclNum);
    return key.value;
  }
  PortKeyGenVar key{value};
  key.portAclNumIs(PortKeyGenVarType::ip, TcamHwEntry::dropPortAclNum);
  return key.value;
}

const U8* HwShadow::ipkgvPtr(U32 fap, U32 fapPort) const {
  TRACE(8, " fap:", fap, " fapPort:", fapPort);
  return fapBlock(fap).ipkgv[fapPort].data();
}
void HwShadow::ipkgvIs(U32 fap, U32 fapPort, U64 ipkgvVal) {
  TRACE(8, " 0x", Mox::Hex{ipkgvVal});
  // Starts from the stored entry so that its other fields survive. On Jericho the PMF profile
  // lives in this same entry.
  PortTableEntry entry = fapBlock(fap).ipkgv[fapPort];
  IpkgvPmf{fapType(fap)}.ipkgvIs(entry.data(), closedOrOpen(fap, fapPort, ipkgvVal));
  write(ipkgvPtr(fap, fapPort), &entry, sizeof entry);
}

const U8* HwShadow::opkgvPtr(U32 fap, U32 fapPort) const {
  TRACE(8, " fap:", fap, " fapPort:", fapPort);
  return fapBlock(fap).opkgv[fapPort].data();
}
// Writes entries for consecutive ports of one FAP. While some port is closed, a copy is changed
// instead of the caller's table: the closed ports among them get their egress PMF data replaced
// and keep the other fields they were given.
void HwShadow::opkgvIs(U32 fap, U32 fapPort, const void* entries, U32 n) {
  TRACE(8, " entries:", n);
  if (closedPorts_.empty()) {
    write(opkgvPtr(fap, fapPort), entries, n * sizeof(PortTableEntry));
    return;
  }
  std::vector<PortTableEntry> written(static_cast<const PortTableEntry*>(entries),
                                      static_cast<const PortTableEntry*>(entries) + n);
  for (U32 port = fapPort; port < fapPort + n; ++port) {
    if (!portClosed(fap, port, Acl::AclDirection::out)) continue;
    // The copy starts at fapPort, so with fapPort 8 the entry for port 10 is at index 2.
    auto fields = commonFieldsOf<EgqPpPpctTable>(written[port - fapPort]);
    fields.pmfDataIs(
        static_cast<U32>(closedOrOpen(fap, port, fields.pmfData(), Acl::AclDirection::out)));
  }
  write(opkgvPtr(fap, fapPort), written.data(), n * sizeof(PortTableEntry));
}

U32 HwShadow::egressPmfData(U32 fap, U32 fapPort) const {
  PortTableEntry entry = fapBlock(fap).opkgv[fapPort];
  return commonFieldsOf<EgqPpPpctTable>(entry).pmfData();
}
// Goes through opkgvIs, so a closed port gets the drop number even if the caller passes an
// ordinary value.
void HwShadow::egressPmfDataIs(U32 fap, U32 fapPort, U32 pmfData) {
  PortTableEntry entry = fapBlock(fap).opkgv[fapPort];
  commonFieldsOf<EgqPpPpctTable>(entry).pmfDataIs(pmfData);
  opkgvIs(fap, fapPort, &entry, 1);
}

U8 HwShadow::pmfProfile(U32 fap, U32 fapPort) const {
  return IpkgvPmf{fapType(fap)}.pmfProfile(pmfProfilePtr(fap, fapPort));
}
const U8* HwShadow::pmfProfilePtr(U32 fap, U32 fapPort) const {
  TRACE(8, " fap:", fap, " fapPort:", fapPort);
  // Jericho keeps the profile within the ipkgv entry, other types in a separate table. A pointer
  // from here is thus no index into one common table.
  if (fapType(fap) == FapType::jericho) return ipkgvPtr(fap, fapPort);
  return reinterpret_cast<const U8*>(&fapBlock(fap).pmfProfile[fapPort]);
}
void HwShadow::pmfProfileIs(U32 fap, U32 fapPort, U32 pmfProfile) {
  TRACE(8, " ", pmfProfile);
  const IpkgvPmf format{fapType(fap)};
  const U8* place = pmfProfilePtr(fap, fapPort);
  PortTableEntry entry{};
  // Reads and writes back just the width of the chip's table, which keeps the entry's other bits
  // and leaves its neighbours alone.
  std::memcpy(&entry, place, format.pmfTableWidth());
  format.pmfProfileIs(entry.data(), static_cast<U8>(pmfProfile));
  write(place, &entry, format.pmfTableWidth());
}

U32 HwShadow::ptcProfile(U32 fap, U32 fapPort) const { return *ptcProfilePtr(fap, fapPort); }
const U32* HwShadow::ptcProfilePtr(U32 fap, U32 fapPort) const {
  TRACE(8, " fap:", fap, " fapPort:", fapPort);
  return &fapBlock(fap).ptcProfile[fapPort];
}
void HwShadow::ptcProfileIs(U32 fap, U32 fapPort, U32 ptcProfile) {
  TRACE(8, " ", ptcProfile);
  store(ptcProfilePtr(fap, fapPort), ptcProfile);
}

U32 HwShadow::mlagFapPortId(U32 fap, U32 index) const { return *mlagFapPortIdPtr(fap, index); }
const U32* HwShadow::mlagFapPortIdPtr(U32 fap, U32 index) const {
  TRACE(8, " fap:", fap, " index:", index);
  return &fapBlock(fap).mlagFapPortId[index];
}
void HwShadow::mlagFapPortIdIs(U32 fap, U32 index, U32 mlagFapPortId) {
  TRACE(8, " 0x", Mox::Hex{mlagFapPortId});
  store(mlagFapPortIdPtr(fap, index), mlagFapPortId);
}

// The VLANs

U16 HwShadow::ipv4EgAclLabel(U32 fap, U32 vsi) const { return *ipv4EgAclLabelPtr(fap, vsi); }
const U16* HwShadow::ipv4EgAclLabelPtr(U32 fap, U32 vsi) const {
  TRACE(8, " fap:", fap, " vsi:", vsi);
  return &fapBlock(fap).ipv4EgAclLabel[vsi];
}
void HwShadow::ipv4EgAclLabelIs(U32 fap, U32 vsi, U16 ipv4EgAclLabel) {
  TRACE(8, " ", ipv4EgAclLabel);
  store(ipv4EgAclLabelPtr(fap, vsi), ipv4EgAclLabel);
}

// Returns the entry that the VLAN is meant to have. For a closed VLAN that is the held one, while
// vsiConfigPtr shows the block that is really stored.
U32 HwShadow::vsiConfig(U32 fap, U32 vsi) const {
  const auto closed = closedVlans_.find({fap, vsi});
  return closed == closedVlans_.end() ? *vsiConfigPtr(fap, vsi) : closed->second.held;
}
const U32* HwShadow::vsiConfigPtr(U32 fap, U32 vsi) const {
  TRACE(8, " fap:", fap, " vsi:", vsi);
  return &fapBlock(fap).vsiConfig[vsi];
}
// For a closed VLAN the new entry is remembered and the block is written in its place. If VLAN 10
// is closed with block B and E is written, memory holds B, vsiConfig returns E, and E is stored
// once the VLAN opens.
void HwShadow::vsiConfigIs(U32 fap, U32 vsi, const U32* vsiConfig, U32 numEntries) {
  TRACE(8, " numEntries:", numEntries);
  if (closedVlans_.empty()) {
    write(vsiConfigPtr(fap, vsi), vsiConfig, numEntries * sizeof(U32));
    return;
  }
  std::vector<U32> written(vsiConfig, vsiConfig + numEntries);
  for (U32 at = 0; at < numEntries; ++at) {
    const auto closed = closedVlans_.find({fap, vsi + at});
    if (closed == closedVlans_.end()) continue;
    closed->second.held = written[at];
    written[at] = closed->second.block;
  }
  write(vsiConfigPtr(fap, vsi), written.data(), numEntries * sizeof(U32));
}

// Closes the VLAN until the places are settled, with block as the stored entry meanwhile. Calling
// it for a VLAN that is already closed adds the places and replaces the block, but keeps the held
// entry.
void HwShadow::vlanClosedIs(U32 fap, U32 vsi, std::set<Acl::IntfAclKey> places, U32 block) {
  TRACE(5, " fap ", fap, " vlan ", vsi, " places ", places.size());
  if (places.empty()) return;
  // Done before the merge below, which moves elements out of the caller's set.
  for (const Acl::IntfAclKey& place : places) vlansAwaiting_[place].insert({fap, vsi});
  // Has to be read before the record is made: after that vsiConfig would return the new record's
  // held entry, which is not filled in yet.
  const U32 entry = vsiConfig(fap, vsi);
  ClosedVlan& closed = closedVlans_[{fap, vsi}];
  closed.places.merge(places);
  closed.block = block;
  vsiConfigIs(fap, vsi, &entry, 1);
}

// Returns true if the VLAN opens, and has then already stored its held entry. Ports differ, as
// their entries are left to the caller.
bool HwShadow::vlanPlaceSettled(U32 fap, U32 vsi, const Acl::IntfAclKey& place) {
  if (const auto vlans = vlansAwaiting_.find(place); vlans != vlansAwaiting_.end()) {
    vlans->second.erase({fap, vsi});
    if (vlans->second.empty()) vlansAwaiting_.erase(vlans);
  }
  const auto closed = closedVlans_.find({fap, vsi});
  // The place is erased as part of the test, so it counts as settled even if other places or a
  // hold keep the VLAN closed.
  if (closed == closedVlans_.end() || !closed->second.places.erase(place) ||
      !closed->second.places.empty() || closed->second.holds) {
    return false;
  }
  TRACE(5, " fap ", fap, " vlan ", vsi, " opens");
  const U32 entry = closed->second.held;
  // The record goes before the write, or vsiConfigIs would find the VLAN still closed and store
  // the block again.
  closedVlans_.erase(closed);
  vsiConfigIs(fap, vsi, &entry, 1);
  return true;
}

// Holds are counted and come on top of the places. A release opens the VLAN, and returns true,
// only if it was the last hold and no place is left.
bool HwShadow::vlanHeldClosedIs(U32 fap, U32 vsi, bool held, U32 block) {
  TRACE(5, " fap ", fap, " vlan ", vsi, " held ", held);
  if (held) {
    const U32 entry = vsiConfig(fap, vsi);
    ClosedVlan& closed = closedVlans_[{fap, vsi}];
    ++closed.holds;
    closed.block = block;
    vsiConfigIs(fap, vsi, &entry, 1);
    return false;
  }
  const auto closed = closedVlans_.find({fap, vsi});
  if (closed == closedVlans_.end() || !closed->second.holds) return false;
  // The hold is taken off here, in the test itself. With two holds, the first release leaves one
  // and returns false.
  if (--closed->second.holds || !closed->second.places.empty()) return false;
  const U32 entry = closed->second.held;
  closedVlans_.erase(closed);
  vsiConfigIs(fap, vsi, &entry, 1);
  return true;
}

std::vector<std::pair<U32, U32>> HwShadow::vlansAwaiting(const Acl::IntfAclKey& place) const {
  const auto vlans = vlansAwaiting_.find(place);
  if (vlans == vlansAwaiting_.end()) return {};
  return {vlans->second.begin(), vlans->second.end()};
}

// The meters

const PolicerProfileShadow* HwShadow::profileInfoPtr(U32 fap, U32 meterProfile) const {
  TRACE(8, " fap:", fap, " meterProfile:", meterProfile);
  return &fapBlock(fap).profileInfo[meterProfile];
}
void HwShadow::profileInfoIs(U32 fap, U32 meterProfile, const PolicerProfileShadow* profile) {
  TRACE(8);
  store(profileInfoPtr(fap, meterProfile), *profile);
}

// The index counts map entries, not policers, so a policer number has to be divided by
// policersPerMapEntry first.
const PolicerProfileMap* HwShadow::policerToProfileMapPtr(U32 fap, U32 meters) const {
  TRACE(8, " fap:", fap, " meters:", meters);
  return &fapBlock(fap).policerToProfileMap[meters];
}
void HwShadow::policerToProfileMapIs(U32 fap, U32 meters, const PolicerProfileMap* map) {
  TRACE(8);
  store(policerToProfileMapPtr(fap, meters), *map);
}

PolicerProfileKey HwShadow::policerProfileKey(U32 fapId, U32 policerProfileIndex) const {
  // Meant for simulation: the assertion fails unless the environment variable is set.
  ASSERT(getenv("SIMULATION_VMID"));
  return meterProfileKey(*profileInfoPtr(fapId, policerProfileIndex), ChipType::arad);
}

PolicerProfileIndex HwShadow::policerProfileIndex(U32 fapId, U32 policerIndex) const {
  ASSERT(getenv("SIMULATION_VMID"));
  TRACE(5, " fapid and policer index ", fapId, " ", policerIndex);
  constexpr U32 policers = ShadowFormat::policersPerMapEntry;
  PolicerProfileMap entry = *policerToProfileMapPtr(fapId, policerIndex / policers);
  // With 4 policers to an entry, policer 9 is in entry 2 and field profile0 + 1. This relies on
  // the fields of the profiles being numbered consecutively.
  const U32 field = Mox::number(ChipField::profile0) + policerIndex % policers;
  return commonFieldsOf<IdrMcdaPrfselTable>(entry).getField64(field);
}

// The ACLs' records

const AclInfo* HwShadow::aclInfoPtr(U32 aclInfoIndex) const {
  TRACE(8, " aclInfoIndex:", aclInfoIndex);
  // The offset is in bytes and the index in whole records, hence the cast before the index is
  // added.
  return reinterpret_cast<const AclInfo*>(address_ + aclInfoOffset_) + aclInfoIndex;
}

// Replaces the whole record, with its values for the several FAPs. The setters below change a
// single field and leave the others alone.
void HwShadow::aclInfoIs(U32 aclInfoIndex, const AclInfo* aclInfo) {
  TRACE(8);
  write(aclInfoPtr(aclInfoIndex), aclInfo, sizeof *aclInfo);
}

void HwShadow::aclInfoUniqueIdIs(U32 aclInfoIndex, U64 uniqueId) {
  TRACE(8, " ", uniqueId);
  store(&aclInfoPtr(aclInfoIndex)->uniqueId, uniqueId);
}

// The state is kept per FAP, so one ACL can be at different stages on different FAPs.
void HwShadow::aclInfoAclStateIs(U32 fap, U32 aclInfoIndex, AclInfoState aclState) {
  TRACE(8, " fap:", fap, " ", aclState);
  store(&aclInfoPtr(aclInfoIndex)->aclState[fap], aclState);
}

void HwShadow::aclInfoIpkgvIs(U32 fap, U32 aclInfoIndex, U8 ipkgv) {
  TRACE(8, " fap:", fap, " ", ipkgv);
  store(&aclInfoPtr(aclInfoIndex)->ipkgv[fap], ipkgv);
}

void HwShadow::aclInfoOpkgvIs(U32 fap, U32 aclInfoIndex, U8 opkgv) {
  TRACE(8, " fap:", fap, " ", opkgv);
  store(&aclInfoPtr(aclInfoIndex)->opkgv[fap], opkgv);
}

void HwShadow::aclInfoRaclLabelIs(U32 fap, U32 aclInfoIndex, U8 raclLabel) {
  TRACE(8, " fap:", fap, " ", raclLabel);
  store(&aclInfoPtr(aclInfoIndex)->raclLabel[fap], raclLabel);
}

void HwShadow::aclInfoEntryOffsetIs(U32 fap, U32 aclInfoIndex, U16 entryOffset) {
  TRACE(8, " fap:", fap, " 0x", Mox::Hex{entryOffset});
  store(&aclInfoPtr(aclInfoIndex)->entryOffset[fap], entryOffset);
}

// The TCAM banks' images

const U8* HwShadow::bankHwPtr(U32 fap, U32 bankNo, U32 row) const {
  TRACE(8, " fap:", fap, " bankNo:", bankNo, " row:", row);
  return sharedHwShadow_->bankHwPtr(fap, bankNo, row);
}
// The count is in rows. The place and size given to storeImages have to describe exactly the bytes
// that the callback stores, or the sums would no longer match the images.
void HwShadow::bankHwIs(U32 fap, U32 bankNo, U32 row, const void* keys, U32 n) {
  TRACE(8, " fap:", fap, " bankNo:", bankNo, " row:", row);
  storeImages(
      sharedHwShadow_->bankHwPtr(fap, bankNo, row), size_t{n} * SharedHwShadow::rowBytes, keys,
      [&] { sharedHwShadow_->bankHwIs(fap, bankNo, row, static_cast<const U8*>(keys), n); });
}

const U32* HwShadow::actionBankHwPtr(U32 fap, U32 bankNo, U32 offset) const {
  TRACE(8, " fap:", fap, " bankNo:", bankNo, " offset:", offset);
  return sharedHwShadow_->actionBankHwPtr(fap, bankNo, offset);
}
// Unlike the keys, actions take one 32-bit word each, so offset and n count words.
void HwShadow::actionBankHwIs(U32 fap, U32 bankNo, U32 offset, const U32* words, U32 n) {
  TRACE(8, " fap:", fap, " bankNo:", bankNo, " offset:", offset);
  storeImages(sharedHwShadow_->actionBankHwPtr(fap, bankNo, offset), size_t{n} * sizeof(U32), words,
              [&] { sharedHwShadow_->actionBankHwIs(fap, bankNo, offset, words, n); });
}

const U8* HwShadow::smallBankHwPtr(U32 fap, U32 smallBankNo, U32 row) const {
  TRACE(8, " fap:", fap, " smallBankNo:", smallBankNo, " row:", row);
  return sharedHwShadow_->smallBankHwPtr(fap, smallBankNo, row);
}
// nofEntries counts rows in spite of its name: clearSmallTcamBank passes rowsPerTcamEntry rows for
// each entry.
void HwShadow::smallBankHwIs(U32 fap, U32 smallBankNo, U32 row, const void* keys, U32 nofEntries) {
  TRACE(9, " fap:", fap, " smallBankNo:", smallBankNo, " row:", row);
  storeImages(sharedHwShadow_->smallBankHwPtr(fap, smallBankNo, row),
              size_t{nofEntries} * SharedHwShadow::rowBytes, keys, [&] {
                sharedHwShadow_->smallBankHwIs(fap, smallBankNo, row, static_cast<const U8*>(keys),
                                               nofEntries);
              });
}

U32 HwShadow::smallActionBankHw(U32 fap, U32 smallBankNo, U32 row) const {
  return *smallActionBankHwPtr(fap, smallBankNo, row);
}
const U32* HwShadow::smallActionBankHwPtr(U32 fap, U32 smallBankNo, U32 row) const {
  TRACE(8, " fap:", fap, " smallBankNo:", smallBankNo, " row:", row);
  return sharedHwShadow_->smallActionBankHwPtr(fap, smallBankNo, row);
}
void HwShadow::smallActionBankHwIs(U32 fap, U32 smallBankNo, U32 row, U32 word) {
  TRACE(9, " fap:", fap, " smallBankNo:", smallBankNo, " row:", row);
  // The address of the parameter serves as the source, which is valid for as long as this call
  // runs.
  storeImages(sharedHwShadow_->smallActionBankHwPtr(fap, smallBankNo, row), sizeof word, &word,
              [&] { sharedHwShadow_->smallActionBankHwIs(fap, smallBankNo, row, word); });
}

}  // namespace Hardware::Vorn::AradAcl
