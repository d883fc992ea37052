// The start of the agent's work, up to the decision whether the last run's shadow is reused.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "acl/AclHelper.h"
#include "agent/LogMessages.h"
#include "agent/VornAclAgentSm.h"
#include "compile/RuleInfo.h"
#include "mirroring/MirroringFeatures.h"
#include "mirroring/MirroringHelper.h"
#include "shadow/HwShadow.h"
#include "shadow/KestrumInfo.h"
#include "shadow/RestartTestSupport.h"
#include "shadow/ShadowSums.h"
#include "shadow/restore/Records.h"
#include "trace/Trace.h"
#include "vorn/SharedHwShadow.h"
#include "vorn/SharedKestrumInfo.h"
#include "vorn/Status.h"
#include "vorn/TcamDbInfo.h"

namespace Hardware::Vorn::AradAcl {

TRACE_FACILITY("VornAcl");

namespace {

U32 shadowRegionSize(const Status& system) {
  constexpr U32 modularSize = 37'226'496;
  constexpr U32 fixedBaseSize = 13'262'976;
  constexpr U32 fixedSizePerFap = 204'800;
  return system.fixedSystem() ? fixedBaseSize + system.maxFapsInSystem() * fixedSizePerFap
                              : modularSize;
}

bool isIntact(const HwShadow& hwShadow) {
  return hwShadow.magic() == HwShadow::hwShadowMagic && hwShadow.numAcls() <= hwShadow.lastAcl();
}

/// The file of a shadow region that has been damaged since the last run wrote it, or null. A magic
/// word of 0 only says that the next start is to be cold.
const char* damageOf(HwShadow& hwShadow) {
  if (hwShadow.magic() == 0) return hwShadow.damagedRegion();
  if (!isIntact(hwShadow) || hwShadow.lastAcl() >= ShadowFormat::maxAclInfos) {
    return KestrumInfo::regionName;
  }
  return hwShadow.damagedRegion();
}

using AradTcam::Database;

/// The databases that the restore may give a record's entries to; none where it gives them none, or
/// where the record does not tell which.
std::vector<Database> restoredDatabases(const AclInfo& record) {
  using namespace AradTcam;
  const AclFeature feature = featureOf(record);
  if (feature == featureAcl) return {getVornTcamDbType(keyOf(record))};
  if (findMirroringFeature(feature)) return {MirroringHelper::featureToDbType(feature)};
  if (feature != featureQos && feature != featurePdp) return {};
  // As the QoS and control-plane helpers choose them by the record's type.
  const bool qos = feature == featureQos;
  switch (U32{record.type}) {
    case AclTypes::ipType:
      return {qos ? dbIpQos : dbPdpIp};
    case AclTypes::ipv6Type:
      return qos ? std::vector{dbIp6Qos, dbIp6QosIsem} : std::vector{dbPdpIp6};
    case AclTypes::macType:
      return {qos ? dbMacQos : dbPdpNonIp};
    case AclTypes::mplsType:
      return {dbPdpMpls};
    case AclTypes::ttType:
      return {dbPdpTunnel};
    default:
      return {};
  }
}

/// The layouts that the chips publish, as the entry managers read them; each FAP's are looked up
/// once.
class Layouts {
 public:
  Layouts(Mox::Ptr<Mox::Dir> pmfInfo, const Status& system)
      : pmfInfo_(std::move(pmfInfo)), system_(system) {}

  /// Whether an entry of the database takes a pair of banks on the FAP.
  bool takesPairs(FapId fapId, Database db) {
    const auto [found, added] = statuses_.try_emplace(fapId);
    if (added) found->second = statusOf(fapId);
    const auto dbInfo = found->second ? found->second->dbInfo(db) : nullptr;
    return dbInfo && dbInfo->doubleWide();
  }

 private:
  Mox::Ptr<const AradTcam::TcamDbStatusDir> statusOf(FapId fapId) const {
    const Mox::Name* fapName = system_.fapName().find(fapId);
    if (!pmfInfo_ || !fapName || fapName->empty()) return nullptr;
    const auto slice = pmfInfo_->entity<Mox::Dir>(fapNameToLinecardName(*fapName));
    return slice ? slice->entity<AradTcam::TcamDbStatusDir>("status") : nullptr;
  }

  const Mox::Ptr<Mox::Dir> pmfInfo_;
  const Status& system_;
  std::map<FapId, Mox::Ptr<const AradTcam::TcamDbStatusDir>> statuses_;
};

/// Whether the ledger's grants hold the first entry of every record that the restore gives to the
/// entry managers: on each FAP, in a bank that is granted to the record's database, or, where the
/// record does not tell its database here, to any; for a database whose entries take a pair of
/// banks, in the first of a pair that it holds. A ledger that another state left, or that lost its
/// grants, would otherwise have them restore blocks in banks that they do not hold, which they
/// take for a fault of their own.
bool grantsCoverRecords(HwShadow& hwShadow, const AradTcam::GrantStatus& grants, Layouts layouts,
                        KytTcam::TcamKeyVersion keyVersion) {
  // As the entry managers take them over: a grant for other key layouts is not.
  const auto granted = [&](FapId fapId, Database db) {
    U32 banks = 0;
    for (const FapId holder : {fapId, FapId(FapId::allFaps)}) {
      const auto* grant = grants.grant().find({holder, db});
      if (grant && (!grant->tcamKeyVersion || grant->tcamKeyVersion == keyVersion)) {
        banks |= grant->allocation;
      }
    }
    return banks;
  };
  const auto holds = [&](FapId fapId, Database db, U8 bank) {
    const U32 banks = granted(fapId, db);
    if (!layouts.takesPairs(fapId, db)) return (banks >> bank & 1) != 0;
    return bank % 2 == 0 && bank + 1u < ShadowFormat::largeBanks && (banks >> bank & 3) == 3;
  };
  for (U16 index = 1; index <= hwShadow.lastAcl(); ++index) {
    const AclInfo& record = *hwShadow.aclInfoPtr(index);
    if (!record.uniqueId || !record.numEntries) continue;
    const std::vector<Database> dbs = restoredDatabases(record);
    for (U16 fap = 0; fap < hwShadow.maxFapsInSystem(); ++fap) {
      const AclInfoState state = record.aclState[fap];
      // Records whose images were never complete are not restored.
      if (state == aclinfo_init || state == updating_aclinfo || state == updating_hw_shadow ||
          state == deleting_hw_shadow) {
        continue;
      }
      const U8 bank = ShadowFormat::bankOf(record.entryOffset[fap]);
      if (bank >= ShadowFormat::largeBanks) continue;
      bool held = false;
      if (!dbs.empty()) {
        held = std::ranges::any_of(dbs, [&](Database db) { return holds(FapId(fap), db, bank); });
      } else {
        for (const auto& [key, grant] : grants.grant()) {
          if (key.fapId == FapId(fap) || key.fapId == FapId::allFaps) {
            held |= holds(FapId(fap), key.db, bank);
          }
        }
      }
      if (!held) {
        TRACE(0, " record ", index, " has entries in bank ", bank, " of FAP ", fap,
              ", which the ledger does not grant to it");
        return false;
      }
    }
  }
  return true;
}

bool resetRequested() { return getenv("RESETVORNACLSHADOW") != nullptr; }

const char* trueOrFalse(bool value) { return value ? "True" : "False"; }

}  // namespace

void VornAclAgentSm::startOperations() {
  TRACE(0, " protocol ", redStatus()->protocol(), " mode ", redStatus()->mode());
  prepareRegions();
  if (!mayStart()) return;
  // First of all, since what is created below can come back here.
  vornAclOperationsStarted_ = true;

  ASSERT(sysStatus()->maxFapsInSystem() > 0);
  ASSERT(sysStatus()->maxGSysportsInSystem() > 0);
  TRACE(0, " maxFapsInSystem: ", sysStatus()->maxFapsInSystem(),
        " maxGSysportsInSystem: ", sysStatus()->maxGSysportsInSystem());

  const auto hwShadow = createHwShadow();
  const bool keysChanged = adoptTcamKeyVersion(*hwShadow);
  createInvalidRule();
  // A damaged key version reads as a change of the TCAM profile, so damage is looked for first.
  const char* damaged = lostRegion();
  if (!damaged) damaged = damageOf(*hwShadow);
  if (damaged == ShadowSums::unpairedRegions) {
    Mox::log(VORNACL_SHADOW_UNPAIRED, damaged);
  } else if (damaged) {
    Mox::log(VORNACL_SHADOW_DAMAGED, damaged);
  }
  // The banks that the shadow's entries lie in are taken from the ledger, which is checked first.
  bool ledgerDisagrees = false;
  if (!damaged && isIntact(*hwShadow) && !resetRequested() && !keysChanged && !forcedStarted_ &&
      !grantsCoverRecords(*hwShadow, *inputs_.vornTcamMounts->tcamGrantStatus(),
                          Layouts(inputs_.vornTcamMounts->pmfInfo(), *sysStatus()),
                          sysStatus()->tcamKeyVersion())) {
    ledgerDisagrees = true;
    Mox::log(VORNACL_BANK_LEDGER_DISAGREES, "tcam-ledger");
  }
  if (damaged || ledgerDisagrees || !isIntact(*hwShadow) || resetRequested() || keysChanged ||
      forcedStarted_) {
    clearHwShadow(*hwShadow);
  } else {
    hwShadow->reusedIs(true);
  }
  if (getenv("RESTARTTESTSUPPORT")) {
    TRACE(0, " Creating restartTestSupport");
    kestrumInfo_->restartTestSupportIs(RestartTestSupport::forUnfinishedStates());
  }
  createMachines(hwShadow);
}

const char* VornAclAgentSm::lostRegion() const {
  for (const auto& memory :
       {kestrumInfo_->kestrumMemory(), sharedKestrumInfo_->sharedKestrumMemory()}) {
    if (memory->lost()) return memory->name().c_str();
  }
  return nullptr;
}

void VornAclAgentSm::prepareRegions() {
  if (!kestrumInfo_) {
    TRACE(0, " KestrumInfo initialized");
    kestrumInfo_ = Mox::make<KestrumInfo>(redStatus(), inputs_.kestrumStatus, inputs_.kestrumAudit);
    react(kestrumInfo_->kestrumMemory()->localMemoryReadyWatch([this] { handleKestrumMemory(); }));
  }
  if (!sharedKestrumInfo_) {
    TRACE(0, " SharedKestrumInfo intialized");
    sharedKestrumInfo_ = Mox::make<SharedKestrumInfo>(inputs_.kestrumStatus, inputs_.kestrumAudit);
    react(sharedKestrumInfo_->sharedKestrumMemory()->localMemoryReadyWatch(
        [this] { handleSharedKestrumMemory(); }));
  }
  kestrumInfo_->isFixedIs(sysStatus()->fixedSystem());
  kestrumInfo_->kestrumMemSizeIs(shadowRegionSize(*sysStatus()));
  TRACE(0, " sysStatus()->fixedSystem() :", sysStatus()->fixedSystem(),
        " sysStatus()->maxFapsInSystem() :", sysStatus()->maxFapsInSystem());
  TRACE(0, " kestrumMemSize : ", kestrumInfo_->kestrumMemSize());
  TRACE(0, " sharedKestrumMemSize : ", sharedKestrumInfo_->sharedKestrumMemSize());
}

void VornAclAgentSm::handleKestrumMemory() {
  TRACE(0, "");
  startOperations();
}

void VornAclAgentSm::handleSharedKestrumMemory() {
  TRACE(0, "");
  startOperations();
}

bool VornAclAgentSm::mayStart() const {
  const struct {
    bool holds;
    const char* otherwise;
  } conditions[] = {
      {kestrumInfo_->kestrumMemory()->localMemoryReady(), "   Still waiting for kestrumMemory"},
      {sharedKestrumInfo_->sharedKestrumMemory()->localMemoryReady(),
       "   Still waiting for sharedKestrumMemory"},
      {!ssoDelayInProgress_, "   Still waiting for ssoDelay"},
      {!vornAclOperationsStarted_, "   VornAcl already started"},
      {redStatus()->mode() == Redundancy::RedundancyMode::active, "   supe not yet active"},
  };
  for (const auto& condition : conditions) {
    if (condition.holds) continue;
    TRACE(0, condition.otherwise);
    return false;
  }
  return true;
}

Mox::Ptr<HwShadow> VornAclAgentSm::createHwShadow() const {
  const auto hwShadow = Mox::make<HwShadow>(
      kestrumInfo_->localMemory(), static_cast<U32>(kestrumInfo_->lmpaddr()),
      sysStatus()->fixedSystem() ? SystemMode::aradFixed : SystemMode::aradModular,
      static_cast<U8>(sysStatus()->maxFapsInSystem()),
      static_cast<U16>(sysStatus()->maxGSysportsInSystem()), kestrumInfo_);
  hwShadow->sharedHwShadowIs(Mox::make<SharedHwShadow>(sharedKestrumInfo_));
  return hwShadow;
}

bool VornAclAgentSm::adoptTcamKeyVersion(const HwShadow& hwShadow) {
  const KytTcam::TcamKeyVersion current = sysStatus()->tcamKeyVersion();
  const auto tcamConfig = inputs_.vornTcamMounts->tcamConfig();
  tcamConfig->tcamKeyVersionIs(current);
  if (hwShadow.tcamKeyVersion() == current) return false;

  // The requests of the other layouts are withdrawn once the ports are closed
  // (`AradAclSm::withdrawStaleBankRequests`): their banks hold the entries that filter until then.
  TRACE(0, " Tcam Key Version mismatch - previous ", hwShadow.tcamKeyVersion(), " current ",
        current);
  return true;
}

void VornAclAgentSm::clearHwShadow(HwShadow& hwShadow) {
  const U32 shadowSize = ShadowFormat::regionSize(hwShadow.maxFapsInSystem());
  TRACE(0, "   Clearing kestrum memory");
  TRACE(0, Mox::format("   magic 0x%x/0x%x, numacls %d, lastacl %d, env %s forced %s",
                       hwShadow.magic(), HwShadow::hwShadowMagic, hwShadow.numAcls(),
                       hwShadow.lastAcl(), trueOrFalse(resetRequested()),
                       trueOrFalse(forcedStarted_)));
  TRACE(0, " HwShadowGeneric size: ", sizeof(HwShadowGeneric),
        " HwShadowFapInfo size: ", sizeof(HwShadowFapInfo), " HwShadow paddr: 0x",
        Mox::Hex{kestrumInfo_->lmpaddr()});
  TRACE(0, " aclInfo size: ", sizeof(AclInfo));
  TRACE(0, " hwShadow size: ", shadowSize);
  ASSERT_AS(
      "kestrumInfo()->kestrumMemSize() >= sizeof( HwShadowGeneric ) + sizeof( HwShadowFapInfo ) * "
      "hwShadow->maxFapsInSystem() + sizeof( AclInfo ) * kestrumInfo()->maxAclInfos()",
      kestrumInfo_->kestrumMemSize() >= shadowSize);

  hwShadow.clearAllMemoryContents(inputs_.vornTcamMounts->tcamGrantStatus());
  hwShadow.tcamKeyVersionIs(sysStatus()->tcamKeyVersion());
  TRACE(0, " KestrumMem magic 0x", Mox::Hex{hwShadow.magic()}, " numAcls ", hwShadow.numAcls(),
        " lastAcl ", hwShadow.lastAcl(), " tcamKeyVersion ", hwShadow.tcamKeyVersion());
}

}  // namespace Hardware::Vorn::AradAcl
