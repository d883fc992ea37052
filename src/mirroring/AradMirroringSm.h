#pragma once

#include "engines/MirroringSm.h"
#include "vorn/Udf.h"

namespace Hardware::Vorn::AradAcl {

class AradAclCommonData;
class MirroringAclStatus;

/// The mirroring engine as this agent runs it: it also follows the FAPs, and audits the UDFs.
class AradMirroringSm : public Kyt::MirroringSm {
 public:
  AradMirroringSm(Inputs inputs, Mox::Ptr<const AradAclCommonData> aacd)
      : MirroringSm(std::move(inputs)), aacd_(std::move(aacd)) {}

  MOX_CONST(Mox::Ptr<const AradAclCommonData>, aacd);
  Mox::Ptr<const MirroringAclStatus> aclStatus() const { return aclStatus_.notifier(); }
  /// Attaching a status runs one audit.
  void aclStatusIs(const Mox::Ptr<const MirroringAclStatus>& aclStatus);

  Mox::Ptr<const AradTcam::UdfConfigDir> udfConfigDir() const;
  Mox::Ptr<const AradTcam::UdfStatusDir> udfStatusDir() const;
  Mox::Ptr<const AradTcam::PmfInstructionConfig> instructDir() const;
  bool findUdfKey(const AradTcam::UdfKey& key) const;

  // What the last audit found.
  /// The allocated UDFs that a filter needs, each with the name of one ACL that does.
  MOX_VALUES(AradTcam::UdfKey, Mox::Name, usedUdfKey);
  /// The qualifiers of all allocated UDFs.
  MOX_VALUES(AradTcam::TcamQualifier, bool, usedQual);

  /// Compares the UDFs that the configured filters need with those allocated. It only traces what
  /// is left over, for tap aggregation has UDFs too.
  void handleVerifyData();

  /// Has the engine take out and put back each source whose port is no longer usable.
  void handleFapRemoves(const SchanAccel::Fapmask& fapmask);

 private:
  void verifyFilter(const Mirroring::Filter& filter);
  /// False when the word has no UDF of any width.
  bool recordUdfsOf(AradTcam::UdfKey word, const Mox::Name& aclName);
  void verifyDirectories();

  Mox::Input<const MirroringAclStatus> aclStatus_{this};
};

}  // namespace Hardware::Vorn::AradAcl
