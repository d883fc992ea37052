/*
 * Tells in text what the FAPs hold for one ACL. `printInfoHelper` builds a short-lived `AclReport`
 * on the caller's objects and picks one of three forms, for shared ACLs, router ACLs of one VLAN,
 * and the rest. A form writes a header, then for the FAPs it shows a line and a table of blocks.
 * All text passes through `write`, which chooses between socket and trace. Only the key that the
 * caller lends for the VLAN form carries over from one ACL to the next.
 */
#include "diag/AclReport.h"

#include <set>

#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/EntryRequest.h"
#include "runtime/Posix.h"
#include "trace/Trace.h"
#include "vorn/Status.h"

TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

// The trace levels of the lines.
constexpr int summaryLevel = 0;
// The levels count only in the trace; a socket gets the lines of both.
constexpr int detailLevel = 5;

// The label goes before the first name only, so that an empty set adds nothing to the FAP's line.
std::string interfaceList(const std::set<Wevin::IntfId>& intfs) {
  std::string text;
  for (Wevin::IntfId intf : intfs) {
    text += (text.empty() ? ", Interfaces: " : ", ") + intf.shortName();
  }
  return text;
}

class AclReport {
 public:
  AclReport(const Status& status, const AradAclData& aad, bool first, bool toSocket, U32 socket)
      : status_(status), aad_(aad), first_(first), toSocket_(toSocket), socket_(socket) {}

  void writePortForm() const {
    write(summaryLevel, header() + ")");
    const bool bankPairs = isIpv6() && aad_.feature() != featurePdp;
    for (const auto& [fapId, fap] : aad_.fapInfo()) {
      // A policy map bound to an SVI selects its entries by policy id, and holds them on the FAP.
      std::set<Wevin::IntfId> intfs;
      // A loop protect ACL skips the collecting, so its FAPs are listed although the set is empty.
      if (!aad_.isLoopProtect()) {
        for (const auto& [portId, port] : fap->intfInfo()) intfs.insert(port->intf());
        for (const auto& [svi, sviInfo] : fap->sviInfo()) intfs.insert(svi);
        // The FAP had no ACL number left.
        if (intfs.empty()) continue;
      }
      writeFap(fapId, intfs);
      // A shared ACL has one reply for the whole FAP. Otherwise each port has its own, and only
      // the SVIs use the FAP's.
      if (aad_.shared()) {
        writeSharedBlocks(*fap, bankPairs);
        continue;
      }
      for (const auto& [portId, port] : fap->intfInfo()) {
        if (port->rep()) writeBlocks(*port->rep(), bankPairs);
      }
      if (!fap->sviInfo().empty() && fap->rep()) writeBlocks(*fap->rep(), bankPairs);
    }
  }

  void writeSharedForm() const {
    const std::string label =
        aad_.egressIpSharedRacl() ? Mox::concat(", Acl Label ", aad_.ipv4EgAclLabel()) : "";
    write(summaryLevel, header() + label + ")");
    for (const auto& [fapId, fap] : aad_.fapInfo()) {
      const std::vector<Wevin::IntfId> svis = fap->sviInfo().keys();
      writeFap(fapId, {svis.begin(), svis.end()});
      writeSharedBlocks(*fap, isIpv6());
    }
  }

  void writeVlanForm(Kyt::AclKey* prevAclKey) const {
    // The VLAN is blanked out of the copy, so the instances for VLANs 10 and 20 compare equal and
    // the second gets no header. The exchange stores the new key even when it differs, ready for
    // the next call. With a null `prevAclKey` each instance writes its header.
    Kyt::AclKey key = aad_.key();
    key.name = aad_.name();
    key.vlanId = Kyt::AclVlanIdOrNone::none;
    if (!prevAclKey || std::exchange(*prevAclKey, key) != key) {
      write(detailLevel, header() + ")\n  Shared : " + sharedText());
    }

    // The first FAP with entries takes this heading and leaves an empty string for the later ones.
    // If no FAP has entries, the heading is never written.
    std::string vlanBlock =
        Mox::format("\n  Interface: Vlan%04d\n  -------------------\n", aad_.vlanId());
    for (const auto& [fapId, fap] : aad_.fapInfo()) {
      if (!fap->rep() || fap->rep()->nofEntries() == 0) continue;
      write(detailLevel, std::exchange(vlanBlock, "") + "  Fap: " + status_.fapName(fapId));
      writeTableHeader();
      writeBlocks(*fap->rep(), isIpv6());
    }
  }

 private:
  bool isIpv6() const { return aad_.type() == Acl::ipv6; }
  const char* sharedText() const { return aad_.shared() ? "true" : "false"; }

  const char* ownerWord() const {
    switch (aad_.feature()) {
      case featureAcl:
        return " access-list ";
      case featureQos:
      case featurePdp:
        return " policy-map ";
      case featureTapAgg:
        return " tapagg ";
      default:
        return "";
    }
  }

  std::string sharingPrefix() const {
    if (aad_.feature() != featureAcl) return {};
    return Mox::concat(aad_.isSharedRacl() || aad_.egressIp6SharedPacl() ? "Shared " : "",
                       aad_.isRacl() ? "RACL, " : "PACL, ", aad_.numAclRules(), " rules, ");
  }

  /// Up to the closing bracket.
  std::string header() const {
    return Mox::concat(first_ ? "" : "\n", aad_.type(), ownerWord(), aad_.name(), " (",
                       sharingPrefix(), aad_.nofRules(), " entries, direction ",
                       aad_.key().direction, ", state ", aad_.aclProcessed());
  }

  void writeFap(FapId fapId, const std::set<Wevin::IntfId>& intfs) const {
    write(summaryLevel, Mox::concat("  Fap: ", status_.fapName(fapId), ", Shared: ", sharedText(),
                                    interfaceList(intfs)));
    writeTableHeader();
  }

  void writeTableHeader() const {
    write(detailLevel, Mox::format(" %5s %6s %7s", "Bank", "Offset", "Entries"));
  }

  void writeSharedBlocks(const FapInfo& fap, bool bankPairs) const {
    if (!fap.rep()) return write(detailLevel, " No Bank Allocated");
    writeBlocks(*fap.rep(), bankPairs);
  }

  void writeBlocks(const Reply& reply, bool bankPairs) const {
    if (!reply.entries()) return;
    for (const auto& [key, block] : reply.entries()->entry()) {
      const U8 bank = block->bankNo();
      // Both forms are six characters wide, which keeps the offsets under their heading. A pair is
      // named by its first bank: 4 is shown as 4 and 5.
      const std::string banks =
          bankPairs ? Mox::format(" %2d,%2d", bank, bank + 1) : Mox::format(" %5d", bank);
      write(detailLevel, banks + Mox::format(" %6d %7d", block->offset(), block->nofEntries()));
    }
  }

  void write(int level, const std::string& line) const {
    if (toSocket_) {
      Runtime::writeAll(static_cast<int>(socket_), line + '\n');
    } else {
      TRACE(level, " ", line);
    }
  }

  // Borrowed, so the report must not outlive the objects it was built on.
  const Status& status_;
  const AradAclData& aad_;
  const bool first_;
  const bool toSocket_;
  const U32 socket_;
};

}  // namespace

void printInfoHelper(const Mox::Ptr<const AradAclCommonData>& aacd,
                     const Mox::Ptr<const AradAclData>& aad, Kyt::AclKey* prevAclKey, bool first,
                     bool toSocket, U32 socket) {
  const AclReport report(*aacd->hwVornStatus(), *aad, first, toSocket, socket);
  // This test comes first, so an ACL that is both shared and a router ACL takes the shared form
  // and leaves `prevAclKey` as it was.
  if (aad->isSharedRacl() || aad->egressIp6SharedPacl()) {
    report.writeSharedForm();
  } else if (aad->isRacl()) {
    report.writeVlanForm(prevAclKey);
  } else {
    report.writePortForm();
  }
}

}  // namespace Hardware::Vorn::AradAcl
