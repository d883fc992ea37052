#pragma once

// The chips' counter engines (CRPS): who counts where, and how the counts are read.

#include "mox/Mox.h"
#include "vorn/Fapmask.h"

namespace FlexCounters {

MOX_ENUM(FeatureId, U32, none = 0, ingressAcl = 11, egressIpv4Acl = 12, egressIpv6Acl = 13,
         spareAcl = 14, pdp = 15);

}  // namespace FlexCounters

namespace Hardware::Vorn {

class Status;

namespace CrpsCounters {

/// The place in the pipeline that feeds a counter engine.
MOX_ENUM(CrpsSourceType, U32, notAllocated_ = 0, egressAcl = 3, ingressAcl = 10, ingressPdp = 11);
using enum CrpsSourceType;

/// The users of the egress source, each with its own range of entries.
enum class EgressEntryType { aclPerRule = 7 };

/// Egress IPv6 ACLs are looked up in the ingress pipeline, and count there.
bool isIngressCounterFeature(FlexCounters::FeatureId featureId);
bool isEgressCounterFeature(FlexCounters::FeatureId featureId);

/// The parity of the first entry of an egress counter that takes two.
constexpr U32 enq() { return 0; }

/// The first entry of a range, where every counter takes two entries.
U32 egressEntryRangeBase(EgressEntryType type);

/// The bytes to add to a packet's length for the egress counters to show what was on the wire.
S32 systemEgressCounterCompensation(const Status& status);

/// A compensation as the two's-complement number that a chip field of `width` bits holds.
U32 counterCompensationHwValue(S32 compensation, U32 width);

}  // namespace CrpsCounters

struct SourceAndFapType {
  CrpsCounters::CrpsSourceType source = CrpsCounters::notAllocated_;
  FapType fapType = FapType::unknown;
  MOX_FIELDS(SourceAndFapType, source, fapType);
};

/// The place of one counter among those of its source.
struct CrpsIndex {
  U32 base = 0;
  U32 offset = 0;
  MOX_FIELDS(CrpsIndex, base, offset);

  U32 entryAddr() const { return base + offset; }
  void entryAddrIs(U32 address) { offset = address - base; }
};

/// The counter of an ingress TCAM entry. Its `offset` is the index that the entry's action carries.
struct IngressAclCrpsIndex : CrpsIndex {
  static constexpr U32 entriesPerBank = 2048;
  static constexpr U32 maxOffset = 0x7fff;

  explicit IngressAclCrpsIndex(U32 offsetInBank, U32 bank = 0);
};

/// The counter of an egress rule. It takes two entries on Arad and one on Jericho.
struct EgressAclPerRuleCrpsIndex : CrpsIndex {
  static constexpr U32 maxOffset = 7933;

  explicit EgressAclPerRuleCrpsIndex(FapType fapType, U32 offsetInRange = 0);

  /// The counter's position in the pool of per-rule counters.
  U32 bitmapIndex() const { return offset / entriesPerCounter(); }
  void bitmapIndexIs(U32 position) { offsetIs(position * entriesPerCounter()); }

  FapType fapType;

 private:
  U32 entriesPerCounter() const { return fapType == FapType::arad ? 2 : 1; }
  void offsetIs(U32 offsetInRange);
};

/// The counts of one source on all FAPs. It belongs to the counter engines and outlives its
/// readers.
class CounterMemory : public Mox::PtrInterface {
 public:
  virtual U64 count(FapId fapId, U32 entryAddr) const = 0;
  virtual void clear(FapId fapId, U32 firstEntryAddr, U32 entries) = 0;
};

/// A counter engine that serves one source on the FAPs of one type.
class SourceAllocationInfo : public Mox::PtrInterface {
 public:
  explicit SourceAllocationInfo(SourceAndFapType key) : key_(key) {}

  MOX_CONST(SourceAndFapType, key);
};

/// Written by the agent that runs the counter engines.
class CounterEngineStatus : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ENTITIES(SourceAndFapType, SourceAllocationInfo, sourceAllocationInfo);
  MOX_VALUES(FlexCounters::FeatureId, CrpsCounters::CrpsSourceType, counterFeatureCrpsSource);
  MOX_REFERENCES(CrpsCounters::CrpsSourceType, CounterMemory, counterMemory);
};

/// Reads and clears the counters of one source. A source without memory reads 0 everywhere.
class ShmemAccessor : public Mox::PtrInterface {
 public:
  ShmemAccessor(Mox::Ptr<const CounterEngineStatus> status, CrpsCounters::CrpsSourceType source,
                U32 maxFaps)
      : status_(std::move(status)), source_(source), maxFaps_(maxFaps) {}

  /// The engines keep no snapshots, so `subtractSnapshot` makes no difference.
  U64 readCounter(FapId fapId, U32 entryAddr, bool subtractSnapshot) const;
  void clearCounters(const SchanAccel::Fapmask& fapmask, U32 firstEntryAddr, U32 entries);
  /// Lets go of the memory; the counts stay.
  void cleanupCounterMem() { status_ = nullptr; }

 private:
  Mox::Ptr<CounterMemory> memory(FapId fapId) const;

  Mox::Ptr<const CounterEngineStatus> status_;
  CrpsCounters::CrpsSourceType source_;
  U32 maxFaps_;
};

}  // namespace Hardware::Vorn
