#include "common/AradAclCommonData.h"
#include "compile/L4OpsTable.h"
#include "compile/RangeCheckerWaits.h"
#include "compile/RuleParts.h"
#include "entries/AradAclData.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

/// The source or the destination ports of a rule.
struct Side {
  const char* name;
  bool needsChecker;
  Acl::PortRange ports;
  /// The row that checks this side alone.
  L4Range range;
  L4Bitmap bitmap;

  bool lacksRow() const { return needsChecker && bitmap == 0; }
  /// How many entries it would take to match the ports without a row.
  U32 pieces() const { return lacksRow() ? Kyt::numL4PortMasks(ports.low, ports.high) : 0; }
};

Side sourceOf(const Ipv4v6RuleInfo& rule) {
  const U16 low = rule.srcPortLow, high = rule.srcPortHigh;
  return {"src",
          rule.srcL4PortMask == 0 && low != high,
          {low, high},
          {low, high, L4Constants::minPortNum, L4Constants::maxPortNum}};
}

Side destinationOf(const Ipv4v6RuleInfo& rule) {
  const U16 low = rule.dstPortLow, high = rule.dstPortHigh;
  return {"dst",
          rule.dstL4PortMask == 0 && low != high,
          {low, high},
          {L4Constants::minPortNum, L4Constants::maxPortNum, low, high}};
}

/// Takes rows for one rule, and remembers whether the chips have yet to hear of one.
class RowTaker {
 public:
  RowTaker(AradAclData& acl, U8 maxBits)
      : acl_(&acl), table_(acl.aacd()->l4Values()), maxBits_(maxBits) {}

  bool newRow() const { return newRow_; }
  /// Whether a row was asked for and none was given.
  bool refused() const { return refused_; }

  /// Gives each side a row of its own, if one is to be had and saves entries.
  void takeSeparateRows(Side& src, Side& dst) {
    for (Side* side : {&src, &dst}) {
      reuse(*side);
      if (maxBits_ >= L4Constants::dynamicRulesStartRowNo && side->pieces() >= 2) {
        side->bitmap = allocate(side->range);
      }
    }
  }

  /// The IPv6 port ACLs have a single dynamic row, and keep it for a rule that would otherwise
  /// expand into too many entries. One side alone never has that many pieces.
  void takeSharedRow(Side& src, Side& dst) {
    reuse(src);
    reuse(dst);
    if (src.pieces() * dst.pieces() < L4Constants::maxIp6ExpandedRules) return;
    const L4Range both{src.ports.low, src.ports.high, dst.ports.low, dst.ports.high};
    const L4Bitmap existing = table_->getBitmapForRange(acl_, both, maxBits_);
    src.bitmap = dst.bitmap = existing != 0 ? existing : allocate(both);
  }

 private:
  void reuse(Side& side) {
    if (!side.needsChecker) return;
    side.bitmap = table_->getBitmapForRange(acl_, side.range, maxBits_);
    if (side.bitmap != 0) TRACE(3, "Using an existing L4 range for ", side.name, ".");
  }

  L4Bitmap allocate(const L4Range& range) {
    const L4Bitmap bitmap = table_->allocateRow(acl_, range, maxBits_);
    newRow_ |= bitmap != 0;
    refused_ |= bitmap == 0;
    return bitmap;
  }

  const Mox::Ptr<AradAclData> acl_;
  const Mox::Ptr<L4OpsTable> table_;
  const U8 maxBits_;
  bool newRow_ = false;
  bool refused_ = false;
};

/// The highest row that the ACL's rules can use; 0 for none.
U8 maxRowOf(const AradAclData& acl, const AradAclCommonData& aacd) {
  // The egress pipeline sees the range bits only when the ingress one hands them on.
  const bool rangeBitsLost =
      acl.dbType() == AradTcam::dbIpEgressAcl && !aacd.ingressEgressCascadedSupported();
  return rangeBitsLost ? 0 : aacd.maxL4BitsPerDbType(acl.dbType());
}

}  // namespace

L4RangeChecker AradAclData::useRangeChecker(const Mox::Ptr<Ipv4v6RuleInfo>& iprule) {
  Side src = sourceOf(*iprule);
  Side dst = destinationOf(*iprule);
  const auto answer = [&] {
    return L4RangeChecker{src.needsChecker, dst.needsChecker, src.bitmap, dst.bitmap};
  };

  const U8 maxBits = maxRowOf(*this, *aacd_);
  if (maxBits == 0) return answer();

  TRACE(8, "dbType ", dbType_, " Searching L4 range in L4 Ops table");
  RowTaker taker(*this, maxBits);
  if (dbType_ == AradTcam::dbIp6Pacl) {
    taker.takeSharedRow(src, dst);
  } else {
    taker.takeSeparateRows(src, dst);
  }

  const L4Bitmap rows = src.bitmap | dst.bitmap;
  if (src.lacksRow() || dst.lacksRow()) {
    // The ACL is built again once a row is free (`RangeCheckerWaits`).
    if (taker.refused() && !rangeCheckerWanted_) {
      const auto waits = aacd_->rangeCheckerWaitsIs();
      waits->watch(aacd_->l4Values());
      rangeCheckerWanted_ = true;
      rangeCheckerWantedAt_ = waits->rowsFreed();
    }
    aacd_->l4Values()->freeRows(this, rows);
  } else if (taker.newRow()) {
    ASSERT_AS("srcBitmap.value() | dstBitmap.value()", rows != 0);
    l4TableDump(aacd_, aacd_->activeFapMask(), rows);
  }
  return answer();
}

std::optional<U32> AradAclData::rowsToTakeAgain() const {
  if (restoringFromHwShadow_) return l4OpsUsedFromHwShadow();
  return keptL4Rows_;
}

bool AradAclData::takesFreeRangeChecker() const {
  return rangeCheckerWanted_ && aacd_->rangeCheckerWaitsIs()->rowsFreed() > rangeCheckerWantedAt_ &&
         rangeCheckerFree() && editableBeside();
}

bool AradAclData::rangeCheckerFree() const {
  const U8 maxBits = maxRowOf(*this, *aacd_);
  return maxBits >= L4Constants::dynamicRulesStartRowNo && !aacd_->l4Values()->l4TableFull(maxBits);
}

bool AradAclData::useIpLenRangeChecker(const Mox::Ptr<Ipv4v6RuleInfo>& iprule) const {
  const Acl::IpFilterBase& filter = iprule->filter();
  const bool matchesLength =
      filter.ipLenOper != Acl::CompareOper::any || filter.ipLenLow != filter.ipLenHigh;
  return !matchesLength || !aacd_->isPmfProfileTcCounters();
}

}  // namespace Hardware::Vorn::AradAcl
