/*
 * Keeps the pools of free numbers that a FAP gives to ACLs and policies. createPools fills one
 * queue for each key type; later calls draw numbers from the front and put them back at the end.
 * No flag marks a number as handed out: one within a pool's range counts as taken because the
 * queue lacks it. allocateAclNum builds on that, checking a drawn number against the other pools
 * before the caller gets it.
 */
#include "entries/KeyGenVar.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <vector>

#include "entries/AradAclData.h"
#include "mirroring/MirroringFeatures.h"
#include "trace/Trace.h"

TRACE_FACILITY("VornAclTypes");

namespace Hardware::Vorn::AradAcl {
namespace {

// A port's field has five bits, in which 30 is the CPU port's number and 31 a blocked port's.
constexpr U8 lastPortAclNum = 29;
// Passes 30 and 31, so a pool with this limit must have both taken out, which one ending at 29
// does not need.
constexpr U8 lastJerichoMacAclNum = 63;

// These numbers hold a VSI profile, of which the highest blocks a VLAN.
constexpr U8 lastIp6RaclNum = 28;
constexpr U8 invalidIp6RaclNum = 1;

constexpr U16 lastPolicyId = 31;
constexpr U16 lastEgressIp6PolicyId = 1023;

constexpr AclFeature mirroringFeatures[] = {featureIpMirroring, featureIp6Mirroring,
                                            featureMacMirroring, featureMplsGreIp4Mirroring,
                                            featureMplsGreIp6Mirroring};

}  // namespace

std::optional<PortKeyGenVarType> portFieldOf(const KeyGenType& pool) {
  using enum PortKeyGenVarType;
  if (pool.racl) return std::nullopt;
  const auto byType = [&](PortKeyGenVarType ip4, PortKeyGenVarType ip6, PortKeyGenVarType other) {
    return pool.type == Acl::ip ? ip4 : pool.type == Acl::ipv6 ? ip6 : other;
  };
  switch (pool.feature) {
    case featureAcl:
      return byType(ip, ipv6, mac);
    case featureQos:
      return qos;
    case featurePdp:
      return qosPolicer;
    case featureTapAgg:
      return byType(ipTapAgg, ip6TapAgg, macTapAgg);
    default:
      break;
  }
  // The row gives the field whatever pool.type is, so the ip, mac and ipv6 pools of one mirroring
  // feature all lead to the same field.
  if (const MirroringFeature* row = findMirroringFeature(pool.feature)) {
    return row->portKeyGenVarType;
  }
  return std::nullopt;
}

bool isMirroringFeature(AclFeature feature) {
  return std::ranges::find(mirroringFeatures, feature) != std::end(mirroringFeatures);
}

void KeyGenVar::doInit() {
  // The counter is wider than the U16 limit and so can pass even 65535. A second run would queue
  // the free numbers twice.
  for (U32 num = KeyGenId::min; num <= limit_; ++num) keyGenIdEnq(num);
}

U16 KeyGenVar::allocateNum() {
  if (std::getenv("SIMULATION_PMAP_KGV_EXHAUSTION")) return KeyGenId::null;
  const KeyGenId id = keyGenIdDeq();
  TRACE(8, ": Dequeuing the id: ", id);
  return id;
}

// Nothing checks that the number is out, so it must come back only once; queued twice, it could go
// to two ACLs.
void KeyGenVar::deallocateNum(U16 num) {
  TRACE(8, ": Enqueuing the id: ", num);
  keyGenIdEnq(num);
}

bool KeyGenVar::taken(U16 num) const {
  // A number outside the range is missing from the queue too, but was never the pool's: 40 is not
  // taken in a pool that ends at 29.
  if (num < KeyGenId::min || num > limit_) return false;
  const KeyGenId wanted = num;
  for (const auto& [index, id] : keyGenId()) {
    if (id == wanted) return false;
  }
  return true;
}

void KeyGenVar::removeNum(U16 num) {
  const KeyGenId unwanted = num;
  for (const auto& [index, id] : keyGenId()) {
    if (id == unwanted) keyGenIdDel(index);
  }
}

// Sets the count to 1 instead of adding to it, so a policy that already has users must not come
// through here.
void PolicyKeyGenVar::assign(const Mox::String8& pkey, U16 num) {
  const auto id = policyIdIs(pkey);
  id->valueIs(num);
  id->refCntIs(1);
  id->stateIs(PolicyIdStatus::policyIdAllocated);
}

void FapKeyGenVar::createPools(FapType fapType, bool withMirroring) {
  using enum Acl::AclDirection;
  const auto aclNums = [this](KeyGenType type, U8 limit = lastPortAclNum,
                              std::initializer_list<U8> reserved = {}) {
    const auto pool = aclTypeKeyGenVarIs(type, limit);
    pool->doInit();
    // Has to follow the fill, since doInit would queue the reserved numbers again.
    for (U8 num : reserved) pool->removeNum(num);
  };
  const auto policyIds = [this](KeyGenType type, U16 limit = lastPolicyId) {
    policyKeyGenVarIs(type, limit)->doInit();
  };

  for (Acl::AclType type : {Acl::ip, Acl::mac, Acl::ipv6}) {
    TRACE(5, " Creating the PACL aclTypeKeyGenVar( ", type, " )", "for fap:", fapId_);
    if (type == Acl::mac && fapType == FapType::jericho) {
      aclNums({in, featureAcl, false, type}, lastJerichoMacAclNum,
              {cpuPortAclNum, AradAclData::blockIntfAclNum});
    } else {
      aclNums({in, featureAcl, false, type});
    }
    aclNums({out, featureAcl, false, type});
    aclNums({in, featurePbr, false, type});
    aclNums({in, featureTapAgg, false, type});
    if (!withMirroring) continue;
    for (AclFeature feature : mirroringFeatures) aclNums({in, feature, false, type});
  }
  TRACE(5, " Creating the PACL aclTypeKeyGenVar( ip ingress ) for fap:", fapId_);
  aclNums({in, featureQos, false, Acl::ip});
  aclNums({in, featurePdp, false, Acl::ip});

  TRACE(5, " Creating the RACL policyKeyGenVar( ipv6 egress ) for fap:", fapId_);
  policyIds({out, featureAcl, true, Acl::ipv6}, lastEgressIp6PolicyId);
  TRACE(5, " Creating the RACL policyKeyGenVar( ipv4 ingress ) for fap:", fapId_);
  policyIds({in, featureAcl, true, Acl::ip});
  TRACE(5, " Creating the RACL aclTypeKeyGenVar( ipv6 ingress ) for fap:", fapId_);
  aclNums({in, featureAcl, true, Acl::ipv6}, lastIp6RaclNum, {invalidIp6RaclNum});
  TRACE(5, " Creating the RACL policyKeyGenVar( ipv6 ingress ) for fap:", fapId_);
  policyIds({in, featureAcl, true, Acl::ipv6});

  for (AclFeature feature : {featurePbr, featureQos, featureTapAgg}) {
    policyIds({in, feature, false, Acl::ip});
  }
  if (!withMirroring) return;
  for (AclFeature feature : mirroringFeatures) policyIds({in, feature, false, Acl::ip});
}

bool FapKeyGenVar::takenBeside(const AclTypeKeyGenVar& pool, U16 num) const {
  const KeyGenType& own = pool.keyGenType();
  const std::optional<PortKeyGenVarType> field = portFieldOf(own);
  if (!field) return false;
  for (const auto& [kind, other] : aclTypeKeyGenVar()) {
    // Ingress and egress have separate port variables, so equal numbers in opposite directions do
    // not clash.
    if (other.ptr() == &pool || kind.direction != own.direction) continue;
    const std::optional<PortKeyGenVarType> otherField = portFieldOf(kind);
    if (otherField && shareKeyGenField(*field, *otherField) && other->taken(num)) return true;
  }
  return false;
}

U16 FapKeyGenVar::allocateAclNum(AclTypeKeyGenVar& pool) const {
  std::vector<U16> skipped;
  U16 num = pool.allocateNum();
  // Skipped numbers stay out until the search ends. Put back at once, they would come round again,
  // and a pool whose numbers are all taken beside it would never run empty. With 1, 2 and 3 queued
  // and 1 and 2 taken beside, this draws all three, returns 3 and leaves 1 and 2 queued. A failed
  // search puts its numbers back as well.
  for (; num && takenBeside(pool, num); num = pool.allocateNum()) skipped.push_back(num);
  for (U16 one : skipped) pool.deallocateNum(one);
  return num;
}

bool FapKeyGenVar::hasFreeAclNum(const AclTypeKeyGenVar& pool) const {
  return std::ranges::any_of(pool.keyGenId(),
                             [&](const auto& entry) { return !takenBeside(pool, entry.value); });
}

}  // namespace Hardware::Vorn::AradAcl
