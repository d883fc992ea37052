#pragma once

#include "mox/Errors.h"
#include "mox/Types.h"

namespace AsicUtils {

/// A typed view of one chip register or table entry, over a buffer that stays the caller's.
class AsicBase {
 public:
  AsicBase(U8 chipType, U8* buf, U32 len, U8 variant)
      : buf_(buf), len_(static_cast<U16>(len)), chipType_(chipType), variant_(variant) {}
  virtual ~AsicBase() = default;

  void attachBuf(U8* buf, U32 len) {
    buf_ = buf;
    len_ = static_cast<U16>(len);
  }

  virtual U64 getField64(U32 fieldId) const = 0;
  virtual void setField64(U32 fieldId, U64 value) = 0;
  /// In bits; 0 where the chip lacks the field.
  virtual U16 fieldWidth(U32 fieldId) const = 0;
  virtual U16 fieldOffset(U32 fieldId) const = 0;
  /// In 32-bit words.
  virtual U16 width() const = 0;
  /// Of one array element.
  virtual U32 entries() const = 0;
  /// Where an entry lies on the core `identifier`. False, with the outputs untouched, when the chip
  /// type or the variant has no such table.
  virtual bool getSchanAddress(U32& schanAddr, U8& srcBlk, U8& dstBlk, U16 identifier,
                               U32 tableEntry, U16 arrayIndex) const = 0;

 protected:
  U8* buf_;
  U16 len_;
  U8 chipType_;
  U8 variant_;
};

/// A view that knows whether it shows a table entry.
class BcmAsicBase : public AsicBase {
 public:
  using AsicBase::AsicBase;

  bool isTable() const { return isTable_; }
  U16 tableWidth() const {
    ASSERT(isTable());
    return width();
  }

 protected:
  bool isTable_ = false;
};

}  // namespace AsicUtils
