#pragma once

#include "entries/AradAclData.h"

namespace Hardware::Vorn::AradAcl {

/// The egress ACL that drops what came over the MLAG peer link. Its one rule has an entry at a
/// fixed place for each port that carries it. In the shadow it has no record, only a bit for each
/// such port.
class AradAclDataMlag : public AradAclData {
 public:
  static constexpr U8 mlagTcamBank = AradTcam::Constants::egressSystemBank;
  static constexpr U16 mlagEntriesBase = 0;
  /// Only the FAP ports below this have a bit.
  static constexpr FapPortId fapPortsWithBit = 128;

  using AradAclData::AradAclData;

  // The shadow's writers (shadow/MlagWriters.cpp)

  bool fapPortBit(const FapPortInfo& fapPortInfo) const;
  void setFapPortBit(const FapPortInfo& fapPortInfo, bool set);
  /// The ports whose bit is set, by FAP and then by port.
  std::vector<FapPortInfo> markedPorts() const;

  /// What the port's entry is to hold: the rule's encoded key, and the words of its action.
  Mox::Ptr<TcamHwEntry> compileKey(const FapPortInfo& fapPortInfo);
  std::array<U32, 4> compileAction(const FapPortInfo& fapPortInfo);

  VornAclStatus updateHwShadowAclInfo(const SchanAccel::Fapmask& cmdmask,
                                      const FapPortInfo& fapPortInfo) override;
  VornAclStatus updateHwShadowTcamEntries(const SchanAccel::Fapmask& cmdmask,
                                          const FapPortInfo& fapPortInfo, bool update,
                                          const Mox::Ptr<Entries>& entriesToClear) override;
  VornAclStatus updateHwShadowTcamActionEntries(const SchanAccel::Fapmask& cmdmask,
                                                const FapPortInfo& fapPortInfo, bool update,
                                                const Mox::Ptr<Entries>& entriesToClear) override;
  VornAclStatus updateHwTcamEntries(const SchanAccel::Fapmask& cmdmask,
                                    const FapPortInfo& fapPortInfo, bool update) override;
  VornAclStatus updateHwTcamActionEntries(const SchanAccel::Fapmask& cmdmask,
                                          const FapPortInfo& fapPortInfo, bool update) override;

  // The restore after a restart (shadow/restore/MlagRestore.cpp)

  using AradAclData::restoreFromHwShadow;
  /// Gives each marked port its state back, or removes its entry if it has no interface any more.
  VornAclStatus restoreFromHwShadow();
  /// Removes the entries of the ports whose drop has not been set again.
  VornAclStatus restoreFromHwShadowSecondPass();

 private:
  /// The entry of a port that is being written. One that is being installed must be marked.
  U16 entryToWrite(const FapPortInfo& fapPortInfo, bool update) const;
};

}  // namespace Hardware::Vorn::AradAcl
