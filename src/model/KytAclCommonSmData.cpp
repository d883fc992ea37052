/*
 * Registers KytAclCommonSmData under its qualified name, with a factory that builds it from a
 * Mox::Name.
 */
#include "model/KytAclCommonSmData.h"

#include "mox/Registry.h"

namespace Hardware::Vorn::AradAcl {

static const Mox::TypeRegistration registration("Hardware::Vorn::AradAcl::KytAclCommonSmData",
                                                Mox::make<KytAclCommonSmData, const Mox::Name&>);

}  // namespace Hardware::Vorn::AradAcl
