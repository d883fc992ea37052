// The ACLs' records as a table, with the ports that select each ACL.

#include "common/AradAclCommonData.h"
#include "mox/Registry.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"

// Builds a text table of the ACL records in the shadow and traces it in one piece. For each record
// in use, recordLines writes a heading line and then asks fapLines for each FAP of the system.
// That in turn scans the FAP's front ports for those whose key variable carries the record's ACL
// number.
TRACE_FACILITY("VornAcl");

namespace Hardware::Vorn::AradAcl {
namespace {

const Mox::OperationRegistration printOperation("printAclInfo", &AradAclCommonData::printAclInfo);

/// The dump names a port by the interface that is so many FAP ports further on.
constexpr U32 portNameSkew = 2;

bool isIngress(const AclInfo& record) {
  return record.direction == Mox::number(Acl::AclDirection::in);
}

// The key variable has separate ACL numbers for IPv4, IPv6 and MAC, and types other than the two
// IP ones are looked up as MAC.
PortKeyGenVarType numberField(const AclInfo& record) {
  if (record.type == AclTypes::ipType) return PortKeyGenVarType::ip;
  return record.type == AclTypes::ipv6Type ? PortKeyGenVarType::ipv6 : PortKeyGenVarType::mac;
}

std::string fapLines(const AradAclCommonData& aacd, const AclInfo& record, U16 fap) {
  const U8 state = Mox::number(record.aclState[fap]);
  // A VLAN record past its initial state is shown with its VLAN id in place of an ACL number, and
  // no ports are listed.
  if (record.vlanId != 0 && record.aclState[fap] != aclinfo_init) {
    return Mox::format("      %15s %4d %8d       %d\n", "fap", fap, state, record.vlanId);
  }
  const U8 aclNum = isIngress(record) ? record.ipkgv[fap] : record.opkgv[fap];
  // Number 0 means that the record has no ACL number on this FAP, so the FAP is left out.
  if (aclNum == 0) return {};

  const HwShadow& shadow = *aacd.hwShadow();
  std::string text = Mox::format("      %15s %4d %8d       0x%-8x\n", "fap", fap, state, aclNum);
  for (U32 port = 0; port < ShadowFormat::frontPorts; ++port) {
    const PortKeyGenVar var{isIngress(record) ? shadow.ipkgv(fap, port)
                                              : shadow.egressPmfData(fap, port)};
    if (var.portAclNum(numberField(record)) != aclNum) continue;
    text += Mox::format("      %20s   0x%-8llx\n",
                        aacd.fapPortInfo({fap, port + portNameSkew}).shortName(), var.value);
  }
  return text;
}

std::string recordLines(const AradAclCommonData& aacd, U32 index) {
  const HwShadow& shadow = *aacd.hwShadow();
  const AclInfo& record = *shadow.aclInfoPtr(index);
  // A unique id of 0 marks a slot that is not in use.
  if (record.uniqueId == 0) return {};

  std::string text =
      Mox::format("%04d  %20s     %14s    0x%x\n", index, std::string_view(record.name),
                  isIngress(record) ? "in" : "out", record.l4OpsBitMap);
  for (U16 fap = 0; fap < shadow.maxFapsInSystem(); ++fap) text += fapLines(aacd, record, fap);
  return text;
}

}  // namespace

void AradAclCommonData::printAclInfo(U16 index) const {
  constexpr auto heading = "\n%5s %20s %8s   %6s   %9s";
  std::string text = Mox::format(heading, "Index", "Name", "aclState/", "in/out/", "l4OpsBits") +
                     Mox::format(heading, "", "", "pkgv", "portAclNo", "") + "\n";

  // Index 0 asks for all records up to the last ACL, any other for that record and the next: 5
  // prints 5 and 6. The loop also stops at maxAclInfos, so a large index prints only the headings
  // and the totals.
  const U32 last = index == 0 ? hwShadow_->lastAcl() : index + 1u;
  for (U32 i = index; i <= last && i < ShadowFormat::maxAclInfos; ++i) {
    if (i == 0) {
      TRACE(3, " Since this is reserved for v6EgrPAcl(non-shared), not printing for index = 0.");
    } else {
      text += recordLines(*this, i);
    }
  }
  text += Mox::format("\n%s 0x%x %s %d %s %d", "Magic", hwShadow_->magic(),
                      "numAcls:", hwShadow_->numAcls(), "lastAcl:", hwShadow_->lastAcl());
  TRACE(0, "\n", text);
}

}  // namespace Hardware::Vorn::AradAcl
