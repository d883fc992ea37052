#pragma once

#include "engines/MlagStatusSm.h"
#include "vorn/Fapmask.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// The MLAG engine, with what it has to know of these chips.
class AradMlagStatusSm : public Kyt::MlagStatusSm {
 public:
  static constexpr U8 mlagTcamBank = AradTcam::Constants::egressSystemBank;
  static constexpr U16 mlagEntriesBase = 0;

  AradMlagStatusSm(Mox::Ptr<const Mlag::Status> mlagStatus, Mox::Ptr<Kyt::KytCommonSmData> acsd,
                   Mox::Ptr<KytHelper::MlagHelper> kytHelper, Mox::Ptr<AradAclCommonData> aacd);

  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);

  /// The size of the FAP's MLAG region. On a Jericho its last two entries are system ACEs.
  U16 mlagMaxEntries(U16 fap) const;

  // These have the FAPs copy their whole region out of the shadow (shadow/MlagWriters.cpp).
  void updateHwTcamEntries(const SchanAccel::Fapmask& cmdmask) const;
  void updateHwTcamActionEntries(const SchanAccel::Fapmask& cmdmask) const;

 private:
  std::optional<U16> sourceOf(Wevin::IntfId link) const override;
  bool canDrop(Wevin::IntfId port) const override;
};

}  // namespace Hardware::Vorn::AradAcl
