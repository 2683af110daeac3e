/*
 * Draws one skin image within its rect, as a tiled strip, rotated, or as a single cell, at an
 * alpha clamped to 255. It also records whether it owns the image node: images loaded by name from
 * the skin manager are not owned, while SetImageNode can hand ownership over.
 */
#include "zevirure/VImage.h"

#include "zevirure/DrawRender.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/VWndMgr.h"

namespace zevirure {

CVImage::CVImage() { m_nType = VWND_IMAGE; }

CVImage::~CVImage() { ReleaseImage(); }

void CVImage::ReleaseImage() {
  // Only an owned node is deleted; a shared node is just forgotten.
  if (m_bOwnsImage) delete m_pImage;
  m_pImage = nullptr;
  m_bOwnsImage = FALSE;
}

BOOL CVImage::SetImage(LPCWSTR pszName) {
  ReleaseImage();
  m_strText = pszName ? pszName : L"";
  m_pImage = CSkinMgr::GetInstance()->LoadImage(pszName, 1);
  return m_pImage != nullptr;
}

void CVImage::SetImageNode(CImageNode* pNode, BOOL bOwn) {
  // Setting the same node again changes only the ownership flag, so the node is never deleted and
  // then kept.
  if (pNode == m_pImage) {
    m_bOwnsImage = bOwn;
    return;
  }
  ReleaseImage();
  m_pImage = pNode;
  m_bOwnsImage = bOwn;
}

void CVImage::OnDraw(CCanvas* pCanvas, const RECT* /*pClip*/) {
  // An alpha below 1 draws nothing, and an alpha above 255 is clamped on the next lines.
  if (!m_pImage || m_nAlpha < 1) return;
  CDrawRender* render = GetRender();
  if (!render) return;
  BYTE alpha = static_cast<BYTE>(m_nAlpha > 255 ? 255 : m_nAlpha);
  CSkinImage* img = m_pImage->GetImage();
  // Tiling takes precedence over rotation, and rotation over plain cell drawing.
  if (m_bTiled)
    render->DrawImageTile(pCanvas, img, &m_rc, m_nRow, m_nFrame, m_nTileOffset, alpha);
  else if (m_nAngle != 0)
    render->DrawImageRotate(pCanvas, img, &m_rc, m_nAngle, alpha);
  else
    render->DrawImageCell(pCanvas, img, &m_rc, m_nRow, m_nFrame, m_uDrawMode, alpha);
}

// Returning -1 makes the container's ChildFromPoint skip the image, so presses fall through to
// whatever lies beneath it.
int CVImage::NcHitTest(const POINT* /*pt*/) { return -1; }

}  // namespace zevirure
