#pragma once

#include "engines/Keys.h"
#include "mox/Ptr.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class AradAclData;

/// Reports what the hardware holds for one ACL: its interfaces and its blocks of entries on each
/// FAP. The text goes to `socket`, or without `toSocket` into the trace. An empty line sets off all
/// but the `first` ACL of a listing.
///
/// A router ACL has one instance per VLAN. They share a header when they are listed one after the
/// other with the same `prevAclKey`, which starts out blank. It may be null.
void printInfoHelper(const Mox::Ptr<const AradAclCommonData>& aacd,
                     const Mox::Ptr<const AradAclData>& aad, Kyt::AclKey* prevAclKey, bool first,
                     bool toSocket, U32 socket);

}  // namespace Hardware::Vorn::AradAcl
