/*
 * Builds the messages that read and write TCAM rows, actions and hit bits, and lays out keys as
 * rows. An entry has a row for its value and the next one for its mask, each with a command of its
 * own, and a 320-bit key goes on in a further line. Two routes produce the same row:
 * doProgramSingleEntry works through a table view, while a TcamLineFormat looks up the field
 * positions once for its chip and reuses them. Both rely on programKey, which only ORs bits in, so
 * the row must be cleared first.
 */
#include "chip/cmdring/TcamCmds.h"

#include <algorithm>
#include <cstdlib>

#include "chip/cmdring/Batches.h"
#include "chip/tables/Tables.h"
#include "compile/TcamHwEntry.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAclCmdRing");

using SchanAccel::Opcode;
using SchanAccel::schan_xmsg_user_;

namespace {

template <class Table>
U32 messageWords(bool isRead) {
  // A read request carries no entry, since the entry comes back in the answer.
  return requestWords + (isRead ? 0 : Table::width(anyChip));
}

template <class Table>
U32 answerWords(bool isRead) {
  // The answer to a read is one word longer than the entry; a write counts on none.
  return isRead ? 1 + Table::width(anyChip) : 0;
}

Opcode opcodeFor(bool isRead) { return isRead ? Opcode::read : Opcode::write; }

}  // namespace

U32 tcamLine(ChipType chipType, U8 bank, U32 offset) {
  // This is the entry's first row, the one for the value. Were there 2 rows an entry and 1000
  // entries a bank, bank 1 offset 3 would start at row 2006 and have its mask at 2007.
  return rowsPerTcamEntry * (bank * IhbTcamActionTable::entries(chipType) + offset);
}

TcamCmd::TcamCmd(const SchanAccel::Fapmask& fapmaskIn, const Mox::Ptr<const Status>& vornStatus,
                 U8 bank, U16 offset)
    : AradAclSchanCmd(fapmaskIn, vornStatus),
      bank_(checkedField("TcamCmd::bank", bank, maxBank)),
      offset_(checkedField("TcamCmd::offset", offset, maxOffset)) {}

TcamEntryActionCmds::TcamEntryActionCmds(const Mox::Ptr<const AradAclData>& aad, U8 bank,
                                         U16 offset, bool valid, bool finalRule)
    : aad_(aad),
      bank_(checkedField("TcamEntryActionCmds::bank", bank, TcamCmd::maxBank)),
      offset_(checkedField("TcamEntryActionCmds::offset", offset, TcamCmd::maxOffset)),
      valid_(valid),
      finalRule_(finalRule) {}

U32 TcamEntryCmd::dwc_write() const {
  return messageWords<IhbTcamBankCommandTable>(cmdType_ == readValueCmd);
}

U32 TcamEntryCmd::dwc_read() const {
  return answerWords<IhbTcamBankCommandTable>(cmdType_ == readValueCmd);
}

void TcamEntryCmd::fillSchanCmdlet(schan_xmsg_user_* msg, ChipType chipType, U8) const {
  IhbTcamBankCommandTable command(chipType);
  const U32 line = tcamLine(chipType, bank(), offset()) + (mask_ ? 1 : 0);
  schanCmdFill(command, msg, opcodeFor(cmdType_ == readValueCmd), line, 0, chipType);

  if (cmdType_ == writeWriteCmd) {
    const U8* bytes = reinterpret_cast<const U8*>(mask_ ? key_->mask() : key_->value());
    // A line holds 20 key bytes, so the second line of a 320-bit key takes bytes 20 to 39.
    if (nextBankFor320Bits_) bytes += tcamLineKeyBytes;
    // The valid bits go with the value row alone; a mask row has them 0 even when the key is
    // valid.
    doProgramSingleEntry(msg->data(), chipType, bytes, tcamLineKeyBytes, key_->valid() && !mask_,
                         key_->dbInfo()->keySize(), mask_);
  } else if (cmdType_ == writeReadCmd) {
    // This is still a write message, but it carries no key and sets the command's read bit in
    // place of its write bit.
    command.tcamCpuCmdWrIs(0);
    command.tcamCpuCmdRdIs(1);
  }
  TRACE(8, " ", cmdType_, " ", mask_ ? key_->maskStr() : key_->valueStr());
}

namespace {

// The line has two halves, each the key size code and then ten bytes of the key.
constexpr U32 codeBits = 2;
// That is 10 bytes, which with the code make 82 bits a half and 164 bits a line.
constexpr U32 bytesPerHalf = tcamLineKeyBytes / 2;
constexpr U32 bitsPerHalf = codeBits + 8 * bytesPerHalf;
constexpr U8 bothHalves = 3;

/// Whose traces show each field of a table that is read or written.
const Trace::Facility tableFacility("VornAclMetaInfo");
constexpr int lineTraceLevel = 8;

U8 complementOf(ChipType chipType, bool isMask) {
  // With Jericho behaviour a mask is stored inverted, a value is not. The result is XORed with
  // each key byte and with the size code.
  return isMask && hasJerichoBehaviour(chipType) ? 0xFF : 0;
}

U8 writeBitsOf(ChipType chipType) { return isAradGeneration(chipType) ? 1 : bothHalves; }

// A half is split again because its 82 bits do not fit a U64, while pieces of 42 and 40 bits do.
constexpr U32 pieceBytes = bytesPerHalf / 2;

/// The key's bytes from `from` on, as many as a piece holds, the first lowest. Those from `size`
/// on are 0.
inline U64 pieceOf(const U8* key, U32 from, U16 size, U8 complement) {
  static_assert(pieceBytes == 5);
  if (from + pieceBytes <= size) {
    const U8* bytes = key + from;
    const U64 piece = U64{bytes[0]} | U64{bytes[1]} << 8 | U64{bytes[2]} << 16 |
                      U64{bytes[3]} << 24 | U64{bytes[4]} << 32;
    // The pattern stops at 40 bits: orBits does not mask its value, so higher bits would run into
    // the next piece.
    return piece ^ (complement ? (U64{1} << 8 * pieceBytes) - 1 : 0);
  }
  U64 piece = 0;
  // Bytes past the key stay 0 even in an inverted mask. With size 12, the piece from byte 10 has
  // two key bytes and three zeros, and the one from byte 15 is 0.
  for (U32 i = 0; from + i < size && i < pieceBytes; ++i) {
    piece |= U64{static_cast<U8>(key[from + i] ^ complement)} << 8 * i;
  }
  return piece;
}

/// Puts `value`, of `len` bits (fewer than 64), at bit `firstBit` of a line whose bits there are 0.
inline void orBits(U32* line, U32 firstBit, U32 len, U64 value) {
  U32* word = line + firstBit / 32;
  const U32 shift = firstBit % 32;
  // At shift 30, a 42-bit value puts 2 bits into the first word, 32 into the second and 8 into the
  // third. Because len is below 64, the third word is reached only with a shift above 0, so the
  // last line never shifts by 64.
  word[0] |= static_cast<U32>(value << shift);
  if (shift + len > 32) word[1] |= static_cast<U32>(value >> (32 - shift));
  if (shift + len > 64) word[2] |= static_cast<U32>(value >> (64 - shift));
}

/// A half goes in as two pieces: the code and five bytes, then five bytes. The line's data bits
/// are 0.
void programKey(U32* line, U32 dataStart, const U8* key, U16 size, AradTcam::DbKeySize keySize,
                U8 complement) {
  constexpr U32 firstPieceBits = codeBits + 8 * pieceBytes;
  // The code is inverted along with the mask and cut back to two bits, so 2 becomes 1. Both halves
  // carry it.
  const U64 code = (Mox::number(keySize) ^ complement) & ((1u << codeBits) - 1);
  // The four pieces start 0, 42, 82 and 124 bits after dataStart, and the second half begins at
  // key byte 10.
  for (U32 half = 0; half < 2; ++half) {
    const U32 from = half * bytesPerHalf;
    const U32 halfStart = dataStart + half * bitsPerHalf;
    orBits(line, halfStart, firstPieceBits,
           code | pieceOf(key, from, size, complement) << codeBits);
    orBits(line, halfStart + firstPieceBits, 8 * pieceBytes,
           pieceOf(key, from + pieceBytes, size, complement));
  }
}

}  // namespace

void doProgramSingleEntry(U32* line, ChipType chipType, const U8* key, U16 size, bool isValid,
                          AradTcam::DbKeySize keySize, bool isMask) {
  std::fill_n(line, tcamRowBytes / sizeof(U32), 0);
  IhbTcamBankCommandTable command(chipType, reinterpret_cast<U8*>(line), tcamRowBytes);
  programKey(line, command.tcamCpuCmdDiOffset(), key, size, keySize,
             complementOf(chipType, isMask));
  command.tcamCpuCmdWrIs(writeBitsOf(chipType));
  command.tcamCpuCmdValidIs(isValid ? bothHalves : 0);
  TRACE(8, " chipType:", chipType, " size:", size, " isValid:", isValid, " keySize:", keySize,
        " isMask:", isMask, " len:", tcamRowBytes);
}

bool lineValid(const U32* line, ChipType chipType) {
  const IhbTcamBankCommandTable command(chipType);
  // One of the two valid bits is enough. The view only supplies the field's position; the bits are
  // read from line.
  return Jub::bitStreamGet(line, command.tcamCpuCmdValidOffset(),
                           static_cast<U8>(command.tcamCpuCmdValidLen())) != 0;
}

TcamLineFormat::TcamLineFormat(ChipType chipType)
    : chipType_(chipType),
      traced_(tableFacility.enabled(lineTraceLevel) || traceFacility.enabled(lineTraceLevel)) {
  // A traced format leaves the positions unset, so program must take the route through the table
  // view. The choice is made once: a trace enabled later does not affect this object.
  if (traced_) return;
  const IhbTcamBankCommandTable command(chipType);
  dataStart_ = command.tcamCpuCmdDiOffset();
  write_ = {command.tcamCpuCmdWrOffset(), static_cast<U8>(command.tcamCpuCmdWrLen())};
  valid_ = {command.tcamCpuCmdValidOffset(), static_cast<U8>(command.tcamCpuCmdValidLen())};
  // The value 3 needs a field of at least two bits. Checking the widths here spares program from
  // doing so for each line.
  ASSERT(writeBitsOf(chipType) >> write_.width == 0 && bothHalves >> valid_.width == 0);
  ASSERT(valid_.offset + valid_.width <= 8 * tcamRowBytes);
}

void TcamLineFormat::program(U32* line, const U8* key, U16 size, bool isValid,
                             AradTcam::DbKeySize keySize, bool isMask) const {
  if (traced_) {
    doProgramSingleEntry(line, chipType_, key, size, isValid, keySize, isMask);
    return;
  }
  // These steps must match those of doProgramSingleEntry, or enabling a trace would change the
  // row.
  std::fill_n(line, tcamRowBytes / sizeof(U32), 0);
  programKey(line, dataStart_, key, size, keySize, complementOf(chipType_, isMask));
  Jub::bitStreamSet(line, write_.offset, write_.width, writeBitsOf(chipType_));
  Jub::bitStreamSet(line, valid_.offset, valid_.width, isValid ? bothHalves : 0);
}

U32 TcamActionCmd::dwc_write() const { return messageWords<IhbTcamActionTable>(actionReadCmd_); }

U32 TcamActionCmd::dwc_read() const { return answerWords<IhbTcamActionTable>(actionReadCmd_); }

void TcamActionCmd::fillSchanCmdlet(schan_xmsg_user_* msg, ChipType chipType, U8) const {
  const ActionBankAddress address(bank());
  // The view starts without a buffer, so schanCmdFill has to run before actionIs. The bank selects
  // both the table variant and the array index.
  IhbTcamActionTable entry(chipType, nullptr, 0, false, address.variant);
  schanCmdFill(entry, msg, opcodeFor(actionReadCmd_), offset(), address.arrayIndex, chipType);
  if (!actionReadCmd_) entry.actionIs(action_);
  TRACE(8, " action:", Mox::Hex{action_});
}

U32 TcamActionHitCmd::dwc_write() const {
  return messageWords<IhbTcamActionHitTable>(actionHitRead_);
}

U32 TcamActionHitCmd::dwc_read() const {
  return answerWords<IhbTcamActionHitTable>(actionHitRead_);
}

void TcamActionHitCmd::fillSchanCmdlet(schan_xmsg_user_* msg, ChipType chipType, U8) const {
  constexpr U16 hitsPerEntry = 8;
  const ActionBankAddress address(bank());
  IhbTcamActionHitTable entry(chipType, nullptr, 0, false, address.variant);
  // One entry holds the hits of eight offsets: offset 21 is bit 5 of entry 2.
  schanCmdFill(entry, msg, opcodeFor(actionHitRead_), offset() / hitsPerEntry, address.arrayIndex,
               chipType);
  if (actionHitRead_) return;
  // Only a write gets this far, and it requires SIMULATION_VMID in the environment.
  ASSERT(getenv("SIMULATION_VMID"));
  // The field takes this single bit, so the seven hits beside it are written as 0.
  entry.hitIs(1 << (offset() % hitsPerEntry));
}

}  // namespace Hardware::Vorn::AradAcl
