// Whether the system bank in the shadow holds what the configuration wants.

#include "chip/cmdring/TcamCmds.h"
#include "chip/cmdring/TcamGeometry.h"
#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"
#include "sysace/AradSystemAceSm.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using enum SystemAceEntryNo;

/// A family that a flag switches, and its entries.
struct SwitchedFamily {
  const char* flag;
  bool (*enabled)(const SystemAceConfig&, const Status&);
  std::vector<SystemAceEntryNo> entries;
};

template <bool (SystemAceConfig::*flag)() const>
bool configured(const SystemAceConfig& config, const Status&) {
  return (config.*flag)();
}

bool igmpTrapped(const SystemAceConfig&, const Status& status) {
  return status.igmpTrappingEnabled();
}

// clang-format off
#define CONFIGURED(name) #name, &configured<&SystemAceConfig::name>
// clang-format on
const SwitchedFamily switchedFamilies[] = {
    {CONFIGURED(llMcastCaptureAceEnabled), {llMcastCaptureAceNo}},
    {CONFIGURED(ospfCaptureAceEnabled),
     {ospfCaptureAceNo, ospfUcastCaptureAceNo, ospf3McastCaptureAceNo, ospf3UcastCaptureAceNo,
      ospf3AhMcastCaptureAceNo, ospf3AhUcastCaptureAceNo, ospf3EspMcastCaptureAceNo,
      ospf3EspUcastCaptureAceNo}},
    {CONFIGURED(bgpCoPPAceEnabled),
     {bgpCoPPDestPortAceNo, bgpCoPPSrcPortAceNo, bgp6CoPPDestPortAceNo, bgp6CoPPSrcPortAceNo}},
    {CONFIGURED(mlagCoPPAceEnabled),
     {mlagCoPPDestPortAceNo, mlagCoPPSrcPortAceNo, mlagL2CoPPDestPortAceNo,
      mlagL2CoPPSrcPortAceNo}},
    {CONFIGURED(ipGreIsisCoPPAceEnabled), {ipGreIsisCaptureAceNo}},
    {CONFIGURED(bfdCoPPAceEnabled), {bfdCoPPDestPortAceNo, bfdCoPPIp6DestPortAceNo}},
    {CONFIGURED(cpuVsiAcesEnabled),
     {ptpAceNo, ipv4ReceiveFecAceNo, isisL1L2AceNo, isisP2pAceNo, ieeMacAceNo, generalL2TrapAceNo,
      routerMacAceNo, ptpSnoopAceNo, broadcastTrafficAceNo, unknownMulticastTrafficAceNo,
      vxlanUnknownDaAceNo, ipv6ReceiveFecAceNo, ipv6RouterMacAceNo, ipv6GeneralTrapAceNo}},
    {CONFIGURED(microBfdCoPPAceEnabled),
     {microBfdCoPPDestPortAceNo, microBfdCoPPLocalAddrAceNo, microBfdCoPPIp6DestPortAceNo,
      microBfdCoPPIp6BridgedAceNo}},
    {CONFIGURED(ttl1AceEnabled), {mcastTtl1AceNo, ttl1AceNo, ipv6Ttl1AceNo}},
    {CONFIGURED(ipOptionsAceEnabled), {mcastIpOptionsAceNo, ucastIpOptionsAceNo}},
    {CONFIGURED(ip6McastAceEnabled), {ip6McastCaptureAceNo}},
    {CONFIGURED(nyqControllerHeartbeatAceEnabled), {nyqControllerHeartbeatCoppAceNo}},
    {CONFIGURED(nyqClientHeartbeatAceEnabled), {nyqClientHeartbeatCoppAceNo}},
    {CONFIGURED(nyqControllerAceEnabled), {nyqControllerCoppAceNo, nyqControllerAckCoppAceNo}},
    {CONFIGURED(nyqClientAceEnabled), {nyqClientCoppAceNo, nyqClientAckCoppAceNo}},
    {"igmpTrappingEnabled", &igmpTrapped, {igmpCaptureAceNo, pimMcastCaptureAndSnoopAceNo}},
};
#undef CONFIGURED

}  // namespace

std::string AradSystemAceSm::shadowDisagreement() const {
  const HwShadow& shadow = *aacd()->hwShadow();
  const U32 smallBank = systemAclBank - firstSmallBank;
  for (FapId fapId : normalFapMask()) {
    if (fapId >= shadow.maxFapsInSystem()) break;
    const ChipType chipType =
        systemStatus()->fapType(fapId) == FapType::jericho ? ChipType::jericho : ChipType::arad;
    for (const SwitchedFamily& family : switchedFamilies) {
      if (family.enabled(*systemAceConfig(), *systemStatus())) continue;
      for (SystemAceEntryNo entryNo : family.entries) {
        const U8* line =
            shadow.smallBankHwPtr(fapId, smallBank, rowsPerTcamEntry * Mox::number(entryNo));
        if (!lineValid(reinterpret_cast<const U32*>(line), chipType)) continue;
        return Mox::concat("system ACE ", Mox::number(entryNo), " of FAP ", fapId,
                           " is valid in the shadow while ", family.flag, " is off");
      }
    }
  }
  return {};
}

}  // namespace Hardware::Vorn::AradAcl
