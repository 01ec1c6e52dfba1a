#pragma once
// The application messages and their codes live in core/KQMessages.h, beneath
// the device drivers and the engine; this name stays for the code above the
// engine that includes it.
#include "core/KQMessages.h"
