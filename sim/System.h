#pragma once

#include <functional>
#include <memory>

#include "runtime/Kelbo.h"
#include "sim/SystemSpec.h"
#include "sim/chip/Chip.h"
#include "sim/lookup/Packet.h"
#include "sim/lookup/Result.h"
#include "sim/peers/CommandRing.h"
#include "sim/peers/CounterEngines.h"
#include "sim/peers/L3Agent.h"
#include "sim/peers/TcamAllocator.h"
#include "sim/peers/TunnelAgent.h"

namespace Sim {

class Lookup;

/// The switch around the agent: its chips, their status, the command ring and the other agents.
///
/// Chip memory, counters and bank grants are kept in the open state directory, so a system that is
/// built again from the same description goes on where the last one stopped, however that ended.
/// What the ACL agent has asked of its peers must be back in the database by then.
class System {
 public:
  /// Publishes the chip status, the layouts, the coprocessors and the peers' answers, and installs
  /// the ring's driver. Coprocessors attach in the turn after the agent has started its ring.
  /// Throws a range error for an impossible description.
  System(SystemSpec spec, Kelbo::EntityManager& database);
  System(const System&) = delete;
  ~System();

  /// The description, with the changes made since.
  const SystemSpec& spec() const { return spec_; }
  const Mox::Ptr<Vorn::Status>& status() const { return status_; }

  Chip& chip(FapId fapId) { return *chips_.at(fapId); }
  /// Where a port is; the default value for any other interface.
  Vorn::PortMap port(Wevin::IntfId intfId) const;

  /// Detaches the chip's coprocessor. The chip loses its memory; its ports stay in the port map.
  void removeChip(FapId fapId);
  /// Has the chip's coprocessor attach in a later turn.
  void insertChip(FapId fapId);
  /// Takes the chip's ports out of the port map, or puts them back.
  void portsMappedIs(FapId fapId, bool mapped);

  /// The layouts of the chip's slice.
  Mox::Ptr<AradTcam::TcamDbStatusDir> layouts(FapId fapId) const;
  /// Publishes the profile's layouts, and with them a new key version.
  void profileIs(const AradTcam::TcamProfile& profile);

  CommandRing& ring() { return *ring_; }
  TcamAllocator& allocator() { return *allocator_; }
  TunnelAgent& tunnelAgent() { return *tunnelAgent_; }
  L3Agent& l3Agent() { return *l3Agent_; }
  CounterEngines& counterEngines() { return *counterEngines_; }

  /// Has `hook` called after every write that reaches chip memory: with `true` after each record
  /// of the command ring (whether or not it wrote), with `false` after each write that takes
  /// another way, such as a bank that changes hands or a chip that goes. Empty for none.
  void writeHookIs(std::function<void(bool record)> hook);
  /// Counts the changes of what a lookup reads in the chips' memories.
  U64 writes() const;

  /// Sends a packet through the chips: sets hit bits and counts.
  Result lookup(const Packet& packet, const Context& context);
  /// The same answer, without leaving a trace.
  Result probe(const Packet& packet, const Context& context);

 private:
  void publishCoprocessor(FapId fapId);

  SystemSpec spec_;
  Mox::Ptr<Kelbo::EntityManager> database_;
  Mox::Ptr<Vorn::Status> status_;
  Mox::Ptr<SchanAccel::CoprocessorStatus> coprocessors_;
  std::vector<std::unique_ptr<Chip>> chips_;
  Mox::Ptr<CommandRing> ring_;
  Mox::Ptr<TcamAllocator> allocator_;
  Mox::Ptr<TunnelAgent> tunnelAgent_;
  Mox::Ptr<L3Agent> l3Agent_;
  std::unique_ptr<CounterEngines> counterEngines_;
  std::unique_ptr<Lookup> lookup_;
};

}  // namespace Sim
