#pragma once
// The measuring unit's input switches as the device sets them and the C tan
// delta calculation reads them: the connection of the test object and the
// position of the reference-capacitor switch.
#include <cstdint>

// Connection of the test object.
enum TConnection : uint8_t { cnUSTA, cnUSTB, cnUSTA_B, cnGSTA_B, cnGSTgA, cnGSTgB, cnGSTgA_B };

// Position of the reference-capacitor switch.
enum TCapSwitch : uint8_t { capIntern, capExtern, capCurrentBooster, capNone };
