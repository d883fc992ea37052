#pragma once

#include <set>
#include <span>
#include <vector>

#include "config/AclUniqueId.h"
#include "engines/Keys.h"
#include "jub/Bitmap.h"
#include "net/IntfId.h"
#include "vorn/Counters.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// The counter of one rule on one FAP.
struct FapCounterInfo {
  FapId fapId;
  CrpsIndex crpsIndex;
  /// What the counter read last time.
  U64 lastCount = 0;
};

/// The counters of one rule, at most one on each FAP.
class RuleCounterInfo : public Mox::PtrInterface {
 public:
  RuleCounterInfo(Acl::UniqueId aclRuleId, Mox::Ptr<AradAclCommonData> aacd,
                  FlexCounters::FeatureId featureId)
      : featureId_(featureId), aclRuleId_(aclRuleId), aacd_(std::move(aacd)) {}
  ~RuleCounterInfo() override;
  void reinstantiate(const Mox::Ptr<AradAclCommonData>& aacd,
                     FlexCounters::FeatureId featureId) const;

  // The feature first, where it takes no room of its own.
  MOX_CONST(FlexCounters::FeatureId, featureId);
  MOX_CONST(Acl::UniqueId, aclRuleId);
  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);

  /// In the order of the FAPs.
  std::span<FapCounterInfo> fapCounterInfo() {
    if (!moreFapCounters_.empty()) return moreFapCounters_;
    return {&firstFapCounter_, hasFirstFapCounter_ ? 1u : 0u};
  }
  /// Null when the FAP has no counter. Good until a counter is added or removed.
  FapCounterInfo* fapCounterInfo(FapId fapId);
  void fapCounterInfoDel(FapId fapId);

  /// What the counter holds now is never reported.
  void addCounter(FapId fapId, const CrpsIndex& crpsIndex);
  void addIngressCounter(FapId fapId, const IngressAclCrpsIndex& index);
  /// Also takes the counter's position in the FAP's pool.
  void addEgressCounter(FapId fapId, const EgressAclPerRuleCrpsIndex& index);

  /// How much the counters have grown, on all FAPs together, since the previous call.
  U64 aggregateCountDelta(const Kyt::AclKey& aclKey);

 private:
  // Most rules count on one FAP, whose counter then takes no allocation of its own: it lies in
  // `firstFapCounter_` while it is the only one, and all lie in `moreFapCounters_` once there are
  // more.
  bool hasFirstFapCounter_ = false;
  FapCounterInfo firstFapCounter_{};
  std::vector<FapCounterInfo> moreFapCounters_;
};

/// One FAP's pool of counters for egress rules.
class EgressAclCountersHelper : public Mox::PtrInterface {
 public:
  static constexpr U32 size = 3967;
  static constexpr U32 startIndex = 0;
  static constexpr U32 endIndex = size - 1;
  static constexpr U32 noFreeIndex = Jub::Bitmap::none;

  EgressAclCountersHelper(FapId fapId, FapType fapType);
  void reinstantiate(FapType fapType) const;

  MOX_CONST(FapId, fapId);
  MOX_CONST(FapType, fapType);
  MOX_CONST(Jub::Bitmap, allocatedCounterIndexes, size);
  /// Arad counts only what is dropped.
  bool permitRuleCountersEnabled() const { return fapType_ != FapType::arad; }

  /// A free position, which stays free until `setCounter` takes it; or `noFreeIndex`. Positions
  /// held for a restore are not free.
  U32 getFreeCounterIndex() const;
  void setCounter(const EgressAclPerRuleCrpsIndex& index);
  void freeCounter(const EgressAclPerRuleCrpsIndex& index);

  /// While a restore runs, the chip may count in every position that a restored entry names,
  /// whether or not its rule has been given the counter again. A rule installed meanwhile must
  /// not take one of those.
  void holdRestoredCounter(U32 bitmapIndex) { heldForRestore_.bitIs(bitmapIndex, true); }
  /// Whether a position that is not allocated is held for the restore.
  bool holdsFreeCounter() const;
  /// The ACL has a rule in the shared counter only because the restore held the free positions.
  void counterHeldFrom(const Kyt::AclKey& acl) { heldFrom_.insert(acl); }
  /// At the end of the restore: what the rules took back is allocated, and the rest is free. Gives
  /// the ACLs whose rules went to the shared counter meanwhile, to be given their own now.
  std::set<Kyt::AclKey> releaseRestoredCounters();

 private:
  Jub::Bitmap heldForRestore_{size};
  std::set<Kyt::AclKey> heldFrom_;
};

/// The counts of one entry on one port.
struct FapPortAceInfo : Mox::PtrInterface {
  explicit FapPortAceInfo(Wevin::IntfId intfId) : intfId(intfId) {}

  const Wevin::IntfId intfId;
  U32 aceId = 0;
  U64 hitCount = 0;
  U64 initCount = 0;
};

}  // namespace Hardware::Vorn::AradAcl
