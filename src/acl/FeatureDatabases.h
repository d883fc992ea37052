/*
 * Gives constant tables that tie features to TCAM databases and databases to their L4 range
 * budgets. The plain arrays list databases by feature, the `OptionDatabase` tables narrow PBR and
 * tap aggregation down to a match option, and the `L4Budget` tables are keyed by database alone.
 * Two smaller budget tables hold the values that differ under a TCAM profile, so the general table
 * has to be read together with the one for the profile in use.
 */
#pragma once

// The TCAM databases that each feature has an entry manager for, and their L4 range checkers.

#include "engines/Keys.h"
#include "model/Constants.h"
#include "vorn/Tcam.h"

namespace Hardware::Vorn::AradAcl {

namespace FeatureDatabases {

using enum AradTcam::Database;

// In the order in which their entry managers are created.
inline constexpr AradTcam::Database acl[] = {dbMacPacl,
                                             dbIpPacl,
                                             dbIpRacl,
                                             dbIp6Pacl,
                                             dbIp6Racl,
                                             dbIpEgressAcl,
                                             dbIp6EgressSharedAcl,
                                             dbEgressSystem,
                                             dbIpSubIntfAcl,
                                             dbIp6SubIntfAcl};
inline constexpr AradTcam::Database pbr[] = {dbIpPbr, dbIp6Pbr};
inline constexpr AradTcam::Database qos[] = {dbIpQos, dbMacQos, dbIp6Qos, dbIp6QosIsem};
inline constexpr AradTcam::Database pdp[] = {dbPdpNonIp, dbPdpIp6, dbPdpMpls, dbPdpTunnel, dbPdpIp};
inline constexpr AradTcam::Database mirroring[] = {dbIpMirroring, dbIp6Mirroring, dbMacMirroring,
                                                   dbMplsOverGreIpMirroring,
                                                   dbMplsOverGreIp6Mirroring};
inline constexpr AradTcam::Database tapAgg[] = {dbIpTapAgg, dbIpMplsTapAgg, dbIp6TapAgg,
                                                dbIp6MplsTapAgg, dbMacTapAgg};

/// A database that the policy-map engine's units of a match option draw on.
struct OptionDatabase {
  // Not a unique key: an option has one row for each database that it draws on.
  PolicyMap::ClassMapMatchOption option;
  AradTcam::Database db;
};

inline constexpr OptionDatabase pbrByOption[] = {{PolicyMap::matchIpAccessGroup, dbIpPbr},
                                                 {PolicyMap::matchIpv6AccessGroup, dbIp6Pbr}};
// Here the IPv4 and IPv6 options have two rows each, so a search must go through the whole table:
// stopping at the first row for `matchIpAccessGroup` would find `dbIpTapAgg` and miss
// `dbIpMplsTapAgg`.
inline constexpr OptionDatabase tapAggByOption[] = {
    {PolicyMap::matchIpAccessGroup, dbIpTapAgg},
    {PolicyMap::matchIpAccessGroup, dbIpMplsTapAgg},
    {PolicyMap::matchIpv6AccessGroup, dbIp6TapAgg},
    {PolicyMap::matchIpv6AccessGroup, dbIp6MplsTapAgg},
    {PolicyMap::matchMacAccessGroup, dbMacTapAgg}};

/// The highest range checker that a database's key can carry.
struct L4Budget {
  AradTcam::Database db;
  U8 bits;
};

// Not every database listed above has a row: `dbIp6Pbr`, `dbMacQos`, `dbIp6Qos`, `dbIp6QosIsem`,
// `dbMacMirroring`, `dbMacTapAgg` and the PDP databases have none. A reader must allow for a
// missing row, which is not the same as a row with 0.
inline constexpr L4Budget l4Budgets[] = {
    {dbMacPacl, 0},
    {dbIpPacl, L4Constants::maxL4BitsIpPAcl},
    {dbIpRacl, L4Constants::maxL4BitsIpRAcl},
    {dbIpSubIntfAcl, L4Constants::maxL4BitsIpRAcl},
    {dbIp6Pacl, L4Constants::maxL4BitsIp6PAcl},
    {dbIp6Racl, 0},
    {dbIp6SubIntfAcl, 0},
    {dbIpEgressAcl, L4Constants::maxL4BitsEgrIpAcl},
    {dbIp6EgressSharedAcl, 0},
    {dbEgressSystem, 0},
    {dbIpPbr, L4Constants::maxL4BitsIpPbr},
    {dbIpQos, L4Constants::maxL4BitsIpQos},
    {dbIpMirroring, L4Constants::maxL4BitsIpMirroring},
    {dbIp6Mirroring, L4Constants::maxL4BitsIpMirroring},
    {dbMplsOverGreIpMirroring, L4Constants::maxL4BitsIpMirroring},
    {dbMplsOverGreIp6Mirroring, L4Constants::maxL4BitsIpMirroring},
    {dbIpTapAgg, L4Constants::maxL4BitsIpTapAgg},
    {dbIpMplsTapAgg, L4Constants::maxL4BitsIpTapAgg},
    {dbIp6TapAgg, L4Constants::maxL4BitsIpTapAgg},
    {dbIp6MplsTapAgg, L4Constants::maxL4BitsIpTapAgg},
};

// What two of the TCAM profiles change.
inline constexpr L4Budget qosProfileL4Budgets[] = {
    {dbIpQos, L4Constants::maxL4BitsIpQosMacProfile},
    {dbIp6Qos, L4Constants::maxL4BitsIp6Qos},
    {dbIp6QosIsem, L4Constants::maxL4BitsIp6QosIsem},
};
// Under this profile `dbIpQos` goes from `maxL4BitsIpQos` down to 0; the other databases are not
// touched.
inline constexpr L4Budget tcCountersProfileL4Budgets[] = {{dbIpQos, 0}};

}  // namespace FeatureDatabases
}  // namespace Hardware::Vorn::AradAcl
