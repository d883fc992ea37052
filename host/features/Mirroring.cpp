// Mirroring sessions, with their sources, filters and rate limits.

#include "config/Mirroring.h"

#include <nlohmann/json.hpp>

#include <sstream>

#include "host/AclRules.h"
#include "host/Lookup.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "runtime/Persist.h"

namespace Host {
namespace {

using Mirroring::FilterStatus;
using Mirroring::SourcePort;

constexpr U64 minRateInBps = 18'000;
// Rates are in bits per second, from 18 kbit/s to 300 Gbit/s. The upper bound does not fit in 32
// bits, hence U64.
constexpr U64 maxRateInBps = 300'000'000'000;

Mox::Ptr<Mirroring::Config> config(const Switch& sw) {
  return sw.entity<Mirroring::Config>("mirroring/hwconfig");
}

Mox::Ptr<Mirroring::HwStatus> hwStatus(const Switch& sw) {
  return sw.entity<Mirroring::HwStatus>("mirroring/hwstatus");
}

/// The first failure on the ports that a change concerns. It can be another session's, since the
/// filters of one type on one port are programmed together.
template <class Concerned>
std::string failureBeside(const Switch& sw, Concerned concerned) {
  // Two passes are needed, because the error may stand under an entry that `concerned` does not
  // match. If session A filters IPv4 on a port and the error is recorded for session B's IPv4
  // filter there, the first pass notes the port and type for A, and the second finds B's error.
  std::set<std::pair<Wevin::IntfId, Acl::AclType>> places;
  for (const auto& [at, status] : hwStatus(sw)->filterStatus()) {
    if (concerned(at, status.filter)) places.emplace(at.port, status.filter.aclType);
  }
  for (const auto& [at, status] : hwStatus(sw)->filterStatus()) {
    if (status.error.empty() || !places.contains({at.port, status.filter.aclType})) continue;
    return Mox::concat("mirroring ACL ", status.filter.aclName, " of session ", at.session, " on ",
                       at.port, ": ", status.error);
  }
  return {};
}

Mirroring::Target readTarget(Request& request) {
  Mirroring::Target target;
  const Field gre = request["gre"];
  // A target is either a tunnel or an interface. Without `gre` the destination is read and marked
  // as used.
  if (!gre) return {readUsedIntf(request, request["destination"], IntfKinds::link)};
  if (request["destination"]) gre.fail("cannot go with destination");
  gre.object([&](Fields& ends) {
    target.greTunnel = {ends["src"].as<Wevin::IpAddr>(), ends["dst"].as<Wevin::IpAddr>()};
  });
  return target;
}

Mirroring::Filter readSourceFilter(Request& request, Fields& source) {
  const Field acl = source["acl"];
  // A source without an ACL gets an empty filter, and its `type` and `priority` are not looked at.
  if (!acl) return {};
  Mirroring::Filter filter{acl.name(), readAclType(source["type"])};
  source["priority"].readInto(filter.aclPriority);
  // Ties the session to the ACL's setting. The key needs the type as well as the name, since the
  // filter is identified by both.
  request.uses(acl, {"acl", aclSettingKey(filter.aclType, filter.aclName)});
  return filter;
}

Change readSession(Request& request) {
  Switch& sw = request.sw;
  const Mox::Name name = request["name"].name();
  Change change{.key = name, .remove = [&sw, name] { config(sw)->sessionDel(name); }};
  const Field sources = request["sources"];
  if (sources.isNull()) {
    // Only a removal needs the session to be there; any other request creates or replaces it.
    if (!config(sw)->session(name)) request["name"].fail("unknown session " + name);
    return change;
  }

  // The session is put together apart from the configuration and handed over whole by `apply`. A
  // request that fails halfway thus leaves the configured session as it was.
  const auto session = Mox::make<Mirroring::Session>();
  session->target = readTarget(request);
  if (const Field rate = request["rateLimit"]) {
    session->rateLimitInBps = rate.number<U64>(minRateInBps, maxRateInBps);
  }
  sources.forEachObject([&](Fields& source) {
    const Wevin::IntfId intf = readUsedIntf(request, source["intf"], IntfKinds::link);
    // The interface is the key, so one session can have only one filter per source interface.
    if (!session->srcIntf.emplace(intf, readSourceFilter(request, source)).second) {
      source["intf"].fail("is repeated");
    }
  });

  change.apply = [&sw, name, session] { config(sw)->sessionIs(name, session); };
  change.failure = [&sw, name]() -> std::string {
    // Without a working agent there is no verdict to wait for, and the change counts as
    // successful.
    if (!sw.agentWorking()) return {};
    // A session that the agent took up has an ID in the hardware status. None at all is told apart
    // from a filter that failed, which is looked for next.
    if (!hwStatus(sw)->globalId().contains(name)) return "the chips have no mirror session left";
    return failureBeside(sw, [&](const SourcePort& at, const auto&) { return at.session == name; });
  };
  return change;
}

void checkEditedAcl(Switch& sw, Acl::AclType type, const Mox::Name& aclName, std::string& error) {
  // The first failure found is kept, so an error that is already there is not overwritten.
  if (!error.empty()) return;
  error = failureBeside(sw, [&](const SourcePort&, const Mirroring::Filter& filter) {
    return filter.aclType == type && filter.aclName == aclName;
  });
}

Json describe(const SourcePort& at, const FilterStatus& status) {
  Json row = {{"session", at.session},
              {"intf", at.port.stringValue()},
              {"type", nameOf(status.filter.aclType)},
              {"acl", status.filter.aclName},
              {"state", stringValue(status.state)}};
  // The filter sits on a port while the session may name another interface as its source. The row
  // names that source only where the two differ.
  if (at.srcIntf != at.port) row["via"] = at.srcIntf.stringValue();
  if (!status.error.empty()) row["error"] = status.error;
  return row;
}

// A newline at the end adds no empty line: a text of two lines, each ended by a newline, gives two
// elements. Empty lines in between are kept, and an empty text gives an empty list.
Json linesOf(const std::string& text) {
  Json lines = Json::array();
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void reportSessions(Switch& sw, Json& answer) {
  if (config(sw)->sessions() == 0) return;
  const auto status = hwStatus(sw);
  Json& sessions = answer["mirrorSessions"] = Json::array();
  for (const auto& [name, session] : config(sw)->session()) {
    const U8* id = status->globalId().find(name);
    // A session without an ID is listed with null, so that it can be seen to be configured but not
    // in the hardware.
    sessions.push_back({{"name", name}, {"id", id ? Json(*id) : Json()}});
  }
  Json& filters = answer["mirrorFilters"] = Json::array();
  for (const auto& [at, one] : status->filterStatus()) filters.push_back(describe(at, one));
  // Everything above is read from shared state and is there without the agent. The keys and
  // qualifiers come from the agent itself, so they are left out when it is not working.
  if (!sw.agentWorking()) return;
  answer["mirrorUdfKeys"] = linesOf(sw.invoke("usedUdfKey"));
  answer["mirrorUdfQualifiers"] = linesOf(sw.invoke("usedQual"));
}

void readTunnel(Switch&, Fields& fields, Sim::Packet& packet, Sim::Context&) {
  const Field inner = fields["mplsOverGre"];
  if (!inner) return;
  // Hooks run after the outer header is read, so its protocol can be tested here. isIpv4 goes
  // first, because a packet without an IP header has none to look into.
  if (!packet.isIpv4() || packet.ip->protocol != Sim::IpProtocol::gre) {
    inner.fail("needs an IPv4 packet with proto 47");
  }
  packet.tunnel = Sim::Tunnel::mplsOverGre;
  inner.object([&](Fields& header) { packet.inner = readIpHeader(header); });
}

/// The number is part of the names under which the agent finds its entries again.
void keepSessionIds(Switch& sw) { KELBO_PERSIST("mirroring", *hwStatus(sw), globalId); }

const SettingOp sessionOp("mirrorSession", Stage::bindings, readSession);
const AclFailureHook editedAcls("mirroring", checkEditedAcl);
const StartHook sessionIds("mirroring", keepSessionIds);
const StatusHook sessionStatus("mirroring", reportSessions);
const PacketHook tunnelField("mirroring", readTunnel);

}  // namespace
}  // namespace Host
