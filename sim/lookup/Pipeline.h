#pragma once

// What the field processor does with a packet, as data: which databases it searches when, where the
// fields of their keys come from, and what their actions mean. Each feature says so for its own
// databases in one file of this folder, and has one line in `standardPipeline`.

#include "sim/chip/Chip.h"
#include "sim/lookup/Packet.h"
#include "sim/lookup/Result.h"

namespace Sim {

/// A packet as one chip sees it.
struct Frame {
  const Packet& packet;
  const Context& context;
  const Chip& chip;

  /// Bits of the in port's key-gen variable.
  U64 keyGenBits(U32 lsb, U32 width) const;
  /// Bits of the word that the tunnel agent has applied for the logical interface.
  U32 policyBits(U32 lsb, U32 width) const { return policyBits(context.inIntf, 0, lsb, width); }
  U32 policyBits(Wevin::IntfId intfId, U16 vlanId, U32 lsb, U32 width) const;
  /// One bit per row of the chip's port range table that holds both of the packet's ports.
  U32 l4RangeBits() const;
};

enum class Phase { ingress, egress };

/// One search of one database.
struct Stage {
  Database db;
  Phase phase;
  /// Whether the database is searched for this packet.
  bool (*gate)(const Frame& frame);
  /// Enters into the result what the hit means beyond a trap, a snoop or an egress drop.
  void (*decode)(const Frame& frame, const Hit& hit, Result& result) = nullptr;
  /// For a database with two winners: only the entries that test this qualifier take part, or only
  /// those that do not.
  TcamQualifier splitBy = TcamQualifier::none;
  bool tested = false;
};

class Pipeline {
 public:
  /// The whole field, of which a layout may copy any bits.
  using Source = U64 (*)(const Frame& frame);

  void add(const Stage& stage);
  /// Each qualifier has one source. One without reads 0 unless the context gives it.
  void add(TcamQualifier qualifier, Source source);

  /// In the order of the databases' numbers.
  const std::vector<Stage>& stages() const { return stages_; }
  U64 value(TcamQualifier qualifier, const Frame& frame) const;

 private:
  std::vector<Stage> stages_;
  std::map<TcamQualifier, Source> sources_;
};

/// The pipeline with every feature.
Pipeline standardPipeline();

/// The qualifiers that are taken from the packet's headers and its context.
void addPacketFields(Pipeline& pipeline);
void addAclStages(Pipeline& pipeline);
void addMirroringStages(Pipeline& pipeline);
void addPbrStages(Pipeline& pipeline);
void addTapAggStages(Pipeline& pipeline);
void addSystemStages(Pipeline& pipeline);
void addVxlanStages(Pipeline& pipeline);
void addQosStages(Pipeline& pipeline);
void addPdpStages(Pipeline& pipeline);

}  // namespace Sim
