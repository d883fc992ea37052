/*
 * Turns each written `Layout` into a `TcamDbInfo` with exact bit positions. The feature functions
 * fill one `LayoutSet` through `add`, which places the key and action fields, has `checkLayout`
 * judge the result and only then stores it. `publish` later brings the status directory in line
 * with the finished set.
 */
#include "vorn/layouts/Layout.h"

namespace Hardware::Vorn::AradTcam {
namespace {

template <class... Texts>
[[noreturn]] void refuse(const Layout& layout, const Texts&... texts) {
  Mox::throwRangeException(Mox::concat("layout of ", layout.db, ": ", texts...));
}

// Runs 0 and 1 fill the first bank and runs 2 and 3 the second, from bits 0 and 80. In the MAC
// PACL key `macSaHigh` opens run 1 with 16 bits from source bit 32, so bits 32 to 47 land in key
// bits 80 to 95.
void placeQualifiers(const Layout& layout, TcamDbInfo& dbInfo) {
  if (layout.key.size() != 2 && layout.key.size() != 4) refuse(layout, "a key has 2 or 4 runs");
  dbInfo.keySizeIs(layout.key.size() == 4 ? DbKeySize::bits320 : DbKeySize::bits160);
  for (size_t run = 0; run < layout.key.size(); ++run) {
    const U32 runStart = run % 2 * keyBitsPerRun;
    U32 next = runStart;
    for (const auto& [qualifier, width, sourceLsb] : layout.key[run]) {
      if (dbInfo.qualifier().contains(qualifier)) refuse(layout, qualifier, " occurs twice");
      // A run may be filled to the last bit, as 32 + 32 + 16 does. A width of 0 passes here and is
      // refused by `checkKeyBits`.
      if (next + width > runStart + keyBitsPerRun) refuse(layout, qualifier, " overflows its run");
      dbInfo.qualifierIs(qualifier, {.second = run >= 2,
                                     .keyMsb = static_cast<U8>(next + width - 1),
                                     .keyLsb = static_cast<U8>(next),
                                     .msb = static_cast<U8>(sourceLsb + width - 1),
                                     .lsb = sourceLsb});
      next += width;
    }
  }
}

void placeActions(const Layout& layout, TcamDbInfo& dbInfo) {
  for (const auto& [action, lsb, width] : layout.actions) {
    if (dbInfo.action().contains(action)) refuse(layout, action, " occurs twice");
    dbInfo.actionIs(action, {.actionMsb = static_cast<U8>(lsb + width - 1), .actionLsb = lsb});
    // A layout without any of these fields keeps `noCounter`.
    if (action == TcamAction::counter || action == TcamAction::qosCounter ||
        action == TcamAction::acePointer) {
      dbInfo.cntrLsbIs(lsb);
    }
  }
}

}  // namespace

LayoutSet standardLayouts(const TcamProfile& profile, FapType fapType) {
  LayoutSet layouts(profile, fapType);
  addAclLayouts(layouts);
  addMirroringLayouts(layouts);
  addPbrLayouts(layouts);
  addTapAggLayouts(layouts);
  addQosLayouts(layouts);
  addPdpLayouts(layouts);
  addSystemLayouts(layouts);
  addVxlanLayouts(layouts);
  return layouts;
}

KeyRun operator+(KeyRun run, const KeyRun& more) {
  run.insert(run.end(), more.begin(), more.end());
  return run;
}

void LayoutSet::add(const Layout& layout) {
  // A new object each time, so one that `publish` has handed out is not altered by a later `add`.
  const auto dbInfo = Mox::make<TcamDbInfo>(layout.db);
  placeQualifiers(layout, *dbInfo);
  placeActions(layout, *dbInfo);
  dbInfo->prefixBitsIs(layout.prefixBits);
  dbInfo->prefixLenIs(layout.prefixLen);
  dbInfo->primaryDbIs(layout.primaryDb);
  checkLayout(*dbInfo, profile_, fapType_);
  dbInfos_[layout.db] = dbInfo;
}

void LayoutSet::publish(TcamDbStatusDir& status) const {
  for (Database db : status.dbInfo().keys()) {
    if (!dbInfos_.contains(db)) status.dbInfoDel(db);
  }
  for (const auto& [db, dbInfo] : dbInfos_) status.dbInfoIs(db, dbInfo);
  status.pmfProfileIs(profile_.name);
}

}  // namespace Hardware::Vorn::AradTcam
