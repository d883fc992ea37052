/*
 * Builds the rules of the built-in control-plane classes from the table in PdpClasses and keeps
 * them by class and TCAM database. The constructor walks the table once: each row gets a new rule,
 * and a visitor picks the overload for the row's kind of match, fills a rule part and hangs it on
 * the rule's key. The getters only read the resulting map and hand out the shared rule objects
 * themselves. The two update methods later write the configured VXLAN port or virtual MAC into
 * those objects, finding them by identifier or by position.
 */
#include "qos/PdpDatabase.h"

#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "config/Routing.h"
#include "qos/PdpClasses.h"
#include "sysace/AradVxlanSystemTypes.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornPdp");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::Database;

// Tells by exclusion which tunnel rules match on the UDP port. Building a rule and updating the
// port both ask here, so the rules that are given a port are the same ones that later follow its
// changes.
bool carriesVxlanPort(PdpRuleIdentifier identifier) {
  return identifier != PdpRuleIdentifier::identifierNone &&
         identifier != PdpRuleIdentifier::vxlanRoutingPembMac;
}

/// Gives a rule the key that its row of the table describes.
class KeyWriter {
 public:
  // Keeps references only, so a writer must not outlive the row, the rule or the database. It is
  // made as a temporary for a single visit.
  KeyWriter(const PdpDatabase& database, const PdpClasses::Rule& row, RuleInfo& rule)
      : database_(database), row_(row), rule_(rule) {}

  // Fills the IPv4 and the IPv6 configuration side by side, since one rule part takes both, and
  // lets the row's database decide which family the key has. The destination address goes into the
  // IPv4 one only; IPv6 rows have the multicast prefix instead.
  void operator()(const PdpClasses::Ip& match) const {
    const bool ipv4 = row_.db == AradTcam::dbPdpIp;
    Acl::IpRuleConfig config;
    Acl::Ip6RuleConfig config6;
    config.filter.proto = config6.filter.proto = match.proto;
    // A TTL of 0 in the row stands for no match on TTL, so a row cannot ask for packets whose TTL
    // is 0.
    if (match.ttl) {
      config.filter.ttlOper = config6.filter.ttlOper = Acl::CompareOper::eq;
      config.filter.ttlValue = config6.filter.ttlValue = match.ttl;
    }
    config.filter.destination = {Wevin::IpAddr(match.ipv4Dst.value), match.ipv4Dst.mask};

    const auto part = Mox::make<Ipv4v6RuleInfo>(ipv4 ? Acl::ip : Acl::ipv6, config, config6,
                                                Kyt::IpSubrule{}, Acl::UniqueId::fresh());
    part->srcL4Port = match.srcPort.value;
    part->srcL4PortMask = match.srcPort.mask;
    part->dstL4Port = match.dstPort.value;
    part->dstL4PortMask = match.dstPort.mask;
    AdditionalRuleInfo& additional = withDestination(*part, match.to);
    additional.ipv6McastPrefix = match.ipv6McastPrefix;
    additional.hasIpOptions = match.options;
    additional.parsedNextProtocol = match.parsedNextProtocol;
    additional.fwdType = match.fwdType;
    key(ipv4 ? RuleType::ipv4Rule : RuleType::ipv6Rule, match.to).ipRuleIs(part);
  }

  void operator()(const PdpClasses::Mac& match) const {
    Acl::MacFilter filter;
    filter.destination = Wevin::EthAddr(match.dst.value);
    filter.destMask = Wevin::EthAddr(match.dst.mask);
    filter.etherType = match.etherType;
    const auto part = Mox::make<MacRuleInfo>(filter);
    withDestination(*part, match.to).parsedEtherType = match.parsedEtherType;
    key(RuleType::macRule, match.to).macRuleIs(part);
  }

  // Uses the same helper as the later update, so a rule has the same form whether it was just
  // built or has had its address replaced.
  void operator()(PdpClasses::FromVirtualRouter) const {
    updateVxlanPembMacPdpHelper(key(RuleType::macRule), config().vrMacStatus()->pembVirtualMac());
  }

  void operator()(const PdpClasses::Mpls& match) const {
    const auto part = Mox::make<MplsRuleInfo>(match.ttl.value, match.ttl.mask);
    part->lemLookup2Found = match.labelFound;
    key(RuleType::mplsRule).mplsRuleIs(part);
  }

  void operator()(const PdpClasses::Tunnel& match) const {
    const auto part = Mox::make<TtRuleInfo>();
    if (carriesVxlanPort(match.identifier)) {
      AdditionalRuleInfo& additional = *part->additionalRuleInfoIs();
      additional.parsedEtherType = parsedEtherTypeIpv4;
      additional.ruleIdentifier = match.identifier;
      additional.parsedNextProtocol = Acl::IpProto::udp;
      part->vxlanUdpPort = config().vxlanSystemAceConfig()->vxlanDestinationUdpPort();
    }
    part->ttLookup0Found = match.vtepFound;
    part->ttLookup0InvalidOnArpIsL3 = match.vtepInvalidOnArpIsL3;
    part->ttLookup1Found = match.vniFound;
    part->vxlanInnerEtherType = match.innerEtherType;
    part->vxlanInnerIpTtlForward = match.innerTtl;
    // The mask is set only together with a real TTL value; then all eight bits are compared.
    if (match.innerTtl != Qualifier8BitField::invalid) part->vxlanInnerIpTtlMask = 0xFF;
    part->vxlanInnerIpOptions = match.innerOptions;
    part->fwdHdrOffsetIndex = match.fwdHeader;
    // The word has a byte for each of the headers 0 to 3.
    part->fwdHdrOffsetValue0Base = U32{match.header3OffsetBits} << 24;
    // The value serves as its own mask, so only the bits that are set get compared. Offset bits of
    // 0x05 give 0x05000000 for both; offset bits of 0 give a zero mask.
    part->fwdHdrOffsetValue0BaseMask = part->fwdHdrOffsetValue0Base;
    key(RuleType::ttRule).ttRuleIs(part);
  }

 private:
  const PdpDatabaseConfig& config() const { return *database_.pdpDatabaseConfig(); }

  // A row gives its destination either as a function, asked with the common data while the rule is
  // built, or as a fixed number. The function wins when both are there.
  U32 encoded(const PdpClasses::Destination& to) const {
    return to.fec ? to.fec(database_.aacd()) : to.encoded;
  }

  AdditionalRuleInfo& withDestination(RulePart& part, const PdpClasses::Destination& to) const {
    AdditionalRuleInfo& additional = *part.additionalRuleInfoIs();
    additional.encodedDestId = encoded(to);
    additional.multicastId = to.group;
    additional.encodedDestIdMask = to.mask;
    return additional;
  }

  // Creates the key under the row's name and database, for the caller to attach its part. Kinds of
  // match without a destination leave the default, which matters only for the trace.
  RuleKeyInfo& key(RuleType type, const PdpClasses::Destination& to = {}) const {
    if (row_.trace) {
      const bool withFec = std::string_view(row_.trace).ends_with("Fec Index ");
      TRACE(8, row_.trace, withFec ? std::to_string(encoded(to)) : "");
    }
    return *rule_.ruleKeyInfoIs(row_.name, type, row_.db);
  }

  const PdpDatabase& database_;
  const PdpClasses::Rule& row_;
  RuleInfo& rule_;
};

}  // namespace

// Replaces the whole MAC part instead of editing the old one, so nothing of an earlier address
// remains. The mask of all ones makes every bit of the source address count.
void updateVxlanPembMacPdpHelper(RuleKeyInfo& ruleKeyInfo, Wevin::EthAddr mac) {
  Acl::MacFilter filter;
  filter.source = mac;
  filter.sourceMask = Wevin::EthAddr(~U64{0});
  const auto part = Mox::make<MacRuleInfo>(filter);
  // The new part starts without the old one's identifier, so it must be set each time: the class
  // ACLs recognise the rule by it.
  part->additionalRuleInfoIs()->ruleIdentifier = PdpRuleIdentifier::vxlanRoutingPembMac;
  ruleKeyInfo.macRuleIs(part);
}

PdpDatabase::PdpDatabase(Mox::Ptr<const PdpDatabaseConfig> pdpDatabaseConfig,
                         Mox::Ptr<AradAclCommonData> aacd)
    : pdpDatabaseConfig_(std::move(pdpDatabaseConfig)), aacd_(std::move(aacd)) {
  // Must come after both members are set, because the key writer reads the configuration and the
  // common data through this object.
  handleInitialize();
}

void PdpDatabase::handleInitialize() {
  for (const auto& [builtIn, rows] : PdpClasses::all()) {
    for (const PdpClasses::Rule& row : rows) {
      // The first row for a class and database creates their entries here, so a class without rows
      // never appears in the map.
      PdpMatchCriteriaHardwareRule& rules = pdpMatchData_[builtIn][row.db];
      // Numbers start at 1 within each class and database, while getRuleInfo counts from 0: the
      // third rule is made with number 3 and fetched with ruleNo 2.
      const auto rule = Mox::make<RuleInfo>(static_cast<U32>(rules.size() + 1), aacd_);
      std::visit(KeyWriter(*this, row, *rule), row.match);
      rules.push_back(rule);
    }
  }
}

// Searches without inserting, so asking for an absent class or database does not make it turn up
// in getDatabaseList.
const PdpDatabase::PdpMatchCriteriaHardwareRule* PdpDatabase::rulesOf(BuiltIn match,
                                                                      Database database) const {
  const auto ofClass = pdpMatchData_.find(match);
  if (ofClass == pdpMatchData_.end()) return nullptr;
  const auto rules = ofClass->second.find(database);
  return rules == ofClass->second.end() ? nullptr : &rules->second;
}

U32 PdpDatabase::getNumRules(BuiltIn match, Database database) const {
  const auto* rules = rulesOf(match, database);
  return rules ? static_cast<U32>(rules->size()) : 0;
}

Mox::Ptr<RuleInfo> PdpDatabase::getRuleInfo(BuiltIn match, Database database, U32 ruleNo) const {
  // The range check also guards the dereference: a missing list counts 0 rules, and no ruleNo is
  // below 0.
  return ruleNo < getNumRules(match, database) ? (*rulesOf(match, database))[ruleNo] : nullptr;
}

PdpDatabaseList PdpDatabase::getDatabaseList(BuiltIn match) const {
  PdpDatabaseList list;
  const auto ofClass = pdpMatchData_.find(match);
  if (ofClass == pdpMatchData_.end()) return list;
  const SchanAccel::Fapmask faps = aacd_->activeFapMask();
  for (const auto& [db, rules] : ofClass->second) {
    // With no active FAP there is nothing to judge by, so all databases of the class are listed.
    if (faps.empty() || aacd_->getDbInfoForFapmask(db, faps)) list.push_back(db);
  }
  return list;
}

void PdpDatabase::updateVxlanPdpRuleDatabase() {
  const auto port = pdpDatabaseConfig_->vxlanSystemAceConfig()->vxlanDestinationUdpPort();
  TRACE(5, " new vxlan udpPort ", port);
  for (const auto& [match, databases] : pdpMatchData_) {
    // Classes without tunnel rules count 0 here and are passed over.
    for (U32 i = 0; i < getNumRules(match, AradTcam::dbPdpTunnel); ++i) {
      const auto rule = getRuleInfo(match, AradTcam::dbPdpTunnel, i);
      ASSERT(rule);
      const auto ttRule = rule->ruleKeyInfo()->ttRule();
      ASSERT(ttRule);
      if (carriesVxlanPort(ttRule->additional().ruleIdentifier)) ttRule->vxlanUdpPort = port;
    }
  }
}

void PdpDatabase::updateVxlanPembMacPdpRuleDatabase() {
  // The rule is found by position: the first non-IP row of this class in the table has to be the
  // virtual router's. If another row came before it, that row's match would be overwritten.
  const auto rule = getRuleInfo(BuiltIn::vxlanEncapsulation, AradTcam::dbPdpNonIp, 0);
  ASSERT(rule);
  const Wevin::EthAddr mac = pdpDatabaseConfig_->vrMacStatus()->pembVirtualMac();
  TRACE(5, " new pemb mac ", mac);
  updateVxlanPembMacPdpHelper(*rule->ruleKeyInfo(), mac);
}

}  // namespace Hardware::Vorn::AradAcl
