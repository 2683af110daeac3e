// The text label: one line of text in the colours and font of a text record.
// Never claims the mouse (NcHitTest -1), so the area under it belongs to the
// container. UI thread only.
#pragma once

#include "win/gdi.h"
#include "zevirure/VWndBase.h"

namespace zevirure {

class CVStatic : public CVWndBase {
 public:
  explicit CVStatic(LPCWSTR pszText = nullptr);
  ~CVStatic() override = default;

  // Colours and font from the text record; FALSE (nothing changed) when the
  // record is missing. Repaints when bRepaint is set and the label is shown.
  BOOL SetConfig(LPCWSTR pszRecordName, BOOL bRepaint);

  void SetNormalColor(DWORD dwColor) { m_dwNormalColor = dwColor; }
  void SetDisabledColor(DWORD dwColor) { m_dwDisabledColor = dwColor; }
  void SetFont(HFONT hFont) { m_hFont = hFont; }
  // DrawText flags added to DT_NOPREFIX | DT_SINGLELINE.
  void SetFormat(UINT uFormat) { m_uFormat = uFormat; }
  DWORD GetNormalColor() const { return m_dwNormalColor; }
  DWORD GetDisabledColor() const { return m_dwDisabledColor; }
  HFONT GetFont() const { return m_hFont; }
  UINT GetFormat() const { return m_uFormat; }

  // CVWndBase:
  void OnDraw(CCanvas* pCanvas, const RECT* pClip) override;
  int NcHitTest(const POINT* pt) override;

 private:
  DWORD m_dwNormalColor = 0xFF000000;
  DWORD m_dwDisabledColor = 0xFF6E6E6E;
  HFONT m_hFont;  // the stock SYSTEM_FONT until configured
  UINT m_uFormat = DT_END_ELLIPSIS;
};

}  // namespace zevirure
