#pragma once

// The numbers by which a FAP tells ACLs apart.

#include <optional>

#include "model/Mappings.h"
#include "model/PortKeyGenVar.h"
#include "mox/Mox.h"

namespace Hardware::Vorn::AradAcl {

/// The port ACL number that the CPU port carries, so that no port ACL ever selects its packets. No
/// ACL is given it.
inline constexpr U8 cpuPortAclNum = 30;

/// A pool of free numbers. A number that comes back is handed out last, so that the chip has long
/// stopped using it by then.
class KeyGenVar : public Mox::PtrInterface {
 public:
  MOX_CONST(KeyGenType, keyGenType);
  /// The highest number.
  MOX_CONST(U16, limit);
  MOX_QUEUE(KeyGenId, keyGenId);

  /// Fills the pool with 1 to `limit`.
  void doInit();
  /// 0 when the pool is empty.
  U16 allocateNum();
  void deallocateNum(U16 num);
  /// Takes out a number that is reserved, or found in use after a restart.
  void removeNum(U16 num);
  /// Whether the number is one of the pool's and not free.
  bool taken(U16 num) const;

  void reinstantiate(U16 limit) { Mox::checkReinstantiation("limit", limit, limit_); }

 protected:
  KeyGenVar(KeyGenType keyGenType, U16 limit) : keyGenType_(keyGenType), limit_(limit) {}
};

/// A pool of ACL numbers.
class AclTypeKeyGenVar : public KeyGenVar {
 public:
  AclTypeKeyGenVar(KeyGenType keyGenType, U8 limit) : KeyGenVar(keyGenType, limit) {}
};

/// A pool of policy ids, with those in use by policy key.
class PolicyKeyGenVar : public KeyGenVar {
 public:
  PolicyKeyGenVar(KeyGenType keyGenType, U16 limit) : KeyGenVar(keyGenType, limit) {}

  MOX_ENTITIES(Mox::String8, PolicyId, policyId);

  /// Enters `num`, which is out of the queue, as the policy's id with one user.
  void assign(const Mox::String8& pkey, U16 num);
};

/// The field of an ingress or egress port variable that a pool's numbers go to; none for a pool of
/// router ACLs, whose numbers go to VLANs, or of PBR, which selects by policy id.
std::optional<PortKeyGenVarType> portFieldOf(const KeyGenType& pool);

/// A FAP that is made active before its coprocessor is seen gets no pools for these features.
bool isMirroringFeature(AclFeature feature);

/// The pools of one active FAP.
class FapKeyGenVar : public Mox::PtrInterface {
 public:
  explicit FapKeyGenVar(FapId fapId) : fapId_(fapId) {}

  MOX_CONST(FapId, fapId);
  MOX_ENTITIES(KeyGenType, PolicyKeyGenVar, policyKeyGenVar);
  MOX_ENTITIES(KeyGenType, AclTypeKeyGenVar, aclTypeKeyGenVar);

  /// Creates and fills the pools that a FAP of this type has.
  void createPools(FapType fapType, bool withMirroring);
  /// A free number of `pool` that no other pool whose numbers go to the same bits of a port has
  /// handed out, since a port of the one would select the other's ACL by it; 0 when none is left.
  U16 allocateAclNum(AclTypeKeyGenVar& pool) const;
  /// Whether `allocateAclNum` would find a number, without taking it.
  bool hasFreeAclNum(const AclTypeKeyGenVar& pool) const;

 private:
  /// Whether another pool whose numbers go to the same bits has handed out `num`.
  bool takenBeside(const AclTypeKeyGenVar& pool, U16 num) const;
};

}  // namespace Hardware::Vorn::AradAcl
