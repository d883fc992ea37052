// The helper's set-up, the session hooks and the dump.

#include "mirroring/MirroringHelper.h"

#include "common/AradAclCommonData.h"
#include "compile/RangeCheckerWaits.h"
#include "mirroring/AradMirroringAclData.h"
#include "mirroring/MirroringAclStatus.h"
#include "mirroring/MirroringFeatures.h"
#include "mox/Registry.h"
#include "runtime/Posix.h"
#include "trace/Trace.h"
#include "vorn/Udf.h"

// Sets up and tears down the chip side of mirroring and answers the engine's session, source and
// audit callbacks. Little hardware work happens in those callbacks: session creation and removal
// merely reset a rate limit, a source is accepted or refused by the state of its FAP, and most
// audits just trace. Filters and policers are handled by other methods of the class, which share
// the common data, the aggregates and the interface mapping used here. The range-checker callback
// registered at construction must be withdrawn before that state is torn down.
TRACE_FACILITY("VornAclMirroring");

namespace Hardware::Vorn::AradAcl {
namespace {

using AradTcam::TcamQualifier;
using Size = AradTcam::PmfInstruction::Size;

// Pairs one payload-field copy engine, identified by database and qualifier, with the width it
// copies.
struct CopyEngine {
  AradTcam::PmfCe ce;
  Size size;
};

// IPv4 mirroring gets four 16-bit and two 32-bit fields, 4 * 16 + 2 * 32 = 128 bits of payload in
// all; MAC mirroring gets 2 * 16 = 32 bits. The other mirroring databases have no row and so get
// no payload fields from here.
constexpr CopyEngine udfEngines[] = {
    {{AradTcam::dbIpMirroring, TcamQualifier::udfIpMirror1}, Size::bits16},
    {{AradTcam::dbIpMirroring, TcamQualifier::udfIpMirror2}, Size::bits16},
    {{AradTcam::dbIpMirroring, TcamQualifier::udfIpMirror3}, Size::bits16},
    {{AradTcam::dbIpMirroring, TcamQualifier::udfIpMirror4}, Size::bits16},
    {{AradTcam::dbIpMirroring, TcamQualifier::udfIpMirror5}, Size::bits32},
    {{AradTcam::dbIpMirroring, TcamQualifier::udfIpMirror6}, Size::bits32},
    {{AradTcam::dbMacMirroring, TcamQualifier::udfMacMirror1}, Size::bits16},
    {{AradTcam::dbMacMirroring, TcamQualifier::udfMacMirror2}, Size::bits16},
};

const Mox::OperationRegistration operations[] = {
    {"commitAcl", &MirroringHelper::commitAcl},
    {"createDefaultRule", &MirroringHelper::createDefaultRule},
    {"destroyAcl", &MirroringHelper::destroyAcl},
    {"doUpdateMirroringPolicer", &MirroringHelper::doUpdateMirroringPolicer},
    {"doMirroringPolicerConfig", &MirroringHelper::doMirroringPolicerConfig},
    {"restoreMirroringPolicer", &MirroringHelper::restoreMirroringPolicer},
    {"verifyMirrorPolicerHwShadow", &MirroringHelper::verifyMirrorPolicerHwShadow},
};

}  // namespace

MirroringHelper::MirroringHelper(Mox::Ptr<EntryRequest> entryRequest,
                                 Mox::Ptr<EntryReply> entryReply, Mox::Ptr<AradAclCommonData> aacd,
                                 Mox::Ptr<Kyt::KytCommonSmData> acsd,
                                 Mox::Ptr<QosHelperBase> mirroringQosHelper)
    : MirroringSmHelper("AradAclMirroringHelper"),
      entryRequest_(std::move(entryRequest)),
      entryReply_(std::move(entryReply)),
      aacd_(std::move(aacd)),
      acsd_(std::move(acsd)),
      mirroringQosHelper_(std::move(mirroringQosHelper)) {
  // The callback captures a raw `this` and is filed under the same pointer, which is the key the
  // destructor uses to withdraw it.
  aacd_->rangeCheckerWaitsIs()->featureIs(this, [this] { rebuildForRangeCheckers(); });
  handleInitialized();
}

MirroringHelper::~MirroringHelper() {
  // Comes first, so that a range checker coming free cannot call `rebuildForRangeCheckers` on a
  // helper whose collections are being emptied. The hardware data then goes before the aggregates
  // that it was compiled from.
  aacd_->rangeCheckerWaitsIs()->featureDel(this);
  aradAclMirroringDataDelAll();
  mirroringFapPolicerDataDelAll();
  dbSmDelAll();
  aggregateAclDelAll();
}

void MirroringHelper::handleInitialized() {
  for (const auto& [ce, size] : udfEngines) aacd_->udfConfig()->udfIs(ce, size);
  // Clears whatever field status the common data already held, so the helper starts with none.
  aacd_->udfStatus()->udfStatusDelAll();
}

AradTcam::Database MirroringHelper::featureToDbType(AclFeature feature) {
  const MirroringFeature* row = findMirroringFeature(feature);
  return row ? row->db : AradTcam::dbNone;
}

// Inverse of `featureToDbType`. Each database occurs in one row of the table, so the first match
// is the only one: `dbIp6Mirroring` gives `featureIp6Mirroring`.
AclFeature MirroringHelper::dbTypeToFeature(AradTcam::Database db) {
  for (const MirroringFeature& row : mirroringFeatureTable) {
    if (row.db == db) return row.feature;
  }
  return featureNone;
}

void MirroringHelper::hwInit() {
  TRACE(5);
  // Offers the engine the session numbers 0 to 13, in ascending order.
  for (U8 globalId = 0; globalId < maxSessions; ++globalId) acsd_->freeMirrorSessionEnq(globalId);
}

// Sessions

bool MirroringHelper::disablePolicer(const Session& session) {
  // The policer call takes the engine's number plus one, so session 0 passes 1 and session 13
  // passes 14. A rate of 0 stands for no limit in force. The call returns nothing, so the hooks
  // built on this report success in every case.
  doUpdateMirroringPolicer(static_cast<U16>(session.globalId + 1), 0);
  return true;
}

// Clears any limit left under this session number by an earlier user. A limit for the new session
// therefore has to be set after this hook, or it is lost.
bool MirroringHelper::createMirror(const Session& session, IntfId) {
  TRACE(8, " sessionName: ", session.name, " globalId: ", session.globalId);
  return disablePolicer(session);
}

// Resets the limit here as well, so that a freed number does not keep its rate until it is reused.
bool MirroringHelper::removeMirror(const Session& session) {
  TRACE(8, " sessionName: ", session.name, " globalId: ", session.globalId);
  return disablePolicer(session);
}

bool MirroringHelper::createGreTunnelMirror(const Session& session, const GreTunnelKey&) {
  TRACE(8, " sessionName: ", session.name, " globalId: ", session.globalId);
  return disablePolicer(session);
}

bool MirroringHelper::removeGreTunnelMirror(const Session& session) {
  TRACE(8, " sessionName: ", session.name, " globalId: ", session.globalId);
  return disablePolicer(session);
}

// Programs nothing and reports success, so the engine goes on with the session.
bool MirroringHelper::addTargetToHardware(const Session&, IntfId) {
  TRACE(8);
  return true;
}

void MirroringHelper::removeTargetFromHardware(const Session&, IntfId) { TRACE(8); }

// Sources

FapId MirroringHelper::fapOf(IntfId intf) const {
  // An interface without a mapping yields a default `FapId`, which `fapActive` turns down before
  // it asks the common data.
  const auto mapping = aacd_->intfMapping(intf);
  return mapping ? mapping->fapId() : FapId();
}

bool MirroringHelper::fapActive(FapId fapId) const {
  return fapId != FapId::null && aacd_->activeFap(fapId);
}

// Writes nothing to the chip; the result just tells the engine whether the source's FAP is active.
// An unmapped interface is refused.
bool MirroringHelper::addSourceToHardware(const Session&, IntfId srcIntf, Direction) {
  TRACE(8);
  return fapActive(fapOf(srcIntf));
}

void MirroringHelper::removeSourceFromHardware(const Session&, IntfId, Direction, bool) {
  TRACE(8);
}

// Audits

void MirroringHelper::verifyAclConfig(const Mox::String8&, U8) { TRACE(8); }

void MirroringHelper::verifySessionAcl(const Session&, bool) { TRACE(8); }

void MirroringHelper::verifySrcAcl(const Session&, IntfId, const Mox::String8&, Acl::AclType) {
  TRACE(8);
  // Bumps a counter on the status object instead of checking anything here, which is why the
  // arguments go unused. Without a status object the request is dropped.
  if (aclStatus_) aclStatus_->verifyDataInc();
}

void MirroringHelper::verifySinglePort(const Session&, IntfId, Direction, bool) { TRACE(8); }

void MirroringHelper::verifyGreTunnelMirror(const Session& session, const GreTunnelKey&) {
  TRACE(8, " Session: ", session.name);
}

// Collects the whole dump in one string and writes it to `fd` in a single call at the end. The
// first part lists each aggregate with its component filters, the second the aggregate that each
// interface has per ACL type.
void MirroringHelper::showAggAcl(int fd) const {
  TRACE(5);
  std::string text = "\n==============\nAggregate ACLs\n==============\n";
  for (const auto& [key, aggregate] : aggregateAcl()) {
    const auto config = aggregate->aclConfig();
    text += Mox::format("\n%s type=%d; version=%d\n\n", key.name, Mox::number(config->type()),
                        config->currCfg()->version());
    for (const auto& [name, component] : aggregate->component()) {
      // The session is shown by the engine's zero-based number, one less than the number the
      // policer calls take.
      text += Mox::format("\t - %s [ prio %d ] => session %d\n", name, component.aclPriority,
                          component.globalId);
    }
  }
  text += "\n======================\nInterface-ACL Mapping\n======================\n";
  for (const auto& [variant, key] : intfAclVariantToAclKey()) {
    text += Mox::format("\n%s/%s => %s\n", variant.intfId, variant.aclType, key.name);
  }
  Runtime::writeAll(fd, text + "\n");
}

}  // namespace Hardware::Vorn::AradAcl
