/*
 * Keeps an action as a small set of field values and turns it into the words of the chip's four
 * action banks. Creation functions and `fieldIs` fill the set; `buildAction`, or `ForFap::build`
 * for many actions, then finds the layout and the FAP type. `encode` walks the layout and puts
 * each set value, reshaped by `placedValue`, into a zeroed 96-bit image, which `buildBankAction`
 * cuts into words of the FAP's bank width. A trap or snoop needs its strength set before the
 * build, as the two share one place.
 */
#include "compile/TcamHwAction.h"

#include <algorithm>
#include <span>

#include "chip/cmdring/CommonUtils.h"
#include "common/AradAclCommonData.h"
#include "engines/KytCommonSmData.h"
#include "model/Constants.h"
#include "mox/Registry.h"
#include "trace/Trace.h"
#include "vorn/BitBuffer.h"
#include "vorn/Status.h"

namespace Hardware::Vorn::AradAcl {
namespace {

TRACE_FACILITY("VornAclTypes");

using AradTcam::Database;
using AradTcam::TcamAction;
using ActionValues = TcamHwActionConstants;
namespace TrapCode = AradTcam::TrapCode;

/// How a field's value becomes the bits of the action.
enum class Placement {
  // A layout that holds such a field stops `encode` at an assertion, even if the action does not
  // set it.
  unhandled,
  plain,
  validBit,
  // Carries two valid bits, one inside the other.
  counterPointer,
  destination,
  trap,
  snoop,
  pbrDrop,
  egressActionIndex,
};

// A field has to be listed here before a layout may contain it. `trapStrength`, `snoopStrength`
// and `outTmPort` are left out because they get no place of their own: `placedValue` reads them
// while it forms the trap, the snoop or the egress action index.
Placement placementOf(TcamAction code) {
  switch (code) {
    case TcamAction::outLif:
    case TcamAction::fwdHdrEncap:
    case TcamAction::policerEnable:
    case TcamAction::userHeaderOverride:
    case TcamAction::policerId:
    case TcamAction::vsiOverride:
    case TcamAction::vxlanSnoop:
    case TcamAction::acePointer:
    case TcamAction::egressMirror:
    case TcamAction::counterProfile:
    case TcamAction::egressOutLif:
      return Placement::plain;
    case TcamAction::dropPrecedence:
    case TcamAction::trafficClass:
    case TcamAction::mirror:
    case TcamAction::policer:
    case TcamAction::secondPolicer:
    case TcamAction::ecn:
    case TcamAction::userHeader:
    case TcamAction::bytesToStrip:
    case TcamAction::ingressLearn:
    case TcamAction::egressLearn:
    case TcamAction::orientation:
    case TcamAction::dscp:
    case TcamAction::vlanEditCommand:
    case TcamAction::vlanEditVid:
    case TcamAction::vlanEditPcp:
    case TcamAction::fwdCode:
    case TcamAction::egressActionValid:
      return Placement::validBit;
    case TcamAction::counter:
    case TcamAction::qosCounter:
      return Placement::counterPointer;
    case TcamAction::destination:
      return Placement::destination;
    case TcamAction::trap:
      return Placement::trap;
    case TcamAction::snoop:
      return Placement::snoop;
    case TcamAction::pbrDrop:
      return Placement::pbrDrop;
    case TcamAction::egressActionIndex:
      return Placement::egressActionIndex;
    default:
      return Placement::unhandled;
  }
}

// The value moves up by one and bit 0 says that it counts, so a set 0 (1) differs from an unset
// field (0). 5 becomes 11.
constexpr U32 withValidBit(U32 value) { return value << 1 | 1; }
// The code takes bits 1 to 8 and the strength starts at bit 9: code 0x21 with strength 3 gives
// 0x43 | 0x600 = 0x643. A code above 0xFF would run into the strength.
constexpr U32 withStrength(U32 code, U32 strength) { return withValidBit(code) | strength << 9; }

bool isPbr(Database db) {
  return db == AradTcam::dbIpPbr || db == AradTcam::dbIp6Pbr || db == AradTcam::dbMplsPbr;
}

/// The others give the number of a FEC.
bool givesEncodedDestination(Database db) {
  // The first test relies on the tap aggregation databases being numbered without others between
  // them.
  return (db >= AradTcam::dbIpTapAgg && db <= AradTcam::dbMacTapAgg) || db == AradTcam::dbRedirect;
}

Mox::Ptr<TcamHwAction> aclTrap(U32 trap, bool vsiOverrideWithFapPortId) {
  return TcamHwAction::createTrapSnoopAction(AradTcam::dbIpSystem, ActionValues::aclTrapStrength,
                                             trap, 0, 0, vsiOverrideWithFapPortId);
}

}  // namespace

Mox::Ptr<TcamHwAction> TcamHwAction::createTrapSnoopAction(Database db, U32 trapStrength, U32 trap,
                                                           U32 snoopStrength, U32 snoop,
                                                           bool vsiOverrideWithFapPortId) {
  TRACE(8, " snoopStrength=0x", Mox::Hex{snoopStrength}, " snoop=0x", Mox::Hex{snoop},
        " trapStrength=0x", Mox::Hex{trapStrength}, " trap=0x", Mox::Hex{trap},
        " vsiOverrideWithFapPortId=", Mox::Hex{vsiOverrideWithFapPortId});
  auto action = Mox::make<TcamHwAction>(db);
  // Code and strength are set together or not at all, which meets the assertions in `placedValue`.
  // A strength passed with code 0 is dropped.
  if (trap != 0) {
    action->fieldIs(TcamAction::trapStrength, trapStrength);
    action->fieldIs(TcamAction::trap, trap);
  }
  if (snoop != 0) {
    action->fieldIs(TcamAction::snoopStrength, snoopStrength);
    action->fieldIs(TcamAction::snoop, snoop);
  }
  if (vsiOverrideWithFapPortId) action->fieldIs(TcamAction::vsiOverride, 1);
  return action;
}

Mox::Ptr<TcamHwAction> TcamHwAction::denyAclWithoutLogTrap() {
  return aclTrap(TrapCode::aclDrop, false);
}

Mox::Ptr<TcamHwAction> TcamHwAction::denyAclWithoutLogCtrTrap() {
  return aclTrap(TrapCode::aclDropCounted, true);
}

// Has the trap code of `denyAclWithoutLogTrap` and differs from it by the VSI override alone.
Mox::Ptr<TcamHwAction> TcamHwAction::denyAclWithVsiOverwrite() {
  return aclTrap(TrapCode::aclDrop, true);
}

Mox::Ptr<TcamHwAction> TcamHwAction::denyPaclWithLogTrap() {
  return aclTrap(TrapCode::paclDropLog, true);
}

Mox::Ptr<TcamHwAction> TcamHwAction::denyRaclWithLogTrap() {
  return aclTrap(TrapCode::raclDropLog, true);
}

Mox::Ptr<TcamHwAction> TcamHwAction::permitLogSnoop() {
  return createTrapSnoopAction(AradTcam::dbIpSystem, 0, 0, ActionValues::permitLogSnoopStrength,
                               TrapCode::aclLogSnoop, false);
}

// Sets no field at all, so each of its words is built as 0.
Mox::Ptr<TcamHwAction> TcamHwAction::permit() {
  return createTrapSnoopAction(AradTcam::dbIpSystem, 0, 0, 0, 0, false);
}

U32 TcamHwAction::invalidEgressAction(FapType fapType, U8 bankNo) {
  ASSERT(bankNo == 1 || bankNo == 2);
  // No ACE pointer; on Arad also no action index.
  constexpr Image jerichoImage{0x003FFC00};
  constexpr Image aradImage{0x0FFFFF00};
  // The pattern goes through the same cutting as a real action, so it follows the bank width of
  // the FAP type. Were that 16, 0x003FFC00 would give 0xFC00 for bank 1 and 0x003F for bank 2.
  const auto banks =
      buildBankAction(fapType, fapType == FapType::jericho ? jerichoImage : aradImage);
  return bankNo == 1 ? banks.bank1 : banks.bank2;
}

// The pointer holds until the next change of the set: a deletion moves other fields into the gap,
// and a growing vector moves its elements.
TcamHwAction::Field* TcamHwAction::find(TcamAction code) {
  // Slots from `nofFields_` on hold no set field and must not be compared.
  for (Field& set : std::span(fields_.data(), nofFields_)) {
    if (set.code == code) return &set;
  }
  if (!moreFields_) return nullptr;
  const auto more = std::ranges::find(*moreFields_, code, &Field::code);
  return more != moreFields_->end() ? &*more : nullptr;
}

// An unset field and one set to 0 look the same here; `hasField` tells them apart.
U32 TcamHwAction::field(TcamAction code) const {
  const Field* set = find(code);
  return set ? set->value : 0;
}

void TcamHwAction::fieldIs(TcamAction code, U32 value) {
  // Overwriting in place keeps each code in the set once, which `find` and `fieldDel` count on.
  if (Field* set = find(code)) {
    set->value = value;
  } else if (nofFields_ < nearFields) {
    fields_[nofFields_++] = {code, value};
  } else {
    // Reached with the fifth different code; the vector is made once and then kept until
    // `fieldDelAll`.
    if (!moreFields_) moreFields_ = std::make_unique<std::vector<Field>>();
    moreFields_->push_back({code, value});
  }
}

void TcamHwAction::fieldDel(TcamAction code) {
  Field* set = find(code);
  if (!set) return;
  // Tells by address which of the two stores holds the field, since each closes its gap from its
  // own end.
  if (set >= fields_.data() && set < fields_.data() + nofFields_) {
    *set = fields_[--nofFields_];
    // A field from beyond takes the place, so that the near ones are found first.
    if (moreFields_ && !moreFields_->empty()) {
      // With a, b, c, d near and e, f beyond, deleting b moves d into its slot and f into the last
      // one: a, d, c, f near and e beyond. The near slots thus stay full while any field lies
      // beyond.
      fields_[nofFields_++] = moreFields_->back();
      moreFields_->pop_back();
    }
    return;
  }
  *set = moreFields_->back();
  // If the field was itself the last one, the assignment above left it as it was, and this removes
  // it.
  moreFields_->pop_back();
}

void TcamHwAction::fieldDelAll() {
  nofFields_ = 0;
  moreFields_.reset();
}

namespace {

bool pbrDenyActionSupportedOn(const Status& status, SchanAccel::FapId fapId, Database db) {
  const Mox::Name fapName = status.fapName(fapId.value());
  ASSERT(!fapName.empty());
  // Databases other than the PBR ones count as supported without asking the epoch status, which
  // answers by linecard.
  return !isPbr(db) || Mox::singletonIs<Kyt::KytEpochStatus>()->pbrDenyActionSupported(
                           fapNameToLinecardName(fapName));
}

}  // namespace

TcamHwActionBank TcamHwAction::buildAction(
    const Mox::Ptr<const AradAclCommonData>& commonData, SchanAccel::FapId fapId,
    const Mox::Ptr<const AradTcam::TcamDbInfo>& layout) const {
  const auto& status = commonData->hwVornStatus();
  // The layout is looked up for the action's own database; the one passed in is offered for reuse.
  const auto dbInfo = commonData->reuseDbInfo(db_, fapId.value(), layout);
  const FapType fapType = getFapType(status, fapId);
  TRACE(8, ", fapId: ", fapId, ", fapType: ", fapType, ", db: ", db_);
  const bool pbrDenyActionSupported = pbrDenyActionSupportedOn(*status, fapId, db_);
  ASSERT(dbInfo != nullptr);

  // Starts at 0, so the bits of fields that are not set stay 0.
  Image image{};
  encode(*dbInfo, fapType, image, pbrDenyActionSupported);
  return buildBankAction(fapType, image);
}

// Members are initialized in the order of their declaration, so `layout_` is already filled when
// the last initializer reads it. Without a layout the flag is false and goes unused, as `build`
// then takes the long way.
TcamHwAction::ForFap::ForFap(const Mox::Ptr<const AradAclCommonData>& commonData,
                             SchanAccel::FapId fapId, Mox::Ptr<const AradTcam::TcamDbInfo> layout)
    : commonData_(commonData),
      fapId_(fapId),
      layout_(std::move(layout)),
      fapType_(getFapType(commonData->hwVornStatus(), fapId)),
      pbrDenyActionSupported_(
          layout_ && pbrDenyActionSupportedOn(*commonData->hwVornStatus(), fapId, layout_->db())) {}

TcamHwActionBank TcamHwAction::ForFap::build(const TcamHwAction& action) const {
  // The stored flag and layout hold for one database; an action of another one is built from
  // scratch.
  if (!layout_ || action.db() != layout_->db()) {
    return action.buildAction(commonData_, fapId_, layout_);
  }
  TRACE(8, ", fapId: ", fapId_, ", fapType: ", fapType_, ", db: ", action.db());
  Image image{};
  action.encode(*layout_, fapType_, image, pbrDenyActionSupported_);
  return buildBankAction(fapType_, image);
}

void TcamHwAction::encode(const AradTcam::TcamDbInfo& dbInfo, FapType fapType, Image& image,
                          bool pbrDenyActionSupported) const {
  // Walks the layout and not the set fields, which is why a field without a place in this database
  // is skipped silently.
  for (const auto& [code, place] : dbInfo.action()) {
    if (placementOf(code) == Placement::unhandled) {
      TRACE(0, "Unhandled action ", code);
      ASSERT(false && "Unhandled action");
    }
    const Field* set = find(code);
    // For an unset field, all ones appears in the trace and is never written to the image.
    const U32 value = set ? placedValue(*set, fapType, pbrDenyActionSupported) : ~U32{0};
    if (set) setActionField(place, value, image);
    TRACE(9, " field:", code, " value: 0x", Mox::Hex{value});
  }
}

U32 TcamHwAction::placedValue(const Field& set, FapType fapType,
                              bool pbrDenyActionSupported) const {
  const U32 value = set.value;
  switch (placementOf(set.code)) {
    case Placement::validBit:
      return withValidBit(value);
    case Placement::counterPointer:
      // Value 5 becomes 11 and then 23: bits 0 and 1 are both valid bits and the pointer starts at
      // bit 2.
      return withValidBit(withValidBit(value));
    case Placement::destination:
      if (givesEncodedDestination(db_)) return withValidBit(value);
      // Here the value is a FEC number, whose encoding depends on the FAP type, so the same action
      // can give different bits on Arad and Jericho.
      return withValidBit(DestinationId{value, DestinationType::fec}.encodedDestId(fapType));
    case Placement::trap:
      ASSERT_AS("moxField( AradTcam::trap_strength_ ) != __null",
                hasField(TcamAction::trapStrength));
      return withStrength(value, field(TcamAction::trapStrength));
    case Placement::snoop:
      ASSERT_AS("moxField( AradTcam::snp_strength_ ) != __null",
                hasField(TcamAction::snoopStrength));
      return withStrength(value, field(TcamAction::snoopStrength));
    case Placement::pbrDrop:
      // The flag acts as a mask of 1 or 0: bit 0 of the value survives where the linecard supports
      // the deny action, and the result is 0 elsewhere.
      return value & U32{pbrDenyActionSupported};
    case Placement::egressActionIndex:
      // Jericho names the port to redirect to, with a valid bit.
      if (fapType != FapType::jericho) return value;
      // A result of 0 leaves the valid bit clear, so no port is named.
      if (value == ActionValues::egActPermitOutTmPort) return 0;
      // The index itself is not placed on Jericho; the port comes from a separate field of the
      // action.
      return withValidBit(field(TcamAction::outTmPort));
    default:
      return value;
  }
}

void TcamHwAction::setActionField(AradTcam::ActionInfo place, U32 value, Image& image) {
  // Both ends are inclusive, and the highest bit allowed is 95, the last of the three words.
  ASSERT(place.actionLsb <= place.actionMsb && place.actionMsb < 8 * sizeof(Image));
  Jub::bitStreamSet(image.data(), place.actionLsb, static_cast<U8>(place.width()), value);
}

TcamHwActionBank TcamHwAction::counterBits(const AradTcam::TcamDbInfo& dbInfo, FapType fapType) {
  Image image{};
  for (const auto& [code, place] : dbInfo.action()) {
    // All ones mark the whole place of the pointer, valid bits included. Cutting the image as for
    // an action makes the result line up word by word with what `buildAction` gives for the same
    // layout and FAP type.
    if (placementOf(code) == Placement::counterPointer) setActionField(place, ~U32{0}, image);
  }
  return buildBankAction(fapType, image);
}

TcamHwActionBank TcamHwAction::buildBankAction(FapType fapType, const Image& image) {
  TRACE(8, ", fapType: ", fapType);
  const U8 width = getActionBankSize(fapType);
  // A width below 32 keeps the shift that forms the mask defined, and four banks have to fit into
  // the 96 bits, so the width is at most 24.
  ASSERT(width < 32 && 4 * width <= 32 * image.size());
  // A bank's word lies within two words of the image; a word of 0 follows the last.
  std::array<U32, std::tuple_size_v<Image> + 1> words{};
  std::copy(image.begin(), image.end(), words.begin());
  const auto word = [&](U8 index) {
    const U32 first = index * width;
    // With a width of 20, bank 2 starts at bit 20 and takes 12 bits from word 0 and 8 from word 1.
    // With 24, bank 4 starts at bit 72, in word 2, and the pair reads the added word of 0.
    const U64 pair = words[first / 32] | U64{words[first / 32 + 1]} << 32;
    // The shift is at most 31, so at least 33 bits of the pair remain, enough for any width
    // allowed here.
    return static_cast<U32>(pair >> first % 32) & ((U32{1} << width) - 1);
  };
  const TcamHwActionBank banks{word(0), word(1), word(2), word(3), width};
  TRACE(8, " bank1: 0x", Mox::Hex{banks.bank1}, " bank2: 0x", Mox::Hex{banks.bank2}, " bank3: 0x",
        Mox::Hex{banks.bank3}, " bank4: 0x", Mox::Hex{banks.bank4});
  return banks;
}

FapType TcamHwAction::getFapType(const Mox::Ptr<const Status>& status, SchanAccel::FapId fapId) {
  TRACE(8, ", fapId: ", fapId);
  // Has to come first, since the masks below are read through `status`.
  if (fapId == SchanAccel::FapId::null || !status) return FapType::arad;

  const auto isOf = [&](FapMaskType type) { return status->fapmaskForType(type).fapId(fapId); };
  // All three types share the bank width and field forms of Jericho.
  if (isOf(FapMaskType::jericho) || isOf(FapMaskType::jerichoEarly) ||
      isOf(FapMaskType::qumranAx)) {
    TRACE(8, ", fapType: Jericho");
    return FapType::jericho;
  }
  // What is in none of the masks above must belong to the Arad family; a new chip type needs a
  // branch of its own before this.
  ASSERT_AS("false && \"Unknown fapType\"", isOf(FapMaskType::aradFamily));
  TRACE(8, ", fapType: Arad");
  return FapType::arad;
}

}  // namespace Hardware::Vorn::AradAcl
