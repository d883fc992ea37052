#pragma once

// What a header that declares entities and values needs.

#include "mox/Attributes.h"
#include "mox/Entity.h"
#include "mox/Enum.h"
#include "mox/Errors.h"
#include "mox/Format.h"
#include "mox/Loop.h"
#include "mox/Value.h"
