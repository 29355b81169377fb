#pragma once

// Converts between points and pixel heights at a screen's pixels per inch, halves away from zero.
// A negative size gives a positive height: a cell height rather than a character height.
int FontHeightFromSize(int size, int pixelsPerInch);
int FontSizeFromHeight(int height, int pixelsPerInch);

// The view's font as a size read from the settings file sets it: the height made even toward
// zero, and a height of 0 (no font at all) taken as the design font of 9 points.
int FontHeightRead(int size, int pixelsPerInch);
// The size to store for a height: one that reads back to the same height.
int FontSizeToWrite(int height, int pixelsPerInch);
// One zoom step from a view's height: the height of the next whole size up (or down) that reads
// as another height; the height itself where no size a view can show is left.
int FontHeightZoomed(int height, bool larger, int pixelsPerInch);
