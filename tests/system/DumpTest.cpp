// The commands that show what the chips hold.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <filesystem>
#include <random>

#include "chip/cmdring/Batches.h"
#include "runtime/AgentCommand.h"
#include "runtime/Posix.h"
#include "system/QosTest.h"

namespace {

using namespace Hardware::Vorn::AradTcam;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Keeps empty parts between separators, which rowsOf() needs to match cells with headings, but
// yields none after a final separator: "a||b|" gives "a", "" and "b".
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

size_t occurrences(const std::string& text, const std::string& wanted) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(wanted, at)) != text.npos; ++at) ++count;
  return count;
}

using Row = std::map<std::string, std::string>;

/// The lines of a dump that begin with an offset, by that offset, each cell under its heading.
std::map<U32, Row> rowsOf(const std::string& dump) {
  std::map<U32, Row> rows;
  std::vector<std::string> headings;
  for (std::string line : split(dump, '\n')) {
    if (!line.starts_with('|')) continue;
    // Without the padding a cell compares equal to its bare value, whatever the width of its
    // column.
    std::erase(line, ' ');
    const std::vector<std::string> cells = split(line.substr(1), '|');
    if (cells[0].starts_with("Offs")) {
      // A dump can have several headings, and each row is read by the latest one above it.
      headings = cells;
    } else if (!cells[0].empty()) {
      // Lines with an empty first cell, such as mask rows, never get here. Two lines with the same
      // offset fall into one row, so the size of the map does not reveal an entry that is shown
      // twice.
      Row& row = rows[std::stoul(cells[0])];
      // The shorter of the two bounds the loop, since a line can have fewer cells than there are
      // headings, or more.
      for (size_t i = 0; i < std::min(cells.size(), headings.size()); ++i) {
        row[headings[i]] = cells[i];
      }
    }
  }
  return rows;
}

class DumpTest : public QosTest {
 public:
  std::string on(U16 fap = 0) { return " fapName:" + sim().status()->fapName(fap); }

  std::string tcamCommand(U32 bank, const std::string& options = "", bool shadow = false) {
    // Without options two spaces come before fapName, as in "DumpAradTcam bank 12
    // fapName:Jericho0", which the agent has to accept.
    return Mox::concat("DumpAradTcam", shadow ? " shadow" : "", " bank ", bank, " ", options, on());
  }
  std::string tcam(U32 bank, const std::string& options = "") {
    return command(tcamCommand(bank, options));
  }
  std::string tcamShadow(U32 bank) { return command(tcamCommand(bank, "", true)); }
  std::string table(const std::string& words) { return command("DumpAradAclInfo " + words + on()); }

  U32 bankOf(Database db, U16 fap = 0) {
    // The setting is a mask of banks and the lowest one is returned: a mask of binary 1100 gives
    // bank 2. A database that holds two banks, such as dbIp6Pacl, has its second one right after.
    // at() throws if the database has no bank on the chip.
    return std::countr_zero(sim().chip(fap).settings().banks.at(db));
  }

  /// Hands the agent a command without running the loop.
  void send(const std::string& text, int socket) {
    // A new name for each command keeps several pending requests apart in the directory. The agent
    // closes the socket once it has answered, so a caller that wants to read the answer needs a
    // descriptor of its own.
    const Mox::Name name = "test" + std::to_string(++sent_);
    entity<Mox::Dir>(Cell::path("agent/commandRequest/config/aradAcl"))
        ->entityPtrIs(name, Mox::make<Agent::AgentCommandRequest>(name, "VornAcl", text, socket));
  }

  // Every TCAM line of chip 0 in one list, compared before and after commands to show that they
  // leave the memory as it was. Other chips are not covered.
  std::vector<U32> tcamMemory() {
    std::vector<U32> words;
    const Sim::Chip& chip = sim().chip(0);
    for (U32 line = 0; line < chip.entries(Sim::Table::tcam); ++line) {
      std::ranges::copy(chip.entry(Sim::Table::tcam, line), std::back_inserter(words));
    }
    return words;
  }

 private:
  U32 sent_ = 0;
};

class FamilyDumpTest : public DumpTest, public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Families, FamilyDumpTest, testing::ValuesIn(SwitchTest::families));

TEST_P(FamilyDumpTest, EntriesAreDecodedByTheirLayoutFromChipAndShadow) {
  boot({GetParam()});
  acl("ipv4", "v4", R"([{"action":"permit","src":"10.0.0.0/24","proto":6,"dstPort":80},
                        {"action":"deny","src":"10.0.0.1/255.0.0.255","dst":"1.2.3.4"}])");
  acl("ipv6", "v6", R"([{"action":"deny","src":"2001:db8::/40","dst":"2001:db8::1","proto":17,
                         "dstPort":[1024,2047]}])");
  acl("mac", "l2", R"([{"action":"permit","dstMac":"02:11:22:33:44:55","etherType":"0x88b5"}])");
  bind("Ethernet1", "ipv4", "in", "v4");
  bind("Ethernet1", "ipv6", "in", "v6");
  bind("Ethernet1", "mac", "in", "l2");

  const U32 v4Bank = bankOf(dbIpPacl);
  const std::string v4 = tcam(v4Bank);
  EXPECT_THAT(v4, HasSubstr(Mox::concat(" Bank ", v4Bank, " Type: dbIpPacl\n")));
  auto rows = rowsOf(v4);
  // The two rules, the first one's fragments and the final drop.
  ASSERT_EQ(rows.size(), 4u) << v4;
  // Offset 0 is the first rule, 1 its fragments, 2 the second rule and 3 the final drop. Addresses
  // and ports are in hexadecimal, so port 80 reads 0050, and a field that the rule leaves open is
  // empty.
  EXPECT_EQ(rows[0]["V4_SIP"], "0a000000/24");
  EXPECT_EQ(rows[0]["V4_DIP"], "");
  EXPECT_EQ(rows[0]["DPRT"], "0050");
  EXPECT_EQ(rows[2]["V4_SIP"], "0a000001");
  EXPECT_EQ(rows[2]["V4_DIP"], "01020304/32");
  EXPECT_THAT(v4, HasSubstr("|0affff01   |")) << "the mask row of an address that is no prefix";
  // The range includes both ends, and "all" also lists entries that are not valid: 3 to 9 make
  // seven rows, though only offset 3 is in use.
  EXPECT_EQ(rowsOf(tcam(v4Bank, "start 3 end 9 all")).size(), 7u);

  const U32 v6Bank = bankOf(dbIp6Pacl);
  EXPECT_EQ(rowsOf(tcam(v6Bank))[0]["V6_SIP"], "2001:db8::/40");
  // An IPv6 entry spans two banks at the same offset: the source is in the first, the destination
  // and the port in the second.
  rows = rowsOf(tcam(v6Bank + 1));
  EXPECT_EQ(rows[0]["V6_DIP"], "2001:db8::1/128");
  // Ports 1024 to 2047 share their upper 6 bits of 16, hence the value 0400 with a prefix of 6.
  EXPECT_EQ(rows[0]["DPRT"], "0400/6");
  // at() throws if the column is absent, so this tells an empty cell from a missing one, which
  // operator[] would not.
  EXPECT_EQ(rows[1].at("V6_DIP"), "");
  // In this form the address is split into words of 32 bits, and V6_SIP3 is the uppermost.
  EXPECT_EQ(rowsOf(tcam(v6Bank, "qualifier-detail"))[0]["V6_SIP3"], "20010db8");

  rows = rowsOf(tcam(bankOf(dbMacPacl)));
  EXPECT_EQ(rows[0].at("SA"), "");
  EXPECT_EQ(rows[0]["DA"], "021122334455");
  EXPECT_EQ(rows[0]["ET"], "88b5");

  for (U32 bank : {v4Bank, v6Bank, v6Bank + 1, bankOf(dbMacPacl), 12u, 13u}) {
    EXPECT_EQ(tcam(bank), tcamShadow(bank)) << "bank " << bank;
  }
  const std::array<U32, Sim::Chip::lineWords> invalid{};
  // Written to the chip without the agent, this makes the two sources differ: the dump of the chip
  // loses entry 2, while that of the shadow still shows all four.
  sim().chip(0).entryIs(Sim::Table::tcam, sim().chip(0).valueLine(v4Bank, 2), invalid);
  EXPECT_EQ(rowsOf(tcam(v4Bank)).size(), 3u);
  EXPECT_EQ(tcamShadow(v4Bank), v4);
}

TEST_P(FamilyDumpTest, HitsShowWithTheirCountersUntilADumpClearsThem) {
  boot({GetParam()});
  Json rules;
  for (U32 port = 1; port <= 12; ++port) {
    // Each rule takes one entry, so the rule for port p is at offset p - 1, and the packet to port
    // 10 below hits offset 9.
    rules.push_back({{"action", "deny"}, {"proto", 6}, {"dstPort", port}});
  }
  Json request = aclRequest("ipv4", "counted", rules);
  request["counters"] = true;
  must(request);
  bind("Ethernet1", "ipv4", "in", "counted");
  bind("Ethernet2", "ipv4", "out", "counted");

  constexpr auto packet = R"({"dst":"10.0.0.1","proto":6,"dstPort":10})";
  for (int i = 0; i < 26; ++i) lookup("Ethernet1", packet);
  // Ethernet3 has no ACL of its own, so this packet counts once at the egress of Ethernet2 and
  // adds nothing to the 26 at ingress, which the dump shows as 1a in hexadecimal.
  lookup("Ethernet3", packet, "Ethernet2");
  for (const auto& [db, count] : {std::pair{dbIpPacl, "1a"}, {dbIpEgressAcl, "1"}}) {
    const U32 bank = bankOf(db);
    // The shadow keeps no hits, so the same option on it lists nothing.
    EXPECT_THAT(rowsOf(command(tcamCommand(bank, "hits", true))), testing::IsEmpty());
    const std::string dump = tcam(bank, "hits noHitClear");
    auto rows = rowsOf(dump);
    EXPECT_THAT(rows, ElementsAre(testing::Key(9))) << dump;
    EXPECT_EQ(rows[9]["H"], "1");
    EXPECT_EQ(rows[9]["Counter"], count);
    // This range shares no word of hits with the entry.
    tcam(bank, "start 0 end 7");
    // Equal to the first dump, because noHitClear left the hit in place and the dump of 0 to 7 did
    // not reach it. This dump lacks the option and clears the hit, so the next one is empty.
    EXPECT_EQ(tcam(bank, "hits"), dump);
    EXPECT_THAT(rowsOf(tcam(bank, "hits")), testing::IsEmpty());
  }
}

TEST_F(DumpTest, TheSystemBankIsDecodedForEachOfItsDatabases) {
  boot();
  size_t valid = 0;
  // Counted on the chip itself, so that the dump is held against a number that does not come from
  // the agent.
  for (U32 offset = 0; offset < 128; ++offset) valid += sim().chip(0).entryValid(12, offset);
  const auto byOffset = rowsOf(tcam(12));
  EXPECT_EQ(byOffset.size(), valid);
  // 00b3 is port 179, that of BGP.
  EXPECT_EQ(byOffset.at(101).at("DPRT"), "00b3");

  // Once the layouts name their host, the prefixes tell the databases apart, to the same effect.
  const auto layouts = sim().layouts(0);
  const auto hostIs = [&](Database host) {
    for (Database db : {dbIp6System, dbMplsSystem, dbTunnelTermination}) {
      // The layouts are handed out as const, but the test has to change the very objects that the
      // agent decodes with, not copies of them.
      const_cast<TcamDbInfo&>(*layouts->dbInfo(db)).primaryDbIs(host);
    }
  };
  hostIs(dbIpSystem);
  const std::string shared = tcam(12);
  EXPECT_THAT(shared, HasSubstr(" Bank 12 Type: dbIpSystem, db"));
  EXPECT_EQ(rowsOf(shared), byOffset);
  // Each entry has one mask row, whose offset cell is blank. Counting those finds an entry that is
  // shown under two databases, which rowsOf() would merge into one row.
  EXPECT_EQ(occurrences(shared, "\n|    |"), valid) << "an entry is shown more than once";
  // Takes the host away again, so that the steps below start from the layouts as they were.
  hostIs(dbNone);

  // The offsets of a database without a layout are left out. VXLAN routing takes those of MPLS.
  layouts->dbInfoIs(dbTunnelTermination, Mox::make<TcamDbInfo>(dbTunnelTermination));
  layouts->dbInfoDel(dbMplsSystem);
  // With "all" each of the seven offsets would be listed, so the five that are absent, 113 to 117,
  // are those whose database has no layout.
  EXPECT_THAT(rowsOf(tcam(12, "start 112 end 118 all")),
              ElementsAre(testing::Key(112), testing::Key(118)));
  layouts->dbInfoIs(dbVxlanRouting, Mox::make<TcamDbInfo>(dbVxlanRouting));
  // The layout for VXLAN routing is enough to bring the five offsets back.
  EXPECT_EQ(rowsOf(tcam(12, "start 112 end 118 all")).size(), 7u);

  // Without layouts there is nothing to show, but the answer still ends.
  entity<Mox::Dir>("hardware/vorn/tcam/pmfInfo")->entityPtrDelAll();
  EXPECT_THAT(tcam(12), EndsWith("=\n\n"));
}

TEST_F(DumpTest, RequestsThatOverlapAreAnsweredInTurn) {
  boot();
  Json rules;
  for (U32 i = 0; i < 1100; ++i) {
    rules.push_back(
        {{"action", "deny"}, {"src", Mox::concat("10.", i / 256, ".", i % 256, ".0/24")}});
  }
  acl("ipv4", "long", rules);
  acl("ipv4", "short", R"([{"action":"permit","dst":"192.0.2.0/24"}])");
  bind("Ethernet1", "ipv4", "in", "long");
  bind("Ethernet2", "ipv4", "out", "short");
  const std::vector<std::string> commands = {
      tcamCommand(bankOf(dbIpPacl)), tcamCommand(bankOf(dbIpEgressAcl)),
      tcamCommand(bankOf(dbIpPacl), "", true), "DumpAradAclInfo policer" + on()};
  std::vector<std::string> expected;
  // Each command is first run alone; these answers are what the overlapping ones have to match.
  for (const std::string& text : commands) expected.push_back(command(text));
  EXPECT_EQ(rowsOf(expected[0])[1099]["V4_SIP"], "0a044b00/24");
  const std::vector<U32> before = tcamMemory();

  // A file takes a whole answer without a reader.
  std::vector<std::pair<int, int>> sockets;
  // While the ring's task is held no request can finish, so all four are pending at once. Without
  // this each might be answered before the next is sent.
  sim().ring().task().heldIs(true);
  for (const std::string& text : commands) {
    const int file = memfd_create("answer", 0);
    // The agent gets the duplicate and closes it after the answer, while the original keeps the
    // file alive for reading.
    sockets.emplace_back(file, dup(file));
    send(text, sockets.back().second);
  }
  settle();
  // An open descriptor means a request without a complete answer. That holds for the shadow dump
  // as well, which waits its turn behind the others.
  for (const auto& [file, socket] : sockets) EXPECT_NE(fcntl(socket, F_GETFD), -1);
  sim().ring().task().heldIs(false);
  settle();

  for (size_t i = 0; i < commands.size(); ++i) {
    const auto [file, socket] = sockets[i];
    EXPECT_EQ(fcntl(socket, F_GETFD), -1) << commands[i];
    // Both descriptors share one file position, which stands at the end after the agent has
    // written.
    lseek(file, 0, SEEK_SET);
    // Compared inside EXPECT_TRUE, so a mismatch reports the command and not two texts of over a
    // thousand rows.
    EXPECT_TRUE(Runtime::readAll(file) == expected[i]) << commands[i];
    close(file);
  }
  EXPECT_TRUE(tcamMemory() == before);
}

TEST_P(FamilyDumpTest, TablesShowWhatTheChipHolds) {
  start({GetParam()});
  acl("ipv4", "range", R"([{"action":"permit","proto":6,"dstPort":[100,200]}])");
  acl("mac", "l2", R"([{"action":"permit"}])");
  bind("Ethernet1", "ipv4", "in", "web");
  bind("Ethernet2", "ipv4", "in", "range");
  bind("Ethernet2", "ipv4", "out", "web");
  bind("Ethernet2", "mac", "in", "l2");
  policy("policed", {marking("ipv4", "web", 10, 50000)});
  apply("Ethernet3", "policed");

  const Sim::Chip& chip = sim().chip(0);
  // The tables below are indexed by this number of the port within its chip, not by the number in
  // the interface's name.
  const U32 port = sim().port(Wevin::IntfId::fromString("Ethernet2")).fapPortId;
  EXPECT_THAT(table("ipkgv"), StartsWith(std::string(40, '=') + "\nIn Port Key Gen Var Table : "));
  EXPECT_EQ(rowsOf(table("ipkgv")).size(), chip.isArad() ? 32u : 128u);
  // The row shows bits 6 to 11 and then bits 0 to 4 of the value, in hexadecimal. The start of the
  // next port's row is part of the pattern, so the match can only be the end of this port's own
  // row.
  EXPECT_THAT(table("ipkgv"),
              HasSubstr(Mox::format("|%-3.2x|%.2x|\n|%-6d|", chip.keyGenVar(port) >> 6 & 63,
                                    chip.keyGenVar(port) & 31, port + 1)));
  EXPECT_EQ(rowsOf(table("ipkgv raw"))[port]["IPKGVentry"],
            Mox::format("%016x", chip.keyGenVar(port)));
  // Guards the next check: a table of nothing but zeros would otherwise agree with the chip too.
  EXPECT_NE(chip.pmfData(port), 0u);
  EXPECT_EQ(rowsOf(table("opkgv raw"))[port]["pmfData"], Mox::format("%08x", chip.pmfData(port)));
  // 0064 and 00c8 are 100 and 200, the range of the ACL on Ethernet2. The other pair, 0000 to
  // ffff, leaves its port open.
  EXPECT_THAT(table("l4ops"), HasSubstr("|23    |0000  |ffff  |0064  |00c8  |\n"));
  auto profiles = rowsOf(table("pmf profile detail"));
  EXPECT_EQ(profiles.size(), 256u);
  EXPECT_EQ(profiles[port]["PmfProfile"], "4");

  std::vector<std::string> meters;
  for (auto& [index, row] : rowsOf(table("policer profile"))) {
    meters.push_back(row["CIR(Kbps)"] + " " + row["CBS(Bytes)"]);
  }
  // The expected pair is read back for a packet on Ethernet3 and not written as the policy's
  // 50000, so the table has to agree with what the lookup finds.
  EXPECT_THAT(meters, testing::Contains(Mox::concat(rate("Ethernet3", web4), " ",
                                                    outcome("Ethernet3", web4, "cbsBytes"))));

  U32 batches = 0;
  sim().ring().recordHookIs([&batches](const auto&) { ++batches; });
  const std::string indexes = table("policer all");
  // The hook refers to a local counter, so it is removed as soon as the command is done. The
  // tables read further down would count as well.
  sim().ring().recordHookIs({});
  // The whole table of 8192 lines is fetched in four batches on the ring, not line by line.
  EXPECT_EQ(batches, 4u);
  EXPECT_EQ(occurrences(indexes, "Profile1"), 1u);
  // One heading and 8192 rows, numbered 0 to 8191. Without "all", the check after next gets fewer
  // than 20 rows.
  EXPECT_EQ(occurrences(indexes, "\n|"), 1u + 8192);
  EXPECT_THAT(indexes, HasSubstr("\n|8191  |"));
  EXPECT_THAT(rowsOf(table("policer")).size(), testing::AllOf(testing::Gt(0u), testing::Lt(20u)));

  for (const std::string words : {"ipkgv", "opkgv", "l4ops raw", "vsicfg raw", "pmf profile detail",
                                  "policer profile", "policer"}) {
    // Nothing has disturbed the chip, so each table has to read the same from it as from the
    // agent's shadow, to the letter.
    EXPECT_TRUE(table(words) == table("shadow " + words)) << words;
  }
}

TEST_F(DumpTest, CommandsThatNameNothingAreRefused) {
  boot({"arad"});
  const std::string rule40 = std::string(40, '=') + '\n';
  const std::string rule80 = std::string(80, '=') + '\n';
  const std::string invalid = "Invalid entry no. or FapId is null\n";
  const std::pair<std::string, std::string> answers[] = {
      {"DumpAradAclInfo fapName:Arad0", rule40},
      {"DumpAradAclInfo l4ops fapName:Arad7",
       rule40 + "L4OPS Table : Arad7 Fap not yet up\n" + rule40 + '\n'},
      {"DumpAradTcam bank 3 fapName:Arad0", ""},
      {"DumpAradTcam fapName:Arad0", ""},
      {"DumpAradTcam bank 12",
       rule80 + invalid +
           "The command names no chip: it ends with fapName: and the chip's name, such as "
           "fapName:Jericho0.\n"},
      {"DumpAradTcam bank 12 fapName:Arad7",
       rule80 + "Arad7" + invalid + "No chip of that name is up.\n"},
      {"DumpAradTcam bank 13 start 0 end 128 fapName:Arad0",
       rule80 + "Arad0" + invalid +
           "Bank 13 of Arad0 has no entry 128: its entries are 0 to 127.\n"},
      {"DumpAradTcam bank 13 start 5 end 2 fapName:Arad0",
       rule80 + "Arad0" + invalid + "The start, entry 5, comes after the end, entry 2.\n"},
      {"DumpAradTcam bank 13 start x fapName:Arad0",
       rule80 + "Arad0" + invalid +
           "The start is not an entry number: bank 13 of Arad0 has the entries 0 to 127.\n"},
      {"DumpAradTcam bank 13 start 0 end x fapName:Arad0",
       rule80 + "Arad0" + invalid +
           "The end is not an entry number: bank 13 of Arad0 has the entries 0 to 127.\n"},
  };
  // Whole answers are compared, so a change to the wording or to the rules around it fails here.
  for (const auto& [text, answer] : answers) EXPECT_EQ(command(text), answer) << text;

  const std::string legend = command("DumpAradTcam legend");
  EXPECT_THAT(legend, StartsWith("Legend : \nR : fwdType\n"));
  EXPECT_THAT(legend, EndsWith("H : Action Hit Indication\n\n"));
}

TEST_F(DumpTest, ANumberBeyondItsFieldIsRefusedNotWrapped) {
  start();
  policy("p", {marking("ipv4", "web", 1)});
  apply("Ethernet1", "p");
  // A real entry is taken on purpose: a number that wrapped would land on it and be answered like
  // a valid one. The hit is copied, as the result of the probe is gone after this statement.
  const Sim::Hit hit = *probe("Ethernet1", web4).hit(dbIpQos);
  const std::string fap = on();
  const auto qosEntry = [&](U64 bank, U64 offset) {
    return Mox::concat("ShowPlatformQosMapping bank ", bank, " entryOffset ", offset, fap);
  };
  // Shows that the unwrapped numbers are answered; without it the refusals below could have
  // another cause.
  ASSERT_THAT(command(qosEntry(hit.bank, hit.offset)), HasSubstr("classMap             : webipv4"));
  ASSERT_THAT(command(tcamCommand(12)), HasSubstr(" Bank 12 Type: "));

  const std::string noEntry = "Jericho0\nInvalid bank entry \n";
  const std::string invalid =
      std::string(80, '=') + "\nJericho0Invalid entry no. or FapId is null\n";
  const auto noBank = [&](const char* bank) {
    return Mox::concat(invalid, "Jericho0 has no bank ", bank, ": its banks are 0 to 15.\n");
  };
  const auto noEntryOf12 = [&](const char* entry) {
    return Mox::concat(invalid, "Bank 12 of Jericho0 has no entry ", entry,
                       ": its entries are 0 to 127.\n");
  };
  // The numbers exceed a field of 8, 16 or 32 bits by a value that does exist: bank 268 is 256 +
  // 12, and 4294967308 is 2^32 + 12. The entries 4294967296 and 4294967297 would wrap to 0 and 1.
  // The numbers of twenty digits do not even fit 64 bits.
  const std::pair<std::string, std::string> answers[] = {
      {qosEntry(hit.bank + 256, hit.offset), noEntry},
      {qosEntry(hit.bank + (1ull << 32), hit.offset), noEntry},
      {qosEntry(hit.bank, hit.offset + 65536), noEntry},
      {qosEntry(hit.bank, hit.offset + (1ull << 32)), noEntry},
      {"ShowPlatformQosMapping pmapName p pmapRuleIndex 4294967296" + fap,
       "RuleIndex::value < RuleIndex::min or > RuleIndex::invalid not allowed\n"},
      // Not read as the digits that it begins with.
      {"ShowPlatformQosMapping pmapName p pmapRuleIndex 0fapName:Jericho0",
       "pmapRuleIndex 0fapName:Jericho0 is not a whole number\n"},
      // Past the chip's last bank, not wrapped to bank 12.
      {"DumpAradTcam bank 268" + fap, noBank("268")},
      {"DumpAradTcam shadow bank 4294967308" + fap, noBank("4294967308")},
      {"DumpAradTcam bank 12 start 4294967296 end 4294967297" + fap, noEntryOf12("4294967296")},
      {"DumpAradTcam bank 12 start 0 end 4294967296" + fap, noEntryOf12("4294967296")},
      {"DumpAradTcam bank 12 start 99999999999999999999" + fap,
       noEntryOf12("99999999999999999999")},
      {"DumpAradTcam bank 12 start 0 end 99999999999999999999" + fap,
       noEntryOf12("99999999999999999999")},
      {Mox::concat("ShowPlatformQosMapping bank 99999999999999999999 entryOffset ", hit.offset,
                   fap),
       noEntry},
  };
  for (const auto& [text, answer] : answers) EXPECT_EQ(command(text), answer) << text;
}

// An Arad has 14 banks and the others 16; a bank past the last is refused, not taken for one that
// no database holds, and neither reads the chip nor clears its hits.
TEST_F(DumpTest, ABankPastTheChipsLastIsRefused) {
  boot({"arad", "jericho"});
  acl("ipv4", "web", R"([{"action":"permit","proto":6,"dstPort":80}])");
  bind("Ethernet1", "ipv4", "in", "web");
  bind("Ethernet9", "ipv4", "in", "web");
  // Leaves a hit on the first chip, the Arad, which the last check has to find again.
  lookup("Ethernet1", web4);
  const Json before = status();
  const std::vector<U32> memory = tcamMemory();

  const std::string invalid = "Invalid entry no. or FapId is null\n";
  const std::string rule80 = std::string(80, '=') + '\n';
  const std::string noEntry = "Invalid bank entry \n";
  const std::string notOwned = std::string(76, '=') + "\nQos feature does not own this entry\n";
  // The refusal repeats the bank as it was typed, so it is passed as text: "-1" and "3x" have to
  // come back unchanged.
  const auto noBank = [&](const std::string& fap, const char* bank, int last) {
    return Mox::concat(rule80, fap, invalid, fap, " has no bank ", bank, ": its banks are 0 to ",
                       last, ".\n");
  };
  const std::pair<std::string, std::string> answers[] = {
      {"DumpAradTcam bank 14 fapName:Arad0", noBank("Arad0", "14", 13)},
      {"DumpAradTcam bank 15 start 0 end 1 fapName:Arad0", noBank("Arad0", "15", 13)},
      {"DumpAradTcam bank 16 start 0 end 1 fapName:Jericho1", noBank("Jericho1", "16", 15)},
      {"DumpAradTcam bank 256 start 0 end 1 fapName:Jericho1", noBank("Jericho1", "256", 15)},
      {"DumpAradTcam shadow bank 99999999999 fapName:Arad0", noBank("Arad0", "99999999999", 13)},
      // Beyond the range of any whole number that the agent keeps
      {"DumpAradTcam bank 99999999999999999999 fapName:Arad0",
       noBank("Arad0", "99999999999999999999", 13)},
      {"DumpAradTcam bank -1 fapName:Arad0", noBank("Arad0", "-1", 13)},
      {"DumpAradTcam bank -99999999999999999999 start 0 fapName:Jericho1",
       noBank("Jericho1", "-99999999999999999999", 15)},
      // Banks of the chip that no database holds answer nothing, as a missing number does.
      {"DumpAradTcam bank 15 fapName:Jericho1", ""},
      {"DumpAradTcam bank 5 fapName:Arad0", ""},
      // A word that is no number is refused as it is written, also one that begins with digits.
      {"DumpAradTcam bank x fapName:Arad0", noBank("Arad0", "x", 13)},
      {"DumpAradTcam shadow bank 2fapName:Jericho1", noBank("Jericho1", "2fapName:Jericho1", 15)},
      {"DumpAradTcam bank 12 start 3x fapName:Jericho1",
       rule80 + "Jericho1" + invalid +
           "Bank 12 of Jericho1 has no entry 3x: its entries are 0 to 127.\n"},
      {"ShowPlatformQosMapping bank 14 entryOffset 0 fapName:Arad0", "Arad0\n" + noEntry},
      {"ShowPlatformQosMapping bank 16 entryOffset 0 fapName:Arad0", "Arad0\n" + noEntry},
      {"ShowPlatformQosMapping bank 13 entryOffset 0 fapName:Arad0", "Arad0\n" + notOwned},
      {"ShowPlatformQosMapping bank 15 entryOffset 127 fapName:Jericho1", "Jericho1\n" + notOwned},
  };
  for (const auto& [text, answer] : answers) EXPECT_EQ(command(text), answer) << text;

  EXPECT_EQ(status(), before);
  EXPECT_TRUE(tcamMemory() == memory);
  // This is the first dump of the bank that holds the hit, and it still shows it, so none of the
  // commands above cleared it.
  const auto rows = rowsOf(tcam(bankOf(dbIpPacl), "hits"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->second.at("H"), "1");
}

TEST_F(DumpTest, NoCommandHarmsTheAgent) {
  start({"arad", "jericho"});
  bind("Ethernet1", "ipv4", "in", "web");
  bind("Ethernet9", "ipv6", "in", "web");
  const auto descriptors = [] {
    // The iterator itself opens a descriptor, but it does so at every call, so two counts can
    // still be compared.
    return std::ranges::distance(std::filesystem::directory_iterator("/proc/self/fd"));
  };
  const std::vector<U32> before = tcamMemory();
  const auto open = descriptors();

  // The fixed seed gives the same thousand commands in each run, so a failure can be repeated.
  std::mt19937 random(9);
  const auto oneOf = [&](const std::vector<std::string>& words) {
    return words[random() % words.size()];
  };
  const std::vector<std::string> commandWords = {
      "DumpAradTcam",          "DumpAradTcam bank",      "DumpAradTcam shadow bank",
      "DumpAradAclInfo",       "ShowPlatformTcamDetail", "ShowPlatformAcl",
      "ShowPlatformTcamSum",   "ShowPlatformTcamSum ",   "ShowPlatformTcamEntryMgr",
      "ShowPlatformUdfSum",    "ShowPlatformUdfDetail",  "ShowPlatformMirroringAggAcl",
      "ShowPlatformQosMapping"};
  // Besides valid entries there are numbers past the end, negative ones, one beyond 32 bits, and
  // %s%n, which means something only where text is taken for a format.
  const std::vector<std::string> numbers =
      split("0 1 12 13 14 127 1024 2047 -1 -243 99999999999 %s%n", ' ');
  std::vector<std::string> options = split(
      "start end hits shadow ipkgv pmf profile qualifier-detail legend policer l4ops vsicfg opkgv "
      "raw all detail noHitClear bank entryOffset pmapName pmapRuleIndex Arad0",
      ' ');
  options.push_back(std::string(5000, 'x'));
  for (int i = 0; i < 1000; ++i) {
    std::string text = oneOf(commandWords);
    // Up to five words. The count runs down, and odd places take a number, so each option is
    // followed by one and forms such as "start 0 end 127" come about.
    for (U32 words = random() % 6; words > 0; --words) {
      text += ' ' + oneOf(words % 2 ? numbers : options);
    }
    // The chip is left out, present, or named by "Arad", which is no chip's full name. Answers are
    // ignored; the loop only has to get through.
    command(text + oneOf({"", " fapName:Arad0", " fapName:Jericho1", " fapName:Arad"}));
  }

  // A requester that has gone away.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  // The reading end is closed before the command is sent, so the agent's write fails. It still has
  // to close the other end, which the count of descriptors below would show.
  close(ends[0]);
  send(tcamCommand(12), ends[1]);
  settle();

  EXPECT_EQ(descriptors(), open);
  EXPECT_TRUE(tcamMemory() == before);
  verify();

  // Nor does a chip that has gone leave a request hanging.
  must(R"({"op":"chip","index":0,"present":false})");
  // The answers are not checked: the test passes this point if both commands return although their
  // chip is gone.
  tcam(12);
  table("l4ops");
}

TEST_F(DumpTest, TheDetailListsInterfacesAndBlocks) {
  start({"jericho", "arad"});
  vlan(10, {"Ethernet3"});
  vlan(20, {"Ethernet4", "Ethernet12"});
  must(R"({"op":"subIntf","intf":"Ethernet5.1"})");
  // Bound in the order 2, 1, while the report is to list Et1 before Et2.
  for (const char* intf : {"Ethernet2", "Ethernet1"}) bind(intf, "ipv6", "in", "dns");
  for (const char* intf : {"Vlan10", "Vlan20", "Ethernet5.1"}) bind(intf, "ipv4", "in", "web");
  policy("marks", {marking("ipv4", "web", 10)});
  apply("Ethernet6", "marks");

  const std::string heading = "  Bank Offset Entries\n";
  // Takes the place of a block from where a packet hits. That is the block's start only if the
  // packet matches its first entry, so callers have to choose the packet accordingly. An IPv6
  // block shows its two banks, such as " 2, 3".
  const auto blockAt = [&](const std::string& intf, const char* packet, Database db, U32 entries) {
    const auto hit = *probe(intf, packet).hit(db);
    const std::string bank = db == dbIp6Pacl ? Mox::format("%2d,%2d", hit.bank, hit.bank + 1)
                                             : Mox::format("%5d", hit.bank);
    return heading + Mox::format(" %s %6d %7d\n", bank, hit.offset, entries);
  };
  const std::string vlanRule = "\n  -------------------\n  Fap: Jericho0\n";
  // A VLAN gets a block of its own on each chip where it has members: Vlan20 is on both through
  // Ethernet4 and Ethernet12, Vlan10 only on the first. The sub-interface has the same ACL but is
  // listed separately as shared. The policy map comes after the ACLs.
  EXPECT_THAT(
      command("ShowPlatformTcamDetail"),
      StartsWith(Mox::concat(
          "ipv6 access-list dns (PACL, 1 rules, 4 entries, direction in, state success)\n",
          "  Fap: Jericho0, Shared: true, Interfaces: Et1, Et2\n",
          blockAt("Ethernet1", dns6, dbIp6Pacl, 4),
          "\nip access-list web (RACL, 1 rules, 3 entries, direction in, state success)\n",
          "  Shared : false\n", "\n  Interface: Vlan0010", vlanRule,
          blockAt("Vlan10", web4, dbIpRacl, 3), "\n  Interface: Vlan0020", vlanRule,
          blockAt("Vlan20", web4, dbIpRacl, 3), "  Fap: Arad1\n", heading,
          "     0      0       3\n",
          "\nip access-list web (Shared RACL, 1 rules, 3 entries, direction in, state success)\n",
          "  Fap: Jericho0, Shared: true, Interfaces: Et5.1\n",
          blockAt("Ethernet5.1", web4, dbIpSubIntfAcl, 3), "ip policy-map marks")));
}

TEST_F(DumpTest, AFapWithoutAclNumbersHidesNoOther) {
  // With 30 ports to a chip, Ethernet30 is the last of the first chip and Ethernet31 the first of
  // the second.
  start({"jericho", "jericho"}, 30);
  // The 29 ACLs on the first chip leave no number there for a thirtieth, so "web" fails on
  // Ethernet30 but still fits on the second chip.
  for (U32 number = 1; number <= 29; ++number) {
    acl("ipv4", "filler" + std::to_string(number), R"([{"action":"permit"}])");
    bind(port(number), "ipv4", "in", "filler" + std::to_string(number));
  }
  bind("Ethernet31", "ipv4", "in", "web");
  submit(bindRequest("Ethernet30", "ipv4", "in", "web"));
  settle();

  std::string report = command("ShowPlatformTcamDetail");
  // Drops the fillers, which are on Jericho0 and would defeat the last check. If "web" were
  // missing, the whole report would go and the next check would fail.
  report.erase(0, report.find("ip access-list web"));
  // The failure on one chip sets the state of the ACL as a whole, yet the chip that does hold it
  // is still listed.
  EXPECT_THAT(report,
              HasSubstr("state failure)\n  Fap: Jericho1, Shared: true, Interfaces: Et31\n"));
  EXPECT_THAT(report, Not(HasSubstr("Jericho0")));
}

}  // namespace

TEST_F(DumpTest, AQosMapOnAnSviShowsTheSviAndItsBlocks) {
  start({"arad"});
  vlan(10, {"Ethernet6"});
  policy("svimap", {marking("ipv4", "web", 12)});
  apply("Vlan10", "svimap");
  // The result is kept in a variable because hit points into it and is used until the end of the
  // test.
  const Sim::Result marked = probe("Vlan10", web4);
  const auto* hit = marked.hit(dbIpQos);
  ASSERT_TRUE(hit);
  // Makes sure that the entry found is the one that marks, before its place is compared with the
  // report.
  ASSERT_EQ(dscp("Vlan10", web4), 12);

  std::string report = command("ShowPlatformTcamDetail");
  report.erase(0, report.find("ip policy-map svimap"));
  // The block is expected to start at the offset that the packet hit, so the packet has to match
  // the first of its two entries.
  EXPECT_THAT(report, StartsWith(Mox::concat(
                          "ip policy-map svimapkeyTypePolicyIdSvi (2 entries, direction in, ",
                          "state success)\n  Fap: Arad0, Shared: true, Interfaces: Vl10\n",
                          "  Bank Offset Entries\n",
                          Mox::format(" %5d %6d %7d\n", hit->bank, hit->offset, 2))));
}
