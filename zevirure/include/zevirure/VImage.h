// A picture: one cell of a skin image, tiled, or the whole image rotated.
// Never claims the mouse. UI thread only.
#pragma once

#include "zevirure/VWndBase.h"

namespace zevirure {

class CImageNode;

class CVImage : public CVWndBase {
 public:
  CVImage();
  ~CVImage() override;

  // Loads the named image (1 frame) from the skin manager; the text becomes
  // the name. Returns whether a node was obtained. An owned node is deleted
  // first; the new one belongs to the skin manager's cache.
  BOOL SetImage(LPCWSTR pszName);
  // Sets a node directly; with bOwn the control deletes it on replacement and
  // destruction.
  void SetImageNode(CImageNode* pNode, BOOL bOwn);
  CImageNode* GetImageNode() const { return m_pImage; }

  void SetCell(int nRow, int nFrame) {
    m_nRow = nRow;
    m_nFrame = nFrame;
  }
  void SetDrawMode(UINT uMode) { m_uDrawMode = uMode; }
  void SetAlpha(int nAlpha) { m_nAlpha = nAlpha; }
  void SetAngle(int nAngle) { m_nAngle = nAngle; }
  void SetTiled(BOOL bTiled, int nOffset = 0) {
    m_bTiled = bTiled;
    m_nTileOffset = nOffset;
  }

  // CVWndBase:
  void OnDraw(CCanvas* pCanvas, const RECT* pClip) override;
  int NcHitTest(const POINT* pt) override;

 private:
  void ReleaseImage();

  CImageNode* m_pImage = nullptr;
  int m_nRow = 0;
  int m_nFrame = 0;
  UINT m_uDrawMode = 0;
  int m_nAlpha = 255;
  int m_nAngle = 0;
  BOOL m_bTiled = FALSE;
  int m_nTileOffset = 0;
  BOOL m_bOwnsImage = FALSE;
};

}  // namespace zevirure
