/*
 * Builds the SCHAN messages that carry table entries to and from the chip. Both fill functions ask
 * the table view for an address and a destination block, let `fixupDstBlk` redirect that block,
 * and then write the header and the address word. They differ in the payload: `schanCmdFill`
 * leaves cleared data words inside the message for the caller to set through the view, while
 * `bulkSchanCmdFill` describes a range of memory for DMA.
 */
#include "chip/cmdring/AradAclSchanCmd.h"

#include <algorithm>
#include <span>

#include "trace/Trace.h"
#include "vorn/AsicBase.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclCmdRing");

using Mox::Hex;
using SchanAccel::Opcode;
using SchanAccel::schan_xmsg_user_;

namespace {

struct BroadcastBlock {
  U8 core0;
  U8 bothCores;
};

// The block numbers differ between the chips, so a pair holds only for the chip types that
// `broadcastBlocks` returns it for.
constexpr BroadcastBlock jerichoBlocks[] = {{46, 111}, {48, 112}, {58, 114}, {60, 113}};
constexpr BroadcastBlock jerichoPlusBlocks[] = {{50, 116}, {52, 117}, {62, 119}, {64, 118}};

std::span<const BroadcastBlock> broadcastBlocks(ChipType chipType) {
  ASSERT_AS("Invalid chipType", chipType != ChipType::invalid && chipType <= ChipType::jerichoPlus);
  ASSERT_AS("Unknown chipType", chipType != ChipType::unknown);
  switch (chipType) {
    case ChipType::jericho:
    case ChipType::jerichoPrototype:
    case ChipType::jerichoEarly:
      return jerichoBlocks;
    case ChipType::jerichoPlus:
      return jerichoPlusBlocks;
    // An empty span makes the loop in `fixupDstBlk` run zero times, so on these chips the block
    // stays as it was.
    default:
      return {};
  }
}

U16 entryBytes(const AsicUtils::BcmAsicBase& table) { return table.tableWidth() * sizeof(U32); }

}  // namespace

U32 AradAclSchanCmd::dwc_write() const {
  ASSERT_AS("function must be implemented in derived class", false);
  return 0;
}

void schanCmdFill(AsicUtils::BcmAsicBase& table, schan_xmsg_user_* msg, Opcode opcode, U32 offset,
                  U16 arrayIndex, ChipType chipType) {
  const U16 dataLen = entryBytes(table);
  U8* data = reinterpret_cast<U8*>(msg->data());
  // Clearing comes before the caller sets fields, so a field that is not written goes out as zero
  // and not as whatever the message memory held.
  std::fill_n(data, dataLen, 0);
  table.attachBuf(data, dataLen);

  U32 schanAddr = 0;
  U8 srcBlk = 0, dstBlk = 0;
  // Besides reporting failure, this call fills `schanAddr` and `dstBlk`, so it has to run before
  // the lines below.
  ASSERT_AS("asicBase->getSchanAddress( schanAddr, srcBlk, dstBlk, 0, offset, arrayIndex )",
            table.getSchanAddress(schanAddr, srcBlk, dstBlk, 0, offset, arrayIndex));
  // The address was asked for core 0. On a Jericho, block 46 becomes 111 here, and a single
  // message serves both cores.
  dstBlk = fixupDstBlk(dstBlk, chipType);
  AradAclSchanCmd::fillCmdletHeader(msg, opcode, 0, dstBlk, dataLen);
  msg->words[1] = schanAddr;
  TRACE(8, " address: 0x", Hex{schanAddr}, " dstBlk: ", Hex{dstBlk}, " opcode: 0x",
        Hex{Mox::number(opcode)}, " offset: ", Hex{offset}, " arrayIndex: ", Hex{arrayIndex},
        " datalen: ", Hex{dataLen}, " chipType: ", chipType);
}

void bulkSchanCmdFill(const AsicUtils::BcmAsicBase& table, schan_xmsg_user_* msg, Opcode opcode,
                      U32 offset, U16 arrayIndex, U32 dmaAddr, U32 count, U8 coreId,
                      ChipType chipType) {
  const U16 entrySize = entryBytes(table);
  U32 schanAddr = 0;
  U8 srcBlk = 0, dstBlk = 0;
  ASSERT_AS("asicBase->getSchanAddress( schanAddr, srcBlk, dstBlk, coreId, offset, arrayIndex )",
            table.getSchanAddress(schanAddr, srcBlk, dstBlk, coreId, offset, arrayIndex));
  dstBlk = fixupDstBlk(dstBlk, chipType);
  AradAclSchanCmd::fillCmdletHeader(msg, opcode, 0, dstBlk, entrySize);
  msg->words[1] = schanAddr;
  // These three words follow the header and the address, which makes the five words that
  // `BulkCmd::dwc_write` reports. The two must change together.
  msg->words[2] = dmaAddr;
  msg->words[3] = entrySize;
  msg->words[4] = count;
  TRACE(8, " address: 0x", Hex{schanAddr}, " dstBlk: ", Hex{dstBlk}, " opcode: 0x",
        Hex{Mox::number(opcode)}, " dmamem_addr: 0x", Hex{dmaAddr}, " entrysz: ", Hex{entrySize},
        " count: ", Hex{count}, " arrayIndex: ", Hex{arrayIndex}, " offset: ", Hex{offset});
}

U8 fixupDstBlk(U8 dstBlk, ChipType chipType) {
  for (const BroadcastBlock& block : broadcastBlocks(chipType)) {
    if (block.core0 == dstBlk) return block.bothCores;
  }
  return dstBlk;
}

bool hasJerichoBehaviour(ChipType chipType) {
  // This relies on the order of `ChipType`: a value added after `qumranAx` counts as having the
  // behaviour.
  return chipType == ChipType::jericho || chipType >= ChipType::qumranAx;
}

U32 checkedField(const char* field, U32 value, U32 max) {
  // A negative argument arrives here as a large unsigned number, -1 as 4294967295, so the one
  // comparison covers both halves of the message.
  if (value > max) Mox::throwRangeException(Mox::concat(field, " < 0 or > ", max, " not allowed"));
  return value;
}

}  // namespace Hardware::Vorn::AradAcl
