/*
 * Checks the conversions between values and text: names and addresses, log lines, trace lines and
 * the message of a failed assertion. Parsers are held to strict forms, so accepted text must print
 * back exactly as it was given and other text must throw. Bit masks and hashes are checked here
 * too, against known values.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>

#include <random>

#include "net/Addresses.h"
#include "net/IntfId.h"
#include "trace/Log.h"
#include "trace/Trace.h"
#include "vorn/Fapmask.h"

TRACE_FACILITY("TestFacility");

namespace {

using testing::ElementsAre;

template <class T>
void expectForms(std::vector<std::string> good, std::vector<std::string> bad) {
  // The text must come back unchanged, so this list can hold only the form that stringValue
  // prints.
  for (const auto& text : good) EXPECT_EQ(T::fromString(text).stringValue(), text);
  for (const auto& text : bad) EXPECT_THROW(T::fromString(text), Mox::RangeException) << text;
}

TEST(Text, NamesAndAddressesParseBackAndMalformedOnesAreRefused) {
  expectForms<Wevin::IntfId>(
      {"", "Ethernet1", "Ethernet3/0.20", "Port-Channel7.1", "Vlan4094", "Cpu", "L3Flood2/1"},
      {"Ethernet", "Ethernet01", "Ethernet1.0", "Ethernet1.65537", "Ethernet99999999999", "Vlan0",
       "Vlan4095", "Vlan1.1", "Cpu1", "Et1", "Ethernet1x"});
  expectForms<Wevin::EthAddr>({"01:80:c2:00:00:ff"}, {"01:80:c2:00:00", "01-80-c2-00-00-00"});
  expectForms<Wevin::IpAddrWithFullMask>({"10.1.2.0/24", "0.0.0.0/0", "10.0.0.1/255.0.0.255"},
                                         {"10.1.2/24", "10.1.2.0/33", "10.1.2.0/"});
  expectForms<Wevin::Ip6AddrWithMask>({"2001:db8::/40", "::1/128"}, {"::/129", "1.2.3.4"});
  expectForms<Wevin::IpGenAddr>({"", "192.0.2.1", "fe80::1"}, {"x"});
  // The last refused text has 33 digits and would need bit 128, while a mask holds bits 0 to 127.
  expectForms<SchanAccel::Fapmask>({"0x0", "0x5", "0x80000000000000010000000000000001"},
                                   {"5", "0x", "0xg", "0x1" + std::string(32, '0')});
  EXPECT_EQ(Wevin::EthAddr::fromString("01:80:c2:00:00:ff").byte(0), 1);
  // Of 41 bits, 32 fill word 0 and 9 are left for the top of word 1.
  EXPECT_EQ(Wevin::Ip6Addr::prefixMask(41).word(1), 0xff800000);
}

// The host reads IPv4 addresses without the C library, and must take the same texts as it does.
TEST(Text, AnIpv4AddressReadsAsInetPtonReadsIt) {
  const std::vector<std::string> pieces = {"",    "0",    "00",  "01",  "1",   "9",   "10",  "99",
                                           "100", "199",  "200", "249", "250", "255", "256", "300",
                                           "999", "0255", " 1",  "1 ",  "+1",  "-1",  "a",   "1a"};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // One to six pieces, so that texts with too few and too many parts occur beside those with
    // four.
    const size_t count = 1 + random() % 6;
    for (size_t piece = 0; piece < count; ++piece) {
      // About one separator in 20 is odd: two dots, or a zero byte.
      if (piece > 0) text += random() % 20 ? "." : random() % 2 ? ".." : std::string(1, '\0');
      text += pieces[random() % pieces.size()];
    }
    in_addr expected{};
    // inet_pton stops at a zero byte and could accept the part in front of it, so such a text
    // counts as refused.
    const bool taken =
        inet_pton(AF_INET, text.c_str(), &expected) == 1 && text.find('\0') == std::string::npos;
    if (taken) {
      // inet_pton fills in network byte order, while value() is compared in host order.
      EXPECT_EQ(Wevin::IpAddr::fromString(text).value(), ntohl(expected.s_addr)) << text;
    } else {
      EXPECT_THROW(Wevin::IpAddr::fromString(text), Mox::RangeException) << text;
    }
  }
}

TEST(Text, APortChannelsSubInterfaceIsBoth) {
  const Wevin::IntfId intf("Port-Channel7.12");
  EXPECT_TRUE(Wevin::SubIntfId::isSubIntfId(intf));
  EXPECT_TRUE(Wevin::PortChannelIntfId::isPortChannelIntfId(intf));
  EXPECT_EQ(Wevin::SubIntfId::parentIntfId(intf), Wevin::PortChannelIntfId::make(7));
}

TEST(Fapmask, IsWalkedInAscendingOrderAcrossItsWords) {
  SchanAccel::Fapmask mask;
  // An empty mask answers 128, one past the last bit, which serves as the end of the walk.
  EXPECT_EQ(mask.nextFapId(), 128);
  // Entered out of order, with both ends of the range and the pair 63 and 64 around its middle.
  for (int fapId : {127, 64, 63, 0, 5}) mask.fapIdIs(fapId);
  std::vector<int> walked;
  for (int fapId : mask - SchanAccel::Fapmask::of(5)) walked.push_back(fapId);
  EXPECT_THAT(walked, ElementsAre(0, 63, 64, 127));
}

TEST(Hash, MatchesThePublishedVectors) {
  EXPECT_EQ(Mox::oneAtATimeHash(std::string("a")), 0xca2e9442);
  const U8 bytes[] = {0x21, 0x43, 0x65, 0x87};
  EXPECT_EQ(Mox::murmurHash3(bytes), 0xf55b516b);
  // Three bytes do not fill a 4-byte block, so this goes through the handling of the tail.
  EXPECT_EQ(Mox::murmurHash3(std::span(bytes, 3)), 0x7e4a8634u);
}

struct Tracer {
  // The argument has a side effect, so the count shows whether it was evaluated.
  void run() { TRACE(8, " calls:", ++calls); }
  U8 calls = 0;
};

TEST(Trace, EvaluatesNothingWhileItsLevelIsOff) {
  std::vector<std::string> lines;
  Trace::sinkIs([&](const std::string& line) { lines.push_back(line); });
  Tracer tracer;
  // Levels are single digits: 0-79 means 0 to 7 and 9, which leaves 8 off. Only the third setting
  // turns 8 on, and the count of 1 there proves that the earlier runs evaluated nothing.
  for (const char* setting : {"Other", "Test*/0-79", "Other/1,Test*/7-9", ""}) {
    Trace::settingIs(setting);
    tracer.run();
  }
  // The sink refers to a local list, so it is taken out before the list goes.
  Trace::sinkIs({});
  EXPECT_THAT(lines, ElementsAre("TestFacility 8 Tracer::run calls:1"));
}

TEST(Log, RecordsTheIdentifierAndTheFormattedText) {
  constexpr Mox::LogHandle FULL{"FULL", Mox::Severity::error, "%-6s|%04llx|%d%%|%.1f", "", ""};
  const Mox::LogCapture capture;
  // Cpu is padded to six characters, 171 is 00ab in four hex digits, the U8 prints as a number and
  // 2.26 rounds to 2.3.
  Mox::log(FULL, Wevin::IntfId("Cpu"), Hardware::Vorn::FapId(171), U8{7}, 2.26);
  ASSERT_EQ(capture.count("FULL"), 1u);
  EXPECT_EQ(capture.records()[0].text, "Cpu   |00ab|7%|2.3");
}

TEST(AssertionDeathTest, PrintsItsText) {
  // The message quotes the condition as written; the backslashes are there because the pattern is
  // a regular expression.
  EXPECT_DEATH(ASSERT(Mox::concat(1, 2).empty()), "`Mox::concat\\(1, 2\\).empty\\(\\)' failed");
}

}  // namespace
