#pragma once

// How the owners of TCAM entries talk to the entry managers. An owner files a request and keeps it
// for as long as it uses the entries. The reply has the same id, and is there when `requestIs`
// returns unless the FAP waits for the bank allocator. Deleting the request frees the entries and
// deletes the reply.

#include <map>
#include <optional>
#include <set>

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

  /// Where the entries of a request may lie: only after `place`, the `EntryBlock::hash` of an
  /// entry. An edit written beside its old version asks so, since there the old version hides the
  /// new one, whatever the order of its writes, until it is erased (docs/architecture.md, "Editing
  /// an ACL"). Set before the request is filed; the entry manager forgets it when the request goes.
  void placeAfterIs(U32 id, U32 place) { placeAfter_[id] = place; }
  /// Empty for a request that may lie anywhere.
  std::optional<U32> placeAfter(U32 id) const {
    const auto found = placeAfter_.find(id);
    return found == placeAfter_.end() ? std::nullopt : std::optional<U32>(found->second);
  }
  void placeAfterDel(U32 id) const { placeAfter_.erase(id); }
  /// A request of `placeAfterIs` that finds no room after its place may take free entries before
  /// it, as ever in rising order (bank, then offset), though never before an entry of a request
  /// that `leads`: where its owner writes them first to last, each action before its key, and then
  /// erases the old keys last to first, a packet meets the old version until the first new entry
  /// that matches it is in, and the new version from then on. Set before the request is filed;
  /// forgotten with it.
  void placeBeforeTooIs(U32 id) { placeBeforeToo_.insert(id); }
  bool placeBeforeToo(U32 id) const { return placeBeforeToo_.contains(id); }
  const std::set<U32>& placeBeforeToos() const { return placeBeforeToo_; }
  void placeBeforeTooDel(U32 id) const { placeBeforeToo_.erase(id); }
  /// A request whose entries match whatever their database's other entries may match, and must be
  /// found before every one of them, as a trap of every port: no entry placed before another
  /// version (`placeBeforeTooIs`) lies before them. Forgotten when the request goes.
  void leadsIs(U32 id) { leads_.insert(id); }
  const std::set<U32>& leads() const { return leads_; }
  void leadsDel(U32 id) const { leads_.erase(id); }

  /// Where the entries of a request lay before a warm start: the entry manager gives the
  /// `nofEntries` entries from `place`, an `EntryBlock::hash`, where they are free, and any others
  /// where they are not. Set before the request is filed; forgotten when the request goes.
  void placeAtIs(U32 id, U32 place) { placeAt_[id] = place; }
  std::optional<U32> placeAt(U32 id) const {
    const auto found = placeAt_.find(id);
    return found == placeAt_.end() ? std::nullopt : std::optional<U32>(found->second);
  }
  void placeAtDel(U32 id) const { placeAt_.erase(id); }
  /// Where the entries of a request are to lie if there is room: after `place`, as with
  /// `placeAfterIs`, and anywhere where there is not.
  void placeBesideIs(U32 id, U32 place) { placeBeside_[id] = place; }
  std::optional<U32> placeBeside(U32 id) const {
    const auto found = placeBeside_.find(id);
    return found == placeBeside_.end() ? std::nullopt : std::optional<U32>(found->second);
  }
  void placeBesideDel(U32 id) const { placeBeside_.erase(id); }

  /// A request whose entries were given up to it by requests that went without freeing them
  /// (`Reply::entries` cleared first): the entry manager takes them over as they are, and the
  /// owner writes them. Set before the request is filed; forgotten when the request goes.
  void adoptsIs(U32 id) { adopts_.insert(id); }
  bool adopts(U32 id) const { return adopts_.contains(id); }
  void adoptsDel(U32 id) const { adopts_.erase(id); }

 private:
  mutable std::map<U32, U32> placeAfter_;
  mutable std::set<U32> placeBeforeToo_;
  mutable std::set<U32> leads_;
  mutable std::map<U32, U32> placeAt_;
  mutable std::map<U32, U32> placeBeside_;
  mutable std::set<U32> adopts_;
};

class EntryReply : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ENTITIES(U32, Reply, reply);
};

}  // namespace Hardware::Vorn::AradAcl
