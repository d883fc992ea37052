/*
 * Packs the header word of an S-channel message.
 */
#include "vorn/SchanCmd.h"

namespace SchanAccel {

void SchanCmdBase::fillCmdletHeader(schan_xmsg_user_* msg, Opcode opcode, U8 srcBlk, U8 dstBlk,
                                    U16 dataLen) {
  // Each limit matches its field's width, so an oversized value cannot spill into the neighbouring
  // field.
  ASSERT(dstBlk < 128 && srcBlk < 64 && dataLen < 128);
  msg->words[0] = Mox::number(opcode) << schan_xmsg_user_::opcodeShift |
                  U32{dstBlk} << schan_xmsg_user_::dstBlkShift |
                  U32{srcBlk} << schan_xmsg_user_::srcBlkShift |
                  U32{dataLen} << schan_xmsg_user_::dataLenShift;
}

}  // namespace SchanAccel
