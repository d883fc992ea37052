#pragma once

// How the owners of TCAM entries talk to the entry managers. An owner files a request and keeps it
// for as long as it uses the entries. The reply has the same id, and is there when `requestIs`
// returns unless the FAP waits for the bank allocator. Deleting the request frees the entries and
// deletes the reply.

#include "entrymgr/Entries.h"
#include "entrymgr/VornAclStatus.h"
#include "model/Enums.h"
#include "mox/Entity.h"
#include "vorn/Ids.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

class Request : public Mox::Entity {
 public:
  Request(U32 id, AradTcam::Database dbType, AclFeature feature, FapId fapId, FapPortId fapPortId,
          U16 nofEntries, const Mox::Ptr<Entries>& entries);
  void reinstantiate(AradTcam::Database dbType, AclFeature feature, FapId fapId,
                     FapPortId fapPortId, U16 nofEntries, const Mox::Ptr<Entries>& entries);

  MOX_CONST(U32, id);
  MOX_CONST(AradTcam::Database, dbType);
  MOX_CONST(AclFeature, feature);
  MOX_CONST(FapId, fapId);
  /// The owner's own note, which comes back in the reply.
  MOX_CONST(FapPortId, fapPortId);
  MOX_CONST(U16, nofEntries);
  /// What the owner held before a restart; null asks for new entries.
  MOX_ATTRIBUTE(Mox::Ptr<Entries>, entries);
};

class Reply : public Mox::Entity {
 public:
  Reply(U32 id, AradTcam::Database dbType, FapId fapId, FapPortId fapPortId, U16 nofEntries,
        VornAclStatus status, const Mox::Ptr<Entries>& entries);
  void reinstantiate(AradTcam::Database dbType, FapId fapId, FapPortId fapPortId, U16 nofEntries,
                     VornAclStatus status, const Mox::Ptr<Entries>& entries);

  MOX_CONST(U32, id);
  MOX_CONST(AradTcam::Database, dbType);
  MOX_CONST(FapId, fapId);
  MOX_CONST(FapPortId, fapPortId);
  /// As requested, but 0 when the allocator refused a bank.
  MOX_CONST(U16, nofEntries);
  /// Never `pending`.
  MOX_ATTRIBUTE(VornAclStatus, status);
  /// Null on failure.
  MOX_ATTRIBUTE(Mox::Ptr<Entries>, entries);
};

class EntryRequest : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_COUNTER(U32, lastRequestId);
  /// Takes the next id, which is never 0.
  U32 newRequestId();

  MOX_ENTITIES(U32, Request, request);
};

class EntryReply : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ENTITIES(U32, Reply, reply);
};

}  // namespace Hardware::Vorn::AradAcl
