/*
 * Builds the messages that write one entry of a port, VSI or L4 table. Each record reports the
 * words its message takes, and its fillSchanCmdlet puts the request and the entry's fields into
 * the message. The in-port and PMF records take from the shadow, when they are made, what the
 * entry holds besides the new value, so the shadow must be current by then. The egress record
 * fixes its closed and blocked states early too, but reads its mapping only when the message is
 * filled. The egress and VSI encoders work on a plain entry buffer, so they do not depend on a
 * message.
 */
#include "chip/cmdring/PortCmds.h"

#include <algorithm>

#include "chip/tables/Tables.h"
#include "common/AradAclCommonData.h"
#include "compile/TcamHwEntry.h"
#include "shadow/HwShadow.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclCmdRing");

using Mox::Hex;
using SchanAccel::schan_xmsg_user_;

namespace {

/// Starts the message that writes entry `index`, and returns the view of its data.
template <class Table>
Table startWrite(schan_xmsg_user_* msg, ChipType chipType, U32 index) {
  Table entry(chipType);
  // The request for the entry is set up here, before a caller sets fields through the returned
  // view.
  schanCmdFill(entry, msg, SchanAccel::Opcode::write, index, 0, chipType);
  return entry;
}

}  // namespace

// The shadow may put the key of a closed port in place of value, so value_ can differ from the
// argument. The state of the mask's first FAP alone decides this, whatever other FAPs are in the
// mask.
InPortKeyWriteCmd::InPortKeyWriteCmd(const SchanAccel::Fapmask& fapmaskIn,
                                     const Mox::Ptr<const Status>& vornStatus, U8 fapPortId,
                                     U64 value, const Mox::Ptr<const HwShadow>& hwShadow)
    : AradAclSchanCmd(fapmaskIn, vornStatus),
      fapPortId_(fapPortId),
      value_(hwShadow->closedOrOpen(fapmaskIn.nextFapId(), fapPortId, value)),
      pmfProfile_(hwShadow->pmfProfile(fapmaskIn.nextFapId(), fapPortId)) {}

U32 InPortKeyWriteCmd::vorn_dwc_write(ChipType chipType) const {
  return requestWords + IhbInPortKeyGenVarTable::width(chipType);
}

void InPortKeyWriteCmd::fillSchanCmdlet(schan_xmsg_user_* msg, ChipType chipType, U8) const {
  if (isAradGeneration(chipType)) {
    startWrite<IhbInPortKeyGenVarTable>(msg, chipType, fapPortId_).inPortKeyGenVarIs(value_);
    TRACE(8, " Writing Data: ", Hex{value_},
          " in IN_PORT_KEY_GEN_VAR at address: ", Hex{msg->address()});
    return;
  }
  // The write carries the whole entry, so the profile from the shadow goes in beside the key;
  // without it, setting the key would lose the port's profile.
  auto entry = startWrite<IhbPinfoPmfTable>(msg, chipType, fapPortId_);
  entry.keyGenVarIs(value_);
  entry.mappedPpPortIs(fapPortId_);
  entry.programSelectionProfileIs(pmfProfile_);
  TRACE(8, " Writing ipkgv: ", Hex{value_}, " pmfProfile: ", pmfProfile_,
        " in IHB_PINFO_PMF at address: ", Hex{msg->address()});
}

// The limit leaves nullFapPortId itself out of range. offset_ is checked before the shadow is
// asked for the key, because members are initialised in the order of their declaration, not of
// this list.
PmfProfileCmd::PmfProfileCmd(const SchanAccel::Fapmask& fapmaskIn,
                             const Mox::Ptr<const Status>& vornStatus, U8 pmfProfile, U16 offset,
                             const Mox::Ptr<const HwShadow>& hwShadow)
    : AradAclSchanCmd(fapmaskIn, vornStatus),
      pmfProfile_(pmfProfile),
      offset_(checkedField("PmfProfileCmd::offset", offset, nullFapPortId - 1)),
      ipkgv_(hwShadow->ipkgv(fapmaskIn.nextFapId(), offset)) {}

U32 PmfProfileCmd::vorn_dwc_write(ChipType chipType) const {
  return requestWords + IhbPinfoPmfTable::width(chipType);
}

void PmfProfileCmd::fillSchanCmdlet(schan_xmsg_user_* msg, ChipType chipType, U8) const {
  auto entry = startWrite<IhbPinfoPmfTable>(msg, chipType, offset_);
  entry.programSelectionProfileIs(pmfProfile_);
  // On Arad the key-generation variable lies in a table of its own, so ipkgv_ goes unused. On
  // later chips it shares this entry and has to be written again, or a new profile would wipe the
  // port's key.
  if (isAradGeneration(chipType)) {
    TRACE(8, " pmf:", entry.programSelectionProfile());
    return;
  }
  entry.keyGenVarIs(ipkgv_);
  TRACE(8, " ipkgv:", entry.keyGenVar(), " pmf:", entry.programSelectionProfile(),
        " mappedPpPort:", entry.mappedPpPort());
}

U32 PtcProfileCmd::vorn_dwc_write(ChipType chipType) const {
  return requestWords + IhbPtcInfoPmfTable::width(chipType);
}

void PtcProfileCmd::fillSchanCmdlet(schan_xmsg_user_* msg, ChipType chipType, U8) const {
  startWrite<IhbPtcInfoPmfTable>(msg, chipType, fapPortId_).programSelectionProfileIs(ptcProfile_);
  TRACE(8, " Address : ", Hex{msg->address()}, " Profile : ", ptcProfile_);
}

// aacd must not be null, but its shadow may be, and the port then counts as open. Both states are
// those of the mask's first FAP and stay fixed, while intfMap_ is kept and asked again when the
// message is filled.
OutPortKeyWriteCmd::OutPortKeyWriteCmd(const SchanAccel::Fapmask& fapmaskIn,
                                       const Mox::Ptr<const Status>& vornStatus, U8 fapPortId,
                                       const Mox::Ptr<const IntfMapping>& intfMap,
                                       const Mox::Ptr<const AradAclCommonData>& aacd)
    : AradAclSchanCmd(fapmaskIn, vornStatus),
      fapPortId_(fapPortId),
      intfMap_(intfMap),
      aacd_(aacd),
      closed_(aacd->hwShadow() && aacd->hwShadow()->portClosed(fapmaskIn.nextFapId(), fapPortId,
                                                               Acl::AclDirection::out)),
      routedBlocked_(aacd->routedOutBlocked(fapmaskIn.nextFapId(), fapPortId)) {
  // The ring may fill the record after the port has opened again: the closed key is taken now, as
  // the in-port key's is.
  if (closed_) {
    // A missing mapping counts as key 0. If the mapping changes before the fill, the closed port
    // still gets this key, but the new MTU and filters.
    closedKey_ = aacd->hwShadow()->closedOrOpen(fapmaskIn.nextFapId(), fapPortId,
                                                intfMap ? intfMap->outPortKeyGenVar().value : 0,
                                                Acl::AclDirection::out);
  }
}

U32 OutPortKeyWriteCmd::dwc_write() const { return requestWords + EgqPpPpctTable::width(anyChip); }

void OutPortKeyWriteCmd::fillSchanCmdlet(schan_xmsg_user_* msg, ChipType chipType, U8) const {
  // The returned view is not needed: doProgramEgqPpPpct lays its own over the same data.
  startWrite<EgqPpPpctTable>(msg, chipType, fapPortId_);
  PortKeyGenVar variable = intfMap_ ? intfMap_->outPortKeyGenVar() : PortKeyGenVar();
  // The closed key goes in before the test for number 0, so that the test sees the number of the
  // key that will be written. Only the value is replaced; the MTU stays as it was.
  if (closed_) variable.value = closedKey_;
  // A port that is blocked outright keeps the drop number.
  if (routedBlocked_ && variable.portAclNum(PortKeyGenVarType::egPmfData) == 0) {
    variable.portAclNumIs(PortKeyGenVarType::egPmfData, TcamHwEntry::routedDropPortAclNum);
  }
  U32* data = msg->data();
  // The entry takes just the low 32 bits of the key. The null tests come first in both filter
  // arguments, so a missing mapping is not dereferenced.
  doProgramEgqPpPpct(data, chipType, variable.mtu, static_cast<U32>(variable.value),
                     !intfMap_ || intfMap_->sameIntfFilterPorts(),
                     !intfMap_ || intfMap_->unicastSameIntfFilter(),
                     aacd_->egqCounterCompensation());
  TRACE(8, " Writing Data: ", Mox::format("%08x %08x %08x ", data[2], data[1], data[0]),
        "in EGQ_PP_PPCT at address: ", Hex{msg->address()});
}

void doProgramEgqPpPpct(U32* entry, ChipType chipType, U32 mtu, U32 pmfData, bool multicastFilter,
                        bool unicastFilter, S32 counterCompensation) {
  constexpr U8 egressPortCounterProfile = 4;
  // The view lies directly on the caller's words. They must cover the chip's full width and hold
  // defined values beforehand, as nothing here clears them.
  EgqPpPpctTable port(chipType, reinterpret_cast<U8*>(entry),
                      EgqPpPpctTable::width(chipType) * sizeof(U32));
  if (hasJerichoBehaviour(chipType)) port.enableTmCounterPtrIs(1);
  port.mtuIs(mtu);
  port.pmfDataIs(pmfData);
  port.enableMulticastSameInterfaceFiltersIs(multicastFilter);
  port.enableUnicastSameInterfaceFilterIs(unicastFilter);
  // The compensation is signed, and its hardware form depends on the length of the field, which
  // the view gives for this chip.
  port.counterCompensationIs(
      CrpsCounters::counterCompensationHwValue(counterCompensation, port.counterCompensationLen()));
  port.counterProfileIs(egressPortCounterProfile);
}

U32 L4opsCmd::dwc_write() const { return requestWords + IhbL4OpsTable::width(anyChip); }

void L4opsCmd::fillSchanCmdlet(schan_xmsg_user_* msg, ChipType chipType, U8) const {
  // Both port ranges share one row, so all four limits are set together; a record cannot change
  // one range and keep the other.
  auto row = startWrite<IhbL4OpsTable>(msg, chipType, l4EntryNum_);
  row.sourcePortMinIs(value_.srcMin);
  row.sourcePortMaxIs(value_.srcMax);
  row.destinationPortMinIs(value_.dstMin);
  row.destinationPortMaxIs(value_.dstMax);
  TRACE(8, " Writing Data: ", Hex{row.getAllFields()},
        " in L_4_OPS at address: ", Hex{msg->address()});
}

VsiProfileCmd::VsiProfileCmd(const SchanAccel::Fapmask& fapmaskIn,
                             const Mox::Ptr<const Status>& vornStatus, VsiProfile profile,
                             U16 offset)
    : AradAclSchanCmd(fapmaskIn, vornStatus),
      profile_(profile),
      offset_(checkedField("VsiProfileCmd::offset", offset, ShadowFormat::vlans - 1)) {}

U32 VsiProfileCmd::dwc_write() const { return requestWords + IhpVsiLowCfg2Table::width(anyChip); }

void VsiProfileCmd::fillSchanCmdlet(schan_xmsg_user_* msg, ChipType chipType, U8) const {
  startWrite<IhpVsiLowCfg2Table>(msg, chipType, offset_);
  encode(reinterpret_cast<U8*>(msg->data()), chipType, profile_, offset_);
}

void VsiProfileCmd::encode(U8* entry, ChipType chipType, VsiProfile profile, U16 vsi) {
  // The entry is written whole, so it repeats how the VSI floods and learns.
  constexpr U32 aradFloodGroups = 0x50000;
  constexpr U32 jerichoFloodGroups = 0x40000;
  constexpr U8 fidIsVsi = 7;

  const U16 bytes = IhpVsiLowCfg2Table::width(chipType) * sizeof(U32);
  // Clearing comes before the setters, so a field that is not set below is written as 0, whatever
  // the buffer held.
  std::fill_n(entry, bytes, 0);
  IhpVsiLowCfg2Table view(chipType, entry, bytes);
  view.profileIs(profile);
  // The flood constants have their low 16 bits clear, so the OR keeps vsi intact: VSI 100 gives
  // 0x40064 with Jericho behaviour and 0x50064 otherwise.
  view.daNotFoundDestinationIs(
      vsi | (hasJerichoBehaviour(chipType) ? jerichoFloodGroups : aradFloodGroups));
  view.fidClassIs(fidIsVsi);
}

}  // namespace Hardware::Vorn::AradAcl
