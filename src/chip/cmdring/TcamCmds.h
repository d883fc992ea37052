#pragma once

// The records that address one TCAM entry.

#include "chip/cmdring/AradAclSchanCmd.h"
#include "chip/cmdring/TcamGeometry.h"
#include "chip/cmdring/TcamLineFormat.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

class TcamHwEntry;

/// Write the line, write the command that reads it, or fetch what that command read.
MOX_ENUM(CmdType, S32, writeWriteCmd, writeReadCmd, readValueCmd);
using enum CmdType;

class TcamCmd : public AradAclSchanCmd {
 public:
  static constexpr U8 maxBank = 31;
  static constexpr U16 maxOffset = jerichoLargeBankEntries - 1;

  MOX_CONST(U8, bank);
  MOX_CONST(U16, offset);

 protected:
  TcamCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus, U8 bank,
          U16 offset);
};

/// The value line or the mask line of an entry.
class TcamEntryCmd : public TcamCmd {
 public:
  TcamEntryCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
               U8 bank, U16 offset, const Mox::Ptr<TcamHwEntry>& key, bool mask, CmdType cmdType)
      : TcamCmd(fapmaskIn, vornStatus, bank, offset), key_(key), mask_(mask), cmdType_(cmdType) {}

  MOX_CONST(Mox::Ptr<TcamHwEntry>, key);
  MOX_CONST(bool, mask);
  MOX_CONST(CmdType, cmdType);
  /// The line carries the second half of a 320-bit key.
  MOX_ATTRIBUTE(bool, nextBankFor320Bits);

  U32 dwc_write() const override;
  U32 dwc_read() const override;
  void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                       U8 core) const override;
};

/// One action word. `bank` is an action bank.
class TcamActionCmd : public TcamCmd {
 public:
  TcamActionCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                U8 bank, U16 offset, U32 action, bool actionReadCmd, U8 width)
      : TcamCmd(fapmaskIn, vornStatus, bank, offset),
        action_(action),
        actionReadCmd_(actionReadCmd),
        width_(width) {}

  MOX_CONST(U32, action);
  MOX_CONST(bool, actionReadCmd);
  MOX_CONST(U8, width);

  U32 dwc_write() const override;
  U32 dwc_read() const override;
  void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                       U8 core) const override;
};

/// The hit bit of one action word. It can be written in simulation only.
class TcamActionHitCmd : public TcamCmd {
 public:
  TcamActionHitCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                   U8 bank, U16 offset, bool actionHitRead)
      : TcamCmd(fapmaskIn, vornStatus, bank, offset), actionHitRead_(actionHitRead) {}

  MOX_CONST(bool, actionHitRead);
  MOX_ATTRIBUTE(U8, data);

  U32 dwc_write() const override;
  U32 dwc_read() const override;
  void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                       U8 core) const override;
};

/// Fills the six words of the command that writes `size` key bytes to a line.
void doProgramSingleEntry(U32* line, ChipType chipType, const U8* key, U16 size, bool isValid,
                          AradTcam::DbKeySize keySize, bool isMask);
/// Whether a line that `doProgramSingleEntry` filled holds a valid entry.
bool lineValid(const U32* line, ChipType chipType);

}  // namespace Hardware::Vorn::AradAcl
