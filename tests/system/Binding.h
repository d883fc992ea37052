#pragma once

/// Where an ACL is bound: the interface, the ACL's type and the direction, as the host names them.
struct Binding {
  const char* intf;
  const char* type;
  const char* dir;
};
