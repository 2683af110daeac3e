/*
 * Provides a text box that hosts a windowless rich edit engine through CTxtWinHost. Mouse, key,
 * focus and IME events are forwarded to the engine as window messages. The engine's client rect is
 * kept one line high and centred vertically in the box. Drawing paints the frame and field, then
 * has the engine render into an offscreen DIB whose alpha is repaired before copying it back. A
 * right-click builds a context menu; its commands come back through SendNotify and go to the
 * engine. OnInit brings the engine up, and m_strText changes only in RefreshText or the
 * constructor.
 */
#include "zevirure/VRichEdit.h"

#include <algorithm>
#include <vector>

#include "zevirure/Canvas.h"
#include "zevirure/DrawRender.h"
#include "zevirure/MLMainContainer.h"
#include "zevirure/SkinImage.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/TxtWinHost.h"
#include "zevirure/VContainer.h"
#include "zevirure/VMenu.h"
#include "zevirure/VMenuItem.h"
#include "zevirure/VWndMgr.h"
#include "zevirure/VirSkinWnd.h"
#include "win/imm.h"
#include "win/winui.h"
#include "RectOps.h"

namespace zevirure {
namespace {

// A process-wide offset, subtracted from the cursor before placing the context menu of every box.
struct MenuOffset {
  BOOL on = FALSE;
  POINT offset{0, 0};
};
// A function-local static, created on first use and shared by all boxes.
MenuOffset& GlobalMenuOffset() {
  static MenuOffset s;
  return s;
}

struct MenuEntry {
  const wchar_t* text;  // null: separator
  UINT id;
  wchar_t key;
};

// The context menu, in order, with the letter shown in each text.
const MenuEntry kMenu[] = {
    {L"撤销(U)", RICHEDIT_CMD_UNDO, L'U'},
    {nullptr, 0, 0},
    {L"剪切(T)", RICHEDIT_CMD_CUT, L'T'},
    {L"复制(C)", RICHEDIT_CMD_COPY, L'C'},
    {L"粘贴(P)", RICHEDIT_CMD_PASTE, L'P'},
    {L"删除(D)", RICHEDIT_CMD_CLEAR, L'D'},
    {nullptr, 0, 0},
    {L"全部选择(A)", RICHEDIT_CMD_SELECTALL, L'A'},
};

}  // namespace

// Without a manager there is no owning skin window, and the result is null.
CVirSkinWnd* CVRichEdit::SkinWnd() const { return m_pManager ? m_pManager->GetOwner() : nullptr; }

void CVRichEdit::SetMenuOffset(BOOL bOn, POINT ptOffset) {
  GlobalMenuOffset().on = bOn;
  GlobalMenuOffset().offset = ptOffset;
}

CVRichEdit::CVRichEdit(LPCWSTR pszText, UINT nID)
    : m_hFont(static_cast<HFONT>(GetStockObject(SYSTEM_FONT))), m_pHost(new CTxtWinHost(this)) {
  m_nType = VWND_RICHEDIT;
  // Being a tab stop lets the container's FocusNext move focus onto the box.
  m_uFlags = kInitialFlags | VWF_TABSTOP;
  m_uID = nID;
  if (pszText) m_strText = pszText;
}

CVRichEdit::~CVRichEdit() {
  if (m_pHost) {
    // The engine is shut down before its host is deleted, and the menu and surface are released
    // after.
    m_pHost->Shutdown();
    delete m_pHost;
    m_pHost = nullptr;
  }
  CloseContextMenu();
  FreeSurface();
}

BOOL CVRichEdit::SetConfig() {
  CSkinMgr* skin = CSkinMgr::GetInstance();
  EditConfig* r = skin->GetConfigEdit();
  if (!r) return FALSE;
  if (r->text) {
    m_dwTextColor = r->text->normalColor;
    m_hFont = skin->GetFont(r->text->fontName.c_str());
  }
  // Both images are loaded with three frames, one for each state value OnDraw picks: 0, 1 and 2.
  if (!r->frameImageName.empty()) m_pFrameImage = skin->LoadImage(r->frameImageName.c_str(), 3);
  if (!r->fieldImageName.empty()) m_pFieldImage = skin->LoadImage(r->fieldImageName.c_str(), 3);
  m_rcFieldMargins = r->margins;
  return TRUE;
}

void CVRichEdit::SetReadOnly() {
  // The style is kept locally because OnDraw and the context menu read it; it is also passed to
  // the engine.
  m_dwStyle |= ES_READONLY;
  if (m_pHost) {
    m_pHost->AddStyle(ES_READONLY);
    m_pHost->NotifyPropertyChange(TXTBIT_READONLY);
  }
  Invalidate();
}

void CVRichEdit::SetTextColor(DWORD dwArgb) {
  m_dwTextColor = dwArgb;
  if (m_pHost) m_pHost->SetTextColor(dwArgb);
}

void CVRichEdit::SetFont(HFONT hFont) {
  if (!hFont) return;
  HWND hWnd = GetHWnd();
  HDC hdc = hWnd ? GetDC(hWnd) : nullptr;
  // Without a window DC (detached box) a memory DC measures the same font.
  HDC memDC = hdc ? nullptr : CreateCompatibleDC(nullptr);
  HDC measure = hdc ? hdc : memDC;
  if (measure) {
    HGDIOBJ old = SelectObject(measure, hFont);
    TEXTMETRICW tm{};
    // The line height comes from the font's metrics; if measuring fails, the old height stays.
    if (GetTextMetricsW(measure, &tm)) m_nLineHeight = tm.tmHeight;
    SelectObject(measure, old);
  }
  if (hdc) ReleaseDC(hWnd, hdc);
  if (memDC) DeleteDC(memDC);
  m_hFont = hFont;
  // Layout needs the new line height before the engine is told about the new character format.
  Layout();
  if (m_pHost) {
    m_pHost->BuildCharFormat(hFont, m_dwTextColor);
    m_pHost->NotifyPropertyChange(TXTBIT_CHARFORMATCHANGE);
  }
}

void CVRichEdit::GetText(std::wstring& strOut) { strOut = m_strText; }

void CVRichEdit::GetText(LPWSTR pszBuf, int nCount) {
  if (!pszBuf || nCount <= 0) return;
  // The whole buffer is zeroed and at most nCount - 1 characters are copied, so the result is
  // always terminated. For example, nCount 4 with the text "hello" gives "hel".
  std::fill(pszBuf, pszBuf + nCount, L'\0');
  size_t n = std::min(m_strText.size(), static_cast<size_t>(nCount - 1));
  std::copy(m_strText.begin(), m_strText.begin() + static_cast<std::ptrdiff_t>(n), pszBuf);
}

void CVRichEdit::RefreshText() {
  if (!m_pHost || !m_pHost->GetTextServices()) return;
  GETTEXTLENGTHEX gtl{};
  gtl.flags = GTL_DEFAULT;
  gtl.codepage = 1200;
  LRESULT n = m_pHost->SendTx(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl), 0);
  // A negative length is treated as empty text.
  if (n < 0) n = 0;
  // Room for n characters and the terminator in this platform's wide
  // characters; the byte count says so, so the engine never writes past it.
  std::vector<wchar_t> buf(static_cast<size_t>(n) + 1, L'\0');
  GETTEXTEX gt{};
  gt.cb = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  gt.flags = GT_DEFAULT;
  gt.codepage = 1200;
  m_pHost->SendTx(EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gt), reinterpret_cast<LPARAM>(buf.data()));
  // The last slot is terminated even if the engine fills the whole buffer.
  buf.back() = L'\0';
  m_strText = buf.data();
}

void CVRichEdit::Layout() {
  if (!m_pHost) return;
  RECT rc = m_rc;
  rc.left += 3;
  rc.right -= 3;
  int height = m_rc.bottom - m_rc.top;
  // For example, with a box from top 10 to bottom 40 and a line height of 16, the client rect runs
  // from 17 to 33. A line taller than the box gives a negative offset, so the rect overhangs the
  // box.
  rc.top = m_rc.top + (height - m_nLineHeight) / 2;
  rc.bottom = rc.top + m_nLineHeight;
  // A box narrower than 6 pixels collapses the client rect to zero width.
  if (rc.right < rc.left) rc.right = rc.left;
  m_pHost->SetClientRect(rc);
}

void CVRichEdit::OnInit() {
  if (!m_pHost) return;
  // Transparency and language options are applied only if the engine starts. SetFont runs either
  // way, measuring the font and laying out the client rect.
  if (m_pHost->Init(m_dwStyle, m_strText.c_str(), m_hFont, m_dwTextColor)) {
    m_pHost->SetTransparent(TRUE);
    m_pHost->NotifyPropertyChange(TXTBIT_BACKSTYLECHANGE);
    // A value of 0 clears the engine's language options.
    m_pHost->SendTx(EM_SETLANGOPTIONS, 0, 0);
  }
  SetFont(m_hFont);
}

void CVRichEdit::OnSize() { Layout(); }

void CVRichEdit::OnMoved(int /*dx*/, int /*dy*/) { Layout(); }

LPARAM CVRichEdit::PointerParam() const {
  POINT pt = m_pManager ? m_pManager->GetMousePoint() : POINT{0, 0};
  // The pointer is passed in the manager's coordinates, packed as a mouse-message lParam.
  return MAKELPARAM(pt.x, pt.y);
}

int CVRichEdit::OnMouseDown() {
  m_pHost->SendTx(WM_LBUTTONDOWN, MK_LBUTTON, PointerParam());
  return 1;
}

int CVRichEdit::OnMouseUp() {
  m_pHost->SendTx(WM_LBUTTONUP, 0, PointerParam());
  return 0;
}

int CVRichEdit::OnMouseDrag() {
  m_pHost->SendTx(WM_MOUSEMOVE, MK_LBUTTON, PointerParam());
  return 0;
}

void CVRichEdit::OnMouseMove() { m_pHost->SendTx(WM_MOUSEMOVE, 0, PointerParam()); }

void CVRichEdit::OnMouseEnter() {
  m_bHover = TRUE;
  Invalidate();
}

void CVRichEdit::OnMouseLeave() {
  m_bHover = FALSE;
  Invalidate();
}

void CVRichEdit::OnKeyDown(UINT nVirtKey, LPARAM lParam) {
  // Any key closes an open context menu before the engine sees the key.
  if (m_pContextMenu) m_pContextMenu->Hide();
  m_pHost->SendTx(WM_KEYDOWN, nVirtKey, lParam);
}

void CVRichEdit::OnKeyMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Tab moves the focus (the manager's Tab rule); it is never typed.
  if (message == WM_CHAR && wParam == 9) return;
  if (message == WM_IME_COMPOSITION) {
    // The composition window follows the box and its caret.
    HWND hWnd = GetHWnd();
    HIMC himc = hWnd ? ImmGetContext(hWnd) : nullptr;
    if (himc) {
      COMPOSITIONFORM cf{};
      cf.dwStyle = CFS_POINT;
      cf.rcArea = m_rc;
      GetCaretPos(&cf.ptCurrentPos);
      ImmSetCompositionWindow(himc, &cf);
      ImmReleaseContext(hWnd, himc);
    }
  }
  // The window host passes every composition message on to the default
  // procedure as well, which types the committed text as WM_IME_CHAR and then
  // WM_CHAR into this box; the engine takes the commit from those characters
  // only, so it arrives once.
  if (message == WM_IME_COMPOSITION) lParam &= ~static_cast<LPARAM>(GCS_RESULTSTR);
  m_pHost->SendTx(message, wParam, lParam);
  // Every forwarded message repaints the box.
  Invalidate();
}

void CVRichEdit::OnFocus(bool bFocus) {
  if (bFocus) {
    m_pHost->SendTx(WM_SETFOCUS, 0, 0);
    return;
  }
  CVirSkinWnd* wnd = SkinWnd();
  // In a layered skin window, the caret is hidden through that window before the engine loses
  // focus.
  if (wnd && wnd->IsLayered()) wnd->ShowCaret(FALSE);
  m_pHost->SendTx(WM_KILLFOCUS, 0, 0);
}

HCURSOR CVRichEdit::GetCursor() { return LoadCursorW(nullptr, IDC_IBEAM); }

BOOL CVRichEdit::EnsureSurface(int cx, int cy) {
  // The surface is reused only at the same size; any change in size recreates it.
  if (m_hSurface && m_szSurface.cx == cx && m_szSurface.cy == cy) return TRUE;
  FreeSurface();
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = cx;
  // A negative height makes a top-down DIB, so pixel (x, y) is at index y * cx + x.
  bi.bmiHeader.biHeight = -cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  m_hSurfaceDC = CreateCompatibleDC(nullptr);
  // A 32-bit DIB gives each pixel one DWORD whose top byte is alpha, which OnDraw patches
  // directly.
  m_hSurface = m_hSurfaceDC ? CreateDIBSection(m_hSurfaceDC, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (!m_hSurface) {
    FreeSurface();
    return FALSE;
  }
  // The DC's previous bitmap is kept so FreeSurface can select it back before deleting the DIB,
  // since GDI will not delete a bitmap still selected into a DC.
  m_hSurfaceOld = SelectObject(m_hSurfaceDC, m_hSurface);
  m_pSurfaceBits = static_cast<DWORD*>(bits);
  m_szSurface = SIZE{cx, cy};
  return TRUE;
}

void CVRichEdit::FreeSurface() {
  if (m_hSurfaceDC && m_hSurfaceOld) SelectObject(m_hSurfaceDC, m_hSurfaceOld);
  if (m_hSurface) DeleteObject(m_hSurface);
  if (m_hSurfaceDC) DeleteDC(m_hSurfaceDC);
  m_hSurfaceDC = nullptr;
  m_hSurface = nullptr;
  m_hSurfaceOld = nullptr;
  m_pSurfaceBits = nullptr;
  m_szSurface = SIZE{0, 0};
}

void CVRichEdit::OnDraw(CCanvas* pCanvas, const RECT* pClip) {
  CDrawRender* render = GetRender();
  if (!render) return;
  // The state is 2 when disabled, 1 when hovered and 0 otherwise, and it picks the image frame.
  int state = !IsEnabled() ? 2 : (m_bHover ? 1 : 0);
  BOOL readOnly = (m_dwStyle & ES_READONLY) != 0;
  RECT inner = m_rc;
  if (m_pFrameImage) {
    RECT frameMargins{4, 4, 4, 4};
    render->DrawImageNineGrid(pCanvas, m_pFrameImage->GetImage(), &m_rc, &frameMargins, 0, state, 255);
    // With a frame image, the field sits 2 pixels inside the frame; without one, it sits 1 pixel
    // inside the box. Read-only boxes get a different plain fill. Without a frame or field image,
    // a box that is not read-only gets no fill.
    inner = RECT{inner.left + 2, inner.top + 2, inner.right - 2, inner.bottom - 2};
    if (m_pFieldImage)
      render->DrawImageNineGrid(pCanvas, m_pFieldImage->GetImage(), &inner, &m_rcFieldMargins, 0, state, 255);
    else
      render->FillRect(pCanvas, &inner, readOnly ? 0xFFEBEBEB : 0xFFFFFFFF);
  } else {
    inner = RECT{inner.left + 1, inner.top + 1, inner.right - 1, inner.bottom - 1};
    if (m_pFieldImage)
      render->DrawImageNineGrid(pCanvas, m_pFieldImage->GetImage(), &inner, &m_rcFieldMargins, 0, state, 255);
    else if (readOnly)
      render->FillRect(pCanvas, &inner, 0xFFEBEBEB);
  }

  ITextServices* services = m_pHost ? m_pHost->GetTextServices() : nullptr;
  RECT client = m_pHost ? m_pHost->GetClientRectStored() : RECT{0, 0, 0, 0};
  // Without a running engine or with an empty client rect, only the background is drawn.
  if (RcIsEmpty(client) || !services) return;
  RECT area = RcIntersect(client, pClip ? *pClip : m_rc);
  if (RcIsEmpty(area)) return;
  CCanvasDC canvasDC = pCanvas->GetDC();
  HDC target = canvasDC.GetHDC();
  int cx = client.right - client.left;
  int cy = client.bottom - client.top;
  // The surface covers the whole client rect, and it is first filled with the pixels already on
  // the canvas under that rect.
  if (!target || !EnsureSurface(cx, cy)) return;
  // The services draw with GDI, which leaves alpha 0 on every pixel it
  // writes; a layered window would show those as holes.
  BitBlt(m_hSurfaceDC, 0, 0, cx, cy, target, client.left, client.top, SRCCOPY);
  RECTL bounds{0, 0, cx, cy};
  // The update rect is moved into the surface's coordinates. For example, a client left of 20 and
  // an area left of 30 give 10.
  RECT localUpdate{area.left - client.left, area.top - client.top, area.right - client.left, area.bottom - client.top};
  services->TxDraw(DVASPECT_CONTENT, 0, nullptr, nullptr, m_hSurfaceDC, nullptr, &bounds, nullptr, &localUpdate,
                   nullptr, 0, TXTVIEW_ACTIVE);
  // GdiFlush makes sure pending GDI drawing has reached the bits before the loop reads them.
  GdiFlush();
  // Every pixel with alpha 0 becomes opaque with its colour unchanged; pixels with any other alpha
  // stay as they are.
  for (int i = 0; i < cx * cy; ++i)
    if ((m_pSurfaceBits[i] & 0xFF000000u) == 0) m_pSurfaceBits[i] |= 0xFF000000u;
  // Only the clipped area is copied back to the canvas.
  BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, m_hSurfaceDC, localUpdate.left,
         localUpdate.top, SRCCOPY);
}

void CVRichEdit::CloseContextMenu() {
  if (!m_pContextMenu) return;
  CVMenu* menu = m_pContextMenu;
  // The member is cleared before Hide runs, so nothing reached during Hide finds the menu through
  // m_pContextMenu.
  m_pContextMenu = nullptr;
  menu->ClearOwner();
  menu->Hide();
  delete menu;
}

int CVRichEdit::OnRButtonUp() {
  // Password boxes get no context menu.
  if (m_dwStyle & ES_PASSWORD) return 0;
  ShowContextMenu();
  return 0;
}

void CVRichEdit::ShowContextMenu() {
  // Only one context menu exists at a time, so any earlier one is closed first.
  CloseContextMenu();
  HWND hHost = GetHWnd();
  auto* menu = new CVMenu();
  // The window is created at 100 by 100; PopupAt resizes it from the item layout.
  if (!menu->Create(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Menu", WS_POPUP | WS_CLIPSIBLINGS, 100, 100, hHost)) {
    delete menu;
    return;
  }
  m_pContextMenu = menu;
  // The configuration must load before AppendMenu, because item heights and insets come from it.
  menu->LoadConfig();

  CHARRANGE sel{0, 0};
  m_pHost->SendTx(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  BOOL canUndo = m_pHost->SendTx(EM_CANUNDO, 0, 0) != 0;
  BOOL canPaste = m_pHost->SendTx(EM_CANPASTE, CF_UNICODETEXT, 0) != 0;
  GETTEXTLENGTHEX gtl{GTL_DEFAULT, 1200};
  LONG length = static_cast<LONG>(m_pHost->SendTx(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl), 0));
  BOOL readOnly = (m_dwStyle & ES_READONLY) != 0;
  BOOL selEmpty = sel.cpMin == sel.cpMax;
  // A cpMax of -1 means the selection runs to the end. For example, {0, -1} or {0, 12} on a
  // 12-character text counts as all selected.
  BOOL allSelected = sel.cpMin == 0 && (sel.cpMax == -1 || sel.cpMax >= length);

  for (const MenuEntry& e : kMenu) {
    if (!e.text) {
      menu->AppendMenu(MF_SEPARATOR, 0, nullptr);
      continue;
    }
    BOOL disabled = FALSE;
    switch (e.id) {
      case RICHEDIT_CMD_UNDO:
        disabled = !canUndo || readOnly;
        break;
      case RICHEDIT_CMD_CUT:
        disabled = selEmpty || readOnly;
        break;
      case RICHEDIT_CMD_COPY:
        disabled = selEmpty;
        break;
      // A read-only box takes no paste, whatever the clipboard holds.
      case RICHEDIT_CMD_PASTE:
        disabled = !canPaste || readOnly;
        break;
      case RICHEDIT_CMD_CLEAR:
        disabled = selEmpty || readOnly;
        break;
      case RICHEDIT_CMD_SELECTALL:
        // Select-all is greyed when the text is empty or already fully selected.
        disabled = length == 0 || allSelected;
        break;
      default:
        break;
    }
    menu->AppendMenu(disabled ? MF_GRAYED : 0, e.id, e.text);
    // The letter is registered against the item's text so the root can match it.
    menu->AddMnemonic(e.key, e.text);
  }
  // With this box as owner, the menu's commands arrive at SendNotify below.
  menu->SetOwner(this);
  // The menu is placed at the cursor only if it is not already showing.
  if (!IsWindowVisible(menu->GetHWnd())) {
    POINT pt{0, 0};
    GetCursorPos(&pt);
    if (GlobalMenuOffset().on) {
      pt.x -= GlobalMenuOffset().offset.x;
      pt.y -= GlobalMenuOffset().offset.y;
    }
    menu->PopupAt(pt.x, pt.y);
  }
}

LRESULT CVRichEdit::SendNotify(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  // Only the low word of wParam, the command id, is used; lParam is ignored.
  if (message == WM_COMMAND) OnCommand(LOWORD(wParam));
  return 0;
}

void CVRichEdit::OnCommand(UINT nCommand) {
  if (!m_pHost || !m_pHost->GetTextServices()) return;
  switch (nCommand) {
    case RICHEDIT_CMD_SELECTALL: {
      GETTEXTLENGTHEX gtl{GTL_DEFAULT, 1200};
      LONG length = static_cast<LONG>(m_pHost->SendTx(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl), 0));
      // The selection is set from 0 to the current length, which selects the whole text.
      CHARRANGE all{0, length};
      m_pHost->SendTx(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
      break;
    }
    case RICHEDIT_CMD_CUT:
      m_pHost->SendTx(WM_CUT, 0, 0);
      break;
    case RICHEDIT_CMD_COPY:
      m_pHost->SendTx(WM_COPY, 0, 0);
      break;
    case RICHEDIT_CMD_PASTE:
      m_pHost->SendTx(WM_PASTE, 0, 0);
      // Paste repaints at once; the other commands do not call Invalidate here.
      Invalidate();
      break;
    case RICHEDIT_CMD_CLEAR:
      m_pHost->SendTx(WM_CLEAR, 0, 0);
      break;
    case RICHEDIT_CMD_UNDO:
      m_pHost->SendTx(EM_UNDO, 0, 0);
      break;
    default:
      break;
  }
}

}  // namespace zevirure
