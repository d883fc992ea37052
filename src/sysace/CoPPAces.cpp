// The protocols that have a trap code, and so a queue at the CPU, of their own. Their entries lie
// below those that take everything else that is addressed to the switch.

#include "config/Routing.h"
#include "sysace/SystemAceRows.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclSystemAce");

using namespace SystemAceRows;

namespace {

constexpr U16 bgpPort = 179;
constexpr U16 mlagPort = 4432;
/// Only a direct neighbour's packet arrives with it.
constexpr U8 maxTtl = 255;

/// The control port, 3784, and the echo port after it.
constexpr KeyMatch toBfdPorts{Q::l4DstPort, 3784, 0xFFFE};
constexpr KeyMatch toMicroBfdPort{Q::l4DstPort, 6784};
/// The parser's code of GRE.
constexpr KeyMatch gre{Q::parsedNextProtocol, 1};

constexpr KeyMatch srcPort(U16 port) { return {Q::l4SrcPort, port}; }
constexpr KeyMatch dstPort(U16 port) { return {Q::l4DstPort, port}; }

}  // namespace

void AradSystemAceSm::doProgramBgpCoPPAce(const Fapmask& fapmask, bool src, bool enable,
                                          bool noAction) {
  TRACE(8, " fapmask=", fapmask, " src=", src, " enable=", enable);
  const KeyMatch port = src ? srcPort(bgpPort) : dstPort(bgpPort);
  // A hit without an action keeps the general entry from trapping what a policy is to redirect.
  const auto action = noAction ? actionWith(dbIpSystem, {}) : punt(Trap::bgp);
  write(fapmask, enable, "Adding BGP Copp Ace to CmdRing. Ace No ",
        {{src ? bgpCoPPSrcPortAceNo : bgpCoPPDestPortAceNo,
          {dbIpSystem, {ipv4, protocol(Protocol::tcp), port, toReceiveFec()}, action}}});
  write(fapmask, enable, "Adding BGP6 Copp Ace to CmdRing. Ace No ",
        {{src ? bgp6CoPPSrcPortAceNo : bgp6CoPPDestPortAceNo,
          {dbIp6System, {nextHeader(Protocol::tcp), port, toReceiveFec()}, action}}});
}

void AradSystemAceSm::doProgramMlagCoPPAce(const Fapmask& fapmask, bool src, bool enable) {
  TRACE(8, " fapmask=", fapmask, " src=", src, " enable=", enable);
  const KeyMatch port = src ? srcPort(mlagPort) : dstPort(mlagPort);
  write(fapmask, enable, "Adding MLAG Copp Ace to CmdRing. Ace No ",
        {{src ? mlagCoPPSrcPortAceNo : mlagCoPPDestPortAceNo,
          {dbIpSystem, {ipv4, ttl(maxTtl), port, toReceiveFec()}, punt(Trap::mlag)}}});
  write(fapmask, enable, "Adding Mlag L2 Copp Ace to CmdRing. Ace No ",
        {{src ? mlagL2CoPPSrcPortAceNo : mlagL2CoPPDestPortAceNo,
          {dbIpSystem, {ipv4, ttl(maxTtl), port, toReceiveL2Fec()}, punt(Trap::mlag)}}});
}

void AradSystemAceSm::doProgramBfdCoPPAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable, "Adding ipv4 Bfd Ace to cmd ring. Ace No ",
        {{bfdCoPPDestPortAceNo,
          {dbIpSystem,
           {ipv4, protocol(Protocol::udp), toBfdPorts, toReceiveFec(), ttl(maxTtl)},
           punt(Trap::bfd)}}});
  write(fapmask, enable, "Adding ipv6 Bfd Ace to cmd ring. Ace No ",
        {{bfdCoPPIp6DestPortAceNo,
          {dbIp6System,
           {nextHeader(Protocol::udp), toBfdPorts, toReceiveFec(), hopLimit(maxTtl)},
           punt(Trap::bfd)}}});
}

void AradSystemAceSm::doProgramMicroBfdAces(const Fapmask& fapmask, bool enable) {
  doProgramMicroBfdCoPPAce(fapmask, enable);
  doProgramMicroBfdLocalAddrAce(fapmask, enable);
}

void AradSystemAceSm::doProgramMicroBfdCoPPAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable, "Adding ipv4 MicroBfd Ace to cmd ring. Ace No ",
        {{microBfdCoPPDestPortAceNo,
          {dbIpSystem,
           {ipv4, protocol(Protocol::udp), toMicroBfdPort, toReceiveFec(), ttl(maxTtl)},
           punt(Trap::bfd)}}});
  write(fapmask, enable, "Adding ipv6 routed MicroBfd Ace to cmd ring. Ace No ",
        {{microBfdCoPPIp6DestPortAceNo,
          {dbIp6System,
           {nextHeader(Protocol::udp), toMicroBfdPort, toReceiveFec(), hopLimit(maxTtl)},
           punt(Trap::bfd)}}});
  write(fapmask, enable, "Adding ipv6 bridged MicroBfd Ace to cmd ring. Ace No ",
        {{microBfdCoPPIp6BridgedAceNo,
          {dbIp6System,
           {nextHeader(Protocol::udp), toMicroBfdPort, bridged, hopLimit(maxTtl)},
           punt(Trap::bfd)}}});
}

void AradSystemAceSm::doProgramMicroBfdLocalAddrAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  const U32 address = microBfdLocalAddr().v4Addr().value();
  const bool moving = std::exchange(keysMove_, true);
  write(fapmask, enable && address != 0,
        {microBfdCoPPLocalAddrAceNo,
         {dbIpSystem,
          {ipv4, protocol(Protocol::udp), toMicroBfdPort, {Q::ipv4Dip, address}, ttl(maxTtl)},
          punt(Trap::bfd)}});
  keysMove_ = moving;
}

void AradSystemAceSm::doProgramIpGreIsisCoPPAce(const Fapmask& fapmask, bool enable) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable);
  write(fapmask, enable,
        {ipGreIsisCaptureAceNo, {dbIpSystem, {ipv4, gre, toReceiveFec()}, punt(Trap::igpUnicast)}});
}

void AradSystemAceSm::doProgramNyqControllerHbCoppAce(const Fapmask& fapmask, bool enable,
                                                      U16 port) {
  doProgramNyqAce(fapmask, enable, port, nyqControllerHeartbeatCoppAceNo);
}

void AradSystemAceSm::doProgramNyqClientHbCoppAce(const Fapmask& fapmask, bool enable, U16 port) {
  doProgramNyqAce(fapmask, enable, port, nyqClientHeartbeatCoppAceNo);
}

void AradSystemAceSm::doProgramNyqControllerCoppAce(const Fapmask& fapmask, bool enable, U16 port) {
  doProgramNyqAce(fapmask, enable, port, nyqControllerCoppAceNo);
  doProgramNyqAce(fapmask, enable, port, nyqControllerAckCoppAceNo);
}

void AradSystemAceSm::doProgramNyqClientCoppAce(const Fapmask& fapmask, bool enable, U16 port) {
  doProgramNyqAce(fapmask, enable, port, nyqClientCoppAceNo);
  doProgramNyqAce(fapmask, enable, port, nyqClientAckCoppAceNo);
}

void AradSystemAceSm::doProgramNyqAce(const Fapmask& fapmask, bool enable, U16 port,
                                      SystemAceEntryNo entryNo) {
  TRACE(8, " fapmask=", fapmask, " enable=", enable, " port=", port, " entryNo=", entryNo);
  const bool moving = std::exchange(keysMove_, true);
  write(fapmask, enable, {entryNo, controllerEntry(controllerTrap(entryNo, port))});
  keysMove_ = moving;
}

// Each side's entries match the packets from its port (the first three) and to it (the others);
// the heartbeat's have a trap of their own.
PortTrap AradSystemAceSm::controllerTrap(SystemAceEntryNo entryNo, U16 port) {
  const bool ofSource = entryNo < nyqClientHeartbeatCoppAceNo;
  const bool heartbeat =
      entryNo == nyqControllerHeartbeatCoppAceNo || entryNo == nyqClientHeartbeatCoppAceNo;
  return {true, ofSource, port, heartbeat ? Trap::controllerHeartbeat : Trap::controller};
}

FixedEntry AradSystemAceSm::controllerEntry(const PortTrap& holding) const {
  const KeyMatch toSwitch = inputs_.routingInfo->routing() ? toReceiveFec() : toReceiveL2Fec();
  const auto port = static_cast<U16>(holding.port);
  // The port comes last, at `controllerPortCondition`, where a warm start reads it back.
  return {dbIpSystem,
          {toSwitch, protocol(Protocol::tcp), holding.ofSource ? srcPort(port) : dstPort(port)},
          punt(holding.trap)};
}

}  // namespace Hardware::Vorn::AradAcl
