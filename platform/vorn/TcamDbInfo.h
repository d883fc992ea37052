#pragma once

#include "mox/Entity.h"
#include "mox/Value.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradTcam {

/// Key bits of one bank. A 320-bit key continues at the same offset of the next bank.
inline constexpr U32 keyBitsPerBank = 160;

/// Where a qualifier lies in a key.
struct QualifierInfo {
  /// In the second bank of a pair.
  bool second = false;
  /// Positions within the bank's 160 bits. The value starts `shift` bits above `keyLsb`.
  U8 keyMsb = 0;
  U8 keyLsb = 0;
  U8 shift = 0;
  /// The bits of the packet's field that are copied.
  U8 msb = 0;
  U8 lsb = 0;
  MOX_FIELDS(QualifierInfo, second, keyMsb, keyLsb, shift, msb, lsb);

  /// The first bit within its bank.
  U32 keyOffset() const { return keyLsb + shift; }
  /// The first bit within the whole key.
  U32 offset() const { return keyOffset() + (second ? keyBitsPerBank : 0); }
  U32 nofCopyBits() const { return msb - lsb + 1u; }
};

/// Where a field lies in an action. All zero: the database has no such field.
struct ActionInfo {
  U8 actionMsb = 0;
  U8 actionLsb = 0;
  MOX_FIELDS(ActionInfo, actionMsb, actionLsb);

  U32 width() const { return actionMsb - actionLsb + 1u; }
};

/// The key and action layout of one database on the FAPs of one slice.
class TcamDbInfo : public Mox::PtrInterface {
 public:
  static constexpr U8 noPrefix = 15;
  static constexpr U16 noCounter = 0xFFFF;

  explicit TcamDbInfo(Database db) : db_(db) {}

  MOX_CONST(Database, db);
  MOX_ATTRIBUTE(DbKeySize, keySize, DbKeySize::bits160);
  /// In the external TCAM.
  MOX_ATTRIBUTE(bool, external);
  MOX_VALUES(TcamQualifier, QualifierInfo, qualifier);
  MOX_VALUES(TcamAction, ActionInfo, action);
  /// The value in the top `prefixLen` bits of the first bank that tells the entries of this
  /// database from those of others in the same bank.
  MOX_ATTRIBUTE(U8, prefixBits, noPrefix);
  MOX_ATTRIBUTE(U8, prefixLen);
  /// Where the counter index starts in the action.
  MOX_ATTRIBUTE(U16, cntrLsb, noCounter);
  /// The database whose banks hold this one's entries; `dbNone` when it has its own.
  MOX_ATTRIBUTE(Database, primaryDb);

  /// Whether an entry takes a pair of banks, and four action words.
  bool doubleWide() const { return keySize() == DbKeySize::bits320; }
};

/// The layouts of one slice: the entity "status" in the slice's directory below
/// "hardware/vorn/tcam/pmfInfo".
class TcamDbStatusDir : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_REFERENCES(Database, const TcamDbInfo, dbInfo);
  MOX_ATTRIBUTE(std::string, pmfProfile);
};

}  // namespace Hardware::Vorn::AradTcam
