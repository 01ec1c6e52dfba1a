#pragma once
// Identifiers of the FireWire bus and of the measuring unit, in one place for
// the drivers and the fake bus of the tests.
#include <cstdint>

// Device-interface class of the 1394 driver kit and of the host controllers.
inline constexpr const char* FWKitInterfaceClass = "{65C9EA1C-B39E-11D3-A276-0080C8945707}";
inline constexpr const char* FWHostControllerClass = "{6BDD1FC1-810F-11D0-BEC7-08002BE2092F}";

// The measuring unit's 64-bit identifier; the high half names the family.
constexpr uint32_t FW6360GuidHigh = 0x0050C263;
constexpr uint32_t FW6360GuidLow = 0x63600001;
