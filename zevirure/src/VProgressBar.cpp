/*
 * Shows progress as a percentage from 0 to 100. The background image is stretched as a nine-grid
 * over the whole rect and the foreground over a width proportional to the position, with the
 * percentage optionally drawn centred on top. Nothing is drawn unless both images are set.
 */
#include "zevirure/VProgressBar.h"

#include <cwchar>

#include "zevirure/DrawRender.h"
#include "zevirure/SkinImage.h"
#include "zevirure/VWndMgr.h"

namespace zevirure {

CVProgressBar::CVProgressBar() { m_nType = VWND_PROGRESSBAR; }

void CVProgressBar::SetPos(int nPos) {
  // The position is clamped; for example, 150 becomes 100 and -5 becomes 0.
  m_nPos = nPos < 0 ? 0 : (nPos > 100 ? 100 : nPos);
  Invalidate();
}

RECT CVProgressBar::ForegroundRect(const RECT& rcBar, int nPos) {
  RECT rc = rcBar;
  // One pixel at each end stays outside the fill. For example, a bar from 10 to 62 has an inner
  // width of 50, and position 33 gives right = 10 + 1 + 16 = 27.
  int inner = rcBar.right - rcBar.left - 2;
  // (width - 2) * position / 100 truncated towards zero, as integer division does.
  rc.right = rcBar.left + 1 + inner * nPos / 100;
  return rc;
}

void CVProgressBar::OnDraw(CCanvas* pCanvas, const RECT* /*pClip*/) {
  if (!m_pBackImage || !m_pForeImage) return;
  CDrawRender* render = GetRender();
  if (!render) return;
  // The one-pixel left and right margins keep the end columns from being stretched.
  RECT margins{1, 0, 1, 0};
  render->DrawImageNineGrid(pCanvas, m_pBackImage->GetImage(), &m_rc, &margins, 0, 0, 255);
  RECT fore = ForegroundRect(m_rc, m_nPos);
  render->DrawImageNineGrid(pCanvas, m_pForeImage->GetImage(), &fore, &margins, 0, 0, 255);
  if (m_bShowText) {
    wchar_t text[16];
    // The longest text, "100%", fits easily in 16 characters.
    std::swprintf(text, 16, L"%d%%", m_nPos);
    render->DrawText(pCanvas, 0xFF383838, m_hFont, &m_rc, text, -1, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

// Returning -1 makes the container pass presses through the bar.
int CVProgressBar::NcHitTest(const POINT* /*pt*/) { return -1; }

}  // namespace zevirure
