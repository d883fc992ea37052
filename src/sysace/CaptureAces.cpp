// The protocols that run over multicast, and the packets that the chip cannot forward by itself.

#include "sysace/SystemAceRows.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclSystemAce");

using namespace SystemAceRows;

namespace {

constexpr KeyMatch toAnyGroup{Q::ipv4Dip, 0xE0000000, 0xF0000000};        // 224.0.0.0/4
constexpr KeyMatch toLinkLocalGroup{Q::ipv4Dip, 0xE0000000, 0xFFFFFF00};  // 224.0.0.0/24
constexpr KeyMatch toPimRouters{Q::ipv4Dip, 0xE000000D};                  // 224.0.0.13
constexpr KeyMatch toIp6LinkLocalGroup{Q::ipv6McastPrefix, 0xFF02};
constexpr KeyMatch hasOptions{Q::ipv4Options, 1};

Mox::Ptr<TcamHwAction> captureLinkLocal() {
  return capture(Snoop::linkLocal, Trap::multicastCapture, Policer::linkLocal);
}

}  // namespace

void AradSystemAceSm::doProgramLlMcastCaptureAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable, "Program LL Capture Ace. Ace No ",
        {{llMcastCaptureAceNo, {dbIpSystem, {ipv4, toLinkLocalGroup}, captureLinkLocal()}}});
  TRACE(8, " Adding llMcast Capture Ace to CmdRing");
}

void AradSystemAceSm::doProgramIp6McastAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable, "Program Ip6 Mcast Capture Ace to entry ",
        {{ip6McastCaptureAceNo, {dbIp6System, {toIp6LinkLocalGroup}, captureLinkLocal()}}});
  TRACE(8, " Adding Ip6 Mcast Capture Ace to CmdRing");
}

/// OSPFv3 may hide behind an authentication or encryption header, so those count as OSPF too.
void AradSystemAceSm::doProgramOspfCaptureAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  const auto multicast = capture(Snoop::ospf, Trap::multicastCapture, Policer::igp);
  const auto unicast = punt(Trap::igpUnicast);
  const KeyMatch ospf = protocol(Protocol::ospf), ospf3 = nextHeader(Protocol::ospf),
                 ah = nextHeader(Protocol::ah), esp = nextHeader(Protocol::esp);

  write(fapmask, enable, "Program Ospf mcast and ucast Capture IPv4 Aces. Ace Nos ",
        {{ospfCaptureAceNo, {dbIpSystem, {ipv4, ospf, toLinkLocalGroup}, multicast}},
         {ospfUcastCaptureAceNo, {dbIpSystem, {ipv4, ospf, toReceiveFec()}, unicast}}});
  write(fapmask, enable, "Program Ospf mcast and ucast Capture IPv6 Aces ",
        {{ospf3McastCaptureAceNo, {dbIp6System, {ospf3, toIp6LinkLocalGroup}, multicast}},
         {ospf3UcastCaptureAceNo, {dbIp6System, {ospf3, toReceiveFec()}, unicast}}});
  write(fapmask, enable, "Program AH mcast and ucast Capture IPv6 Aces ",
        {{ospf3AhMcastCaptureAceNo, {dbIp6System, {ah, toIp6LinkLocalGroup}, multicast}},
         {ospf3AhUcastCaptureAceNo, {dbIp6System, {ah, toReceiveFec()}, unicast}}});
  write(fapmask, enable, "Program ESP mcast and ucast Capture IPv6 Aces ",
        {{ospf3EspMcastCaptureAceNo, {dbIp6System, {esp, toIp6LinkLocalGroup}, multicast}},
         {ospf3EspUcastCaptureAceNo, {dbIp6System, {esp, toReceiveFec()}, unicast}}});
  TRACE(8, " Adding Ospf Capture Aces to CmdRing");
}

void AradSystemAceSm::doProgramPimMcastCaptureAndSnoopAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  const auto action = systemStatus()->oldestFapInSystem() == FapType::firstGeneration
                          ? capture(Snoop::none, Trap::firstGenerationPim, Policer::none)
                          : capture(Snoop::pim, Trap::multicastCapture, Policer::pim);
  write(fapmask, enable, "Program Pim Capture Ace to entry ",
        {{pimMcastCaptureAndSnoopAceNo, {dbIpSystem, {ipv4, toPimRouters}, action}}});
  TRACE(8, " Adding Pim Capture Ace to CmdRing");
}

void AradSystemAceSm::doProgramIgmpCaptureAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable,
        {igmpCaptureAceNo, {dbIpSystem, {ipv4, protocol(Protocol::igmp)}, punt(Trap::igmp)}});
}

void AradSystemAceSm::doProgramMcastTtl1FwdAndSnoopAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable, "Program mcast ttl 1 snoop+fwd ace. Ace No ",
        {{mcastTtl1AceNo,
          {dbIpSystem,
           {ipv4, toAnyGroup, ttl(1), routedIpv4Multicast},
           capture(Snoop::multicastException, Trap::none, Policer::multicastException)}}});
  TRACE(8, " Adding ttl 1 mcast Ace to CmdRing");
}

void AradSystemAceSm::doProgramTtl1TrapAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable, "Program ttl 1 trap aces. Ace No ",
        {{ttl1AceNo, {dbIpSystem, {ipv4, routedIpv4Unicast, ttl(1)}, punt(Trap::ipv4Ttl1)}},
         {ipv6Ttl1AceNo,
          {dbIp6System, {routedIpv6Unicast, hopLimit(1)}, punt(Trap::ipv6HopLimit1)}}});
  TRACE(8, " Adding ttl 1 Aces to CmdRing");
}

void AradSystemAceSm::doProgramMcastIpOptionsAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  const auto action =
      capture(Snoop::multicastException, Trap::multicastCapture, Policer::multicastException);
  write(fapmask, enable, "Program mcast ipOptions snoop+fwd ace. Ace No ",
        {{mcastIpOptionsAceNo,
          {dbIpSystem, {ipv4, toAnyGroup, routedIpv4Multicast, hasOptions}, action}}});
  TRACE(8, " Adding mcastIpOptions Ace to CmdRing");
}

void AradSystemAceSm::doProgramUcastIpOptionsAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable,
        {ucastIpOptionsAceNo,
         {dbIpSystem, {ipv4, routedIpv4Unicast, hasOptions}, punt(Trap::ipOptions)}});
}

}  // namespace Hardware::Vorn::AradAcl
