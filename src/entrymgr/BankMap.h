#pragma once

#include <vector>

#include "mox/Attributes.h"
#include "vorn/TcamRequests.h"

namespace Hardware::Vorn::AradAcl {

/// A set of one FAP's TCAM banks: the internal ones 0 to 15, the external ones from 16 on.
class VornAclBankMap : public Mox::PtrInterface {
 public:
  static constexpr U8 minBank = 0;
  static constexpr U8 minExtBank = 16;
  /// The highest number that an entry or a block may name.
  static constexpr U8 maxBank = 47;
  /// A search's -1 as a `U8`.
  static constexpr U8 invalidBank = 255;

  MOX_ATTRIBUTE(AradTcam::AradBankMap, intBankMap);
  MOX_ATTRIBUTE(Kbp::TcamBankMap, extBankMap);

  bool empty() const { return bits() == 0; }
  bool bankInUse(U8 bank) const { return bank <= maxBank && ((bits() >> bank) & 1); }
  U32 intBankCount() const;
  U32 extBankCount() const;
  U32 bankCount() const { return intBankCount() + extBankCount(); }

  /// The banks in ascending order.
  std::vector<U8> banks() const;
  // Both give -1 when there is none.
  S32 getFirstBank() const { return firstBankFrom(minBank); }
  S32 getNextBank(U8 bank) const { return firstBankFrom(bank + 1); }

  void addBank(AradTcam::AradBankMap internal, Kbp::TcamBankMap external);
  void addBankByNo(U8 bank);
  void removeBankByNo(U8 bank);

 private:
  /// Bit n stands for bank n.
  U64 bits() const { return intBankMap_ | U64{extBankMap_} << minExtBank; }
  void bitsIs(U64 bits);
  S32 firstBankFrom(U32 bank) const;
};

/// Both maps, as they end a trace line.
std::ostream& operator<<(std::ostream& out, const VornAclBankMap& map);

/// The banks that the allocator has granted to one database.
class DbBankMap : public Mox::PtrInterface {
 public:
  MOX_REFERENCES(FapId, VornAclBankMap, perFapBankMap);
};

}  // namespace Hardware::Vorn::AradAcl
