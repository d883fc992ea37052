#pragma once

// What the command line wants read. The command callback files the requests, and `AradAclReadSm`
// deletes each when it has been answered.

#include "chip/cmdring/BulkCmds.h"
#include "mox/NotNull.h"

namespace Hardware::Vorn::AradAcl {

/// A request for one table of one FAP.
class AradReadConfig : public Mox::PtrInterface {
 public:
  explicit AradReadConfig(U16 requestNo) : requestNo_(requestNo) {}

  MOX_CONST(U16, requestNo);
  MOX_ATTRIBUTE(RequestType, requestType, readIpkgv);
  /// Takes the answer, and belongs to the request until that ends.
  MOX_ATTRIBUTE(U32, socket);
  MOX_ATTRIBUTE(FapId, fapId, 0);
  MOX_ATTRIBUTE(SchanAccel::Fapmask, fapmask);
  MOX_ATTRIBUTE(bool, rawDump);
  MOX_ATTRIBUTE(bool, useHwShadow);
  MOX_ATTRIBUTE(bool, detail);
  /// Also shows the entries that are empty or invalid.
  MOX_ATTRIBUTE(bool, showAll);
  /// Which part of a table that is read in several is being served, from 1.
  MOX_COUNTER(U16, cmdCount, 1);

  /// Adds to the answer. A requester that has gone away is not noticed.
  void write(std::string_view text) const;
};

/// A request for a range of entries in one TCAM bank.
class AradTcamReadConfig : public AradReadConfig {
 public:
  /// Entries are numbered over all banks, as if each had this size.
  static constexpr U16 entriesPerBank = 2048;

  using AradReadConfig::AradReadConfig;

  MOX_ATTRIBUTE(U16, startEntryNo);
  /// Inclusive.
  MOX_ATTRIBUTE(U16, endEntryNo);
  MOX_ATTRIBUTE(bool, hitClear);
  /// Gives every qualifier its own column, and shows no counters.
  MOX_ATTRIBUTE(bool, detailOld);
  /// Asks only for the meaning of the column headings.
  MOX_ATTRIBUTE(bool, legend);
  /// Shows only the entries that were hit.
  MOX_ATTRIBUTE(bool, showHits);

  U8 bank() const { return static_cast<U8>(startEntryNo_ / entriesPerBank); }
  U16 firstOffset() const { return startEntryNo_ % entriesPerBank; }
  U16 nofEntries() const { return static_cast<U16>(endEntryNo_ + 1 - startEntryNo_); }
  /// The offset just past the range.
  U32 endOffset() const { return firstOffset() + nofEntries(); }
};

/// The unanswered requests, by number.
class AradAclReadConfig : public Mox::PtrInterface {
 public:
  MOX_REFERENCES(U16, AradTcamReadConfig, aradTcamReadConfig);
  MOX_REFERENCES(U16, AradReadConfig, aradReadConfig);

  void aradTcamReadConfigIs(const Mox::Ptr<AradTcamReadConfig>& request) {
    Mox::checkNotNull<AradAclReadConfig>("aradTcamReadConfig", request);
    aradTcamReadConfigIs(request->requestNo(), request);
  }
  void aradReadConfigIs(const Mox::Ptr<AradReadConfig>& request) {
    Mox::checkNotNull<AradAclReadConfig>("aradReadConfig", request);
    aradReadConfigIs(request->requestNo(), request);
  }
};

}  // namespace Hardware::Vorn::AradAcl
