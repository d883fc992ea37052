// What the earlier stages of the chip have sent to the CPU already, and the policers of flooded
// traffic.

#include "sysace/SystemAceRows.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclSystemAce");

using namespace SystemAceRows;

namespace {

// The codes that the earlier stages give.
constexpr KeyMatch ieeeReservedMac{Q::cpuTrapCode, 24, 0xFFFFFFF8};
// The mask of ieeeReservedMac takes codes 24 to 31 (31 & 0xFFFFFFF8 is 24), so code 31 matches
// both keys and the order of their entries decides.
constexpr KeyMatch isisL1L2{Q::cpuTrapCode, 31};
// The mask leaves out the lowest bit, so codes 38 and 39 both match.
constexpr KeyMatch pvst{Q::cpuTrapCode, 38, 0xFFFFFFFE};
constexpr KeyMatch isisP2p{Q::cpuTrapCode, 40};
// Matches codes 154 and 155, again by leaving out the lowest bit.
constexpr KeyMatch ptp{Q::cpuTrapCode, 154, 0xFFFFFFFE};
constexpr KeyMatch unknownMulticast{Q::cpuTrapCode, 215};
constexpr KeyMatch unknownUnicast{Q::cpuTrapCode, 246};
// Compared with the snoop code and not the trap code, so this 9 is a number of another series than
// those above.
constexpr KeyMatch snoopedPtp{Q::snoopCode, 9};

/// Broadcasts go to one of 4096 multicast groups.
KeyMatch toBroadcastGroup(FapType fapType) {
  // 8192 is a multiple of 4096, so with the low 12 bits left out of the comparison groups 8192 to
  // 12287 match; a first group off that boundary would need another mask.
  const DestinationId firstGroup{8192, DestinationType::mcg};
  return {Q::destination, firstGroup.encodedDestId(fapType), 0xFFFFF000};
}

}  // namespace

// `enable` goes unchanged to each step, so a call with false names the same entry numbers as the
// call with true.
void AradSystemAceSm::doProgramCpuVsiAces(const Fapmask& fapmask, bool enable) {
  doProgramPtpAce(fapmask, enable);
  doProgramIeeMacAce(fapmask, enable);
  doProgramPvstAce(fapmask, enable);
  doProgramRouterMacAce(fapmask, enable);
  doProgramFecToCpuAces(fapmask, enable);
  doProgramMulticastPolicerAces(fapmask, enable);
}

// A trapped PTP packet is known by its trap code and punted, a snooped one by its snoop code and
// policed, hence an entry for each.
void AradSystemAceSm::doProgramPtpAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable, "Program PTP Aces. Ace No ",
        {{ptpAceNo, {dbIpSystem, {ptp}, punt(Trap::none)}}});
  write(fapmask, enable, "Program PTP snoop Ace. Ace No ",
        {{ptpSnoopAceNo, {dbIpSystem, {snoopedPtp}, police(Policer::ptp)}}});
  TRACE(8, " Adding Ptp Aces to CmdRing");
}

/// The first IS-IS code is also the last of the IEEE codes, and its entry wins.
void AradSystemAceSm::doProgramIeeMacAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  TRACE(8, " program Isis Aces. Aces No ", Mox::number(isisL1L2AceNo), " ",
        Mox::number(isisP2pAceNo));
  write(fapmask, enable, {isisL1L2AceNo, {dbIpSystem, {isisL1L2}, police(Policer::igp)}});
  // Code 40 lies outside 24 to 31, so this entry does not compete with the IEEE one.
  write(fapmask, enable, {isisP2pAceNo, {dbIpSystem, {isisP2p}, police(Policer::igp)}});
  write(fapmask, enable, "program IEEE Aces. Ace No ",
        {{ieeMacAceNo, {dbIpSystem, {ieeeReservedMac}, punt(Trap::none)}}});
  TRACE(8, " Adding Isis and ieee Mac Aces to CmdRing");
}

// The same key and action go into both databases, each under its own entry number, so a change to
// one belongs in the other too.
void AradSystemAceSm::doProgramPvstAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable, {generalL2TrapAceNo, {dbIpSystem, {pvst}, punt(Trap::none)}});
  write(fapmask, enable, {ipv6GeneralTrapAceNo, {dbIp6System, {pvst}, punt(Trap::none)}});
}

void AradSystemAceSm::doProgramRouterMacAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  TRACE(8, " Program Router Mac Aces. Ace No ", Mox::number(routerMacAceNo),
        " v6: ", Mox::number(ipv6RouterMacAceNo));
  write(fapmask, enable, {routerMacAceNo, {dbIpSystem, {toReceiveL2Fec()}, punt(Trap::routerMac)}});
  write(fapmask, enable,
        {ipv6RouterMacAceNo, {dbIp6System, {toReceiveL2Fec()}, punt(Trap::routerMac)}});
  TRACE(8, " Adding Router Mac Ace to CmdRing");
}

void AradSystemAceSm::doProgramFecToCpuAces(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  // The database of this entry also serves traffic that is not IPv4, such as PVST and IS-IS, so
  // the key asks for IPv4 beside the FEC.
  write(fapmask, enable,
        {ipv4ReceiveFecAceNo, {dbIpSystem, {ipv4, toReceiveFec()}, punt(Trap::receiveFec)}});
  write(fapmask, enable,
        {ipv6ReceiveFecAceNo, {dbIp6System, {toReceiveFec()}, punt(Trap::receiveFec)}});
  TRACE(8, " Program Fec bypass Aces. Ace Nos ", Mox::number(ipv4ReceiveFecAceNo), ", ",
        Mox::number(ipv6ReceiveFecAceNo));
}

void AradSystemAceSm::doProgramMulticastPolicerAces(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  // The encoding depends on the chip type, which is read from the first chip of the mask and used
  // for the whole mask.
  const KeyMatch broadcast = toBroadcastGroup(systemStatus()->fapType(*fapmask.begin()));
  write(fapmask, enable, "Program broadcast ace. Ace No ",
        {{broadcastTrafficAceNo, {dbIpSystem, {broadcast}, police(Policer::broadcast)}}});
  write(fapmask, enable, "Program unknown multicast ace. Ace No ",
        {{unknownMulticastTrafficAceNo,
          {dbIpSystem, {unknownMulticast}, police(Policer::unknownMulticast)}}});
  // Whatever the entry number is called, the key tests nothing but trap code 246.
  write(fapmask, enable, "Program unknown unicast ace. Ace No ",
        {{vxlanUnknownDaAceNo, {dbIpSystem, {unknownUnicast}, police(Policer::unknownUnicast)}}});
}

}  // namespace Hardware::Vorn::AradAcl
