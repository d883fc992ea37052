#pragma once

#include "engines/KytCommonSmData.h"

namespace Hardware::Vorn::AradAcl {

/// The back end's class of the generic engines' common state.
class KytAclCommonSmData : public Kyt::KytCommonSmData {
 public:
  using KytCommonSmData::KytCommonSmData;
};

}  // namespace Hardware::Vorn::AradAcl
