/*
 * Simulates a 32-bit DMA bus inside the process. Named buffers own their memory, while the ranges
 * map bus addresses to spans, either of those buffers or of memory that a caller attached. The
 * chip's side sees only the ranges.
 */
#include "runtime/Dma.h"

#include <map>
#include <vector>

#include "mox/Registry.h"

namespace {

// Ranges keep a gap between them, so that a transfer that runs off one hits no other.
constexpr U64 granule = 1 << 20;
// Above 0, which stands for failure.
constexpr U64 firstAddress = 0x10000000;
constexpr U64 busSize = U64{1} << 32;

// Counted apart from any bus, so that what a bus that has been forgotten keeps shows too.
U64 heldBytes = 0;

struct Bus : Mox::PtrInterface {
  struct Buffer {
    Buffer() = default;
    // A copy would have its bytes subtracted from the held total without ever being added.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { heldBytes -= memory.size(); }

    void resize(U32 size) {
      heldBytes -= memory.size();
      memory.resize(size);
      heldBytes += memory.size();
    }

    std::vector<U8> memory;
    U32 address = 0;
    std::string owner;
  };

  std::map<U32, std::span<U8>> ranges;
  std::map<std::string, Buffer> buffers;
};

Bus& bus() { return *Mox::singletonIs<Bus>(); }

}  // namespace

U32 dmamem_alloc_func(const std::string& name, U32 size, const std::string& processName) {
  Bus::Buffer& buffer = bus().buffers[name];
  buffer.owner = processName;
  // Only a buffer without an address is sized, so the memory that a range points to does not move.
  // If attach failed, the next request tries again.
  if (!buffer.address) {
    buffer.resize(size);
    buffer.address = Dma::attach(buffer.memory);
  }
  return size <= buffer.memory.size() ? buffer.address : 0;
}

std::string dmamem_owner(const std::string& name) {
  const auto found = bus().buffers.find(name);
  return found == bus().buffers.end() ? std::string() : found->second.owner;
}

void* dmamem_map(const std::string& name, int, U32, U32) {
  const auto found = bus().buffers.find(name);
  return found == bus().buffers.end() ? nullptr : found->second.memory.data();
}

U32 Dma::attach(std::span<U8> memory) {
  auto& ranges = bus().ranges;
  U64 address = firstAddress;
  if (!ranges.empty()) {
    const auto& [start, last] = *ranges.rbegin();
    // Rounds the end down to a granule and adds two, which leaves more than 1 MiB free: a range at
    // 0x10000000 of 0x1800 bytes puts the next at 0x10200000.
    address = (U64{start} + last.size()) / granule * granule + 2 * granule;
  }
  if (address + memory.size() >= busSize) return 0;
  ranges[static_cast<U32>(address)] = memory;
  return static_cast<U32>(address);
}

// Takes the address that attach returned; one inside a range removes nothing.
void Dma::detach(U32 busAddress) { bus().ranges.erase(busAddress); }

U8* Dma::resolve(U32 busAddress, size_t size) {
  const auto& ranges = bus().ranges;
  const auto next = ranges.upper_bound(busAddress);
  if (next == ranges.begin()) return nullptr;
  // The last range that starts at or below the address, the only one that can hold it.
  const auto& [start, memory] = *std::prev(next);
  const U64 offset = busAddress - start;
  return offset + size <= memory.size() ? memory.data() + offset : nullptr;
}

void Dma::release() {
  Bus& current = bus();
  current.buffers.clear();
  // The ranges must go too, as their spans would point into freed buffers.
  current.ranges.clear();
}

U64 Dma::bufferBytes() { return heldBytes; }
