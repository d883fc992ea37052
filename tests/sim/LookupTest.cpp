/*
 * Installs access list entries in a chip of each family as raw write messages, then checks what
 * packets meet there. install turns qualifiers and actions into table words, writeLine and
 * Chip::execute carry them into the chip, and System::probe or lookup returns a Result with
 * verdict, hits, trap and outcomes. A search depends on the chip's tables and on its settings,
 * above all the map from database to banks, so the tests that loop over databases clear that map
 * before each case. The last test compares the search with a plain scan over random rules.
 */
#include <random>

#include "sim/SimTest.h"
#include "sim/lookup/Lookup.h"
#include "vorn/BitBuffer.h"
#include "vorn/layouts/Layout.h"

namespace Sim {
namespace {

using namespace AradTcam;
using Q = TcamQualifier;
using A = TcamAction;
using Wevin::IntfId;

// One condition on the key. With the mask left out, the whole qualifier is compared, since install
// cuts the bits to its width.
struct Match {
  Q qualifier;
  U32 value;
  U32 mask = ~0u;
};
using Matches = std::vector<Match>;
using Action = std::map<A, U32>;

// Bit 0 is set, the code starts at bit 1 and the strength at bit 9. Code 0xF7 with strength 5
// gives 0xA00 | 0x1EE | 1 = 0xBEF. A code above 0xFF would run into the strength.
Action trapAction(U32 code, U32 strength = 5) { return {{A::trap, strength << 9 | code << 1 | 1}}; }
const Action deny = trapAction(0xF7);
const Action egressDeny = {{A::egressActionValid, 3}};

Packet ipPacket(const char* src, const char* dst, IpHeader ip = {}) {
  ip.src = Wevin::IpGenAddr::fromString(src);
  ip.dst = Wevin::IpGenAddr::fromString(dst);
  return {.ip = ip};
}
Packet ipv4(const IpHeader& ip = {}) { return ipPacket("10.0.0.1", "10.0.0.2", ip); }
Packet ipv6(const IpHeader& ip = {}) { return ipPacket("2001:db8:1:2::3", "2001:db8::4", ip); }
const Packet arp = {.etherType = EtherType::arp};

/// Entries are put together here bit by bit, and sent to the chip as messages.
class LookupTest : public SimTest, public testing::WithParamInterface<U16> {
 protected:
  // Writes one entry and makes its bank searchable. A double-wide entry puts its second half at
  // the same offset of the next bank, so that place must be free too. An entry already there is
  // overwritten. A failed ASSERT leaves this method, but not the test that called it.
  void install(Database db, U32 bank, U32 offset, const Matches& matches, const Action& action) {
    const auto layout = chip.settings().layouts->dbInfo(db);
    std::array<U32, 10> value{}, care{};
    // Value bits outside the mask are dropped, so a value bit is set just where its care bit is.
    // The line encoding below relies on that.
    const auto place = [&](U32 first, U32 width, U32 bits, U32 mask) {
      Jub::bitStreamSet(value.data(), first, width, bits & mask);
      Jub::bitStreamSet(care.data(), first, width, mask);
    };
    for (const auto& [qualifier, bits, mask] : matches) {
      ASSERT_TRUE(layout->qualifier().contains(qualifier)) << qualifier;
      const QualifierInfo info = layout->qualifier(qualifier);
      place(info.offset(), info.nofCopyBits(), bits, mask);
    }
    // The prefix fills the top of the first 160 bits, so it lies in the first half even when the
    // entry is double-wide.
    if (const U32 length = layout->prefixLen())
      place(160 - length, length, layout->prefixBits(), ~0u);

    Raw128 image{};
    for (const auto& [field, bits] : action) {
      const ActionInfo info = layout->action(field);
      Jub::bitStreamSet(image.data(), info.actionLsb, info.width(), bits);
    }

    for (U32 half = 0; half < (layout->doubleWide() ? 2 : 1); ++half) {
      std::array<U32, 5> ones, mask;
      for (U32 word = 0; word < 5; ++word) {
        ones[word] = value[5 * half + word];
        // A bit that must be 0 and a free bit both have 0 in ones, so the second line has to tell
        // them apart. On arad it holds 0 for the former and 1 for the latter; the other families
        // take the inverse. For value 0b01 and care 0b11 the low bits of mask are 0b01 on arad and
        // 0b10 elsewhere.
        mask[word] = (ones[word] | ~care[5 * half + word]) ^ (chip.isArad() ? 0 : ~0u);
      }
      writeLine(bank + half, 2 * offset, ones, true);
      writeLine(bank + half, 2 * offset + 1, mask, false);
      // A database with a primary is searched through the primary's banks, so the bit goes there.
      // Banks from earlier calls stay in the map.
      chip.settings().banks[layout->primaryDb() == dbNone ? db : layout->primaryDb()] |=
          1 << (bank + half);
      // A key bank has two action banks, each with actionBits of the image. For bank 4 and half 1,
      // k is 2 and 3, which gives action banks 10 and 11, those of key bank 5.
      for (U32 k : {2 * half, 2 * half + 1}) {
        const U32 word = Jub::bitStreamGet(image.data(), k * chip.actionBits(), chip.actionBits());
        const U32 entry = (2 * bank + k) * chip.largeBankSize() + offset;
        chip.execute(
            writeMessage(block, (chip.isArad() ? 0x01810000 : 0x1a100000) + entry, {word}));
      }
    }
  }

  void writeLine(U32 bank, U32 line, const std::array<U32, 5>& key, bool valid) {
    const U32 data = chip.isArad() ? 3 : 4;
    Words command(6);
    command[0] = chip.isArad() ? 1 : 3;
    // The key goes in as two runs of 80 bits, with two bits left zero before each, hence the step
    // from 2 to 4. On arad key bit 0 lands at 3 + 2 = 5 and bit 80 at 3 + 80 + 4 = 87; on the
    // others both lie one higher.
    for (U32 bit = 0; bit < 160; bit += 40) {
      Jub::bitStreamSet(command.data(), data + bit + (bit < 80 ? 2 : 4), 40,
                        Jub::bitStreamGet(key.data(), bit, 40));
    }
    Jub::bitStreamSet(command.data(), data + 164, 2, valid ? 3 : 0);
    const U32 base = chip.isArad() ? 0x01800000 : 0x1a000000;
    chip.execute(writeMessage(block, base + 2 * bank * chip.largeBankSize() + line, command));
  }

  // Replaces the whole entry. Bits outside the field become zero, so two calls for one entry do
  // not add up.
  void setField(Table table, U32 index, U32 lsb, U32 width, U64 value) {
    Words entry(chip.width(table));
    Jub::bitStreamSet(entry.data(), lsb, width, value);
    chip.entryIs(table, index, entry);
  }
  void setKeyGenVar(FapPortId port, U64 value) {
    setField(Table::keyGenVar, port, chip.isArad() ? 0 : 3, 60, value);
  }

  Verdict verdict(const Packet& packet, const Context& context) {
    return system->probe(packet, context).verdict();
  }

  // Members initialise in this order: chip needs fap, block needs chip, and the contexts need fap.
  const FapId fap = GetParam();
  Chip& chip = system->chip(fap);
  const U32 block = chip.isArad() ? 0x35 : 0x3f;
  const Context bridged = {.in = {fap, 1},
                           .out = {fap, 2},
                           .inIntf = IntfId("Ethernet1.5"),
                           .inVlan = 10,
                           .outVlan = 20};
  const Context routed = [this] {
    Context context = bridged;
    context.fwdType = FwdType::ipv4Unicast;
    return context;
  }();
};

INSTANTIATE_TEST_SUITE_P(EveryFamily, LookupTest, testing::Values(0, 1, 2));

TEST_P(LookupTest, AnAclFiltersOnlyItsOwnTraffic) {
  // Port 1 gets the three selectors matched below: 3 from bit 0, 40 from bit 6 and 5 from bit 32.
  setKeyGenVar(1, 3 | 40 << 6 | U64{5} << 32);
  setField(Table::egressPort, 2, 28, 32, 31 << 6 | 7);
  setField(Table::vsi, 10, 0, 4, 9);
  // One word serves both IP versions: 6 from bit 10 is matched as ipSubIntfPolicyId, 1 from bit 15
  // as ip6SubIntfPolicyId.
  chip.settings().policyWords[{bridged.inIntf, 0}] = 6 << 10 | 1 << 15;
  chip.settings().policyWords[{Wevin::L3FloodIntfId::make(fap, 0), 20}] = 1000 << 17;
  // Shares no port, interface or VLAN with the other contexts, so an entry that drops this traffic
  // has ignored its selector.
  Context elsewhere = {.in = {fap, 3},
                       .out = {fap, 4},
                       .inIntf = IntfId("Ethernet3"),
                       .inVlan = 11,
                       .outVlan = 21,
                       .fwdType = FwdType::ipv4Unicast};

  const struct {
    Database db;
    Matches selector;
    const char* filters;
  } cases[] = {
      {dbMacPacl, {{Q::macPaclSelector, 40}}, "arp v4 v6 routed4 routed6 "},
      {dbIpPacl, {{Q::ipPaclSelector, 3}}, "v4 routed4 "},
      {dbIp6Pacl, {{Q::ip6PaclSelector, 5}}, "v6 routed6 "},
      {dbIpRacl, {{Q::vlan, 10}}, "routed4 "},
      {dbIp6Racl, {{Q::vlan, 10}}, "routed6 "},
      {dbIpSubIntfAcl, {{Q::ipSubIntfPolicyId, 6}}, "routed4 "},
      {dbIp6SubIntfAcl, {{Q::vsiProfile, 9}, {Q::ip6SubIntfPolicyId, 1}}, "routed6 "},
      {dbIpEgressAcl, {{Q::egressAclPmfData, 7}}, "v4 routed4 "},
      {dbIpEgressAcl, {{Q::outVsi, 20}}, "routed4 "},
      {dbIp6EgressSharedAcl, {{Q::egressIp6PolicyId, 1000}}, "routed6 "},
  };
  const std::tuple<const char*, Packet, Context> traffic[] = {
      {"arp ", arp, bridged},        {"v4 ", ipv4(), bridged},     {"v6 ", ipv6(), bridged},
      {"routed4 ", ipv4(), routed},  {"routed6 ", ipv6(), routed}, {"other4 ", ipv4(), elsewhere},
      {"other6 ", ipv6(), elsewhere}};
  for (const auto& [db, selector, filters] : cases) {
    // The second half of a wide entry may still stand in bank 3 from the case before. With the map
    // empty it belongs to no database.
    chip.settings().banks.clear();
    install(db, 2, 5, selector, db == dbIpEgressAcl ? egressDeny : deny);
    std::string dropped;
    for (const auto& [name, packet, context] : traffic) {
      // Names are joined in the order of traffic, so each filters string must keep that order and
      // the trailing spaces.
      if (verdict(packet, context) == Verdict::drop) dropped += name;
    }
    EXPECT_EQ(dropped, filters) << db;
  }
}

TEST_P(LookupTest, PacketFieldsReachTheirQualifiers) {
  // Each word is a port range, first port in the low half and last in the high half, source before
  // destination. Operator 23 takes source ports 100 to 200, operator 1 destination ports from 1024
  // up.
  chip.entryIs(Table::l4Ops, 23, Words{200u << 16 | 100, 0xFFFF0000});
  chip.entryIs(Table::l4Ops, 1, Words{0xFFFF0000, 0xFFFF0000 | 1024});
  const auto tcp = [](U16 src, U16 dst, U8 flags = 0, bool fragment = false) {
    return ipv4(
        {.protocol = 6, .fragment = fragment, .srcPort = src, .dstPort = dst, .tcpFlags = flags});
  };
  const Wevin::EthAddr mac(0x021122334455);
  // Each case has one packet that must hit and one that must miss. ICMP type and code replace the
  // source port, 3 << 8 | 1 = 0x0301, and a fragment has no ports to match. l4Flags is compared
  // whole: 0x82 needs operator 1 in bit 1 and also bit 7, which TCP flag 0x04 sets and 0x02 does
  // not. In a fragment just bit 6 is expected, though its port is 1024.
  const struct {
    Database db;
    Matches matches;
    Packet matching;
    Packet other;
  } cases[] = {
      {dbIpPacl, {{Q::ipv4Sip, 0x0A000001}}, ipv4(), ipPacket("10.0.0.2", "10.0.0.1")},
      {dbIpPacl,
       {{Q::l4SrcPort, 0x0301}},
       ipv4({.protocol = 1, .icmpType = 3, .icmpCode = 1}),
       ipv4({.protocol = 1, .srcPort = 0x0301})},
      {dbIpPacl, {{Q::l4DstPort, 80}}, tcp(1, 80), tcp(1, 80, 0, true)},
      {dbIpPacl, {{Q::ipv4Fragment, 1}, {Q::ipv4Protocol, 6}}, tcp(1, 1, 0, true), tcp(1, 1)},
      {dbIpPacl,
       {{Q::ipv4TcpFlags, 0x10, 0x10}},
       tcp(1, 1, 0x12),
       ipv4({.protocol = 17, .tcpFlags = 0x10})},
      {dbIpPacl, {{Q::l4Ops, 1 << 23, 1 << 23}}, tcp(100, 1), tcp(99, 1)},
      {dbIpPacl, {{Q::l4Ops, 1 << 23, 1 << 23}}, tcp(200, 1), tcp(201, 1)},
      {dbIpEgressAcl, {{Q::l4Flags, 0x82}}, tcp(1, 1024, 0x04), tcp(1, 1024, 0x02)},
      {dbIpEgressAcl, {{Q::l4Flags, 0x40}}, tcp(1, 1024, 0x10, true), tcp(1, 1)},
      {dbIp6Pacl,
       {{Q::ipv6Sip2, 0x00010002}, {Q::ipv6Dip0, 4}},
       ipv6(),
       ipPacket("2001:db8:1:2::3", "2001:db8::5")},
      {dbMacPacl,
       {{Q::macSaHigh, 0x0211}, {Q::macSaLow, 0x22334455}},
       {.srcMac = mac},
       {.dstMac = mac}},
      {dbMacPacl, {{Q::etherType, 0x86DD}, {Q::inPort, 1}}, ipv6(), ipv4()},
  };
  for (const auto& [db, matches, matching, other] : cases) {
    SCOPED_TRACE(matches[0].qualifier);
    chip.settings().banks.clear();
    install(db, 0, 0, matches, {});
    EXPECT_TRUE(system->probe(matching, routed).hit(db));
    EXPECT_FALSE(system->probe(other, routed).hit(db));
  }
}

TEST_P(LookupTest, BothHalvesOfAWideEntryMustBeValid) {
  install(dbIp6Racl, 4, 7, {}, deny);
  EXPECT_EQ(verdict(ipv6(), routed), Verdict::drop);
  writeLine(5, 14, {}, false);
  EXPECT_EQ(verdict(ipv6(), routed), Verdict::permit);
}

TEST_P(LookupTest, ADropBeatsTheStrongestTrapAndBothEndTheLookup) {
  install(dbIpEgressAcl, 3, 0, {{Q::outVsi, 20}}, egressDeny);
  install(dbMacPacl, 0, 0, {}, trapAction(0x10, 4));
  install(dbIpPacl, 1, 0, {}, trapAction(0x11, 6));
  install(dbIpRacl, 2, 0, {}, trapAction(0x12, 6));
  // dbIpPacl and dbIpRacl both trap with strength 6, and the former must win the tie. The trap
  // ends the lookup before the egress entry is reached.
  Result result = system->probe(ipv4(), routed);
  EXPECT_EQ(result.verdict(), Verdict::trap);
  EXPECT_EQ(result.trap->code, 0x11u);
  EXPECT_FALSE(result.hit(dbIpEgressAcl));

  // With these codes the entry drops, even at strength 1 against strength 6. Installing at the
  // same place replaces the action of the round before.
  for (const auto& [code, logged] :
       {std::pair(0xF7, false), {0xE8, false}, {0xEF, true}, {0xE9, true}}) {
    install(dbIpRacl, 2, 0, {}, trapAction(code, 1));
    result = system->probe(ipv4(), routed);
    EXPECT_EQ(result.verdict(), Verdict::drop);
    EXPECT_EQ(result.logged, logged);
  }
}

TEST_P(LookupTest, TheEgressPortAclAndTheVlanAclBothAct) {
  const Action loggedDeny = {{A::egressActionValid, 1},
                             {A::egressActionIndex, chip.isArad() ? 199 : 261}};
  setField(Table::egressPort, 2, 28, 32, 7);
  // egressActionValid stays zero, so this entry can hit without changing the verdict. At the
  // lowest offset it must not hide the VLAN entry from a routed packet.
  install(dbIpEgressAcl, 0, 0, {{Q::egressAclPmfData, 7}}, {{A::egressActionIndex, 255}});
  install(dbIpEgressAcl, 0, 1, {{Q::outVsi, 20}}, loggedDeny);
  install(dbIpEgressAcl, 0, 2, {{Q::outVsi, 2}}, egressDeny);
  EXPECT_EQ(verdict(ipv4(), bridged), Verdict::permit);
  EXPECT_TRUE(system->probe(ipv4(), routed).logged);

  // With sharing on, outVsi is compared with the VLAN's label, not its number. VLAN 20 has no
  // label at first and misses both entries; with label 2 it meets the deny that is not logged.
  chip.settings().egressAclSharing = true;
  EXPECT_EQ(verdict(ipv4(), routed), Verdict::permit);
  chip.settings().egressAclLabels[20] = 2;
  EXPECT_EQ(verdict(ipv4(), routed), Verdict::drop);
  EXPECT_FALSE(system->probe(ipv4(), routed).logged);
}

TEST_P(LookupTest, ALookupSetsHitBitsAndCountsButAProbeDoesNot) {
  using namespace Vorn::CrpsCounters;
  install(dbIpPacl, 1, 13, {}, {{A::counter, (2048 + 13) << 2 | 3}});
  install(dbIpEgressAcl, 2, 0, {}, {{A::acePointer, 128}, {A::counterProfile, 1}});
  system->probe(ipv4(), routed);
  EXPECT_FALSE(chip.hit(2, 13));

  system->lookup(ipv4(), routed);
  // Key bank 1 has action banks 2 and 3, and both record the hit. A hit entry covers eight
  // offsets, so offset 13 = 8 + 5 is bit 5, 0x20, of the bank's second entry.
  for (U32 actionBank : {2, 3}) {
    EXPECT_EQ(chip.entry(Table::hit, actionBank * chip.largeBankSize() / 8 + 1)[0], 0x20u);
  }
  // A count of 1 also shows that the probe before did not count. The egress index is 8192 + 128 =
  // 8320, and twice that on arad.
  EXPECT_EQ(chip.counters(ingressAcl)[2048 + 13], 1u);
  EXPECT_EQ(chip.counters(egressAcl)[chip.isArad() ? 16640 : 8320], 1u);
}

TEST_P(LookupTest, AFeatureAddsSharedBanksUserDefinedFieldsAndOutcomes) {
  LayoutSet layouts({}, chip.fapType());
  const std::vector<KeyRun> key = {{{Q::udfIpMirror1, 16}, {Q::udfIpMirror5, 32}}, {}};
  layouts.add({dbRedirect, key, {{A::mirror, 0, 6}}, 1, 2});
  layouts.add({dbIp6EgressAcl, key, {{A::mirror, 0, 6}}, 2, 2, dbRedirect});
  // install reads the layouts from the chip's settings, so they must be published first.
  layouts.publish(*system->layouts(fap));
  // This entry has no matches and the lower offset, so its prefix alone keeps it from hiding the
  // next one. The outcome tells them apart: 3 is 1 << 1 | 1 and would yield 1, while 5 is 2 << 1 |
  // 1 and yields 2.
  install(dbRedirect, 0, 0, {}, {{A::mirror, 3}});
  install(dbIp6EgressAcl, 0, 1, {{Q::udfIpMirror1, 0xCAFE}, {Q::udfIpMirror5, 0x0A000002}},
          {{A::mirror, 5}});

  // Byte 10 of the L4 header is byte 2 of the payload, behind the 8 bytes of a UDP header. Byte 16
  // of the IPv4 header starts the destination address, 0x0A000002 for 10.0.0.2.
  const auto instructions = Mox::make<PmfInstructionConfig>();
  instructions->instructionIs("a", Fapmask::of(fap), PmfInstructionSize::bits16,
                              PmfCe{dbIp6EgressAcl, Q::udfIpMirror1},
                              PmfInstructionValue{PmfHeader::l4Header, 10, 16});
  instructions->instructionIs("b", Fapmask::of(fap), PmfInstructionSize::bits32,
                              PmfCe{dbIp6EgressAcl, Q::udfIpMirror5},
                              PmfInstructionValue{PmfHeader::l3Header, 16, 32});
  Pipeline pipeline;
  pipeline.add({dbIp6EgressAcl, Phase::ingress, [](const Frame&) { return true; },
                [](const Frame&, const Hit& hit, Result& result) {
                  result.outcomes["mirror"] = hit.value(A::mirror).value();
                }});
  Lookup lookup({{fap, &chip}}, instructions, pipeline);

  Packet packet = ipv4({.protocol = IpProtocol::udp});
  EXPECT_TRUE(lookup.probe(packet, bridged).hits.empty());
  packet.payload = {0, 0, 0xCA, 0xFE};
  EXPECT_EQ(lookup.probe(packet, bridged).outcomes.at("mirror"), 2u);
}

TEST_P(LookupTest, AgreesWithALinearSearchOfTheRules) {
  constexpr U32 count = 3000;
  std::mt19937 random(GetParam());
  std::vector<Matches> rules;
  for (U32 rule = 0; rule < count; ++rule) {
    // A bit of the result is set with chance 1/4. A rule then matches a random packet with chance
    // (7/8)^48, about 1 in 600, so some five of the 3000 rules fit and their order matters.
    const auto sparse = [&]() -> U32 { return random() & random(); };
    rules.push_back({{Q::ipv4Sip, sparse() ^ sparse(), sparse()},
                     {Q::l4DstPort, sparse() & 0xFFFF, sparse() & 0xFFFF}});
    install(dbIpPacl, 2 * (rule / 1000), rule % 1000, rules.back(), {});
  }
  for (U32 round = 0; round < 1000; ++round) {
    const U32 src = random();
    const U16 port = random();
    const auto first = std::ranges::find_if(rules, [&](const Matches& rule) {
      return !((rule[0].value ^ src) & rule[0].mask) && !((rule[1].value ^ port) & rule[1].mask);
    });
    Packet packet = ipv4({.protocol = IpProtocol::tcp, .dstPort = port});
    packet.ip->src = Wevin::IpGenAddr(Wevin::IpAddr(src));
    const Result result = system->probe(packet, bridged);
    const Hit* hit = result.hit(dbIpPacl);
    // The lowest bank and then the lowest offset must win, as the first rule does in the list.
    // Bank 4 and offset 7 mean rule 4 / 2 * 1000 + 7 = 2007; a miss counts as 3000 on both sides.
    ASSERT_EQ(hit ? hit->bank / 2 * 1000 + hit->offset : count, first - rules.begin());
  }
}

}  // namespace
}  // namespace Sim
