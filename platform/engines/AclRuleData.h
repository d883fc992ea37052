#pragma once

// How a configured IP rule becomes the subrules that a TCAM can hold. All engines share this.

#include <functional>
#include <vector>

#include "config/AclRule.h"

namespace Kyt {

MOX_ENUM(AclCreateError, S32, aclCreateErrorNone = 0, aclCreateErrorPending = 1,
         aclCreateErrorNoResource = 2, aclCreateErrorSrcDstRange = 3, aclCreateErrorIpLenRange = 4,
         aclCreateErrorIpLenSrcDstRange = 5, aclCreateErrorIpLenSrcRange = 6,
         aclCreateErrorIpLenDstRange = 7, aclCreateErrorSrcRange = 8, aclCreateErrorDstRange = 9,
         aclCreateErrorAction = 11, aclCreateErrorNoUdf = 12, aclCreateErrorUnsupportedRule = 13);
using enum AclCreateError;

/// The ports from `value` to `high`, which are those that equal `value` under `mask`.
struct PortBlock {
  U16 value = 0;
  U16 high = 0;
  U16 mask = 0;
  MOX_FIELDS(PortBlock, value, high, mask);
};

/// A range of ports with its smallest cover, ascending. "Any port" is all zeros, in one block.
struct PortRangeData {
  U16 low = 0;
  U16 high = 0;
  std::vector<PortBlock> blocks;
};

/// One subrule is needed for each combination of the three lists, none of which is ever empty.
struct AclIpRuleCreateData_ {
  std::vector<PortRangeData> srcPortRanges;
  std::vector<PortRangeData> dstPortRanges;
  std::vector<U8> tcpFlags;
  /// Whether the rule looks at the layer-4 header, which later fragments lack.
  bool l4Rule = false;
};

/// Fills every list of `data` anew, keeping the room that they have.
void createIpAclRuleData(const Acl::IpFilterBase& filter, AclIpRuleCreateData_& data);

/// How many value and mask pairs it takes to cover the ports from `low` to `high`.
U32 numL4PortMasks(U16 low, U16 high);

/// A side with mask 0 whose `value` is not its `high` asks for a range checker.
struct IpSubrule {
  PortBlock src;
  PortBlock dst;
  U8 tcpFlags = 0;
  bool l4Rule = false;
};

/// Offers each subrule to `create`, source ranges outermost and TCP flags innermost. Where `create`
/// answers that it has no range checker for a side, that side's blocks are offered in its place.
/// Stops at the first other error and returns it.
AclCreateError createIpSubrules(const AclIpRuleCreateData_& data,
                                const std::function<AclCreateError(const IpSubrule&)>& create);

}  // namespace Kyt
