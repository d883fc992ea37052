#pragma once

#include "sim/lookup/Pipeline.h"
#include "sim/lookup/TcamSearch.h"

namespace Sim {

/// Says what the chips would do with a packet. It reads their memory and what other agents have
/// loaded into them, and nothing of the ACL agent or of the configuration.
class Lookup {
 public:
  Lookup(const std::map<FapId, Chip*>& chips,
         Mox::Ptr<const AradTcam::PmfInstructionConfig> instructions,
         Pipeline pipeline = standardPipeline());

  /// Leaves the chips as they are.
  Result probe(const Packet& packet, const Context& context);

  /// Sets the hit bits of the result's entries, and has each one's counter count.
  void record(const Result& result);

 private:
  struct Fap {
    Chip& chip;
    TcamSearch search;
  };

  void run(Phase phase, FapId fapId, const Packet& packet, const Context& context, Result& result);
  std::optional<Hit> search(const Stage& stage, const Frame& frame, TcamSearch& tcam) const;
  TcamKey buildKey(const AradTcam::TcamDbInfo& layout, const Frame& frame) const;

  std::map<FapId, Fap> faps_;
  Mox::Ptr<const AradTcam::PmfInstructionConfig> instructions_;
  Pipeline pipeline_;
};

}  // namespace Sim
