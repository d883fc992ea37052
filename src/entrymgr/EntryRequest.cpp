/*
 * Builds the request and reply entities and checks that one made again under the same id repeats
 * its fixed values. The id doubles as the entity's name in decimal, and 0 is refused. On
 * reinstantiation the fixed fields are compared first, and the attributes that may change are
 * stored after that.
 */
#include "entrymgr/EntryRequest.h"

namespace Hardware::Vorn::AradAcl {
namespace {

template <class T>
void checkUnchanged(const Mox::Entity& entity, const char* attribute, const T& given,
                    const T& current) {
  Mox::checkReinstantiation(attribute, given, current, "the entity with name " + entity.name());
}

}  // namespace

Request::Request(U32 id, AradTcam::Database dbType, AclFeature feature, FapId fapId,
                 FapPortId fapPortId, U16 nofEntries, const Mox::Ptr<Entries>& entries)
    : Entity(std::to_string(id)),
      id_(id),
      dbType_(dbType),
      feature_(feature),
      fapId_(fapId),
      fapPortId_(fapPortId),
      nofEntries_(nofEntries),
      entries_(entries) {
  // A U32 cannot exceed the upper bound, so 0 is the one value left to refuse.
  if (id == 0) Mox::throwRangeException("Request::id < 1 or > 0xffffffff not allowed");
}

void Request::reinstantiate(AradTcam::Database dbType, AclFeature feature, FapId fapId,
                            FapPortId fapPortId, U16 nofEntries, const Mox::Ptr<Entries>& entries) {
  checkUnchanged(*this, "dbType", dbType, dbType_);
  checkUnchanged(*this, "feature", feature, feature_);
  checkUnchanged(*this, "fapId", fapId, fapId_);
  checkUnchanged(*this, "fapPortId", fapPortId, fapPortId_);
  checkUnchanged(*this, "nofEntries", nofEntries, nofEntries_);
  // The entries may differ from those of the first filing, so they are replaced, not compared.
  entriesIs(entries);
}

Reply::Reply(U32 id, AradTcam::Database dbType, FapId fapId, FapPortId fapPortId, U16 nofEntries,
             VornAclStatus status, const Mox::Ptr<Entries>& entries)
    : Entity(std::to_string(id)),
      id_(id),
      dbType_(dbType),
      fapId_(fapId),
      fapPortId_(fapPortId),
      nofEntries_(nofEntries),
      status_(status),
      entries_(entries) {
  if (id == 0) Mox::throwRangeException("Reply::id < 1 or > 0xffffffff not allowed");
}

void Reply::reinstantiate(AradTcam::Database dbType, FapId fapId, FapPortId fapPortId,
                          U16 nofEntries, VornAclStatus status, const Mox::Ptr<Entries>& entries) {
  checkUnchanged(*this, "dbType", dbType, dbType_);
  checkUnchanged(*this, "fapId", fapId, fapId_);
  checkUnchanged(*this, "fapPortId", fapPortId, fapPortId_);
  checkUnchanged(*this, "nofEntries", nofEntries, nofEntries_);
  // Status and entries are the reply's two changeable fields, so a reply can go from failure to
  // success under the same id.
  statusIs(status);
  entriesIs(entries);
}

// The counter moves on before it is read. After 4294967295 it wraps to 0, which both constructors
// refuse, so the next id is 1.
U32 EntryRequest::newRequestId() {
  lastRequestIdInc();
  if (lastRequestId() == 0) lastRequestIdIs(1);
  return lastRequestId();
}

}  // namespace Hardware::Vorn::AradAcl
