/*
 * Audits the UDFs that mirroring ACLs use and has the engine set up sources again when their ports
 * stop being valid. An audit starts when an ACL status is attached or its watch fires, and
 * rebuilds its results from nothing. It goes from sessions to filters to rules to payload words,
 * and looks each word up among the allocated UDFs. verifyDirectories runs last, because it
 * compares the directories with the keys that this walk has recorded. Mismatches are traced and
 * change no configuration.
 */
#include "mirroring/AradMirroringSm.h"

#include <span>

#include "common/AradAclCommonData.h"
#include "config/AclConfig.h"
#include "mirroring/MirroringAclStatus.h"
#include "mox/Registry.h"
#include "pbr/IntfValid.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::UdfKey;

const Mox::OperationRegistration operations[] = {
    {"findUdfKey", &AradMirroringSm::findUdfKey},
    {"handleVerifyData", &AradMirroringSm::handleVerifyData},
    {"handleFapRemoves", &AradMirroringSm::handleFapRemoves},
};

// Whatever is neither mac nor ip is taken for IPv6, here and in payloadOf, so callers must have
// ruled out other types, as verifyFilter does.
AradTcam::Database databaseOf(Acl::AclType type) {
  if (type == Acl::mac) return AradTcam::dbMacMirroring;
  return type == Acl::ip ? AradTcam::dbIpMirroring : AradTcam::dbIp6Mirroring;
}

Acl::PayloadSpec payloadOf(const Acl::AclSubConfig& rules, Acl::AclType type, Acl::UniqueId id) {
  if (type == Acl::mac) return rules.macRuleById(id).filter.payload;
  return type == Acl::ip ? rules.ipRuleById(id).filter.payload
                         : rules.ip6RuleById(id).filter.payload;
}

}  // namespace

void AradMirroringSm::aclStatusIs(const Mox::Ptr<const MirroringAclStatus>& aclStatus) {
  aclStatus_.notifierIs(aclStatus, [this](const MirroringAclStatus& status) {
    // The watch belongs to the status now attached, so it is added each time this callback runs;
    // the direct call after it covers what the status holds already.
    aclStatus_.add(status.verifyDataWatch([this] { handleVerifyData(); }));
    handleVerifyData();
  });
}

Mox::Ptr<const AradTcam::UdfConfigDir> AradMirroringSm::udfConfigDir() const {
  return aacd_->udfConfig();
}

Mox::Ptr<const AradTcam::UdfStatusDir> AradMirroringSm::udfStatusDir() const {
  return aacd_->udfStatus();
}

Mox::Ptr<const AradTcam::PmfInstructionConfig> AradMirroringSm::instructDir() const {
  return aacd_->pmfInstructionConfig();
}

bool AradMirroringSm::findUdfKey(const UdfKey& key) const {
  // Without a status directory every word counts as having no UDF.
  return udfStatusDir() && udfStatusDir()->udfStatus().contains(key);
}

// The mask is only traced: the walk covers all active sessions and judges each port by intfValid.
// A port channel is left in place even when a member is no longer valid, which is just traced.
void AradMirroringSm::handleFapRemoves(const SchanAccel::Fapmask& fapmask) {
  TRACE(5, " fapmask=", fapmask);
  for (auto& [name, session] : sessions()) {
    if (!session.active) continue;
    for (const auto& [srcIntf, source] : session.srcIntf) {
      if (Wevin::isPortChannel(srcIntf)) {
        const Kyt::KytPortList members = acsd()->lagToPort(srcIntf);
        for (IntfId member : members.port) {
          if (intfValid(member, aacd_)) continue;
          TRACE(3, " Mirroring session ", name, " has LAG member ", member, " in ", srcIntf,
                " that is no longer valid.");
        }
      } else if (!intfValid(srcIntf, aacd_)) {
        TRACE(3, " Mirroring session ", name, " has interface ", srcIntf,
              " that is no longer valid.");
        // Taken out first, so that the source is added afresh and not on top of what it had.
        addOrRemoveSource(session, srcIntf, /*add=*/false, /*all=*/false);
        addOrRemoveSource(session, srcIntf, /*add=*/true, /*all=*/false);
      }
    }
  }
}

void AradMirroringSm::handleVerifyData() {
  TRACE(5);
  usedUdfKeyDelAll();
  usedQualDelAll();

  // An ACL is walked at its last use only: every use finds the same, and the last one's name stays.
  const auto& configured = inputs().mirroringConfig->session();
  // The type is part of the key, so an IP and a MAC ACL of one name are both walked. If two
  // sessions use the same IP ACL, the first pass ends with the second session's filter, and only
  // that one is verified. Filters are told apart by address, so both passes must go over the same
  // configuration.
  std::map<std::pair<Acl::AclType, Mox::Name>, const Mirroring::Filter*> lastUse;
  for (const auto& [name, session] : configured) {
    for (const auto& [srcIntf, filter] : session->srcIntf) {
      lastUse[{filter.aclType, filter.aclName}] = &filter;
    }
  }
  for (const auto& [name, session] : configured) {
    TRACE(5, " session: ", name);
    for (const auto& [srcIntf, filter] : session->srcIntf) {
      TRACE(5, " ", name, ": aclName: ", filter.aclName);
      if (lastUse[{filter.aclType, filter.aclName}] == &filter) verifyFilter(filter);
    }
  }
  verifyDirectories();
}

void AradMirroringSm::verifyFilter(const Mirroring::Filter& filter) {
  const auto& [aclName, type, priority] = filter;
  if (aclName.empty()) return;
  const Acl::Config& acls = *inputs().aclConfig;
  // This finds the name under any type; a name that exists only under another type than the
  // filter's gets past it and ends at the null rules below.
  if (!acls.acl(Acl::ip, aclName) && !acls.acl(Acl::ipv6, aclName) &&
      !acls.acl(Acl::mac, aclName)) {
    TRACE(5, " Couldn't find aclConfig for ", aclName);
    return;
  }
  if (type != Acl::ip && type != Acl::ipv6 && type != Acl::mac) {
    TRACE(5, " Unknown AclType: ", type);
    return;
  }
  const auto acl = acls.acl(type, aclName);
  const auto rules = acl ? acl->currCfg() : nullptr;
  if (!rules) return;

  for (const auto& [sequence, id] : rules->ruleBySequence()) {
    const Acl::PayloadSpec spec = payloadOf(*rules, type, id);
    Acl::PayloadValue values[Acl::PayloadSpec::maxValues];
    const U8 count = Acl::payloadSpecToValue(values, std::size(values), spec);
    // A rule without payload is normal: it is traced, and the loop over its words does nothing.
    if (count == 0) {
      TRACE(5, " No UDF defined in rule: ",
            type == Acl::mac ? Mox::concat(id) : Mox::concat(static_cast<U16>(sequence)));
    }
    // The flag is part of the lookup key. A MAC rule always has it set, while an IP or IPv6 rule
    // has it clear only when its payload counts from headerStart.
    const bool headerEnd = type == Acl::mac || spec.header != Acl::PayloadHeader::headerStart;
    for (const Acl::PayloadValue& value : std::span(values, count)) {
      const UdfKey word{
          .headerEnd = headerEnd, .offset = static_cast<U8>(value.offset), .db = databaseOf(type)};
      if (recordUdfsOf(word, aclName)) continue;
      TRACE(5, " Payload configured in rule: ", static_cast<U16>(sequence), " in Acl: ", aclName,
            " has no UDF allocated.");
    }
  }
}

bool AradMirroringSm::recordUdfsOf(UdfKey word, const Mox::Name& aclName) {
  struct Shape {
    U8 size;
    U8 highHalf;
  };
  bool found = false;
  // There is no early exit, since a word may have several UDFs, say both 16-bit halves. One left
  // unrecorded would be traced by verifyDirectories as needed by no ACL.
  for (const auto [size, highHalf] : {Shape{16, 0}, Shape{16, 1}, Shape{32, 0}}) {
    word.size = size;
    word.highHalf = highHalf;
    if (!findUdfKey(word)) continue;
    TRACE(5, " find used UDF key: ", word);
    usedUdfKeyIs(word, aclName);
    found = true;
  }
  return found;
}

void AradMirroringSm::verifyDirectories() {
  if (!udfStatusDir() || !udfConfigDir()) return;
  for (const auto& [key, status] : udfStatusDir()->udfStatus()) {
    TRACE(5, " configured UDF key: ", key);
    if (!usedUdfKey().contains(key)) TRACE(5, " no mirroring ACL needs ", key);
    // Marked whether or not an ACL needs the key, so the next loop reports only engines in use
    // whose qualifier no allocated UDF has. That is why this loop must finish first.
    usedQualIs(status->qualifier(), true);
  }
  for (const auto& [ce, engine] : udfConfigDir()->udf()) {
    if (engine->free()) continue;
    TRACE(5, " configured qualifer: ", ce);
    if (!usedQual(ce.qualifier)) TRACE(5, " no UDF is served by ", ce);
  }
}

}  // namespace Hardware::Vorn::AradAcl
