#pragma once

#include <vector>

#include "vorn/TcamSharingTypes.h"

namespace Hardware::Vorn::AradAcl {

/// The withdrawals of PBR ids that a policy's rebuild holds back while it makes its copies again
/// (`AradAclCommonData::holdPbrWithdrawals`). Kept in the order of FAPs and then interfaces, the
/// order in which the rebuild withdraws and asks again, so that each look-up is next to the last.
class HeldPbrWithdrawals {
 public:
  struct Withdrawal {
    VornTunnel::TcamSharingRequest request;
    /// 0 withdraws whatever id the request has.
    U16 policyId = 0;
  };

  bool holding() const { return holding_; }
  void start() { holding_ = true; }
  void hold(const VornTunnel::TcamSharingRequest& request, U16 policyId);
  /// Takes out the request's withdrawals, in the order in which they were held.
  std::vector<U16> take(const VornTunnel::TcamSharingRequest& request);
  /// Stops holding, and returns those that nothing took, in order.
  std::vector<Withdrawal> end();

 private:
  struct Held {
    Withdrawal withdrawal;
    bool taken = false;
  };
  void sort();

  std::vector<Held> held_;
  /// `held_` is in order up to here.
  size_t sorted_ = 0;
  /// Just after the last that was taken.
  size_t next_ = 0;
  bool holding_ = false;
};

}  // namespace Hardware::Vorn::AradAcl
