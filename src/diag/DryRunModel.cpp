/*
 * Keeps the port ranges of a dry run as packed keys, and turns the recorded ACLs and ranges into
 * text. Both reports append one value after another, so the order of the loops is the order of the
 * output. The table of operations registers the two methods of `RangeExceptions` under their
 * names.
 */
#include "diag/DryRunModel.h"

#include "mox/Registry.h"

namespace Hardware::Vorn::AradAcl {

using Mox::valueToStrep;

namespace {

const Mox::OperationRegistration operations[] = {
    {"insertExceptions", &RangeExceptions::insertExceptions},
    {"report", typeid(RangeExceptions),
     [](Mox::PtrInterface& exceptions) {
       return static_cast<RangeExceptions&>(exceptions).report();
     }},
};

}  // namespace

std::string AradAclDataProxy::report() const {
  std::string text = valueToStrep(Kyt::RecordedAcl{key_, ipv6TcConfigured_, rules()});
  for (const auto& [ruleNo, one] : rule_) {
    text +=
        valueToStrep(Kyt::RecordedRule{ruleNo, one->action(), one->ipCounter(), one->fragCounter(),
                                       one->ipv6Counter(), one->macCounter(), one->subRules()});
    // The port ranges follow their own rule directly, before the next rule begins.
    for (const auto& [subRuleNo, ports] : one->subRule()) {
      text += valueToStrep(Kyt::RecordedPorts{{ports->srcLowPort(), ports->srcHighPort()},
                                              {ports->dstLowPort(), ports->dstHighPort()}});
    }
  }
  return text;
}

void RangeExceptions::insertExceptions(SrcOrDstPort srcOrDstPort, const Acl::PortSpec& portSpec) {
  Acl::PortRange ranges[Acl::PortSpec::maxRanges];
  const U32 count = Acl::portSpecToRanges(ranges, std::size(ranges), portSpec);
  for (const auto& [low, high] : std::span(ranges, count)) {
    // Ports 80 to 90 give the key 0x0050005A. A range that comes up again has the same key and is
    // kept once per side.
    const U32 key = U32{low} << 16 | high;
    if (srcOrDstPort == SrcOrDstPort::srcPort) srcIs(key, true);
    if (srcOrDstPort == SrcOrDstPort::dstPort) dstIs(key, true);
  }
}

std::string RangeExceptions::report() const {
  std::string text;
  for (SrcOrDstPort side : {SrcOrDstPort::srcPort, SrcOrDstPort::dstPort}) {
    for (U32 key : (side == SrcOrDstPort::srcPort ? src_ : dst_).keys()) {
      // The cast keeps the lower half: 0x0050005A comes apart into 80 and 90 again.
      const Acl::PortRange ports{static_cast<U16>(key >> 16), static_cast<U16>(key)};
      text += valueToStrep(Kyt::RecordedException{side, ports});
    }
  }
  return text;
}

}  // namespace Hardware::Vorn::AradAcl
