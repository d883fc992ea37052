#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/HeldPbrWithdrawals.h"

namespace Hardware::Vorn::AradAcl {
namespace {

using VornTunnel::TcamSharingRequest;

struct Held {
  TcamSharingRequest request;
  U16 policyId;
  bool taken = false;
};

/// What a walk over all that were held, in the order held, finds for a request.
std::vector<U16> takeByWalk(std::vector<Held>& held, const TcamSharingRequest& request) {
  std::vector<U16> ids;
  for (Held& one : held) {
    if (one.request == request && !one.taken) {
      one.taken = true;
      ids.push_back(one.policyId);
    }
  }
  return ids;
}

/// Withdrawals held in a rebuild's order, FAP by FAP, or at random, some twice, and taken back in
/// order or at random: each take and the end give what a walk over the list of them gives.
TEST(HeldPbrWithdrawals, AreWhatAWalkOverAllThatWereHeldFinds) {
  std::mt19937 random(7);
  const auto below = [&](U32 bound) { return static_cast<U32>(random() % bound); };
  constexpr U32 faps = 6, intfs = 40;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const bool inOrder = below(2);
    HeldPbrWithdrawals index;
    std::vector<Held> model;
    index.start();
    std::vector<TcamSharingRequest> requests;
    for (U32 fap = 0; fap < faps; ++fap) {
      for (U32 intf = 1; intf <= intfs; ++intf) {
        if (below(4) == 0) continue;
        requests.push_back({Wevin::IntfId(Wevin::IntfId::Kind::vlan, intf), FapId(fap), {}});
      }
    }
    if (!inOrder) std::shuffle(requests.begin(), requests.end(), random);
    for (const TcamSharingRequest& request : requests) {
      const auto times = below(8) == 0 ? 2u : 1u;
      for (U32 time = 0; time < times; ++time) {
        const U16 id = static_cast<U16>(below(3));
        index.hold(request, id);
        model.push_back({request, id});
      }
    }
    std::vector<TcamSharingRequest> asked = requests;
    if (!inOrder || below(2)) std::shuffle(asked.begin(), asked.end(), random);
    for (const TcamSharingRequest& request : asked) {
      if (below(3) == 0) continue;
      EXPECT_EQ(index.take(request), takeByWalk(model, request)) << request;
      // A hold between the takes, as a withdrawal that comes late.
      if (below(20) == 0) {
        index.hold(request, 1);
        model.push_back({request, 1});
      }
    }
    std::vector<Held> left;
    for (const Held& one : model) {
      if (!one.taken) left.push_back(one);
    }
    std::stable_sort(left.begin(), left.end(), [](const Held& a, const Held& b) {
      return std::tie(a.request.fapId, a.request.intfId) <
             std::tie(b.request.fapId, b.request.intfId);
    });
    const auto ended = index.end();
    ASSERT_EQ(ended.size(), left.size());
    for (size_t at = 0; at < left.size(); ++at) {
      EXPECT_EQ(ended[at].request, left[at].request) << at;
      EXPECT_EQ(ended[at].policyId, left[at].policyId) << at;
    }
    EXPECT_FALSE(index.holding());
  }
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
