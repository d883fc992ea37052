#pragma once

#include <array>
#include <memory>
#include <vector>

#include "vorn/Fapmask.h"
#include "vorn/TcamDbInfo.h"

namespace Hardware::Vorn {
class Status;
}

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// An action as one FAP takes it: a word of `width` bits for each action bank.
struct TcamHwActionBank {
  U32 bank1 = 0;
  U32 bank2 = 0;
  U32 bank3 = 0;
  U32 bank4 = 0;
  U8 width = 0;
  MOX_FIELDS(TcamHwActionBank, bank1, bank2, bank3, bank4, width);

  std::array<U32, 4> words() const { return {bank1, bank2, bank3, bank4}; }
};

/// What the chip is to do when an entry hits, as values of action fields. It takes a chip's form
/// only when it is built for a FAP.
class TcamHwAction : public Mox::PtrInterface {
 public:
  /// Bit n is bit n mod 32 of word n / 32.
  using Image = std::array<U32, 3>;

  explicit TcamHwAction(AradTcam::Database db) : db_(db) {}

  /// A trap or snoop code of 0 stands for none.
  static Mox::Ptr<TcamHwAction> createTrapSnoopAction(AradTcam::Database db, U32 trapStrength,
                                                      U32 trap, U32 snoopStrength, U32 snoop,
                                                      bool vsiOverrideWithFapPortId);

  // New actions of the IPv4 system database; a rule of another one sets `db` afterwards.
  static Mox::Ptr<TcamHwAction> denyAclWithoutLogTrap();
  static Mox::Ptr<TcamHwAction> denyAclWithoutLogCtrTrap();
  static Mox::Ptr<TcamHwAction> denyAclWithVsiOverwrite();
  static Mox::Ptr<TcamHwAction> denyPaclWithLogTrap();
  static Mox::Ptr<TcamHwAction> denyRaclWithLogTrap();
  static Mox::Ptr<TcamHwAction> permitLogSnoop();
  static Mox::Ptr<TcamHwAction> permit();

  /// The word that marks an entry of the first or the second egress action bank as unused.
  static U32 invalidEgressAction(FapType fapType, U8 bankNo);

  /// Whose layout encodes the action.
  MOX_ATTRIBUTE(AradTcam::Database, db);

  bool hasField(AradTcam::TcamAction code) const { return find(code) != nullptr; }
  /// 0 when the field is not set.
  U32 field(AradTcam::TcamAction code) const;
  void fieldIs(AradTcam::TcamAction code, U32 value);
  void fieldDel(AradTcam::TcamAction code);
  void fieldDelAll();

  /// `layout` may be one fetched for the FAP before, for many actions.
  TcamHwActionBank buildAction(const Mox::Ptr<const AradAclCommonData>& commonData,
                               SchanAccel::FapId fapId,
                               const Mox::Ptr<const AradTcam::TcamDbInfo>& layout = {}) const;

  /// What `buildAction` finds of one FAP and layout, found once for the actions of many rules.
  class ForFap {
   public:
    ForFap(const Mox::Ptr<const AradAclCommonData>& commonData, SchanAccel::FapId fapId,
           Mox::Ptr<const AradTcam::TcamDbInfo> layout);
    /// As `action.buildAction` gives it.
    TcamHwActionBank build(const TcamHwAction& action) const;

   private:
    Mox::Ptr<const AradAclCommonData> commonData_;
    SchanAccel::FapId fapId_;
    Mox::Ptr<const AradTcam::TcamDbInfo> layout_;
    FapType fapType_;
    bool pbrDenyActionSupported_;
  };

  /// Places the fields that the layout has into `image`, and ignores the others.
  void encode(const AradTcam::TcamDbInfo& dbInfo, FapType fapType, Image& image,
              bool pbrDenyActionSupported) const;
  static void setActionField(AradTcam::ActionInfo place, U32 value, Image& image);
  /// The bits of the words that point at counters. They change nothing that the chip does with a
  /// packet, and a start may give them anew.
  static TcamHwActionBank counterBits(const AradTcam::TcamDbInfo& dbInfo, FapType fapType);
  static TcamHwActionBank buildBankAction(FapType fapType, const Image& image);
  /// Arad for the null FAP, or without a status.
  static FapType getFapType(const Mox::Ptr<const Status>& status, SchanAccel::FapId fapId);

 private:
  struct Field {
    AradTcam::TcamAction code;
    U32 value;
  };

  Field* find(AradTcam::TcamAction code);
  const Field* find(AradTcam::TcamAction code) const {
    return const_cast<TcamHwAction*>(this)->find(code);
  }
  U32 placedValue(const Field& set, FapType fapType, bool pbrDenyActionSupported) const;

  // The fields set, each code once, in no order: an action of a rule has a few, which take no
  // allocation of their own; those beyond go to `moreFields_`.
  static constexpr size_t nearFields = 4;
  std::array<Field, nearFields> fields_;
  U8 nofFields_ = 0;
  std::unique_ptr<std::vector<Field>> moreFields_;
};

}  // namespace Hardware::Vorn::AradAcl
