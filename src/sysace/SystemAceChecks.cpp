// What the system bank in the shadow holds of the families that flags switch: whether it agrees
// with the configuration, and at a warm start the flags that only the host sets.

#include <algorithm>
#include <optional>

#include "chip/cmdring/TcamCmds.h"
#include "chip/cmdring/TcamGeometry.h"
#include "common/AradAclCommonData.h"
#include "shadow/HwShadow.h"
#include "sysace/AradSystemAceSm.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

// Compares the switched families of the system bank in the shadow with the flags that govern them,
// by way of one table. At a warm start `takeHostFlagsFromShadow` goes from the entries to the
// flags: it sets the host's flags to what the shadow holds and returns the setters it used.
// `shadowDisagreement` goes the other way and names an entry that is valid though its flag is off.
// Both look at the normal FAPs that the shadow has room for.
TRACE_FACILITY("VornAclSystemAce");

namespace {

using enum SystemAceEntryNo;

/// A family that a flag switches, and its entries.
struct SwitchedFamily {
  const char* flag;
  bool (*enabled)(const SystemAceConfig&, const Status&);
  // Both checks look at these entries alone, so one that is left out here goes unnoticed by
  // either.
  std::vector<SystemAceEntryNo> entries;
  /// The setter of a flag that only the host sets.
  void (SystemAceConfig::*hostSets)(bool) = nullptr;
  /// Whether the entries depend on the flag alone, so that a warm start may leave them as they are.
  bool onlyItsFlag = true;
};

// Taking the getter as a template argument yields a plain function for each flag, which fits the
// pointer in `enabled` without any captured state.
template <bool (SystemAceConfig::*flag)() const>
bool configured(const SystemAceConfig& config, const Status&) {
  return (config.*flag)();
}

// This flag lives in the status and has no setter in the table, so a warm start passes its family
// over.
bool igmpTrapped(const SystemAceConfig&, const Status& status) {
  return status.igmpTrappingEnabled();
}

// clang-format off
#define CONFIGURED(name) #name, &configured<&SystemAceConfig::name>
#define HOST_SETS(name) &SystemAceConfig::name##Is
// clang-format on
const SwitchedFamily switchedFamilies[] = {
    {CONFIGURED(llMcastCaptureAceEnabled),
     {llMcastCaptureAceNo},
     HOST_SETS(llMcastCaptureAceEnabled)},
    {CONFIGURED(ospfCaptureAceEnabled),
     {ospfCaptureAceNo, ospfUcastCaptureAceNo, ospf3McastCaptureAceNo, ospf3UcastCaptureAceNo,
      ospf3AhMcastCaptureAceNo, ospf3AhUcastCaptureAceNo, ospf3EspMcastCaptureAceNo,
      ospf3EspUcastCaptureAceNo},
     HOST_SETS(ospfCaptureAceEnabled)},
    {CONFIGURED(bgpCoPPAceEnabled),
     {bgpCoPPDestPortAceNo, bgpCoPPSrcPortAceNo, bgp6CoPPDestPortAceNo, bgp6CoPPSrcPortAceNo},
     HOST_SETS(bgpCoPPAceEnabled),
     false},
    {CONFIGURED(mlagCoPPAceEnabled),
     {mlagCoPPDestPortAceNo, mlagCoPPSrcPortAceNo, mlagL2CoPPDestPortAceNo, mlagL2CoPPSrcPortAceNo},
     HOST_SETS(mlagCoPPAceEnabled)},
    {CONFIGURED(ipGreIsisCoPPAceEnabled),
     {ipGreIsisCaptureAceNo},
     HOST_SETS(ipGreIsisCoPPAceEnabled)},
    {CONFIGURED(bfdCoPPAceEnabled),
     {bfdCoPPDestPortAceNo, bfdCoPPIp6DestPortAceNo},
     HOST_SETS(bfdCoPPAceEnabled)},
    {CONFIGURED(cpuVsiAcesEnabled),
     {ptpAceNo, ipv4ReceiveFecAceNo, isisL1L2AceNo, isisP2pAceNo, ieeMacAceNo, generalL2TrapAceNo,
      routerMacAceNo, ptpSnoopAceNo, broadcastTrafficAceNo, unknownMulticastTrafficAceNo,
      vxlanUnknownDaAceNo, ipv6ReceiveFecAceNo, ipv6RouterMacAceNo, ipv6GeneralTrapAceNo},
     HOST_SETS(cpuVsiAcesEnabled),
     false},
    {CONFIGURED(microBfdCoPPAceEnabled),
     {microBfdCoPPDestPortAceNo, microBfdCoPPLocalAddrAceNo, microBfdCoPPIp6DestPortAceNo,
      microBfdCoPPIp6BridgedAceNo}},
    {CONFIGURED(ttl1AceEnabled), {mcastTtl1AceNo, ttl1AceNo, ipv6Ttl1AceNo}},
    {CONFIGURED(ipOptionsAceEnabled),
     {mcastIpOptionsAceNo, ucastIpOptionsAceNo},
     HOST_SETS(ipOptionsAceEnabled)},
    {CONFIGURED(ip6McastAceEnabled), {ip6McastCaptureAceNo}, HOST_SETS(ip6McastAceEnabled)},
    {CONFIGURED(nyqControllerHeartbeatAceEnabled), {nyqControllerHeartbeatCoppAceNo}},
    {CONFIGURED(nyqClientHeartbeatAceEnabled), {nyqClientHeartbeatCoppAceNo}},
    {CONFIGURED(nyqControllerAceEnabled), {nyqControllerCoppAceNo, nyqControllerAckCoppAceNo}},
    {CONFIGURED(nyqClientAceEnabled), {nyqClientCoppAceNo, nyqClientAckCoppAceNo}},
    {"igmpTrappingEnabled", &igmpTrapped, {igmpCaptureAceNo, pimMcastCaptureAndSnoopAceNo}},
};
#undef CONFIGURED
#undef HOST_SETS

// Any type other than jericho is read in the arad way.
ChipType chipTypeOf(const Status& status, FapId fapId) {
  return status.fapType(fapId) == FapType::jericho ? ChipType::jericho : ChipType::arad;
}

}  // namespace

// Returns empty lists unless the shadow is a reused one. For each family `held` starts as unknown,
// turns false at a line that was written but is invalid, and true at the first valid line on any
// FAP, which ends the search. So blank lines on FAP 0 and a valid one on FAP 1 mean on, while
// blank lines everywhere leave the flag as it stands.
AradSystemAceSm::FlagsFromShadow AradSystemAceSm::takeHostFlagsFromShadow() {
  FlagsFromShadow taken;
  const auto& shadow = aacd()->hwShadow();
  if (!shadow || !shadow->reused()) return taken;
  const U32 smallBank = systemAclBank - firstSmallBank;
  for (const SwitchedFamily& family : switchedFamilies) {
    if (!family.hostSets) continue;
    std::optional<bool> held;
    for (FapId fapId : normalFapMask()) {
      // The shadow has no lines for FAPs from this number on. Leaving the loop, rather than
      // skipping one FAP, relies on the mask giving its FAPs in ascending order.
      if (fapId >= shadow->maxFapsInSystem() || held == true) break;
      for (SystemAceEntryNo entryNo : family.entries) {
        // Entry n begins at row n times `rowsPerTcamEntry`, and the test for a blank line below
        // spans all rows of the entry.
        const U8* line =
            shadow->smallBankHwPtr(fapId, smallBank, rowsPerTcamEntry * Mox::number(entryNo));
        if (lineValid(reinterpret_cast<const U32*>(line), chipTypeOf(*systemStatus(), fapId))) {
          held = true;
          break;
        }
        // A line that was never written says nothing.
        if (std::any_of(line, line + rowsPerTcamEntry * tcamRowBytes, [](U8 b) { return b != 0; }))
          held = false;
      }
    }
    TRACE(5, " ", family.flag, held ? (*held ? " on" : " off") : " unknown", " in the shadow");
    if (!held) continue;
    (inputs_.systemAceConfig.ptr()->*family.hostSets)(*held);
    // The contents of such a family hang on more than its flag, so the flag is taken over but the
    // entries are not reported as held.
    if (!family.onlyItsFlag) {
      taken.spared.push_back(family.hostSets);
      continue;
    }
    // The chips hold the family as the shadow does, and no write is to come to tell it.
    for (SystemAceEntryNo entryNo : family.entries) entryHeld(Mox::number(entryNo), *held);
    taken.kept.push_back(family.hostSets);
  }
  return taken;
}

// Looks in one direction only: a family that is on but has invalid entries is not reported. Stops
// at the first disagreement, and an empty string means that there is none. It needs a shadow,
// since it dereferences the pointer at once.
std::string AradSystemAceSm::shadowDisagreement() const {
  const HwShadow& shadow = *aacd()->hwShadow();
  const U32 smallBank = systemAclBank - firstSmallBank;
  for (FapId fapId : normalFapMask()) {
    if (fapId >= shadow.maxFapsInSystem()) break;
    const ChipType chipType = chipTypeOf(*systemStatus(), fapId);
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
