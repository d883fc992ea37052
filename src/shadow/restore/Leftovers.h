#pragma once

// What the shadow still holds that no restored ACL owns: the work of features that are rebuilt
// rather than restored, and of updates that the restart cut short. The end of the restore copies
// the shadow to the chips, where a leftover would match whoever gets its number next.

#include <map>
#include <utility>
#include <vector>

#include "config/AclConfig.h"
#include "entrymgr/Entries.h"
#include "model/Mappings.h"
#include "model/PortKeyGenVar.h"
#include "mox/Ptr.h"
#include "vorn/Ids.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

class AclHelper;
class AradAclCommonData;
class EntryRequest;
class HwShadow;
class QosHelperBase;
class RebuiltPlaces;

/// The databases of the features that a warm start builds anew, in the places that they had.
bool rebuiltDatabase(AradTcam::Database db);

/// What the entries of those databases hold on the active FAPs, where no request holds them: the
/// places that the features built anew take again (`RebuiltPlaces`). Null where there are none.
Mox::Ptr<RebuiltPlaces> rebuiltPlaces(const AradAclCommonData& aacd, const EntryRequest& requests);

/// The key-generation variable in a port's entry of one direction.
PortKeyGenVar shadowKeyGenVar(const HwShadow& shadow, FapId fapId, FapPortId port, bool egress);

/// Invalidates every entry of the entry managers' large banks that no request holds.
void eraseUnownedEntries(AradAclCommonData& aacd, const EntryRequest& requests);

/// The databases of the QoS maps selected by a policy id. They share the first two with the ports'
/// maps, whose entries are restored.
inline constexpr AradTcam::Database qosPolicyIdDatabases[] = {AradTcam::dbIpQos, AradTcam::dbMacQos,
                                                              AradTcam::dbIp6QosIsem};
/// Entries selected by a policy id that have no record, by active FAP and database, each list in
/// the order in which the chip searches them.
using PolicyIdEntries = std::map<std::pair<FapId, AradTcam::Database>, std::vector<Entry>>;
/// Those of the QoS maps selected by a policy id.
PolicyIdEntries qosPolicyIdEntries(const AradAclCommonData& aacd);
/// Those of the egress IPv6 ACLs of ports.
PolicyIdEntries egressIp6AclEntries(const AradAclCommonData& aacd);
/// Erases one of them in the shadow; the copy of its bank then erases it on the chip.
void erasePolicyIdEntry(const AradAclCommonData& aacd, FapId fapId, AradTcam::Database db,
                        const Entry& entry);

/// The ports and VLANs that the shadow holds closed from the agent before: a kept version closes
/// its interfaces on a chip that holds none of its entries only once the configuration is replayed,
/// and the restore's writes would open them meanwhile. They stay closed until the interfaces are in
/// (`letGoClosedAtStart`).
struct ClosedAtStart {
  std::vector<std::pair<FapPortInfo, Acl::AclDirection>> ports;
  std::vector<std::pair<FapId, U16>> vlans;  ///< (FAP, VLAN)
};

/// Holds closed, on the active FAPs, each port of an interface whose stored key holds the drop
/// number, each way that it does.
ClosedAtStart holdClosedPorts(AradAclCommonData& aacd);

/// Lets go the holds of the first pass once the interfaces are in: what is still closed then is
/// closed by its own right. A port or VLAN that opens has its entry written from its mapping.
void letGoClosedAtStart(const Mox::Ptr<AradAclCommonData>& aacd, ClosedAtStart closed);

/// `owned`, the port's ingress variable as its mapping has it, with the tap-aggregation numbers
/// that the start still keeps for the port, as the shadow holds them, in the fields that `owned`
/// leaves empty: a port's variable written meanwhile, for any of its features or for one part of
/// its tap policy, leaves the other parts steering until they are built again.
PortKeyGenVar withKeptTapAggregationNumbers(const AradAclCommonData& aacd, FapId fapId,
                                            FapPortId port, PortKeyGenVar owned);

/// Leaves on each port only the ACL numbers that its mapping has, and the tap-aggregation numbers
/// that the start keeps for it. Returns the ports that keep such numbers.
std::vector<FapPortInfo> eraseUnownedPortNumbers(AradAclCommonData& aacd);

/// Leaves on those ports the tap-aggregation numbers that their mappings have now.
void eraseUnclaimedTapAggregationNumbers(const AradAclCommonData& aacd,
                                         const std::vector<FapPortInfo>& ports);

/// Clears the QoS bit of the PTC profile of every port that no restored QoS map holds. A map that
/// is applied again sets it anew.
void eraseUnownedPtcProfileBits(const QosHelperBase& helper);

/// Clears the VSI profiles and egress labels, published ones too, that no restored SVI holds. A
/// VLAN whose stored profile is the blocking one stays blocked, noted in `closed`.
void eraseUnownedVlanNumbers(const AclHelper& helper, ClosedAtStart& closed);

}  // namespace Hardware::Vorn::AradAcl
