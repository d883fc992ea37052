#pragma once

// User-defined fields (UDFs): key qualifiers that a copy engine of the field processor fills with
// bytes from a chosen place in the packet.

#include "mox/Entity.h"
#include "vorn/Fapmask.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradTcam {

/// The Ethernet header, the header after it, and the header after the IP header.
MOX_ENUM(PmfHeader, U32, header0 = 0, l2Header = 1, l3Header = 2, l4Header = 3);

MOX_ENUM(PmfInstructionSize, U32, bits16 = 0, bits32 = 1);

/// A copy engine, named by the qualifier that it fills.
struct PmfCe {
  Database db = dbNone;
  TcamQualifier qualifier = TcamQualifier::none;
  MOX_FIELDS(PmfCe, db, qualifier);
};

/// What a copy engine copies: `length` bits from `offset` bytes behind the start of `header`.
struct PmfInstructionValue {
  using Header = PmfHeader;

  Header header = Header::header0;
  U8 offset = 0;
  U8 length = 0;
  MOX_FIELDS(PmfInstructionValue, header, offset, length);
};

class PmfInstruction : public Mox::PtrInterface {
 public:
  using Size = PmfInstructionSize;

  PmfInstruction(Mox::Name name, SchanAccel::Fapmask fapmask, Size size, PmfCe ce,
                 PmfInstructionValue value)
      : name_(std::move(name)), fapmask_(fapmask), size_(size), ce_(ce), value_(value) {}

  void reinstantiate(const SchanAccel::Fapmask& fapmask, Size size, const PmfCe& ce,
                     const PmfInstructionValue& value) const {
    Mox::checkReinstantiation("fapmask", fapmask, fapmask_);
    Mox::checkReinstantiation("size", size, size_);
    Mox::checkReinstantiation("ce", ce, ce_);
    Mox::checkReinstantiation("value", value, value_);
  }

  MOX_CONST(Mox::Name, name);
  MOX_CONST(SchanAccel::Fapmask, fapmask);
  MOX_CONST(Size, size);
  MOX_CONST(PmfCe, ce);
  MOX_CONST(PmfInstructionValue, value);
};

/// The instructions of the copy engines in use. The chip agent applies them.
class PmfInstructionConfig : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_ENTITIES(Mox::Name, PmfInstruction, instruction);
};

/// The bytes of a packet that one UDF of a database serves: a payload word, or a half of it.
struct UdfKey {
  /// 1 when the offset counts from the end of the header, 0 when from its start.
  U8 headerEnd = 0;
  /// In 32-bit words.
  U8 offset = 0;
  /// In bits: 16 or 32.
  U8 size = 0;
  /// 1 for the half that comes first in the packet.
  U8 highHalf = 0;
  Database db = dbNone;
  MOX_FIELDS(UdfKey, headerEnd, offset, size, highHalf, db);
};

class UdfConfig : public Mox::PtrInterface {
 public:
  UdfConfig(PmfCe ce, PmfInstruction::Size size) : ce_(ce), size_(size) {}

  /// Declaring an engine again makes it free again.
  void reinstantiate(PmfInstruction::Size size) {
    Mox::checkReinstantiation("size", size, size_);
    freeIs(true);
  }

  MOX_CONST(PmfCe, ce);
  MOX_CONST(PmfInstruction::Size, size);
  MOX_ATTRIBUTE(bool, free, true);
};

/// The copy engines that can serve UDFs.
class UdfConfigDir : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_ENTITIES(PmfCe, UdfConfig, udf);
};

class UdfStatus : public Mox::PtrInterface {
 public:
  UdfStatus(UdfKey key, PmfInstructionValue value, TcamQualifier qualifier)
      : key_(key), value_(value), qualifier_(qualifier) {}

  void reinstantiate(const PmfInstructionValue& value, TcamQualifier qualifier) const {
    Mox::checkReinstantiation("value", value, value_);
    Mox::checkReinstantiation("qualifier", qualifier, qualifier_);
  }

  MOX_CONST(UdfKey, key);
  MOX_CONST(PmfInstructionValue, value);
  MOX_CONST(TcamQualifier, qualifier);
  /// The ACLs that hold the UDF.
  MOX_COUNTER(U32, counter);
};

/// The UDFs in use.
class UdfStatusDir : public Mox::Entity {
 public:
  using Entity::Entity;

  MOX_ORDERED_ENTITIES(UdfKey, UdfStatus, udfStatus);
};

}  // namespace Hardware::Vorn::AradTcam
