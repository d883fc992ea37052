#pragma once

#include "vorn/SchanCmd.h"

namespace AsicUtils {
class BcmAsicBase;
}

namespace Hardware::Vorn::AradAcl {

/// The base of the agent's command records. A record must not change once it is in a batch.
class AradAclSchanCmd : public VornSchanCmdlet {
 public:
  /// Stops the agent: a record defines either this or `vorn_dwc_write`.
  U32 dwc_write() const override;

 protected:
  using VornSchanCmdlet::VornSchanCmdlet;
};

/// The header and the address, which open every message.
inline constexpr U32 requestWords = 2;
/// Answers for the tables that have the same width on every chip.
inline constexpr ChipType anyChip = ChipType::aradPlus;

/// Starts the message for one entry of `table`, and points the view at the message's cleared data
/// words, so that the fields written afterwards land there.
void schanCmdFill(AsicUtils::BcmAsicBase& table, SchanAccel::schan_xmsg_user_* msg,
                  SchanAccel::Opcode opcode, U32 offset, U16 arrayIndex, ChipType chipType);

/// Fills the message that moves `count` entries between `table` and the memory at `dmaAddr`.
void bulkSchanCmdFill(const AsicUtils::BcmAsicBase& table, SchanAccel::schan_xmsg_user_* msg,
                      SchanAccel::Opcode opcode, U32 offset, U16 arrayIndex, U32 dmaAddr, U32 count,
                      U8 coreId, ChipType chipType);

/// On chips with two cores, turns a block of core 0 into the one that reaches both.
U8 fixupDstBlk(U8 dstBlk, ChipType chipType);

/// Whether the chip complements TCAM masks, has TM counter pointers and numbers its flood groups
/// the new way. The early Jericho has the new tables but none of this.
bool hasJerichoBehaviour(ChipType chipType);

/// Returns `value`, or throws the range error that names `field` when it is above `max`.
U32 checkedField(const char* field, U32 value, U32 max);

}  // namespace Hardware::Vorn::AradAcl
