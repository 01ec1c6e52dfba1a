#pragma once
// Colour helpers of the controls: a colour scaled or lightened per channel
// (system colours resolved first).
#include "platform/Colors.h"

// Each channel times Factor, rounded (halves to even); a result outside
// 0..255 becomes 255.
TColor ScaleColor(TColor Color, double Factor);
// Each channel plus Amount, limited to 200 (also a channel brighter before).
TColor LightenColor(TColor Color, int Amount);
