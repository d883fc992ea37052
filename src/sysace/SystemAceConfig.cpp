/*
 * Keeps the status flags in step with the entries that the ring has written, and makes the host's
 * switches callable by name. One table ties each flag to the entry, or the two, that stand for its
 * family; `entryWritten` sets flags by it and `activeFlags` lists them from it. The other table
 * registers the setters and that list as operations.
 */
#include "sysace/SystemAceConfig.h"

#include "mox/Registry.h"
#include "sysace/SystemAceEntryNo.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using enum SystemAceEntryNo;

/// A status flag, and the entries that stand for its family.
struct StatusFlag {
  const char* name;
  bool (SystemAceStatus::*get)() const;
  void (SystemAceStatus::*set)(bool);
  SystemAceEntryNo entry;
  // When empty it equals no entry number, so families with one entry need no check of their own.
  std::optional<SystemAceEntryNo> secondEntry = {};
};

#define FLAG(name) #name, &SystemAceStatus::name, &SystemAceStatus::name##Is
constexpr StatusFlag statusFlags[] = {
    {FLAG(llMcastCaptureAceActive), llMcastCaptureAceNo},
    {FLAG(ospfCaptureAceActive), ospf3UcastCaptureAceNo},
    {FLAG(pimMcastCaptureAndSnoopAceActive), pimMcastCaptureAndSnoopAceNo},
    {FLAG(bgpCoPPAceActive), bgpCoPPSrcPortAceNo},
    {FLAG(mlagCoPPAceActive), mlagCoPPSrcPortAceNo},
    {FLAG(nyqControllerCoppAceActive), nyqControllerCoppAceNo},
    {FLAG(nyqClientCoppAceActive), nyqClientCoppAceNo},
    {FLAG(nyqControllerAckCoppAceActive), nyqControllerAckCoppAceNo},
    {FLAG(nyqClientAckCoppAceActive), nyqClientAckCoppAceNo},
    {FLAG(nyqControllerHeartbeatCoppAceActive), nyqControllerHeartbeatCoppAceNo},
    {FLAG(nyqClientHeartbeatCoppAceActive), nyqClientHeartbeatCoppAceNo},
    {FLAG(cpuVsiAcesActive), ipv4ReceiveFecAceNo},
    {FLAG(ttl1AceActive), ipv6Ttl1AceNo},
    {FLAG(ipOptionsAceActive), ucastIpOptionsAceNo},
    {FLAG(bfdCoPPAceActive), bfdCoPPDestPortAceNo},
    {FLAG(microBfdCoPPAceActive), microBfdCoPPDestPortAceNo, microBfdCoPPIp6DestPortAceNo},
    {FLAG(ip6McastAceActive), ip6McastCaptureAceNo},
};
#undef FLAG

// The operation's name carries the `Is` of the setter, not the bare name of the flag.
#define SETTER(name) #name "Is", &SystemAceConfig::name##Is
const Mox::OperationRegistration operations[] = {
    {SETTER(llMcastCaptureAceEnabled)},
    {SETTER(ospfCaptureAceEnabled)},
    {SETTER(bgpCoPPAceEnabled)},
    {SETTER(mlagCoPPAceEnabled)},
    {SETTER(ipGreIsisCoPPAceEnabled)},
    {SETTER(bfdCoPPAceEnabled)},
    {SETTER(cpuVsiAcesEnabled)},
    {SETTER(ipOptionsAceEnabled)},
    {SETTER(ip6McastAceEnabled)},
    {"activeFlags", typeid(SystemAceStatus),
     [](Mox::PtrInterface& status) {
       return dynamic_cast<SystemAceStatus&>(status).activeFlags();
     }},
};
#undef SETTER

}  // namespace

// The last write wins, even between two entries of one flag: if the IPv4 entry of
// `microBfdCoPPAceActive` is written valid and then the IPv6 one invalid, the flag ends up false.
// An entry that the table does not name changes nothing.
void SystemAceStatus::entryWritten(U32 entryNo, bool valid) {
  const SystemAceEntryNo written{entryNo};
  for (const StatusFlag& flag : statusFlags) {
    if (flag.entry == written || flag.secondEntry == written) (this->*flag.set)(valid);
  }
}

std::string SystemAceStatus::activeFlags() const {
  std::string names;
  for (const StatusFlag& flag : statusFlags) {
    if ((this->*flag.get)()) names.append(flag.name).append(" ");
  }
  return names;
}

}  // namespace Hardware::Vorn::AradAcl
