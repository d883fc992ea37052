// The traps of labelled packets. They have no switch.

#include "model/Constants.h"
#include "sysace/SystemAceRows.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclSystemAce");

using namespace SystemAceRows;

namespace {

constexpr KeyMatch ttl0Or1{Q::mplsTtl, 0, 0xFE};
/// The label lookup has decided on a pop.
constexpr KeyMatch popped{Q::eei, 0x800000, 0xF00000};

// What lies under the label, as the parser reports it and as the action declares it.
constexpr KeyMatch overIpv4{Q::parserFwdCode, 0x15};
constexpr KeyMatch overIpv6{Q::parserFwdCode, 0x1D};
constexpr FieldValue ipv4Encap{A::fwdHdrEncap, 3};
constexpr FieldValue ipv6Encap{A::fwdHdrEncap, 1};

// The in-LIF profiles of the tap ports that pop labels.
constexpr U16 tapAggIpv4InLif = 1;
constexpr U16 tapAggIpv6InLif = 2;

Mox::Ptr<TcamHwAction> trapAction(U32 strength, U32 trap) {
  return TcamHwAction::createTrapSnoopAction(dbMplsSystem, strength, trap, 0, 0, false);
}

/// Weaker than the other system traps and than an ACL's drop.
Mox::Ptr<TcamHwAction> weakTrap(U32 trap, std::optional<FieldValue> also = {}) {
  auto action = trapAction(TcamHwActionConstants::sysaclMplsTrapStrength, trap);
  if (also) action->fieldIs(also->field, also->value);
  return action;
}

}  // namespace

void AradSystemAceSm::doProgramMplsTtl01TrapAce(const Fapmask& fapmask) {
  TRACE(8, " fapmask=", fapmask);
  constexpr FieldValue vsiOverride{A::vsiOverride, 1};
  write(fapmask & normalFapMask(), true,
        {mplsTtl01AceNo, {dbMplsSystem, {ttl0Or1}, weakTrap(Trap::mplsTtl, vsiOverride)}});
}

void AradSystemAceSm::doProgramMplsIngressPopAce(const Fapmask& fapmask) {
  TRACE(8, " fapmask=", fapmask);
  const Row rows[] = {
      {mplsIngressPopIpv4AceNo,
       {dbMplsSystem, {popped, overIpv4}, weakTrap(Trap::mplsPopIpv4, ipv4Encap)}},
      {mplsIngressPopIpv6AceNo,
       {dbMplsSystem, {popped, overIpv6}, weakTrap(Trap::mplsPopIpv6, ipv6Encap)}},
      {mplsIngressPopMplsAceNo, {dbMplsSystem, {popped}, weakTrap(Trap::mplsPopMpls)}},
  };
  for (const Row& row : rows) write(fapmask & normalFapMask(), true, row);
}

void AradSystemAceSm::doProgramTapAggMplsPopAce(const Fapmask& fapmask) {
  TRACE(8, " fapmask=", fapmask);
  ASSERT(initialized());
  const Fapmask faps = fapmask & tapAggFapMask();
  if (faps.empty()) return;
  const bool valid = kytHwStatus()->operationalMode() == Kyt::HwOperationalMode::tapAgg;
  doProgramTapAggMplsPopInLifAce(faps, tapAggMplsPopIp4AceNo, tapAggIpv4InLif,
                                 Trap::tapAggMplsPopIpv4, valid);
  doProgramTapAggMplsPopInLifAce(faps, tapAggMplsPopIp6AceNo, tapAggIpv6InLif,
                                 Trap::tapAggMplsPopIpv6, valid);
}

void AradSystemAceSm::doProgramTapAggMplsPopInLifAce(const Fapmask& fapmask,
                                                     SystemAceEntryNo entryNo, U16 inlif, U8 trap,
                                                     bool enable) {
  write(fapmask, enable,
        {entryNo,
         {dbMplsSystem,
          {{Q::inLifProfile, inlif, 0xF}},
          trapAction(TcamHwActionConstants::sysaclTrapStrength, trap)}});
}

}  // namespace Hardware::Vorn::AradAcl
