#pragma once

// The shadow region: a `HwShadowGeneric`, one `HwShadowFapInfo` per FAP of the system, and then the
// `AclInfo` records. What one build wrote the next one reads, so nothing here may move. The table
// images are in the chips' own entry formats, because the chips read them by DMA.

#include <array>
#include <cstddef>

#include "chip/cmdring/TcamGeometry.h"
#include "mox/Enum.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {

namespace ShadowFormat {

inline constexpr U32 fapPorts = 256;
/// Interfaces use only the FAP ports below this.
inline constexpr U32 frontPorts = 128;
inline constexpr U32 vlans = 4096;
inline constexpr U32 l4OpsRows = 24;
inline constexpr U32 meterProfiles = 1024;
inline constexpr U32 policerMapEntries = 8192;
inline constexpr U32 policersPerMapEntry = 4;

// Every FAP has room for the largest TCAM. Small bank k is bank `largeBanks + k`, and two of the
// small banks are always this agent's.
inline constexpr U32 banks = AradTcam::Constants::numTcamBanks;
inline constexpr U32 largeBanks = firstSmallBank;
inline constexpr U32 smallBanks = banks - largeBanks;
inline constexpr U32 largeBankEntries = jerichoLargeBankEntries;
inline constexpr U32 systemBank = AradTcam::Constants::systemBank;
inline constexpr U32 mlagBank = AradTcam::Constants::egressSystemBank;

inline constexpr U32 invalidIngressAction = 0x01000000;

/// The owner of an egress IPv6 port ACL's entries.
inline constexpr U8 egressIp6PaclOwner = 255;
/// The same for every QoS class ACL that is selected by a policy id.
inline constexpr U8 qosPolicyIdOwner = 254;
/// The `entryOffset` of a port ACL that has left the FAP.
inline constexpr U16 noEntryOffset = 0xFFFF;

constexpr U16 entryOffset(U32 bank, U32 offset) { return static_cast<U16>(bank << 12 | offset); }
constexpr U8 bankOf(U16 entryOffset) { return static_cast<U8>(entryOffset >> 12); }
constexpr U16 offsetOf(U16 entryOffset) { return entryOffset & 0xFFF; }

}  // namespace ShadowFormat

/// The images of invalid TCAM entries.
enum InvalidKeyImage : U8 { aradKeyImage, jerichoKeyImage, INVALID_TCAM_ENTRY_MAXINDEX };

/// The images of invalid actions. An egress action differs between the two action banks of a pair.
enum InvalidActionImage : U8 {
  ingressActionImage,
  aradEgressActionImage1,
  aradEgressActionImage2,
  jerichoEgressActionImage1,
  jerichoEgressActionImage2,
  invalidActionImages
};

/// How far an ACL has got on a FAP. An install passes through `deleting_hw` too, just before
/// `acl_installed`, and a port ACL that is not shared stays there.
MOX_ENUM(AclInfoState, U8, aclinfo_init = 0, updating_aclinfo = 1, updating_hw_shadow = 2,
         updating_hw = 3, acl_installed = 7, deleting_hw_shadow = 9, deleting_hw = 10);
using enum AclInfoState;

using TcamRow = std::array<U8, tcamRowBytes>;
using PortTableEntry = std::array<U8, 12>;
using PolicerProfileShadow = std::array<U8, 12>;
using PolicerProfileMap = std::array<U8, 8>;

struct HwShadowGeneric {
  U32 magic;
  /// The records in use, and the highest index handed out. Record 0 counts in neither.
  U32 numAcls;
  U32 lastAcl;
  U32 tcamKeyVersion;
  U64 l4Ops[ShadowFormat::l4OpsRows];
  TcamRow invalidTcamEntry[INVALID_TCAM_ENTRY_MAXINDEX]
                          [rowsPerTcamEntry * ShadowFormat::largeBankEntries];
  U32 invalidActionBank[invalidActionImages][ShadowFormat::largeBankEntries];
  U32 fapType[maxFaps];
};

struct HwShadowFapInfo {
  struct PaclOwner {
    U8 owner;
    U8 reserved;
  };

  // Who holds each TCAM entry: an ACL number, or the VLAN of an unshared router ACL. 0 is free.
  PaclOwner paclEntries[ShadowFormat::largeBanks][ShadowFormat::largeBankEntries];
  U16 raclEntries[ShadowFormat::largeBanks][ShadowFormat::largeBankEntries];
  PaclOwner smallPaclEntries[ShadowFormat::smallBanks][smallBankEntries];

  U16 ipv4EgAclLabel[ShadowFormat::vlans];
  PortTableEntry ipkgv[ShadowFormat::fapPorts];
  PortTableEntry opkgv[ShadowFormat::fapPorts];
  /// A bit for each port of the MLAG peer link.
  U32 mlagFapPortId[4];
  PolicerProfileShadow profileInfo[ShadowFormat::meterProfiles];
  PolicerProfileMap policerToProfileMap[ShadowFormat::policerMapEntries];
  /// Unused on Jericho, where the profile is part of the `ipkgv` entry.
  U32 pmfProfile[ShadowFormat::fapPorts];
  U32 ptcProfile[ShadowFormat::fapPorts];
  U32 vsiConfig[ShadowFormat::vlans];
};

/// What a restarted agent knows of one ACL.
struct AclInfo {
  /// The ACL's version; 0 in a free record.
  U64 uniqueId;
  /// Cut to fit, and always terminated.
  char name[64];
  U8 reserved0;
  U8 type : 4;
  U8 feature : 4;
  U8 direction;
  U8 standard;
  U16 vlanId;
  U16 ipv4EgAclLabel;
  U16 numEntries;
  U16 reserved1;
  U32 l4OpsBitMap;

  AclInfoState aclState[maxFaps];
  // The low byte of the ACL's number, in the column of its kind; 0 for none.
  U8 ipkgv[maxFaps];
  U8 opkgv[maxFaps];
  U8 raclLabel[maxFaps];
  /// The first entry, as `ShadowFormat::entryOffset` packs it.
  U16 entryOffset[maxFaps];
};

namespace ShadowFormat {

inline constexpr U16 maxAclInfos = 15200;

constexpr U32 aclInfoOffset(U32 faps) {
  return static_cast<U32>(sizeof(HwShadowGeneric) + faps * sizeof(HwShadowFapInfo));
}

/// The least size of the region in a system of so many FAPs.
constexpr U32 regionSize(U32 faps) {
  return static_cast<U32>(aclInfoOffset(faps) + maxAclInfos * sizeof(AclInfo));
}

}  // namespace ShadowFormat

static_assert(sizeof(HwShadowGeneric) == 238160);
static_assert(offsetof(HwShadowGeneric, numAcls) == 4);
static_assert(offsetof(HwShadowGeneric, lastAcl) == 8);
static_assert(offsetof(HwShadowGeneric, tcamKeyVersion) == 12);
static_assert(offsetof(HwShadowGeneric, l4Ops) == 16);
static_assert(offsetof(HwShadowGeneric, invalidTcamEntry) == 208);
static_assert(offsetof(HwShadowGeneric, invalidActionBank) == 196816);
static_assert(offsetof(HwShadowGeneric, fapType) == 237776);

static_assert(sizeof(HwShadowFapInfo) == 209936);
static_assert(offsetof(HwShadowFapInfo, raclEntries) == 49152);
static_assert(offsetof(HwShadowFapInfo, smallPaclEntries) == 98304);
static_assert(offsetof(HwShadowFapInfo, ipv4EgAclLabel) == 99328);
static_assert(offsetof(HwShadowFapInfo, ipkgv) == 107520);
static_assert(offsetof(HwShadowFapInfo, opkgv) == 110592);
static_assert(offsetof(HwShadowFapInfo, mlagFapPortId) == 113664);
static_assert(offsetof(HwShadowFapInfo, profileInfo) == 113680);
static_assert(offsetof(HwShadowFapInfo, policerToProfileMap) == 125968);
static_assert(offsetof(HwShadowFapInfo, pmfProfile) == 191504);
static_assert(offsetof(HwShadowFapInfo, ptcProfile) == 192528);
static_assert(offsetof(HwShadowFapInfo, vsiConfig) == 193552);

static_assert(sizeof(AclInfo) == 664);
static_assert(offsetof(AclInfo, name) == 8);
static_assert(offsetof(AclInfo, direction) == 74);
static_assert(offsetof(AclInfo, standard) == 75);
static_assert(offsetof(AclInfo, vlanId) == 76);
static_assert(offsetof(AclInfo, ipv4EgAclLabel) == 78);
static_assert(offsetof(AclInfo, numEntries) == 80);
static_assert(offsetof(AclInfo, l4OpsBitMap) == 84);
static_assert(offsetof(AclInfo, aclState) == 88);
static_assert(offsetof(AclInfo, ipkgv) == 184);
static_assert(offsetof(AclInfo, opkgv) == 280);
static_assert(offsetof(AclInfo, raclLabel) == 376);
static_assert(offsetof(AclInfo, entryOffset) == 472);

}  // namespace Hardware::Vorn::AradAcl
