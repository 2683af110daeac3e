/*
 * Skinned push button and caption button, drawn from a multi-frame image strip. The state
 * (disabled, pressed, hover, focused or normal) picks a frame through a table that folds the
 * states onto strips with fewer than five frames. Text is drawn over the image in a colour for
 * disabled, hover or normal. Clicks reach the parent as WM_COMMAND for the button and as
 * WM_SYSCOMMAND for the caption button.
 */
#include "zevirure/VButton.h"

#include "win/commctrl.h"
#include "win/winui.h"
#include "zevirure/DrawRender.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/VContainer.h"
#include "zevirure/VSysButton.h"

namespace zevirure {

CVButton::CVButton(LPCWSTR pszText, UINT uID) {
  m_strText = pszText ? pszText : L"";
  m_uID = uID;
  SetFlag(VWF_TABSTOP, TRUE);
}

// Returns FALSE and changes nothing when no record is found. Without a text sub-record, the
// colours and font keep their previous values.
BOOL CVButton::SetConfig(LPCWSTR pszRecordName) {
  CSkinMgr* skin = CSkinMgr::GetInstance();
  ButtonConfig* r = skin->GetConfigButton(pszRecordName);
  if (!r) return FALSE;
  m_hCursor = r->handCursor ? LoadCursorW(nullptr, IDC_HAND) : nullptr;
  if (r->text) {
    m_dwNormalColor = r->text->normalColor;
    m_dwHoverColor = r->text->hoverColor;
    m_dwDisabledColor = r->text->disabledColor;
    m_hFont = skin->GetFont(r->text->fontName.c_str());
  }
  m_nPressShift = r->pressShift;
  m_nStretchMargins = r->stretchMargins;
  m_rcMargins = r->margins;
  if (!r->imageName.empty()) m_pImage = skin->LoadImage(r->imageName.c_str(), r->imageFrames);
  return TRUE;
}

// Checks the states in priority order, so a disabled button never shows hover and a pressed one is
// not shown as focused.
int CVButton::GetState() const {
  if (!IsEnabled()) return BTN_STATE_DISABLED;
  if (IsMouseIn() && IsMouseDown()) return BTN_STATE_PRESSED;
  if (IsMouseIn()) return BTN_STATE_HOVER;
  if (HasFocus()) return BTN_STATE_FOCUSED;
  return BTN_STATE_NORMAL;
}

// Reads row nFrames-1, column nState: a 3-frame strip maps state indices 0..4 to frames 0, 1, 2,
// 0, 2. Frame counts outside 1..5 or states outside 0..4 use frame 0.
int CVButton::FrameForState(int nState, int nFrames) {
  static const int kFrames[5][5] = {
      {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, {0, 1, 2, 0, 2}, {0, 1, 2, 0, 3}, {0, 1, 2, 3, 4},
  };
  if (nFrames < 1 || nFrames > 5 || nState < 0 || nState > 4) return 0;
  return kFrames[nFrames - 1][nState];
}

// Fills in only a negative width or height. The size comes from one frame of the image (300 x 40
// with 3 frames gives 100 x 40) or, without an image, from the measured text.
void CVButton::OnInit() {
  if (GetWidth() >= 0 && GetHeight() >= 0) return;
  SIZE natural{0, 0};
  if (m_pImage && m_pImage->GetImage()) {
    int frames = m_pImage->GetFrames() > 0 ? m_pImage->GetFrames() : 1;
    natural = SIZE{m_pImage->GetWidth() / frames, m_pImage->GetHeight()};
  } else if (CDrawRender* r = GetRender()) {
    r->MeasureText(m_strText.c_str(), static_cast<int>(m_strText.size()), m_hFont, GetHWnd(), &natural);
  }
  if (GetWidth() < 0) m_rc.right = m_rc.left + natural.cx;
  if (GetHeight() < 0) m_rc.bottom = m_rc.top + natural.cy;
}

void CVButton::OnDraw(CCanvas* pCanvas, const RECT*) {
  CDrawRender* r = GetRender();
  if (!r) return;
  int state = GetState();
  if (m_pImage && m_pImage->GetImage()) {
    int frame = FrameForState(state, m_pImage->GetFrames());
    // When the image already has the button's height, only the left and right margins are kept.
    // Otherwise the full margins apply only if stretch margins are on, and none apply if they are
    // off.
    RECT margins{0, 0, 0, 0};
    if (m_pImage->GetHeight() == GetHeight())
      margins = RECT{m_rcMargins.left, 0, m_rcMargins.right, 0};
    else if (m_nStretchMargins)
      margins = m_rcMargins;
    r->DrawImageNineGrid(pCanvas, m_pImage->GetImage(), &m_rc, &margins, 0, frame, 255);
  }
  RECT text = m_rc;
  if (state == BTN_STATE_PRESSED && m_nPressShift) {
    text.left += 2;
    text.right += 2;
    text.top += 2;
    text.bottom += 2;
  }
  if (m_ptTextOffset.x || m_ptTextOffset.y) {
    text.left += m_ptTextOffset.x;
    text.right += m_ptTextOffset.x;
    text.top += m_ptTextOffset.y;
    text.bottom += m_ptTextOffset.y;
  }
  // Uses the hover colour whenever the mouse is in, including while pressed.
  DWORD color = !IsEnabled() ? m_dwDisabledColor : (IsMouseIn() ? m_dwHoverColor : m_dwNormalColor);
  r->DrawText(pCanvas, color, m_hFont, &text, m_strText.c_str(), static_cast<int>(m_strText.size()),
              (m_uTextAlign & 0xF) | DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE);
}

HCURSOR CVButton::GetCursor() { return m_hCursor; }

void CVButton::OnClick() {
  if (!m_uID || !m_pParent) return;
  SendNotify(WM_COMMAND, m_uID, m_uUserValue);
}

// ---- caption button ---------------------------------------------------------------------------

BOOL CVSysButton::SetImage(LPCWSTR pszName, int nFrames) {
  // Refuses more than five frames because the frame table has five rows.
  if (nFrames > 5) return FALSE;
  m_pImage = CSkinMgr::GetInstance()->LoadImage(pszName, nFrames);
  return m_pImage != nullptr;
}

void CVSysButton::OnDraw(CCanvas* pCanvas, const RECT*) {
  CDrawRender* r = GetRender();
  if (!r || !m_pImage || !m_pImage->GetImage()) return;
  int frame = FrameForState(GetState(), m_pImage->GetFrames());
  r->DrawImageCell(pCanvas, m_pImage->GetImage(), &m_rc, 0, frame, m_uTextAlign, 255);
}

void CVSysButton::OnClick() {
  if (!m_uID || !m_pParent) return;
  SendNotify(WM_SYSCOMMAND, m_uID, 0);
}

}  // namespace zevirure
