/*
 * Implements a static text element. It takes its colours and font from a named skin text record
 * and draws its text on one line, using the enabled or disabled colour. It reports no hit (-1), so
 * points over it are never claimed by it.
 */
#include "zevirure/VStatic.h"

#include "zevirure/DrawRender.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/VWndMgr.h"

namespace zevirure {

CVStatic::CVStatic(LPCWSTR pszText) : m_hFont(static_cast<HFONT>(GetStockObject(SYSTEM_FONT))) {
  m_nType = VWND_STATIC;
  if (pszText) m_strText = pszText;
}

BOOL CVStatic::SetConfig(LPCWSTR pszRecordName, BOOL bRepaint) {
  TextConfig* r = CSkinMgr::GetInstance()->GetConfigText(pszRecordName);
  if (!r) return FALSE;
  m_dwNormalColor = r->normalColor;
  m_dwDisabledColor = r->disabledColor;
  m_hFont = CSkinMgr::GetInstance()->GetFont(r->fontName.c_str());
  if (bRepaint) Invalidate();
  return TRUE;
}

void CVStatic::OnDraw(CCanvas* pCanvas, const RECT* /*pClip*/) {
  CDrawRender* render = GetRender();
  if (!render) return;
  // Setting the top byte makes the chosen colour fully opaque, whatever alpha the record holds.
  DWORD color = (IsEnabled() ? m_dwNormalColor : m_dwDisabledColor) | 0xFF000000;
  render->DrawText(pCanvas, color, m_hFont, &m_rc, m_strText.c_str(), -1, m_uFormat | DT_NOPREFIX | DT_SINGLELINE);
}

int CVStatic::NcHitTest(const POINT* /*pt*/) { return -1; }

}  // namespace zevirure
