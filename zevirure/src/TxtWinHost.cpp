/*
 * Hosts a windowless rich-text engine for a skinned edit control by implementing the engine's host
 * interface. Init builds the character and paragraph formats, obtains the text services object,
 * sets the text, activates it in place and sets its event mask. Shutdown deactivates and releases
 * that object. The engine asks back through the Tx methods for the client rectangle, formats,
 * style bits and DC. Its caret, focus, invalidation and notification requests go on to the owning
 * edit, its skin window or its parent container, and setters store a value and then tell the
 * engine which property changed.
 */
#include "zevirure/TxtWinHost.h"

#include <algorithm>
#include <cwchar>

#include "ZvLog.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/VContainer.h"
#include "zevirure/VRichEdit.h"
#include "zevirure/VWndMgr.h"
#include "zevirure/VirSkinWnd.h"
#include "win/imm.h"
#include "win/winui.h"

namespace zevirure {
namespace {

// Pixels to HIMETRIC (hundredths of a millimetre), rounded.
LONG ToHimetric(int pixels, int dpi) {
  // Converts at 2540 HIMETRIC per inch, rounding half away from zero: 100 pixels at 96 dpi give
  // (254000 + 48) / 96 = 2646. A dpi of zero or less is taken as 96.
  if (dpi <= 0) dpi = 96;
  long long v = static_cast<long long>(pixels) * 2540;
  return static_cast<LONG>(v >= 0 ? (v + dpi / 2) / dpi : (v - dpi / 2) / dpi);
}

}  // namespace

// A creator set here replaces the loading of Riched20.dll in Init. Setting null brings back the
// library path.
PCreateTextServices& CTxtWinHost::CreatorForTesting() {
  static PCreateTextServices s_pfn = nullptr;
  return s_pfn;
}

void CTxtWinHost::SetCreateTextServicesForTesting(PCreateTextServices pfn) { CreatorForTesting() = pfn; }

CTxtWinHost::CTxtWinHost(CVRichEdit* pEdit) : m_pEdit(pEdit) {
  m_cf.cbSize = sizeof(m_cf);
  m_pf.cbSize = sizeof(m_pf);
}

CTxtWinHost::~CTxtWinHost() { Shutdown(); }

HWND CTxtWinHost::HostWnd() const { return m_pEdit ? m_pEdit->GetHWnd() : nullptr; }

// Returns 0 for every message while there is no services object.
LRESULT CTxtWinHost::SendTx(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_pServices) return 0;
  LRESULT lr = 0;
  m_pServices->TxSendMessage(message, wParam, lParam, &lr);
  return lr;
}

void CTxtWinHost::NotifyPropertyChange(DWORD dwBits) {
  if (m_pServices) m_pServices->OnTxPropertyBitsChange(dwBits, dwBits);
}

// Falls back to the system font when the handle is null or unreadable. The height becomes twips at
// the screen's vertical dpi, so lfHeight -16 at 96 dpi gives 240 twips (12 points). The colour is
// read as 0xAARRGGBB and reordered into a COLORREF: 0xFF336699 becomes RGB(0x33, 0x66, 0x99), and
// the top byte is dropped.
void CTxtWinHost::BuildCharFormat(HFONT hFont, DWORD dwTextColor) {
  LOGFONTW lf{};
  if (!hFont || !GetObjectW(hFont, sizeof(lf), &lf)) GetObjectW(GetStockObject(SYSTEM_FONT), sizeof(lf), &lf);
  HDC screen = GetDC(nullptr);
  int dpiY = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  if (dpiY <= 0) dpiY = 96;
  m_cf = CHARFORMAT2W{};
  m_cf.cbSize = sizeof(m_cf);
  m_cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_OFFSET | CFM_CHARSET;
  m_cf.crTextColor = RGB((dwTextColor >> 16) & 0xFF, (dwTextColor >> 8) & 0xFF, dwTextColor & 0xFF);
  m_cf.yHeight = lf.lfHeight * -1440 / dpiY;
  if (lf.lfWeight >= FW_BOLD) m_cf.dwEffects |= CFE_BOLD;
  if (lf.lfItalic) m_cf.dwEffects |= CFE_ITALIC;
  if (lf.lfUnderline) m_cf.dwEffects |= CFE_UNDERLINE;
  m_cf.bCharSet = lf.lfCharSet;
  m_cf.bPitchAndFamily = lf.lfPitchAndFamily;
  // LF_FACESIZE - 1 characters at most, always terminated.
  std::wcsncpy(m_cf.szFaceName, lf.lfFaceName, LF_FACESIZE - 1);
  m_cf.szFaceName[LF_FACESIZE - 1] = 0;
}

// Uses the same channel order as BuildCharFormat. The engine only picks up the new colour through
// the change notice, which is skipped while there is no services object.
void CTxtWinHost::SetTextColor(DWORD dwArgb) {
  m_cf.crTextColor = RGB((dwArgb >> 16) & 0xFF, (dwArgb >> 8) & 0xFF, dwArgb & 0xFF);
  NotifyPropertyChange(TXTBIT_CHARFORMATCHANGE);
}

// Gives the engine the extent in HIMETRIC at the screen dpi: a 200 x 30 rectangle at 96 dpi gives
// 5292 x 794.
void CTxtWinHost::SetClientRect(const RECT& rc) {
  m_rcClient = rc;
  HDC screen = GetDC(nullptr);
  int dpiX = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  int dpiY = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  m_sizelExtent.cx = ToHimetric(rc.right - rc.left, dpiX);
  m_sizelExtent.cy = ToHimetric(rc.bottom - rc.top, dpiY);
  NotifyPropertyChange(TXTBIT_CLIENTRECTCHANGE);
}

// Styles accumulate across calls because they are OR-ed in. Word wrap is on only when neither
// ES_AUTOHSCROLL nor WS_HSCROLL is set. The host passes itself to the creator, keeps the
// ITextServices interface and drops the IUnknown. A failed query leaves m_pServices null, so later
// SendTx calls and notices do nothing.
BOOL CTxtWinHost::Init(DWORD dwStyle, LPCWSTR pszText, HFONT hFont, DWORD dwTextColor) {
  BuildCharFormat(hFont, dwTextColor);
  m_pf = PARAFORMAT2{};
  m_pf.cbSize = sizeof(m_pf);
  m_pf.dwMask = PFM_STARTINDENT | PFM_RIGHTINDENT | PFM_OFFSET | PFM_ALIGNMENT | PFM_TABSTOPS | PFM_NUMBERING |
                PFM_RTLPARA | PFM_OFFSETINDENT;
  m_pf.wAlignment = PFA_LEFT;
  // Sets one default tab stop at 720 twips, which is half an inch.
  m_pf.cTabCount = 1;
  m_pf.rgxTabs[0] = 720;
  m_dwStyle |= dwStyle;
  m_bWordWrap = !(m_dwStyle & (ES_AUTOHSCROLL | WS_HSCROLL));

  PCreateTextServices create = CreatorForTesting();
  if (!create) {
    m_hRiched = LoadLibraryW(L"Riched20.dll");
    if (!m_hRiched) return FALSE;
    create = P2WFromFarProc<PCreateTextServices>(GetProcAddress(m_hRiched, "CreateTextServices"));
    if (!create) return FALSE;
  }
  IUnknown* unknown = nullptr;
  if (FAILED(create(nullptr, this, &unknown)) || !unknown) return FALSE;
  HRESULT hr = unknown->QueryInterface(IID_ITextServices, reinterpret_cast<void**>(&m_pServices));
  unknown->Release();
  if (FAILED(hr) || !m_pServices) {
    m_pServices = nullptr;
    return FALSE;
  }
  m_pServices->TxSetText(pszText ? pszText : L"");
  m_bInPlaceActive = SUCCEEDED(m_pServices->OnTxInPlaceActivate(nullptr));
  SendTx(EM_SETEVENTMASK, 0, m_dwEventMask);
  return TRUE;
}

// Deactivates before releasing. A second call finds the pointer null and only clears the flag.
void CTxtWinHost::Shutdown() {
  if (m_pServices) {
    m_pServices->OnTxInPlaceDeactivate();
    m_pServices->Release();
    m_pServices = nullptr;
  }
  m_bInPlaceActive = FALSE;
  // The library stays loaded: the process keeps its modules as the layer's
  // loader does, and another box may still use it.
}

HRESULT CTxtWinHost::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ITextHost)) {
    *ppv = static_cast<ITextHost*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HDC CTxtWinHost::TxGetDC() {
  HWND hWnd = HostWnd();
  return hWnd && IsWindow(hWnd) ? GetDC(hWnd) : nullptr;
}

INT CTxtWinHost::TxReleaseDC(HDC hdc) {
  HWND hWnd = HostWnd();
  return hWnd && IsWindow(hWnd) ? ReleaseDC(hWnd, hdc) : 0;
}

BOOL CTxtWinHost::TxShowScrollBar(INT, BOOL) { return TRUE; }
BOOL CTxtWinHost::TxEnableScrollBar(INT, INT) { return TRUE; }
BOOL CTxtWinHost::TxSetScrollRange(INT, LONG, INT, BOOL) { return TRUE; }
BOOL CTxtWinHost::TxSetScrollPos(INT, INT, BOOL) { return TRUE; }

void CTxtWinHost::TxInvalidateRect(LPCRECT prc, BOOL /*fMode*/) {
  // The engine speaks window pixels, which must not be scaled again.
  CDpiScalingOff unscaled;
  m_pEdit->InvalidateRect(prc ? prc : &m_rcClient);
}

void CTxtWinHost::TxViewChange(BOOL) {}

BOOL CTxtWinHost::TxCreateCaret(HBITMAP hbmp, INT xWidth, INT yHeight) {
  CVirSkinWnd* wnd = m_pEdit->SkinWnd();
  return wnd ? wnd->CreateCaret(hbmp, xWidth, yHeight) : FALSE;
}

BOOL CTxtWinHost::TxShowCaret(BOOL fShow) {
  CVirSkinWnd* wnd = m_pEdit->SkinWnd();
  return wnd ? wnd->ShowCaret(fShow) : FALSE;
}

// Clamps x to the edit's right edge and, when there is a parent, also to the parent's right edge,
// so the caret is not placed past the visible area.
BOOL CTxtWinHost::TxSetCaretPos(INT x, INT y) {
  CVirSkinWnd* wnd = m_pEdit->SkinWnd();
  if (!wnd) return FALSE;
  int limit = m_pEdit->GetRect().right;
  if (CVContainer* parent = m_pEdit->GetParent()) limit = std::min<int>(limit, parent->GetRect().right);
  return wnd->SetCaretPos(std::min(x, limit), y);
}

BOOL CTxtWinHost::TxSetTimer(UINT, UINT) { return FALSE; }
void CTxtWinHost::TxKillTimer(UINT) {}

void CTxtWinHost::TxScrollWindowEx(INT, INT, LPCRECT, LPCRECT, HRGN, LPRECT, UINT) {
  ZV_LOG(4, L"TxtWinHost.cpp", __LINE__, L"zevirure::CTxtWinHost::TxScrollWindowEx", L"CTxtWinHost::TxScrollWindowEx");
}

// Capture is set or released only when there is a host window, but m_bCapture records the request
// either way.
void CTxtWinHost::TxSetCapture(BOOL fCapture) {
  HWND hWnd = HostWnd();
  if (hWnd) {
    if (fCapture)
      SetCapture(hWnd);
    else
      ReleaseCapture();
  }
  m_bCapture = fCapture;
}

void CTxtWinHost::TxSetFocus() {
  CVContainer* parent = m_pEdit->GetParent();
  if (!parent) return;
  // Root first: each ancestor becomes the focus child of its own parent.
  std::vector<CVWndBase*> chain;
  // For root R > A > B > edit, the chain is [B, A]; the root is left out because it has no parent
  // to set. Walked in reverse, R focuses A, A focuses B, and then B focuses the edit.
  for (CVWndBase* c = parent; c && c->GetParent(); c = c->GetParent()) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->GetParent()->SetFocusChild(*it);
  parent->SetFocusChild(m_pEdit);
}

void CTxtWinHost::TxSetCursor(HCURSOR hcur, BOOL) { SetCursor(hcur); }

BOOL CTxtWinHost::TxScreenToClient(LPPOINT lppt) { return ScreenToClient(HostWnd(), lppt); }
BOOL CTxtWinHost::TxClientToScreen(LPPOINT lppt) { return ClientToScreen(HostWnd(), lppt); }

HRESULT CTxtWinHost::TxActivate(LONG*) { return 0; }
HRESULT CTxtWinHost::TxDeactivate(LONG) { return 0; }

HRESULT CTxtWinHost::TxGetClientRect(LPRECT prc) {
  if (!prc) return E_INVALIDARG;
  *prc = m_rcClient;
  return S_OK;
}

HRESULT CTxtWinHost::TxGetViewInset(LPRECT prc) {
  if (!prc) return E_INVALIDARG;
  *prc = m_rcViewInset;
  return S_OK;
}

// Hands out the stored CHARFORMAT2W as a CHARFORMATW. Its cbSize tells the engine that the
// structure has the larger layout.
HRESULT CTxtWinHost::TxGetCharFormat(const CHARFORMATW** ppCF) {
  if (!ppCF) return E_INVALIDARG;
  *ppCF = reinterpret_cast<const CHARFORMATW*>(&m_cf);
  return S_OK;
}

HRESULT CTxtWinHost::TxGetParaFormat(const PARAFORMAT** ppPF) {
  if (!ppPF) return E_INVALIDARG;
  *ppPF = reinterpret_cast<const PARAFORMAT*>(&m_pf);
  return S_OK;
}

COLORREF CTxtWinHost::TxGetSysColor(int nIndex) { return GetSysColor(nIndex); }

HRESULT CTxtWinHost::TxGetBackStyle(TXTBACKSTYLE* pstyle) {
  if (!pstyle) return E_INVALIDARG;
  *pstyle = m_bTransparent ? TXTBACK_TRANSPARENT : TXTBACK_OPAQUE;
  return S_OK;
}

HRESULT CTxtWinHost::TxGetMaxLength(DWORD* plength) {
  if (!plength) return E_INVALIDARG;
  *plength = static_cast<DWORD>(m_lMaxLength);
  return S_OK;
}

// Reports only the scroll-related style bits.
HRESULT CTxtWinHost::TxGetScrollBars(DWORD* pdwScrollBar) {
  if (!pdwScrollBar) return E_INVALIDARG;
  *pdwScrollBar = m_dwStyle & (WS_VSCROLL | WS_HSCROLL | ES_DISABLENOSCROLL | ES_AUTOHSCROLL | ES_AUTOVSCROLL);
  return S_OK;
}

HRESULT CTxtWinHost::TxGetPasswordChar(WCHAR* pch) {
  if (!pch) return E_INVALIDARG;
  *pch = m_chPassword;
  return S_OK;
}

HRESULT CTxtWinHost::TxGetAcceleratorPos(LONG* pcp) {
  if (!pcp) return E_INVALIDARG;
  *pcp = m_lAccelPos;
  return S_OK;
}

HRESULT CTxtWinHost::TxGetExtent(LPSIZEL lpExtent) {
  if (!lpExtent) return E_INVALIDARG;
  *lpExtent = m_sizelExtent;
  return S_OK;
}

HRESULT CTxtWinHost::OnTxCharFormatChange(const CHARFORMATW*) { return 0; }
HRESULT CTxtWinHost::OnTxParaFormatChange(const PARAFORMAT*) { return 0; }

// Builds the bits from the style and flags and then masks them, so only the bits asked for are
// reported. Selection is hidden unless ES_NOHIDESEL is set.
HRESULT CTxtWinHost::TxGetPropertyBits(DWORD dwMask, DWORD* pdwBits) {
  if (!pdwBits) return E_INVALIDARG;
  DWORD bits = 0;
  if (m_bRich) bits |= TXTBIT_RICHTEXT;
  if (m_dwStyle & ES_MULTILINE) bits |= TXTBIT_MULTILINE;
  if (m_dwStyle & ES_READONLY) bits |= TXTBIT_READONLY;
  if (m_dwStyle & ES_PASSWORD) bits |= TXTBIT_USEPASSWORD;
  if (!(m_dwStyle & ES_NOHIDESEL)) bits |= TXTBIT_HIDESELECTION;
  if (m_bWordWrap) bits |= TXTBIT_WORDWRAP;
  if (m_bSaveSelection) bits |= TXTBIT_SAVESELECTION;
  *pdwBits = bits & dwMask;
  return S_OK;
}

HRESULT CTxtWinHost::TxNotify(DWORD iNotify, void*) {
  // The edit and its parent may go away inside the notification: hold on to
  // nothing of ours after the send.
  CVRichEdit* edit = m_pEdit;
  // On a text change, the edit's cached text is refreshed before its change handler runs.
  if (iNotify == EN_CHANGE) {
    edit->RefreshText();
    edit->OnTextChanged();
  }
  // Builds the WPARAM as for WM_COMMAND, with the notification code in the high word and the
  // control id in the low word. The edit pointer goes in LPARAM.
  if (CVContainer* parent = edit->GetParent())
    parent->SendNotify(WM_COMMAND, (static_cast<WPARAM>(iNotify) << 16) | (edit->GetID() & 0xFFFF),
                       reinterpret_cast<LPARAM>(edit));
  return S_OK;
}

HIMC CTxtWinHost::TxImmGetContext() { return nullptr; }

void CTxtWinHost::TxImmReleaseContext(HIMC himc) { ImmReleaseContext(HostWnd(), himc); }

HRESULT CTxtWinHost::TxGetSelectionBarWidth(LONG* lSelBarWidth) {
  if (!lSelBarWidth) return E_INVALIDARG;
  *lSelBarWidth = m_lSelBarWidth;
  return S_OK;
}

}  // namespace zevirure
