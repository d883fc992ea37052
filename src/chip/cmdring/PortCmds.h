#pragma once

// The records that write one entry of a port, VSI or L4 table.

#include "chip/cmdring/AradAclSchanCmd.h"
#include "model/L4Types.h"
#include "model/Numbers.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class HwShadow;
class IntfMapping;

/// A port's in-port key-generation variable. After Arad the entry also holds the PMF profile, which
/// is taken, at construction, from the shadow of the mask's first FAP.
class InPortKeyWriteCmd : public AradAclSchanCmd {
 public:
  InPortKeyWriteCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                    U8 fapPortId, U64 value, const Mox::Ptr<const HwShadow>& hwShadow);

  MOX_CONST(U8, fapPortId);
  MOX_CONST(U64, value);
  MOX_ATTRIBUTE(U8, pmfProfile);

  U32 vorn_dwc_write(ChipType chipType) const override;
  void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                       U8 core) const override;
};

/// The PMF profile of the port `offset`. It keeps the key-generation variable in the same way.
class PmfProfileCmd : public AradAclSchanCmd {
 public:
  PmfProfileCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                U8 pmfProfile, U16 offset, const Mox::Ptr<const HwShadow>& hwShadow);

  MOX_CONST(U8, pmfProfile);
  MOX_CONST(U16, offset);
  MOX_ATTRIBUTE(U64, ipkgv);

  U32 vorn_dwc_write(ChipType chipType) const override;
  void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                       U8 core) const override;
};

class PtcProfileCmd : public AradAclSchanCmd {
 public:
  PtcProfileCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                U8 fapPortId, U8 ptcProfile)
      : AradAclSchanCmd(fapmaskIn, vornStatus), fapPortId_(fapPortId), ptcProfile_(ptcProfile) {}

  MOX_CONST(U8, fapPortId);
  MOX_CONST(U8, ptcProfile);

  U32 vorn_dwc_write(ChipType chipType) const override;
  void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                       U8 core) const override;
};

/// A port's egress configuration, as `intfMap` has it when the record runs. Without a mapping the
/// port gets the defaults: no PMF data, the largest MTU and both same-interface filters.
class OutPortKeyWriteCmd : public AradAclSchanCmd {
 public:
  /// A port that is closed to what goes out gets the drop number in place of its key; one that is
  /// blocked for what is routed out alone keeps its key with the routed drop number.
  OutPortKeyWriteCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                     U8 fapPortId, const Mox::Ptr<const IntfMapping>& intfMap,
                     const Mox::Ptr<const AradAclCommonData>& aacd);

  MOX_CONST(U8, fapPortId);
  MOX_CONST(Mox::Ptr<const IntfMapping>, intfMap);
  MOX_CONST(Mox::Ptr<const AradAclCommonData>, aacd);
  MOX_CONST(bool, closed);
  MOX_CONST(bool, routedBlocked);

  U32 dwc_write() const override;
  void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                       U8 core) const override;

 private:
  U64 closedKey_ = 0;
};

/// One row of the L4 operations table.
class L4opsCmd : public AradAclSchanCmd {
 public:
  L4opsCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
           U8 l4EntryNum, const L4Range& value)
      : AradAclSchanCmd(fapmaskIn, vornStatus), l4EntryNum_(l4EntryNum), value_(value) {}

  MOX_CONST(U8, l4EntryNum);
  MOX_CONST(L4Range, value);

  U32 dwc_write() const override;
  void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                       U8 core) const override;
};

/// The profile of the VSI `offset`.
class VsiProfileCmd : public AradAclSchanCmd {
 public:
  VsiProfileCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                VsiProfile profile, U16 offset);

  MOX_CONST(VsiProfile, profile);
  MOX_CONST(U16, offset);

  U32 dwc_write() const override;
  void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                       U8 core) const override;

  /// Clears and fills one entry of the VSI table.
  static void encode(U8* entry, ChipType chipType, VsiProfile profile, U16 vsi);
};

/// Writes the agent's fields of an egress port entry, and leaves its other bits as they are.
void doProgramEgqPpPpct(U32* entry, ChipType chipType, U32 mtu, U32 pmfData, bool multicastFilter,
                        bool unicastFilter, S32 counterCompensation);

}  // namespace Hardware::Vorn::AradAcl
