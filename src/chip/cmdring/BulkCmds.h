#pragma once

// The records that move a range of table entries by DMA. The chip touches the memory when the
// record runs, not when it is enqueued.

#include "chip/cmdring/AradAclSchanCmd.h"

namespace Hardware {
class ChipTable;
}

namespace Hardware::Vorn::AradAcl {

/// The tables that a `BulkCmd` can address, for writing as well as for reading.
MOX_ENUM(RequestType, S32, readIpkgv, readOpkgv, readL4ops, readVsiLowCfg2, readTcam,
         readTcamAction, readTcamActionHit, readPmfProfile, readPolicerProfile, readPolicerIndex,
         readPtcProfile);
using enum RequestType;

/// Reads or writes `count` entries of any table. `bank` counts for the TCAM tables only.
class BulkCmd : public AradAclSchanCmd {
 public:
  BulkCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
          RequestType reqType, U8 bank, U32 offset, U32 dmaaddress, U32 count, bool isRead)
      : AradAclSchanCmd(fapmaskIn, vornStatus),
        reqType_(reqType),
        bank_(bank),
        offset_(offset),
        dmaaddress_(dmaaddress),
        count_(count),
        isRead_(isRead) {}

  MOX_CONST(RequestType, reqType);
  MOX_CONST(U8, bank);
  MOX_CONST(U32, offset);
  MOX_CONST(U32, dmaaddress);
  MOX_CONST(U32, count);
  MOX_CONST(bool, isRead);

  U32 dwc_write() const override;
  void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                       U8 core) const override;

 protected:
  virtual ChipTable table(ChipType chipType) const;
};

/// Writes `nofEntries` entries of the table that the kind stands for.
class BulkWriteCmd : public BulkCmd {
 public:
  U32 nofEntries() const { return count(); }

 protected:
  BulkWriteCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
               RequestType table, U8 bank, U16 offset, U32 dmamemAddr, U16 nofEntries)
      : BulkCmd(fapmaskIn, vornStatus, table, bank, offset, dmamemAddr, nofEntries, false) {}
};

/// TCAM keys. `offset` is an entry of the bank, but `nofEntries` counts rows, two to an entry.
class TcamBulkEntriesCmd : public BulkWriteCmd {
 public:
  TcamBulkEntriesCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                     const Mox::Ptr<Mox::PtrInterface>& callbackInfo, U8 bank, U16 offset,
                     U32 dmamemAddr, U16 nofEntries)
      : BulkWriteCmd(fapmaskIn, vornStatus, readTcam, bank, offset, dmamemAddr, nofEntries),
        callbackInfo_(callbackInfo) {}

  MOX_CONST(Mox::Ptr<Mox::PtrInterface>, callbackInfo);
  MOX_ATTRIBUTE(bool, nextBankFor320Bits);
};

/// Action words of one action bank.
class TcamBulkActionsCmd : public BulkWriteCmd {
 public:
  TcamBulkActionsCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                     const Mox::Ptr<Mox::PtrInterface>& callbackInfo, U8 bank, U16 offset,
                     U32 dmamemAddr, U16 nofEntries, bool lastSetOfEntries, bool valid)
      : BulkWriteCmd(fapmaskIn, vornStatus, readTcamAction, bank, offset, dmamemAddr, nofEntries),
        callbackInfo_(callbackInfo),
        lastSetOfEntries_(lastSetOfEntries),
        valid_(valid) {}

  // For the completion handler: who asked, whether this ends its writes, and whether they install.
  MOX_CONST(Mox::Ptr<Mox::PtrInterface>, callbackInfo);
  MOX_CONST(bool, lastSetOfEntries);
  MOX_CONST(bool, valid);
};

/// Whether the chip's action memory goes on from the last word of the action bank to the first
/// word of the next, so that one `TcamBulkActionsCmd` may write across both: after Arad the small
/// action banks lie one after another.
bool actionBanksAdjoin(ChipType chipType, U8 actionBank);

/// Entries of a table that has no banks.
template <RequestType type>
class TcamBulkTableCmd : public BulkWriteCmd {
 public:
  TcamBulkTableCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                   U16 offset, U32 dmamemAddr, U16 nofEntries)
      : BulkWriteCmd(fapmaskIn, vornStatus, type, 0, offset, dmamemAddr, nofEntries) {}
};

using TcamBulkIpkgvCmd = TcamBulkTableCmd<readIpkgv>;
using TcamBulkOpkgvCmd = TcamBulkTableCmd<readOpkgv>;
using TcamBulkL4OpsCmd = TcamBulkTableCmd<readL4ops>;
using TcamBulkVsiLowCfg2Cmd = TcamBulkTableCmd<readVsiLowCfg2>;

/// Meter profiles, on every core. With `cfgCopy` they go to the table's raw view.
class TcamBulkPolicerProfileCmd : public TcamBulkTableCmd<readPolicerProfile> {
 public:
  TcamBulkPolicerProfileCmd(const SchanAccel::Fapmask& fapmaskIn,
                            const Mox::Ptr<const Status>& vornStatus, U16 offset, U32 dmamemAddr,
                            U16 nofEntries, bool cfgCopy);

  MOX_CONST(bool, cfgCopy);

 private:
  ChipTable table(ChipType chipType) const override;
};

/// Entries of the profile selection table, on every core. `offset` is a policer divided by 4.
class TcamBulkPolicerIndexCmd : public TcamBulkTableCmd<readPolicerIndex> {
 public:
  TcamBulkPolicerIndexCmd(const SchanAccel::Fapmask& fapmaskIn,
                          const Mox::Ptr<const Status>& vornStatus, U16 offset, U32 dmamemAddr,
                          U16 nofEntries);

 private:
  ChipTable table(ChipType chipType) const override;
};

}  // namespace Hardware::Vorn::AradAcl
