/*
 * Drives a switch through random changes and keeps a model of what it should then do. The members
 * of VLANs and port-channels, together with the chips present, determine the paths that packets
 * can take, and both the choice of bindings and the judging start from those paths. Changes to
 * ACLs and bindings pass through one gate, which either reads the agent's answer or kills the
 * agent midway, and the model follows what was granted. Judging sends packets along the paths and
 * compares the verdicts with the model's. The interfaces must be booted first, since that fills
 * the membership map.
 */
#include "system/RandomAcls.h"

using AclModel::Path;

namespace {

constexpr U32 aclsPerType = 4;
constexpr U32 maxRules = 8;

// The role of each of a chip's ports. A spare one moves between the VLANs and port-channels.
enum Role : U32 {
  // Starts at 1 because port numbers do. The last role must not exceed `portsPerChip`, or its port
  // would be numbered as the next chip's first.
  inVlan10 = 1,
  inVlan2,
  routed,
  withSubIntf,
  inRoutedLag,
  inVlanLag,
  inSubIntfLag,
  spare
};

const std::string routedLag = "Port-Channel1", vlanLag = "Port-Channel2",
                  subIntfLag = "Port-Channel3";
const std::vector<std::string> types = {"ipv4", "ipv6", "mac"};

// On chip 1, `routed` gives 1 * 8 + 3, which is Ethernet11.
std::string port(U32 chip, Role role) {
  return Mox::concat("Ethernet", chip * RandomAcls::portsPerChip + role);
}

U32 chipOf(const std::string& port) {
  // Taking 1 off first keeps a chip's last port on its own chip: Ethernet8 gives 7 / 8 = 0, and
  // Ethernet11 gives 10 / 8 = 1.
  return (Wevin::IntfId(port).number() - 1) / RandomAcls::portsPerChip;
}

bool isPortChannel(const std::string& intf) { return intf.starts_with("Port-Channel"); }

}  // namespace

void RandomAcls::bootWithInterfaces(bool pdp) {
  Json request = {{"op", "switch"}, {"pdp", pdp}};
  for (const char* family : families) {
    request["chips"].push_back({{"family", family}, {"ports", portsPerChip}});
  }
  must(request);
  for (U32 chip = 0; chip < chipPresent_.size(); ++chip) {
    // VLAN 2, whose id is also an egress label, and the last port-channel leave a chip out.
    members_["Vlan10"].push_back(port(chip, inVlan10));
    if (chip != 1) members_["Vlan2"].push_back(port(chip, inVlan2));
    members_[routedLag].push_back(port(chip, inRoutedLag));
    members_[vlanLag].push_back(port(chip, inVlanLag));
    if (chip != 0) members_[subIntfLag].push_back(port(chip, inSubIntfLag));
    must({{"op", "routedPort"}, {"intf", port(chip, routed)}, {"routed", true}});
    must({{"op", "subIntf"}, {"intf", port(chip, withSubIntf) + ".5"}});
  }
  members_["Vlan10"].push_back(vlanLag);
  // The map is sorted by name, so the port-channels are published before Vlan10, which has one of
  // them as a member.
  for (const auto& [intf, members] : members_) publishMembers(intf);
  must({{"op", "routedPort"}, {"intf", routedLag}, {"routed", true}});
  must({{"op", "subIntf"}, {"intf", subIntfLag + ".9"}});
}

// Sends the whole member list, not the difference, so `members_` must be updated before the call.
void RandomAcls::publishMembers(const std::string& intf) {
  if (isPortChannel(intf)) {
    must({{"op", "portChannel"}, {"intf", intf}, {"members", members_[intf]}});
  } else {
    must({{"op", "vlan"}, {"id", Wevin::IntfId(intf).number()}, {"members", members_[intf]}});
  }
}

// A link in a VLAN is listed twice for a port: bridged, with the link itself as the interface, and
// routed, with the VLAN interface. A port-channel yields one path per member port whose chip is
// present.
std::vector<Path> RandomAcls::paths() const {
  std::vector<Path> all;
  const auto addLink = [&](const std::string& intf, const std::string& link, bool routes) {
    for (const std::string& member : isPortChannel(link) ? members_.at(link) : std::vector{link}) {
      if (chipPresent_[chipOf(member)]) all.push_back({intf, member, link, routes});
    }
  };
  for (const char* svi : {"Vlan10", "Vlan2"}) {
    for (const std::string& link : members_.at(svi)) {
      addLink(link, link, false);
      addLink(svi, link, true);
    }
  }
  for (U32 chip = 0; chip < chipPresent_.size(); ++chip) {
    addLink(port(chip, routed), port(chip, routed), true);
    addLink(port(chip, withSubIntf) + ".5", port(chip, withSubIntf), true);
  }
  addLink(routedLag, routedLag, true);
  addLink(subIntfLag + ".9", subIntfLag, true);
  return all;
}

bool RandomAcls::bridgesIpv6IntoAFailedVlan(const Path& path,
                                            const std::set<const AclModel::Acl*>& failed) const {
  if (path.routed) return false;
  // VLANs list a port-channel and not its ports, hence the search for `path.link`. ACLs are
  // compared by address, so `failed` must point into `model_.acls`.
  return std::ranges::any_of(members_, [&](const auto& vlan) {
    const auto& [intf, members] = vlan;
    const auto bound = model_.bindings.find({intf, "ipv6", "in"});
    return intf.starts_with("Vlan") && bound != model_.bindings.end() &&
           failed.contains(&model_.acls.at(bound->second)) &&
           std::ranges::find(members, path.link) != members.end();
  });
}

bool RandomAcls::granted(const Json& request) {
  if (killOneIn_ && random_.oneIn(killOneIn_)) {
    // No answer is read on this branch, and the request counts as granted, so the caller records
    // it in the model. `expectVerdicts` later passes over paths whose ACL is reported as failed.
    beforeKilling(request);
    submit(request);
    killWhileBusy();
    afterKilling();
    return true;
  }
  const Json answer = ask(request);
  if (answer["ok"] == true) return true;
  const std::string& error = refusal_ = answer["error"];
  const auto isIn = [&](const std::string& text) { return error.find(text) != error.npos; };
  // A refusal for some other reason fails the test but still returns false, which leaves the model
  // as it was.
  EXPECT_TRUE(std::ranges::any_of(shortages_, isIn)) << request << " -> " << error;
  return false;
}

void RandomAcls::killWhileBusy() {
  killsInARow_ = 0;
  do {
    ++killsInARow_;
    // The bound is drawn first, so deaths cluster in the first few steps while some come hundreds
    // of steps in. Zero steps kills at once, and the loop ends early when `step` returns false.
    for (U32 steps = random_.below(random_.pick<U32>({8, 40, 400})); steps > 0 && step(); --steps) {
    }
    beginRestart();
    ++kills_;
  } while (random_.oneIn(4));
  settle();
}

void RandomAcls::changeAnAcl() {
  const std::string type = random_.pick(types);
  // A name already in use has its rules replaced, even while the ACL is bound. If that is refused,
  // the model keeps the old rules.
  const std::string name = Mox::concat(type, "-", random_.below(aclsPerType));
  const AclModel::Acl rules = AclModel::Acl::random(random_, type, maxRules);
  Json request = aclRequest(type, name, rules.json());
  if (countRules_) request["counters"] = true;
  if (granted(request)) model_.acls[name] = rules;
}

void RandomAcls::changeABinding() {
  const Path path = random_.pick(paths());
  const std::string intf = random_.oneIn(4) ? path.link : path.intf;
  // MAC must stay last in `types`: VLAN interfaces and subinterfaces, where `intf` differs from
  // the link, draw from the first two only.
  const std::string type = types[random_.below(intf == path.link ? 3 : 2)];
  const std::string dir = type == "mac" || random_.oneIn(2) ? "in" : "out";
  const std::string name = Mox::concat(type, "-", random_.below(aclsPerType));
  // Unbinds half the time for MAC and a quarter of the time otherwise, and also when the chosen
  // ACL has not been created yet.
  if (random_.oneIn(type == "mac" ? 2 : 4) || !model_.acls.contains(name)) {
    granted(bindRequest(intf, type, dir, ""));
    model_.bindings.erase({intf, type, dir});
  } else if (granted(bindRequest(intf, type, dir, name))) {
    model_.bindings[{intf, type, dir}] = name;
  }
}

void RandomAcls::toggleAChip() {
  const U32 chip = random_.below(chipPresent_.size());
  // The last chip present stays, since without it `paths` would be empty and leave nothing to pick
  // from or judge.
  if (chipPresent_[chip] && std::ranges::count(chipPresent_, true) == 1) return;
  chipPresent_[chip] = !chipPresent_[chip];
  must({{"op", "chip"}, {"index", chip}, {"present", bool(chipPresent_[chip])}});
}

void RandomAcls::moveAPort() {
  const std::string mover = port(random_.below(chipPresent_.size()), spare);
  for (auto& [intf, members] : members_) {
    // A spare port that belongs to a group only leaves it here, and joins another in a later call,
    // so it is never in two at once. Bindings made on the port itself stay in the model.
    if (std::erase(members, mover)) {
      publishMembers(intf);
      return;
    }
  }
  const auto target = std::next(members_.begin(), random_.below(members_.size()));
  target->second.push_back(mover);
  publishMembers(target->first);
}

std::set<const AclModel::Acl*> RandomAcls::failedAcls() {
  std::set<const AclModel::Acl*> failed;
  const Json answer = status();
  for (const Json& binding : answer["bindings"]) {
    EXPECT_NE(binding["state"], "pending") << binding;
    // One failed binding marks the ACL itself, so `expectVerdicts` skips it wherever it is bound.
    if (binding["state"] == "failed") failed.insert(&model_.acls.at(binding["acl"]));
  }
  return failed;
}

void RandomAcls::expectVerdicts(U32 packetsPerAcl) {
  // A chip that joins may lack the banks for all the kinds of ACL that are waiting for it.
  const std::set<const AclModel::Acl*> failed = failedAcls();
  const auto isFailed = [&](auto* acl) { return failed.contains(acl); };
  for (const Path& path : paths()) {
    const bool ipv6MayBeBlocked = bridgesIpv6IntoAFailedVlan(path, failed);
    for (const std::string dir : {"in", "out"}) {
      // Packets made for an ACL that is not bound here show that it does not act here.
      const AclModel::Acl stranger = AclModel::Acl::random(random_, random_.pick(types), 1);
      std::vector<const AclModel::Acl*> sources = model_.aclsOn(path, dir);
      if (std::ranges::any_of(sources, isFailed)) continue;
      // Added after the check for failed ACLs, and told apart by its address below, where it gets
      // two packets whatever `packetsPerAcl` is.
      sources.push_back(&stranger);

      Json request = {{"op", "lookup"}, {dir, path.intf}, {dir + "Port", path.port}};
      std::vector<AclModel::Packet> packets;
      for (const AclModel::Acl* source : sources) {
        for (U32 i = 0; i < (source == &stranger ? 2 : packetsPerAcl); ++i) {
          packets.push_back(source->edgePacket(random_));
          request["packets"].push_back(packets.back().json());
        }
      }
      const Json results = must(request)["results"];
      for (size_t i = 0; i < packets.size(); ++i) {
        // Results are matched to packets by position, so both lists must be filled in the same
        // order.
        if ((results[i]["verdict"] == "permit") == model_.permits(path, dir, packets[i])) continue;
        if (ipv6MayBeBlocked && dir == "in" && packets[i].type == "ipv6") continue;
        Json acls;
        // Asks the model again instead of using `sources`, which also holds the stranger.
        for (const AclModel::Acl* acl : model_.aclsOn(path, dir))
          acls[acl->type].push_back(acl->json());
        FAIL() << path.intf << " " << dir << " at " << path.port << ": " << packets[i].json()
               << "\ngot " << results[i] << "\nfrom " << acls;
      }
    }
  }
}

void RandomAcls::unbindAll() {
  // The exchange empties the model first and hands the old bindings to the loop, so nothing done
  // to the model while unbinding can disturb the iteration.
  for (const auto& [place, name] : std::exchange(model_.bindings, {})) {
    unbind(place.intf, place.type, place.dir);
  }
}
