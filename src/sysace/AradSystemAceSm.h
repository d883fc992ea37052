#pragma once

#include <optional>

#include "net/Addresses.h"
#include "sysace/AceIdCollection.h"
#include "sysace/AradSystemAceBaseSm.h"
#include "sysace/ControllerOrder.h"
#include "sysace/FixedEntry.h"
#include "sysace/SystemAceConfig.h"
#include "sysace/SystemAceEntryNo.h"

namespace Bfd {
class ConfigGlobal;
}
namespace Pbr {
class Config;
}
namespace Routing {
class RoutingInfo;
}

namespace Hardware::Vorn::AradAcl {

/// Keeps the system ACEs, the fixed entries of the two system banks, on every FAP.
///
/// The entries come in families. A family's programmer writes all its entries to some FAPs of one
/// slice, and keeps no state. A FAP that attaches gets every family that is wanted. Afterwards a
/// change rewrites only the family that it concerns: one that is switched off stays in its place,
/// invalid.
class AradSystemAceSm : public AradSystemAceBaseSm {
 public:
  static constexpr U16 systemAclBank = AradTcam::Constants::systemBank;
  static constexpr U16 egressSystemAclBank = AradTcam::Constants::egressSystemBank;

  struct Inputs {
    AradSystemAceBaseSm::Inputs base;
    Mox::Ptr<const Bfd::ConfigGlobal> bfdConfigGlobal;
    Mox::Ptr<AradAclCommonData> aacd;
    /// The start may set the flags that only the host sets (`takeHostFlagsFromShadow`).
    Mox::Ptr<SystemAceConfig> systemAceConfig;
    Mox::Ptr<SystemAceStatus> systemAceStatus;
    Mox::Ptr<const Pbr::Config> pbrConfig;
    Mox::Ptr<const AradNyqHelper> nyqHelper;
    Mox::Ptr<const Routing::RoutingInfo> routingInfo;
  };

  /// Writes every family, valid or not, to the FAPs that are attached already.
  explicit AradSystemAceSm(Inputs inputs);

  const auto& aacd() const { return inputs_.aacd; }
  const auto& systemAceConfig() const { return inputs_.systemAceConfig; }

  MOX_CONST(Wevin::IpGenAddr, microBfdLocalAddr);
  /// The system ACEs have fixed places, and take no ids from these pools.
  MOX_ENTITIES(FapId, AceIdCollection, freeAceId);

  /// Names the first entry of a family that is switched off which the shadow holds valid on a
  /// normal FAP; empty when there is none (SystemAceChecks.cpp).
  std::string shadowDisagreement() const;
  using FlagSetter = void (SystemAceConfig::*)(bool);
  /// The flags that a warm start took from the shadow, by what their families need.
  struct FlagsFromShadow {
    /// Families that their flags alone decide: the chips whose shadow holds them hold them as they
    /// are to be, and their status is set as the shadow holds them.
    std::vector<FlagSetter> kept;
    /// Families whose entries depend on more: only those entries are written that the shadow
    /// does not hold as they are to be (`sparingHeld`).
    std::vector<FlagSetter> spared;
  };
  /// At a warm start, sets each flag that only the host sets as the shadow holds its family on
  /// the normal FAPs: on where any has an entry of it valid, off where one has them written
  /// invalid and none valid (SystemAceChecks.cpp). A flag of which the shadow says nothing keeps
  /// its default, and is in neither list.
  FlagsFromShadow takeHostFlagsFromShadow();

  void awaitHostBgpFlag();
  void handleHostFlagClock();
  /// Writes the BGP entries that the shadow does not hold as they are to be.
  void writeBgpAsHeld();
  /// The entries outlive the agent, so there is nothing to undo.
  void doPrepareToDie();
  /// Sets the status of an entry that the chips hold as it is to be, without a write: at once, or
  /// on a switch whose tap-aggregation FAPs have their system bank cleared at the start, once the
  /// start's writes are through, so that the status follows the last of them.
  void entryHeld(U32 entryNo, bool valid);

 private:
  // When to write (AradSystemAceSm.cpp)

  void watchInputs();
  void handleInitialized();
  /// Writes every family, but of those whose flags the start has kept or spared from the shadow
  /// only what the shadow does not hold.
  void onInitialize(const FlagsFromShadow& fromShadow);
  void handleFapMaskVersion() override;
  void clearSystemBank(const Fapmask& fapmask);
  void handleCoprocessorReady(const Fapmask& fapmask) override;
  void downloadCaptureAces(const Fapmask& faps);
  void downloadCoPPAces(const Fapmask& faps);
  void downloadControllerAces(const Fapmask& faps);
  void programUnconditionalAces(const Fapmask& faps);
  void handleCmdRingStatus() override;

  // Each of these rewrites its family on the normal FAPs.
  void handleLlMcastCaptureAceEnabled();
  void handleOspfCaptureAceEnabled();
  void handleIgmpTrappingEnabled();
  void handleTtl1AceEnabled();
  void handleIpOptionsAceEnabled();
  void handleIp6McastAceEnabled();
  void handleBgpCoPPAceEnabled();
  void handleIpGreIsisCoPPAceEnabled();
  void handleMlagCoPPAceEnabled();
  void handleBfdCoPPAceEnabled();
  void handleMicroBfdCoPPAceEnabled();
  void handleBfdLocalAddr();
  void handleCpuVsiAcesEnabled();
  void handleEcnAceEnabled();
  void handleIngressEgressCascadedLookUpEnabled();
  void handleControllerHeartbeatRule();
  void handleClientHeartbeatRule();
  void handleNyqControllerRule();
  void handleNyqClientRule();
  void handleOldestFapInSystem();
  void handleBfdConfigLocalAddr();
  void microBfdLocalAddrIs(const Wevin::IpGenAddr& address);

  /// Runs `handler` with the others asked for, a turn later (`handleRewrites`).
  void rewriteLater(void (AradSystemAceSm::*handler)());
  void handleRewrites();
  /// Writes the ingress entries that the handlers have collected, in an order that takes each
  /// packet from its old entry to its new one at once.
  void writeCollected();
  struct Collected;
  /// Writes the entries other than the controller's whose keys move in their places.
  void writeMoving(std::vector<Collected> moving);
  /// Writes the controller's entries of the pass (`pass` is every write of it) in an order that
  /// takes each of its packets from its old trap to its new one once, where the bank has the
  /// room: a key that an entry leaves is held meanwhile by a copy in a place that holds nothing,
  /// or by another of its entries (ControllerOrder.h).
  void writeController(std::vector<Collected> writes, const std::vector<Collected>& pass);
  struct ControllerPlaces;
  /// The places that the controller's writes `slice` to the FAPs may use, what each holds and is
  /// to hold.
  ControllerPlaces controllerPlacesOn(const Fapmask& fapmask, const std::vector<Collected>& slice,
                                      const std::vector<Collected>& pass) const;
  /// Writes the places in the order given: on the way as spares, and each family's own write
  /// where its place takes its end for the last time, or after all.
  void writeControllerOrder(const ControllerPlaces& at, const WriteOrder& order);
  /// What a place of the controller's, or a spare one, holds on the FAPs; what is not read as a
  /// trap of the controller's for one port on every FAP is a port of its own, not known.
  PortTrap controllerHeldAt(SystemAceEntryNo entryNo, const Fapmask& fapmask) const;
  /// The trap that a place of the controller's holds for a port (CoPPAces.cpp).
  static PortTrap controllerTrap(SystemAceEntryNo entryNo, U16 port);
  /// The entry that holds a trap for a port, as the controller's entries do.
  FixedEntry controllerEntry(const PortTrap& holding) const;
  /// Where the port lies among the conditions of `controllerEntry`'s key.
  static constexpr size_t controllerPortCondition = 2;

  /// Runs a programmer once for each slice that has some of the FAPs.
  template <class... Args>
  void program(const Fapmask& faps, void (AradSystemAceSm::*programmer)(const Fapmask&, Args...),
               std::type_identity_t<Args>... args);

  // How to write (SystemAceRows.cpp)

  struct Row {
    SystemAceEntryNo entryNo;
    FixedEntry entry;
  };

  /// Writes entries of the ingress bank, a batch each. `what` is traced with their numbers.
  void write(const Fapmask& fapmask, bool valid, const char* what, std::initializer_list<Row> rows);
  void write(const Fapmask& fapmask, bool valid, const Row& row);
  /// The egress entries are always valid.
  void writeEgress(const Fapmask& fapmask, EgressSystemAceEntryNo entryNo,
                   std::vector<KeyMatch> key, std::initializer_list<FieldValue> action);
  /// The packet is routed to the switch itself.
  KeyMatch toReceiveFec() const;
  /// The packet is bridged to the router's MAC address.
  KeyMatch toReceiveL2Fec() const;

  // Protocols with a queue of their own at the CPU (CoPPAces.cpp). `src` chooses the entries that
  // match the source port, in place of those that match the destination port.

  void doProgramBgpCoPPAce(const Fapmask& fapmask, bool src, bool enable, bool noAction);
  void doProgramMlagCoPPAce(const Fapmask& fapmask, bool src, bool enable);
  void doProgramBfdCoPPAce(const Fapmask& fapmask, bool enable);
  void doProgramMicroBfdAces(const Fapmask& fapmask, bool enable);
  void doProgramMicroBfdCoPPAce(const Fapmask& fapmask, bool enable);
  void doProgramMicroBfdLocalAddrAce(const Fapmask& fapmask, bool enable);
  void doProgramIpGreIsisCoPPAce(const Fapmask& fapmask, bool enable);
  void doProgramNyqControllerHbCoppAce(const Fapmask& fapmask, bool enable, U16 port);
  void doProgramNyqClientHbCoppAce(const Fapmask& fapmask, bool enable, U16 port);
  void doProgramNyqControllerCoppAce(const Fapmask& fapmask, bool enable, U16 port);
  void doProgramNyqClientCoppAce(const Fapmask& fapmask, bool enable, U16 port);
  void doProgramNyqAce(const Fapmask& fapmask, bool enable, U16 port, SystemAceEntryNo entryNo);

  // Multicast protocols, and packets that the chip cannot forward (CaptureAces.cpp)

  void doProgramLlMcastCaptureAce(const Fapmask& fapmask, bool enable);
  void doProgramIp6McastAce(const Fapmask& fapmask, bool enable);
  void doProgramOspfCaptureAce(const Fapmask& fapmask, bool enable);
  void doProgramPimMcastCaptureAndSnoopAce(const Fapmask& fapmask, bool enable);
  void doProgramIgmpCaptureAce(const Fapmask& fapmask, bool enable);
  void doProgramMcastTtl1FwdAndSnoopAce(const Fapmask& fapmask, bool enable);
  void doProgramTtl1TrapAce(const Fapmask& fapmask, bool enable);
  void doProgramMcastIpOptionsAce(const Fapmask& fapmask, bool enable);
  void doProgramUcastIpOptionsAce(const Fapmask& fapmask, bool enable);

  // The rest of what is bound for the CPU, and flooded traffic (CpuVsiAces.cpp)

  void doProgramCpuVsiAces(const Fapmask& fapmask, bool enable);
  void doProgramPtpAce(const Fapmask& fapmask, bool enable);
  void doProgramIeeMacAce(const Fapmask& fapmask, bool enable);
  void doProgramPvstAce(const Fapmask& fapmask, bool enable);
  void doProgramRouterMacAce(const Fapmask& fapmask, bool enable);
  void doProgramFecToCpuAces(const Fapmask& fapmask, bool enable);
  void doProgramMulticastPolicerAces(const Fapmask& fapmask, bool enable);

  // Blocked interfaces, the egress bank, and what ingress tells egress (ForwardingAces.cpp)

  void doProgramBlockIntfAce(const Fapmask& fapmask, const Mox::Name& sliceId);
  void doProgramErspanAce(const Fapmask& fapmask);
  void doProgramEgressMcastTtl1Ace(const Fapmask& fapmask);
  void doProgramEgressIpv4InfoAce(const Fapmask& fapmask, bool ingressEgressCascadedEnabled,
                                  bool ecnEnable);
  void doUpdateEgressIpv4InfoAce(const Fapmask& fapmask, U8 tcpFlag, U8 l4Op, U8 tos, U8 fragBit,
                                 bool enable, U16 entryNo);
  void doProgramIp6EcnAce(const Fapmask& fapmask, bool enable);

  // Labelled packets (MplsAces.cpp)

  void doProgramMplsTtl01TrapAce(const Fapmask& fapmask);
  void doProgramMplsIngressPopAce(const Fapmask& fapmask);
  void doProgramTapAggMplsPopAce(const Fapmask& fapmask);
  void doProgramTapAggMplsPopInLifAce(const Fapmask& fapmask, SystemAceEntryNo entryNo, U16 inlif,
                                      U8 trap, bool enable);

  Inputs inputs_;
  /// While set, an ingress entry that the shadow holds as it is to be written is not written
  /// again: the chips hold it too, or get it when the restore copies the shadow's system bank.
  /// A write of it still queued here would reach the chips after that copy, and take back for a
  /// moment what the host has changed since.
  bool sparingHeld_ = false;
  /// After a warm start, until the host has set the BGP flag again (`awaitHostBgpFlag`).
  bool bgpAwaitsHostFlag_ = false;
  /// How long after a warm start the host may take to set its flags again.
  static constexpr Mox::Seconds hostFlagDelay = 0.001;
  Mox::ClockReactor hostFlagClock_{this, [this] { handleHostFlagClock(); }};
  /// The entries held as they are to be, for `entryHeld`, and the version of the ring after which
  /// their status is set.
  std::vector<std::pair<U32, bool>> heldEntries_;
  U64 heldEntriesAfter_ = 0;
  /// The handlers of the inputs that changed since the last `handleRewrites`, in order.
  std::vector<void (AradSystemAceSm::*)()> rewrites_;
  Mox::Task rewriteTask_{[this] { handleRewrites(); }, this};
  /// While set, `write` collects the ingress entries for `writeCollected` in place of writing them.
  bool collecting_ = false;
  struct Collected {
    Fapmask fapmask;
    bool valid;
    bool keyMoves;
    Row row;
  };
  /// While set, the entries written follow a port or an address, and may take another key in
  /// their place.
  bool keysMove_ = false;
  std::vector<Collected> collected_;
  /// Set from the start until its entries are written.
  bool startWritesCollected_ = false;
};

}  // namespace Hardware::Vorn::AradAcl
