#pragma once

// The key and action layouts of the TCAM databases. Each feature describes its own in one file of
// this folder, and has one line in `standardLayouts`.

#include <map>
#include <vector>

#include "vorn/Ids.h"
#include "vorn/TcamDbInfo.h"
#include "vorn/layouts/TcamProfile.h"

namespace Hardware::Vorn::AradTcam {

/// Bits `sourceLsb` and up of one field of the packet.
struct KeyField {
  TcamQualifier qualifier;
  U8 width;
  U8 sourceLsb = 0;
};

/// The fields of 80 key bits, packed upward from the first. A bank has two such runs.
using KeyRun = std::vector<KeyField>;
inline constexpr U32 keyBitsPerRun = 80;

/// `run` followed by `more`.
KeyRun operator+(KeyRun run, const KeyRun& more);

struct ActionField {
  TcamAction action;
  U8 lsb;
  U8 width;
};

/// One database, as it is written down.
struct Layout {
  Database db;
  /// Two runs make a 160-bit key and four a 320-bit key.
  std::vector<KeyRun> key;
  std::vector<ActionField> actions;
  U8 prefixBits = TcamDbInfo::noPrefix;
  U8 prefixLen = 0;
  Database primaryDb = dbNone;
};

/// The layouts of the FAPs of one type under one profile.
class LayoutSet {
 public:
  LayoutSet(TcamProfile profile, FapType fapType)
      : profile_(std::move(profile)), fapType_(fapType) {}

  const TcamProfile& profile() const { return profile_; }
  FapType fapType() const { return fapType_; }

  /// Adds the layout, or replaces that of the same database. Throws a range error that names the
  /// fault when the chip or the rule compiler could not work with it.
  void add(const Layout& layout);

  /// Makes `status` hold these layouts and no others.
  void publish(TcamDbStatusDir& status) const;

 private:
  TcamProfile profile_;
  FapType fapType_;
  std::map<Database, Mox::Ptr<const TcamDbInfo>> dbInfos_;
};

/// Throws a range error that names the first constraint that the layout breaks.
void checkLayout(const TcamDbInfo& dbInfo, const TcamProfile& profile, FapType fapType);

/// The layouts of every feature.
LayoutSet standardLayouts(const TcamProfile& profile, FapType fapType);

void addAclLayouts(LayoutSet& layouts);
void addMirroringLayouts(LayoutSet& layouts);
void addPbrLayouts(LayoutSet& layouts);
void addTapAggLayouts(LayoutSet& layouts);
void addQosLayouts(LayoutSet& layouts);
void addPdpLayouts(LayoutSet& layouts);
void addSystemLayouts(LayoutSet& layouts);
void addVxlanLayouts(LayoutSet& layouts);

/// The action fields of the egress field processor, which all its databases share.
std::vector<ActionField> egressActionFields(FapType fapType);

}  // namespace Hardware::Vorn::AradTcam
