#pragma once

#include "mox/Mox.h"
#include "net/IntfId.h"

namespace Mlag {

/// The state of the link aggregation that this switch shares with a peer switch.
class Status : public Mox::Entity {
 public:
  using Entity::Entity;

  /// The port or port-channel that leads to the peer; the empty id when there is none.
  MOX_ATTRIBUTE(Wevin::IntfId, peerLinkIntf);
  /// The set of port-channels and ports that have their other half on the peer. It stores only
  /// true.
  MOX_VALUES(Wevin::IntfId, bool, mlagIntf);
};

}  // namespace Mlag
