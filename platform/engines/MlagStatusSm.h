#pragma once

#include <optional>
#include <set>

#include "engines/KytCommonSmData.h"

namespace KytHelper {
class MlagHelper;
}
namespace Mlag {
class Status;
}

namespace Kyt {

/// The generic MLAG engine. It resolves the peer link and the MLAG interfaces into ports, and tells
/// the helper of each port that comes or goes.
///
/// A port's drop is set within the notice that adds the port to the common data, since a restore
/// may end right after that notice and remove what has not been set again.
class MlagStatusSm : public KytBaseSm {
 public:
  MOX_CONST(Mox::Ptr<const Mlag::Status>, mlagStatus);
  MOX_CONST(Mox::Ptr<KytHelper::MlagHelper>, kytHelper);

 protected:
  MlagStatusSm(Mox::Ptr<const Mlag::Status> mlagStatus, Mox::Ptr<KytCommonSmData> acsd,
               Mox::Ptr<KytHelper::MlagHelper> kytHelper);
  ~MlagStatusSm() override;

  /// How the chips mark the frames that come from a port or port-channel; none while they do not.
  virtual std::optional<U16> sourceOf(Wevin::IntfId link) const = 0;
  /// Whether the port's chip has room for its drop.
  virtual bool canDrop(Wevin::IntfId port) const = 0;

  /// For the back end to call when `sourceOf` a port may have changed.
  void handlePeerLink();

 private:
  /// All that the helper reads only when the first port joins.
  struct PeerLink {
    Wevin::IntfId configured;
    /// The port-channel, also where one of its members is configured.
    Wevin::IntfId link;
    std::optional<U16> source;
    bool operator==(const PeerLink&) const = default;
  };

  void start() override;
  void handleMlagIntf(Wevin::IntfId intf);
  void handlePortToLag(Wevin::IntfId port);
  void updatePeerPort(Wevin::IntfId port);
  void updateDrop(Wevin::IntfId port);
  /// A port-channel's members, or else the port itself.
  std::vector<Wevin::IntfId> portsOf(Wevin::IntfId intf) const;

  PeerLink currentPeerLink_;
  std::set<Wevin::IntfId> peerIntfPort_;
  std::set<Wevin::IntfId> mlagIntfPort_;
};

}  // namespace Kyt
