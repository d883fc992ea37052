#pragma once

// The policers of the policy-map classes, and the pools of meter profiles that they share.

#include <functional>
#include <map>
#include <set>

#include "engines/QosData.h"
#include "entrymgr/Entries.h"
#include "model/Keys.h"
#include "model/Numbers.h"
#include "model/PolicerProfile.h"
#include "vorn/Ids.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class HeldPolicyIdEntries;

// What lies below these belongs to storm control and mirroring.
inline constexpr U16 firstQosPolicer = 32;
inline constexpr U16 firstQosProfile = 18;

/// Rates in kbps and bursts in bytes. The excess rate is what the peak adds to the committed rate,
/// and 0 for a single-rate policer.
struct PolicerData {
  U64 cir = 0;
  U32 cbs = 0;
  U64 eir = 0;
  U32 ebs = 0;
  MOX_FIELDS(PolicerData, cir, cbs, eir, ebs);
};

/// The profile of a policer on a chip with that meter clock, where 0 stands for the usual one.
PolicerProfileKey policerProfileKey(const PolicerData& policer, U32 clockKhz);

/// `qosPolicerIgnore` is the outcome of a class without a policer.
MOX_ENUM(AradQosPolicerStatus, U8, qosPolicerInit, qosPolicerSuccess, qosPolicerFailure,
         qosPolicerIgnore);
using enum AradQosPolicerStatus;

/// A meter profile in use on one FAP.
class PolicerProfile : public Mox::PtrInterface {
 public:
  PolicerProfile(const PolicerProfileKey& ppk, PolicerProfileIndex ppi) : ppk_(ppk), ppi_(ppi) {}

  MOX_CONST(PolicerProfileKey, ppk);
  MOX_CONST(PolicerProfileIndex, ppi);
  MOX_COUNTER(U32, refCount);
};

/// The profiles of one FAP. A record is either in use or on the free stack.
class PolicerFapManager : public Mox::PtrInterface {
 public:
  explicit PolicerFapManager(FapId fapId) : fapId_(fapId) {}

  MOX_CONST(FapId, fapId);
  MOX_REFERENCES(PolicerProfileIndex, PolicerProfile, policerProfile);
  /// The invalid index when no record holds the key.
  PolicerProfileIndex policerProfileIndex(const PolicerProfileKey& key) const;

  /// Enters a record that is not on the free stack, as yet without a user.
  void fileProfile(const PolicerProfileKey& key, PolicerProfileIndex ppi);
  /// Puts every record that is not filed on the free stack, the lowest on top.
  void fillFreeStack();
  /// Files the key under the top free record. The invalid index when there is none.
  PolicerProfileIndex takeFreeProfile(const PolicerProfileKey& key);
  /// Moves a filed record to the top of the free stack.
  void returnProfile(PolicerProfileIndex ppi);

 private:
  Mox::HashMap<PolicerProfileKey, PolicerProfileIndex> policerProfileIndex_;
  std::vector<U16> freeProfile_;
};

/// The profile pools of all FAPs. Policers with equal keys share a record.
class PolicerManager : public Mox::PtrInterface {
 public:
  MOX_ENTITIES(FapId, PolicerFapManager, policerFapManager);

  /// Takes one use of the key's record. The invalid index when the FAP has no record left.
  PolicerProfileIndex allocPolicerProfileIndex(const PolicerProfileKey& key, FapId fapId);
  /// Lets one use go. The record goes with its last; while `keepsUnused` it stays without uses,
  /// neither taken by another key nor erased, until the end of the restore frees what has none
  /// (`QosHelperBase::releaseUnclaimedPolicers`).
  void freePolicerProfileIndex(FapId fapId, PolicerProfileIndex ppi);
  /// While a warm start holds entries that no class owns (selected by a policy id), their policers
  /// select records that the classes' uses do not count: a class that lets the last use of such a
  /// record go must leave it to them.
  bool keepsUnused = false;
};

/// What the QoS helper shares with its class ACLs.
class AradQosCommonData : public Mox::PtrInterface {
 public:
  MOX_CHILD(PolicerManager, policerManager);
  /// While a warm start builds the maps selected by a policy id again, the entries that they held.
  Mox::Ptr<HeldPolicyIdEntries> heldPolicyIdEntries;
  /// The selection of a policer that an edit's old entries named, to be cleared once the ring has
  /// passed `version`: the copies of the new selections still on it read their groups from the
  /// shadow, and would take the old entries' policer off before the old entries have gone.
  struct StaleSelection {
    FapId fapId;
    PolicerIndex policer;
    U64 version;
  };
  std::vector<StaleSelection> staleSelections;
  /// A class that writes the policer's selection once the ring has passed, before the stale one
  /// is cleared, writes its own, which stands.
  void selectionWritten(FapId fapId, PolicerIndex policer) {
    if (staleSelections.empty()) return;
    std::erase_if(staleSelections, [&](const StaleSelection& stale) {
      return stale.fapId == fapId && stale.policer == policer;
    });
  }

  /// A policer whose last class has let it go on the FAP, as the entries that name it are erased
  /// by the ring records up to `version`. A class whose first entry comes to such an entry's place
  /// would take the policer, and write its selection while the old entries may still be found:
  /// they would police at its rate. So no class takes it before the ring has passed `version`.
  void policerReleased(FapId fapId, PolicerIndex policer, U64 version);
  /// Whether a class that took the policer on the FAP now would meet the old entries there.
  bool policerHeld(FapId fapId, PolicerIndex policer, U64 completedVersion) const;
  /// Whether any policer is held so on the FAP.
  bool holdsPolicers(FapId fapId, U64 completedVersion) const;
  /// Forgets the releases that the ring has passed.
  void ringPassed(U64 completedVersion);

  /// The class ACLs whose interfaces wait to select them by the map's id until the ring has
  /// written their entries, by the version of the ring that does (`holdPolicyIdSelection`).
  std::multimap<U64, AradAclQosKey> selectionsAwaitingRing;
  /// Whether the configuration binds another map than that of the key to the interface (a port,
  /// a port-channel, a sub-interface or a VLAN interface): one going over to it is never taken
  /// back by this map, which may select it already.
  std::function<bool(const Kyt::QosPolicyMapKey&, Wevin::IntfId)> boundElsewhere;
  /// The same for a port, whose map is that of its port-channel where it is a member.
  std::function<bool(const Kyt::QosPolicyMapKey&, Wevin::IntfId)> portBoundElsewhere;
  /// How many class ACLs may share their number with another map's on some FAP
  /// (`AradQosClassAclData::numberSharedWith`): none on most switches, and then a port that leaves
  /// a map looks for no such number.
  U32 classAclsSharingNumbers = 0;
  /// The class ACLs of VLAN interfaces' maps that wait on a FAP, without an id, for the one that
  /// they take over from another map (`AradQosClassAclData::awaitTakeOver`).
  std::set<std::pair<AradAclQosKey, FapId>> takingOver;

 private:
  std::vector<StaleSelection> releasedPolicers_;
};

/// The policer, the counter and the entries of one class on one FAP.
class AradQosPolicerClassFapInfo : public Mox::PtrInterface {
 public:
  AradQosPolicerClassFapInfo(FapId fapId, Mox::Ptr<PolicerProfile> pp)
      : fapId_(fapId), pp_(std::move(pp)) {}

  MOX_CONST(FapId, fapId);
  /// The class's own copy of the pool's profile, which counts only the uses of this class. Null
  /// without a policer.
  MOX_CONST(Mox::Ptr<PolicerProfile>, pp);
  MOX_ATTRIBUTE(PolicerIndex, basePolicerIndex, PolicerIndex::invalid);
  MOX_ATTRIBUTE(CounterIndex, baseCounterIndex, CounterIndex::invalid);
  /// Of the first and the last rule, or for debugging of every rule.
  MOX_ORDERED_VALUES(RuleIndex, Entry, tcamEntry);
};

/// The consecutive rules of one class in one class ACL, which share a policer and a counter.
class AradQosPolicerClassData : public Mox::PtrInterface {
 public:
  AradQosPolicerClassData(Kyt::QosClassDataKey classDataKey, U32 startRuleId,
                          const PolicerData& policerData, Mox::Ptr<AradQosCommonData> aqcd,
                          Mox::Ptr<AradAclCommonData> aacd, bool policerConfigured);
  void reinstantiate(U32 startRuleId, const PolicerData& policerData,
                     const Mox::Ptr<AradQosCommonData>& aqcd,
                     const Mox::Ptr<AradAclCommonData>& aacd, bool policerConfigured);

  MOX_CONST(U32, startRuleId);
  MOX_CONST(Kyt::QosClassDataKey, classDataKey);
  MOX_CONST(PolicerData, policerData);
  MOX_CONST(Mox::Ptr<AradQosCommonData>, aqcd);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  MOX_CONST(bool, policerConfigured);
  /// Whether the class has a counter.
  MOX_ATTRIBUTE(bool, count);
  /// The outcome of the last allocation, on whichever FAP.
  MOX_ATTRIBUTE(AradQosPolicerStatus, state, qosPolicerInit);
  MOX_COUNTER(U16, numRules);
  U32 endRuleId() const { return numRules_ ? startRuleId_ + numRules_ - 1 : startRuleId_; }
  MOX_REFERENCES(FapId, AradQosPolicerClassFapInfo, aqpcFapInfo);

  /// Takes one use of the class's profile on the FAP. Unless it fails, the class then has a record
  /// for the FAP.
  AradQosPolicerStatus allocPolicerProfile(FapId fapId);
  /// Gives one use back, if the class has any. The FAP's record stays.
  void freePolicerProfile(FapId fapId);
  PolicerProfileKey getPolicerProfileKeyForFapType(FapId fapId) const;
  /// Whether the rules lie in the FAP's TCAM without a gap.
  bool contiguousTcamEntries(FapId fapId) const;
};

}  // namespace Hardware::Vorn::AradAcl
