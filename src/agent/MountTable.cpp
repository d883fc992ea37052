/*
 * Lists the state-database entities that the agent uses, as rows of path, type and mode, and turns
 * the rows into mounts or back into paths. declareMounts hands the rows to a mount group in table
 * order, and pathOf searches the same table by type, so the two cannot come to disagree about a
 * path pattern. Each fills in the cell number when it is called, so their results match only for
 * the same cell. An entity needs a row here before pathOf can find it.
 */
#include "agent/MountTable.h"

namespace Hardware::Vorn::AradAcl {
namespace {

// The path stays a pattern because the table is a compile-time constant, while the cell is known
// only at run time.
struct MountPoint {
  std::string_view path;  ///< "%d" stands for the cell.
  // Identifies the type by address: pathOf takes two types as equal when the pointers are.
  const Kelbo::EntityType* type;
  // Not interpreted here, but handed to the mount group as it is written in the row.
  const char* mode;

  // For cell 1, "cell/%d/pbr/status/vorn" becomes "cell/1/pbr/status/vorn". A path without "%d",
  // such as "acl/config", does not use the cell. As the path serves as a format, any other percent
  // sign in it would be read as a directive too.
  std::string pathOn(U16 cellId) const { return Mox::format(path, cellId); }
};

// T cannot be deduced from the arguments, so each row has to name it. The compiler cannot check
// that the entity at the path is of that type.
template <class T>
constexpr MountPoint mount(std::string_view path, const char* mode) {
  // The address of an object with static storage is a constant expression, which lets the whole
  // table be constexpr.
  return {path, &Kelbo::entityType<T>, mode};
}

// The PMF instructions are mounted a second time, after their parent directory.
constexpr MountPoint mountTable[] = {
    mount<Acl::Config>("acl/config", "r"),
    mount<Acl::IntfConfig>("acl/intf/config/all", "r"),
    mount<Acl::HwConfig>("acl/hwconfig", "r"),
    mount<Acl::StatusDp>("cell/%d/acl/status/dp/VornAclAgent", "cfw"),
    mount<AradTcam::PmfInstructionConfig>("hardware/vorn/acl/pmfInstructionConfig", "w"),
    mount<Errdisable::CauseStatus>("interface/errdisable/cause/acl", "w"),
    mount<Lag::Input::Config>("lag/input/config/cli", "rc"),
    mount<Status>("hardware/vorn/system/status/vorn", "r"),
    mount<CliConfig>("hardware/vorn/system/config/cli", "r"),
    mount<CliReqConfig>("hardware/vorn/system/config/clireq", "r"),
    mount<AradTcam::TcamRequestDir>("hardware/vorn/tcam/request/VornAcl", "wc"),
    mount<Mox::Dir>("hardware/vorn/tcam/pmfInfo", "ri"),
    mount<AradTcam::TcamDbStatusDir>("hardware/vorn/tcam/pmfInfo/common/status", "r"),
    mount<AradTcam::GrantStatus>("hardware/vorn/tcam/grantStatus", "r"),
    mount<SchanAccel::CoprocessorStatus>("cell/%d/hardware/vorn/tcam/coprocessor", "r"),
    mount<Mlag::Status>("mlag/status", "r"),
    mount<Interface::EthLagIntfStatusDir>("interface/status/eth/lag", "r"),
    mount<Pbr::Config>("pbr/config", "r"),
    mount<PolicyMap::PolicyMapStatusRequestDir>("pbr/statusRequest", "r"),
    mount<Pbr::Status>("cell/%d/pbr/status/vorn", "fwc"),
    mount<Kyt::NexthopConfig>("hardware/kyt/nexthop/config/vorn", "wc"),
    mount<Kyt::NexthopStatus>("hardware/kyt/nexthop/status/vorn", "rc"),
    mount<Kyt::NexthopGroupConfig>("hardware/kyt/nexthopGroup/config/vorn", "wc"),
    mount<Kyt::NexthopGroupStatus>("hardware/kyt/nexthopGroup/status/vorn", "rc"),
    mount<Ip::Status>("ip/status", "r"),
    mount<Ip6::Status>("ip6/status", "r"),
    mount<Routing::RoutingInfo>("routing/routingInfo/status", "r"),
    mount<Routing6::RoutingInfo>("routing6/routingInfo/status", "r"),
    mount<::Vorn::Interrupts::VornInterruptStatus>("hardware/vorn/interrupt/fap", "ri"),
    mount<PciDeviceStatusDir>("cell/%d/hardware/pciDeviceStatusDir", "r"),
    mount<Mox::Dir>("cell/%d/agent/commandRequest/config/aradAcl", "ri"),
    mount<Agent::AgentCommandRequestStatus>("cell/%d/agent/commandRequest/status/aradAcl", "w"),
    mount<Kestrum::Status>("kestrum/status/cell/%d", "r"),
    mount<Kestrum::Audit>("kestrum/audit/cell/%d", "w"),
    mount<Vxlan::VtiStatusDir>("interface/status/eth/vxlan", "r"),
    mount<Kyt::HwStatus>("hardware/kyt/status", "r"),
    mount<TapAgg::CliConfig>("tapagg/cliconfig", "r"),
    mount<VornL3Unicast::AclRoute::Config>("hardware/vorn/l3/acl/config", "w"),
    mount<VornL3Unicast::AclRoute::Status>("hardware/vorn/l3/acl/status", "r"),
    mount<Bridging::Config>("bridging/config", "r"),
    mount<VlanFapConfigDir>("hardware/vorn/acl/vlanFapConfig", "wc"),
    mount<VlanToVniMapConfig>("hardware/vorn/tunnel/vxlan/vni/config", "r"),
    mount<Qos::CliAclConfig>("qos/acl/config", "r"),
    mount<Qos::Input::Config>("qos/input/config/pdpHwConfig", "wc"),
    mount<Mirroring::Config>("mirroring/hwconfig", "r"),
    mount<Mirroring::Status>("mirroring/status", "r"),
    mount<Mirroring::HwStatus>("mirroring/hwstatus", "r"),
    mount<Kyt::MirroringGreTunnelStatus>("hardware/vorn/mirroringGreTunnel/status", "r"),
    mount<Mox::Dir>("hardware/vorn/acl", "rc"),
    mount<AradTcam::PmfInstructionConfig>("hardware/vorn/acl/pmfInstructionConfig", "w"),
    mount<Qos::Config>("qos/config", "r"),
    mount<Qos::Status>("qos/status", "r"),
    mount<Qos::HwStatus>("qos/hardware/status/global", "r"),
    mount<Qos::CounterConfig>("qos/counterConfig", "r"),
    mount<Qos::AclHwStatus>("qos/hardware/acl/status/global", "w"),
    mount<Qos::AclSliceHwStatus>("qos/hardware/acl/status/slice/VornAcl-0", "cw"),
    mount<VornMact::DataPlaneRemoteMacLearningConfig>(
        "hardware/vorn/tunnel/vxlan/rmacLearningConfig", "r"),
    mount<VornMact::DataPlaneRemoteMacLearningStatus>(
        "hardware/vorn/tunnel/vxlan/rmacLearningVornAclStatus", "wc"),
    mount<Controllerdb::Status>("controller/status", "r"),
    mount<ControllerClient::Status>("mgmt/controller/status", "r"),
    mount<TapAgg::HwConfig>("tapagg/hwconfig", "r"),
    mount<TapAgg::PmapConfig>("tapagg/pmapconfig", "r"),
    mount<TapAgg::PmapGroupConfig>("tapagg/pmapgroupconfig", "cw"),
    mount<TapAgg::PmapGroupStatus>("tapagg/pmapgroupstatus", "r"),
    mount<PolicyMap::PolicyMapStatusRequestDir>("tapagg/pmapStatusRequestDir", "r"),
    mount<PolicyMap::PolicyMapTypeStatus>("cell/%d/tapagg/pmapstatus/vorn", "fwc"),
    mount<Rilk::MirroringStatus>("hardware/vorn/rilk", "r"),
    mount<CounterEngineStatus>("hardware/vorn/system/counter/status", "r"),
    mount<KytCapacity::TableCapacity>("hardware/capacity/status/acl", "w"),
    mount<VornTunnel::TcamSharingConfig>("hardware/vorn/tunnel/tcamsharing/config", "w"),
    mount<VornTunnel::TcamSharingStatus>("hardware/vorn/tunnel/tcamsharing/status", "r"),
    mount<Interface::SubIntfConfigDir>("interface/config/subintf", "r"),
    mount<Bfd::ConfigGlobal>("bfd/config/global", "r"),
    mount<Bfd::StatusIntf>("bfd/status/intf", "r"),
    mount<HwEpoch::Status>("hwEpoch/status", "r"),
    mount<LoopProtect::Status::Status>("loopprotect/status", "r"),
    mount<Routing::Fhrp::VirtualRouterMacStatus>("routing/fhrp/vrMacStatus", "r"),
};

}  // namespace

void declareMounts(Kelbo::MountGroup& group, U16 cellId) {
  // The order of the rows matters and repeats are kept: the PMF instructions have to come again
  // after "hardware/vorn/acl". Sorting the table or dropping its duplicate would undo that.
  for (const MountPoint& point : mountTable) {
    group.doMount({point.pathOn(cellId), point.type, point.mode});
  }
}

// An empty `pathPart` fits every path and is enough for a type with one row. Otherwise it has to
// pick one: "pbr" selects "pbr/statusRequest" from the two rows of PolicyMapStatusRequestDir. It
// is compared with the pattern before the cell is filled in, so "cell/1" finds nothing.
std::string MountedEntities::pathOf(const Kelbo::EntityType& type,
                                    std::string_view pathPart) const {
  const MountPoint* found = nullptr;
  for (const MountPoint& point : mountTable) {
    // The comparison is case-sensitive and matches anywhere in the path. Among the Mox::Dir rows
    // "pmfInfo" fits one, while "hardware/vorn" fits two and so fails the assertion below.
    if (point.type != &type || point.path.find(pathPart) == std::string_view::npos) continue;
    // Compares paths and not rows, because "hardware/vorn/acl/pmfInstructionConfig" is listed
    // twice and its second hit has to pass. Two different paths mean that `pathPart` is too vague.
    ASSERT(!found || found->path == point.path);
    // The search goes on after a hit, since stopping at the first would hide an ambiguous
    // `pathPart`. That a later row replaces an earlier one makes no difference, as their paths are
    // equal.
    found = &point;
  }
  // A type without a row, or a `pathPart` that fits none of its rows, is an error of the caller
  // and has no return value of its own; the next line needs a row to dereference.
  ASSERT(found);
  return found->pathOn(cellId_);
}

}  // namespace Hardware::Vorn::AradAcl
