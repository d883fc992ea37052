#pragma once

#include "system/SwitchTest.h"

/// For a switch on which nothing is bound: no bank, number, label, range checker, request or shadow
/// record is still held.
void expectEverythingFree(SwitchTest& test);
