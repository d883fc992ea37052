#pragma once

// The chip tables that the agent writes. Their numbers are in Layouts.cpp.

#include "chip/tables/ChipTable.h"

namespace Hardware {

namespace Layouts {
extern const TableLayout tcamAction, tcamActionHit, tcamBankCommand, egressPort, inPortKeyGenVar,
    pinfoPmf, ptcInfoPmf, l4Ops, vsiLowCfg2, meterProfileFormat1, meterProfileRaw,
    meterProfileSelection;
}

/// The action words of the TCAM. Variant 0 is the 24 large action banks, as array elements; each
/// small bank is the variant of its own number.
struct IhbTcamActionTable : TableView<Layouts::tcamAction, U32> {
  CHIP_TABLE(U32);
  CHIP_FIELD(U32, action, Action);
  CHIP_FIELD(U8, parity, Parity);
};

/// The hit bits of the TCAM actions, eight to an entry, with the variants of the action table.
struct IhbTcamActionHitTable : TableView<Layouts::tcamActionHit, U32> {
  CHIP_TABLE(U32);
  CHIP_FIELD(U8, hit, Hit);
};

/// The command that writes, reads or compares one line of a TCAM bank.
struct IhbTcamBankCommandTable : TableView<Layouts::tcamBankCommand, Raw256> {
  CHIP_TABLE(Raw256);
  CHIP_FIELD(U8, tcamCpuCmdWr, TcamCpuCmdWr);
  CHIP_FIELD(U8, tcamCpuCmdRd, TcamCpuCmdRd);
  CHIP_FIELD(U8, tcamCpuCmdCmp, TcamCpuCmdCmp);
  CHIP_FIELD(Raw256, tcamCpuCmdDi, TcamCpuCmdDi);
  CHIP_FIELD(U8, tcamCpuCmdValid, TcamCpuCmdValid);
  CHIP_FIELD(U16, tcamCpuCmdReserved, TcamCpuCmdReserved);
};

/// A port's egress configuration. `pmfData` holds its out-port key-generation variable.
struct EgqPpPpctTable : TableView<Layouts::egressPort, Raw128> {
  CHIP_TABLE(Raw128);
  CHIP_FIELD(U8, pvlanPortType, PvlanPortType);
  CHIP_FIELD(U8, unknownBcDaActionFilter, UnknownBcDaActionFilter);
  CHIP_FIELD(U8, unknownMcDaActionFilter, UnknownMcDaActionFilter);
  CHIP_FIELD(U8, unknownUcDaActionFilter, UnknownUcDaActionFilter);
  CHIP_FIELD(U8, acceptableFrameTypeProfile, AcceptableFrameTypeProfile);
  CHIP_FIELD(U8, egressVsiFilteringEnable, EgressVsiFilteringEnable);
  CHIP_FIELD(U8, disableFiltering, DisableFiltering);
  CHIP_FIELD(U8, portIsPbp, PortIsPbp);
  CHIP_FIELD(U8, pmfProfile, PmfProfile);
  CHIP_FIELD(U8, orientation, Orientation);
  CHIP_FIELD(U16, mtu, Mtu);
  CHIP_FIELD(U32, pmfData, PmfData);
  CHIP_FIELD(U8, reserved, Reserved);
  CHIP_FIELD(U8, enableMulticastSameInterfaceFilters, EnableMulticastSameInterfaceFilters);
  CHIP_FIELD(U8, enableSameInterfaceFiltersPorts, EnableSameInterfaceFiltersPorts);
  CHIP_FIELD(U8, enableUnicastSameInterfaceFilter, EnableUnicastSameInterfaceFilter);
  CHIP_FIELD(U8, counterProfile, CounterProfile);
  CHIP_FIELD(U8, counterCompensation, CounterCompensation);
  CHIP_FIELD(U8, enableTmCounterPtr, EnableTmCounterPtr);
  CHIP_FIELD(U8, parity, Parity);
};

/// A port's in-port key-generation variable. After Arad it is the memory of `IhbPinfoPmfTable`.
struct IhbInPortKeyGenVarTable : TableView<Layouts::inPortKeyGenVar, Raw128> {
  CHIP_TABLE(Raw128);
  CHIP_FIELD(U64, inPortKeyGenVar, InPortKeyGenVar);
  CHIP_FIELD(U8, programSelectionProfile, ProgramSelectionProfile);
  CHIP_FIELD(U64, keyGenVar, KeyGenVar);
  CHIP_FIELD(U16, mappedPpPort, MappedPpPort);
  CHIP_FIELD(U8, parity, Parity);
};

/// A port's PMF profile and, after Arad, its in-port key-generation variable.
struct IhbPinfoPmfTable : TableView<Layouts::pinfoPmf, Raw128> {
  CHIP_TABLE(Raw128);
  CHIP_FIELD(U8, programSelectionProfile, ProgramSelectionProfile);
  CHIP_FIELD(U64, keyGenVar, KeyGenVar);
  CHIP_FIELD(U16, mappedPpPort, MappedPpPort);
  CHIP_FIELD(U8, parity, Parity);
};

/// A port's PTC profile.
struct IhbPtcInfoPmfTable : TableView<Layouts::ptcInfoPmf, U32> {
  CHIP_TABLE(U32);
  CHIP_FIELD(U8, programSelectionProfile, ProgramSelectionProfile);
  CHIP_FIELD(U8, parity, Parity);
};

/// One of the 24 layer-4 port range comparators.
struct IhbL4OpsTable : TableView<Layouts::l4Ops, U64> {
  CHIP_TABLE(U64);
  CHIP_FIELD(U16, sourcePortMin, SourcePortMin);
  CHIP_FIELD(U16, sourcePortMax, SourcePortMax);
  CHIP_FIELD(U16, destinationPortMin, DestinationPortMin);
  CHIP_FIELD(U16, destinationPortMax, DestinationPortMax);
};

/// The configuration of one VSI.
struct IhpVsiLowCfg2Table : TableView<Layouts::vsiLowCfg2, U32> {
  CHIP_TABLE(U32);
  CHIP_FIELD(U8, profile, Profile);
  CHIP_FIELD(U8, fidClass, FidClass);
  CHIP_FIELD(U32, daNotFoundDestination, DaNotFoundDestination);
  CHIP_FIELD(U8, parity, Parity);
};

/// A meter profile: rates and burst sizes as mantissas and exponents, and the mode flags.
struct IdrMcdaPrfcfgFormat1Table : TableView<Layouts::meterProfileFormat1, Raw128> {
  CHIP_TABLE(Raw128);
  CHIP_FIELD(U8, colorAware, ColorAware);
  CHIP_FIELD(U8, couplingFlag, CouplingFlag);
  CHIP_FIELD(U8, sharingFlag, SharingFlag);
  CHIP_FIELD(U8, resetCir, ResetCir);
  CHIP_FIELD(U8, resetEir, ResetEir);
  CHIP_FIELD(U8, cbsMant64, CbsMant64);
  CHIP_FIELD(U8, cbsExponent, CbsExponent);
  CHIP_FIELD(U8, ebsMant64, EbsMant64);
  CHIP_FIELD(U8, ebsExponent, EbsExponent);
  CHIP_FIELD(U8, cirMant, CirMant);
  CHIP_FIELD(U8, eirMant, EirMant);
  CHIP_FIELD(U8, cirMantExp, CirMantExp);
  CHIP_FIELD(U8, eirMantExp, EirMantExp);
  CHIP_FIELD(U8, maxEirMant, MaxEirMant);
  CHIP_FIELD(U8, maxEirMantExp, MaxEirMantExp);
  CHIP_FIELD(U8, cirRevExp2, CirRevExp2);
  CHIP_FIELD(U8, eirRevExp2, EirRevExp2);
  CHIP_FIELD(U8, packetMode, PacketMode);
  CHIP_FIELD(U8, reserved, Reserved);
  CHIP_FIELD(U8, parity, Parity);
  CHIP_FIELD(U8, mtrProfileMapTo3, MtrProfileMapTo3);
  CHIP_FIELD(U8, mtrProfileMapTo4, MtrProfileMapTo4);
};

/// A meter profile as one field. On Arad it is the memory of `IdrMcdaPrfcfgFormat1Table`.
struct IdrMcdaPrfCfg0Table : TableView<Layouts::meterProfileRaw, Raw128> {
  CHIP_TABLE(Raw128);
  CHIP_FIELD(Raw128, data, Data);
  CHIP_FIELD(U8, parity, Parity);
};

/// The profiles of four meters: meter m has field m mod 4 of entry m / 4.
struct IdrMcdaPrfselTable : TableView<Layouts::meterProfileSelection, U64> {
  CHIP_TABLE(U64);
  CHIP_FIELD(U16, profile0, Profile0);
  CHIP_FIELD(U16, profile1, Profile1);
  CHIP_FIELD(U16, profile2, Profile2);
  CHIP_FIELD(U16, profile3, Profile3);
  CHIP_FIELD(U8, globalSharing, GlobalSharing);
  CHIP_FIELD(U8, parity, Parity);
};

}  // namespace Hardware
