// Two pixel operations on 32-bit premultiplied B G R A surfaces that give a
// skinned window its shape:
//  - the window region from a picture's alpha: every pixel whose alpha is
//    above the threshold is inside, as rectangle runs (rows with the same
//    runs share one band);
//  - recolouring a window-shape picture with the colour scheme: each colour
//    channel is multiplied by the scheme's channel / 255, alpha untouched, so
//    white becomes the scheme colour, black stays black and the shape does
//    not change.
#pragma once

#include "win/gdi.h"

namespace zevirure {

// Pixels with an alpha above this are inside a window region.
constexpr BYTE kRegionAlphaThreshold = 0;

// A region of the pixels of a top-down surface (stride = w * 4) whose alpha is
// above bThreshold; an empty region when there is none; null only when the
// region cannot be made.
HRGN CreateRegionFromAlpha(const BYTE* pBits, int nWidth, int nHeight, BYTE bThreshold = kRegionAlphaThreshold);

// Multiplies the colour channels of every pixel by (r, g, b) / 255.
void RecolorPixels(BYTE* pBits, int nWidth, int nHeight, int r, int g, int b);

}  // namespace zevirure
