// A chip that arrives while the agent runs, back or new, decides every packet as a switch does that
// is set up at once with the same configuration and starts cold: for each setting of each feature,
// whatever differs from the defaults. Each setting is made on chips of all families, and each chip
// in turn leaves and comes back.

#include "system/FreshSwitch.h"

namespace {

/// One lookup: in by `in`, and out by `out` unless it is empty.
struct Look {
  // The interface that the packet enters by: a port, a VLAN such as Vlan10 or a sub-interface such
  // as Ethernet13.10. It has no default, so a lookup on the way out alone has to write the empty
  // string here.
  const char* in;
  // JSON text that stays unparsed until `probes` turns it into a probe. The same text can
  // therefore stand in a constexpr constant and serve several settings, as `ttlExpiredMulticast`
  // does.
  const char* packet;
  // Rows that look at a packet on its way in alone leave this out. The port filter rows fill both
  // interfaces, since they follow a packet from one port to another, such as in by Ethernet16 and
  // out by Ethernet19.
  const char* out = "";
};

/// A configuration with the packets that show what it does.
struct Setting {
  // Goes through `settingName` into the test's name, so two settings must still differ once
  // punctuation and spaces are gone: gtest stops on a duplicate parameter name.
  const char* name;
  // Sent one by one in this order, so a request that refers to an ACL, a class, a policy or a port
  // channel follows the one that defines it. The request that creates the switch is not among
  // them.
  std::vector<const char*> requests;
  // Looked up after the common packets, which every setting gets anyway. The list may be empty, as
  // for the system ACEs, and the setting is then judged by the 3 × 21 = 63 common lookups alone.
  std::vector<Look> probes;
  /// The first request, by default `threeChips`.
  const char* switchRequest = nullptr;
  /// An environment switch that is on throughout.
  const char* environment = nullptr;
};

/// A chip of each family; chip n has the ports from Ethernet(8n + 1) on.
constexpr const char* threeChips =
    R"({"op":"switch","chips":[{"family":"jericho","ports":8},{"family":"arad","ports":8},
        {"family":"qumranAx","ports":8}]})";

/// Packets that every setting is judged by too, in by a port of each chip: the control plane's,
/// tunnels', and plain traffic of each family.
constexpr const char* commonPackets[] = {
    R"({"dst":"10.0.0.5","proto":6,"dstPort":80})",
    R"({"dst":"10.0.0.5","proto":6,"dstPort":22,"routed":true})",
    R"({"dst":"10.0.0.5","proto":17,"dstPort":53})",
    R"({"src":"2001:db8:1::1","dst":"2001:db8::5","proto":6,"dstPort":80})",
    R"({"etherType":"0x806"})",
    R"({"dstMac":"01:80:c2:00:00:0e"})",
    R"({"dst":"10.0.0.1","proto":6,"dstPort":179,"routed":true,"destination":"receive"})",
    R"({"dst":"10.0.0.1","proto":6,"dstPort":22,"routed":true,"destination":"receive"})",
    R"({"dst":"2001:db8::1","proto":6,"dstPort":22,"routed":true,"destination":"receive"})",
    R"({"dst":"192.0.2.9","ttl":1,"routed":true})",
    R"({"dst":"192.0.2.9","routed":true,"ipOptions":true})",
    R"({"dst":"224.0.0.5","proto":89})",
    R"({"dst":"224.0.0.1","proto":17})",
    R"({"dst":"ff02::5","proto":89})",
    R"({"dst":"239.1.1.1","proto":2})",
    R"({"dst":"10.0.0.1","proto":17,"dstPort":3784,"ttl":255,"destination":"receive"})",
    R"({"dst":"10.0.0.1","proto":17,"dstPort":6784,"ttl":255})",
    R"({"dst":"10.0.0.1","proto":17,"dstPort":4789,"vxlan":{}})",
    R"({"dst":"10.0.0.1","proto":17,"dstPort":4789,"vxlan":{"vtepKnown":false}})",
    R"({"mplsLabel":16,"dst":"10.0.0.5","proto":6,"dstPort":80})",
    R"({"srcMac":"02:00:00:00:bb:01","dstMac":"ff:ff:ff:ff:ff:ff","etherType":"0x88b7"})",
};
// The first port of each chip, by the rule 8n + 1: 1 for chip 0, 9 for chip 1 and 17 for chip 2. A
// setting with a switch request of its own has to keep these ports, because the common packets
// enter by them whatever the switch looks like.
constexpr const char* commonPorts[] = {"Ethernet1", "Ethernet9", "Ethernet17"};

/// A routed multicast copy on its way out whose TTL has run out: the egress action profile that
/// marks it so.
constexpr const char* ttlExpiredMulticast =
    R"({"dst":"239.1.1.1","routed":true,"multicast":true,"given":{"egressActionProfile":11}})";

// Fields are filled by position, so the last row, which needs only the environment switch, still
// writes `nullptr` for the switch request before it. A setting tests most when it binds on ports
// of several chips, such as Ethernet3, Ethernet11 and Ethernet19 for chips 0, 1 and 2, so that
// whichever chip leaves has something to regain. A new row also needs probes that hit what it
// configures: if neither they nor the common packets touch it, a chip that comes back without the
// setting still passes.
const std::vector<Setting> settings = {
    {"port, egress, VLAN, router and sub-interface ACLs",
     {R"({"op":"acl","type":"ipv4","name":"edge","counters":true,"rules":[
           {"action":"deny","src":"192.0.2.0/24"},
           {"action":"permit","proto":6,"dstPort":[8000,8080]}]})",
      R"({"op":"acl","type":"ipv6","name":"six","rules":[{"action":"permit","proto":17,"dstPort":53}]})",
      R"({"op":"acl","type":"mac","name":"arp","rules":[{"action":"permit","etherType":"0x806"}]})",
      R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","acl":"edge"})",
      R"({"op":"bind","intf":"Ethernet9","type":"ipv4","dir":"in","acl":"edge"})",
      R"({"op":"bind","intf":"Ethernet17","type":"ipv6","dir":"in","acl":"six"})",
      R"({"op":"bind","intf":"Ethernet2","type":"mac","dir":"in","acl":"arp"})",
      R"({"op":"bind","intf":"Ethernet12","type":"ipv4","dir":"out","acl":"edge"})",
      R"({"op":"vlan","id":10,"members":["Ethernet3","Ethernet11","Ethernet19"]})",
      R"({"op":"bind","intf":"Vlan10","type":"ipv4","dir":"in","acl":"edge"})",
      R"({"op":"bind","intf":"Vlan10","type":"ipv6","dir":"out","acl":"six"})",
      R"({"op":"routedPort","intf":"Ethernet4","routed":true})",
      R"({"op":"bind","intf":"Ethernet4","type":"ipv4","dir":"in","acl":"edge"})",
      R"({"op":"subIntf","intf":"Ethernet13.10"})",
      R"({"op":"bind","intf":"Ethernet13.10","type":"ipv4","dir":"in","acl":"edge"})"},
     {{"Ethernet2", R"({"etherType":"0x800"})"},
      {"Ethernet17", R"({"dst":"2001:db8::5","proto":17,"dstPort":53})"},
      {"Ethernet1", R"({"dst":"10.0.0.5","proto":6,"dstPort":8001})"},
      {"Ethernet9", R"({"src":"192.0.2.9","dst":"10.0.0.5","proto":6,"dstPort":8001})"},
      {"", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})", "Ethernet12"},
      {"Vlan10", R"({"dst":"10.0.0.5","proto":6,"dstPort":8001})"},
      {"Ethernet11", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})"},
      {"Ethernet19", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})"},
      {"", R"({"dst":"2001:db8::5","proto":6,"dstPort":22})", "Vlan10"},
      {"Ethernet4", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})"},
      {"Ethernet13.10", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})"}}},
    {"egress ACLs that are not shared",
     {R"({"op":"aclOptions","egressIpv4Sharing":false,"egressIpv6Sharing":false})",
      R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
      R"({"op":"acl","type":"ipv6","name":"web6","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
      R"({"op":"bind","intf":"Ethernet2","type":"ipv4","dir":"out","acl":"web"})",
      R"({"op":"bind","intf":"Ethernet10","type":"ipv4","dir":"out","acl":"web"})",
      R"({"op":"bind","intf":"Ethernet18","type":"ipv6","dir":"out","acl":"web6"})"},
     {{"", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})", "Ethernet2"},
      {"", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})", "Ethernet10"},
      {"", R"({"dst":"2001:db8::5","proto":6,"dstPort":22})", "Ethernet18"},
      {"", R"({"dst":"2001:db8::5","proto":6,"dstPort":80})", "Ethernet18"}}},
    {"the MLAG peer link kept out of ACLs",
     {R"({"op":"aclOptions","excludeMlagPeerLink":true})",
      R"({"op":"portChannel","intf":"Port-Channel10","members":["Ethernet8","Ethernet16"]})",
      R"({"op":"peerLink","intf":"Port-Channel10"})",
      R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
      R"({"op":"vlan","id":10,"members":["Port-Channel10","Ethernet3","Ethernet11"]})",
      R"({"op":"bind","intf":"Vlan10","type":"ipv4","dir":"in","acl":"web"})"},
     {{"Ethernet8", R"({"dst":"10.0.0.5","proto":6,"dstPort":22,"vlan":10})"},
      {"Ethernet16", R"({"dst":"10.0.0.5","proto":6,"dstPort":22,"vlan":10})"},
      {"Ethernet11", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})"}}},
    {"QoS maps and policers",
     {R"({"op":"acl","type":"ipv4","name":"rtp","rules":[{"action":"permit","proto":17,"dstPort":[16384,32767]}]})",
      R"({"op":"acl","type":"ipv6","name":"backup","rules":[{"action":"permit","dst":"2001:db8:b::/48"}]})",
      R"({"op":"qosPolicy","name":"edge","classes":[
           {"name":"voice","type":"ipv4","acl":"rtp","dscp":46,"trafficClass":5,
            "police":{"rate":1000,"burst":8192,"peakRate":2000,"peakBurst":16384}},
           {"name":"bulk","type":"ipv6","acl":"backup","dscp":8,"trafficClass":0}],
          "default":{"dscp":0}})",
      R"({"op":"qosOptions","routedPortSharing":true})",
      R"({"op":"qosBind","intf":"Ethernet1","policy":"edge"})",
      R"({"op":"qosBind","intf":"Ethernet9","policy":"edge"})",
      R"({"op":"routedPort","intf":"Ethernet17","routed":true})",
      R"({"op":"qosBind","intf":"Ethernet17","policy":"edge"})",
      R"({"op":"vlan","id":10,"members":["Ethernet10","Ethernet18"]})",
      R"({"op":"qosBind","intf":"Vlan10","policy":"edge"})",
      R"({"op":"stormControl","police":{"rate":1000,"burst":10000}})"},
     {{"Ethernet1", R"({"dst":"10.0.0.5","proto":17,"dstPort":20000})"},
      {"Ethernet9", R"({"dst":"10.0.0.5","proto":17,"dstPort":20000})"},
      {"Ethernet17", R"({"dst":"2001:db8:b::1","proto":6,"dstPort":80})"},
      {"Ethernet10", R"({"dst":"10.0.0.5","proto":17,"dstPort":20000})"},
      {"Ethernet18", R"({"dst":"2001:db8:b::1","proto":6,"dstPort":80})"},
      {"Ethernet18", R"({"dst":"10.0.0.9","dstMac":"02:00:00:00:99:99"})"}}},
    {"QoS maps under the qos profile",
     {R"({"op":"tcamProfile","name":"qos"})",
      R"({"op":"acl","type":"ipv4","name":"rtp","rules":[{"action":"permit","proto":17,"dstPort":[16384,32767]}]})",
      R"({"op":"qosPolicy","name":"edge","classes":[
           {"name":"voice","type":"ipv4","acl":"rtp","dscp":46,"trafficClass":5},
           {"name":"ten","vlan":10,"dscp":10}]})",
      R"({"op":"qosBind","intf":"Ethernet1","policy":"edge"})",
      R"({"op":"qosBind","intf":"Ethernet9","policy":"edge"})",
      R"({"op":"qosBind","intf":"Ethernet17","policy":"edge"})"},
     {{"Ethernet9", R"({"dst":"10.0.0.5","proto":17,"dstPort":20000})"},
      {"Ethernet9", R"({"dst":"10.0.0.5","vlan":10})"},
      {"Ethernet17", R"({"dst":"10.0.0.5","vlan":10})"}}},
    {"the control-plane policy",
     {R"({"op":"pdpPolicy","name":"standard","classes":"default"})",
      R"({"op":"pdpPolicy","name":"customer","classes":[
           {"builtIn":"bgp","police":{"rate":5000,"burst":65536}},
           {"builtIn":"arp","police":{"rate":500,"burst":8192}},
           {"builtIn":"selfIp","police":{"rate":100,"burst":4096}}],
          "default":{"police":{"rate":200,"burst":4096}}})",
      R"({"op":"pdpBind","intf":"Ethernet1","policy":"standard"})",
      R"({"op":"pdpBind","intf":"Ethernet9","policy":"customer"})",
      R"({"op":"pdpBind","intf":"Ethernet17","policy":"customer"})"},
     {{"Ethernet2", R"({"etherType":"0x806"})"}},
     R"({"op":"switch","pdp":true,"chips":[{"family":"jericho","ports":8},
         {"family":"arad","ports":8},{"family":"qumranAx","ports":8}]})"},
    {"PBR",
     {R"({"op":"routedPort","intf":"Ethernet1","routed":true})",
      R"({"op":"routedPort","intf":"Ethernet17","routed":true})",
      R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet9"]})",
      R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
      R"({"op":"nexthop","address":"192.0.2.2","fec":null})",
      R"({"op":"nexthopGroup","name":"uplinks","fec":200})",
      R"({"op":"pbrOptions","dropUnresolved":true,"dropUnsupportedOn":["Arad1"]})",
      R"({"op":"pbrClass","name":"web","match":[{"type":"ipv4","rules":[{"action":"permit","proto":6,"dstPort":80}]},
           {"type":"ipv6","rules":[{"action":"permit","proto":6,"dstPort":80}]}]})",
      R"({"op":"pbrClass","name":"lab","match":[{"type":"ipv4","rules":[{"action":"permit","dst":"10.66.0.0/16"}]}]})",
      R"({"op":"pbrClass","name":"dns","match":[{"type":"ipv4","rules":[{"action":"permit","proto":17,"dstPort":53}]}]})",
      R"({"op":"pbrClass","name":"labelled","match":[{"type":"mpls"}]})",
      R"({"op":"pbrPolicy","name":"edge","classes":[
           {"class":"web","nexthop":"192.0.2.1"},
           {"class":"lab","drop":true},
           {"class":"dns","nexthop":"192.0.2.2"},
           {"class":"labelled","nexthopGroup":"uplinks"}]})",
      R"({"op":"pbrBind","intf":"Ethernet1","policy":"edge"})",
      R"({"op":"pbrBind","intf":"Ethernet17","policy":"edge"})",
      R"({"op":"pbrBind","intf":"Vlan10","policy":"edge"})"},
     {{"Ethernet1", R"({"dst":"10.66.1.1","routed":true})"},
      {"Ethernet9", R"({"dst":"10.66.1.1","routed":true})"},
      {"Ethernet17", R"({"dst":"10.66.1.1","routed":true})"},
      {"Ethernet9", R"({"dst":"10.0.0.5","proto":6,"dstPort":80,"routed":true})"},
      {"Ethernet9", R"({"dst":"10.0.0.5","proto":17,"dstPort":53,"routed":true})"},
      {"Ethernet17", R"({"dst":"10.0.0.5","proto":17,"dstPort":53,"routed":true})"},
      {"Ethernet17", R"({"dst":"2001:db8::5","proto":6,"dstPort":80,"routed":true})"},
      {"Ethernet9", R"({"mplsLabel":1000})"}}},
    {"BGP left to PBR",
     {R"({"op":"systemAces","bgpPbrRedirect":true})",
      R"({"op":"routedPort","intf":"Ethernet9","routed":true})",
      R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
      R"({"op":"pbrClass","name":"bgp","match":[{"type":"ipv4","rules":[{"action":"permit","proto":6,"dstPort":179}]}]})",
      R"({"op":"pbrPolicy","name":"edge","classes":[{"class":"bgp","nexthop":"192.0.2.1"}]})",
      R"({"op":"pbrBind","intf":"Ethernet9","policy":"edge"})"},
     {}},
    {"mirroring sessions and their policers",
     {R"({"op":"acl","type":"ipv4","name":"web","rules":[
           {"action":"deny","src":"10.9.0.0/16"},{"action":"permit","proto":6,"dstPort":{"eq":[80,443]}}]})",
      R"({"op":"acl","type":"ipv4","name":"marked","rules":[
           {"action":"permit","proto":17,"payload":[{"offset":2,"pattern":"0xfeedface"}]}]})",
      // In the order of their names, in which a start numbers them.
      R"({"op":"mirrorSession","name":"all","destination":"Ethernet7","sources":[{"intf":"Ethernet18"}]})",
      R"({"op":"mirrorSession","name":"probe","destination":"Ethernet8","rateLimit":10000000,"sources":[
           {"intf":"Ethernet1","type":"ipv4","acl":"web","priority":10},
           {"intf":"Ethernet9","type":"ipv4","acl":"web","priority":10},
           {"intf":"Ethernet17","type":"ipv4","acl":"web","priority":10}]})",
      R"({"op":"mirrorSession","name":"remote","gre":{"src":"192.0.2.1","dst":"192.0.2.9"},"rateLimit":5000000,
          "sources":[{"intf":"Ethernet1","type":"ipv4","acl":"marked","priority":20},
                     {"intf":"Ethernet10","type":"ipv4","acl":"marked","priority":20}]})"},
     {{"Ethernet1", R"({"src":"10.1.0.1","dst":"10.0.0.5","proto":6,"dstPort":443})"},
      {"Ethernet9", R"({"src":"10.9.0.1","dst":"10.0.0.5","proto":6,"dstPort":443})"},
      {"Ethernet1", R"({"src":"10.1.0.1","dst":"10.0.0.5","proto":17,"payload":"feedface"})"},
      {"Ethernet10", R"({"src":"10.1.0.1","dst":"10.0.0.5","proto":17,"payload":"feedface"})"},
      {"Ethernet10", R"({"src":"10.1.0.1","dst":"10.0.0.5","proto":17,"payload":"00000000"})"},
      {"Ethernet18", R"({"dst":"10.0.0.5"})"}}},
    {"tap aggregation with truncation, identity tags and tool ports",
     {R"({"op":"toolGroup","name":"ids","multicastId":100,"mplsMulticastId":101,"snoopProfile":2,
          "ports":[{"intf":"Ethernet10","multicastId":300,"snoopProfile":3}]})",
      R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
      R"({"op":"tapAggClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})",
      R"({"op":"tapAggClass","name":"ssh","match":[{"type":"ipv4","rules":[{"action":"permit","proto":6,"dstPort":22}]}]})",
      R"({"op":"tapAggPolicy","name":"taps","classes":[{"class":"web","toolGroup":"ids","idTag":42},
           {"class":"ssh","idTag":7}]})",
      R"({"op":"tapPort","intf":"Ethernet2","truncate":true})",
      R"({"op":"tapPort","intf":"Ethernet18","truncate":true})",
      R"({"op":"tapAggBind","intf":"Ethernet1","policy":"taps"})",
      R"({"op":"tapAggBind","intf":"Ethernet2","policy":"taps"})",
      R"({"op":"tapAggBind","intf":"Ethernet9","policy":"taps"})",
      R"({"op":"tapAggBind","intf":"Ethernet10","policy":"taps"})",
      R"({"op":"tapAggBind","intf":"Ethernet17","policy":"taps"})",
      R"({"op":"tapAggBind","intf":"Ethernet18","policy":"taps"})"},
     {{"Ethernet2", R"({"dst":"10.0.0.5","proto":6,"dstPort":80})"},
      {"Ethernet10", R"({"dst":"10.0.0.5","proto":6,"dstPort":80})"},
      {"Ethernet10", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})"},
      {"Ethernet18", R"({"dst":"10.0.0.5","proto":6,"dstPort":80})"},
      {"Ethernet18", R"({"mplsLabel":16,"dst":"10.0.0.5","proto":6,"dstPort":80})"}}},
    {"tap aggregation on chosen chips, without deny",
     {R"({"op":"tapAggMode","mode":"mixed","faps":["Arad1"]})",
      R"({"op":"tapAggDenyAction","fap":"Jericho2","supported":false})",
      R"({"op":"toolGroup","name":"ids","multicastId":100})",
      R"({"op":"tapAggClass","name":"web","match":[{"type":"ipv4","rules":[{"action":"permit","proto":6,"dstPort":80}]}]})",
      R"({"op":"tapAggClass","name":"rest","match":[{"type":"ipv4","rules":[{"action":"deny","proto":6,"dstPort":22}]}]})",
      R"({"op":"tapAggPolicy","name":"taps","classes":[{"class":"web","toolGroup":"ids"},{"class":"rest"}]})",
      R"({"op":"tapAggBind","intf":"Ethernet9","policy":"taps"})",
      R"({"op":"tapAggBind","intf":"Ethernet17","policy":"taps"})"},
     {{"Ethernet17", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})"},
      {"", ttlExpiredMulticast, "Ethernet2"},
      {"", ttlExpiredMulticast, "Ethernet10"}}},
    {"tap aggregation on every chip",
     {R"({"op":"tapAggMode","mode":"exclusive"})",
      R"({"op":"toolGroup","name":"ids","multicastId":100})",
      R"({"op":"tapAggClass","name":"web","match":[{"type":"ipv4","rules":[{"action":"permit","proto":6,"dstPort":80}]}]})",
      R"({"op":"tapAggPolicy","name":"taps","classes":[{"class":"web","toolGroup":"ids"}]})",
      R"({"op":"tapAggBind","intf":"Ethernet9","policy":"taps"})",
      R"({"op":"controller","port":9979,"clientPort":9980,"heartbeatPort":50004})"},
     // Not frames to the switch's own MAC address: a FAP that turns to aggregating taps keeps the
     // entries that trap them, where one that starts so has none (docs/features.md).
     {{"Ethernet1",
       R"({"dst":"10.0.0.1","proto":6,"dstPort":9979,"routed":true,"destination":"receive"})"},
      {"Ethernet9",
       R"({"dst":"10.0.0.1","proto":6,"srcPort":9980,"routed":true,"destination":"receive"})"},
      {"Ethernet17",
       R"({"dst":"10.0.0.1","proto":6,"srcPort":50004,"routed":true,"destination":"receive"})"},
      {"", ttlExpiredMulticast, "Ethernet10"}}},
    {"system ACEs switched the other way",
     {R"({"op":"systemAces","linkLocalMulticast":false,"ipv6Multicast":false,"ospf":false,
          "bgp":false,"mlag":false,"greIsis":false,"bfd":false,"ipOptions":false,"cpuVsi":false,
          "ttl1":false,"igmp":true,"petraATtl1":true})"},
     {}},
    {"system ACEs of the older generation's TTL 1 alone",
     {R"({"op":"systemAces","igmp":true,"petraATtl1":false})"},
     {}},
    {"micro-BFD, the controller and routing",
     {R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet2","Ethernet10","Ethernet18"]})",
      R"({"op":"bfdPerLink","intf":"Port-Channel1","mode":"microBfd"})",
      R"({"op":"bfd","localAddress":"10.0.0.1"})",
      R"({"op":"controller","port":9979,"clientPort":9980,"heartbeatPort":50004})",
      R"({"op":"routing","ipv4":false})"},
     {{"Ethernet10", R"({"dst":"10.0.0.1","proto":17,"dstPort":6784,"ttl":255})"},
      {"Ethernet9", R"({"dst":"10.0.0.1","proto":6,"dstPort":9979,"destination":"receiveL2"})"},
      {"Ethernet9",
       R"({"dst":"10.0.0.1","proto":6,"dstPort":9979,"routed":true,"destination":"receive"})"},
      {"Ethernet17", R"({"dst":"10.0.0.1","proto":6,"srcPort":50004,"destination":"receiveL2"})"},
      {"Ethernet17", R"({"dst":"10.0.0.1","proto":6,"srcPort":9980,"destination":"receiveL2"})"},
      {"", ttlExpiredMulticast, "Ethernet10"}}},
    {"VXLAN on another port, without learning, as a spoke",
     {R"({"op":"vxlanTunnel","udpPort":8472})",
      R"({"op":"vxlan","remoteMacLearning":false,"orientation":"spoke"})"},
     {{"Ethernet1", R"({"dst":"10.0.0.1","proto":17,"dstPort":8472,"vxlan":{}})"},
      {"Ethernet9", R"({"dst":"10.0.0.1","proto":17,"dstPort":8472,"vxlan":{"vtepKnown":false}})"},
      {"Ethernet17", R"({"dst":"10.0.0.1","proto":17,"dstPort":8472,"vxlan":{"vniKnown":false}})"},
      {"Ethernet17",
       R"({"dst":"10.0.0.1","proto":17,"dstPort":8472,"vxlan":{"vtepKnown":false}})"}}},
    {"VXLAN routing and the virtual router's MAC",
     {R"({"op":"tcamProfile","vxlanRouting":true})", R"({"op":"vxlanTunnel","udpPort":8472})",
      R"({"op":"virtualRouter","mac":"02:00:00:00:aa:01"})"},
     {{"Ethernet9",
       R"({"dst":"10.0.0.1","proto":17,"dstPort":8472,"vxlan":{"etherType":"0x0806"}})"},
      {"Ethernet1", R"({"srcMac":"02:00:00:00:aa:01","etherType":"0x0806"})"},
      {"Ethernet9", R"({"srcMac":"02:00:00:00:aa:01","etherType":"0x0806"})"},
      {"Ethernet17", R"({"srcMac":"02:00:00:00:aa:01","etherType":"0x0806"})"}}},
    {"MPLS over GRE",
     {R"({"op":"tcamProfile","mplsOverGre":true})",
      R"({"op":"vxlan","mplsOverGre":true,"remoteMacLearning":false})"},
     {{"Ethernet9", R"({"dst":"10.0.0.1","proto":47,"mplsLabel":100})"},
      {"Ethernet17", R"({"dst":"10.0.0.1","proto":47,"mplsLabel":100})"}}},
    {"loop protection",
     {R"({"op":"loopProtect","srcMac":"02:00:00:00:bb:01"})",
      R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
      R"({"op":"bind","intf":"Ethernet9","type":"ipv4","dir":"in","acl":"web"})"},
     {{"Ethernet10",
       R"({"srcMac":"02:00:00:00:bb:01","dstMac":"ff:ff:ff:ff:ff:ff","etherType":"0x88b7"})"}}},
    {"port filters",
     {R"({"op":"uniLink","intf":"Ethernet2","enabled":true})",
      R"({"op":"uniLink","intf":"Ethernet10","enabled":true})",
      R"({"op":"mtu","intf":"Ethernet4","mtu":1500})",
      R"({"op":"mtu","intf":"Ethernet12","mtu":9000})",
      R"({"op":"mtu","intf":"Ethernet20","mtu":1500})",
      R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet3","Ethernet11","Ethernet19"]})",
      R"({"op":"portChannel","intf":"Port-Channel10","members":["Ethernet8","Ethernet16"]})",
      R"({"op":"peerLink","intf":"Port-Channel10"})",
      R"({"op":"mlagIntf","intf":"Port-Channel1","enabled":true})",
      R"({"op":"mlagIntf","intf":"Ethernet21","enabled":true})"},
     {{"Ethernet2", R"({"dst":"10.0.0.5"})", "Ethernet2"},
      {"Ethernet10", R"({"dst":"10.0.0.5"})", "Ethernet10"},
      {"Ethernet1", R"({"dst":"10.0.0.5","routed":true,"ipLen":9000})", "Ethernet4"},
      {"Ethernet1", R"({"dst":"10.0.0.5","routed":true,"ipLen":9000})", "Ethernet12"},
      {"Ethernet1", R"({"dst":"10.0.0.5","routed":true,"ipLen":9000})", "Ethernet20"},
      {"Ethernet1", R"({"dst":"239.1.1.1","routed":true,"multicast":true,"ipLen":9000})",
       "Ethernet20"},
      {"Ethernet8", R"({"dst":"10.0.0.5"})", "Ethernet11"},
      {"Ethernet16", R"({"dst":"10.0.0.5"})", "Ethernet19"},
      {"Ethernet16", R"({"dst":"10.0.0.5"})", "Ethernet3"},
      {"Ethernet16", R"({"dst":"10.0.0.5"})", "Ethernet21"},
      {"Ethernet1", R"({"dst":"10.0.0.5"})", "Ethernet19"}}},
    {"router ACLs on every chip, members or not",
     {R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
      R"({"op":"vlan","id":10,"members":["Ethernet1"]})",
      R"({"op":"bind","intf":"Vlan10","type":"ipv4","dir":"in","acl":"web"})"},
     {{"Vlan10", R"({"dst":"10.0.0.5","proto":6,"dstPort":22})"}},
     nullptr,
     "VORNACL_IGNORE_VLANFAPMEMBERSHIP"},
};

// Compares two switches: the one under test, whose chips leave and arrive, and a fresh one that
// `coldStart` builds from the configuration which `History` hands back. Both answer the same list
// from `probes`, and `expectAsCold` matches the answers by position. A test makes its `History`
// before the switch's request, then calls `configure` and moves chips with `chipIs`. The expected
// decisions are written down nowhere: the cold switch is the reference.
class ChipArrivalTest : public SwitchTest, public testing::WithParamInterface<Setting> {
 protected:
  // gtest runs this before the body of the test, so the variable is set before the switch's
  // request is made and before each later restart. A setting that names no variable leaves the
  // environment as it is.
  void SetUp() override {
    if (GetParam().environment) environmentIs(GetParam().environment, "1");
  }

  /// The packets that the setting is judged by.
  static std::vector<Probe> probes(const Setting& setting) {
    // The order of this list matters, since `expectAsCold` pairs the answer at index i with the
    // probe at index i. The common lookups come first and the setting's own follow: the first
    // setting has 11, which makes 63 + 11 = 74.
    std::vector<Probe> all;
    // Goes port by port, so indexes 0 to 20 enter by Ethernet1, 21 to 41 by Ethernet9 and 42 to 62
    // by Ethernet17.
    for (const char* port : commonPorts) {
      for (const char* packet : commonPackets) {
        // `out` is not given and keeps its default, so these probes name only the port that the
        // packet enters by.
        all.push_back({.in = port, .packet = Json::parse(packet)});
      }
    }
    for (const Look& look : setting.probes) {
      // An empty `in` or `out` is handed on as it stands; the row alone decides which side of the
      // switch is looked at.
      all.push_back({.in = look.in, .out = look.out, .packet = Json::parse(look.packet)});
    }
    return all;
  }

  // A setting brings its own request to create the switch with another option, as the
  // control-plane policy does with `pdp`. Such a request needs a `chips` list, which `chips`
  // counts, and enough ports for all that the setting and the common packets name.
  static Json switchRequest(const Setting& setting) {
    return Json::parse(setting.switchRequest ? setting.switchRequest : threeChips);
  }

  // Counted from the request and not fixed at three, so the loops over the chips follow a setting
  // that brings another number of them.
  static size_t chips(const Setting& setting) { return switchRequest(setting)["chips"].size(); }

  // Puts a chip in or takes it out. `index` is its place in the request's `chips` list, from 0, so
  // with `threeChips` index 1 is the arad chip with Ethernet9 to Ethernet16. No configuration is
  // withdrawn here: what was requested for the chip's ports stays requested, and the chip has to
  // pick it up when it arrives.
  void chipIs(size_t index, bool present) {
    must({{"op", "chip"}, {"index", index}, {"present", present}});
  }

  /// Makes the setting's requests; the switch's own, which comes first, is made apart.
  void configure(const Setting& setting) {
    // Keeps the order of the list, since later requests name what earlier ones define. One test
    // calls this while a chip is out, so a request may name ports whose chip is not there, and has
    // to be accepted all the same.
    for (const char* request : setting.requests) must(Json::parse(request));
  }

  /// A switch set up at once with the present configuration, cold, and its answers.
  FreshStart coldStart(const History& history, const std::vector<Probe>& probes) {
    // The fresh switch gets the configuration that the history returns and the probes to answer,
    // and none of the comings and goings that led there. Call this once the configuration is
    // complete and all chips are in, because whatever is set later is missing from the reference.
    FreshStart fresh = startAfresh(*this, history.presentConfiguration(), probes);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return one. If answers are missing after an error, the size check in
    // `expectAsCold` catches it.
    EXPECT_EQ(fresh.error, "");
    // A refused request leaves the fresh switch with less configuration than the running one, and
    // later differences could then come from that and not from a chip. Reporting each refusal with
    // its error tells the two apart.
    for (const auto& [request, error] : fresh.refusals) {
      ADD_FAILURE() << "a fresh switch refuses " << request << ": " << error;
    }
    return fresh;
  }

  /// Fails the test, naming the probe and both answers, unless this switch answers every probe as
  /// the fresh one did; then has `verify` pass.
  void expectAsCold(const FreshStart& cold, const std::vector<Probe>& probes,
                    const std::string& when) {
    // The loop reads `cold.answers[i]` for every probe, so a shorter list would be read past its
    // end. ASSERT leaves this function only, not the test that called it: the caller goes on with
    // its next step, and `verify` is skipped for this call.
    ASSERT_EQ(cold.answers.size(), probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
      // Only the switch under test is asked here, and anew at each call, since chips have moved in
      // between. The fresh one answered when it was started.
      const Json answer = answerOf(probeRequest(probes[i].request()));
      if (differences(answer, cold.answers[i], {}).empty()) continue;
      // Does not stop the loop, so one run shows every probe that differs. `when` names the step,
      // such as "chip 1 returned after a warm start", because the same probe is compared again at
      // each step.
      ADD_FAILURE() << when << ", " << probes[i].request() << "\ngives " << answer
                    << "\nbut a cold start " << cold.answers[i];
    }
    // Runs even if some probes differed, so that both kinds of failure show in the same run.
    verify();
  }
};

// A chip that leaves and comes back, while the agent runs or with a warm start between, ends with
// what a cold start of the same configuration gives it.
TEST_P(ChipArrivalTest, AReturningChipDecidesAsAColdStartWould) {
  const Setting& setting = GetParam();
  // Built once and used for the cold start as well as for each comparison, which keeps the two
  // lists of answers in step.
  const std::vector<Probe> all = probes(setting);
  // Made before the switch's request, because the cold switch is built from what the history
  // returns and needs that request too.
  History history(*this);
  must(switchRequest(setting));
  configure(setting);
  // One cold start serves the whole test: a chip that leaves and comes back changes no
  // configuration, so the reference holds for every step of the loop.
  const FreshStart cold = coldStart(history, all);
  // Checks before any chip moves. Differences that come from configuring a running agent thus show
  // under their own label and are not first seen as the doing of a returned chip.
  expectAsCold(cold, all, "configured while running");

  // The switch is not set up anew between chips, so effects add up: when chip 1 first leaves, chip
  // 0 has already been out twice and the agent has restarted once. With three chips this makes 1 +
  // 3 × 2 = 7 comparisons.
  for (size_t index = 0; index < chips(setting); ++index) {
    // The agent runs through both steps, so it has to deal with the departure and the return using
    // the state that it still holds in memory.
    chipIs(index, false);
    chipIs(index, true);
    expectAsCold(cold, all, Mox::concat("chip ", index, " returned"));

    chipIs(index, false);
    // Restarted while the chip is out, so the new agent starts without it and meets it only
    // afterwards. A restart after the return would test a plain warm start instead, with all chips
    // in place.
    restart();
    chipIs(index, true);
    expectAsCold(cold, all, Mox::concat("chip ", index, " returned after a warm start"));
  }
}

// A chip that the agent meets for the first time after it has been configured.
TEST_P(ChipArrivalTest, AChipFirstInsertedAfterTheConfigurationDecidesAsAColdStartWould) {
  const Setting& setting = GetParam();
  const std::vector<Probe> all = probes(setting);
  // Each chip needs a pass of its own, since an agent can meet a chip for the first time only once
  // per set-up.
  for (size_t index = 0; index < chips(setting); ++index) {
    // Drops what the previous pass left behind. Otherwise, from the second pass on, the agent
    // could still know the chip that is to be new to it.
    wipe();
    // A new history for each pass, made after the wipe, so that the cold start is built from this
    // pass's requests.
    History history(*this);
    // The agent is down while the switch is made with all its chips and one is taken out again. If
    // it ran, it could see that chip for a moment, and the later insertion would be a return,
    // which the other test covers.
    killAgent();
    must(switchRequest(setting));
    chipIs(index, false);
    // Brings the agent back up, on a switch from which the chip is already missing.
    restart();
    // Sent while the chip is out, so the agent has to remember the settings for its ports and
    // apply them on arrival.
    configure(setting);
    chipIs(index, true);
    // The cold start is taken after the insertion, so that the reference has all its chips too,
    // and before this switch is asked its first probe. It is made anew in each pass, as the
    // history is.
    expectAsCold(coldStart(history, all), all, Mox::concat("chip ", index, " inserted"));
  }
}

/// The setting's name in upper camel case.
std::string settingName(const testing::TestParamInfo<Setting>& info) {
  // gtest takes only letters, digits and underscores in a parameter's name, so everything else is
  // dropped and starts a new word. "QoS maps and policers" becomes "QoSMapsAndPolicers", and "the
  // control-plane policy" becomes "TheControlPlanePolicy".
  std::string name;
  // Set when the next letter begins a word. It starts as true so that the first letter of the name
  // is raised as well.
  bool upper = true;
  for (const char c : std::string_view(info.param.name)) {
    // The cast is needed because `std::isalnum` is undefined for negative values, which a plain
    // char outside ASCII can have.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      // Only sets a flag, so separators in a row, such as a comma and a space, count as one. An
      // apostrophe separates too: "generation's" gives "GenerationS".
      upper = true;
      continue;
    }
    // Letters within a word keep their case, so "ACLs" stays as it is. A digit at the start of a
    // word is unchanged by `std::toupper` but still uses up the flag.
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// Runs each test of the suite once per setting, under names such as
// "Settings/ChipArrivalTest.AReturningChipDecidesAsAColdStartWould/PBR", which a gtest filter can
// pick out. A new row in `settings` is therefore covered by both tests without further code.
INSTANTIATE_TEST_SUITE_P(Settings, ChipArrivalTest, testing::ValuesIn(settings), settingName);

}  // namespace
