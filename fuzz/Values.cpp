// The text forms of values. Whatever parses must print, and parse back equal.

#include "config/AclRule.h"
#include "model/Constants.h"
#include "model/Keys.h"
#include "model/L4Types.h"
#include "model/PortKeyGenVar.h"
#include "vorn/Fapmask.h"

namespace {

// Text that is refused with a `RangeException` is a normal outcome; an exception of another type
// escapes and ends the run.
template <class T>
void tryAs(std::string_view text) {
  T value{};
  try {
    value = Mox::strepToValue<T>(text);
  } catch (const Mox::RangeException&) {
    return;
  }
  // Values are compared, not texts, since the printed form may differ from the input's spelling.
  ASSERT(Mox::strepToValue<T>(Mox::valueToStrep(value)) == value);
}

template <class... Types>
void tryAsEach(std::string_view text) {
  (tryAs<Types>(text), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const U8* data, size_t size) {
  using namespace Hardware::Vorn::AradAcl;
  // One input is tried as each type in turn, so a single corpus serves them all.
  tryAsEach<FapPortInfo, KeyGenType, PortKeyGenVar, L4RangeChecker, L4DefaultRange, KeyLen,
            EntriesState, PendingTcamSharingRequestInfo, TapAggAclDataKey, AclIntfSetKey,
            AradAclQosKey, SchanAccel::Fapmask, Wevin::IntfId, Wevin::IpGenAddr, S32,
            Acl::IpRuleConfig, Acl::Ip6RuleConfig, Acl::MacRuleConfig>(
      {reinterpret_cast<const char*>(data), size});
  return 0;
}
