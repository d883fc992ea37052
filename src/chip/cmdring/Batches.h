#pragma once

// The kinds of batch. The kind and its fields tell the ring's owner what a completed batch was for.

#include "chip/cmdring/BulkCmds.h"

namespace Hardware::Vorn::AradAcl {

class AradAclData;

/// DMA writes out of the shadow.
class TcamBulkCmds : public SchanAccel::SchanCmds {};
/// Writes of in-port and out-port key-generation variables.
class TcamPkgvCmds : public SchanAccel::SchanCmds {};
class L4opsCmds : public SchanAccel::SchanCmds {};
class TcamVsiProfileCmds : public SchanAccel::SchanCmds {};
class TcamPmfProfileCmds : public SchanAccel::SchanCmds {};
class TcamPtcProfileCmds : public SchanAccel::SchanCmds {};

/// The lines and actions of the system ACE with the entry number `aclNum`.
class TcamSystemCmds : public SchanAccel::SchanCmds {
 public:
  TcamSystemCmds(U8 aclNum, bool enable) : aclNum_(aclNum), enable_(enable) {}

  MOX_CONST(U8, aclNum);
  MOX_CONST(bool, enable);
  /// A copy of another entry, which holds that entry's packets for a moment in a spare place.
  MOX_ATTRIBUTE(bool, spare, false);
};

/// The lines and actions of one rule of an ACL.
class TcamEntryActionCmds : public SchanAccel::SchanCmds {
 public:
  TcamEntryActionCmds(const Mox::Ptr<const AradAclData>& aad, U8 bank, U16 offset, bool valid,
                      bool finalRule);

  MOX_CONST(Mox::Ptr<const AradAclData>, aad);
  MOX_CONST(U8, bank);
  MOX_CONST(U16, offset);
  MOX_CONST(bool, valid);
  MOX_CONST(bool, finalRule);
};

/// The table reads of one command-line request.
class AradReadCmds : public SchanAccel::SchanCmds {
 public:
  AradReadCmds(U32 requestNo, RequestType requestType)
      : requestNo_(requestNo), requestType_(requestType) {}

  MOX_CONST(U32, requestNo);
  MOX_CONST(RequestType, requestType);
};

/// Clears the hit bits of the entries `start` to `end` for a command-line request.
class TcamActionHitClearCmds : public SchanAccel::SchanCmds {
 public:
  TcamActionHitClearCmds(U32 requestNo, U16 start, U16 end)
      : requestNo_(requestNo), start_(start), end_(end) {}

  MOX_CONST(U32, requestNo);
  MOX_CONST(U16, start);
  MOX_CONST(U16, end);
};

}  // namespace Hardware::Vorn::AradAcl
