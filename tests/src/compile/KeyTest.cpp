/*
 * Checks how the conditions of a rule become the value and mask of a TCAM key, and how an ACL's
 * rules map to TCAM entries. Many tests edit a rule part, build a key and compare the text that
 * fieldsOf() makes of it. Others go through an ACL, add its selector or encode the key for the
 * chip. The log is read along the way, since a condition without a field is reported there.
 */
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "src/compile/CompileFixture.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using enum AradTcam::Database;
using Acl::PortSpec;
using testing::ElementsAre;
using testing::IsEmpty;

const auto prefix4 = Wevin::IpAddrWithFullMask::fromString;
const auto prefix6 = Wevin::Ip6AddrWithMask::fromString;
const auto mac = Wevin::EthAddr::fromString;
constexpr auto out = Acl::AclDirection::out;

class Keys : public CompileFixture {
 protected:
  using Edit = std::function<void(Ipv4v6RuleInfo&)>;
  // One edit of an otherwise empty rule and the text that fieldsOf() must give for it; an empty
  // text means a key without conditions.
  struct Case {
    Edit edit;
    const char* fields;
  };

  // The edit works on the part itself, so derived fields such as srcL4Port and l4Bitmap can be set
  // without createIpAclRule(). A type other than Acl::ip is taken as IPv6.
  Mox::Ptr<TcamHwEntry> ipKey(Acl::AclType type, AradTcam::Database db, const Edit& edit) {
    const auto part = Mox::make<Ipv4v6RuleInfo>(type, Acl::IpRuleConfig(), Acl::Ip6RuleConfig(),
                                                Kyt::IpSubrule(), Acl::UniqueId());
    edit(*part);
    RuleKeyInfo info("acl", type == Acl::ip ? RuleType::ipv4Rule : RuleType::ipv6Rule, db);
    info.ipRuleIs(part);
    return info.buildKey(aacd, jericho);
  }

  /// Checks each case, and that the layout had room for its conditions.
  void expectKeys(Acl::AclType type, AradTcam::Database db, std::initializer_list<Case> cases) {
    for (const auto& [edit, fields] : cases) {
      EXPECT_EQ(fieldsOf(ipKey(type, db, edit)), fields);
      // take() empties the log, so a message is charged to the case that caused it.
      EXPECT_THAT(log.take(), IsEmpty()) << fields;
    }
  }

  std::vector<std::string> logged() {
    std::vector<std::string> texts;
    for (const auto& record : log.take()) texts.push_back(record.id + ": " + record.text);
    return texts;
  }
};

Acl::IpFilter& v4(Ipv4v6RuleInfo& rule) { return rule.changeIpv4rule().filter; }
Acl::Ip6Filter& v6(Ipv4v6RuleInfo& rule) { return rule.changeIpv6rule().filter; }

TEST_F(Keys, AWholeIpv4KeyInTheChipsForm) {
  Acl::IpRuleConfig rule;
  rule.filter.source = prefix4("10.1.2.3/24");
  rule.filter.proto = 6;
  rule.filter.dport = PortSpec::eq(0x1F90);
  const auto acl = makeAcl(dbIpPacl);
  addRule(*acl, rule);
  const auto key = acl->ruleInfo(0)->createKey(arad, false);
  // The ACL number has to go in before encode(), which turns the plain value and mask into the
  // chip's pair.
  acl->compileRuleKey(key, 21, arad);
  key->encode();

  // Port at bit 80, protocol at 96, "first fragment" at 126 and the ACL number at 151.
  EXPECT_EQ(key->valueStr(), "0x0a800000 0x00000006 0x1f900000 0x00000000 0x0a010200 ");
  // The highest word comes first. Each encoded mask word is the value or'ed with the inverse of
  // the plain mask: for the source, 0x0a010200 | 0x000000ff = 0x0a0102ff. ACL number 21 takes five
  // bits from 151, so the top word is 0x0a800000 | 0xf07fffff = 0xfaffffff.
  EXPECT_EQ(key->maskStr(), "0xfaffffff 0xbfffff06 0x1f90ffff 0xffffffff 0x0a0102ff ");
  EXPECT_TRUE(key->valid());
}

// An ICMP type goes into the upper byte of the source port field and the code into the lower, so
// type 3 with code 4 reads 304; a type alone brings in protocol 1. DSCP sits above the two ECN
// bits: 46 << 2 is b8, and ECN 1 makes it b9.
TEST_F(Keys, Ipv4Conditions) {
  // Some settings depend on others. A source port without a mask adds nothing, TCP flags are left
  // out for protocol 17, and l4Rule turns the fragment bit to 0/1 even when fragments is set.
  expectKeys(
      Acl::ip, dbIpPacl,
      {{[](auto&) {}, ""},
       {[](auto& r) { v4(r).destination = prefix4("10.0.0.1/255.0.0.255"); },
        "ipv4Dip=a000001/ff0000ff "},
       {[](auto& r) { v4(r).icmpType = 8; }, "l4SrcPort=800/ff00 ipv4Protocol=1/ff "},
       {[](auto& r) { v4(r).proto = 1, v4(r).icmpType = 3, v4(r).icmpCode = 4; },
        "l4SrcPort=304/ffff ipv4Protocol=1/ff "},
       {[](auto& r) { r.srcL4Port = 0x60, r.srcL4PortMask = 0xFFF0; }, "l4SrcPort=60/fff0 "},
       {[](auto& r) { r.srcL4Port = 100, r.l4Bitmap = 0x800001; }, "l4Ops=800001/800001 "},
       {[](auto& r) { v4(r).matchDscp = true; }, "ipv4Tos=0/fc "},
       {[](auto& r) { v4(r).matchDscp = true, v4(r).dscp = 46, r.ecnData = 1, r.ecnMask = 3; },
        "ipv4Tos=b9/ff "},
       {[](auto& r) { v4(r).ttlOper = Acl::CompareOper::eq, v4(r).ttlValue = 1; }, "ipv4Ttl=1/ff "},
       {[](auto& r) { v4(r).proto = 6, r.tcpFlags = 0x10; },
        "ipv4Protocol=6/ff ipv4TcpFlags=10/10 "},
       {[](auto& r) { v4(r).proto = 17, r.tcpFlags = 0x10; }, "ipv4Protocol=11/ff "},
       {[](auto& r) { v4(r).fragments = true; }, "ipv4Fragment=1/1 "},
       {[](auto& r) { v4(r).fragments = r.l4Rule = true; }, "ipv4Fragment=0/1 "}});
}

// In l4Flags, bit 7 is established, bit 6 a fragment, and the low bits take l4Bitmap. l4Rule asks
// for bit 6 to be 0, but with a range bit set only that bit is compared, 2/2. Without protocol 6
// established is left out, so the fifth case gives 40 | 5 = 45.
TEST_F(Keys, TheEgressKeyHasOneByteForRangesFragmentsAndEstablished) {
  expectKeys(Acl::ip, dbIpEgressAcl,
             {{[](auto& r) { r.l4Rule = true; }, "l4Flags=0/40 "},
              {[](auto& r) { r.l4Rule = true, r.l4Bitmap = 2; }, "l4Flags=2/2 "},
              {[](auto& r) { v4(r).fragments = true; }, "l4Flags=40/40 "},
              {[](auto& r) { v4(r).proto = 6, v4(r).established = true, r.tcpFlags = 0x10; },
               "ipv4Protocol=6/ff l4Flags=80/80 "},
              {[](auto& r) { v4(r).established = v4(r).fragments = true, r.l4Bitmap = 5; },
               "l4Flags=45/45 "},
              {[](auto& r) { v4(r).vlan = 7, v4(r).vlanMask = 0xFFF; }, "outVsi=7/fff "}});
}

TEST_F(Keys, Ipv4ConditionsOfPoliciesAndTunnels) {
  // Has a field for each condition below, since one without a field would be logged and fail
  // expectKeys(). l4OpsLow is seven bits wide, so of bitmap 0x184 only bit 2 is left, 4/4.
  layoutIs(dbIpMirroring, {{Q::innerIpv4Sip, 32},
                           {Q::egressL4SrcPort, 16},
                           {Q::l4OpsLow, 7},
                           {Q::fwdType, 4},
                           {Q::parsedEtherType, 4},
                           {Q::destination, 19},
                           {Q::innerIpv6Dip3, 32},
                           {Q::innerIpv6Dip2, 32},
                           {Q::innerIpv6Dip1, 32},
                           {Q::ipLength, 16},
                           {Q::ipv4Options, 1},
                           {Q::ipMirrorSelector, 5}});
  // Only the low part of this index reaches the key: 0x123 with 0x20000 gives destination 20123.
  // An unknown group gives 20000, so the field is still compared. A multicast id goes with 0x40000
  // instead, and encodedDestId is used unchanged and wins over a nexthop group.
  nexthopGroups->nexthopGroupIndexIs("known", {0x5'00000123});
  expectKeys(
      Acl::ip, dbIpMirroring,
      {{[](auto& r) { v4(r).source = prefix4("10.0.0.0/8"); }, "innerIpv4Sip=a000000/ff000000 "},
       {[](auto& r) { r.srcL4Port = 53, r.srcL4PortMask = 0xFFFF; }, "egressL4SrcPort=35/ffff "},
       {[](auto& r) { r.l4Bitmap = 0x184; }, "l4OpsLow=4/4 "},
       {[](auto& r) { v4(r).innerDest6 = prefix6("2001:db8:ab00::/40"); },
        "innerIpv6Dip2=ab000000/ff000000 innerIpv6Dip3=20010db8/ffffffff "},
       {[](auto& r) { v4(r).ipLenOper = Acl::CompareOper::eq, r.ipLen = 64, r.ipLenMask = 0xFFC0; },
        "ipLength=40/ffc0 "},
       {[](auto& r) { r.additionalRuleInfoIs()->fwdType = fwdTypeBridged; }, "fwdType=0/f "},
       {[](auto& r) { r.additionalRuleInfoIs()->fwdType = fwdTypeAny; }, ""},
       {[](auto& r) { r.additionalRuleInfoIs()->parsedEtherType = parsedEtherTypeIpv4; },
        "parsedEtherType=d/f "},
       {[](auto& r) { r.additionalRuleInfoIs()->hasIpOptions = true; }, "ipv4Options=1/1 "},
       {[](auto& r) { r.additionalRuleInfoIs()->multicastId = 9; }, "destination=40009/7ffff "},
       {[](auto& r) { v4(r).nexthopGroup = "known"; }, "destination=20123/7ffff "},
       {[](auto& r) { v4(r).nexthopGroup = "unknown"; }, "destination=20000/7ffff "},
       {[](auto& r) { v4(r).nexthopGroup = "known", r.additionalRuleInfoIs()->encodedDestId = 5; },
        "destination=5/7ffff "}});
}

TEST_F(Keys, Ipv6Conditions) {
  // An address is cut into four 32-bit words, word 3 holding its first bits. A /97 therefore
  // compares words 3, 2 and 1 in full and just the top bit of word 0, 80000000/80000000.
  expectKeys(
      Acl::ipv6, dbIp6Pacl,
      {{[](auto& r) { v6(r).source = prefix6("2001:db8:ab00::/40"); },
        "ipv6Sip2=ab000000/ff000000 ipv6Sip3=20010db8/ffffffff "},
       {[](auto& r) { v6(r).destination = prefix6("1:2:3:4:5:6:7:8/128"); },
        "ipv6Dip2=30004/ffffffff ipv6Dip3=10002/ffffffff ipv6Dip0=70008/ffffffff "
        "ipv6Dip1=50006/ffffffff "},
       {[](auto& r) { v6(r).source = prefix6("1:2:3:4:5:6:8000::/97"); },
        "ipv6Sip2=30004/ffffffff ipv6Sip3=10002/ffffffff ipv6Sip0=80000000/80000000 "
        "ipv6Sip1=50006/ffffffff "},
       {[](auto& r) { v6(r).proto = 58, v6(r).icmpType = 135; },
        "l4SrcPort=8700/ff00 ipv6NextHeader=3a/ff "},
       {[](auto& r) {
          v6(r).proto = 6, r.tcpFlags = 4, r.dstL4Port = 22, r.dstL4PortMask = 0xFFFF;
        },
        "l4DstPort=16/ffff ipv6NextHeader=6/ff ipv6TcpFlags=4/4 "},
       {[](auto& r) { v6(r).dscpIs(46), r.ecnData = 1, r.ecnMask = 3; }, "ipv6TrafficClass=b9/ff "},
       {[](auto& r) { r.l4Bitmap = 4; }, "ipv6L4Ops=4/4 "}});

  // Where the layout has parsedNextProtocol, protocols 6 and 58 set it to 8 and c besides the
  // plain next header. Protocol 89 sets the next header alone.
  layoutIs(dbPdpIp6,
           {{Q::ipv6NextHeader, 8}, {Q::parsedNextProtocol, 4}, {Q::ipv6McastPrefix, 16}});
  expectKeys(Acl::ipv6, dbPdpIp6,
             {{[](auto& r) { v6(r).proto = 6; }, "parsedNextProtocol=8/f ipv6NextHeader=6/ff "},
              {[](auto& r) { v6(r).proto = 58; }, "parsedNextProtocol=c/f ipv6NextHeader=3a/ff "},
              {[](auto& r) { v6(r).proto = 89; }, "ipv6NextHeader=59/ff "},
              {[](auto& r) { r.additionalRuleInfoIs()->ipv6McastPrefix = 0xFF02; },
               "ipv6McastPrefix=ff02/ffff "}});
}

TEST_F(Keys, AConditionWithoutRoomIsLoggedAndLeftOut) {
  // The key is still built from what fits, here protocol 17. A TTL operator is a condition even
  // with no value set. The messages come in the order VLAN, hop limit, which is not that of the
  // edit, and ElementsAre() insists on it.
  const auto key = ipKey(Acl::ipv6, dbIp6Pacl, [](auto& r) {
    v6(r).ttlOper = Acl::CompareOper::eq;
    v6(r).vlanMask = 0xFFF;
    v6(r).proto = 17;
  });
  EXPECT_EQ(fieldsOf(key), "ipv6NextHeader=11/ff ");
  const auto message = [](Q qualifier) {
    return "ACE_FIELD_NOT_AVAILABLE: The " + qualifierToken(qualifier) +
           " field configured in the IPv6 rule of policy map or ACL acl is not in the TCAM key";
  };
  EXPECT_THAT(logged(), ElementsAre(message(Q::vlan), message(Q::ipv6HopLimit)));
}

TEST_F(Keys, MacRules) {
  const auto acl = makeAcl(dbMacPacl, {"acl", Acl::mac});
  // EtherType 0 is a real condition, 0/ffff, while the destination, given without a mask, adds
  // none. The source keeps the bits that its mask ignores, so its upper part reads 211/fff0.
  acl->createMacHwRule({{.vlan = 10,
                         .vlanMask = 0xFFF,
                         .source = mac("02:11:22:33:44:55"),
                         .sourceMask = mac("ff:f0:ff:ff:ff:00"),
                         .destination = mac("01:02:03:04:05:06"),
                         .etherType = 0}},
                       {});
  acl->createLoopProtectRule(mac("02:00:00:00:00:01"));
  acl->createDropHwRule();
  const auto fields = [&](U32 rule) {
    return fieldsOf(acl->ruleInfo(rule)->createKey(arad, false));
  };

  EXPECT_EQ(fields(0),
            "vlan=a/fff etherType=0/ffff macSaLow=22334455/ffffff00 macSaHigh=211/fff0 ");
  EXPECT_EQ(fields(1),
            "macDaLow=ffffffff/ffffffff macDaHigh=ffff/ffff etherType=88b7/ffff "
            "macSaLow=1/ffffffff macSaHigh=200/ffff ");
  EXPECT_EQ(fields(2), "");
  // The drop rule has no condition and so matches whatever it is compared with; it is flagged as
  // final.
  EXPECT_TRUE(acl->ruleInfo(2)->finalRule());
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(Keys, MplsTunnelAndMlagRules) {
  layoutIs(dbPdpMpls, {{Q::mplsTtl, 8}, {Q::lemLookup2Found, 1}, {Q::ipv4Sip, 32}});
  const auto mpls = makeAcl(dbPdpMpls);
  // Value 0 under mask 0xFE accepts TTL 0 and 1. A null part is allowed too and gives a key
  // without conditions.
  mpls->createMplsHwRule(Mox::make<MplsRuleInfo>(0, 0xFE));
  mpls->createMplsHwRule(nullptr);
  EXPECT_EQ(fieldsOf(mpls->ruleInfo(0)->createKey(arad, false)), "mplsTtl=0/fe ");
  EXPECT_EQ(fieldsOf(mpls->ruleInfo(1)->createKey(arad, false)), "");

  layoutIs(dbPdpTunnel, {{Q::ttLookup0Found, 1},
                         {Q::ttLookup1Found, 1},
                         {Q::vxlanUdpPort, 16},
                         {Q::fwdHdrOffsetIndex, 3},
                         {Q::vxlanInnerEtherType, 4}});
  const auto part = Mox::make<TtRuleInfo>();
  const auto tunnel = makeAcl(dbPdpTunnel);
  tunnel->createTtHwRule(part);
  EXPECT_EQ(fieldsOf(tunnel->ruleInfo(0)->createKey(arad, false)), "");
  // The rule in the ACL refers to this same part, so these edits show in the keys made afterwards.
  // With ttLookup0InvalidOnArpIsL3 set, the Jericho key leaves ttLookup0Found out and the Arad key
  // compares it with 0.
  part->ttLookup0Found = 0;
  part->ttLookup0InvalidOnArpIsL3 = true;
  part->vxlanUdpPort = 4789;
  part->fwdHdrOffsetIndex = AradTcam::FwdHdrOffsetIndex::header0;
  part->vxlanInnerEtherType = parsedEtherTypeArp;
  const std::string onBoth =
      "vxlanUdpPort=12b5/ffff fwdHdrOffsetIndex=0/7 vxlanInnerEtherType=a/f ";
  EXPECT_EQ(fieldsOf(tunnel->ruleInfo(0)->createKey(arad, false)), "ttLookup0Found=0/1 " + onBoth);
  EXPECT_EQ(fieldsOf(tunnel->ruleInfo(0)->createKey(jericho, false)), onBoth);

  layoutIs(dbEgressSystem, {{Q::srcSystemPort, 16}, {Q::egressFwdCode, 4}});
  const auto mlag = makeAcl(dbEgressSystem, {"mlag", Acl::ip, out});
  mlag->createMlagRule();
  const auto rule = mlag->ruleInfo(0);
  EXPECT_EQ(fieldsOf(rule->createKey(arad, false)), "egressFwdCode=0/f srcSystemPort=1000/ffff ");
  // The port decides its own mask. The default 0x1000 is compared in full, but 0x8005, with bit 15
  // set, gets 83ff: bits 10 to 14 are ignored, so 0x8405 would match as well.
  rule->ruleKeyInfo()->mlagRule()->srcSysPort = 0x8005;
  EXPECT_EQ(fieldsOf(rule->createKey(arad, false)), "egressFwdCode=0/f srcSystemPort=8005/83ff ");
  EXPECT_FALSE(rule->createKey(7, true)) << "a FAP without the database";
}

TEST_F(Keys, EachKindOfAclHasItsSelector) {
  constexpr U16 sharedVlan = Kyt::AclVlanIdOrNone::vlanSharingId;
  constexpr auto in = Acl::AclDirection::in;
  // The loop-protect and VXLAN names get no selector although their ACLs are shared. For IPv6 on
  // subinterfaces the number 0x13 is split: its lowest bit goes to ip6SubIntfPolicyId and the
  // rest, 0x13 >> 1 = 9, to vsiProfile.
  const struct {
    AradTcam::Database db;
    Kyt::AclKey key;
    bool shared;
    const char* fields;
  } cases[] = {
      {dbMacPacl, {"a", Acl::mac}, true, "macPaclSelector=3/3f "},
      {dbMacPacl, {AradAclData::loopProtectName, Acl::mac}, true, ""},
      {dbMacPacl, {AradAclData::vxlanPembMacName, Acl::mac}, true, ""},
      {dbIp6Pacl, {"a", Acl::ipv6}, true, "ip6PaclSelector=3/1f "},
      {dbIpRacl, {"a", Acl::ip, in, false, 100}, false, "vlan=64/fff "},
      {dbIpSubIntfAcl, {"a", Acl::ip, in, false, sharedVlan}, true, "ipSubIntfPolicyId=13/1f "},
      {dbIp6SubIntfAcl,
       {"a", Acl::ipv6, in, false, sharedVlan},
       true,
       "vsiProfile=9/f ip6SubIntfPolicyId=1/1 "},
      {dbIpEgressAcl, {"a", Acl::ip, out}, true, "egressAclPmfData=3/1f "},
      {dbIpEgressAcl, {"a", Acl::ip, out, false, 100}, false, "outVsi=64/fff "},
      {dbIpEgressAcl, {"a", Acl::ip, out, false, sharedVlan}, true, "outVsi=77/fff "},
      {dbIp6EgressSharedAcl, {"a", Acl::ipv6, out}, true, "egressIp6PolicyId=13/3ff "},
      {dbIp6EgressSharedAcl,
       {"a", Acl::ipv6, out, false, sharedVlan},
       true,
       "egressIp6PolicyId=13/3ff "},
  };
  for (const auto& [db, aclKey, shared, fields] : cases) {
    const auto acl = makeAcl(db, aclKey, shared);
    // The numbers differ so that the text tells where a selector came from: 13 is this one, kept
    // for the FAP, 77 the egress label, 3 the argument of compileRuleKey() and 64 the VLAN 100 of
    // the ACL's key.
    acl->fapInfoIs(arad, acl)->aclNumIs(0x13);
    acl->ipv4EgAclLabelIs(0x77);
    const auto key = Mox::make<TcamHwEntry>(aacd->getDbInfo(db, arad));
    acl->compileRuleKey(key, 3, arad);
    EXPECT_EQ(fieldsOf(key), fields) << aclKey;
    acl->fapInfoDel(arad);
  }
}

TEST_F(Keys, PrefixAndEgressPmfData) {
  const auto layout = layoutIs(dbEgressSystem, {{Q::egressPmfData, 16}, {Q::outPort, 8}});
  layout->prefixLenIs(4);
  layout->prefixBitsIs(0xA);
  const auto key = Mox::make<TcamHwEntry>(layout);
  // The number takes five bits from bit 6 of the field: 5 << 6 is 140 and 0x1f << 6 is 7c0.
  doCompileKey(key, Q::egressPmfData, 5, ~0u);
  doSetPrefix(key, layout);
  EXPECT_EQ(fieldsOf(key), "egressPmfData=140/7c0 ");
  // The prefix is no qualifier, so it is read from the raw words: its four bits top the first
  // 160-bit half, which ends with word 4.
  EXPECT_EQ(key->value()[4], 0xA0000000);
  EXPECT_EQ(key->mask()[4], 0xF0000000);

  // The mask is cut to the field's width, so in the 8-bit outPort 0x1FF has a bit outside 0xFF and
  // the check ends the process. A qualifier that the layout lacks is fatal here too, whereas a
  // rule's condition without a field is just logged.
  EXPECT_DEATH(doCompileKey(key, Q::outPort, 0x1FF, ~0u), "mask == \\(mask \\| value\\)");
  EXPECT_DEATH(doCompileKey(key, Q::vlan, 1, ~0u), "vlan is not present in dbEgressSystem DB");
}

TEST_F(Keys, TheInvalidRulesHaveEmptyKeys) {
  createInvalidRule();
  // Sizes are in bytes: 160 / 8 = 20 and 320 / 8 = 40. All masks are 0, so it is valid() that
  // tells these keys from one that matches anything.
  for (const auto& [rule, size] : {std::pair(invalidRule160bit(), 20), {invalidRule320bit(), 40}}) {
    const auto key = rule->createKey(arad, false);
    EXPECT_EQ(key->size(), size);
    EXPECT_FALSE(key->valid());
    EXPECT_THAT(std::vector(key->mask(), key->mask() + key->words()), testing::Each(0));
  }
}

TEST_F(Keys, ARuleHoldsOnePartAndOneFamilysConfiguration) {
  Acl::IpRuleConfig v4Config;
  v4Config.filter.payload.text = "3:0x1234/0xffff";
  Acl::Ip6RuleConfig v6Config;
  v6Config.filter.proto = 6;
  // The type picks the family: the IPv4 configuration is dropped and reads back as a default one.
  // filter() gives the chosen family's own filter, not a copy, hence the comparison of addresses.
  const auto ip =
      Mox::make<Ipv4v6RuleInfo>(Acl::ipv6, v4Config, v6Config, Kyt::IpSubrule(), Acl::UniqueId());
  EXPECT_EQ(ip->ipv6rule(), v6Config);
  EXPECT_EQ(ip->ipv4rule(), Acl::IpRuleConfig());
  EXPECT_EQ(&ip->filter(), &ip->ipv6rule().filter);

  RuleKeyInfo info("acl", RuleType::ipv6Rule, dbIp6Pacl);
  info.ipRuleIs(ip);
  // A null part of another kind changes nothing, while a real MAC part takes the place of the IP
  // part. Null clears only a part of its own kind.
  info.macRuleIs(nullptr);
  EXPECT_EQ(info.ipRule(), ip);
  const auto mac = Mox::make<MacRuleInfo>(Acl::MacFilter());
  info.macRuleIs(mac);
  EXPECT_EQ(info.macRule(), mac);
  EXPECT_FALSE(info.ipRule());
  info.ipRuleIs(nullptr);
  EXPECT_EQ(info.macRule(), mac);
  info.macRuleIs(nullptr);
  EXPECT_FALSE(info.macRule());
  EXPECT_EQ(mac->references(), 1u);
}

TEST_F(Keys, IpRulesShareTheirEtherTypeUntilOneChangesItsConditions) {
  const auto acl = makeAcl(dbIpPacl);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(addRule(*acl, Acl::IpRuleConfig()), Kyt::aclCreateErrorNone);
  const auto first = acl->ruleInfo(0)->ruleKeyInfo()->ipRule();
  const auto second = acl->ruleInfo(1)->ruleKeyInfo()->ipRule();
  EXPECT_EQ(first->additionalRuleInfo, second->additionalRuleInfo);
  EXPECT_EQ(first->additional().parsedEtherType, parsedEtherTypeIpv4);

  // The object is shared, so asking to write to it first gives this rule its own copy, which keeps
  // the EtherType; the second rule still sees fwdTypeNone. Asking again returns the same copy, as
  // the last check shows.
  first->additionalRuleInfoIs()->fwdType = fwdTypeBridged;
  EXPECT_EQ(first->additional().parsedEtherType, parsedEtherTypeIpv4);
  EXPECT_EQ(first->additional().fwdType, fwdTypeBridged);
  EXPECT_EQ(second->additional().fwdType, fwdTypeNone);
  EXPECT_EQ(first->additionalRuleInfoIs(), first->additionalRuleInfo);
}

TEST_F(Keys, RulesAndEntriesFindEachOther) {
  for (const bool paired : {false, true}) {
    const auto acl =
        makeAcl(paired ? dbIp6Pacl : dbIpPacl, {"a", paired ? Acl::ipv6 : Acl::ip}, true);
    const auto entries = Mox::make<Entries>();
    // Rules fill the blocks in turn. Unpaired there is room for 5 + 5 + 2 = 12, and rule 6 is the
    // second of block 3, at 10 + 1 = 11. Paired, block 3 adds no rules of its own, which leaves 5
    // + 2 = 7, and rule 6 is the second of block 4.
    entries->extendBy(Mox::make<EntryBlock>(2, 10, 5));
    entries->extendBy(Mox::make<EntryBlock>(3, 10, 5));
    entries->extendBy(Mox::make<EntryBlock>(4, 0, 2));
    acl->fapInfoIs(arad, acl)->repIs(
        Mox::make<Reply>(1, acl->dbType(), arad, 0, 7, success, entries));

    const U32 rules = paired ? 7 : 12;
    for (U32 rule = 0; rule < rules; ++rule) {
      EXPECT_EQ(acl->getRuleIdForTcamEntry(arad, 0, acl->getTcamEntryForRuleId(arad, 0, rule)),
                rule);
    }
    EXPECT_EQ(acl->getTcamEntryForRuleId(arad, 0, 6), (paired ? Entry{4, 1} : Entry{3, 11}));
    // The first rule past the end gets the entry {0, 0xFFFF}. Block 2 covers 10 to 14, so 9 and 15
    // lie just outside it.
    EXPECT_EQ(acl->getTcamEntryForRuleId(arad, 0, rules), (Entry{0, 0xFFFF}));
    EXPECT_EQ(acl->getRuleIdForTcamEntry(arad, 0, {2, 9}), RuleIndex::invalid);
    EXPECT_EQ(acl->getRuleIdForTcamEntry(arad, 0, {2, 15}), RuleIndex::invalid);
    EXPECT_EQ(acl->getRuleIdForTcamEntry(jericho, 0, {2, 10}), RuleIndex::invalid);
    acl->fapInfoDel(arad);
  }
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
