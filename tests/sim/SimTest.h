/*
 * Builds the words of chip messages and provides a fixture that runs a System of three chips over
 * a database of its own.
 */
#pragma once

#include <gtest/gtest.h>

#include "sim/System.h"

namespace Sim {

using Words = std::vector<U32>;

enum : U32 { opDmaRead = 5, opDmaWrite = 6, opRead = 7, opWrite = 9 };

inline U32 header(U32 opcode, U32 block, U32 entryWords) {
  // The length is in bytes: one data word gives 1 * 4 << 6 = 0x100.
  return opcode << 26 | block << 19 | entryWords * 4 << 6;
}

inline Words writeMessage(U32 block, U32 address, const Words& data) {
  Words message = {header(opWrite, block, data.size()), address};
  message.insert(message.end(), data.begin(), data.end());
  return message;
}

/// One chip of each family, without an agent.
class SimTest : public testing::Test {
 protected:
  static constexpr FapId arad = 0, jericho = 1, qumranAx = 2;

  SimTest() { start(); }
  ~SimTest() override {
    system.reset();
    Mox::Loop::reset();
  }

  /// Builds the system anew, over an empty database.
  void start(const std::function<void()>& restore = [] {}) {
    // The system works on the database, so it goes first. restore fills the new database before
    // the next system is built, whose constructor then finds those entries.
    system.reset();
    database = Mox::make<Kelbo::EntityManager>();
    restore();
    system = std::make_unique<System>(spec, *database);
  }

  SystemSpec spec{{{ChipFamily::arad, 33}, {ChipFamily::jericho, 4}, {ChipFamily::qumranAx, 2}}};
  Mox::Ptr<Kelbo::EntityManager> database;
  std::unique_ptr<System> system;
};

}  // namespace Sim
