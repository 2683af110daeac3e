/*
 * Holds one skin image as either a picture or an HBITMAP and builds the other form on first
 * request, caching it; the bitmap, whether given or built, is deleted with the object.
 */
#include "zevirure/SkinImage.h"

#include "Dib.h"

namespace zevirure {

CSkinImage::CSkinImage(std::unique_ptr<gdip::Picture> pPicture, int nRows, int nCols)
    : m_nRows(nRows), m_nCols(nCols), m_pPicture(std::move(pPicture)) {
  if (m_pPicture) {
    m_nWidth = m_pPicture->Width();
    m_nHeight = m_pPicture->Height();
  }
}

CSkinImage::CSkinImage(HBITMAP hBitmap, int nRows, int nCols) : m_nRows(nRows), m_nCols(nCols), m_hBitmap(hBitmap) {
  BITMAP bm{};
  if (hBitmap && GetObjectW(hBitmap, sizeof bm, &bm)) {
    m_nWidth = bm.bmWidth;
    m_nHeight = bm.bmHeight;
  }
}

CSkinImage::~CSkinImage() {
  if (m_hBitmap) DeleteObject(m_hBitmap);
}

HBITMAP CSkinImage::GetBitmap() {
  if (m_hBitmap || !m_pPicture) return m_hBitmap;
  // Built once: the picture is drawn at its own size with nearest-neighbour sampling into a
  // top-down DIB, and the old selection is restored before the DC is deleted.
  void* pBits = nullptr;
  HBITMAP hbm = CreateTopDownDib(m_nWidth, m_nHeight, &pBits);
  if (!hbm) return nullptr;
  HDC hdc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(hdc, hbm);
  gdip::Painter painter(hdc);
  painter.SetInterpolation(gdip::Interpolation::Nearest);
  painter.DrawImage(*m_pPicture, 0, 0, m_nWidth, m_nHeight);
  SelectObject(hdc, old);
  DeleteDC(hdc);
  m_hBitmap = hbm;
  return m_hBitmap;
}

gdip::Picture* CSkinImage::GetOrMakePicture() {
  if (m_pPicture || !m_hBitmap) return m_pPicture.get();
  BYTE* top = nullptr;
  int step = 0, w = 0, h = 0;
  // A failed pixel fetch or a non-positive row step returns null and caches nothing, so a later
  // call tries again.
  if (!P2WGetBitmapPixels(m_hBitmap, &top, &step, &w, &h) || step <= 0) return nullptr;
  m_pPicture = gdip::Picture::FromBits(w, h, step, top, true);
  return m_pPicture.get();
}

}  // namespace zevirure
