#pragma once

// Converts between points and pixel heights at a screen's pixels per inch, halves away from zero.
// A negative size gives a positive height: a cell height rather than a character height.
int FontHeightFromSize(int size, int pixelsPerInch);
int FontSizeFromHeight(int height, int pixelsPerInch);

// The one rule for the view's font size. A size in points, read or chosen, gives the pixel height
// made even toward zero.
int FontHeightOfSize(int size, int pixelsPerInch);
// As a size read from the settings file sets it: a height of 0 (no font at all) is taken as the
// design font of 9 points.
int FontHeightRead(int size, int pixelsPerInch);
// The pixel size the view is drawn at for a height: its magnitude, never below 2.
int FontPixelSize(int height);
// The height a view drawn at pixelSize stands for: the kept height (its sign too: a positive one
// is a cell height) while it still gives that size, else that character height.
int FontHeightShown(int pixelSize, int keptHeight);
// The size to store for a height: one that reads back to the same height.
int FontSizeToWrite(int height, int pixelsPerInch);
// One zoom step from a view's height: the height of the next whole size up (or down) that reads
// as another height; the height itself where no size a view can show is left.
int FontHeightZoomed(int height, bool larger, int pixelsPerInch);
