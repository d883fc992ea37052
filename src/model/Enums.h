#pragma once

#include "mox/Enum.h"

namespace Hardware::Vorn::AradAcl {

/// The feature that owns a request or an entry.
MOX_ENUM(AclFeature, S32, featureNone, featureAcl, featurePbr, featureQos, featurePdp,
         featureIpMirroring, featureIp6Mirroring, featureMacMirroring, featureMplsGreIp4Mirroring,
         featureMplsGreIp6Mirroring, featureTapAgg);
using enum AclFeature;

/// Whose ACL number a field of a port's key-generation variable holds.
MOX_ENUM(PortKeyGenVarType, S32, ip, ipv6, mac, ipPbr, ip6Pbr, mplsPbr, qos, qosPolicer,
         ipMirroring, ip6Mirroring, macMirroring, mplsGreIp4Mirroring, mplsGreIp6Mirroring,
         ipTapAgg, ip6TapAgg, macTapAgg, srcPortFilter, egPmfData);

/// Whether an ACL got the number under which it is shared on a FAP.
MOX_ENUM(SharingState, S32, sharingInit, sharingSucceeded, sharingFailed);
using enum SharingState;

/// The progress of an ACL's TCAM entries on one FAP, port or SVI.
MOX_ENUM(EntriesState, S32, entriesInit, entriesAllocPending, entriesAllocated, entriesAllocFailed,
         entriesInstalled, entriesInstallFailed);
using enum EntriesState;

/// What selects an ACL's entries in the TCAM key. The first and the last are bounds.
MOX_ENUM(AradAclKeyType, S32, keyTypeMin, keyTypePkgv, keyTypePolicyId, keyTypePolicyIdSvi,
         keyTypePolicyIdVsi, keyTypeMax);
using enum AradAclKeyType;

/// The chip's class of a packet's EtherType.
MOX_ENUM(ParsedEtherType, S32, parsedEtherTypeNone, parsedEtherTypeAny, parsedEtherTypeIpv4,
         parsedEtherTypeIpv6, parsedEtherTypeArp, parsedEtherTypeCfm);
using enum ParsedEtherType;

/// How the chip forwards a packet.
MOX_ENUM(FwdType, S32, fwdTypeNone, fwdTypeAny, fwdTypeBridged, fwdTypeIpv4Unicast,
         fwdTypeIpv4Multicast, fwdTypeIpv6Unicast, fwdTypeIpv6Multicast, fwdTypeMpls);
using enum FwdType;

/// The kind of a compiled rule.
MOX_ENUM(RuleType, S32, invalidRule, ipv4Rule, ipv6Rule, macRule, mplsRule, mlagRule, ttRule);

/// Which built-in VXLAN rule a control-plane rule stands for.
MOX_ENUM(PdpRuleIdentifier, S32, identifierNone, vxlanRemoteVtepLearn, vxlanRoutingInnerIpTtl0,
         vxlanRoutingInnerIpOptions, vxlanRoutingKnownArpRedirect, vxlanRoutingUnknownArpRedirect,
         vxlanRoutingPembMac);

/// The condition that made one of an ACL's rules unsupported.
MOX_ENUM(AclUnsupportedRule, S32, none, dscp);

}  // namespace Hardware::Vorn::AradAcl
