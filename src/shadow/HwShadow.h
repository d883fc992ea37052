#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "config/AclConfig.h"
#include "entrymgr/VornAclStatus.h"
#include "model/PolicerProfile.h"
#include "mox/Mox.h"
#include "shadow/HwShadowFormat.h"
#include "vorn/ChipType.h"
#include "vorn/Ids.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn {
class SharedHwShadow;
namespace AradTcam {
class GrantStatus;
}
}  // namespace Hardware::Vorn

namespace Hardware::Vorn::AradAcl {

class KestrumInfo;
class ShadowSums;

MOX_ENUM(SystemMode, U32, aradModular = 0, aradFixed = 1);

/// The one way into the hardware shadow: the images of the chips' tables and the records of the
/// ACLs, in memory that outlives the agent and that the chips read by DMA.
///
/// For a field `x`, `x(...)` reads it, `xPtr(...)` gives its place and `xIs(...)` writes it. Every
/// write goes through `KestrumInfo`, so the pointers are to const. Indexes are not checked.
class HwShadow : public Mox::PtrInterface {
 public:
  static constexpr U32 hwShadowMagic = 0xdeadbeef;
  /// For `clearTcamBankFap`.
  static constexpr U16 everyFap = 0xFFFF;

  HwShadow(U8* address, U32 dmaAddress, SystemMode mode, U8 maxFapsInSystem, U16 maxSystemIntfs,
           Mox::Ptr<KestrumInfo> kestrumInfo);

  MOX_CONST(U8*, address);
  MOX_CONST(U32, dmaAddress);
  MOX_CONST(SystemMode, mode);
  MOX_CONST(U8, maxFapsInSystem);
  MOX_CONST(U32, aclInfoOffset);
  MOX_CONST(U16, maxSystemIntfs);
  MOX_CONST(Mox::Ptr<KestrumInfo>, kestrumInfo);
  /// Holds the TCAM banks' images. It must be set before they are used.
  MOX_ATTRIBUTE(Mox::Ptr<SharedHwShadow>, sharedHwShadow);
  MOX_ATTRIBUTE(bool, initialize);
  /// Whether the agent found the last run's shadow intact and kept it: the start is warm.
  MOX_ATTRIBUTE(bool, reused);

  // Bus addresses. They serve this region only; the bank images have `SharedHwShadow`'s.

  U32 getDmaAddress(const void* mem) const;
  U32 policerDmaAddress(U32 fapId, U32 policerIndex) const;
  U32 policerProfileDmaAddress(U32 fapId, U32 policerProfileIndex) const;

  // The header

  U32 magic() const;
  const U32* magicPtr() const;
  void magicIs(U32 magic);
  U32 numAcls() const;
  const U32* numAclsPtr() const;
  void numAclsIs(U32 numAcls);
  U32 lastAcl() const;
  const U32* lastAclPtr() const;
  void lastAclIs(U32 lastAcl);
  U32 tcamKeyVersion() const;
  const U32* tcamKeyVersionPtr() const;
  void tcamKeyVersionIs(U32 tcamKeyVersion);
  FapType fapType(U32 fap) const;
  const U32* fapTypePtr(U32 fap) const;
  void fapTypeIs(U32 fap, FapType fapType);
  const U64* l4OpsPtr(U32 l4OpsNo) const;
  void l4OpsIs(U32 l4OpsNo, U64 l4Ops);
  /// `fapIndex` is an `InvalidKeyImage`, and `entryNo` counts rows.
  const U8* invalidTcamEntryPtr(U32 fapIndex, U32 entryNo) const;
  void invalidTcamEntryIs(U32 fapIndex, U32 entryNo, const void* rows, U32 n);
  /// `bankNo` is an `InvalidActionImage`.
  const U32* invalidActionBankPtr(U32 bankNo, U32 offset) const;
  void invalidActionBankIs(U32 bankNo, U32 offset, const U32* words, U32 n);

  // The owners of the TCAM entries. Only port ACLs have cells in the small banks.

  U16 raclEntries(U32 fap, U32 bankNo, U32 offset) const;
  const U16* raclEntriesPtr(U32 fap, U32 bankNo, U32 offset) const;
  void raclEntriesIs(U32 fap, U32 bankNo, U32 offset, U16 raclEntry);
  U8 paclEntries(U32 fap, U32 bankNo, U32 offset) const;
  const U8* paclEntriesPtr(U32 fap, U32 bankNo, U32 offset) const;
  void paclEntriesIs(U32 fap, U32 bankNo, U32 offset, U8 paclEntry);
  /// The same for `count` entries from `offset` on, in one store.
  void raclEntriesIs(U32 fap, U32 bankNo, U32 offset, U32 count, U16 raclEntry);
  void paclEntriesIs(U32 fap, U32 bankNo, U32 offset, U32 count, U8 paclEntry);

  // The ports. The key-generation variable and the PMF profile need the FAP's type to be recorded.

  U64 ipkgv(U32 fap, U32 fapPort) const;
  const U8* ipkgvPtr(U32 fap, U32 fapPort) const;
  /// A port that is closed keeps the drop number in its IPv4 field, whatever else the value holds.
  void ipkgvIs(U32 fap, U32 fapPort, U64 ipkgvVal);

  // Ports that are closed: a chip whose memory cannot be trusted (a cold start, a chip that comes
  // back blank) drops what comes in by a port whose configuration binds an ingress port ACL, and
  // what goes out by one that binds an egress ACL, until each of those ACLs is in. The drop number
  // selects the system ACEs that drop what comes from or goes to a blocked port. This is no part
  // of the region: a death makes the next start cold, which closes again.

  /// Closes the port, each way that a place names, until the places, the port's own or its
  /// port-channel's at the port, settle.
  void portClosedIs(U32 fap, U32 fapPort, std::set<Acl::IntfAclKey> places);
  bool portClosed(U32 fap, U32 fapPort, Acl::AclDirection direction) const;
  /// Whether the port is closed until `place` settles.
  bool portClosedFor(U32 fap, U32 fapPort, const Acl::IntfAclKey& place) const;
  /// Whether a hold of `portHeldClosedIs` closes the port that way.
  bool portHeldClosed(U32 fap, U32 fapPort, Acl::AclDirection direction) const;
  /// The egress ACL of a VLAN interface or a sub-interface filters what is routed out, so a port
  /// that waits only for such places drops only that.
  static bool closesRoutingOnly(const Acl::IntfAclKey& place);
  /// The place has its ACL in, or no longer waits for one. Returns true when that opens the port
  /// the place's way.
  bool portPlaceSettled(U32 fap, U32 fapPort, const Acl::IntfAclKey& place);
  /// The ports that wait for the place.
  std::vector<std::pair<U32, U32>> portsAwaiting(const Acl::IntfAclKey& place) const;
  /// Holds the port closed one way, or lets a hold go, whatever its places: for an ACL kept from
  /// before a restart that has no entries on the port's chip, until it is edited again. Returns
  /// true when letting go opens the port that way.
  bool portHeldClosedIs(U32 fap, U32 fapPort, Acl::AclDirection direction, bool held);
  /// The same for what is routed out by the port alone, as the egress ACL of a VLAN interface
  /// filters it: what the port bridges goes on. Returns true when letting go opens the port out.
  bool routedOutHeldClosedIs(U32 fap, U32 fapPort, bool held);
  /// What a port's in-port key, or its out-port one, is written as: `value`, or while the port is
  /// closed that way the same with the drop number (for routing alone, the routed drop number).
  U64 closedOrOpen(U32 fap, U32 fapPort, U64 value,
                   Acl::AclDirection direction = Acl::AclDirection::in) const;
  const U8* opkgvPtr(U32 fap, U32 fapPort) const;
  /// A port that is closed to what goes out keeps the drop number in its PMF data.
  void opkgvIs(U32 fap, U32 fapPort, const void* entries, U32 n);
  /// The out-port key-generation variable, which is the `pmfData` of the port's `opkgv` entry.
  U32 egressPmfData(U32 fap, U32 fapPort) const;
  void egressPmfDataIs(U32 fap, U32 fapPort, U32 pmfData);
  U8 pmfProfile(U32 fap, U32 fapPort) const;
  const U8* pmfProfilePtr(U32 fap, U32 fapPort) const;
  void pmfProfileIs(U32 fap, U32 fapPort, U32 pmfProfile);
  U32 ptcProfile(U32 fap, U32 fapPort) const;
  const U32* ptcProfilePtr(U32 fap, U32 fapPort) const;
  void ptcProfileIs(U32 fap, U32 fapPort, U32 ptcProfile);
  U32 mlagFapPortId(U32 fap, U32 index) const;
  const U32* mlagFapPortIdPtr(U32 fap, U32 index) const;
  void mlagFapPortIdIs(U32 fap, U32 index, U32 mlagFapPortId);

  // The VLANs

  U16 ipv4EgAclLabel(U32 fap, U32 vsi) const;
  const U16* ipv4EgAclLabelPtr(U32 fap, U32 vsi) const;
  void ipv4EgAclLabelIs(U32 fap, U32 vsi, U16 ipv4EgAclLabel);
  /// What the VSI's entry is to hold: while the VLAN is closed, the region holds the block in its
  /// place, which `vsiConfigPtr` reads.
  U32 vsiConfig(U32 fap, U32 vsi) const;
  const U32* vsiConfigPtr(U32 fap, U32 vsi) const;
  void vsiConfigIs(U32 fap, U32 vsi, const U32* vsiConfig, U32 numEntries);

  // VLANs that are closed in the same way, by the profile that blocks them, for the ingress ACLs
  // of their interfaces and of the sub-interfaces that they are the internal VLANs of.

  /// Closes the VLAN until the places settle; `block` is the entry of the blocking profile.
  void vlanClosedIs(U32 fap, U32 vsi, std::set<Acl::IntfAclKey> places, U32 block);
  bool vlanClosed(U32 fap, U32 vsi) const { return closedVlans_.contains({fap, vsi}); }
  /// Returns true when that opens the VLAN, whose entry is then back in the region.
  bool vlanPlaceSettled(U32 fap, U32 vsi, const Acl::IntfAclKey& place);
  /// Holds the VLAN closed, or lets a hold go, whatever its places, as `portHeldClosedIs` does a
  /// port. Returns true when letting go opens it.
  bool vlanHeldClosedIs(U32 fap, U32 vsi, bool held, U32 block);
  std::vector<std::pair<U32, U32>> vlansAwaiting(const Acl::IntfAclKey& place) const;

  // The meters. `meters` numbers the groups of four policers.

  const PolicerProfileShadow* profileInfoPtr(U32 fap, U32 meterProfile) const;
  void profileInfoIs(U32 fap, U32 meterProfile, const PolicerProfileShadow* profile);
  const PolicerProfileMap* policerToProfileMapPtr(U32 fap, U32 meters) const;
  void policerToProfileMapIs(U32 fap, U32 meters, const PolicerProfileMap* map);
  // These two decode the images, under simulation only.
  PolicerProfileKey policerProfileKey(U32 fapId, U32 policerProfileIndex) const;
  PolicerProfileIndex policerProfileIndex(U32 fapId, U32 policerIndex) const;

  // The ACLs' records

  const AclInfo* aclInfoPtr(U32 aclInfoIndex) const;
  void aclInfoIs(U32 aclInfoIndex, const AclInfo* aclInfo);
  void aclInfoUniqueIdIs(U32 aclInfoIndex, U64 uniqueId);
  void aclInfoAclStateIs(U32 fap, U32 aclInfoIndex, AclInfoState aclState);
  void aclInfoIpkgvIs(U32 fap, U32 aclInfoIndex, U8 ipkgv);
  void aclInfoOpkgvIs(U32 fap, U32 aclInfoIndex, U8 opkgv);
  void aclInfoRaclLabelIs(U32 fap, U32 aclInfoIndex, U8 raclLabel);
  void aclInfoEntryOffsetIs(U32 fap, U32 aclInfoIndex, U16 entryOffset);

  // The TCAM banks' images. Small banks and their action banks are numbered from 0 here.

  const U8* bankHwPtr(U32 fap, U32 bankNo, U32 row) const;
  void bankHwIs(U32 fap, U32 bankNo, U32 row, const void* keys, U32 n);
  const U32* actionBankHwPtr(U32 fap, U32 bankNo, U32 offset) const;
  void actionBankHwIs(U32 fap, U32 bankNo, U32 offset, const U32* words, U32 n);
  const U8* smallBankHwPtr(U32 fap, U32 smallBankNo, U32 row) const;
  void smallBankHwIs(U32 fap, U32 smallBankNo, U32 row, const void* keys, U32 nofEntries);
  U32 smallActionBankHw(U32 fap, U32 smallBankNo, U32 row) const;
  const U32* smallActionBankHwPtr(U32 fap, U32 smallBankNo, U32 row) const;
  void smallActionBankHwIs(U32 fap, U32 smallBankNo, U32 row, U32 word);

  // Clearing (shadow/ColdStart.cpp). `type` is an `InvalidKeyImage`.

  /// The cold start. It needs the invalid rules to be compiled. The magic word is 0 meanwhile.
  void clearAllMemoryContents(const Mox::Ptr<const AradTcam::GrantStatus>& grantStatus);
  /// Builds the images of invalid entries and actions.
  void clearInvalidTcambank();
  // These two act on the banks granted to this agent, and on the two small banks it always has.
  void allocAllBanks(U16 fap, const Mox::Ptr<const AradTcam::GrantStatus>& grantStatus);
  void clearTcamBanks(U16 fap, U8 type, const Mox::Ptr<const AradTcam::GrantStatus>& grantStatus);
  void clearTcamBank(U16 fap, U8 type, U8 bank);
  void clearSmallTcamBank(U16 fap, U8 type, U8 smallBank);
  /// Clears the bank with the image of the FAP's recorded type.
  void clearTcamBankFap(U16 fap, U8 bank);
  void clearTcamActionBank(U16 fap, U8 bank, AradTcam::Database database);
  void clearOpkgv();
  void clearVsiLowCfg2(U16 fap, ChipType chipType);
  // These two zero their table from the given entry to its end.
  void clearProfileInfo(U16 fap, U16 firstProfile);
  void clearPolicerToProfileMap(U16 fap, U16 firstEntry);

  /// Whether the invalid images are intact and the banks in use hold only invalid entries.
  VornAclStatus handleVerifyHwShadowInit() const;

  /// The file of the region that has changed since the agent wrote it, or null. Without one, a
  /// store that a death cut short is taken as it is. The sums are kept when the region has room
  /// for them after the records (shadow/ShadowSums.h).
  const char* damagedRegion();

 protected:
  ~HwShadow() override;

 private:
  const HwShadowGeneric& header() const;
  const HwShadowFapInfo& fapBlock(U32 fap) const;
  void write(const void* place, const void* source, size_t size);
  template <class T>
  void store(const T* place, std::type_identity_t<T> value) {
    write(place, &value, sizeof value);
  }
  void zero(const void* place, size_t size);

  struct ClosedPort {
    std::set<Acl::IntfAclKey> places;
    /// Of them, those that close the port in, out, and out for what is routed alone.
    U32 in = 0, out = 0, routedOut = 0;
    /// The holds of `portHeldClosedIs`, in and out, and of `routedOutHeldClosedIs`.
    U32 heldIn = 0, heldOut = 0, heldRoutedOut = 0;

    bool unused() const { return places.empty() && !heldIn && !heldOut && !heldRoutedOut; }

    U32& countOf(const Acl::IntfAclKey& place);
  };
  std::map<std::pair<U32, U32>, ClosedPort> closedPorts_;
  /// The same by place.
  std::map<Acl::IntfAclKey, std::set<std::pair<U32, U32>>> awaiting_;
  /// Counts a hold of the port in `count`, or lets one go. Returns true when letting go opens the
  /// port `direction`.
  bool holdIs(U32 fap, U32 fapPort, U32 ClosedPort::*count, Acl::AclDirection direction, bool held);
  struct ClosedVlan {
    std::set<Acl::IntfAclKey> places;
    U32 held = 0;
    U32 block = 0;
    /// The holds of `vlanHeldClosedIs`.
    U32 holds = 0;
  };
  std::map<std::pair<U32, U32>, ClosedVlan> closedVlans_;
  std::map<Acl::IntfAclKey, std::set<std::pair<U32, U32>>> vlansAwaiting_;
  /// Runs `store`, which copies `size` bytes from `source` to the bank images at `place`.
  template <class Store>
  void storeImages(const void* place, size_t size, const void* source, Store&& store);

  std::unique_ptr<ShadowSums> sums_;
};

}  // namespace Hardware::Vorn::AradAcl
