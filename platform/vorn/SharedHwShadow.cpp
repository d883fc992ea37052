/*
 * Finds and writes bank images in a shared region laid out as one fixed block per FAP, each block
 * holding four runs of images back to back. The typed accessors pick a run and pass through
 * locate, which turns numbers into a place; the writing ones go on through store. The in-use bits
 * are kept apart in this object, and no accessor consults them. The end of the region carries an
 * identity word that is read and written separately from the images.
 */
#include "vorn/SharedHwShadow.h"

#include <cstring>

#include "vorn/SharedKestrumInfo.h"

namespace Hardware::Vorn {

/// One kind of image within a FAP's block. A restart finds its data by these numbers.
struct SharedHwShadow::Images {
  U32 start;
  U32 banks;
  U32 cellsPerBank;
  U32 cellBytes;

  // Each run starts where the one before ends, so resizing one moves those behind it.
  constexpr U32 end() const { return start + banks * cellsPerBank * cellBytes; }
};

namespace {

using Images = SharedHwShadow::Images;

constexpr Images largeBanks{0, 12, 4096, SharedHwShadow::rowBytes};
// This run starts at 12 * 4096 * 24 = 1179648, and its 24 * 2048 words bring the next one to
// 1376256.
constexpr Images largeActionBanks{largeBanks.end(), 24, 2048, sizeof(U32)};
constexpr Images smallBanks{largeActionBanks.end(), 4, 256, SharedHwShadow::rowBytes};
constexpr Images smallActionBanks{smallBanks.end(), 8, 128, sizeof(U32)};
constexpr U32 bytesPerFap = SharedHwShadow::bytesPerFap;

// The header spells the block size out as a number, so a change to the table above must change it
// too.
static_assert(smallActionBanks.end() == bytesPerFap);
static_assert(SharedHwShadow::imagesSize(maxFaps) <= Kestrum::bankImageRegion.size);

}  // namespace

SharedHwShadow::SharedHwShadow(const Mox::Ptr<SharedKestrumInfo>& info)
    : memory_(info->sharedKestrumMemory()) {
  ASSERT(memory_->localMemoryReady());
}

void SharedHwShadow::allocDeAllocBank(U16 fap, U8 bank, bool allocate) {
  // This test comes first, so an external bank is ignored whatever FAP number comes with it.
  if (bank >= internalBanks) return;
  if (fap == everyFap) {
    // The wildcard lies above maxFaps and has to be handled before the assertion below.
    for (auto& banks : allocated_) banks[bank] = allocate;
    return;
  }
  ASSERT(fap < maxFaps);
  allocated_[fap][bank] = allocate;
}

bool SharedHwShadow::bankAllocated(U16 fap, U8 bank) const {
  return fap < maxFaps && bank < internalBanks && allocated_[fap][bank];
}

U8* SharedHwShadow::locate(const Images& images, U16 fap, U16 bankNo, U16 index, U32 count) const {
  // The sum is computed in 32 bits and cannot wrap at 65536. A run of cells may end exactly at the
  // bank's end but may not continue into the next bank.
  ASSERT(fap < maxFaps && bankNo < images.banks && index + count <= images.cellsPerBank);
  const U32 cell = bankNo * images.cellsPerBank + index;
  // Row 5 of large bank 2 on FAP 1 is cell 2 * 4096 + 5 = 8197, hence byte 1404928 + 0 + 8197 * 24
  // = 1601656.
  return memory_->data() + fap * bytesPerFap + images.start + cell * images.cellBytes;
}

void SharedHwShadow::store(const Images& images, U16 fap, U16 bankNo, U16 index, const void* data,
                           U32 count) {
  const U8* place = locate(images, fap, bankNo, index, count);
  // The write call takes an offset from the region's start, so the pointer is converted back.
  memory_->doWrite(place - memory_->data(), data, count * images.cellBytes);
}

U8* SharedHwShadow::bankHwPtr(U16 fap, U16 bankNo, U16 row) const {
  return locate(largeBanks, fap, bankNo, row, 1);
}

void SharedHwShadow::bankHwIs(U16 fap, U16 bankNo, U16 row, const U8* rows, U16 nofRows) {
  store(largeBanks, fap, bankNo, row, rows, nofRows);
}

U32* SharedHwShadow::actionBankHwPtr(U16 fap, U16 bankNo, U16 offset) const {
  return reinterpret_cast<U32*>(locate(largeActionBanks, fap, bankNo, offset, 1));
}

void SharedHwShadow::actionBankHwIs(U16 fap, U16 bankNo, U16 offset, const U32* words,
                                    U16 nofWords) {
  store(largeActionBanks, fap, bankNo, offset, words, nofWords);
}

U8* SharedHwShadow::smallBankHwPtr(U16 fap, U16 smallBankNo, U16 row) const {
  return locate(smallBanks, fap, smallBankNo, row, 1);
}

void SharedHwShadow::smallBankHwIs(U16 fap, U16 smallBankNo, U16 row, const U8* rows, U16 nofRows) {
  store(smallBanks, fap, smallBankNo, row, rows, nofRows);
}

U32* SharedHwShadow::smallActionBankHwPtr(U16 fap, U16 smallBankNo, U16 offset) const {
  return reinterpret_cast<U32*>(locate(smallActionBanks, fap, smallBankNo, offset, 1));
}

U32 SharedHwShadow::smallActionBankHw(U16 fap, U16 smallBankNo, U16 offset) const {
  return *smallActionBankHwPtr(fap, smallBankNo, offset);
}

void SharedHwShadow::smallActionBankHwIs(U16 fap, U16 smallBankNo, U16 offset, U32 word) {
  store(smallActionBanks, fap, smallBankNo, offset, &word, 1);
}

const U8* SharedHwShadow::images() const { return memory_->data(); }

namespace {

// The last word of the region, after the images of the most FAPs that it can hold, and the
// generation before it.
constexpr U32 identityOffset = Kestrum::bankImageRegion.size - sizeof(U64);
static_assert(SharedHwShadow::imagesSize(maxFaps) <= identityOffset - 2 * sizeof(U64));

}  // namespace

U64 SharedHwShadow::identity() const {
  // A region too short for the word reads as 0, just like a stored 0.
  if (memory_->size() < identityOffset + sizeof(U64)) return 0;
  U64 identity;
  std::memcpy(&identity, memory_->data() + identityOffset, sizeof identity);
  return identity;
}

void SharedHwShadow::identityIs(U64 identity) {
  if (memory_->size() < identityOffset + sizeof(U64)) return;
  memory_->doWrite(identityOffset, &identity, sizeof identity);
}

U32 SharedHwShadow::getDmaAddress(const void* address) const {
  // The subtraction is unsigned: an address below the region wraps to a huge offset, so the one
  // assertion covers both ends.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(address) - memory_->lmvaddr();
  ASSERT(offset < memory_->size());
  return memory_->lmpaddr() + offset;
}

}  // namespace Hardware::Vorn
