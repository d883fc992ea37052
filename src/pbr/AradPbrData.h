#pragma once

#include "engines/PolicyMapData.h"
#include "entries/AradAclData.h"

namespace Hardware::Vorn::AradAcl {

/// The action of a PBR class. It is made for the IPv4 database, whose action layout all PBR
/// databases share, and has no field while the class's next hop is unresolved.
Mox::Ptr<TcamHwAction> createPbrHwAction(const PolicyMap::ClassDataPtr& classData);

/// One PBR policy-map with one match option. On each FAP its ports and SVIs select it by a policy
/// id, which the data of the policy-map's other match options share.
///
/// Each configured rule has a sequence number, from 1, and takes consecutive rule numbers.
class AradPbrData : public AradAclData {
 public:
  static constexpr U32 mplsSeqNum = 1;

  AradPbrData(Kyt::AclPolicyKey aclPolicyKey, Kyt::AclKey key, U64 aclVersion,
              AradTcam::Database dbType, Mox::Ptr<EntryRequest> entryReq,
              Mox::Ptr<AradAclCommonData> aacd, bool shared, AclFeature feature);
  /// Data that is asked for again stays as it is.
  template <class... Args>
  void reinstantiate(const Args&...) {}

  MOX_CONST(Kyt::AclPolicyKey, aclPolicyKey);
  /// The set of SVIs that have the policy.
  MOX_VALUES(Wevin::IntfId, bool, sviIntf);
  /// The FAPs that had no policy id for it when last asked, where it is bound all the same.
  MOX_VALUES(FapId, bool, idRefusedFap);
  /// By sequence number.
  MOX_VALUES(U32, U32, ruleNumStart);
  /// The id that the rules of a sequence number, and their counters, carry.
  MOX_VALUES(U32, Acl::UniqueId, seqNumToAclId);

  Mox::Name name() const override { return aclPolicyKey_.policyKey.name; }
  U16 nofInterfaces() const override;

  // FAPs, requests and interfaces

  VornAclStatus allocFapInfo(FapId fapId) override;
  /// Does nothing while the FAP has a port or an SVI.
  VornAclStatus delFapInfo(FapId fapId) override;
  Mox::Ptr<Request> addRequest(FapId fapId, FapPortId fapPortNo, U16 nofEntries,
                               const Mox::Ptr<Entries>& entries) override;
  void deleteRequest(U32 id) override;
  VornAclStatus freeSviEntries(Wevin::IntfId intfId, bool belongsToAnother, FapId fapId,
                               bool fromFap) override;
  /// Releases the SVIs too.
  VornAclStatus releaseIntfs() override;
  VornAclStatus releaseSvi(Wevin::IntfId intf, FapId fapId, bool fromFap) override;

  /// Whether every FAP has its answer.
  bool entryAllocationDone() const;
  /// Failed if any FAP has; otherwise allocated.
  EntriesState allocState() const;

  // Rules

  void compileRuleKey(const Mox::Ptr<TcamHwEntry>& key, FapPortId fapPortNo, FapId fapId) override;
  /// Makes the one rule, which matches on the policy id alone, and requests its entries.
  VornAclStatus createAndCommitMplsHwRule(const PolicyMap::PolicyDataPtr& policyData,
                                          const PolicyMap::ClassDataPtr& classData);

  // Updates in place. Both give the rules the action; the second then rewrites their keys only.

  void updateActionForAcl(U32 seqNum, const Mox::Ptr<TcamHwAction>& action);
  void updateNexthopGroupMatch(U32 seqNum, const Mox::Ptr<TcamHwAction>& action);

  /// Only logs: it is the encoder that leaves out a drop that the line card lacks.
  void updateDropAction(FapId fapId, const Mox::Ptr<TcamHwAction>& action) override;

  // For the mask's one FAP, and the rules `from` up to, but without, `to`.
  VornAclStatus updateHwShadowTcamEntry(const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);
  VornAclStatus updateHwShadowTcamActionEntry(const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);
  VornAclStatus updateHwTcamEntry(const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);
  VornAclStatus updateHwTcamActionEntry(const SchanAccel::Fapmask& cmdmask, U32 from, U32 to);
  /// The same with the action banks written from the first on.
  VornAclStatus updateHwTcamActionEntryLowFirst(const SchanAccel::Fapmask& cmdmask, U32 from,
                                                U32 to);

 private:
  using RangeWriter = VornAclStatus (AradPbrData::*)(const SchanAccel::Fapmask&, U32, U32);

  void handleInitialized() override;
  void updateInPlace(U32 seqNum, const Mox::Ptr<TcamHwAction>& action, RangeWriter toShadow,
                     RangeWriter toChip);
};

}  // namespace Hardware::Vorn::AradAcl
