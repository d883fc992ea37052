/*
 * Maps named regions of fixed size, attaches them to the bus, and checks the bounds of each store
 * into them. The state machine drives the mapping from the loop, once the status allows it, and
 * copies the wiped flag to the audit. Mapping one region may remake all of them, so what was lost
 * is remembered across objects until each region is mapped.
 */
#include "runtime/Kestrum.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "runtime/Dma.h"
#include "runtime/MappedFile.h"

namespace KestrumLib {
namespace {

using Kestrum::Region;
using Runtime::MappedFile;

constexpr Region regions[] = {Kestrum::aclShadowRegion, Kestrum::bankImageRegion};

void (*storeHook)() = nullptr;

U32 sizeOfRegion(const Mox::Name& name) {
  const Region* region = std::ranges::find(regions, name, &Region::name);
  if (region == std::end(regions)) Mox::throwRangeException("no shared-memory region " + name);
  return region->size;
}

/// The regions that the last mapping found lost, until each is mapped.
std::set<std::string>& lostRegions() {
  static auto* lost = new std::set<std::string>;
  return *lost;
}

void keepAllRegionsOrNone() {
  const auto intact = [](const Region& region) {
    return MappedFile::intact(region.name, region.size);
  };
  // The first region mapped may remake the files; the second then normally finds them intact and
  // returns here, which leaves its entry in the lost set for its own `doMap`.
  if (std::ranges::all_of(regions, intact)) return;
  lostRegions().clear();
  for (const Region& region : regions) {
    if (MappedFile::lost(region.name, region.size)) lostRegions().insert(region.name);
  }
  // Intact regions go too: if only the bank image has the wrong size, the ACL shadow is also
  // remade, though only the bank image is noted as lost.
  for (const Region& region : regions) MappedFile::remove(region.name);
  for (const Region& region : regions) MappedFile created(region.name, region.size);
}

}  // namespace

KestrumMemory::KestrumMemory(const Mox::Name& name) : Entity(name), size_(sizeOfRegion(name)) {}

KestrumMemory::~KestrumMemory() {
  // Runs before `file_` is destroyed, so the bus lets go while the memory is still mapped.
  if (busAddress_) Dma::detach(busAddress_);
}

void KestrumMemory::doMap() {
  // `bringUp` comes here again whenever availability changes; a mapped region keeps its addresses.
  if (file_) return;
  keepAllRegionsOrNone();
  lostIs(lostRegions().erase(name()) != 0);
  file_ = std::make_unique<MappedFile>(name(), size_);
  data_ = file_->data();
  busAddress_ = Dma::attach({data_, size_});
  ASSERT(busAddress_ != 0);
}

void KestrumMemory::prepareStore(U32 offset, U32 size) const {
  // Subtracting avoids a wrapped sum: offset 16 with size 0xFFFFFFFF would add up to 15 in 32
  // bits.
  ASSERT(data_ && offset <= size_ && size <= size_ - offset);
  if (storeHook) storeHook();
}

void KestrumMemory::doWrite(U32 offset, const void* source, U32 size) {
  prepareStore(offset, size);
  if (size) std::memmove(data_ + offset, source, size);
}

void KestrumMemory::doSet(U32 offset, U8 value, U32 size) {
  prepareStore(offset, size);
  if (value == 0) {
    file_->zero(offset, size);
  } else {
    std::memset(data_ + offset, value, size);
  }
  if (offset == 0) wipedIs(true);
}

KestrumMemorySm::KestrumMemorySm(const Mox::Name& name, const Mox::Ptr<Kestrum::Status>& status,
                                 const Mox::Ptr<Kestrum::Audit>& audit,
                                 const Mox::Ptr<KestrumMemory>& memory)
    : Entity(name), status_(status), audit_(audit), memory_(memory) {
  if (status_) react(status_->availableWatch([this] { bringUp_.schedule(); }));
  react(memory_->wipedWatch([this] { updateAudit(); }));
  bringUp_.schedule();
}

void KestrumMemorySm::bringUp() {
  if ((status_ && !status_->available()) || std::getenv("FORCE_KESTRUM_MEM_NOT_READY")) return;
  memory_->doMap();
  updateAudit();
  // Comes last, so that whoever waits for readiness finds the addresses and the audit entry set.
  memory_->localMemoryReadyIs(true);
}

void KestrumMemorySm::updateAudit() {
  if (audit_) audit_->wipedIs(name(), memory_->wiped());
}

void storeHookIs(void (*hook)()) { storeHook = hook; }

}  // namespace KestrumLib
