#pragma once

#include "chip/cmdring/FapTcam.h"
#include "mox/Entity.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class VornAclBankMap;

/// The entries from `first` up to `end` of one bank.
struct BankPlaces {
  U8 bank = 0;
  U16 first = 0;
  U16 end = 0;
};

/// Where the agent finds the TCAMs of its FAPs. Every lookup gives null when there is none.
class VornAclTcamIface : public Mox::Entity {
 public:
  /// The one instance.
  static Mox::Ptr<VornAclTcamIface> tcamIface();

  /// The shared state, which sets itself before any FAP is processed.
  MOX_ATTRIBUTE(Mox::Ptr<Mox::PtrInterface>, aacdPtr);
  Mox::Ptr<AradAclCommonData> aacd() const;

  MOX_REFERENCES(FapTcamKey, FapTcam, fapTcam);
  void fapTcamIs(const Mox::Ptr<FapTcam>& tcam);

  /// Creates, or replaces, the TCAMs that the FAP's revision has.
  void insertFapTcam(U16 fap);
  void deleteFapTcam(U16 fap);

  Mox::Ptr<FapTcam> getFapTcam(FapId fapId, U8 bank) const;
  Mox::Ptr<FapTcam> getFapTcamByTcamType(FapId fapId, TcamType tcamType) const;
  Mox::Ptr<FapTcam> getFapTcamByDbType(FapId fapId, AradTcam::Database db) const;
  /// In entries; 0 when the FAP has no TCAM for the bank.
  U16 getBankSize(FapId fapId, U8 bank) const;
  /// Whether the FAP has a TCAM that holds the bank. `getBankSize` is not bounded by the last bank.
  bool hasBank(FapId fapId, U8 bank) const;

  using Places = BankPlaces;

  // These copy whole banks from the shadow to the chips, a batch per bank: the large internal banks
  // of `bankmap`, or all the small ones but for the places `leftOut`, which a writer of their own
  // puts on the chips.
  void updateHwTcamEntries(const SchanAccel::Fapmask& cmdmask,
                           const Mox::Ptr<const VornAclBankMap>& bankmap);
  void updateHwTcamActionEntries(const SchanAccel::Fapmask& cmdmask,
                                 const Mox::Ptr<const VornAclBankMap>& bankmap);
  /// As `updateHwTcamEntries`, from the last entry of the last bank back to the first, a record at
  /// a time: where the copy erases a version that the chips still read, what is left of it
  /// meanwhile is its first entries, and a packet that none of them matches finds what follows.
  void updateHwTcamEntriesLastFirst(const SchanAccel::Fapmask& cmdmask,
                                    const Mox::Ptr<const VornAclBankMap>& bankmap);
  void updateHwSmallBankTcamEntries(const SchanAccel::Fapmask& cmdmask, const Places& leftOut = {});
  void updateHwSmallBankTcamActionEntries(const SchanAccel::Fapmask& cmdmask,
                                          const Places& leftOut = {});

 private:
  using BankWriter = void (VornAclTcamIface::*)(const FapTcam&, U8 bank, U16 first, U16 end) const;

  void rewriteLargeBanks(const SchanAccel::Fapmask& cmdmask, const VornAclBankMap& bankmap,
                         BankWriter write) const;
  void rewriteSmallBanks(const SchanAccel::Fapmask& cmdmask, const Places& leftOut,
                         BankWriter write) const;
  void rewriteKeys(const FapTcam& tcam, U8 bank, U16 first, U16 end) const;
  void rewriteActions(const FapTcam& tcam, U8 bank, U16 first, U16 end) const;
};

}  // namespace Hardware::Vorn::AradAcl
