/*
 * Turns a compiled rule into a TCAM key for one FAP. `RuleInfo::createKey` hands the work to its
 * `RuleKeyInfo`, which picks the key creator by rule type, and then encodes the key if asked. Two
 * shared invalid rules supply keys of fixed size; `createInvalidRule` must have run before their
 * keys are built.
 */
#include "compile/RuleInfo.h"

#include "common/AradAclCommonData.h"
#include "compile/KeyCreators.h"
#include "compile/L4OpsTable.h"
#include "mox/PtrText.h"
#include "mox/Registry.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");
const Trace::Facility agentFacility("VornAcl");

struct InvalidRules : Mox::PtrInterface {
  const Mox::Ptr<RuleInfo> narrow = Mox::make<RuleInfo>(0, nullptr);
  const Mox::Ptr<RuleInfo> wide = Mox::make<RuleInfo>(0, nullptr);
};

}  // namespace

Mox::Ptr<TcamHwEntry> RuleKeyInfo::buildKey(const Mox::Ptr<const AradAclCommonData>& aacd,
                                            FapId fapId,
                                            const Mox::Ptr<const AradTcam::TcamDbInfo>& layout,
                                            const Mox::Ptr<TcamHwEntry>* reuse) const {
  TRACE(8, " fapId:", fapId, ", ruleType():", ruleType(), ", db():", db());
  // Handled before `aacd` is used, because the invalid rules have none. The size must have been
  // set, as there is no layout to give it.
  if (ruleType_ == RuleType::invalidRule) {
    ASSERT(defaultKeySize() > 0);
    auto key = Mox::make<TcamHwEntry>(nullptr);
    key->allocTcamHwEntry(defaultKeySize());
    return key;
  }

  const auto dbInfo = aacd->reuseDbInfo(db_, fapId, layout);
  // Only an MLAG rule may find no layout for the FAP, and then gets a null key; the assertion
  // below holds for the other types.
  if (ruleType_ == RuleType::mlagRule) {
    ASSERT(mlagRule() != nullptr);
    return dbInfo ? doCreateMlagHwEntry(*held<MlagRuleInfo>(), dbInfo, *aacd) : nullptr;
  }

  ASSERT(dbInfo != nullptr);
  const KeyTarget target{dbInfo, *aacd, fapId, name_, reuse};
  switch (ruleType_) {
    case RuleType::ipv4Rule:
      ASSERT(ipRule() != nullptr);
      return doCreateIpHwEntry(*held<Ipv4v6RuleInfo>(), target);
    case RuleType::ipv6Rule:
      ASSERT(ipRule() != nullptr);
      return doCreateIpv6HwEntry(*held<Ipv4v6RuleInfo>(), target);
    case RuleType::macRule:
      ASSERT(macRule() != nullptr);
      return doCreateMacHwEntry(*held<MacRuleInfo>(), target);
    case RuleType::mplsRule:
      // No assertion on the part here or for tunnel rules: `held` gives null for a rule without
      // one, and the creator gets that pointer.
      return doCreateMplsHwEntry(held<MplsRuleInfo>(), dbInfo);
    case RuleType::ttRule:
      return doCreateTtHwEntry(held<TtRuleInfo>(), dbInfo, aacd->hwVornStatus()->fapType(fapId));
    default:
      ASSERT(false);
  }
}

void RuleInfo::reinstantiate(const Mox::Ptr<AradAclCommonData>& aacd) const {
  Mox::checkReinstantiation("aacd", aacd, aacd_);
}

const Mox::Ptr<RuleKeyInfo>& RuleInfo::ruleKeyInfoIs(const Mox::String8& name, RuleType ruleType,
                                                     AradTcam::Database db) {
  // A change in any of the three values brings a new object with no part and a default key size of
  // 0, so both have to be set after this call.
  if (!ruleKeyInfo_ || ruleKeyInfo_->name() != name || ruleKeyInfo_->ruleType() != ruleType ||
      ruleKeyInfo_->db() != db) {
    ruleKeyInfo_ = Mox::make<RuleKeyInfo>(name, ruleType, db);
  }
  return ruleKeyInfo_;
}

Mox::Ptr<TcamHwEntry> RuleInfo::createKey(FapId fapId, bool doEncode,
                                          const Mox::Ptr<const AradTcam::TcamDbInfo>& layout,
                                          const Mox::Ptr<TcamHwEntry>* reuse) const {
  // `ruleKeyInfoIs` must have been called before, and `ruleKeyInfoDel` not since. The key may be
  // null, hence the test before encoding.
  auto key = ruleKeyInfo_->buildKey(aacd_, fapId, layout, reuse);
  if (key && doEncode) key->encode();
  return key;
}

void RuleInfo::destroy() {
  TRACE(8, "");
  // Runs from the destructor, so the rows in `l4Bitmap_` are held as long as the rule lives.
  releaseL4Rows(aacd_, nullptr, l4Bitmap_);
}

void createInvalidRule() {
  TRACE_TO(agentFacility, 8, "");
  // Key info on the narrow rule stands for both, since the two are set up together; later calls
  // change nothing.
  if (invalidRule160bit()->ruleKeyInfo()) return;
  invalidRule160bit()
      ->ruleKeyInfoIs("", RuleType::invalidRule, AradTcam::dbIpPacl)
      ->defaultKeySizeIs(TcamHwEntry::size160bitkey);
  invalidRule320bit()
      ->ruleKeyInfoIs("", RuleType::invalidRule, AradTcam::dbIp6Pacl)
      ->defaultKeySizeIs(TcamHwEntry::size320bitkey);
}

const Mox::Ptr<RuleInfo>& invalidRule160bit() { return Mox::singletonIs<InvalidRules>()->narrow; }
const Mox::Ptr<RuleInfo>& invalidRule320bit() { return Mox::singletonIs<InvalidRules>()->wide; }

}  // namespace Hardware::Vorn::AradAcl
