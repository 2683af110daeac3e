// The push button: a state strip drawn as a nine-grid, a caption, colours of
// a button record, and WM_COMMAND on click. Created with the tab-stop flag.
// UI thread only. The image node belongs to the skin manager.
#pragma once

#include "zevirure/VButtonBase.h"

namespace zevirure {

class CImageNode;

// Visual states of a button, in the order of the frame table.
enum ButtonState : int {
  BTN_STATE_NORMAL = 0,
  BTN_STATE_HOVER = 1,
  BTN_STATE_PRESSED = 2,
  BTN_STATE_FOCUSED = 3,
  BTN_STATE_DISABLED = 4,
};

class CVButton : public CVButtonBase {
 public:
  CVButton(LPCWSTR pszText = nullptr, UINT uID = 0);

  // CVWndBase:
  void OnInit() override;
  void OnDraw(CCanvas* pCanvas, const RECT* pClip) override;
  HCURSOR GetCursor() override;
  // CVButtonBase:
  void OnClick() override;

  // Takes colours, font, cursor, margins and the strip from a button record.
  // FALSE (nothing changed) when the record does not exist.
  BOOL SetConfig(LPCWSTR pszRecordName);

  // The state of the frame table (first condition that holds).
  int GetState() const;
  // The strip frame shown for a state with an n-frame strip.
  static int FrameForState(int nState, int nFrames);

  void SetFont(HFONT h) { m_hFont = h; }
  void SetColors(DWORD normal, DWORD hover, DWORD disabled) {
    m_dwNormalColor = normal;
    m_dwHoverColor = hover;
    m_dwDisabledColor = disabled;
  }
  void SetImage(CImageNode* pImage) { m_pImage = pImage; }
  CImageNode* GetImage() const { return m_pImage; }
  void SetTextAlign(UINT u) { m_uTextAlign = u; }
  UINT GetTextAlign() const { return m_uTextAlign; }
  void SetTextOffset(POINT pt) { m_ptTextOffset = pt; }
  void SetPressShift(int n) { m_nPressShift = n; }
  void SetStretchMargins(int n, const RECT& rc) {
    m_nStretchMargins = n;
    m_rcMargins = rc;
  }
  void SetCursor(HCURSOR h) { m_hCursor = h; }

 protected:
  HFONT m_hFont = nullptr;
  DWORD m_dwNormalColor = 0xFF000000;
  DWORD m_dwHoverColor = 0xFF000000;
  DWORD m_dwDisabledColor = 0xFFB9B9B9;
  int m_nPressShift = 0;
  POINT m_ptTextOffset{0, 0};
  UINT m_uTextAlign = 5;  // DT_CENTER | DT_VCENTER
  HCURSOR m_hCursor = nullptr;
  CImageNode* m_pImage = nullptr;
  int m_nStretchMargins = 0;
  RECT m_rcMargins{3, 3, 3, 3};
};

}  // namespace zevirure
