// A skin image: a grid of equal cells over one picture, and the image node the
// skin manager hands out (image plus frame count and size). UI thread only.
#pragma once

#include <memory>

#include "win/gdi.h"
#include "win/gdiplus.h"

namespace zevirure {

class CSkinImage {
 public:
  CSkinImage() = default;  // empty: no picture, draws nothing
  // A decoded picture split into rows x columns cells.
  CSkinImage(std::unique_ptr<gdip::Picture> pPicture, int nRows, int nCols);
  // A ready 32-bit premultiplied bitmap (owned from here on).
  CSkinImage(HBITMAP hBitmap, int nRows, int nCols);
  ~CSkinImage();
  CSkinImage(const CSkinImage&) = delete;
  CSkinImage& operator=(const CSkinImage&) = delete;

  BOOL IsEmpty() const { return m_nWidth <= 0 || m_nHeight <= 0; }
  int GetWidth() const { return m_nWidth; }
  int GetHeight() const { return m_nHeight; }
  int GetRows() const { return m_nRows; }
  int GetCols() const { return m_nCols; }
  int GetCellWidth() const { return m_nCols > 0 ? m_nWidth / m_nCols : 0; }
  int GetCellHeight() const { return m_nRows > 0 ? m_nHeight / m_nRows : 0; }
  // Built on first use from the picture; owned by the image.
  HBITMAP GetBitmap();
  // The decoded picture, or null when the image came as a bitmap.
  gdip::Picture* GetPicture() const { return m_pPicture.get(); }
  // The picture, made from the bitmap's pixels when there was none.
  gdip::Picture* GetOrMakePicture();

 private:
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nRows = 0;
  int m_nCols = 0;
  HBITMAP m_hBitmap = nullptr;
  std::unique_ptr<gdip::Picture> m_pPicture;
};

class CImageNode {
 public:
  CImageNode(CSkinImage* pImage, int nFrames) : m_pImage(pImage), m_nFrames(nFrames) {
    if (pImage) {
      m_nWidth = pImage->GetWidth();
      m_nHeight = pImage->GetHeight();
    }
  }
  ~CImageNode() { delete m_pImage; }
  CImageNode(const CImageNode&) = delete;
  CImageNode& operator=(const CImageNode&) = delete;

  CSkinImage* GetImage() const { return m_pImage; }
  int GetFrames() const { return m_nFrames; }
  int GetWidth() const { return m_nWidth; }
  int GetHeight() const { return m_nHeight; }
  BOOL IsVector() const { return m_bVector; }
  void SetVector(BOOL b) { m_bVector = b; }
  void* GetD2DBitmap() const { return m_pD2DBitmap; }

 private:
  CSkinImage* m_pImage;
  int m_nFrames;
  int m_nWidth = 0;
  int m_nHeight = 0;
  void* m_pD2DBitmap = nullptr;
  BOOL m_bVector = FALSE;
};

}  // namespace zevirure
