#pragma once

/// A switch of every feature: three chips; ACLs on a port, on a VLAN interface across the chips, on
/// a port-channel and on a sub-interface; PBR, QoS, a tap policy and a mirror session. The saved
/// states of the tests of a state directory in trouble are made of it.
inline const char* const everyFeature[] = {
    R"({"op":"switch","chips":[{"family":"jericho","ports":8},{"family":"arad","ports":8},
        {"family":"qumranAx","ports":4}]})",
    R"({"op":"acl","type":"ipv4","name":"edge","rules":[{"action":"deny","src":"192.0.2.0/24"},
        {"action":"permit"}]})",
    R"({"op":"bind","intf":"Ethernet1","type":"ipv4","dir":"in","acl":"edge"})",
    R"({"op":"vlan","id":10,"members":["Ethernet2","Ethernet9"]})",
    R"({"op":"acl","type":"ipv6","name":"v6","rules":[{"action":"deny","proto":17},
        {"action":"permit"}]})",
    R"({"op":"bind","intf":"Vlan10","type":"ipv6","dir":"in","acl":"v6"})",
    R"({"op":"portChannel","intf":"Port-Channel1","members":["Ethernet3","Ethernet12"]})",
    R"({"op":"bind","intf":"Port-Channel1","type":"ipv4","dir":"in","acl":"edge"})",
    R"({"op":"routedPort","intf":"Ethernet5","routed":true})",
    R"({"op":"subIntf","intf":"Ethernet5.100"})",
    R"({"op":"acl","type":"ipv4","name":"sub","rules":[{"action":"deny","proto":17},
        {"action":"permit"}]})",
    R"({"op":"bind","intf":"Ethernet5.100","type":"ipv4","dir":"in","acl":"sub"})",
    R"({"op":"nexthop","address":"192.0.2.1","fec":100})",
    R"({"op":"pbrClass","name":"lab","match":[{"type":"ipv4","rules":[
        {"action":"permit","dst":"10.66.0.0/16"}]}]})",
    R"({"op":"pbrPolicy","name":"route","classes":[{"class":"lab","nexthop":"192.0.2.1"}]})",
    R"({"op":"pbrBind","intf":"Ethernet5","policy":"route"})",
    R"({"op":"acl","type":"ipv4","name":"voice","rules":[{"action":"permit","proto":17}]})",
    R"({"op":"qosPolicy","name":"mark","classes":[{"name":"v","type":"ipv4","acl":"voice",
        "dscp":46}]})",
    R"({"op":"qosBind","intf":"Ethernet6","policy":"mark"})",
    R"({"op":"toolGroup","name":"ids","multicastId":100})",
    R"({"op":"acl","type":"ipv4","name":"web","rules":[{"action":"permit","proto":6,"dstPort":80}]})",
    R"({"op":"tapAggClass","name":"web","match":[{"type":"ipv4","acl":"web"}]})",
    R"({"op":"tapAggPolicy","name":"taps","classes":[{"class":"web","toolGroup":"ids"}]})",
    R"({"op":"tapAggBind","intf":"Ethernet10","policy":"taps"})",
    R"({"op":"mirrorSession","name":"m","destination":"Ethernet8","sources":[
        {"intf":"Ethernet11","type":"ipv4","acl":"web"}]})",
};
