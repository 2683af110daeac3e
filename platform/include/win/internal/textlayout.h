// For the layer's own modules only (the text engine of Riched20.so): Pango
// layouts made from the drawing layer's fonts and drawn exactly as TextOutW
// draws, so that what a module measures is what appears. Includes Pango; never
// include it outside platform/.
#pragma once

#include <pango/pango.h>

#include <mutex>

#include "win/gdi.h"

// Held while any Pango object of the layer is used (layouts included). The
// drawing calls of the layer take it themselves: do not call them, nor
// GetTextMetricsW and the like, while holding it.
std::mutex& P2WTextMutex();
// A new layout (caller unrefs) with the font's description and its underline
// and strike-out; null for a bad font. Caller holds P2WTextMutex.
PangoLayout* P2WCreateTextLayout(HFONT hFont);
// Draws the layout with its logical top-left at (x, y) in the colour, clipped
// to `clip` (when given) and the DC's clip; clears the alpha of the pixels it
// writes. The background is not filled. Caller holds P2WTextMutex.
BOOL P2WDrawTextLayout(HDC hdc, PangoLayout* layout, int x, int y, COLORREF color, const RECT* clip);
