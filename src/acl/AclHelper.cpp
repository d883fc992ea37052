// The ACL hooks' set-up, and what they tell the engine about the chips' abilities.

#include "acl/AclHelper.h"

#include "agent/LogMessages.h"
#include "common/AradAclCommonData.h"
#include "common/Ipv4EgressAclLabelAllocator.h"
#include "compile/RangeCheckerWaits.h"
#include "config/AclConfig.h"
#include "config/IntfVlanId.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "mox/Registry.h"
#include "trace/Trace.h"
#include "vorn/Status.h"
#include "vorn/VlanFapConfigDir.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::Database;
using Wevin::IntfId;

const Mox::OperationRegistration cleanupOperation("doCleanup", &AclHelper::doCleanup);
const Mox::OperationRegistration stableOperation(
    "aclsInStableState", typeid(AclHelper), [](Mox::PtrInterface& helper) {
      return Mox::valueToStrep(static_cast<AclHelper&>(helper).aclsInStableState());
    });

bool belongsToNoFap(IntfId intf) {
  return Wevin::VlanIntfId::isVlanIntfId(intf) ||
         Wevin::PortChannelIntfId::isPortChannelIntfId(intf);
}

}  // namespace

// Direction is looked at first: an egress IPv6 key gives `dbIp6EgressSharedAcl` whatever its
// `vlanId`. An ingress IPv4 key with `vlanSharingId` meets both `subIntf` and `router`, as that id
// is not `none` either, so `subIntf` has to be tested before `router`, or sub-interface ACLs would
// land in `dbIpRacl`.
Database getVornTcamDbType(const Kyt::AclKey& aclKey) {
  TRACE(8, " ", aclKey);
  const bool egress = aclKey.direction != Acl::AclDirection::in;
  const bool subIntf = aclKey.vlanId == Kyt::AclVlanIdOrNone::vlanSharingId;
  const bool router = aclKey.vlanId != Kyt::AclVlanIdOrNone::none;
  switch (aclKey.type) {
    case Acl::ip:
      if (egress) return Database::dbIpEgressAcl;
      if (subIntf) return Database::dbIpSubIntfAcl;
      return router ? Database::dbIpRacl : Database::dbIpPacl;
    case Acl::ipv6:
      if (egress) return Database::dbIp6EgressSharedAcl;
      if (subIntf) return Database::dbIp6SubIntfAcl;
      return router ? Database::dbIp6Racl : Database::dbIp6Pacl;
    case Acl::mac:
      return egress ? Database::dbNone : Database::dbMacPacl;
  }
  return Database::dbNone;
}

AclHelper::AclHelper(Mox::Ptr<EntryRequest> entryRequest, Mox::Ptr<EntryReply> entryReply,
                     Mox::Ptr<AradAclCommonData> aacd,
                     Mox::Ptr<const VlanFapConfigDir> vlanFapConfig,
                     Mox::Ptr<const Acl::Config> aclConfig)
    : entryRequest_(std::move(entryRequest)),
      entryReply_(std::move(entryReply)),
      aacd_(std::move(aacd)),
      vlanFapConfig_(std::move(vlanFapConfig)),
      aclConfig_(std::move(aclConfig)) {
  // The hook captures `this`, so it must not outlive the helper; the destructor withdraws it
  // before anything else.
  aacd_->rangeCheckerWaitsIs()->featureIs(this, [this] { rebuildForRangeCheckers(); });
  handleInitialized();
}

AclHelper::~AclHelper() {
  aacd_->rangeCheckerWaitsIs()->featureDel(this);
  // This is also registered as an operation and may have run before; clearing the pointer twice
  // changes nothing.
  doCleanup();
  // An ACL, its FAPs and their interfaces hold each other. The chips keep their entries.
  for (const auto& [key, aad] : aradAclData()) {
    for (const auto& [fapId, fap] : aad->fapInfo()) {
      fap->intfInfoDelAll();
      fap->sviInfoDelAll();
    }
    aad->fapInfoDelAll();
  }
  aradAclDataDelAll();
  dbSmDelAll();
  replySmDelAll();
}

void AclHelper::handleInitialized() {
  TRACE(5);
  createBlockIntfAcl();
  aacd()->ipv4EgAclLabelAllocatorIs(Mox::make<Ipv4EgressAclLabelAllocator>());
  // Raised last, so that whoever acts on the flag finds the block ACL and the label allocator in
  // place.
  initializedIs(true);
}

void AclHelper::createBlockIntfAcl() {
  // This ACL is handed to `aacd` and not entered in `aradAclData`. The destructor's loop therefore
  // passes it by, `doCleanup` is what lets go of it, and `holdsRestoredAcls` does not count it.
  const auto aad = Mox::make<AradAclData>(Kyt::AclKey{"BlockIntf"}, Acl::UniqueId::fresh().val,
                                          Database::dbIpSystem, nullptr, aacd(), true, featureAcl);
  aacd()->aradAclDataBlockIntfIs(aad);
  aad->dropIntfIs(true);
  aad->createBlockIntfEntry();

  const auto blocking = [](PortKeyGenVarType field) {
    PortKeyGenVar var;
    var.portAclNumIs(field, AradAclData::blockIntfAclNum);
    return var;
  };
  // Made with a null interface, FAP and ports, the mapping stands for no particular port. Both
  // directions carry the same ACL number but in different fields: ingress in the ACL's own, egress
  // in the MAC one.
  const auto mapping =
      aad->blockIntfMappingIs(IntfId(), FapId::null, nullFapPortId, nullSystemPhyPortId, false);
  mapping->inPortKeyGenVarIs(blocking(aad->portKeyGenVarType()));
  mapping->outPortKeyGenVarIs(blocking(PortKeyGenVarType::mac));
}

void AclHelper::doCleanup() {
  TRACE(5);
  aacd()->aradAclDataBlockIntfIs(nullptr);
}

void AclHelper::hwInit() {
  routerAclSupportedIs(true);
  aclDscpSupportedIs(true);
  allowIpLenFilterIs(true);
  deferredOperationsSupportedIs(true);
  installImplicitIcmp6RulesIs(Kyt::Ip6DefaultIcmp6TypesSupported::neighborDiscoveryOnly);
  aclHopLimitSupportedIs(false);
  permitDuringAclUpdateIs(true);
  nonContiguousIpMaskSupportedIs(true);
  ipEgressAclSupportedIs(true);
  routerEgressAclSupportedIs(true);
  egressRaclSharingSupportedIs(true);
  aclLoggingSupportedIs(true);
  routerAclLoggingSupportedIs(true);
  aclTcSupportedIs(true);
  ip6AclSupportedIs(true);
  ip6RouterEgressAclSupportedIs(true);
  ip6EgressAclSupportedIs(true);

  // Where qumranAx is the only major revision, the return leaves the four abilities below
  // unannounced.
  if (aacd()->hwVornStatus()->supportedFapRevMajor(FapRevMajor::qumranAx) ==
      FapRevSupport::exclusive) {
    ASSERT(aacd()->hwVornStatus()->supportedFapRevMajors() == 1);
    return;
  }
  aclCountersSupportedIs(true);
  subIntfAclSupportedIs(true);
  routerAclExcludeMlagPeerLinkIs(true);
  ecnFilterSupportedIs(true);
}

bool AclHelper::holdsRestoredAcls() const { return aradAclDatas() != 0; }

bool AclHelper::aclSupported(const AclPtrConst& aclData) const {
  TRACE(8, " ", aclData->key());
  // Of the three types that the mapping knows, only MAC on egress has no database and is turned
  // away here.
  return getVornTcamDbType(aclData->key()) != Database::dbNone;
}

bool AclHelper::needToInstallIcmp6NeighborDiscoveryRules() const {
  TRACE(8);
  return installImplicitIcmp6Rules() == Kyt::Ip6DefaultIcmp6TypesSupported::neighborDiscoveryOnly;
}

bool AclHelper::intfSupportsAcl(IntfId intf) const {
  // No single FAP can answer for a VLAN interface or a port-channel, so these pass without a look
  // at any chip.
  if (belongsToNoFap(intf)) return true;
  // The engine knows a port that has gone until the backlog's next slice.
  const auto mapping = aacd()->intfMapping(intf);
  if (!mapping || mapping->markedForRemoval() || !aacd()->activeFap(mapping->fapId())) return false;
  return aacd()->aclSupportedOnFap(mapping->fapId());
}

Mox::Name AclHelper::intfLinecardName(IntfId intf) const {
  ASSERT(!belongsToNoFap(intf));
  Mox::Name linecardName = intfIdToLinecardName(intf);
  ASSERT_AS("linecardName", !linecardName.empty());
  return linecardName;
}

// Failures are published under the FAP's name.
Mox::Name AclHelper::intfUnitName(IntfId intf) const {
  // Sub-interfaces and whatever is not an ethernet port get an empty name, and so does a port
  // without a mapping.
  if (intf.kind() != IntfId::Kind::ethernet || Wevin::SubIntfId::isSubIntfId(intf)) return {};
  const auto mapping = aacd()->intfMapping(intf);
  return mapping ? aacd()->hwVornStatus()->fapName(mapping->fapId()) : Mox::Name();
}

// An egress IPv6 ACL of a port is selected by the policy id of the port's internal VLAN.
bool AclHelper::intfAwaitsRouting(IntfId intf, const AclPtrConst& aclData) const {
  const auto aad = aradAclData(aclData->key());
  if (!aad || !aad->egressIp6SharedPacl()) return false;
  return !aacd()->routedVlanOf(intf);
}

bool AclHelper::intfAwaitsUnit(IntfId intf) const {
  const SchanAccel::Fapmask faps = intfFaps(intf);
  // An empty mask means that no FAP is known, which does not count as waiting. One active FAP is
  // enough: FAPs {1, 2} with {2} active leave {2}, so the answer is false; with only {3} active
  // nothing is left, and it is true.
  return !faps.empty() && (faps & aacd()->activeFapMask()).empty();
}

// A port's ACLs lie on its FAP, and so do those of its sub-interfaces. A VLAN's lie on the FAPs of
// its members, and a port-channel's sub-interface's on those of its internal VLAN. A port-channel's
// are its members' own.
SchanAccel::Fapmask AclHelper::intfFaps(IntfId intf) const {
  const auto& status = *aacd()->hwVornStatus();
  const IntfId port = Wevin::SubIntfId::parentIntfId(intf);
  // An ethernet port's sub-interface leaves here too, by way of its parent, so the sub-interface
  // branch further down serves those of port-channels.
  if (port.kind() == IntfId::Kind::ethernet) {
    const SystemPhyPortId sysPort = status.systemPhyPortId(port);
    if (sysPort == nullSystemPhyPortId) return {};
    return SchanAccel::Fapmask::of(status.portMap(sysPort).fapId);
  }
  Bridging::VlanIdOrNone vlan = Bridging::VlanIdOrNone::none;
  if (Wevin::VlanIntfId::isVlanIntfId(intf)) {
    vlan = Wevin::VlanIntfId::vlanId(intf);
  } else if (Wevin::SubIntfId::isSubIntfId(intf)) {
    vlan = aacd()->internalVlanId(intf);
  }
  // A port-channel itself ends here, as neither branch gave it a VLAN.
  if (vlan == Bridging::VlanIdOrNone::none) return {};
  if (!aacd()->vlanSpansAllFaps(vlan.value())) return vlanFapConfig()->vlanFapMask(vlan.value());
  SchanAccel::Fapmask faps;
  // Activity is not tested here: `intfAwaitsUnit` compares this mask with the active FAPs and
  // needs the absent ones in it.
  for (const auto& [fapId, fapType] : status.fapType()) faps.fapIdIs(fapId);
  return faps;
}

void AclHelper::vlanFapsChanged(Bridging::VlanId vlan) {
  const IntfId svi = Wevin::VlanIntfId::make(vlan.value());
  const IntfId owner = aacd()->intfVlanIdTable()->vlanIdToIntfId(vlan);
  intfUnitsChanged(svi);
  // Without the test the engine would be told twice of a VLAN whose owner is its own VLAN
  // interface.
  if (owner != svi) intfUnitsChanged(owner);
}

void AclHelper::logAclUnsupportedHardware(const Mox::Name& aclName, IntfId intf) const {
  const auto mapping = aacd()->intfMapping(intf);
  if (!mapping) return;
  if (aacd()->drexEnabled(mapping->fapId())) {
    TRACE(5, " ", aclName, " ", intf, " acl supported by Drex");
    return;
  }
  // `intfLinecardName` asserts that the interface is neither a VLAN interface nor a port-channel,
  // so neither may come this far.
  Mox::log(ACL_UNSUPPORTED_HARDWARE, aclName, intfLinecardName(intf));
}

bool AclHelper::sharedAclDataForVlansSupported(const Kyt::AclKey& aclKey) const {
  if (aclKey.direction == Acl::AclDirection::in) {
    return aclKey.vlanId == Kyt::AclVlanIdOrNone::vlanSharingId;
  }
  // Egress MAC keys must not reach this method. Egress IPv6 ACLs are shared in any case, IPv4 ones
  // only if the configuration says so.
  ASSERT_AS("false", aclKey.direction == Acl::AclDirection::out && aclKey.type != Acl::mac);
  return aclKey.type == Acl::ipv6 || aclConfig()->egressIpRaclSharing();
}

}  // namespace Hardware::Vorn::AradAcl
