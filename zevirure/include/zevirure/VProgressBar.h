// The progress bar: a background strip and a foreground strip cut at the
// position, optionally with the percentage written over it. Never claims the
// mouse. UI thread only.
#pragma once

#include "zevirure/VWndBase.h"

namespace zevirure {

class CImageNode;

class CVProgressBar : public CVWndBase {
 public:
  CVProgressBar();
  ~CVProgressBar() override = default;

  // Clamps to 0..100; repaints when shown.
  void SetPos(int nPos);
  int GetPos() const { return m_nPos; }

  // Set directly by the owner; the nodes belong to the skin manager.
  void SetBackImage(CImageNode* pNode) { m_pBackImage = pNode; }
  void SetForeImage(CImageNode* pNode) { m_pForeImage = pNode; }
  void SetShowText(BOOL bShow) { m_bShowText = bShow; }
  void SetFont(HFONT hFont) { m_hFont = hFont; }

  // The foreground rectangle for a position: 1 pixel wide at 0 %, ending one
  // pixel before the right edge at 100 %.
  static RECT ForegroundRect(const RECT& rcBar, int nPos);

  // CVWndBase:
  void OnDraw(CCanvas* pCanvas, const RECT* pClip) override;
  int NcHitTest(const POINT* pt) override;

 private:
  int m_nPos = 0;
  CImageNode* m_pBackImage = nullptr;
  CImageNode* m_pForeImage = nullptr;
  BOOL m_bShowText = FALSE;
  HFONT m_hFont = nullptr;
};

}  // namespace zevirure
