/*
 * Builds the value and mask words of one TCAM key and turns them into the form that is written
 * out. Qualifiers come in through doCompileKey, which looks up the field's place in the key's
 * layout, and the database prefix through doSetPrefix; both end in fieldIs, which changes the two
 * word arrays together. encode has to come last, because fieldIs works on the plain value and
 * mask. A key made without a layout has size 0 and takes no field until allocTcamHwEntry gives it
 * a size.
 */
#include "compile/TcamHwEntry.h"

#include <algorithm>
#include <cstdio>

#include "model/PortKeyGenVar.h"
#include "trace/Trace.h"
#include "vorn/BitBuffer.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

using AradTcam::TcamQualifier;

/// The egress PMF data qualifiers hold the low bits of a port's key-generation variable, of which
/// each database looks at its own number.
void doCompileEgressPmfData(const TcamHwEntry& key, U32& value, U32& mask) {
  // The caller's mask is dropped in both cases. The first puts the number at its place within the
  // whole variable, the second takes the number alone back out, and each sets the mask that goes
  // with that form.
  const AradTcam::Database db = key.dbInfo()->db();
  PortKeyGenVar variable;
  if (db == AradTcam::dbEgressSystem) {
    variable.portAclNumIs(PortKeyGenVarType::egPmfData, static_cast<U8>(value));
    value = static_cast<U32>(variable.value);
    mask = PortKeyGenVar::egPmfDataMask << PortKeyGenVar::egPmfDataOffset;
  } else if (db == AradTcam::dbIpEgressAcl) {
    variable.portAclNumIs(PortKeyGenVarType::ip, static_cast<U8>(value));
    value = variable.portAclNum(PortKeyGenVarType::ip);
    mask = PortKeyGenVar::ipv4Mask;
  } else {
    TRACE(0, "db ", db, " not handled ");
    ASSERT(0);
  }
}

const AradTcam::QualifierInfo& placeOf(const AradTcam::TcamDbInfo& dbInfo,
                                       TcamQualifier qualifier) {
  const AradTcam::QualifierInfo* place = dbInfo.qualifier().find(qualifier);
  if (!place) {
    TRACE(0, "Qualifier ", qualifier, " not present in ", dbInfo.db());
    FAST_TRACE(0, "Qualifier ", Mox::number(qualifier), " not present in ",
               Mox::number(dbInfo.db()));
    const std::string report = Mox::concat("Failed(false) Qualifier ", qualifier,
                                           " is not present in ", dbInfo.db(), " DB\n");
    std::fputs(report.c_str(), stderr);
    ASSERT(false);
  }
  return *place;
}

}  // namespace

TcamHwEntry::TcamHwEntry(Mox::Ptr<const AradTcam::TcamDbInfo> dbInfo) : dbInfo_(std::move(dbInfo)) {
  TRACE(8, " dbInfo=", dbInfo_ ? dbInfo_->db() : AradTcam::dbNone);
  if (!dbInfo_) return;
  allocTcamHwEntry(dbInfo_->keySize() == AradTcam::DbKeySize::bits160 ? size160bitkey
                                                                      : size320bitkey);
}

void TcamHwEntry::allocTcamHwEntry(U8 size) {
  TRACE(8, " size=", size);
  // The size can be set once; a key that got its size from a layout must not come here again.
  ASSERT_AS("!tcamHwEntry->value()", size_ == 0);
  ASSERT(size > 0);
  ASSERT(size <= size320bitkey);
  size_ = size;
}

// A field may cross words. With offset 24 and width 16, the first round has shift 24 and step 8
// and fills the top byte of word 0 from the low 8 bits of the value; the second has shift 0 and
// fills the low byte of word 1 from the next 8. Key bits outside the field stay as they were.
void TcamHwEntry::fieldIs(U32 offset, U32 width, U32 value, U32 mask) {
  ASSERT(offset + width <= 8u * size());
  // The value and the mask take the same bits of their words, so one walk sets both.
  U64 valueLeft = value, maskLeft = mask;
  U32 shift = offset % 32;
  for (U32 word = offset / 32, left = width; left > 0; ++word) {
    const U32 step = std::min(left, 32 - shift);
    const U32 bits = ~U32{0} >> (32 - step) << shift;
    value_[word] = (value_[word] & ~bits) | (static_cast<U32>(valueLeft) << shift & bits);
    mask_[word] = (mask_[word] & ~bits) | (static_cast<U32>(maskLeft) << shift & bits);
    // The step is 32 when the field covers a whole word, and a shift that wide is defined only
    // because these copies have 64 bits.
    valueLeft >>= step;
    maskLeft >>= step;
    left -= step;
    shift = 0;
  }
}

void TcamHwEntry::clear() {
  TRACE(8, "");
  ASSERT(size());
  value_ = mask_ = {};
}

void TcamHwEntry::copy(const TcamHwEntry& other) {
  TRACE(8, "");
  ASSERT(size());
  std::copy_n(other.value(), words(), value_.begin());
  std::copy_n(other.mask(), words(), mask_.begin());
  validIs(other.valid());
}

void TcamHwEntry::encode() {
  TRACE(8, " Before encoding");
  doPrint();
  for (size_t i = 0; i < words(); ++i) {
    // Both results need the old value, hence the copy. Per bit, value 1 mask 1 gives 1 and 1,
    // value 0 mask 1 gives 0 and 0, and mask 0 gives 0 and 1. A second run would turn the 0 and 0
    // into 0 and 1, so a bit that must be 0 would match anything.
    const U32 value = value_[i];
    value_[i] = value & mask_[i];
    mask_[i] = value | ~mask_[i];
  }
  TRACE(8, " After encoding");
  doPrint();
}

std::string TcamHwEntry::wordsText(const Words& bits) const {
  std::string text;
  for (size_t i = words(); i-- > 0;) text += Mox::format("0x%08x ", bits[i]);
  return text;
}

void TcamHwEntry::doPrint() const {
  TRACE(8, "\tValue:  ", valueStr());
  TRACE(8, "\tMask: ", maskStr());
}

void doCompileKey(const Mox::Ptr<TcamHwEntry>& key, TcamQualifier qualifier, U32 value, U32 mask) {
  const AradTcam::QualifierInfo& place = placeOf(*key->dbInfo(), qualifier);
  const U32 nofCopyBits = place.nofCopyBits();
  TRACE(8, " key=", key.ptr(), " qual=", qualifier, " keyOffset=", place.keyOffset(), " value=0x",
        Mox::Hex{value}, " mask=0x", Mox::Hex{mask}, " nofCopyBits=0x", Mox::Hex{nofCopyBits},
        " second=0x", Mox::Hex{place.second});
  // A 16-bit field cuts a mask of 0xFFFFFFFF to 0xFFFF. Fields of 32 bits skip this, as shifting
  // 1u by 32 is undefined.
  if (nofCopyBits < 32) mask &= (1u << nofCopyBits) - 1;
  ASSERT(mask == (mask | value));
  // This follows the check above, which applies to the port number as the caller gave it. What
  // replaces it is cut by fieldIs alone.
  if (qualifier == TcamQualifier::egressAclPmfData || qualifier == TcamQualifier::egressPmfData) {
    doCompileEgressPmfData(*key, value, mask);
  }
  key->fieldIs(place, value, mask);
}

void doSetPrefix(const Mox::Ptr<TcamHwEntry>& key,
                 const Mox::Ptr<const AradTcam::TcamDbInfo>& dbInfo) {
  const U32 length = dbInfo->prefixLen();
  TRACE(8, " key=", key.ptr(), " prefixLen=", length, " prefixBits=", dbInfo->prefixBits());
  if (length == 0) return;
  // fieldIs cuts the mask of ones to the prefix's length. The mask is in the plain form, so the
  // prefix must be set before encode.
  key->fieldIs(AradTcam::keyBitsPerBank - length, length, dbInfo->prefixBits(), ~U32{0});
}

}  // namespace Hardware::Vorn::AradAcl
