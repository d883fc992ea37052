#pragma once

#include "model/Numbers.h"
#include "model/PolicerProfile.h"
#include "shadow/HwShadowFormat.h"
#include "vorn/Fapmask.h"

namespace Hardware {
enum class ChipType : U8;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class HwShadow;

/// The profile record that holds the key.
PolicerProfileShadow meterProfileRecord(const PolicerProfileKey& key, ChipType chipType,
                                        FapType fapType);
PolicerProfileKey meterProfileKey(PolicerProfileShadow record, ChipType chipType);

/// The two meter tables of one FAP in the shadow: a policer selects a profile, and the profile
/// holds the rates and bursts.
class MeterTables {
 public:
  MeterTables(const AradAclCommonData& aacd, FapId fapId);

  /// 0 for a policer that is not in use.
  PolicerProfileIndex selection(PolicerIndex policer) const;
  /// Whether the group of the policer selects no profile for any of its policers.
  bool groupCleared(PolicerIndex policer) const;
  void selectionIs(PolicerIndex policer, PolicerProfileIndex profile);

  PolicerProfileKey profile(PolicerProfileIndex profile) const;
  /// Whether the record holds the key, and no other bit.
  bool profileMatches(PolicerProfileIndex profile, const PolicerProfileKey& key) const;
  void profileIs(PolicerProfileIndex profile, const PolicerProfileKey& key);
  void profileDel(PolicerProfileIndex profile);
  /// Whether the record is all zero, as a record that no policer selects should be.
  bool profileCleared(PolicerProfileIndex profile) const;

  // Each enqueues one batch that copies from the shadow to the chip, and returns what
  // `cmdBatchEnqHelper` does.
  U32 copySelection(PolicerIndex policer) const;
  U32 copyProfile(PolicerProfileIndex profile) const {
    return copyProfile(profile, SchanAccel::Fapmask::of(fapId_));
  }
  /// For FAPs whose shadows hold the same record as this one's.
  U32 copyProfile(PolicerProfileIndex profile, const SchanAccel::Fapmask& fapmask) const;

 private:
  PolicerProfileShadow recordOf(const PolicerProfileKey& key) const;

  const AradAclCommonData& aacd_;
  HwShadow& shadow_;
  FapId fapId_;
  ChipType chipType_;
};

}  // namespace Hardware::Vorn::AradAcl
