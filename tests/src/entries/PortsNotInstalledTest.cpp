#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "common/AradAclCommonData.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "entries/IntfInfo.h"
#include "entrymgr/EntryRequest.h"
#include "mox/Registry.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {
namespace {

/// Ports of one FAP of an ACL come, go and change state at random, and some that have gone are
/// still held and change state too, as a reply in flight may hold them.
class PortsNotInstalled : public testing::Test {
 protected:
  ~PortsNotInstalled() override {
    // An ACL, its FAP and its ports refer to each other.
    held.clear();
    fap->intfInfoDelAll();
    aad->fapInfoDelAll();
    Mox::resetSingletons();
  }

  const Mox::Ptr<AradAclCommonData> aacd = Mox::make<AradAclCommonData>(AradAclCommonData::Inputs{
      .hwVornStatus = Mox::make<Status>(),
      .pmfInfo = Mox::make<Mox::Dir>(),
  });
  const Mox::Ptr<AradAclData> aad = Mox::make<AradAclData>(
      Kyt::AclKey{"a"}, 1, AradTcam::dbIpPacl, Mox::make<EntryRequest>(), aacd, false, featureAcl);
  const Mox::Ptr<FapInfo> fap = aad->fapInfoIs(0, aad);
  std::vector<Mox::Ptr<IntfInfo>> held;
};

TEST_F(PortsNotInstalled, AreThoseThatAWalkOverAllThePortsFinds) {
  std::mt19937 random(3);
  constexpr U32 ports = 8;
  const EntriesState states[] = {entriesInit,      entriesAllocPending, entriesAllocated,
                                 entriesInstalled, entriesInstalled,    entriesAllocFailed};
  const auto anyState = [&] { return states[random() % std::size(states)]; };

  for (int step = 0; step < 20000; ++step) {
    const FapPortId port(random() % ports);
    const auto ii = fap->intfInfo(port);
    switch (random() % 8) {
      case 0:
        if (!ii) {
          fap->intfInfoIs(port, fap, aad);
        } else {
          held.push_back(fap->intfInfoDel(port));
        }
        break;
      case 1:
        if (!held.empty()) held[random() % held.size()]->stateIs(anyState());
        break;
      case 2:
        if (held.size() > 4) held.erase(held.begin());
        break;
      default:
        if (ii) ii->stateIs(anyState());
        break;
    }

    // The walk over every port that the set stands for.
    std::set<FapPortId> walked;
    Mox::Ptr<IntfInfo> first;
    for (const auto& [fapPortId, each] : fap->intfInfo()) {
      if (each->allEntriesInstalled()) continue;
      walked.insert(fapPortId);
      if (!first) first = each;
    }
    for (FapPortId kept : fap->portsNotInstalled()) {
      const auto present = fap->intfInfo(kept);
      ASSERT_TRUE(!present || !present->allEntriesInstalled())
          << "port " << kept << " is installed and still listed, at step " << step;
    }
    for (FapPortId waiting : walked) {
      ASSERT_TRUE(fap->portsNotInstalled().contains(waiting))
          << "port " << waiting << " is not installed and not listed, at step " << step;
    }
    if (random() % 4 == 0) {
      ASSERT_EQ(fap->firstPortNotInstalled(), first) << "at step " << step;
    }
  }
}

}  // namespace
}  // namespace Hardware::Vorn::AradAcl
