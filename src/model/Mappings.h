#pragma once

#include "model/Keys.h"
#include "model/PortKeyGenVar.h"
#include "mox/Mox.h"

namespace Hardware::Vorn::AradAcl {

/// Where an interface lives, and what the chip's port tables hold for it.
class IntfMapping : public Mox::PtrInterface {
 public:
  IntfMapping(Wevin::IntfId intfId, FapId fapId, FapPortId fapPortId, SystemPhyPortId sysPhyPortId,
              bool markedForRemoval)
      : intfId_(intfId) {
    reinstantiate(fapId, fapPortId, sysPhyPortId, markedForRemoval);
  }

  void reinstantiate(FapId fapId, FapPortId fapPortId, SystemPhyPortId sysPhyPortId,
                     bool markedForRemoval) {
    fapIdIs(fapId);
    fapPortIdIs(fapPortId);
    sysPhyPortIdIs(sysPhyPortId);
    markedForRemovalIs(markedForRemoval);
  }

  MOX_CONST(Wevin::IntfId, intfId);
  MOX_ATTRIBUTE(FapId, fapId);
  MOX_ATTRIBUTE(FapPortId, fapPortId);
  MOX_ATTRIBUTE(SystemPhyPortId, sysPhyPortId);
  MOX_ATTRIBUTE(bool, markedForRemoval);
  MOX_COUNTER(U32, blockCount);
  MOX_ATTRIBUTE(PortKeyGenVar, inPortKeyGenVar);
  MOX_ATTRIBUTE(PortKeyGenVar, outPortKeyGenVar);
  MOX_ATTRIBUTE(bool, sameIntfFilterPorts, true);
  MOX_ATTRIBUTE(bool, unicastSameIntfFilter, true);
};

/// The L3 flood port of one FAP.
class FapIdToL3FloodPortMapping : public Mox::PtrInterface {
 public:
  FapIdToL3FloodPortMapping(FapId fapId, Wevin::IntfId intfId, FapPortId fapPortId,
                            bool markedForRemoval)
      : fapId_(fapId) {
    reinstantiate(intfId, fapPortId, markedForRemoval);
  }

  void reinstantiate(Wevin::IntfId intfId, FapPortId fapPortId, bool markedForRemoval) {
    intfIdIs(intfId);
    fapPortIdIs(fapPortId);
    markedForRemovalIs(markedForRemoval);
  }

  MOX_CONST(FapId, fapId);
  MOX_ATTRIBUTE(Wevin::IntfId, intfId);
  MOX_ATTRIBUTE(FapPortId, fapPortId);
  MOX_ATTRIBUTE(bool, markedForRemoval);
};

/// An interface's shared policy id on each FAP, for one ACL type and direction.
class IntfToPolicyIdMap : public Mox::PtrInterface {
 public:
  explicit IntfToPolicyIdMap(IntfToPolicyIdMapKey key) : key_(key) {}

  MOX_CONST(IntfToPolicyIdMapKey, key);
  MOX_VALUES(FapId, U16, policyId);
};

/// The id that one policy has on a FAP.
class PolicyId : public Mox::PtrInterface {
 public:
  static constexpr U8 null = 0;

  explicit PolicyId(Mox::String8 pkey) : pkey_(std::move(pkey)) {}

  MOX_CONST(Mox::String8, pkey);
  MOX_ATTRIBUTE(U16, value);
  /// Counts ACL data objects, not interfaces.
  MOX_COUNTER(U8, refCnt);
  MOX_ATTRIBUTE(PolicyIdStatus, state, PolicyIdStatus::policyIdInit);
};

/// The member ports that one LAG has on one FAP.
class FapMember : public Mox::PtrInterface {
 public:
  explicit FapMember(FapId fapId) : fapId_(fapId) {}

  MOX_CONST(FapId, fapId);
  MOX_VALUES(Wevin::IntfId, bool, member);
};

/// The member ports of one LAG, by FAP.
class LagMember : public Mox::PtrInterface {
 public:
  explicit LagMember(Wevin::IntfId lag) : lag_(lag) {}

  MOX_CONST(Wevin::IntfId, lag);
  MOX_ENTITIES(FapId, FapMember, fapMember);
};

}  // namespace Hardware::Vorn::AradAcl
