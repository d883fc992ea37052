// An integrator's first program, built from an installed prefix alone: it loads the plug-in,
// creates the agent by its type name, runs it on the installed simulation, programs one ACL and
// judges packets by the chip's memory. docs/integration.md explains each step.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "config/AclStatus.h"
#include "mox/Loop.h"
#include "mox/Registry.h"
#include "runtime/AgentBase.h"
#include "runtime/Kelbo.h"
#include "sim/System.h"
#include "vornacl/Plugin.h"
#include "vornacl/Version.h"

namespace {

int failures = 0;

void check(bool holds, const std::string& what) {
  std::cout << (holds ? "ok: " : "FAILED: ") << what << '\n';
  if (!holds) ++failures;
}

/// What a shell command prints, without the last newline.
std::string output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  while (const size_t size = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, size);
  pclose(pipe);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

/// Where a packet hit the chips' TCAMs.
std::string hits(const Sim::Result& result) {
  std::string text;
  for (const Sim::Hit& hit : result.hits) {
    text += Mox::concat(" fap=", hit.fapId, " db=", Mox::number(hit.db), " bank=", hit.bank,
                        " entry=", hit.offset);
  }
  return text;
}

/// A rule of an IPv4 ACL, with the next id.
void addRule(Acl::AclSubConfig& acl, U32 sequence, const Acl::IpRuleConfig& rule) {
  const Acl::UniqueId id = Acl::UniqueId::fresh();
  acl.ruleBySequenceIs(sequence, id);
  acl.ipRuleByIdIs(id, rule);
}

}  // namespace

int main() {
  // The package, the headers and the installed host agree on the version.
  check(std::string(VORNACL_PACKAGE_VERSION) == VORNACL_VERSION,
        "find_package found version " VORNACL_PACKAGE_VERSION ", the headers' is " VORNACL_VERSION);
  const std::string host = VORNACL_HOST;
  const std::string hostVersion = output(host + " --version");
  check(hostVersion == "vornacl-host " VORNACL_VERSION, "vornacl-host --version: " + hostVersion);
  const std::string requests =
      R"('{"op":"switch","chips":[{"family":"arad","ports":4}]}' '{"op":"status"}')";
  const std::string status =
      output("printf '%s\\n' " + requests + " | " + host + " --json - | tail -n 1");
  check(status.find(R"("version":")" VORNACL_VERSION R"(")") != std::string::npos,
        "the installed host plays requests, and its status has the version");

  // 1. Load the plug-in. That registers the agent's type; the plug-in exports nothing else.
  check(std::filesystem::path(VORNACL_PLUGIN).filename() == VornAcl::plugInFile,
        "the plug-in is " VORNACL_PLUGIN);
  if (!dlopen(VORNACL_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
    std::cerr << dlerror() << '\n';
    return EXIT_FAILURE;
  }

  // 2. The state database, and the switch around the agent: one simulated Jericho of 8 ports.
  const auto database = Mox::make<Kelbo::EntityManager>();
  Sim::System system({.chips = {{.family = Sim::ChipFamily::jericho, .ports = 8}}}, *database);
  Mox::Loop::settle();

  // 3. Create the agent by its type name, and run it on the database.
  const auto agent = Mox::dynamicCast<AgentBase::CAgent>(
      Mox::createEntity(VornAcl::agentType, VornAcl::agentName));
  check(agent != nullptr, "the plug-in registers the agent");
  if (!agent) return EXIT_FAILURE;
  agent->run(database);
  Mox::Loop::settle();

  // 4. Configure what the switch's other agents would publish: an ACL, then its binding.
  const auto acl = Mox::make<Acl::AclSubConfig>(Acl::UniqueId::fresh());
  Acl::IpRuleConfig deny{.action = Acl::deny};
  deny.filter.source = Wevin::IpAddrWithFullMask::fromString("192.0.2.0/24");
  addRule(*acl, 1, deny);
  addRule(*acl, 2, {.action = Acl::permit});
  const auto edge =
      database->entityIs<Acl::Config>("acl/config")->config(Acl::ip)->aclIs("edge", Acl::ip);
  edge->subConfigIs(acl->id(), acl);
  edge->currCfgIs(acl);
  const Wevin::IntfId port("Ethernet1");
  const Acl::IntfAclKey place{port, Acl::ip, Acl::AclDirection::in};
  database->entityIs<Acl::IntfConfig>("acl/intf/config/all")->intfAclIs(place, "edge");
  Mox::Loop::settle();

  const auto aclStatus =
      database->getEntity<Acl::StatusDp>(Cell::path("acl/status/dp/VornAclAgent"));
  const Acl::BindingStatus binding =
      aclStatus ? aclStatus->bindingStatus(place) : Acl::BindingStatus();
  check(binding.state == Acl::BindingState::installed,
        Mox::concat("the ACL's binding on Ethernet1 is ", binding.state,
                    binding.error.empty() ? "" : ": ", binding.error));

  // 5. Judge packets by what the chip holds.
  const Sim::Context context{.in = system.port(port), .inIntf = port, .inVlan = 1};
  const auto judge = [&](const char* source) {
    Sim::Packet packet;
    packet.ip = Sim::IpHeader{.src = Wevin::IpGenAddr::fromString(source),
                              .dst = Wevin::IpGenAddr::fromString("10.0.0.5"),
                              .protocol = 6,
                              .dstPort = 80};
    return system.lookup(packet, context);
  };
  const Sim::Result denied = judge("192.0.2.9");
  check(denied.dropped && !denied.hits.empty(),
        "a packet from 192.0.2.9 is dropped, hit" + hits(denied));
  const Sim::Result permitted = judge("198.51.100.7");
  check(!permitted.dropped && !permitted.hits.empty(),
        "a packet from 198.51.100.7 passes, hit" + hits(permitted));

  std::cout << (failures ? "The consumer failed.\n" : "The consumer passed.\n");
  return failures ? EXIT_FAILURE : EXIT_SUCCESS;
}
