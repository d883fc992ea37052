#pragma once

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;

/// Writes at once the withdrawals of PBR ids that wait in the queue of deferred requests, before a
/// wait that is given up drops the queue: the interface would otherwise keep an id that its policy
/// gives back, and may take again.
void withdrawDeferredPbrIds(AradAclCommonData& aacd);

}  // namespace Hardware::Vorn::AradAcl
