/*
 * Lets rules match payload words through user-defined fields, for which copy engines bring 16 or
 * 32 bits of the packet into the key. allocateUdf joins UDFs in use or claims and programs free
 * engines; compileUdfRuleKey later finds them through the status directory and writes pattern and
 * mask into the key. udfKey_ lists what an ACL holds, a counter in each status adds up the holds,
 * and releaseUdfHold frees the engine with the last one. Around a recompile, setUdfsAside parks
 * the old holds, which takeUdfsBack restores or retiredUdfsIs gives up once no FAP is retiring
 * entries.
 */
#include <algorithm>
#include <optional>
#include <utility>

#include "common/AradAclCommonData.h"
#include "compile/KeyCreators.h"
#include "compile/RuleInfo.h"
#include "entries/AradAclData.h"
#include "entries/FapInfo.h"
#include "model/Constants.h"
#include "trace/Trace.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

using AradTcam::PmfHeader;
using AradTcam::TcamQualifier;
using AradTcam::UdfConfig;
using AradTcam::UdfKey;
using AradTcam::UdfStatus;
using Size = AradTcam::PmfInstruction::Size;

constexpr U8 halfBits = 16;
constexpr U8 wordBits = 32;

/// One payload word of a rule, and the UDFs that could serve it: one for the word, or one for each
/// half that the mask covers.
struct Piece : Acl::PayloadValue {
  Piece(const Acl::PayloadValue& value, bool headerStart, AradTcam::Database db)
      : PayloadValue(value),
        lowKey{!headerStart, static_cast<U8>(offset), halfBits, 0, db},
        highKey{!headerStart, static_cast<U8>(offset), halfBits, 1, db},
        wordKey{!headerStart, static_cast<U8>(offset), wordBits, 0, db} {}

  // A mask of 0x00FF0000 needs the high half alone, 0x0000FFFF the low half alone, and 0x00FFFF00
  // both, which makes it a word.
  bool needsLow() const { return (mask & 0xFFFF) != 0; }
  bool needsHigh() const { return mask >> halfBits != 0; }
  bool needsWord() const { return needsLow() && needsHigh(); }
  /// The low half, unless only the high one is needed.
  const UdfKey& firstHalfKey() const { return needsLow() ? lowKey : highKey; }

  UdfKey lowKey;
  UdfKey highKey;
  UdfKey wordKey;
};

// Null both when there is no directory and when nobody has claimed the key.
Mox::Ptr<UdfStatus> statusOf(const AradAclData& acl, const UdfKey& key) {
  const auto inUse = acl.udfStatusDir();
  return inUse ? inUse->udfStatus(key) : nullptr;
}

/// Counts the ACL among the holders of the UDF, unless it is one already.
void hold(AradAclData& acl, UdfStatus& status) {
  // The counter goes up once per ACL however many of its rules use the UDF, because the release
  // side gives back one count for each key in the ACL's list.
  if (acl.udfKey(status.key())) return;
  status.counterInc();
  acl.udfKeyIs(status.key(), true);
}

// The name depends on the engine alone, so an engine has one instruction at a time, and
// releaseUdfHold can delete it knowing just the database and the qualifier.
Mox::Name instructionName(const AradTcam::PmfCe& ce) {
  return Mox::format("%s-%s", ce.db, ce.qualifier);
}

// Claiming copy engines

PmfHeader headerOf(Acl::AclType type, bool headerStart) {
  // Offsets that count from the end of a header are programmed from the start of the next one: for
  // a MAC ACL that is L3, for the others L4.
  if (type == Acl::mac) return headerStart ? PmfHeader::l2Header : PmfHeader::l3Header;
  return headerStart ? PmfHeader::l3Header : PmfHeader::l4Header;
}

/// Holds on to the UDFs in use, if they serve the piece whole. The hold is taken now and not only
/// when the rule is compiled, for by then their other holders may have gone.
bool joinUdfsInUse(AradAclData& acl, const Piece& piece, PmfHeader header) {
  const auto low = statusOf(acl, piece.lowKey);
  const auto high = statusOf(acl, piece.highKey);
  const auto word = statusOf(acl, piece.wordKey);
  TRACE(5, " for payload: ", piece, " header: ", header, " notLow6b: ", piece.needsHigh(),
        " notHigh16b: ", piece.needsLow(), " isKey32b: ", piece.needsWord(),
        " isLow16bUdfFound: ", bool(low), " isHigh16bUdfFound: ", bool(high),
        " is32bUdfFound: ", bool(word));
  // A word is served by one 32-bit UDF or by both halves together. A piece that needs one half
  // looks for that half's key and does not settle for a UDF filed under the word's key. When this
  // fails no hold has been taken, even if one of two needed halves was found.
  const bool served = piece.needsWord() ? word || (low && high) : piece.needsLow() ? !!low : !!high;
  if (!served) return false;

  TRACE(5, " key: ", piece.lowKey, " already allocated in db: ", acl.dbType());
  if (low && piece.needsLow()) hold(acl, *low);
  if (high && piece.needsHigh()) hold(acl, *high);
  if (word && piece.needsWord()) hold(acl, *word);
  return true;
}

/// The free engines that would serve a piece. The second one, if any, is for the high half.
struct Choice {
  Mox::Ptr<UdfConfig> first;
  Mox::Ptr<UdfConfig> second;
  /// Whether the first one copies the whole word.
  bool copiesWord = false;
};

std::vector<Mox::Ptr<UdfConfig>> freeEngines(const AradAclData& acl, std::optional<Size> size) {
  std::vector<Mox::Ptr<UdfConfig>> engines;
  const auto pool = acl.udfConfigDir();
  if (!pool) return engines;
  for (const auto& [ce, engine] : pool->udf()) {
    // Without a size, engines of both widths qualify.
    if (ce.db == acl.dbType() && engine->free() && (!size || engine->size() == size)) {
      engines.push_back(engine);
    }
  }
  return engines;
}

Choice chooseEngines(const AradAclData& acl, const Piece& piece) {
  if (acl.type() == Acl::ipv6) return {};
  ASSERT_AS("0", acl.type() == Acl::ip || acl.type() == Acl::mac);
  const bool isIp = acl.type() == Acl::ip;
  // MAC ACLs accept an engine of either size for a half, since their UDF qualifiers are all 16
  // bits wide; IP ACLs keep the sizes apart.
  const auto forHalves = freeEngines(acl, isIp ? std::optional(Size::bits16) : std::nullopt);
  const auto forWords = freeEngines(acl, Size::bits32);

  // A 32-bit engine is spent on a single half only when no 16-bit one is left. With a mask of
  // 0xFFFF and both kinds free, the 16-bit engine is taken and the wide one stays for a rule that
  // needs a word.
  if (isIp && !forWords.empty() && (piece.needsWord() || forHalves.empty())) {
    TRACE(5, piece.needsWord() ? " 32bUdf is available " : " 32bUdf is available 16b UDF ");
    return {.first = forWords[0], .copiesWord = true};
  }
  if (forHalves.empty()) return {};
  // When a word finds just one free engine for its halves, the second stays null and allocateUdf
  // turns the request down.
  return {forHalves[0], piece.needsWord() && forHalves.size() > 1 ? forHalves[1] : nullptr};
}

/// Takes the engine, and has it copy `length` bits from `byteOffset` on for `key`.
void program(AradAclData& acl, UdfConfig& engine, const UdfKey& key, PmfHeader header,
             U32 byteOffset, U8 length) {
  const AradTcam::PmfInstructionValue value{header, static_cast<U8>(byteOffset), length};
  // The engine is marked as taken here, and from then on freeEngines passes over it. The status
  // keeps its qualifier, by which both the compile step and the release find the engine again.
  engine.freeIs(false);
  acl.writePmfInstruction(instructionName(engine.ce()), SchanAccel::Fapmask::allFaps(),
                          engine.size(), engine.ce(), value);
  hold(acl, *acl.udfStatusDir()->udfStatusIs(key, value, engine.ce().qualifier));
}

// Filling keys

/// 0 for a qualifier that no payload match is given.
U8 udfBits(TcamQualifier qualifier) {
  using enum TcamQualifier;
  constexpr TcamQualifier halves[] = {udfIpMirror1,  udfIpMirror2,  udfIpMirror3,  udfIpMirror4,
                                      udfIpTapAgg1,  udfIpTapAgg2,  udfIpTapAgg3,  udfIpTapAgg4,
                                      udfMacMirror1, udfMacMirror2, udfMacTapAgg1, udfMacTapAgg2};
  constexpr TcamQualifier words[] = {udfIpMirror5, udfIpMirror6, udfIpTapAgg5, udfIpTapAgg6};
  if (std::count(std::begin(halves), std::end(halves), qualifier)) return halfBits;
  return std::count(std::begin(words), std::end(words), qualifier) ? wordBits : 0;
}

/// The UDF of `key`, if `qualifier` is the one that it fills.
Mox::Ptr<UdfStatus> statusIn(TcamQualifier qualifier, const AradAclData& acl, const UdfKey& key) {
  const auto status = statusOf(acl, key);
  return status && status->qualifier() == qualifier ? status : nullptr;
}

/// The UDF through which a 16-bit qualifier serves the piece; null when it does not.
Mox::Ptr<UdfStatus> halfUdf(TcamQualifier qualifier, const AradAclData& acl, const Piece& piece) {
  // For a word made of two halves, the qualifier that the low UDF fills gets the low one, and any
  // other is tried against the high one. A half that the mask leaves out is not looked up, so its
  // qualifier is not written.
  const auto low = piece.needsLow() ? statusIn(qualifier, acl, piece.lowKey) : nullptr;
  if (low || !piece.needsHigh()) return low;
  return statusIn(qualifier, acl, piece.highKey);
}

/// The same for a 32-bit qualifier, which holds the whole word even if it was claimed for a half.
Mox::Ptr<UdfStatus> wordUdf(TcamQualifier qualifier, const AradAclData& acl, const Piece& piece) {
  // The key that fits the piece best decides alone if it is in use: when it fills another
  // qualifier, this one must stay untouched, or the same word would be matched in two places.
  if (auto best = statusOf(acl, piece.needsWord() ? piece.wordKey : piece.firstHalfKey())) {
    if (best->qualifier() == qualifier) return best;
    TRACE(8, " qualId: ", qualifier, " doesn't match udf: ", best->key(),
          " qualId: ", best->qualifier());
    return nullptr;
  }
  // A 32-bit engine claimed for one half is filed under that half's key but copies the whole word,
  // so it can serve here too.
  const auto low = statusIn(qualifier, acl, piece.lowKey);
  return low ? low : statusIn(qualifier, acl, piece.highKey);
}

void doCompileUdfKey(AradAclData& acl, TcamHwEntry& key, TcamQualifier qualifier,
                     const AradTcam::QualifierInfo& place, const Piece& piece) {
  const bool isHalf = udfBits(qualifier) == halfBits;
  const auto udf = isHalf ? halfUdf(qualifier, acl, piece) : wordUdf(qualifier, acl, piece);
  TRACE(8, udf ? " set udf" : " no resource", " for payload offset: ", piece.offset,
        " pattern: ", piece.pattern, " mask: ", piece.mask, " in key: ", qualifier,
        " is 32bKey: ", piece.needsWord());
  if (!udf) return;
  hold(acl, *udf);

  // With the pattern 0xAABBCCDD, a 16-bit qualifier gets 0xAABB through a UDF for the high half
  // and 0xCCDD through one for the low half, while a 32-bit qualifier gets the word unchanged. The
  // mask is split in the same way, so the two stay aligned.
  const auto bitsOf = [&](U32 word) {
    if (!isHalf) return word;
    return udf->key().highHalf ? word >> halfBits : word & 0xFFFF;
  };
  const Match match{bitsOf(piece.pattern), bitsOf(piece.mask)};
  TRACE(8, " key=", &key, " qual=", qualifier, " keyOffset=", place.keyOffset(), " value=0x",
        Mox::Hex{match.value}, " mask=0x", Mox::Hex{match.mask}, " nofCopyBits=0x",
        Mox::Hex{place.nofCopyBits()}, " second=0x", Mox::Hex{place.second});
  key.fieldIs(place, match.value, match.mask);
}

}  // namespace

Mox::Ptr<AradTcam::UdfConfigDir> AradAclData::udfConfigDir() const {
  return aacd_ ? aacd_->udfConfig() : nullptr;
}

Mox::Ptr<AradTcam::UdfStatusDir> AradAclData::udfStatusDir() const {
  return aacd_ ? aacd_->udfStatus() : nullptr;
}

// Every refusal comes before the first call of program, so a result of false leaves the engines,
// the counters and the ACL's holds as they were.
bool AradAclData::allocateUdf(const Acl::PayloadValue& payload, bool headerStart) {
  const Piece piece(payload, headerStart, dbType_);
  const PmfHeader header = headerOf(type(), headerStart);
  if (joinUdfsInUse(*this, piece, header)) return true;

  const auto [first, second, copiesWord] = chooseEngines(*this, piece);
  if (!first) {
    TRACE(5, " no available UDF for payload: ", payload, " in db: ", dbType_);
    return false;
  }
  if (piece.needsWord() && !copiesWord && !second) {
    TRACE(5, " only one 16b allcoated ");
    return false;
  }
  if (const auto taken = statusOf(*this, copiesWord ? piece.wordKey : piece.firstHalfKey())) {
    TRACE(5, " key already allocated: ", taken->key(), " owner is: ", taken->qualifier());
    return false;
  }

  // A wide engine that serves one half is filed under the half's key, so that the next rule with
  // the same need finds it in joinUdfsInUse.
  const UdfKey& firstKey = copiesWord && piece.needsWord() ? piece.wordKey : piece.firstHalfKey();
  if (copiesWord && !piece.needsWord()) {
    TRACE(5, " 32b UDF: ", first->ce(), " is allocated for ", firstKey);
  }
  // Payload offsets count 32-bit words, engines count bytes. For offset 2 the word and its high
  // half start at byte 8, and the low half, which comes later in the packet, at byte 10.
  const U32 wordStart = 4u * payload.offset;
  const bool copiesLowHalf = !copiesWord && piece.needsLow();
  program(*this, *first, firstKey, header, copiesLowHalf ? wordStart + 2 : wordStart,
          copiesWord ? wordBits : halfBits);
  TRACE(5, " programmed udf for key: ", firstKey, " in hw ",
        " with size: ", copiesWord ? "32b" : "16b", " notLow16b: ", piece.needsHigh(),
        " notHigh16b: ", piece.needsLow());
  if (!second) return true;

  // Another rule or ACL may already have claimed the high half. It is then shared, and the second
  // engine stays free.
  if (const auto high = statusOf(*this, piece.highKey)) {
    hold(*this, *high);
  } else {
    program(*this, *second, piece.highKey, header, wordStart, halfBits);
    TRACE(5, " programmed udf for key: ", piece.highKey, " in hw ");
  }
  return true;
}

// Goes back from a programmed instruction to the key it serves. For 16 bits, byte 8 gives the high
// half of word 2 and byte 10 the low half. A 32-bit copy comes back as a word key even if it was
// claimed for a half, since the instruction does not tell. Headers, lengths and alignments that
// allocateUdf would not produce for this type give no key.
std::optional<UdfKey> udfKeyOf(AradTcam::Database db, Acl::AclType type,
                               const AradTcam::PmfInstructionValue& value) {
  bool headerStart = false;
  if (value.header == headerOf(type, true)) {
    headerStart = true;
  } else if (value.header != headerOf(type, false)) {
    return std::nullopt;
  }
  const U8 offset = static_cast<U8>(value.offset / 4);
  const U8 headerEnd = headerStart ? 0 : 1;
  if (value.length == wordBits && value.offset % 4 == 0) {
    return UdfKey{headerEnd, offset, wordBits, 0, db};
  }
  if (value.length != halfBits || value.offset % 2 != 0) return std::nullopt;
  // The half that comes first in the packet lies at the word's start.
  return UdfKey{headerEnd, offset, halfBits, static_cast<U8>(value.offset % 4 == 0 ? 1 : 0), db};
}

void releaseUdfHold(AradAclCommonData& aacd, const UdfKey& held) {
  const auto inUse = aacd.udfStatus();
  const auto status = inUse ? inUse->udfStatus(held) : nullptr;
  if (!status) {
    TRACE(5, " key: ", held, " not found.");
    return;
  }
  status->counterDec();
  TRACE(5, " key: ", held, " counter:", status->counter());
  if (status->counter() != 0) return;

  TRACE(5, " releasing key: ", held, " with qualId:", status->qualifier());
  // The status pointer taken above is still needed after this, because its qualifier leads to the
  // engine.
  inUse->udfStatusDel(held);
  const auto engines = aacd.udfConfig();
  if (const auto engine = engines ? engines->udf({held.db, status->qualifier()}) : nullptr) {
    const Mox::Name instruction = instructionName(engine->ce());
    TRACE(5, " del instruction: ", instruction);
    FAST_TRACE(5, " ", instruction);
    // The instruction goes before the engine is marked free, so that nobody can claim an engine
    // whose old instruction still stands.
    aacd.pmfInstructionConfig()->instructionDel(instruction);
    engine->freeIs(true);
  }
}

// Gives back the holds of the current and of the retired rules at once, without waiting for the
// ring as releaseUdfsAfterRing does.
void AradAclData::freeAllUdf() {
  TRACE(5, "");
  for (const UdfKey& held : udfKey_.keys()) {
    TRACE(5, " cached key: ", held);
    releaseUdfHold(*aacd_, held);
  }
  for (const UdfKey& held : std::exchange(retiredUdfs_, {})) releaseUdfHold(*aacd_, held);
}

// Hands over the holds without lowering a counter here, so the engines stay claimed for now. A key
// that is in both lists was counted twice and is therefore passed on twice.
void AradAclData::releaseUdfsAfterRing() {
  std::vector<UdfKey> held = std::exchange(retiredUdfs_, {});
  for (const UdfKey& key : udfKey_.keys()) held.push_back(key);
  udfKeyDelAll();
  aacd_->releaseUdfsAfterRing(std::move(held));
}

// Empties the ACL's list but leaves the counters up, so the old rules keep their UDFs while hold
// counts the new rules afresh. Each returned key stands for one count that takeUdfsBack or
// retiredUdfsIs has to settle.
std::vector<UdfKey> AradAclData::setUdfsAside() {
  std::vector<UdfKey> aside;
  for (const UdfKey& held : udfKey_.keys()) aside.push_back(held);
  udfKeyDelAll();
  return aside;
}

void AradAclData::takeUdfsBack(const std::vector<UdfKey>& aside) {
  for (const UdfKey& held : aside) {
    // Held twice now: once for the old rules, once for those compiled since.
    if (udfKey(held)) {
      // Two counts for one ACL shrink to one, so the counter cannot reach 0 here and no engine has
      // to be freed.
      if (const auto status = statusOf(*this, held)) status->counterDec();
      continue;
    }
    udfKeyIs(held, true);
  }
}

void AradAclData::retiredUdfsIs(std::vector<UdfKey> aside) {
  retiredUdfs_ = std::move(aside);
  releaseRetiredUdfs();
}

// Does nothing while a FAP still has a retiring request or reply, as the old entries may need
// their UDFs until then. It has to be called again once those are gone.
void AradAclData::releaseRetiredUdfs() {
  if (retiredUdfs_.empty()) return;
  for (const auto& [fapId, fap] : fapInfo()) {
    if (fap->retiringReq() || fap->retiringRep()) return;
  }
  aacd_->releaseUdfsAfterRing(std::exchange(retiredUdfs_, {}));
}

void AradAclData::writePmfInstruction(const Mox::Name& name, const SchanAccel::Fapmask& fapmask,
                                      Size size, const AradTcam::PmfCe& ce,
                                      const AradTcam::PmfInstructionValue& value) {
  TRACE(5, " name: ", name, " for fapmask: ", fapmask, " size: ", size, " id: ", ce,
        " value: ", value);
  FAST_TRACE(5, " ", name, " ", fapmask, " ", value, " ", ce, " ", size);
  const auto instructions = aacd_->pmfInstructionConfig();
  // An engine's instruction name is reused each time the engine is claimed, so a leftover must go
  // before the new one is created.
  if (instructions->instructionDel(name)) TRACE(5, "name: ", name, " already exists, delete it");
  instructions->instructionIs(name, fapmask, size, ce, value);
}

void AradAclData::compileUdfRuleKey(const Mox::Ptr<TcamHwEntry>& key,
                                    const Mox::Ptr<RuleInfo>& rule) {
  TRACE(5, "");
  const bool isIp = dbType_ == AradTcam::dbIpMirroring || dbType_ == AradTcam::dbIpTapAgg;
  // Databases other than these four have no payload match to compile, and the key is left as it
  // is.
  if (!isIp && dbType_ != AradTcam::dbMacMirroring && dbType_ != AradTcam::dbMacTapAgg) return;
  const RuleKeyInfo& keyInfo = *rule->ruleKeyInfo();
  const Acl::PayloadSpec& spec =
      isIp ? keyInfo.ipRule()->filter().payload : keyInfo.macRule()->macFilter.payload;
  const bool headerStart = spec.header == Acl::PayloadHeader::headerStart;

  Acl::PayloadValue values[Constants::maxUdfNum];
  const U8 count = Acl::payloadSpecToValue(values, Constants::maxUdfNum, spec);
  if (count == 0) return;
  TRACE(8, " num of user defined fields: ", count);

  bool layoutHasUdfs = false;
  // Tries each UDF qualifier of the layout with each payload word. doCompileUdfKey writes only
  // where the word's UDF fills that very qualifier, so the other pairs leave the key alone.
  for (const auto& [qualifier, place] : key->dbInfo()->qualifier()) {
    if (udfBits(qualifier) == 0) continue;
    layoutHasUdfs = true;
    for (const Acl::PayloadValue& value : std::span(values, count)) {
      doCompileUdfKey(*this, *key, qualifier, place, Piece(value, headerStart, dbType_));
    }
  }
  // Reported only if the layout has no UDF qualifier at all; a word that merely found no UDF shows
  // up in the trace.
  if (!layoutHasUdfs) {
    logFieldNotInKey("payload", "payload", isIp ? "IPv4" : "MAC", name(), key->dbInfo()->db());
  }
}

}  // namespace Hardware::Vorn::AradAcl
