#pragma once

// How a back end tells what it has recorded in a dry run: a text of these values, one after the
// other. An ACL is followed by its rules, and a rule by the ports of its subrules.

#include "config/AclRule.h"
#include "engines/Keys.h"

namespace Kyt {

struct RecordedAcl {
  AclKey key;
  bool ipv6TcConfigured = false;
  U32 rules = 0;
  MOX_FIELDS(RecordedAcl, key, ipv6TcConfigured, rules);
};

struct RecordedRule {
  U16 ruleNo = 0;
  Acl::Action action{};
  U32 ipCounter = 0;
  U32 fragCounter = 0;
  U32 ipv6Counter = 0;
  U32 macCounter = 0;
  U32 subRules = 0;
  MOX_FIELDS(RecordedRule, ruleNo, action, ipCounter, fragCounter, ipv6Counter, macCounter,
             subRules);
};

struct RecordedPorts {
  Acl::PortRange src;
  Acl::PortRange dst;
  MOX_FIELDS(RecordedPorts, src, dst);
};

MOX_ENUM(SrcOrDstPort, U32, srcPort, dstPort);

/// The range exceptions are told in a text of their own.
struct RecordedException {
  SrcOrDstPort side{};
  Acl::PortRange ports;
  MOX_FIELDS(RecordedException, side, ports);
};

}  // namespace Kyt
