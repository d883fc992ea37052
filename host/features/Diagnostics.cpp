// What the agent says about itself beyond its commands: its capacity, and a dry run's records.

#include <nlohmann/json.hpp>

#include "config/Capacity.h"
#include "engines/DryRunReport.h"
#include "host/AclRules.h"
#include "host/Switch.h"
#include "mox/Registry.h"

namespace Host {
namespace {

using Kyt::SrcOrDstPort;

// The refresh request goes out before the rows are read. The `capacity` key comes into being with
// the first push_back, so a table without entries adds no key here, not an empty list.
void reportCapacity(Switch& sw, Json& status) {
  const auto capacity = sw.entity<KytCapacity::TableCapacity>("hardware/capacity/status/acl");
  capacity->refreshRequestInc();
  for (const auto& [key, usage] : capacity->entry()) {
    status["capacity"].push_back({{"table", key.table},
                                  {"feature", key.feature},
                                  {"fap", key.chip},
                                  {"used", usage.used},
                                  {"free", usage.free},
                                  {"committed", usage.committed},
                                  {"max", usage.max}});
  }
}

// The order of the two tests matters: && stops at the first false one, so an agent that is not
// working is not invoked. Any answer other than the exact text True counts as no dry run.
bool inDryRun(const Switch& sw) { return sw.agentWorking() && sw.invoke("dryRun") == "True"; }

Json toJson(Acl::PortRange ports) { return Json::array({ports.low, ports.high}); }

// Takes one rule and its port pairs off `in` and leaves the reader at whatever follows. The rule's
// own subRules tells how many pairs to take: with 2, one RecordedRule and then two RecordedPorts
// are consumed. A read too many or too few would shift all later records.
Json readRecordedRule(Mox::TextReader& in, const Kyt::RecordedAcl& acl) {
  const auto rule = Mox::readValue<Kyt::RecordedRule>(in);
  Json row = {{"acl", acl.key.name},
              {"type", nameOf(acl.key.type)},
              {"dir", stringValue(acl.key.direction)},
              {"vlan", U16{acl.key.vlanId}},
              {"rule", rule.ruleNo}};
  // Rows of MAC rules have no `action` key, so a consumer must not count on it.
  if (acl.key.type != Acl::mac) row["action"] = stringValue(rule.action);
  row["entries"] = rule.ipCounter + rule.ipv6Counter + rule.macCounter;
  row["fragments"] = rule.fragCounter;
  // The array is made before the loop, so that a rule without port pairs still shows an empty
  // list.
  Json& subRules = row["ports"] = Json::array();
  for (U32 i = 0; i < rule.subRules; ++i) {
    const auto ports = Mox::readValue<Kyt::RecordedPorts>(in);
    subRules.push_back({{"src", toJson(ports.src)}, {"dst", toJson(ports.dst)}});
  }
  return row;
}

void reportDryRun(Switch& sw, Json& status) {
  if (!inDryRun(sw)) return;
  Json rules = Json::array();
  const std::string records = sw.invoke("dryRunRecords");
  // The records are nested by counts: an ACL record, then as many rules as it announces, each with
  // its own pairs. The end of the text is therefore tested only between ACLs.
  for (Mox::TextReader in(records); !in.atEnd();) {
    const auto acl = Mox::readValue<Kyt::RecordedAcl>(in);
    for (U32 i = 0; i < acl.rules; ++i) rules.push_back(readRecordedRule(in, acl));
  }

  Json exceptions = Json::array();
  const std::string ranges = sw.invoke("rangeExceptions", "report");
  for (Mox::TextReader in(ranges); !in.atEnd();) {
    const auto exception = Mox::readValue<Kyt::RecordedException>(in);
    exceptions.push_back({{stringValue(exception.side), toJson(exception.ports)}});
  }
  status["dryRun"] = {{"rules", std::move(rules)}, {"rangeExceptions", std::move(exceptions)}};
}

// Both port lists are parsed while the request is read, so a bad one fails before the agent is
// invoked for either side. A side that is left out adds no call.
Action readRangeExceptions(Request& request) {
  std::vector<Mox::OperationArguments> calls;
  for (SrcOrDstPort side : Mox::enumerators<SrcOrDstPort>()) {
    const std::string name = stringValue(side);
    if (const Field ports = request[name]) {
      calls.push_back({Mox::valueToStrep(side), Mox::valueToStrep(readPortSpec(ports))});
    }
  }
  return [&sw = request.sw, calls](Json&) {
    // Whether there is a dry run is asked when the action runs, since it depends on the agent's
    // state at that time.
    if (!inDryRun(sw)) throw RequestError("the agent is not in a dry run");
    for (const auto& arguments : calls) sw.invoke("rangeExceptions", "insertExceptions", arguments);
  };
}

const StatusHook capacityStatus("diagnostics", reportCapacity);
const StatusHook dryRunStatus("diagnostics", reportDryRun);
const ActionOp rangeExceptionsOp("rangeExceptions", readRangeExceptions);

}  // namespace
}  // namespace Host
