#pragma once

// Command records: what a writer puts on a command ring, and the messages that they become.

#include "mox/Attributes.h"
#include "vorn/ChipType.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn {
class Status;
}

namespace SchanAccel {

MOX_ENUM(Opcode, U32, dmaRead = 5, dmaWrite = 6, read = 7, write = 9);

/// One S-channel message. Word 0 is the header and word 1 the address of a table entry. The entry's
/// data follows, or for DMA the bus address, the entry size in bytes and the number of entries.
struct schan_xmsg_user_ {
  static constexpr U32 maxWords = 22;

  // The header's fields. The blocks have 7 and 6 bits, and the data length, in bytes, has 7.
  static constexpr int opcodeShift = 26;
  static constexpr int dstBlkShift = 19;
  static constexpr int srcBlkShift = 13;
  static constexpr int dataLenShift = 6;

  U32 words[maxWords] = {};

  U32 address() const { return words[1]; }
  U32* data() { return words + 2; }
};

/// Anything that travels in a batch.
class SchanCmd : public Mox::PtrInterface {
 public:
  /// The FAPs that the record is sent to.
  const Fapmask& fapmaskIn() const { return fapmaskIn_; }

 protected:
  explicit SchanCmd(const Fapmask& fapmaskIn) : fapmaskIn_(fapmaskIn) {}

 private:
  Fapmask fapmaskIn_;
};

/// A record that becomes one message per FAP.
class SchanCmdBase : public SchanCmd {
 public:
  /// The length of the message, in words.
  virtual U32 dwc_write() const = 0;
  /// The length of the answer, in words; 0 when none is expected.
  virtual U32 dwc_read() const { return 0; }

  static void fillCmdletHeader(schan_xmsg_user_* msg, Opcode opcode, U8 srcBlk, U8 dstBlk,
                               U16 dataLen);

 protected:
  using SchanCmd::SchanCmd;
};

/// Asks the coprocessor to let nothing come between the next `count` records. It sends no message.
class AtomicBatchSchanCmd : public SchanCmd {
 public:
  AtomicBatchSchanCmd(U32 count, const Fapmask& fapmaskIn) : SchanCmd(fapmaskIn), count_(count) {}

  MOX_CONST(U32, count);
  MOX_ATTRIBUTE(Hardware::Vorn::FapType, fapType);
};

/// A batch: records in the order of their execution, and the unit of completion.
class SchanCmds : public Mox::PtrInterface {
 public:
  MOX_QUEUE(Mox::Ptr<SchanCmd>, cmd);
};

}  // namespace SchanAccel

namespace Hardware::Vorn {

/// Which cores of a FAP a record is filled for.
MOX_ENUM(CoreInfo, U32, core0 = 0, eachCore = 2);

/// A record whose message depends on the chip. The ring fills it when it executes the batch.
class VornSchanCmdlet : public SchanAccel::SchanCmdBase {
 public:
  MOX_CONST(Mox::Ptr<const Status>, vornStatus);
  MOX_ATTRIBUTE(CoreInfo, coreInfo);

  /// The length that the ring goes by.
  virtual U32 vorn_dwc_write(ChipType) const { return dwc_write(); }

  virtual void fillSchanCmdlet(SchanAccel::schan_xmsg_user_* msg, ChipType chipType,
                               U8 core) const = 0;

 protected:
  VornSchanCmdlet(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus)
      : SchanCmdBase(fapmaskIn), vornStatus_(vornStatus) {}
};

}  // namespace Hardware::Vorn
