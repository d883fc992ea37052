#pragma once

// Memory that the chips reach by DMA. A bus address has 32 bits, is never 0, and has nothing to do
// with the memory's address in the process.

#include <span>
#include <string>

#include "mox/Types.h"

/// Reserves a zeroed buffer and returns its bus address; 0 on failure. A name that is asked for
/// again, with no larger size, gets the same buffer, until `Dma::release`.
U32 dmamem_alloc_func(const std::string& name, U32 size, const std::string& processName);

/// The process that asked for the buffer last; empty when there is no such buffer.
std::string dmamem_owner(const std::string& name);

/// The buffer of that name in this process; null when there is none. Buffers are always mapped
/// whole and writable, so the last three arguments change nothing.
void* dmamem_map(const std::string& name, int writable, U32 offset, U32 size);

namespace Dma {

/// Puts `memory` on the bus until `detach` and returns its bus address; 0 when the bus is full.
U32 attach(std::span<U8> memory);
void detach(U32 busAddress);

/// The chip's side: the memory at a bus address; null unless all `size` bytes lie in one range.
U8* resolve(U32 busAddress, size_t size);

/// Frees every buffer and takes every range off the bus, as the end of the process would. What
/// still points into a buffer must not be used again.
void release();

/// The bytes of the buffers that the process holds.
U64 bufferBytes();

}  // namespace Dma
