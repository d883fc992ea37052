#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "entrymgr/VornAclStatus.h"
#include "model/Mappings.h"
#include "mox/Mox.h"
#include "vorn/Fapmask.h"

namespace Hardware::Vorn::AradAcl {

class AclTypeKeyGenVar;
class AradAclData;
class FapTcam;
class IntfInfo;
class Reply;
class Request;
class SviInfo;
class TcamPkgvCmds;
class TcamVsiProfileCmds;

/// One ACL on one FAP: the number that selects it there, its entries, and its ports and SVIs.
///
/// A shared ACL or a router ACL has one request here for all of them. Otherwise each port has its
/// own, and `req`, `rep` and `state` stay unused.
class FapInfo : public Mox::PtrInterface {
 public:
  FapInfo(FapId fapId, Mox::Ptr<AradAclData> aad);
  void reinstantiate(const Mox::Ptr<AradAclData>& aad);

  MOX_CONST(FapId, fapId);
  MOX_CONST(Mox::Ptr<AradAclData>, aad);
  MOX_ATTRIBUTE(Mox::Ptr<Request>, req);
  MOX_ATTRIBUTE(Mox::Ptr<Reply>, rep);
  MOX_ENTITIES(FapPortId, IntfInfo, intfInfo);
  MOX_ENTITIES(Wevin::IntfId, SviInfo, sviInfo);
  MOX_ATTRIBUTE(SharingState, sharingState, sharingInit);
  /// The pool had no number left while a warm start's restore held some: the ACL is pending on
  /// this FAP until its owner asks again, once the restore has dropped what nothing claimed.
  MOX_ATTRIBUTE(bool, awaitsNumber);
  /// The ACL number, policy id or egress label; 0 for none.
  MOX_ATTRIBUTE(U16, aclNum);
  MOX_ATTRIBUTE(Mox::Ptr<PolicyId>, policyId);
  MOX_ATTRIBUTE(EntriesState, state, entriesInit);
  MOX_ATTRIBUTE(bool, restoringFromHwShadow);
  /// The TCAM that holds the ACL's database; null when the FAP has none.
  MOX_ATTRIBUTE(Mox::Ptr<FapTcam>, fapTcam);
  /// During an edit beside the old version, the old version's request and answer: their entries
  /// stay in the chip until the new ones are written (entries/AclEdits.cpp).
  MOX_ATTRIBUTE(Mox::Ptr<Request>, retiringReq);
  MOX_ATTRIBUTE(Mox::Ptr<Reply>, retiringRep);
  /// The version of the ring that copies the installed entries from the shadow to the chip; during
  /// an edit, that of the version set aside until the new one is written. The copies read the
  /// shadow as the ring runs them, so the entries must stay there until the ring has passed it.
  MOX_ATTRIBUTE(U64, entriesWrittenAt);
  /// Entries let go while the ring still copies them, not yet erased and freed (`freeEntries`).
  MOX_COUNTER(U32, freesOnceCopied);
  /// The object left its ACL while such entries waited: the number that the ports still queued
  /// on the ring select goes back with the last of them, not before (`AradAclData::delFapInfo`).
  MOX_ATTRIBUTE(bool, numberFreedOnceCopied);
  /// The installed entries were written to the shadow, and the copies to the chip queued: an
  /// install, or a rewrite of their actions or keys in place.
  void entriesWritten();

  /// Erases the old version's entries and frees them.
  void retireOldVersion();

  /// The mask that addresses this FAP alone.
  SchanAccel::Fapmask fapmask() const { return SchanAccel::Fapmask::of(fapId_); }

  // The ACL's number (entries/AclNumbers.cpp)

  VornAclStatus setAclNum();
  void clearAclNum();
  /// Takes a number from the pool, unless the policy has one already; 0 when none is left.
  U16 getAclNum();
  Mox::Ptr<AclTypeKeyGenVar> getAclTypeKeyGenVar(bool racl) const;
  /// A FAP made active at start, before its coprocessor was seen, has pools but none for
  /// mirroring: a mirroring ACL finds no number there, as in a pool that has run out.
  bool lacksMirroringPools() const;

  // Ports and SVIs (entries/FapInfo.cpp)

  VornAclStatus allocIntfInfo(Wevin::IntfId intf);
  VornAclStatus delIntfInfo(Wevin::IntfId intf);
  VornAclStatus allocSviInfo(Wevin::IntfId intf, Bridging::VlanId vlanId);
  VornAclStatus delSviInfo(Wevin::IntfId intf);
  /// The last unblock releases the port, and with the FAP's last port this object.
  VornAclStatus blockIntf(Wevin::IntfId intf, bool block);
  bool intfPresentInInternalVlan(Bridging::VlanIdOrNone vlan) const;

  /// The ACL's readiness is that of the first SVI of the FAP that is not through: whose entries
  /// are not installed, or whose peers have not answered for it. A walk over all SVIs finds those
  /// at a count of the peers' changes. While the count stands, an SVI that is through ceases to be
  /// only by a change that marks it (its state, VLAN or restore flag, or a peer taking back its
  /// answer), so the marked ones and the first of those that wait are all that need another look.
  struct SvisThrough {
    U64 peerRevision = 0;
    AradAclKeyType keyType{};
    bool shared = false;
    MOX_FIELDS(SvisThrough, peerRevision, keyType, shared);
  };
  void sviChanged(Wevin::IntfId intf) const { changedSvis_.insert(intf); }
  const std::optional<SvisThrough>& svisThrough() const { return svisThrough_; }
  const std::set<Wevin::IntfId>& changedSvis() const { return changedSvis_; }
  /// The SVIs that were not through when they were last looked at, in the order of the walk. One
  /// that has gone since may still be listed.
  std::set<Wevin::IntfId>& waitingSvis() const { return waitingSvis_; }
  /// What the walk found, at `through`, or nothing to go by.
  void svisThroughIs(const std::optional<SvisThrough>& through,
                     std::set<Wevin::IntfId> waiting = {}) const {
    svisThrough_ = through;
    changedSvis_.clear();
    waitingSvis_ = std::move(waiting);
  }
  /// The marked SVIs, for another look.
  std::set<Wevin::IntfId> takeChangedSvis() const { return std::exchange(changedSvis_, {}); }

  /// The ports whose entries are not installed, which are all that the ACL's readiness needs to
  /// look at: a walk over every port after every binding change cost as much as the ports bound.
  /// A port keeps its place until its entries are installed, or the walk finds it gone.
  void portStateChanged(const IntfInfo& ii) const;
  /// The first port, in the order of `intfInfo`, whose entries are not installed; null if none.
  Mox::Ptr<IntfInfo> firstPortNotInstalled() const;
  /// Every port of the FAP whose entries are not installed, and none whose entries are; besides
  /// them, ports that have left and not yet been passed over.
  const std::set<FapPortId>& portsNotInstalled() const { return portsNotInstalled_; }

  bool allEntriesAllocated() const;
  bool allEntriesInstalled() const;
  bool pendingEntriesInstall() const;
  bool entryAllocationFailed() const;
  void printInfo(bool printIntfInfo) const;

  // The entries (entries/FapEntries.cpp). A request is usually answered while it is being filed, so
  // after an allocation the entries may be installed or refused already.

  VornAclStatus allocEntries(U32 nofEntries);
  /// Closes the ports of a kept version (`AradAclData::holdRestored`) on a FAP that holds none of
  /// its entries.
  void closeForKeptVersion();
  /// Lets go a port that `closeForKeptVersion` closed, and writes the key that its mapping holds
  /// now, unless it is blocked. False if it was not closed so.
  bool openKeptClosed(IntfInfo& ii);
  /// The same for the VLAN of an SVI or a sub-interface, closed to what is routed in, and for the
  /// ports of a routed port that an egress IPv6 ACL of ports selects by its VLAN.
  bool openKeptClosed(SviInfo& si);
  /// Whether `closeForKeptVersion` holds ports or VLANs of this FAP closed.
  bool closedForKeptVersion() const {
    return !keptClosed_.empty() || !keptClosedSvis_.empty() || !keptClosedRouted_.empty();
  }
  /// Whether they are closed, or open for a kept version that holds nothing anywhere, and the FAP
  /// has asked for no entries of a later version yet: nothing is to come for them here until the
  /// ACL is edited again.
  bool keptWithoutEntries() const;
  /// Lets go every port and VLAN that `closeForKeptVersion` closed here, as where the kept version
  /// filters nothing any more.
  void openAllKeptClosed();
  /// Opens the VLANs that `closeForKeptVersion` closed whose SVIs select the new entries, which
  /// they do once the entries are in and the tunnel agent has applied the FAP's id for them.
  void openKeptClosedSvis();
  /// The same when `svi` is the only interface that has come since the last call.
  VornAclStatus allocEntriesForNewSvi(U32 nofEntries, Wevin::IntfId svi);
  VornAclStatus allocIntfEntries(U32 noe, Wevin::IntfId intf, Wevin::IntfId logicalIntf);
  VornAclStatus allocSviEntries(U32 noe, Wevin::IntfId intf);
  /// The configuration claims an SVI that the restore had put back. Where the FAP's entries are in,
  /// an edit may have written them while the SVI's VLAN had no member FAPs yet, so that the L3
  /// agent was asked for no route of it: it is asked again, as for an SVI that joins the FAP.
  void sviClaimed(const SviInfo& si);
  /// Takes the answer's entries, for this FAP and for each port and SVI that shares them.
  void acceptEntries(const Mox::Ptr<Reply>& reply);
  VornAclStatus installEntries();
  /// Writes the entries and then points the ports and SVIs at them.
  VornAclStatus updateEntries();
  VornAclStatus installInValidEntries();
  /// Withdraws the request and erases the entries. Where the ring still copies them from the
  /// shadow, both wait until it has (`freeOnceCopied`).
  VornAclStatus freeEntries();
  VornAclStatus freeIntfEntries(Wevin::IntfId intf, Wevin::IntfId logicalIntf,
                                bool belongsToAnother);

  // The shadow's writers (shadow/)

  VornAclStatus updateHwShadowVsiConfig(Bridging::VlanIdOrNone vlanId, VsiProfile vsiProfile);
  /// These two write the ACL's number into its record.
  VornAclStatus updateHwShadowIpkgv();
  VornAclStatus updateHwShadowOpkgv();
  /// Takes the ACL off a port in the shadow, unless another ACL has taken its place there.
  void removeIntfFromShadow(U8 fapPortId);
  void removePmfProfileFromShadow(U8 fapPort);
  void removeSviFromShadow(Bridging::VlanIdOrNone vlanId, Wevin::IntfId intfId);

  // The restore after a restart (shadow/restore/)

  /// After a failure the record no longer lists the FAP, and the caller deletes this object.
  VornAclStatus restoreFromHwShadow();
  /// Whether the shadow and the tunnel agent's configuration make the SVI select `aclNum`.
  bool selectedBySvi(Bridging::VlanId vlan, Wevin::IntfId svi) const;
  /// Withdraws the policy id of one SVI or, given neither VLAN nor interface, of all on the FAP.
  void removeSviFromTcamSharingRequest(Bridging::VlanIdOrNone vlan, Wevin::IntfId intf);
  /// Has the port select the FAP's number.
  void selectOnPort(IntfInfo& ii);
  /// Whether the routed port of `si` is to go on selecting another ACL's id until the ring has
  /// written the entries that it is to select; noted where it is.
  bool holdsRoutedSelection(const SviInfo& si) const;
  /// Has the interface select the installed entries by the FAP's policy id: a port's logical
  /// interface, or an SVI. Nothing where it is not bound here, or its entries are not in.
  void selectByPolicyId(Wevin::IntfId intf, Wevin::IntfId logicalIntf);

 private:
  void handleInitialized();
  FapPortId fapPortOf(Wevin::IntfId intf) const;
  VornAclStatus takeNumberAndRequest(U32 nofEntries);
  void attachInterfaces(U32 nofEntries);
  void attachSvi(SviInfo& si, U32 nofEntries);
  void failAllocation();
  /// The version of the ring still to copy the installed entries from the shadow, or 0.
  U64 entriesOnRing() const;
  /// Keeps the request, its entries and, once this object leaves its ACL, the number until the
  /// ring has copied the entries; then erases and frees them.
  void freeOnceCopied(U64 version);
  VornAclStatus takePolicyId();
  void returnPolicyId();
  void returnAclNum();
  void retireVlan(Wevin::IntfId intf, Bridging::VlanIdOrNone vlan);
  /// Closes out the ports by which the routed port of an egress IPv6 ACL of ports leaves here, or
  /// what the VLAN of an egress ACL of VLAN interfaces routes out by its members here.
  void closeRoutedForKeptVersion(TcamPkgvCmds& cmds);
  /// The interfaces whose routed traffic the ACL filters here: its SVIs, or a VLAN's own copy's.
  std::vector<Wevin::IntfId> routedIntfs() const;
  /// The ports of this FAP by which what is routed out of the interface leaves.
  std::vector<FapPortId> routedOutPortsHere(Wevin::IntfId intf) const;
  /// Holds the port closed out for the kept version, or lets the hold go: to what is routed alone
  /// for an egress ACL of VLAN interfaces. True when letting go opens the port out.
  bool holdOut(FapPortId port, bool held);
  void writeOutKey(FapPortId port, TcamPkgvCmds& cmds) const;
  /// Lets the hold go, and writes the key that the port's mapping holds where that opens it.
  void openOut(FapPortId port, TcamPkgvCmds& cmds);
  /// Has the ports by which the interface routes out followed while they are held closed here.
  void followPortsOf(Wevin::IntfId intf);
  void routedOutPortsChanged(Wevin::IntfId intf);
  /// Holds the VLAN of an SVI, a sub-interface or a VLAN's own copy closed to what is routed in.
  void closeVlanForKeptVersion(Wevin::IntfId intf, Bridging::VlanId vlan,
                               TcamVsiProfileCmds& profiles);
  bool openKeptClosedVlan(Wevin::IntfId intf, Bridging::VlanId vlan);
  bool openKeptClosedRouted(Wevin::IntfId intf);

  mutable std::set<FapPortId> portsNotInstalled_;
  /// The ports that `closeForKeptVersion` holds blocked.
  std::set<FapPortId> keptClosed_;
  /// The SVIs and sub-interfaces whose VLANs it holds closed.
  std::set<Wevin::IntfId> keptClosedSvis_;
  /// By routed port that an egress IPv6 ACL of ports selects by its VLAN, or VLAN interface of an
  /// egress ACL, the ports of the FAP by which it leaves, which it holds closed out (to what is
  /// routed alone, for a VLAN interface).
  std::map<Wevin::IntfId, std::vector<FapPortId>> keptClosedRouted_;
  /// For those of VLAN interfaces, the watch of the VLAN's members; for all, that of the
  /// port-channels' members.
  std::map<Wevin::IntfId, Mox::Reactor> keptClosedMembers_;
  Mox::Reactor keptClosedLags_;
  mutable std::optional<SvisThrough> svisThrough_;
  mutable std::set<Wevin::IntfId> changedSvis_;
  mutable std::set<Wevin::IntfId> waitingSvis_;
};

}  // namespace Hardware::Vorn::AradAcl
