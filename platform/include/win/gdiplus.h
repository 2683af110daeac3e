// Image decoding and scaled, rotated drawing: the layer's stand-in for the
// system's picture library. Pictures hold premultiplied B G R A pixels, rows
// top-down. A Painter draws onto the bitmap selected into a DC, source-over,
// honouring the DC's clip region; pixels it writes keep the blended alpha.
//
// Objects are not shared between threads; decoding may run on any thread.
#pragma once

#include <memory>

#include "win/gdi.h"

namespace gdip {

// Start-up and shut-down of the picture library. Nothing needs them here; they
// keep the calling code's structure and hand out a nonzero token.
BOOL Startup(ULONG_PTR* pToken);
void Shutdown(ULONG_PTR token);

enum class Interpolation { Nearest, Bilinear, HighQuality };

class Picture {
 public:
  // PNG (and the other formats the decoder knows) from a file or from memory;
  // null when the data cannot be decoded.
  static std::unique_ptr<Picture> FromFile(LPCWSTR path);
  static std::unique_ptr<Picture> FromMemory(const void* data, size_t size);
  // Copies 32-bit B G R A pixels; straight alpha is premultiplied on the way in.
  static std::unique_ptr<Picture> FromBits(int width, int height, int stride, const BYTE* bgra, bool premultiplied);
  // An icon's colour bitmap made opaque where the mask says so and transparent elsewhere.
  static std::unique_ptr<Picture> FromIcon(HICON hIcon);

  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  int Stride() const { return m_nWidth * 4; }
  const BYTE* Bits() const { return m_pBits; }

 private:
  Picture(int w, int h);
  friend std::unique_ptr<Picture> NewPicture(int w, int h);
  int m_nWidth;
  int m_nHeight;
  BYTE* m_pBits;
};

class Painter {
 public:
  explicit Painter(HDC hdc);
  void SetInterpolation(Interpolation mode) { m_interpolation = mode; }
  // Constant opacity applied on top of the picture's own alpha (255: none).
  void SetAlpha(BYTE alpha) { m_alpha = alpha; }

  // The whole picture stretched into (x, y, w, h).
  BOOL DrawImage(const Picture& pic, double x, double y, double w, double h);
  // The source rectangle of the picture stretched into the destination.
  BOOL DrawImage(const Picture& pic, double x, double y, double w, double h, int srcX, int srcY, int srcW, int srcH);
  // The whole picture in (x, y, w, h), rotated by angle degrees (clockwise on
  // screen) about the destination point (cx, cy).
  BOOL DrawImageRotated(const Picture& pic, double x, double y, double w, double h, double angle, double cx, double cy);

 private:
  HDC m_hDC;
  Interpolation m_interpolation = Interpolation::HighQuality;
  BYTE m_alpha = 255;
};

// Writes 32-bit premultiplied pixels as a PNG (straight alpha). rowStep is the
// signed distance between rows in bytes.
BOOL SavePng(const BYTE* pTopRow, int rowStep, int width, int height, const char* path);
BOOL SaveBitmapPng(HBITMAP hbm, const char* path);

}  // namespace gdip
