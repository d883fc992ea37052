// Adding or removing a filter moves the interface from one aggregate to another. The port goes on
// selecting the old one until the engine is through and the new one is written, so that each packet
// goes from its old copies to its new once.

#include <algorithm>

#include "common/AradAclCommonData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "mirroring/AradMirroringAclData.h"
#include "mirroring/MirroringHelper.h"
#include "trace/Trace.h"

// Puts the filters of mirroring sessions on source interfaces and takes them off again. The
// filters of one ACL type on a port are merged into one aggregate, so a change works out the new
// set of components, gets its aggregate from aggregateOf and moves the port with
// detachAndRemoveAcl and createAndAttachAcl. The map from interface and type to ACL key records
// which aggregate a port is on. On the way out the binding goes first, then the compiled data,
// then the aggregate, since an aggregate stays while it has data and a binding must not outlive
// its aggregate.
TRACE_FACILITY("VornAclMirroring");

namespace Hardware::Vorn::AradAcl {
namespace {

/// The first rule that looks into a tunnel decides.
AclFeature featureOfIpRules(const Mox::Ptr<const Acl::AclSubConfig>& currAclConfig) {
  ASSERT_AS("currAclConfig: current ACL config is missing", currAclConfig);
  // A list whose first tunnel rule matches inner IPv4 gives featureMplsGreIp4Mirroring even if a
  // later one matches inner IPv6.
  for (const auto& [sequence, id] : currAclConfig->ruleBySequence()) {
    const Acl::IpFilter filter = currAclConfig->ipRuleById(id).filter;
    TRACE(5, " filter: ", filter);
    if (filter.matchInnerIp()) {
      TRACE(5, " inner IPv4 qualifier found.");
      return featureMplsGreIp4Mirroring;
    }
    if (filter.matchInnerIp6()) {
      TRACE(5, " inner IPv6 qualifier found.");
      return featureMplsGreIp6Mirroring;
    }
  }
  return featureIpMirroring;
}

}  // namespace

AclFeature MirroringHelper::aclConfigToFeature(const Mox::Ptr<const Acl::AclConfig>& aclConfig,
                                               FapId fapId) const {
  ASSERT_AS("aclConfig: aclConfig is NULL", aclConfig);
  switch (aclConfig->type()) {
    case Acl::ipv6:
      return featureIp6Mirroring;
    case Acl::mac:
      return featureMacMirroring;
    case Acl::ip:
      // Both tunnel databases must exist on the FAP before the rules are looked at. With one
      // missing, even a rule with an inner match gets featureIpMirroring.
      if (!aacd_->getDbInfo(AradTcam::dbMplsOverGreIpMirroring, fapId) ||
          !aacd_->getDbInfo(AradTcam::dbMplsOverGreIp6Mirroring, fapId)) {
        return featureIpMirroring;
      }
      return featureOfIpRules(aclConfig->currCfg());
  }
  TRACE(8, " Unexpected aclType: ", aclConfig->type());
  return featureNone;
}

// True is also the answer for an ACL without rules, where nothing is attached, so it does not mean
// that entries are in hardware; srcAclState tells how far they have got.
bool MirroringHelper::addHwSrcAcl(const Session& session, IntfId srcIntf,
                                  const Mox::String8& aclName,
                                  const Mox::Ptr<const Acl::AclConfig>& aclConfig, U8 priority) {
  TRACE(8, " session: ", session.name, " globalId: ", session.globalId,
        " mirrorGroup: ", session.mirrorGroup, " srcIntf: ", srcIntf, " acl: ", aclName,
        " priority: ", priority);
  // Clears the text of an earlier refusal, so that one found after this call belongs to it.
  srcAclRefusalIs({});
  const auto rules = aclConfig->currCfg();
  if (!rules || rules->ruleBySequences() == 0) {
    TRACE(8, "     ignore empty ACL.");
    return true;
  }
  const FapId fapId = fapOf(srcIntf);
  if (!fapActive(fapId)) {
    TRACE(8, " FAP ", fapId, " invalid Id or no longer active.");
    return false;
  }
  const AclFeature feature = aclConfigToFeature(aclConfig, fapId);
  if (feature == featureNone) {
    TRACE(8, " Acl feature is not available.");
    return false;
  }

  const auto old = attachedAggregate({srcIntf, aclConfig->type()});
  TRACE(8, old ? " An ACL is already attached to this interface"
               : " No ACL currently attached to this interface");
  AggAclComponentMap components = old ? old->componentMap() : AggAclComponentMap();
  if (const auto found = components.find(aclName); found == components.end()) {
    if (old) TRACE(8, " Adding a new component ACL ", aclName, " at prio=", priority);
  } else if (found->second.aclPriority != priority) {
    TRACE(8, " Changing component ACL ", aclName, " from prio=", found->second.aclPriority,
          " to prio=", priority);
  } else {
    TRACE(8, " Attempting to re-add an existing component at the same priority.",
          "  Reattaching existing aggregate ACL.");
    detachAndRemoveAcl(old->key(), srcIntf);
    return createAndAttachAcl(old, srcIntf);
  }
  // The aggregate's database is that of the ACL just added, and the others' rules would not work
  // there; nor would the port select the old one while it has the new one's number.
  if (old && old->feature() != feature &&
      std::ranges::any_of(components, [&](const auto& one) { return one.first != aclName; })) {
    // Nothing has been detached yet, so a refused port stays on its old aggregate. A port whose
    // only component is aclName does not get here and may change its feature.
    TRACE(1, " ", aclName, " needs ", feature, " but ", old->key(), " has ", old->feature());
    srcAclRefusalIs(Mox::concat(aclName, " needs another database than the port's other ",
                                familyName(aclConfig->type()), " filters"));
    reportResourceError();
    return false;
  }
  TRACE(8, " Adding component: ", aclName);
  // Assigning by name replaces an existing component, so a change of priority leaves one entry per
  // ACL. The last field is one above the session's globalId: 0 is stored as 1.
  components[aclName] = {aclName, priority, rules, static_cast<U8>(session.globalId + 1)};

  const auto aggregate = aggregateOf(components, aclConfig->type(), feature);
  if (aggregate == old) return true;
  if (old) {
    // Detaching has to come before attaching. Both use the one map entry for this interface and
    // type, and detachAndRemoveAcl deletes it without looking at which key it holds.
    detachAndRemoveAcl(old->key(), srcIntf);
    dropAggregateIfUnused(old->key());
  }
  return createAndAttachAcl(aggregate, srcIntf);
}

void MirroringHelper::removeHwSrcAcl(const Session& session, IntfId srcIntf,
                                     const Mox::String8& aclName, Acl::AclType aclType) {
  TRACE(8, " session: ", session.name, " globalId: ", session.globalId,
        " mirrorGroup: ", session.mirrorGroup, " srcIntf: ", srcIntf, " acl: ", aclName,
        " aclType ", aclType);
  // A filter that waited for a number to be shared no more keeps the port's bits no longer.
  awaitsUnshared_.erase({srcIntf, aclType});
  const auto old = attachedAggregate({srcIntf, aclType});
  if (!old) {
    TRACE(8, " No ACL is currently attached to this interface; bailing out.");
    return;
  }
  TRACE(8, " Existing ACL attached to this interface: ", old->key());
  if (!old->component().contains(aclName)) {
    TRACE(8, " ", aclName, " is not a component of ", old->key(), " bailing out.");
    return;
  }
  // The port is taken off before its mapping and FAP are checked, so one that has gone still gives
  // up its binding and only the rebuild is skipped. The code below goes on reading old after its
  // aggregate may have been deleted, so the pointer must be held to the end.
  detachAndRemoveAcl(old->key(), srcIntf);
  dropAggregateIfUnused(old->key());

  if (!aacd_->intfMapping(srcIntf)) {
    TRACE(8, " Interface mapping has disappeared for: ", srcIntf);
    return;
  }
  if (const FapId fapId = fapOf(srcIntf); !fapActive(fapId)) {
    TRACE(8, " FAP ", fapId, " invalid ID or no longer active.");
    return;
  }
  TRACE(8, " ACL ", aclName, " has priority ", old->component(aclName).aclPriority);
  AggAclComponentMap components = old->componentMap();
  components.erase(aclName);
  if (components.empty()) return;
  // The old feature suits the remaining components, because addHwSrcAcl refuses one that needs
  // another feature than the port's others.
  createAndAttachAcl(aggregateOf(components, aclType, old->feature()), srcIntf);
}

Mirroring::FilterState MirroringHelper::srcAclState(IntfId srcIntf, Acl::AclType aclType) const {
  using State = Mirroring::FilterState;
  const auto aad = aradAclMirroringData(intfAclVariantToAclKey({srcIntf, aclType}));
  const auto port = aad ? aad->boundPort(srcIntf) : nullptr;
  if (!port) return State::inactive;
  // Checked before the FAP's failure flag, so a port with all its entries in place counts as
  // installed even if an allocation on that FAP has failed.
  if (port->allEntriesInstalled()) return State::installed;
  return port->fap()->entryAllocationFailed() ? State::failed : State::pending;
}

Mox::Ptr<AggregateAcl> MirroringHelper::attachedAggregate(
    const MirroringIntfAclVariant& variant) const {
  const Kyt::AclKey oldAclKey = intfAclVariantToAclKey(variant);
  if (!oldAclKey) return nullptr;
  // A binding must not outlive its aggregate, so code that deletes an aggregate has to delete the
  // bindings to it first.
  ASSERT_AS(
      "aggregateAclIteratorConst().isMemberOf( oldAclKey ): The current attached ACL is unknown.",
      aggregateAcl().contains(oldAclKey));
  return aggregateAcl(oldAclKey);
}

Mox::Ptr<AggregateAcl> MirroringHelper::aggregateOf(const AggAclComponentMap& components,
                                                    Acl::AclType aclType, AclFeature feature) {
  const AggAclComponentPrioSet prioSet = componentMapToPrioSet(components);
  // The key is made from the components in priority order, the type and the direction, so ports
  // whose filters give the same key share one aggregate.
  const Kyt::AclKey key = createAggAclKey(prioSet, aclType, Acl::AclDirection::in);
  if (const auto existing = aggregateAcl(key)) {
    TRACE(8, " There is an existing aggregate ACL");
    // An equal key does not show that the rules are equal too; the version does.
    if (rulesVersion(*existing) == rulesVersion(components)) return existing;
    // A component ACL has been edited. The aggregate takes the new rules, and its entries follow
    // as its ports come back (`createAndAttachAcl`), unless they must move to another database.
    if (existing->feature() == feature) {
      TRACE(8, " Rebuilding aggregate ACL ", key, " with its edited components");
      existing->componentDelAll();
      for (const auto& [name, component] : components) existing->componentIs(name, component);
      // The aggregate's version now differs from the one its compiled data carries, which is how
      // createAndAttachAcl notices the edit.
      buildAggAclConfig(prioSet, *existing);
      return existing;
    }
    // Releasing ports can remove the data, hence the second lookup. If data is still there, the
    // aggregate is returned as it was, with its old rules and feature.
    if (const auto aad = aradAclMirroringData(key)) releaseLeavingPorts(*aad);
    // Ports that the engine has not taken off yet keep it until they leave.
    if (aradAclMirroringData(key)) return existing;
    // The feature is given at creation, so a change of database needs a new aggregate under the
    // same key.
    aggregateAclDel(key);
  }

  TRACE(8, " Creating new aggregate ACL: ", key);
  const auto aggregate = aggregateAclIs(key, feature);
  for (const auto& [name, component] : components) {
    TRACE(8, " Copying component: ", name);
    aggregate->componentIs(name, component);
  }
  TRACE(8, " Rebuilding aggregate ACL");
  // Needs the components in place, and must run before createAndAttachAcl reads the rules from the
  // aggregate's config.
  buildAggAclConfig(prioSet, *aggregate);
  return aggregate;
}

void MirroringHelper::dropAggregateIfUnused(const Kyt::AclKey& key) {
  // Data under the key means that the aggregate is still in use, so callers let go of the data
  // first.
  if (aradAclMirroringData(key)) return;
  TRACE(8, " Removing aggregate ACL: ", key);
  aggregateAclDel(key);
}

void MirroringHelper::dropDataIfUnused(const AradMirroringAclData& aad) {
  // A single FAP or reference is enough to keep the data.
  if (aad.nofFaps() == 0 && aad.refCount() == 0) cleanupAcl(aad.key());
}

bool MirroringHelper::createAndAttachAcl(const Mox::Ptr<AggregateAcl>& aggregate, IntfId srcIntf) {
  const Kyt::AclKey& key = aggregate->key();
  TRACE(8, " acl: ", key, " srcIntf: ", srcIntf);
  AadPtr aad = aradAclMirroringData(key);
  // Tells whether the data already has its entries. It decides below between createAcl for new
  // data and a check for edited rules on data that was there before.
  bool compiled = static_cast<bool>(aad);
  if (aad) TRACE(5, " aclData already exists");
  if (aad && aad->restoringFromHwShadow()) {
    TRACE(0, " found aclData restore ", aad->restoringFromHwShadow());
    compiled = aad->replayed();
    // An edit while the agent was down can have moved the rules to another database.
    if (aad->feature() != aggregate->feature()) {
      if (!compiled) claimRestoredData(aad);
      // The key comes from the aggregate and not from the data, so it is still good afterwards.
      // Clearing aad then sends control through precreateAcl as for a new ACL.
      cleanupAcl(key);
      aad = nullptr;
      compiled = false;
    } else if (!compiled) {
      // Claimed entries count as compiled, which keeps createAcl from running on them, while the
      // version check below still catches edited rules.
      if (!claimRestoredEntries(aggregate, aad)) return false;
      compiled = true;
    }
  }
  if (!aad) {
    const auto rules = aggregate->aclConfig()->currCfg();
    const Kyt::AclCreateError err =
        precreateAcl(key, rulesVersion(*aggregate), rules->ruleBySequences());
    ASSERT_AS("err == Kyt::aclCreateErrorNone()", err == Kyt::aclCreateErrorNone);
    aad = aradAclMirroringData(key);
    ASSERT(aad);
  }
  if (!compiled && createAcl(aggregate, aad) != Kyt::aclCreateErrorNone) return false;
  // Rules that make way take the new ones once the ring has erased the old entries.
  if (compiled && aad->aclVersion() != rulesVersion(*aggregate).val && !makingWay_.contains(key) &&
      !editBeside(aggregate, aad)) {
    return false;
  }

  intfAclVariantToAclKeyIs({srcIntf, key.type}, key);
  if (addPortToAcl(srcIntf, aad)) return true;

  // Undone in this order because attachedAggregate asserts that a bound key has an aggregate, and
  // dropAggregateIfUnused keeps the aggregate while data exists.
  intfAclVariantToAclKeyDel({srcIntf, key.type});
  dropDataIfUnused(*aad);
  dropAggregateIfUnused(key);
  reportResourceError();
  return false;
}

void MirroringHelper::detachAndRemoveAcl(const Kyt::AclKey& key, IntfId srcIntf) {
  TRACE(8, " aclKey: ", key, " srcIntf: ", srcIntf);
  const AadPtr aad = aradAclMirroringData(key);
  if (!aad) return;
  TRACE(8, " Removing ACL: ", key);
  intfAclVariantToAclKeyDel({srcIntf, key.type});
  // When leave returns true, port and data are not removed here, so a following
  // dropAggregateIfUnused keeps the aggregate as long as the data exists. The binding is gone
  // already, and attachedAggregate no longer finds this ACL for the port.
  if (leave(srcIntf, aad)) return;
  removePortFromAcl(srcIntf, aad);
  dropDataIfUnused(*aad);
}

}  // namespace Hardware::Vorn::AradAcl
