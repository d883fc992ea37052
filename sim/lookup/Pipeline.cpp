/*
 * Collects the stages and key sources of the features into one Pipeline, and computes the values
 * that sources read from the chip. A key field is resolved by Pipeline::value, first from the
 * context, then from the registered source, and else as 0.
 */
#include "sim/lookup/Pipeline.h"

namespace Sim {
namespace {

// The width must be below 64. Bits 2 to 4 of 0xB4 give 5.
U64 bitsOf(U64 word, U32 lsb, U32 width) { return word >> lsb & ((U64{1} << width) - 1); }

}  // namespace

Pipeline standardPipeline() {
  Pipeline pipeline;
  addPacketFields(pipeline);
  addAclStages(pipeline);
  addMirroringStages(pipeline);
  addPbrStages(pipeline);
  addTapAggStages(pipeline);
  addSystemStages(pipeline);
  addVxlanStages(pipeline);
  addQosStages(pipeline);
  addPdpStages(pipeline);
  return pipeline;
}

U64 Frame::keyGenBits(U32 lsb, U32 width) const {
  return bitsOf(chip.keyGenVar(context.in.fapPortId), lsb, width);
}

U32 Frame::policyBits(Wevin::IntfId intfId, U16 vlanId, U32 lsb, U32 width) const {
  const auto& words = chip.settings().policyWords;
  const auto word = words.find({intfId, vlanId});
  // An interface and VLAN without an applied word read as 0.
  return word == words.end() ? 0 : bitsOf(word->second, lsb, width);
}

U32 Frame::l4RangeBits() const {
  if (!packet.ip || !packet.ip->hasPorts()) return 0;
  const auto holds = [](U32 range, U16 port) {
    // The low half is the first port and the high half the last, both included: 0x00500014 holds
    // 20 to 80.
    return (range & 0xFFFF) <= port && port <= range >> 16;
  };
  U32 bits = 0;
  for (U32 row = 0, rows = chip.entries(Table::l4Ops); row < rows; ++row) {
    const std::span<const U32> ranges = chip.entry(Table::l4Ops, row);
    if (holds(ranges[0], packet.ip->srcPort) && holds(ranges[1], packet.ip->dstPort)) {
      bits |= 1u << row;
    }
  }
  return bits;
}

void Pipeline::add(const Stage& stage) {
  // Inserting behind equal numbers keeps the stages of one database in the order they were added.
  stages_.insert(std::ranges::upper_bound(stages_, stage.db, {}, &Stage::db), stage);
}

void Pipeline::add(TcamQualifier qualifier, Source source) {
  const bool isNew = sources_.emplace(qualifier, source).second;
  ASSERT(isNew);
}

U64 Pipeline::value(TcamQualifier qualifier, const Frame& frame) const {
  const auto& given = frame.context.given;
  if (const auto value = given.find(qualifier); value != given.end()) return value->second;
  const auto source = sources_.find(qualifier);
  return source == sources_.end() ? 0 : source->second(frame);
}

}  // namespace Sim
