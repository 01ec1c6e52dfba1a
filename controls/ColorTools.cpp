/*
 * Works on a colour one channel at a time: ColorToRGB resolves it, Channel cuts out eight bits, a
 * lambda changes them and Compose puts red back lowest, blue highest.
 */
#include "controls/ColorTools.h"

#include <algorithm>
#include <cmath>

namespace {
int Channel(TColor c, int shift) { return int((uint32_t(c) >> shift) & 0xFF); }
TColor Compose(int r, int g, int b) { return TColor(uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16); }
}  // namespace

TColor ScaleColor(TColor Color, double Factor)
{
    const TColor c = ColorToRGB(Color);
    auto scale = [Factor](int v) {
        const double r = std::nearbyint(v * Factor);  // the default rounding: halves to even
        // Negative results go to 255 as well; 100 times 0.125 is 12.5 and gives 12.
        return r < 0 || r > 255 ? 255 : int(r);
    };
    return Compose(scale(Channel(c, 0)), scale(Channel(c, 8)), scale(Channel(c, 16)));
}

TColor LightenColor(TColor Color, int Amount)
{
    const TColor c = ColorToRGB(Color);
    auto lighten = [Amount](int v) { return std::min(v + Amount, 200); };
    return Compose(lighten(Channel(c, 0)), lighten(Channel(c, 8)), lighten(Channel(c, 16)));
}
