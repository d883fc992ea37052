#pragma once

#include <bitset>

#include "runtime/Kestrum.h"
#include "vorn/Status.h"

namespace Hardware::Vorn {

class SharedKestrumInfo;

/// The images of every FAP's internal TCAM banks, in a region that outlives the agents and that the
/// chips read by DMA. An image is contiguous, and its place depends on nothing but its numbers.
/// Small banks and small action banks are numbered from 0.
class SharedHwShadow : public Mox::PtrInterface {
 public:
  struct Images;

  static constexpr U32 rowBytes = 24;
  /// The large banks of a FAP that the region holds, in use or not.
  static constexpr U8 internalBanks = 16;
  /// For `allocDeAllocBank`.
  static constexpr U16 everyFap = 0xFFFF;
  /// The images of one FAP, which follow those of the FAP before.
  static constexpr U32 bytesPerFap = 1'404'928;

  /// The bytes from `images()` on that hold the images of so many FAPs.
  static constexpr U32 imagesSize(U16 faps) { return faps * bytesPerFap; }

  /// Over a region that is ready.
  explicit SharedHwShadow(const Mox::Ptr<SharedKestrumInfo>& info);

  /// Records whether a bank is in use. No image is wiped or moved, and external banks are ignored.
  void allocDeAllocBank(U16 fap, U8 bank, bool allocate);
  bool bankAllocated(U16 fap, U8 bank) const;

  U8* bankHwPtr(U16 fap, U16 bankNo, U16 row) const;
  void bankHwIs(U16 fap, U16 bankNo, U16 row, const U8* rows, U16 nofRows);
  U32* actionBankHwPtr(U16 fap, U16 bankNo, U16 offset) const;
  void actionBankHwIs(U16 fap, U16 bankNo, U16 offset, const U32* words, U16 nofWords);

  U8* smallBankHwPtr(U16 fap, U16 smallBankNo, U16 row) const;
  void smallBankHwIs(U16 fap, U16 smallBankNo, U16 row, const U8* rows, U16 nofRows);
  U32* smallActionBankHwPtr(U16 fap, U16 smallBankNo, U16 offset) const;
  U32 smallActionBankHw(U16 fap, U16 smallBankNo, U16 offset) const;
  void smallActionBankHwIs(U16 fap, U16 smallBankNo, U16 offset, U32 word);

  /// The first byte of the images of FAP 0.
  const U8* images() const;

  /// The cold start's identity that the region holds after its images, as `ShadowSums` keeps it
  /// in the other region.
  U64 identity() const;
  void identityIs(U64 identity);
  /// The 16 bytes before the identity, where `ShadowSums` keeps its generation; null where the
  /// region has no room for them. Every store into the images reaches it.
  U8* generationPlace() const {
    return memory_->size() >= generationOffset + 3 * sizeof(U64)
               ? memory_->data() + generationOffset
               : nullptr;
  }

  /// The bus address of a byte of an image.
  U32 getDmaAddress(const void* address) const;

 private:
  U8* locate(const Images& images, U16 fap, U16 bankNo, U16 index, U32 count) const;
  void store(const Images& images, U16 fap, U16 bankNo, U16 index, const void* data, U32 count);

  /// The region's last word holds the identity, and the two before it the generation.
  static constexpr U32 generationOffset = Kestrum::bankImageRegion.size - 3 * sizeof(U64);

  Mox::Ptr<KestrumLib::KestrumMemory> memory_;
  std::bitset<internalBanks> allocated_[maxFaps];
};

}  // namespace Hardware::Vorn
