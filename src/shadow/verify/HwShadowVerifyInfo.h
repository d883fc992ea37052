#pragma once

#include <map>

#include "engines/Keys.h"
#include "mox/Mox.h"
#include "shadow/TcamImages.h"

namespace Hardware::Vorn::AradAcl {

class AradAclData;
class FapInfo;
class Reply;

/// Which of an entry's key banks.
struct MaxBanksUsedByAnAcl : Mox::Ranged<MaxBanksUsedByAnAcl, U8, 1, 2> {
  using Ranged::Ranged;
  static constexpr auto rangeError = "MaxBanksUsedByAnAcl::value < 1 or > 2 not allowed";
};

/// Which of an entry's action banks.
struct MaxActionBanksUsedByAnAcl : Mox::Ranged<MaxActionBanksUsedByAnAcl, U8, 1, 4> {
  using Ranged::Ranged;
  static constexpr auto rangeError = "MaxActionBanksUsedByAnAcl::value < 1 or > 4 not allowed";
};

/// The first block of entries in which the shadow differs from an ACL's rules.
class MatchFailInfo : public Mox::PtrInterface {
 public:
  explicit MatchFailInfo(Kyt::AclKey key) : key_(std::move(key)) {}

  MOX_CONST(Kyt::AclKey, key);
  // The block in the shadow.
  MOX_ATTRIBUTE(U8, fap);
  MOX_ATTRIBUTE(U8, bank);
  MOX_ATTRIBUTE(U16, offset);
  MOX_ATTRIBUTE(U16, numEntries);
  // Its first row in the compiled key images, when keys differ; otherwise 0.
  MOX_ATTRIBUTE(U16, tcamEntriesOffset);
  MOX_ATTRIBUTE(U8, tcamEntriesBank);
  // Its first word in the compiled action images, when actions differ; otherwise 0.
  MOX_ATTRIBUTE(U16, tcamActionsOffset);
  MOX_ATTRIBUTE(U8, tcamActionsBank);
  MOX_ATTRIBUTE(U8, actBank);
};

/// Compiles one ACL again, FAP by FAP, and compares the result with the shadow's bank images. The
/// constructor does the work.
class HwShadowVerifyInfo : public Mox::PtrInterface {
 public:
  static constexpr U8 firstBank = 1, secondBank = 2;
  static constexpr U8 firstActBank = 1, secondActBank = 2, thirdActBank = 3, fourthActBank = 4;

  enum class Scope {
    everything,
    /// Leaves out the actions, whose counters differ from FAP to FAP, and the FAPs on which the ACL
    /// is not installed.
    installedKeys
  };

  explicit HwShadowVerifyInfo(Mox::Ptr<AradAclData> aad, Scope scope = Scope::everything);

  MOX_CONST(Mox::Ptr<AradAclData>, aad);
  /// The result of the last comparison; false when there was none.
  MOX_ATTRIBUTE(bool, matched);
  MOX_ATTRIBUTE(Mox::Ptr<MatchFailInfo>, matchFailInfo);
  /// Every FAP has been compared, and has matched.
  MOX_ATTRIBUTE(bool, initialized);

  /// Builds the images for one FAP. `intfval` selects the ACL in its keys.
  void compileRules(U16 intfval, FapId fap);
  /// Compares the images with the shadow at the reply's entries.
  bool compareRules(const Mox::Ptr<Reply>& rep, FapId fap);
  void printFailInfo() const;
  /// Drops the images.
  void destroy();

 protected:
  ~HwShadowVerifyInfo() override;

 private:
  void handleInitialized();
  bool compareFap(const FapInfo& fap);
  // `position` is the rule in the block's first entry.
  bool compareKeys(FapId fap, const EntryBlock& block, U32 position);
  bool compareActions(FapId fap, const EntryBlock& block, U32 position);
  MatchFailInfo& recordMismatch(FapId fap, const EntryBlock& block);
  std::string rowDump(const MatchFailInfo& fail) const;

  Scope scope_;
  // In the order of the rules.
  std::map<MaxBanksUsedByAnAcl, std::vector<EntryRows>> tcamEntries_;
  std::map<MaxActionBanksUsedByAnAcl, std::vector<U32>> tcamActionEntries_;
};

}  // namespace Hardware::Vorn::AradAcl
