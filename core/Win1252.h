#pragma once
// The Windows-1252 codec lives in the platform layer (the INI files read and
// write through it); this header keeps the core's include path.
#include "platform/Win1252.h"
