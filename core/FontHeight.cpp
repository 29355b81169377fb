#include "core/FontHeight.h"

#include "core/Settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

// The font height rules stand apart from the settings file, so that a view that zooms links
// without the keyring the settings read.
namespace {

int roundHalfAway(double v)
{
    return int(std::lround(v));
}

} // namespace

int FontHeightFromSize(int size, int pixelsPerInch)
{
    return -roundHalfAway(double(size) * pixelsPerInch / 72.0);
}

int FontSizeFromHeight(int height, int pixelsPerInch)
{
    return -roundHalfAway(double(height) * 72.0 / pixelsPerInch);
}

int FontHeightOfSize(int size, int pixelsPerInch)
{
    return FontHeightFromSize(size, pixelsPerInch) / 2 * 2;
}

int FontHeightRead(int size, int pixelsPerInch)
{
    const int height = FontHeightOfSize(size, pixelsPerInch);
    if (height == 0)
        return FontHeightOfSize(Settings::DesignFontSize, pixelsPerInch);
    return height;
}

int FontPixelSize(int height)
{
    return std::max(2, std::abs(height));
}

int FontHeightShown(int pixelSize, int keptHeight)
{
    return FontPixelSize(keptHeight) == pixelSize ? keptHeight : -pixelSize;
}

int FontSizeToWrite(int height, int pixelsPerInch)
{
    const int nearest = FontSizeFromHeight(height, pixelsPerInch);
    int best = nearest;
    int bestDistance = INT_MAX;
    // The exact conversion almost always reads back; rounding at high pixel densities may need a
    // neighbour, and 0 would read back as the design font.
    for (const int size : { nearest, nearest - 1, nearest + 1, nearest - 2, nearest + 2 }) {
        if (size == 0)
            continue;
        const int distance = std::abs(FontHeightRead(size, pixelsPerInch) - height);
        if (distance < bestDistance) {
            best = size;
            bestDistance = distance;
        }
    }
    return best;
}

int FontHeightZoomed(int height, bool larger, int pixelsPerInch)
{
    // Heights are negative: a larger font has the lower height. A size so small that it reads as
    // the design font is no step down.
    const int step = larger ? 1 : -1;
    for (int size = FontSizeFromHeight(height, pixelsPerInch) + step;
         size >= 1 && size <= Settings::MaxFontSize; size += step) {
        const int next = FontHeightRead(size, pixelsPerInch);
        if (larger ? next < height : next > height)
            return next;
    }
    return height;
}
