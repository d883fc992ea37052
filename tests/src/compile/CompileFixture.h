/*
 * Builds the objects that the compile tests share: a status with two FAPs, the common data of the
 * ACL code and a directory of TCAM layouts for each FAP. The constructor registers the FAPs and
 * publishes their standard layouts; a test may then replace a layout on both. Tests add rules to
 * ACLs through the helpers and read plain keys back as text. aacd ties it together, as it is given
 * the status objects that tests change.
 */
#pragma once

#include <gmock/gmock.h>

#include "common/AradAclCommonData.h"
#include "compile/RuleInfo.h"
#include "compile/TcamHwAction.h"
#include "compile/TcamHwEntry.h"
#include "config/Nexthop.h"
#include "entries/AradAclData.h"
#include "entrymgr/EntryRequest.h"
#include "mox/Registry.h"
#include "trace/Log.h"
#include "vorn/BitBuffer.h"
#include "vorn/CmdRing.h"
#include "vorn/Status.h"
#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradAcl {

using Q = AradTcam::TcamQualifier;

/// The shared state of a switch with one Arad and one Jericho, which have the standard layouts.
class CompileFixture : public testing::Test {
 protected:
  static constexpr U16 arad = 0, jericho = 1;

  CompileFixture() {
    addFap(arad, "Arad1/0", FapType::arad, FapMaskType::aradFamily, FapRevMajor::arad);
    addFap(jericho, "Jericho2/0", FapType::jericho, FapMaskType::jericho, FapRevMajor::jericho);
  }
  // This body runs before the members are destroyed, so the singletons go while aacd and the
  // status objects still exist.
  ~CompileFixture() override { Mox::resetSingletons(); }

  /// Gives the database, on both FAPs, a layout with these qualifiers packed upward from bit 0.
  Mox::Ptr<AradTcam::TcamDbInfo> layoutIs(AradTcam::Database db, const AradTcam::KeyRun& fields) {
    const auto layout = Mox::make<AradTcam::TcamDbInfo>(db);
    layout->keySizeIs(AradTcam::DbKeySize::bits320);
    U32 at = 0;
    for (const auto& [qualifier, width, lsb] : fields) {
      // A field may not straddle the two 160-bit halves. At 146 a 32-bit field would end at 178,
      // so it starts at 160 instead, which is bit 0 of the second half.
      if (at < 160 && at + width > 160) at = 160;
      const U8 keyLsb = at % 160;
      layout->qualifierIs(qualifier,
                          {at >= 160, U8(keyLsb + width - 1), keyLsb, 0, U8(lsb + width - 1), lsb});
      at += width;
    }
    for (U16 fap : {arad, jericho}) layoutsOf(fap)->dbInfoIs(db, layout);
    return layout;
  }

  Mox::Ptr<AradAclData> makeAcl(AradTcam::Database db, const Kyt::AclKey& key = {"acl"},
                                bool shared = false) {
    return Mox::make<AradAclData>(key, 1, db, Mox::make<EntryRequest>(), aacd, shared, featureAcl);
  }

  static Kyt::AclCreateError addRule(AradAclData& acl, const Acl::IpRuleConfig& rule) {
    return acl.createIpAclRule(rule, {}, Acl::ip, Acl::UniqueId::fresh());
  }
  static Kyt::AclCreateError addRule(AradAclData& acl, const Acl::Ip6RuleConfig& rule) {
    return acl.createIpAclRule({}, rule, Acl::ipv6, Acl::UniqueId::fresh());
  }

  /// "qualifier=value/mask " for each field that the key, not yet encoded, cares about.
  static std::string fieldsOf(const Mox::Ptr<TcamHwEntry>& key) {
    std::string text;
    // The text follows the order of the layout's qualifier map, not that in which a test packed
    // the fields. A value of 0 under a set mask still shows, as in "ipv4Tos=0/fc ".
    for (const auto& [qualifier, place] : key->dbInfo()->qualifier()) {
      const U64 value = Jub::bitStreamGet(key->value(), place.offset(), place.nofCopyBits());
      const U64 mask = Jub::bitStreamGet(key->mask(), place.offset(), place.nofCopyBits());
      if (mask != 0) text += Mox::format("%s=%x/%x ", qualifier, value, mask);
    }
    return text;
  }

  Mox::LogCapture log;
  const Mox::Ptr<Status> status = Mox::make<Status>();
  const Mox::Ptr<Kyt::NexthopGroupStatus> nexthopGroups = Mox::make<Kyt::NexthopGroupStatus>();
  const Mox::Ptr<CounterEngineStatus> counterEngines = Mox::make<CounterEngineStatus>();
  // Has to follow the members that its inputs name, as members are initialised in the order of
  // declaration.
  const Mox::Ptr<AradAclCommonData> aacd = Mox::make<AradAclCommonData>(AradAclCommonData::Inputs{
      .hwVornStatus = status,
      .pmfInfo = Mox::make<Mox::Dir>(),
      .cmdRingConfig = Mox::make<SchanAccel::CmdRingConfig>(),
      .nexthopGroupStatus = nexthopGroups,
      .counterEngineStatus = counterEngines,
  });

 private:
  Mox::Ptr<AradTcam::TcamDbStatusDir> layoutsOf(FapId fap) {
    return aacd->pmfInfo()
        ->entityIs<Mox::Dir>(fapNameToLinecardName(status->fapName(fap)))
        ->entityIs<AradTcam::TcamDbStatusDir>("status");
  }

  void addFap(FapId fap, const char* name, FapType type, FapMaskType maskType, FapRevMajor major) {
    const auto mask = SchanAccel::Fapmask::of(fap);
    // The name comes first because layoutsOf(), called at the end, finds the FAP's directory by
    // it.
    status->fapNameIs(fap, name);
    status->fapTypeIs(fap, type);
    status->fapmaskForTypeIs(maskType, mask);
    status->fapmaskForRevisionIs({major}, mask);
    status->maxFapsInSystemIs(fap + 1);
    aacd->activeFapMaskOr(mask);
    AradTcam::standardLayouts({}, type).publish(*layoutsOf(fap));
  }
};

}  // namespace Hardware::Vorn::AradAcl
