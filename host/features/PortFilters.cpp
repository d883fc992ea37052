// The ports' own filters: MTU, source port, and the drop of what came over the MLAG peer link.

#include <nlohmann/json.hpp>

#include "config/Mlag.h"
#include "host/Switch.h"
#include "host/Topology.h"
#include "sim/System.h"
#include "vorn/MlagEntries.h"

namespace Host {
namespace {

using Hardware::Vorn::CrpsCounters::egressMlagEntryIndex;
using Hardware::Vorn::CrpsCounters::hasEgressMlagEntry;
using Wevin::IntfId;

// The upper bound has a second use: removing an MTU writes it to the status before the entry is
// deleted.
constexpr U32 minMtu = 68, maxMtu = 65535;

Mox::Ptr<Mlag::Status> mlagStatus(const Switch& sw) {
  return sw.entity<Mlag::Status>("mlag/status");
}

// A request without an mtu comes back with its removal alone, as apply stays unset. The lambdas
// copy the status pointer and the port because the Change outlives this function.
Change readMtu(Request& request) {
  const auto status = request.sw.sim().status();
  const IntfId port = readOwningIntf(request, request["intf"], IntfKinds::port);
  Change change{.key = port.stringValue(), .remove = [=] {
                  // The agent leaves a port whose MTU has gone with its last one.
                  status->mtuIs(port, maxMtu);
                  status->mtuDel(port);
                }};
  const Field field = request["mtu"];
  if (field.isNull()) return change;
  // The init-capture reads the number against its bounds while the request is still being read, so
  // a value such as 67 is met here and not when the change is applied.
  change.apply = [=, mtu = field.number<U32>(minMtu, maxMtu)] { status->mtuIs(port, mtu); };
  return change;
}

// Disabling is expressed by leaving apply unset: the change then holds nothing but the deletion of
// the port's entry.
Change readUniLink(Request& request) {
  const auto status = request.sw.sim().status();
  const IntfId port = readOwningIntf(request, request["intf"], IntfKinds::port);
  Change change{.key = port.stringValue(),
                .remove = [=] { status->uniLinkSendReceiveStatusDel(port); }};
  if (request["enabled"].flag()) {
    change.apply = [=] { status->uniLinkSendReceiveStatusIs(port, true); };
  }
  return change;
}

// Splits the port into its chip and its port on that chip, and asks by chip type. Both the refusal
// in readMlagIntf and the "unsupported" state in dropState rest on this answer, so they agree.
bool canCarryDrop(const Switch& sw, IntfId port) {
  const auto [fapId, fapPortId] = sw.sim().port(port);
  return hasEgressMlagEntry(sw.sim().status()->fapType(fapId), fapPortId);
}

// The change has no key, since there is a single peer link. Removing it stores an empty IntfId,
// which dropState and reportPortFilters read as "no peer link".
Change readPeerLink(Request& request) {
  const auto mlag = mlagStatus(request.sw);
  Change change{.remove = [=] { mlag->peerLinkIntfIs({}); }};
  const Field field = request["intf"];
  if (field.isNull()) return change;
  const IntfId link = readOwningIntf(request, field, IntfKinds::link);
  // The counterpart of the peer link check in readMlagIntf. Together they keep a new request from
  // making one link both things, whichever setting comes first. A replayed request skips both
  // checks.
  if (!request.replayed() && mlag->mlagIntf(link)) field.fail("is an MLAG interface");
  change.apply = [=] { mlag->peerLinkIntfIs(link); };
  return change;
}

Change readMlagIntf(Request& request) {
  const auto mlag = mlagStatus(request.sw);
  const Field field = request["intf"];
  const IntfId link = readOwningIntf(request, field, IntfKinds::link);
  Change change{.key = link.stringValue(), .remove = [=] { mlag->mlagIntfDel(link); }};
  // Turning the setting off returns before the checks below, so it works for the peer link and for
  // a chip without entries too.
  if (!request["enabled"].flag()) return change;

  change.apply = [=] { mlag->mlagIntfIs(link, true); };
  if (request.replayed()) return change;
  if (link == mlag->peerLinkIntf()) field.fail("is the peer link");
  // One port of the link without an MLAG entry is enough to refuse the whole interface.
  for (IntfId port : portsOf(request.sw, link)) {
    if (!canCarryDrop(request.sw, port)) {
      field.fail(Mox::concat("the chip has no MLAG entry for ", port));
    }
  }
  return change;
}

Action readMtuOutTmPort(Request& request) {
  constexpr U8 lastTmPort = 254;
  // The action runs later, so it holds the switch by reference and the number by value, and
  // nothing of the request itself.
  return [&sw = request.sw, port = request["port"].number<U32>(0, lastTmPort)](Json&) {
    sw.invoke("mtuSm", "mtuOutTmPortIs", {Mox::valueToStrep(port)});
  };
}

// The request's word is turned into the name of an agent operation, so "verify" runs
// verifyMlagEntries.
Action readMlagEntries(Request& request) {
  const auto operation = request["do"].choice<const char*>({{"trace", "checkMlagEntries"},
                                                            {"verify", "verifyMlagEntries"},
                                                            {"copyKeys", "copyMlagKeys"},
                                                            {"copyActions", "copyMlagActions"}});
  return [&sw = request.sw, operation](Json&) {
    // The agent's reply is a complaint in plain text: an empty one means success, and any other
    // becomes the error of the request.
    if (const std::string complaint = sw.invoke(operation); !complaint.empty()) {
      throw RequestError(complaint);
    }
  };
}

// The order of the tests matters. The entry index is asked for only once the port is known to have
// an entry, and the peer link is looked at before the valid bit, which alone would read as
// "installed".
const char* dropState(Switch& sw, IntfId port) {
  if (!canCarryDrop(sw, port)) return "unsupported";
  // When the peer link goes, the agent leaves the entries valid with a source that no frame has.
  if (!mlagStatus(sw)->peerLinkIntf()) return "inactive";
  const auto [fapId, fapPortId] = sw.sim().port(port);
  const bool valid = sw.sim().chip(fapId).entryValid(
      Hardware::Vorn::AradTcam::Constants::egressSystemBank, egressMlagEntryIndex(fapPortId));
  return valid ? "installed" : "inactive";
}

/// The agent publishes nothing about these filters, so the chips are asked.
void reportPortFilters(Switch& sw, Json& status) {
  for (const auto& [port, mtu] : sw.sim().status()->mtu()) {
    const auto [fapId, fapPortId] = sw.sim().port(port);
    // A port that maps to no chip has no MTU to read back, so it gets no row.
    if (fapId == Hardware::Vorn::FapId::null) continue;
    status["mtus"].push_back({{"intf", port.stringValue()},
                              {"mtu", mtu},
                              {"onChip", sw.sim().chip(fapId).mtu(fapPortId)}});
  }

  const auto mlag = mlagStatus(sw);
  if (mlag->peerLinkIntf()) status["peerLink"] = mlag->peerLinkIntf().stringValue();
  for (const auto& entry : mlag->mlagIntf()) {
    // There is a row for each port, not for each interface: an MLAG interface with two ports gives
    // two rows with the same intf.
    for (IntfId port : portsOf(sw, entry.key)) {
      status["mlagPorts"].push_back({{"intf", entry.key.stringValue()},
                                     {"port", port.stringValue()},
                                     {"state", dropState(sw, port)}});
    }
  }
}

const SettingOp mtuOp("mtu", Stage::interfaces, readMtu);
const SettingOp uniLinkOp("uniLink", Stage::interfaces, readUniLink);
const SettingOp peerLinkOp("peerLink", Stage::interfaces, readPeerLink);
const SettingOp mlagIntfOp("mlagIntf", Stage::interfaces, readMlagIntf);
const ActionOp mtuOutTmPortOp("mtuOutTmPort", readMtuOutTmPort);
const ActionOp mlagEntriesOp("mlagEntries", readMlagEntries);
const StatusHook portFilterStatus("portFilters", reportPortFilters);

}  // namespace
}  // namespace Host
