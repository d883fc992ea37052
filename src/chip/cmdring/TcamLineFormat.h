#pragma once

// Many TCAM line commands of one chip type.

#include "vorn/ChipType.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

/// `doProgramSingleEntry` for many lines of one chip type, which finds the command's fields once.
class TcamLineFormat {
 public:
  explicit TcamLineFormat(ChipType chipType);

  void program(U32* line, const U8* key, U16 size, bool isValid, AradTcam::DbKeySize keySize,
               bool isMask) const;

 private:
  struct Bits {
    U16 offset = 0;
    U8 width = 0;
  };

  ChipType chipType_;
  /// While the traces of a line or of the table's fields are on, each line is programmed alone, as
  /// they show it.
  bool traced_;
  U16 dataStart_ = 0;
  Bits write_;
  Bits valid_;
};

}  // namespace Hardware::Vorn::AradAcl
