#pragma once

#include "engines/KytNyqSm.h"

namespace Hardware::Vorn::AradAcl {

class AradNyqHelper;
class SystemAceConfig;

/// The chip side of the controller engine. It only records each rule's port and flag, and
/// `AradSystemAceSm` reacts to the flag.
class AradNyqSm : public Kyt::KytNyqSm {
 public:
  AradNyqSm(Inputs inputs, Mox::Ptr<SystemAceConfig> systemAceConfig,
            Mox::Ptr<AradNyqHelper> nyqHelper);

 private:
  void setControllerHeartbeatRule(bool enable, U16 port) override;
  void setClientHeartbeatRule(bool enable, U16 port) override;
  void setNyqControllerRule(bool enable, U16 port) override;
  void setNyqClientRule(bool enable, U16 port) override;

  // The entries are not read back.
  void verifyControllerHeartbeatRule(bool, U16) override {}
  void verifyClientHeartbeatRule(bool, U16) override {}
  void verifyNyqControllerRule(bool, U16) override {}
  void verifyNyqClientRule(bool, U16) override {}

  Mox::Ptr<SystemAceConfig> systemAceConfig_;
  Mox::Ptr<AradNyqHelper> nyqHelper_;
};

}  // namespace Hardware::Vorn::AradAcl
