#pragma once

#include "model/PolicerProfile.h"
#include "mox/Mox.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn {
class CliConfig;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// The policer of unicast traffic to unknown destinations. It has a meter and a profile of its own,
/// the same on every FAP.
class AradUnkUcastStormCtrlData : public Mox::PtrInterface {
 public:
  static constexpr U16 policerIndex = 1;
  static constexpr U16 policerProfileIndex = 1;

  /// Programs the active FAPs.
  AradUnkUcastStormCtrlData(Mox::Ptr<AradAclCommonData> aacd,
                            Mox::Ptr<const CliConfig> vornCliConfig);

  MOX_CONST(Mox::Ptr<AradAclCommonData>, aacd);
  MOX_CONST(Mox::Ptr<const CliConfig>, vornCliConfig);
  /// The profile last programmed; all zero while storm control is off.
  MOX_ATTRIBUTE(PolicerProfileKey, ppk);

  /// Programs the FAPs as the configuration now stands.
  void doUpdatePolicerProfile(const SchanAccel::Fapmask& fapmask);

 private:
  void handleInitialized();
  void doConfigureUnkUcastStormCtrlPolicerIndex(const SchanAccel::Fapmask& fapmask,
                                                PolicerProfileIndex profileIndex);
  void doConfigureUnkUcastStormCtrlPolicerProfile(const SchanAccel::Fapmask& fapmask);
};

}  // namespace Hardware::Vorn::AradAcl
