/*
 * Value types are printed with Mox::concat or Mox::valueToStrep and read back with strepToValue,
 * so writer and parser are checked against each other. A few literal strings also pin the text
 * itself, since two matching mistakes would pass a round trip. The remaining tests cover the
 * limits of the number types, the bit layout of PortKeyGenVar and the comparison of KeyGenType
 * keys.
 */
#include <gmock/gmock.h>

#include "model/Bindings.h"
#include "model/Constants.h"
#include "model/L4Types.h"
#include "model/Mappings.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using Acl::AclDirection;
using Mox::strepToValue;

// Given a plain string, ThrowsMessage compares the whole message, so a changed word in an error
// text fails the test.
auto throwsRange(const std::string& text) {
  return testing::ThrowsMessage<Mox::RangeException>(text);
}

template <class... Values>
void expectParseBack(const Values&... values) {
  // The fold below calls this once per argument, and T is deduced anew each time, so one call can
  // mix types.
  const auto check = []<class T>(const T& value) {
    EXPECT_EQ(strepToValue<T>(Mox::concat(value)), value);
    // A parser that dropped every attribute would return T(), so a default value would prove
    // nothing.
    EXPECT_NE(T(), value);
  };
  (check(values), ...);
}

TEST(ValueText, EveryCompositeParsesBack) {
  const Wevin::IntfId intf("Ethernet2.7");
  // The quote and the backslash in the name have to be escaped on writing and restored on reading.
  const Kyt::AclKey acl{"it's a \\ name", Acl::mac, AclDirection::out, true, 4095};
  const Kyt::AclPolicyKey policy{{"p"}, PolicyMap::matchMplsAccessGroup};
  const Kyt::QosPolicyMapKey qos{"q", Qos::mapPdp, Qos::Direction::output, "keyTypePkgv"};
  expectParseBack(
      FapPortInfo{3, 4}, PortKeyGenVar{~U64{0}, 9}, AclTypeDir{Acl::ipv6, AclDirection::out},
      KeyGen{AclDirection::out, featureQos, true},
      KeyGenType{AclDirection::out, featurePbr, true, Acl::mac}, L4RangeChecker{true, false, 1, 2},
      L4Range(1, 2, 3, 4), L4DefaultRange{{5, 6, 7, 8}},
      IntfToPolicyIdMapKey{intf, Acl::ipv6, AclDirection::out},
      PendingTcamSharingRequestInfo{7, {intf, 1, 10}, 0x62}, TapAggAclDataKey{1, true, policy},
      AclIntfSetKey{intf, acl}, AclIntfPolicyKey{{"p"}, PolicyMap::matchMacAccessGroup, 9},
      AradAclQosKey{qos, AclTypes::mplsType}, QosPolicyIntfSetKey{intf, qos},
      AclPolicyIntfSetKey{intf, policy});
}

TEST(ValueText, HasTheFixedFrameAndErrors) {
  const std::string head = "Value('Hardware::Vorn::AradAcl::FapPortInfo', ** {";
  // The head already holds the opening brace, so each case supplies only the attributes and the
  // closing "})".
  const auto parse = [&](const char* rest) { return strepToValue<FapPortInfo>(head + rest); };
  EXPECT_EQ(Mox::concat(FapPortInfo{3, 4}), head + "'fapId': 3, 'fapPortId': 4})");
  // Spaces and attribute order do not matter, and a repeated attribute takes its last value: fapId
  // is 1, then 3.
  EXPECT_EQ(parse(" 'fapPortId' : 4 ,'fapId':1, 'fapId':3 } ) "), (FapPortInfo{3, 4}));
  // Attributes left out keep their defaults, here 2048 and 0.
  EXPECT_EQ(parse("})"), (FapPortInfo{2048, 0}));
  EXPECT_THAT([&] { parse(""); }, throwsRange("premature end of value type FapPortInfo"));
  EXPECT_THAT([&] { parse("'port': 1})"); },
              throwsRange("FapPortInfo has no such attribute: port"));
  EXPECT_THROW(parse("'fapId': 65536})"), Mox::RangeException);
  // Columns count from zero: "12" fills 0 and 1, so the x is at 2.
  EXPECT_THAT([] { strepToValue<KeyLen>("12x"); },
              throwsRange("junk at column 2 deserializing 12x"));
  // HwTables can be written as text, but reading that text back throws.
  EXPECT_THROW(strepToValue<HwTables>(Mox::concat(HwTables())), Mox::RangeException);
}

TEST(ValueText, EnumerationsGoByName) {
  // A number without a name is written as the type with the number in parentheses.
  EXPECT_EQ(Mox::concat(sharingSucceeded, " ", EntriesState(6)),
            "sharingSucceeded EntriesState(6)");
  EXPECT_EQ(strepToValue<PortKeyGenVarType>("'egPmfData'"), PortKeyGenVarType(17));
  EXPECT_THAT([] { Mox::enumInstance<FwdType>("entriesInit"); }, throwsRange("FwdType"));
  EXPECT_THAT([] { Mox::enumInstance<FwdType>(8); }, throwsRange("FwdType"));
}

template <class T>
void expectHighest(U32 highest) {
  // The bound itself is accepted, and the first number above it throws the type's own rangeError.
  EXPECT_EQ(T(highest).value(), highest);
  EXPECT_THAT([&] { return T(highest + 1); }, throwsRange(T::rangeError));
}

TEST(Numbers, AcceptTheirBoundAndNoMore) {
  expectHighest<RuleIndex>(32768);
  expectHighest<PolicerIndex>(32768);
  expectHighest<CounterIndex>(26624);
  expectHighest<KeyGenId>(1023);
  expectHighest<VsiProfile>(15);
  expectHighest<L4Bitmap>(0xFFFFFF);
  EXPECT_THAT([] { return KeyLen(0); }, throwsRange("KeyLen::value < 1 or > 20 not allowed"));
  EXPECT_EQ(ActionBank(), 1);
}

TEST(Numbers, AclTypesNameTheirValuesAndGiveTheEnginesTypes) {
  // 3 and 12 lie just past the two runs of named values, 0 to 2 and 10 to 11.
  const std::pair<U32, const char*> names[] = {
      {0, "ipType"},  {1, "ipv6Type"},  {2, "macType"},        {3, "unknownAclType"},
      {10, "ttType"}, {11, "mplsType"}, {12, "unknownAclType"}};
  for (const auto& [value, name] : names) EXPECT_EQ(AclTypes(value).stringValue(), name);
  for (Acl::AclType type : {Acl::ip, Acl::ipv6, Acl::mac}) {
    EXPECT_EQ(AclTypes(type).aclType(), type);
  }
  // ttType has no counterpart in Acl::AclType, so the conversion ends the process instead of
  // returning a value.
  EXPECT_DEATH(AclTypes(AclTypes::ttType).aclType(), "false");
}

TEST(ValueText, ADefaultRangeIsWrittenAsItsRange) {
  const L4Range range(1, 2, 3, 4);
  EXPECT_EQ(Mox::valueToStrep(L4DefaultRange{range}), Mox::valueToStrep(range));
  EXPECT_EQ(strepToValue<L4DefaultRange>(Mox::valueToStrep(range)), L4DefaultRange{range});
}

TEST(PortKeyGenVar, EachAclNumberHasItsOwnBits) {
  PortKeyGenVar var;
  var.portAclNumIs(PortKeyGenVarType::ip, 0xff);
  var.portAclNumIs(PortKeyGenVarType::mac, 33);
  var.portAclNumIs(PortKeyGenVarType::ipv6, 17);
  // Of 0xff only the low five bits are kept, 0x1f; 33 shifted left by 6 gives 0x840, and 17 goes
  // in from bit 32 as 0x11.
  EXPECT_EQ(var.value, 0x11'0000'085fu);
  var.portAclNumIs(PortKeyGenVarType::mac, 0);
  EXPECT_EQ(var, (PortKeyGenVar{0x11'0000'001f, 16383}));
  EXPECT_EQ(var.portAclNum(PortKeyGenVarType::ipv6), 17);
}

TEST(ModelKeys, PoolsThatOrderAlikeAreStillTwoEntries) {
  const KeyGenType in(AclDirection::in, featureAcl, false, Acl::ip);
  const KeyGenType out(AclDirection::out, featureAcl, false, Acl::ip);
  // The ordering does not tell the two directions apart, so an ordered container would merge these
  // keys. The hash map relies on equality and keeps both.
  EXPECT_FALSE(in < out || out < in);
  Mox::HashMap<KeyGenType, int> pools;
  pools.set(in, 1);
  pools.set(out, 2);
  EXPECT_EQ(pools.get(in), 1);
  EXPECT_EQ(pools.get(out), 2);
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
