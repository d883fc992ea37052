/*
 * Works out what the chips' TCAMs do to a packet. `probe` runs the ingress stages on the chip the
 * packet enters and, if the verdict so far is to permit it, the egress stages on the chip it
 * leaves by. For each stage whose gate admits the packet, `search` builds a key from the
 * database's layout, finds an entry and reads its action, which the decoders then merge into one
 * result. Hit bits and counters are left to `record`, which takes the finished result. Layouts and
 * bank sets come from the chip's settings at each search.
 */
#include "sim/lookup/Lookup.h"

#include "vorn/BitBuffer.h"

namespace Sim {
namespace {

using AradTcam::TcamDbInfo;
using Vorn::CrpsCounters::CrpsSourceType;
namespace TrapCode = AradTcam::TrapCode;

U16 banksOf(const Chip& chip, Database db) {
  const auto banks = chip.settings().banks.find(db);
  return banks == chip.settings().banks.end() ? 0 : banks->second;
}

Mox::Ptr<const TcamDbInfo> layoutOf(const Chip& chip, Database db) {
  return chip.settings().layouts ? chip.settings().layouts->dbInfo(db) : nullptr;
}

// A double-wide entry spans two neighbouring TCAM banks with two action banks each.
U32 actionBanksOf(const TcamDbInfo& layout) { return layout.doubleWide() ? 4 : 2; }

/// What a copy engine takes from the packet, big-endian. Bytes beyond its end are 0.
U64 copiedBytes(const Packet& packet, const AradTcam::PmfInstructionValue& instruction) {
  const std::vector<U8> bytes = packet.bytesFrom(instruction.header);
  U64 value = 0;
  // `length` is in bits. An offset of 2 and a length of 16 take bytes 2 and 3, with byte 2 in the
  // upper half.
  for (size_t at = instruction.offset; at < instruction.offset + instruction.length / 8u; ++at) {
    value = value << 8 | (at < bytes.size() ? bytes[at] : 0);
  }
  return value;
}

Hit readAction(const Chip& chip, const TcamDbInfo& layout, const TcamSearch::Place& place) {
  Raw128 image{};
  for (U32 k = 0; k < actionBanksOf(layout); ++k) {
    // Joins the action words with the lowest bank in the lowest bits, so a field may cross from
    // one word into the next. Word 1 starts at bit 20 on an Arad and at bit 24 elsewhere.
    Jub::bitStreamSet(image.data(), k * chip.actionBits(), chip.actionBits(),
                      chip.actionWord(2 * place.bank + k, place.offset));
  }
  Hit hit{chip.fapId(), layout.db(), place.bank, place.offset};
  for (const auto& [action, field] : layout.action()) {
    hit.fields[action] = Jub::bitStreamGet(image.data(), field.actionLsb, field.width());
  }
  return hit;
}

/// A trap or snoop field is a valid bit, an 8-bit code and a strength.
std::optional<CpuClaim> claimOf(const Hit& hit, TcamAction action) {
  const std::optional<U32> value = hit.value(action);
  if (!value) return std::nullopt;
  // A value of 0x312 is code 0x12 with strength 3.
  return CpuClaim{.code = *value & 0xFF, .strength = *value >> 8, .db = hit.db};
}

void keepStrongest(std::optional<CpuClaim>& held, const std::optional<CpuClaim>& claim) {
  // The comparison is strict, so between equals the claim of the earlier stage stays.
  if (claim && (!held || claim->strength > held->strength)) held = claim;
}

void decodeIngress(const Hit& hit, Result& result) {
  keepStrongest(result.snoop, claimOf(hit, TcamAction::snoop));

  const std::optional<CpuClaim> trap = claimOf(hit, TcamAction::trap);
  if (!trap) return;
  switch (trap->code) {
    case TrapCode::paclDropLog:
    case TrapCode::raclDropLog:
      result.logged = true;
      [[fallthrough]];
    case TrapCode::aclDrop:
    case TrapCode::aclDropCounted:
      result.dropped = true;
      break;
    default:
      // Traps with other codes do not drop the packet here; they compete by strength.
      keepStrongest(result.trap, trap);
  }
}

/// An egress action drops outright, or sends the packet to another port of the traffic manager.
void decodeEgress(const Chip& chip, const Hit& hit, Result& result) {
  constexpr U32 dropPort = 255;
  const U32 logPort = chip.isArad() ? 199 : 261;

  const std::optional<U32> drops = hit.value(TcamAction::egressActionValid);
  if (!drops) return;
  const U32 port = hit.field(TcamAction::egressActionIndex);
  // A packet sent to the log port counts as dropped as well as logged.
  if (*drops || port == dropPort || port == logPort) result.dropped = true;
  if (!*drops && port == logPort) result.logged = true;
}

void count(Chip& chip, const Hit& hit) {
  constexpr U32 counterValid = 0x3;
  for (const auto& [action, source] :
       {std::pair(TcamAction::counter, CrpsSourceType::ingressAcl),
        std::pair(TcamAction::qosCounter, CrpsSourceType::ingressPdp)}) {
    const U32 field = hit.field(action);
    if ((field & counterValid) == counterValid) {
      // The counter's number lies above the two valid bits: a field of 0x17 counts on counter 5.
      ++chip.counters(source)[(field >> 2) % Chip::countersPerSource];
    }
  }

  // On an Arad every egress counter takes two entries.
  constexpr U32 firstAceCounter = 8192, noAcePointer = 4095;
  const U32 pointer = hit.field(TcamAction::acePointer);
  if (hit.field(TcamAction::counterProfile) == 1 && pointer != noAcePointer) {
    // Pointer 10 gives counter 8202, which is entry 16404 on an Arad.
    ++chip.counters(
        CrpsSourceType::egressAcl)[(firstAceCounter + pointer) * (chip.isArad() ? 2 : 1)];
  }
}

}  // namespace

Lookup::Lookup(const std::map<FapId, Chip*>& chips,
               Mox::Ptr<const AradTcam::PmfInstructionConfig> instructions, Pipeline pipeline)
    : instructions_(std::move(instructions)), pipeline_(std::move(pipeline)) {
  for (const auto& [fapId, chip] : chips) faps_.emplace(fapId, Fap{*chip, TcamSearch(*chip)});
}

Result Lookup::probe(const Packet& packet, const Context& context) {
  Result result;
  run(Phase::ingress, context.in.fapId, packet, context, result);
  if (result.verdict() == Verdict::permit) {
    run(Phase::egress, context.out.fapId, packet, context, result);
  }
  return result;
}

void Lookup::run(Phase phase, FapId fapId, const Packet& packet, const Context& context,
                 Result& result) {
  if (fapId == FapId::null) return;
  // Throws when the chip was not among those given to the constructor.
  Fap& fap = faps_.at(fapId);
  const Frame frame{packet, context, fap.chip};
  for (const Stage& stage : pipeline_.stages()) {
    if (stage.phase != phase || !stage.gate(frame)) continue;
    std::optional<Hit> hit = search(stage, frame, fap.search);
    if (!hit) continue;
    // The fields say which applies: egress IPv6 ACLs have ingress actions.
    decodeIngress(*hit, result);
    decodeEgress(fap.chip, *hit, result);
    if (stage.decode) stage.decode(frame, *hit, result);
    // Moved last, as the decoders above still read the hit.
    result.hits.push_back(*std::move(hit));
  }
}

std::optional<Hit> Lookup::search(const Stage& stage, const Frame& frame, TcamSearch& tcam) const {
  const auto layout = layoutOf(frame.chip, stage.db);
  if (!layout) return std::nullopt;
  // A database may lie in banks listed under its primary one, so both sets are searched.
  const U16 banks = banksOf(frame.chip, stage.db) | banksOf(frame.chip, layout->primaryDb());
  if (!banks) return std::nullopt;

  EntryFilter filter{.tested = stage.tested};
  // Two stages may share a database and differ in whether their entries test this qualifier, so
  // that each finds a hit of its own. A layout without the qualifier leaves the filter's bits
  // unset.
  if (const auto* place = layout->qualifier().find(stage.splitBy)) filter.bits.set(*place, ~U64{0});
  const auto place = tcam.find(banks, layout->doubleWide(), buildKey(*layout, frame), filter);
  if (!place) return std::nullopt;
  return readAction(frame.chip, *layout, *place);
}

TcamKey Lookup::buildKey(const TcamDbInfo& layout, const Frame& frame) const {
  TcamKey key;
  key.setPrefix(layout.prefixBits(), layout.prefixLen());
  for (const auto& [qualifier, place] : layout.qualifier()) {
    key.set(place, pipeline_.value(qualifier, frame));
  }
  for (const auto& [name, instruction] : instructions_->instruction()) {
    // An instruction counts only for its own database and for the chips in its mask.
    if (instruction->ce().db != layout.db() || !instruction->fapmask().fapId(frame.chip.fapId())) {
      continue;
    }
    if (const auto* place = layout.qualifier().find(instruction->ce().qualifier)) {
      key.set(*place, copiedBytes(frame.packet, instruction->value()));
    }
  }
  return key;
}

void Lookup::record(const Result& result) {
  for (const Hit& hit : result.hits) {
    Chip& chip = faps_.at(hit.fapId).chip;
    // The layout is looked up again, so the one that the probe used must still be loaded. A
    // double-wide hit in bank 4 marks action banks 8 to 11.
    const U32 actionBanks = actionBanksOf(*layoutOf(chip, hit.db));
    for (U32 k = 0; k < actionBanks; ++k) chip.setHit(2 * hit.bank + k, hit.offset);
    count(chip, hit);
  }
}

}  // namespace Sim
