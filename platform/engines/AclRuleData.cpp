/*
 * Expands an IP rule's filter into lists of port ranges and TCP flags, then offers their
 * combinations as subrules through a callback. Each range carries its cover of aligned blocks from
 * the start, so a side refused as a range can be split at once. The lists must be filled by
 * createIpAclRuleData before createIpSubrules walks them.
 */
#include "engines/AclRuleData.h"

namespace Kyt {
namespace {

constexpr U32 portCount = 0x10000;

using CreateSubrule = std::function<AclCreateError(const IpSubrule&)>;

/// Each block of the smallest cover of the ports from `low` to `high`, ascending.
template <class Visit>
void forEachBlock(U16 low, U16 high, Visit visit) {
  // A U32 is needed: after a block ending at 65535, `first` becomes 65536, which would wrap to 0
  // in a U16 and never end the loop.
  for (U32 first = low; first <= high;) {
    // The lowest set bit of `first` is the largest aligned size, halved until it fits. Ports 1 to
    // 6 give 1, 2-3, 4-5 and 6.
    U32 size = first ? first & -first : portCount;
    while (first + size - 1 > high) size /= 2;
    visit(PortBlock{static_cast<U16>(first), static_cast<U16>(first + size - 1),
                    static_cast<U16>(-size)});
    first += size;
  }
}

/// Into `result`, whose room and that of its ranges' blocks are kept: the rules of an ACL are
/// expanded one after another into one list.
void rangesOf(const Acl::PortSpec& spec, std::vector<PortRangeData>& result) {
  Acl::PortRange ranges[Acl::PortSpec::maxRanges];
  const U32 count = Acl::portSpecToRanges(ranges, Acl::PortSpec::maxRanges, spec);
  result.resize(count);
  for (U32 i = 0; i < count; ++i) {
    const auto [low, high] = ranges[i];
    PortRangeData& range = result[i];
    if (low == 0 && high == portCount - 1) {
      // With equal ends and mask 0 this reads as "any port"; ends of 0 and 65535 would ask for a
      // range checker.
      range.low = range.high = 0;
      range.blocks.assign(1, PortBlock{});
    } else {
      range.low = low;
      range.high = high;
      range.blocks.clear();
      forEachBlock(low, high, [&](PortBlock block) { range.blocks.push_back(block); });
    }
  }
}

PortBlock whole(const PortRangeData& range) {
  // One block is matched by its mask alone; several leave mask 0, which asks for a range checker.
  return {range.low, range.high, range.blocks.size() == 1 ? range.blocks[0].mask : U16{0}};
}

AclCreateError createCombination(const PortRangeData& src, const PortRangeData& dst, U8 tcpFlags,
                                 bool l4Rule, const CreateSubrule& create) {
  const IpSubrule first{whole(src), whole(dst), tcpFlags, l4Rule};
  const AclCreateError error = create(first);
  const bool splitSrc = error == aclCreateErrorSrcDstRange || error == aclCreateErrorSrcRange;
  const bool splitDst = error == aclCreateErrorSrcDstRange || error == aclCreateErrorDstRange;
  if (!splitSrc && !splitDst) return error;

  // A side that was not refused stays whole, as a list of one. Two source blocks and three
  // destination blocks make six subrules if both are split.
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
  rangesOf(filter.sport, data.srcPortRanges);
  rangesOf(filter.dport, data.dstPortRanges);
  if (filter.established) {
    // One value and mask cannot say "ACK or RST", so each flag gets its own subrule.
    data.tcpFlags.assign({Acl::TcpFlag::ack, Acl::TcpFlag::rst});
  } else {
    data.tcpFlags.assign(1, 0);
  }
  data.l4Rule = filter.sport != Acl::PortSpec() || filter.dport != Acl::PortSpec() ||
                filter.icmpType != Acl::icmpAll || filter.established;
}

U32 numL4PortMasks(U16 low, U16 high) {
  U32 count = 0;
  forEachBlock(low, high, [&](PortBlock) { ++count; });
  return count;
}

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
