#include "engines/AclRuleData.h"

namespace Kyt {
namespace {

constexpr U32 portCount = 0x10000;

using CreateSubrule = std::function<AclCreateError(const IpSubrule&)>;

std::vector<PortBlock> coverOf(U16 low, U16 high) {
  std::vector<PortBlock> blocks;
  for (U32 first = low; first <= high;) {
    U32 size = first ? first & -first : portCount;
    while (first + size - 1 > high) size /= 2;
    blocks.push_back(
        {static_cast<U16>(first), static_cast<U16>(first + size - 1), static_cast<U16>(-size)});
    first += size;
  }
  return blocks;
}

std::vector<PortRangeData> rangesOf(const Acl::PortSpec& spec) {
  Acl::PortRange ranges[Acl::PortSpec::maxRanges];
  const U32 count = Acl::portSpecToRanges(ranges, Acl::PortSpec::maxRanges, spec);
  std::vector<PortRangeData> result;
  for (const auto& [low, high] : std::span(ranges, count)) {
    const bool anyPort = low == 0 && high == portCount - 1;
    result.push_back(anyPort ? PortRangeData{0, 0, {PortBlock{}}}
                             : PortRangeData{low, high, coverOf(low, high)});
  }
  return result;
}

PortBlock whole(const PortRangeData& range) {
  return {range.low, range.high, range.blocks.size() == 1 ? range.blocks[0].mask : U16{0}};
}

AclCreateError createCombination(const PortRangeData& src, const PortRangeData& dst, U8 tcpFlags,
                                 bool l4Rule, const CreateSubrule& create) {
  const IpSubrule first{whole(src), whole(dst), tcpFlags, l4Rule};
  const AclCreateError error = create(first);
  const bool splitSrc = error == aclCreateErrorSrcDstRange || error == aclCreateErrorSrcRange;
  const bool splitDst = error == aclCreateErrorSrcDstRange || error == aclCreateErrorDstRange;
  if (!splitSrc && !splitDst) return error;

  for (const PortBlock& srcBlock : splitSrc ? std::span(src.blocks) : std::span(&first.src, 1)) {
    for (const PortBlock& dstBlock : splitDst ? std::span(dst.blocks) : std::span(&first.dst, 1)) {
      const AclCreateError blockError = create({srcBlock, dstBlock, tcpFlags, l4Rule});
      if (blockError != aclCreateErrorNone) return blockError;
    }
  }
  return aclCreateErrorNone;
}

}  // namespace

void createIpAclRuleData(const Acl::IpFilterBase& filter, AclIpRuleCreateData_& data) {
  data.srcPortRanges = rangesOf(filter.sport);
  data.dstPortRanges = rangesOf(filter.dport);
  data.tcpFlags =
      filter.established ? std::vector{Acl::TcpFlag::ack, Acl::TcpFlag::rst} : std::vector<U8>{0};
  data.l4Rule = filter.sport != Acl::PortSpec() || filter.dport != Acl::PortSpec() ||
                filter.icmpType != Acl::icmpAll || filter.established;
}

U32 numL4PortMasks(U16 low, U16 high) { return static_cast<U32>(coverOf(low, high).size()); }

AclCreateError createIpSubrules(const AclIpRuleCreateData_& data, const CreateSubrule& create) {
  for (const PortRangeData& src : data.srcPortRanges) {
    for (const PortRangeData& dst : data.dstPortRanges) {
      for (U8 tcpFlags : data.tcpFlags) {
        const AclCreateError error = createCombination(src, dst, tcpFlags, data.l4Rule, create);
        if (error != aclCreateErrorNone) return error;
      }
    }
  }
  return aclCreateErrorNone;
}

}  // namespace Kyt
