#pragma once

#include <set>

#include "mox/Mox.h"
#include "net/IntfId.h"

namespace HwEpoch {
class Status;
}

namespace Kyt {

/// The member ports of one port-channel.
struct KytPortList {
  std::set<Wevin::IntfId> port;

  bool operator==(const KytPortList&) const = default;
};

/// What the back end tells all generic engines about the interfaces.
class KytCommonSmData : public Mox::Entity {
 public:
  using Entity::Entity;

  /// How many interfaces the system can have.
  MOX_ATTRIBUTE(U16, minIntfs);
  /// Interfaces that belong to no port of a chip, and take no policy.
  MOX_VALUES(Wevin::IntfId, bool, internalIntf);
  /// The ports and sub-interfaces that the engines may use.
  MOX_VALUES(Wevin::IntfId, bool, intf);
  MOX_VALUES(Wevin::IntfId, KytPortList, lagToPort);
  MOX_VALUES(Wevin::IntfId, Wevin::IntfId, portToLag);
  /// The mirror session numbers that the back end offers and no session has.
  MOX_QUEUE(U8, freeMirrorSession);
};

/// What the hardware generation of each slice allows. A singleton.
class KytEpochStatus : public Mox::Entity {
 public:
  bool aclSupported(const Mox::Name& sliceName) const { return !aclUnsupported(sliceName); }
  bool pbrDenyActionSupported(const Mox::Name& sliceName) const {
    return !pbrDenyActionUnsupported(sliceName);
  }
  bool tapAggDenyActionSupported(const Mox::Name& sliceName) const {
    return !tapAggDenyActionUnsupported(sliceName);
  }

  MOX_VALUES(Mox::Name, bool, aclUnsupported);
  MOX_VALUES(Mox::Name, bool, pbrDenyActionUnsupported);
  MOX_VALUES(Mox::Name, bool, tapAggDenyActionUnsupported);
  MOX_ATTRIBUTE(Mox::Ptr<const HwEpoch::Status>, hwEpochStatus);
};

/// An engine does nothing until its creator has wired it and sets `initialized`.
class KytBaseSm : public Mox::StateMachine {
 public:
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) {
    if (std::exchange(initialized_, initialized) != initialized && initialized) start();
  }

  MOX_CONST(Mox::Ptr<KytCommonSmData>, acsd);

 protected:
  explicit KytBaseSm(Mox::Ptr<KytCommonSmData> acsd) : acsd_(std::move(acsd)) {}

  /// Starts to react, and replays the configuration that is there already.
  virtual void start() = 0;

 private:
  bool initialized_ = false;
};

}  // namespace Kyt
