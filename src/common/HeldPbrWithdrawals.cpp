/*
 * Keeps the held withdrawals in one vector ordered by FAP, interface and VLAN, and sorts it late:
 * hold() appends, while take() and end() put it in order first. Entries that take() hands out stay
 * in place and are only marked, so positions remain good for the next look-up.
 */
#include "common/HeldPbrWithdrawals.h"

#include <algorithm>
#include <tuple>

namespace Hardware::Vorn::AradAcl {
namespace {

using VornTunnel::TcamSharingRequest;

/// By FAP first, as a policy's copies are made.
bool before(const TcamSharingRequest& a, const TcamSharingRequest& b) {
  return std::tie(a.fapId, a.intfId, a.vlanId) < std::tie(b.fapId, b.intfId, b.vlanId);
}

}  // namespace

void HeldPbrWithdrawals::hold(const TcamSharingRequest& request, U16 policyId) {
  held_.push_back({{request, policyId}});
  // The ordered prefix grows only while it covers the whole list and the new entry does not belong
  // before its last one; otherwise sort() has work to do.
  if (sorted_ + 1 == held_.size() &&
      (sorted_ == 0 || !before(request, held_[sorted_ - 1].withdrawal.request))) {
    ++sorted_;
  }
}

void HeldPbrWithdrawals::sort() {
  if (sorted_ == held_.size()) return;
  // Stable, so that the withdrawals of one request stay in the order in which they were held.
  std::stable_sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) {
    return before(a.withdrawal.request, b.withdrawal.request);
  });
  sorted_ = held_.size();
  next_ = 0;
}

std::vector<U16> HeldPbrWithdrawals::take(const TcamSharingRequest& request) {
  sort();
  const auto matches = [&](size_t at) {
    return at < held_.size() && held_[at].withdrawal.request == request;
  };
  // Tries the place behind the last taken run before it searches.
  size_t at = next_;
  if (!matches(at)) {
    const auto found = std::lower_bound(held_.begin(), held_.end(), request,
                                        [](const Held& held, const TcamSharingRequest& key) {
                                          return before(held.withdrawal.request, key);
                                        });
    at = static_cast<size_t>(found - held_.begin());
  }
  std::vector<U16> ids;
  for (; matches(at); ++at) {
    if (!std::exchange(held_[at].taken, true)) ids.push_back(held_[at].withdrawal.policyId);
  }
  if (!ids.empty()) next_ = at;
  return ids;
}

std::vector<HeldPbrWithdrawals::Withdrawal> HeldPbrWithdrawals::end() {
  sort();
  std::vector<Withdrawal> left;
  for (const Held& held : held_) {
    if (!held.taken) left.push_back(held.withdrawal);
  }
  // The next rebuild holds as many again: the list keeps its room.
  held_.clear();
  sorted_ = next_ = 0;
  holding_ = false;
  return left;
}

}  // namespace Hardware::Vorn::AradAcl
