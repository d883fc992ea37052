#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "entries/AradAclData.h"
#include "mirroring/AggregateAcl.h"

namespace Hardware::Vorn::AradAcl {

class IntfInfo;

/// An aggregate ACL in one of the mirroring databases.
class AradMirroringAclData : public AradAclData {
 public:
  AradMirroringAclData(Kyt::AclKey key, U64 aclVersion, AradTcam::Database dbType,
                       Mox::Ptr<EntryRequest> entryReq, Mox::Ptr<AradAclCommonData> aacd,
                       bool shared, AclFeature feature);

  /// Set once the configuration has claimed restored data.
  MOX_ATTRIBUTE(bool, replayed);
  /// Ports bound here that go on selecting the aggregate that a warm start restored for them, until
  /// the helper hands them over (MirroringHelper::handOver).
  MOX_VALUES(Wevin::IntfId, bool, heldPort);
  /// Ports that the engine has taken off while they still select this aggregate: they go on
  /// selecting it until their next one has its entries, or the engine puts them back.
  MOX_VALUES(Wevin::IntfId, bool, leavingPort);

  Mox::Ptr<Request> addRequest(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                               const Mox::Ptr<Entries>& entries) override;
  void deleteRequest(U32 id) override;
  void compileRuleKey(const Mox::Ptr<TcamHwEntry>& key, FapPortId fapPortNo, FapId fapId) override;

  /// Makes a permit rule copy its packets to `session`, through that session's policer. No rule
  /// drops anything.
  void updateActionForAcl(U32 ruleId, Acl::Action action, U16 session);

  /// The state of the interface's port; null unless it is bound to this ACL.
  Mox::Ptr<IntfInfo> boundPort(Wevin::IntfId intf) const;
  bool intfMapping(Wevin::IntfId intf) const { return static_cast<bool>(boundPort(intf)); }
  bool portSelectionHeld(const IntfInfo& ii) const override;
  /// No rule drops: a packet that misses the old entries is not copied by them, so the new entries
  /// that follow may take it at once.
  bool writesEditsBeside() const override { return true; }

  // A number shared with the aggregate that a port leaves. On a FAP without a free number, the
  // aggregate that a port goes to may take the number of the one that it leaves, which selects
  // that port alone there: its entries go after the old ones, which hide them until they are
  // erased, so that the port is never without a selection. The number goes back to the pool with
  // the last of the two.

  /// Takes `number` on the FAP at the next `allocFapInfo`, rather than one of the pool.
  void borrowIs(FapId fapId, U16 number) { borrowing_[fapId] = number; }
  void borrowDel(FapId fapId) { borrowing_.erase(fapId); }
  /// Notes that `other` may hold this aggregate's number on the FAP.
  void numberSharedWith(FapId fapId, const Mox::Ptr<AradMirroringAclData>& other);
  /// The place of the last entry on the FAP of this aggregate and of those that hold its number
  /// there; none if none of them has entries there.
  std::optional<U32> lastPlaceOfNumber(FapId fapId) const;
  /// Whether this aggregate, or another that holds its number on the FAP, selects a port there
  /// other than `fapPortId`.
  bool numberServesOthers(FapId fapId, FapPortId fapPortId) const;
  /// Lets go of the number that it shares on the FAP, and takes one of the pool; false, with the
  /// shared number kept, if the pool has none.
  bool renumber(FapId fapId);
  /// Lets go of the number that it shares on the FAP, and holds none there.
  void dropSharedNumber(FapId fapId);
  /// Whether another aggregate holds this one's number on the FAP.
  bool numberShared(FapId fapId) const { return getBuddyDataIpkgv(fapId) != 0; }
  /// The number that this aggregate has on the FAP and another holds too, or else the number that
  /// it is to borrow there; 0 if none.
  U16 getBuddyDataIpkgv(FapId fapId) const override;
  /// The entries that the FAP asks for go after `place`, where there is room.
  void placeAfterOtherIs(FapId fapId, U32 place) { placeAfter_[fapId] = place; }
  void placeAfterOtherDel(FapId fapId) { placeAfter_.erase(fapId); }
  std::optional<U32> placeAfterOther(FapId fapId) const override;
  /// Not while another aggregate holds its number on the FAP: the two take a port's packets in the
  /// order of their entries.
  bool mayPlaceBeforeRetired(FapId fapId) const override {
    return !numberShared(fapId) && AradAclData::mayPlaceBeforeRetired(fapId);
  }
  VornAclStatus delFapInfo(FapId fapId) override;
  /// The entries that the FAP asks for next get their actions ahead of their keys: they may take
  /// places whose erased entries left their actions, under a number that a port selects already.
  void actionsAheadIs(FapId fapId) { actionsAhead_.insert(fapId); }
  bool writesActionsAhead(FapId fapId) const override {
    return actionsAhead_.contains(fapId) || AradAclData::writesActionsAhead(fapId);
  }

  /// The filters whose rules were compiled last, where those read the payload; none otherwise,
  /// and for rules that no aggregate has, those that make way for an edit
  /// (`MirroringHelper::makeWay`).
  const std::optional<AggAclComponentMap>& compiledFrom() const { return compiledFrom_; }
  void compiledFromIs(std::optional<AggAclComponentMap> components) {
    compiledFrom_ = std::move(components);
  }

 protected:
  void handleInitialized() override;

 private:
  std::map<FapId, U16> borrowing_;
  std::map<FapId, std::vector<Mox::Ptr<AradMirroringAclData>>> numberSharers_;
  std::map<FapId, U32> placeAfter_;
  std::set<FapId> actionsAhead_;
  std::optional<AggAclComponentMap> compiledFrom_;
};

}  // namespace Hardware::Vorn::AradAcl
