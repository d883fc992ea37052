/*
 * Does the set arithmetic on a FAP's banks by viewing the internal and external maps as one 64-bit
 * word, so that searches and single-bank changes need not ask which map a bank lies in.
 */
#include "entrymgr/BankMap.h"

#include <bit>

namespace Hardware::Vorn::AradAcl {

U32 VornAclBankMap::intBankCount() const { return std::popcount(intBankMap_); }

U32 VornAclBankMap::extBankCount() const { return std::popcount(extBankMap_.value()); }

std::vector<U8> VornAclBankMap::banks() const {
  std::vector<U8> all;
  for (S32 bank = getFirstBank(); bank >= 0; bank = getNextBank(bank)) all.push_back(bank);
  return all;
}

// A start above `maxBank` gives -1 without a shift, since shifting by 64 or more is undefined.
// With banks 1 and 17 held, a search from 2 finds bit 15 of the shifted word and returns 2 + 15 =
// 17.
S32 VornAclBankMap::firstBankFrom(U32 bank) const {
  const U64 rest = bank <= maxBank ? bits() >> bank : 0;
  return rest ? static_cast<S32>(bank + std::countr_zero(rest)) : -1;
}

void VornAclBankMap::addBank(AradTcam::AradBankMap internal, Kbp::TcamBankMap external) {
  intBankMapIs(intBankMap_ | internal);
  extBankMapIs(extBankMap_ | external);
}

// A number above `maxBank` throws here, whereas `removeBankByNo` ignores it like a bank that is
// not held.
void VornAclBankMap::addBankByNo(U8 bank) {
  if (bank > maxBank) Mox::throwRangeException(Kbp::TcamBankMap::rangeError);
  bitsIs(bits() | U64{1} << bank);
}

void VornAclBankMap::removeBankByNo(U8 bank) {
  if (bankInUse(bank)) bitsIs(bits() & ~(U64{1} << bank));
}

void VornAclBankMap::bitsIs(U64 bits) {
  extBankMapIs(bits >> minExtBank);
  intBankMapIs(static_cast<AradTcam::AradBankMap>(bits));
}

std::ostream& operator<<(std::ostream& out, const VornAclBankMap& map) {
  return out << " intBankMap: 0x" << Mox::Hex{map.intBankMap()} << " extBankMap: 0x"
             << Mox::Hex{map.extBankMap()};
}

}  // namespace Hardware::Vorn::AradAcl
