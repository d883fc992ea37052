/*
 * Defines the agent's log messages as compile-time constants, each a handle with an identifier, a
 * severity, a format, an explanation and the action to take. The identifier string repeats the
 * constant's name, so a search for a logged name leads to its definition. Nothing here decides
 * when to log: the code that logs picks a handle and supplies values for the format's %s places,
 * by position. Several messages come in pairs, one for a problem and one for its end, and the two
 * have to be kept in step. A handle without advice carries Mox::NoActionRequired in its place.
 */
#pragma once

// Every message that the agent logs, by feature.

#include "trace/Log.h"

namespace Hardware::Vorn::AradAcl {

// The agent

inline constexpr Mox::LogHandle VORN_EXPECTED_AGENT_EXIT{
    "VORN_EXPECTED_AGENT_EXIT", Mox::Severity::info,
    "Agent for %s will exit and restart because %s.", "Vorn agent will exit and restart.",
    Mox::NoActionRequired};

// The first of three cold-start messages. They share the outcome, a cleared shadow and a fresh
// installation, and differ in the evidence. This one is about a single region whose contents are
// no longer what the agent wrote; the %s names that region.
inline constexpr Mox::LogHandle VORNACL_SHADOW_DAMAGED{
    "VORNACL_SHADOW_DAMAGED", Mox::Severity::error,
    "The shadow region %s is damaged: the agent has started cold",
    "A part of the memory that the agent keeps across its restarts has changed since the agent "
    "wrote it. The agent does not build on it: it clears the shadow and installs the whole "
    "configuration anew, as on a first start.",
    "If this happens again, find out what else writes to the region."};

// Unlike damage within one region, this is a mismatch between two: each may be intact by itself
// and still come from another start, so neither is kept. One %s stands for both regions, so the
// caller has to pass their names as one string.
inline constexpr Mox::LogHandle VORNACL_SHADOW_UNPAIRED{
    "VORNACL_SHADOW_UNPAIRED", Mox::Severity::error,
    "The shadow regions %s do not belong together: the agent has started cold",
    "The two regions that the agent keeps across its restarts were written by different starts: "
    "one of them has been replaced since the agent wrote it. The agent does not build on either: "
    "it clears the shadow and installs the whole configuration anew, as on a first start.",
    "Find out what replaced the region's file."};

// Here the shadow is held against the record of bank ownership. If, say, the shadow has entries in
// bank 3 and the ledger no longer grants bank 3 to their database, keeping them would leave
// entries in a bank that their database does not hold. The %s names the ledger, not the bank or
// the database.
inline constexpr Mox::LogHandle VORNACL_BANK_LEDGER_DISAGREES{
    "VORNACL_BANK_LEDGER_DISAGREES", Mox::Severity::error,
    "The bank ledger %s does not grant the banks that the shadow records: the agent has started "
    "cold",
    "The record of which TCAM banks each database holds has changed since the agent's entries were "
    "written, so the shadow's entries cannot be given back to their banks. The agent clears the "
    "shadow and installs the whole configuration anew, as on a first start.",
    "Find out what else writes to the ledger."};

// TCAM entries

inline constexpr Mox::LogHandle VORNACL_DB_NOT_SUPPORTED{
    "VORNACL_DB_NOT_SUPPORTED", Mox::Severity::error,
    "The database %s is not supported in the current tcam profile",
    "A feature needs TCAM entries of a kind for which the TCAM profile has no key layout.",
    "Use a TCAM profile that supports the feature, or remove the feature's configuration."};

// Rule compilation

inline constexpr Mox::LogHandle ACE_FIELD_NOT_AVAILABLE{
    "ACE_FIELD_NOT_AVAILABLE", Mox::Severity::info,
    "The %s field configured in the %s rule of policy map or ACL %s is not in the TCAM key",
    "The TCAM profile has no room for this field. The rule is programmed without the condition, "
    "and so matches more packets than it says.",
    "Remove the condition from the rule, or use a TCAM profile that has the field."};

// The format has no %s: the limit applies to the ACLs together, so no single one can be named as
// the cause. Distinct offsets are what count, as the action says: ten rules that match at offset 4
// ask for one place, two rules that match at offsets 4 and 8 ask for two.
inline constexpr Mox::LogHandle VORN_UDF_ACL_HW_RESOURCE_FULL{
    "VORN_UDF_ACL_HW_RESOURCE_FULL", Mox::Severity::error,
    "Hardware resources are insufficient to program ACLs with UDF",
    "The ACLs together match more places in the payload than the chips can copy into a key.",
    "Match fewer distinct payload offsets."};

// Makes sense only after VORN_UDF_ACL_HW_RESOURCE_FULL, since the explanation speaks of an earlier
// refusal. It has the same severity as the refusal, so a log filter by severity that shows the one
// also shows the other. The PDP, QoS and mirroring pairs below do the same.
inline constexpr Mox::LogHandle VORN_UDF_ACL_HW_RESOURCE_NORMAL{
    "VORN_UDF_ACL_HW_RESOURCE_NORMAL", Mox::Severity::error,
    "All ACLs with UDF are programmed in hardware",
    "A payload match has been programmed after an earlier one was refused.", Mox::NoActionRequired};

// ACLs

inline constexpr Mox::LogHandle ACL_UNSUPPORTED_HARDWARE{
    "ACL_UNSUPPORTED_HARDWARE", Mox::Severity::error, "ACL ( %s ) cannot be applied on %s.",
    "The chips of this line card cannot hold ACLs, so its traffic is not filtered.",
    "Apply the ACL to interfaces of other line cards."};

// The ACL is held back by the mode of the port, not by a lack of resources. Until the port is
// converted, the ACL filters nothing there. ACL_IPV6_ERACL_ROUTEDPORT reports the end of this
// state.
inline constexpr Mox::LogHandle ACL_IPV6_ERACL_SWITCHPORT{
    "ACL_IPV6_ERACL_SWITCHPORT", Mox::Severity::warning,
    "The IPv6 Egress ACL applied to switchport %s will not be installed until the switchport is "
    "converted to a routed port",
    "The chips apply egress IPv6 ACLs to routed traffic only.",
    "Make the port a routed port, or apply the ACL to the VLAN interface."};

// Announces an installation that is still to come, not one that has succeeded. The %s is the
// interface, as in the warning before it, so the two messages can be matched by that name.
inline constexpr Mox::LogHandle ACL_IPV6_ERACL_ROUTEDPORT{
    "ACL_IPV6_ERACL_ROUTEDPORT", Mox::Severity::info,
    "The IPv6 Egress ACL that was applied to interface %s will now be installed",
    "The interface has become a routed port.", Mox::NoActionRequired};

// The text covers both directions, sharing switched on and sharing switched off, and does not say
// which one happened. By its explanation the agent restarts for the change, so an exit of the
// agent near this message is expected.
inline constexpr Mox::LogHandle VORNACL_VLAN_IPV4_ACL_SHARING_MODE_CHANGE{
    "VORNACL_VLAN_IPV4_ACL_SHARING_MODE_CHANGE", Mox::Severity::info,
    "Change in resource sharing behavior for IPv4 ACLs applied on VLAN interfaces",
    "VornAcl agent will restart to share/unshare ACL hardware resources attached across multiple "
    "VLAN interfaces",
    Mox::NoActionRequired};

// Policy-based routing

inline constexpr Mox::LogHandle PBR_POLICY_DROP_ACTION_UNSUPPORTED{
    "PBR_POLICY_DROP_ACTION_UNSUPPORTED", Mox::Severity::error,
    "PBR policy (%s) requires programming an unsupported drop action on %s",
    "The named PBR policy programmed no action in place of the drop action.",
    "Please remove the drop action in the PBR policy and \"ip policy unresolved-nexthop action "
    "drop\" from the configuration."};

// QoS and the control-plane policy

inline constexpr Mox::LogHandle QOS_POLICY_POLICER_RESOURCE_FULL{
    "QOS_POLICY_POLICER_RESOURCE_FULL", Mox::Severity::error,
    "Insufficient hardware resources to program the police action for the class-map %s in the "
    "policy-map %s on %s %s.",
    "The chip has no meter profile left. Policers with the same rates and bursts share one.",
    "Use fewer different rates and bursts in the policy-maps that are applied to this chip."};

// The two %s are, in order, the word before "policy-map" and the name of the map.
// PDP_POLICY_HW_RESOURCE_NORMAL takes the same two in the same order, so one argument list fits
// both; change the formats together.
inline constexpr Mox::LogHandle PDP_POLICY_HW_RESOURCE_FULL{
    "PDP_POLICY_HW_RESOURCE_FULL", Mox::Severity::error,
    "Insufficient hardware resources to program the %s policy-map %s.",
    "The switch is unable to program PDP policy-map configuration due to insufficient hardware "
    "resources.",
    "Reduce number of ACL rules in policy-map classes or reconfigure your ACLs to free some "
    "resources for policy-map"};

// The explanation says "entire": a map of which only a part is in hardware does not fit this
// message.
inline constexpr Mox::LogHandle PDP_POLICY_HW_RESOURCE_NORMAL{
    "PDP_POLICY_HW_RESOURCE_NORMAL", Mox::Severity::error,
    "Programmed %s policy-map %s in hardware.",
    "The switch was able to program entire policy-map configuration in the hardware.",
    Mox::NoActionRequired};

// Has one remedy more than the PDP message: with a policer in a class, taking the map off one
// interface also frees resources. This is about room for the map as a whole; a lack of meter
// profiles has its own message, QOS_POLICY_POLICER_RESOURCE_FULL.
inline constexpr Mox::LogHandle QOS_POLICY_HW_RESOURCE_FULL{
    "QOS_POLICY_HW_RESOURCE_FULL", Mox::Severity::error,
    "Insufficient hardware resources to program the %s policy-map %s.",
    "The switch is unable to program QoS policy-map configuration due to insufficient hardware "
    "resources.",
    "Reduce number of ACL rules in policy-map classes or reconfigure your ACLs to free some "
    "resources for policy-mapIf there is a policer in one of the classes, detaching policy-map "
    "from one of the interfaces also frees up resourcs"};

// The format is the same, word for word, as that of PDP_POLICY_HW_RESOURCE_NORMAL, and the two
// messages for full hardware match in the same way. Anything that has to tell QoS maps from PDP
// maps in the log should therefore go by the identifier and not by the text.
inline constexpr Mox::LogHandle QOS_POLICY_HW_RESOURCE_NORMAL{
    "QOS_POLICY_HW_RESOURCE_NORMAL", Mox::Severity::error,
    "Programmed %s policy-map %s in hardware.",
    "The switch was able to program entire policy-map configuration in the hardware.",
    Mox::NoActionRequired};

// The change touches traffic: the QoS ACLs are taken out before they are installed again, so
// routed ports can be without them in between. The %s names the kind of ACL that they now share
// with.
inline constexpr Mox::LogHandle VORNACL_ROUTED_PORT_QOS_ACL_SHARING_MODE_CHANGE{
    "VORNACL_ROUTED_PORT_QOS_ACL_SHARING_MODE_CHANGE", Mox::Severity::info,
    "QOS ACLs applied on routed ports now share resources with %s ACLs",
    "QOS ACLs applied on routed ports will be uninstalled and installed again",
    Mox::NoActionRequired};

// The three %s are the class map, the profile that supports the match and the profile in use, in
// that order. The last two are both profile names, so a caller that swaps them still gets a
// sentence that reads well but says the opposite.
inline constexpr Mox::LogHandle VORN_ACL_VLAN_MATCH_IGNORED{
    "VORN_ACL_VLAN_MATCH_IGNORED", Mox::Severity::info,
    "VLAN match in class map %s is supported only on the %s TCAM profile, whereas the currently "
    "configured TCAM profile is %s.",
    "Switch to qos TCAM profile to obtain VLAN match support ", Mox::NoActionRequired};

// Mirroring

inline constexpr Mox::LogHandle VORN_MIRRORING_ACL_HW_RESOURCE_FULL{
    "VORN_MIRRORING_ACL_HW_RESOURCE_FULL", Mox::Severity::error,
    "Hardware resources are insufficient to program all mirroring ACLs ",
    "The switch is unable to program all mirroring ACLs due to insufficient hardware resources.",
    "Reconfigure your mirroring ACLs to reduce the size and/or complexity of the ACL."};

// Speaks for the mirroring ACLs as a whole, as its counterpart does, so neither names one. It is
// true only once the last of them is in hardware, not as soon as one that failed before has found
// room.
inline constexpr Mox::LogHandle VORN_MIRRORING_ACL_HW_RESOURCE_NORMAL{
    "VORN_MIRRORING_ACL_HW_RESOURCE_NORMAL", Mox::Severity::error,
    "All mirroring ACLs are programmed in hardware",
    "The switch was able to program all the mirroring ACLs in the hardware.",
    Mox::NoActionRequired};

// The first three %s tell what is refused and on which port, the last two what the port already
// has. There is no priority between the features: the one that came first stays. The conflict is
// within a family, so by the explanation an IPv4 mirroring filter and a MAC tap-aggregation policy
// can share a port.
inline constexpr Mox::LogHandle VORN_MIRRORING_TAPAGG_PORT_CONFLICT{
    "VORN_MIRRORING_TAPAGG_PORT_CONFLICT", Mox::Severity::error,
    "%s %s on %s is refused: the port's %s %s uses the same key bits",
    "Mirroring filters and tap-aggregation policies of IPv4, and of MAC, select their ACLs by the "
    "same bits of a port's key-generation variable, so a port can have only one of the two "
    "features for each of these families. The one that the port had first keeps it.",
    "Remove the other feature from the port, then apply this one again."};

// Tap aggregation

inline constexpr Mox::LogHandle TAPAGG_POLICY_DENY_RULE_UNSUPPORTED{
    "TAPAGG_POLICY_DENY_RULE_UNSUPPORTED", Mox::Severity::notice,
    "Unsupported deny rule found while programming the policy map %s on %s",
    "The named policy map is programmed with no action for any associated deny rules, in place of "
    "a drop action, because the drop action is not supported on the named device.",
    "Remove deny rules specified in the named policy map."};

// System ACEs

inline constexpr Mox::LogHandle VORNACL_TTL1_CONFIG_INCONSISTENT{
    "VORNACL_TTL1_CONFIG_INCONSISTENT", Mox::Severity::warning,
    "The ttl 1 trapping configuration on petraA and arad is different.",
    "Ttl 1 trapping behavior is different between the petraA and arad linecards. Ingerss behavior "
    "will differ depending on the linecard packets ingerss on.",
    "To solve this issue, configure ttl1 trapping on petraA and arad as appropiate using [no] "
    "platform petraA ip trap ttl-1 and [no] platform arad ip trap ttl-1"};

// Ends VORNACL_TTL1_CONFIG_INCONSISTENT and has the same severity. "Consistent" says only that the
// two settings agree: trapping on both and trapping on neither fit it equally, so the message does
// not tell whether ttl 1 packets are trapped.
inline constexpr Mox::LogHandle VORNACL_TTL1_CONFIG_CONSISTENT{
    "VORNACL_TTL1_CONFIG_CONSISTENT", Mox::Severity::warning,
    "The ttl1 trapping configuration on petraA and arad is now consistent",
    "Ttl 1 trapping behavior is no longer different", Mox::NoActionRequired};

// The action has two steps because freed space alone is not said to bring the entry in: the
// address has to be configured again. No counterpart here reports that the entry was installed
// later.
inline constexpr Mox::LogHandle VORNACL_VXLAN_PEMB_MAC_SNOOP_ACL_RESOURCE_FULL{
    "VORNACL_VXLAN_PEMB_MAC_SNOOP_ACL_RESOURCE_FULL", Mox::Severity::error,
    "Hardware resources are insufficient to program the VXLAN virtual MAC snoop entry",
    "The TCAM has no room for the entry that copies packets from the virtual router's MAC address "
    "to the CPU.",
    "Free TCAM space, then configure the virtual MAC address again."};

// The effect is easy to overlook: loop protection is configured, yet it detects nothing, since its
// frames are not trapped. As with the MAC snoop entry, the action asks for a new trigger, off and
// on, after space has been freed.
inline constexpr Mox::LogHandle VORNACL_LOOP_PROTECT_HW_RESOURCE_FULL{
    "VORNACL_LOOP_PROTECT_HW_RESOURCE_FULL", Mox::Severity::error,
    "Hardware resources are insufficient to program QuorvaLoopProtectFeature entry",
    "The TCAM has no room for the entry that traps loop-protection frames, so loops go unnoticed.",
    "Free TCAM space, then switch loop protection off and on."};

}  // namespace Hardware::Vorn::AradAcl
