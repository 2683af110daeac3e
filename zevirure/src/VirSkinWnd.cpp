/*
 * Hosts a tree of drawn controls, rooted at a CVContainer, inside one native window, and turns
 * window messages into calls on that root and on m_manager. OnCreate must run first: it picks
 * Direct2D or GDI for m_canvas, builds and sizes the root and hands it to m_manager, and the later
 * handlers check for a null root before using it. InvalidateRect grows m_rcDirty, which OnPaint
 * uses as the clip for layered windows before PaintLayered pushes the surface out through
 * UpdateLayeredWindowIndirect or UpdateLayeredWindow. Layered windows also draw their own blinking
 * caret, driven by a timer, while a hidden system caret follows its position. OnGetInfo serializes
 * the tree or the control under the cursor and sends it to a requesting window with WM_COPYDATA.
 */
#include "zevirure/VirSkinWnd.h"

#include "win/commctrl.h"
#include "win/winui.h"
#include <cstring>

#include "RectOps.h"
#include "ZvLog.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/DrawRender.h"
#include "zevirure/ResPackFile.h"
#include "zevirure/SkinMgr.h"

using miniwnd::MsgHandler;
using zevirure::CDPIHelper;
using zevirure::CDpiScalingOff;
using zevirure::CSkinMgr;
using zevirure::RcIntersect;
using zevirure::RcIsEmpty;
using zevirure::RcUnion;

// Fixes the level at 4 and the file name, and passes the caller's own __LINE__, so each log entry
// points at the line that wrote it.
#define SKINWND_LOG(func, ...) ZV_LOG(4, L"VirSkinWnd.cpp", __LINE__, func, __VA_ARGS__)

namespace zevirure {

UINT GetVWndGetInfoMessage() {
  // The function-local static registers the name once per process; RegisterWindowMessageW gives
  // every process the same ID for the same string, so other processes can send this request.
  static const UINT s = RegisterWindowMessageW(L"zevirure:VWND_GETINFO");
  return s;
}
UINT GetHideWindowMessage() {
  static const UINT s = RegisterWindowMessageW(L"zevirure:WM_HIDEWINDOW");
  return s;
}
UINT GetHideWindowMessage2() {
  // Registers the same string as GetHideWindowMessage, so both functions return the same message
  // ID.
  static const UINT s = RegisterWindowMessageW(L"zevirure:WM_HIDEWINDOW");
  return s;
}

}  // namespace zevirure

namespace {

// Matches the signature of user32's UpdateLayeredWindowIndirect, so the pointer found by name can
// be called directly.
typedef BOOL (*PFN_UpdateLayeredWindowIndirect)(HWND, const UPDATELAYEREDWINDOWINFO*);

// Looked up once by name; null when user32 has no such function.
PFN_UpdateLayeredWindowIndirect UpdateLayeredIndirect() {
  // The lambda runs once, on the first call; later calls return the cached pointer, or the cached
  // null.
  static PFN_UpdateLayeredWindowIndirect s = [] {
    HMODULE h = GetModuleHandleW(L"user32.dll");
    // Falls back to loading user32 only when it is not already mapped into the process.
    if (!h) h = LoadLibraryW(L"user32.dll");
    return h ? P2WFromFarProc<PFN_UpdateLayeredWindowIndirect>(GetProcAddress(h, "UpdateLayeredWindowIndirect"))
             : nullptr;
  }();
  return s;
}

// WriteU16 copies the WORD in host byte order, while WriteU32 always emits the least significant
// byte first: 0x12345678 is written as 78 56 34 12.
void WriteU16(minilib::CMemFile* f, WORD v) { f->Write(&v, 2); }
void WriteU32(minilib::CMemFile* f, DWORD v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  f->Write(b, 4);
}

}  // namespace

// m_manager receives this window at construction; the root container is only created later, in
// OnCreate.
CVirSkinWnd::CVirSkinWnd(BOOL bLayeredWindow) : m_manager(this), m_bLayeredWindow(bLayeredWindow) {}

CVirSkinWnd::~CVirSkinWnd() = default;

const miniwnd::MessageMap* CVirSkinWnd::GetThisMessageMap() {
  // The table ends at the {0, 0, nullptr} entry. Because it is a function-local static, the
  // registered info message is looked up when the map is first built.
  static const miniwnd::MessageMapEntry entries[] = {
      {WM_CREATE, 0, MsgHandler(&CVirSkinWnd::OnCreate)},
      {WM_DESTROY, 0, MsgHandler(&CVirSkinWnd::OnDestroy)},
      {WM_SIZE, 0, MsgHandler(&CVirSkinWnd::OnSize)},
      {WM_ERASEBKGND, 0, MsgHandler(&CVirSkinWnd::OnEraseBkgnd)},
      {WM_PAINT, 0, MsgHandler(&CVirSkinWnd::OnPaint)},
      {WM_SETCURSOR, 0, MsgHandler(&CVirSkinWnd::OnSetCursor)},
      {WM_NCHITTEST, 0, MsgHandler(&CVirSkinWnd::OnNcHitTest)},
      {WM_LBUTTONDOWN, 0, MsgHandler(&CVirSkinWnd::OnLeftButtonDown)},
      {WM_LBUTTONUP, 0, MsgHandler(&CVirSkinWnd::OnLeftButtonUp)},
      {WM_RBUTTONDOWN, 0, MsgHandler(&CVirSkinWnd::OnRightButtonDown)},
      {WM_RBUTTONUP, 0, MsgHandler(&CVirSkinWnd::OnRightButtonUp)},
      {WM_MOUSEMOVE, 0, MsgHandler(&CVirSkinWnd::OnMouseMove)},
      {WM_MOUSELEAVE, 0, MsgHandler(&CVirSkinWnd::OnMouseLeave)},
      {WM_MOUSEWHEEL, 0, MsgHandler(&CVirSkinWnd::OnMouseWheel)},
      {WM_KEYDOWN, 0, MsgHandler(&CVirSkinWnd::OnKeyDown)},
      {WM_HOTKEY, 0, MsgHandler(&CVirSkinWnd::OnHotKey)},
      {WM_SYSKEYDOWN, 0, MsgHandler(&CVirSkinWnd::OnSysKeyDown)},
      {WM_TIMER, 0, MsgHandler(&CVirSkinWnd::OnTimer)},
      {zevirure::GetVWndGetInfoMessage(), 0, MsgHandler(&CVirSkinWnd::OnGetInfo)},
      {WM_VWND_POSTEDCALL, 0, MsgHandler(&CVirSkinWnd::OnPostedCall)},
      {WM_NCCALCSIZE, 0, MsgHandler(&CVirSkinWnd::OnNcCalcSize)},
      {0, 0, nullptr},
  };
  // Chains to BaseWND's map, so messages not listed here fall through to the base class handlers.
  static const miniwnd::MessageMap map = {&miniwnd::BaseWND::GetThisMessageMap, entries};
  return &map;
}

const miniwnd::MessageMap* CVirSkinWnd::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CVirSkinWnd::PreCreateWindow(CREATESTRUCTW* pcs) {
  // The layered style has to be present at creation for PaintLayered's UpdateLayeredWindow calls
  // to apply to this window.
  if (m_bLayeredWindow) pcs->dwExStyle |= WS_EX_LAYERED;
  return 1;
}

// Overridable factory for the root; OnCreate accepts a null result and then runs without a root.
zevirure::CVContainer* CVirSkinWnd::CreateRootContainer() { return new zevirure::CVContainer(); }

int CVirSkinWnd::HostCall(WPARAM a, LPARAM b) {
  zevirure::CVContainer* root = GetRoot();
  // Returns 0 when there is no root yet, before OnCreate or when the factory returned null.
  return root ? root->OnHostCall(a, b) : 0;
}

LRESULT CVirSkinWnd::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Key-up, character, system-key and IME composition messages go to the root first and then to
  // the base default handling. WM_KEYDOWN goes to m_manager through OnKeyDown instead.
  switch (uMsg) {
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_IME_COMPOSITION:
      if (zevirure::CVContainer* root = GetRoot()) root->OnKeyMessage(uMsg, wParam, lParam);
      break;
    default:
      break;
  }
  return BaseWND::DefWindowProc(uMsg, wParam, lParam);
}

void CVirSkinWnd::InvalidateRect(const RECT* pRect, BOOL bErase) {
  // m_rcDirty is only tracked when the indirect update function exists, because only that path
  // passes a dirty rectangle. A null pRect dirties the whole client area, and the result is always
  // clipped to m_rcClient.
  if (m_bLayeredWindow && UpdateLayeredIndirect()) {
    m_rcDirty = RcIntersect(RcUnion(m_rcDirty, pRect ? *pRect : m_rcClient), m_rcClient);
  }
  // Before the window exists, only the dirty rectangle is recorded.
  if (m_hWnd) ::InvalidateRect(m_hWnd, pRect, bErase);
}

// ---- creation and size ------------------------------------------------------------------------

LRESULT CVirSkinWnd::OnCreate(WPARAM, LPARAM lParam) {
  // cs can be null; the root is then sized 0 by 0. The size taken here is the creation size, and
  // the WM_SIZE handler later replaces it with the client size.
  const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
  // m_rcClient is the cached client rectangle that the painting and invalidation code read.
  GetClientRect(m_hWnd, &m_rcClient);
  CSkinMgr* skin = CSkinMgr::GetInstance();
  m_bEnableD2D = skin->GetEnableD2D();
  // A failed Direct2D init clears the flag on the shared skin manager as well as on this window.
  if (m_bEnableD2D && !zevirure::CDrawRenderD2D::GetInstance()->Init()) {
    // Direct2D asked for but not available: this window and every later one
    // paint with GDI.
    skin->SetEnableD2D(FALSE);
    m_bEnableD2D = FALSE;
  }
  zevirure::CVContainer* root = CreateRootContainer();
  if (root) root->SetRect(RECT{0, 0, cs ? cs->cx : 0, cs ? cs->cy : 0});
  // m_manager gets the root before the canvas and the key table are bound to the window handle.
  m_manager.Init(m_bLayeredWindow, root);
  SKINWND_LOG(L"CVirSkinWnd::OnCreate", L"OnCreate(), m_hWnd=0x%x, m_bEnableD2D=%d",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_hWnd)), m_bEnableD2D);
  m_canvas.SetWindow(m_hWnd, m_bEnableD2D);
  if (root) {
    // The key table gets the window handle before it is enabled.
    root->GetKeyTable().SetHWnd(m_hWnd);
    root->GetKeyTable().SetEnabled(TRUE);
  }
  return 0;
}

LRESULT CVirSkinWnd::OnDestroy(WPARAM, LPARAM) { return 0; }

LRESULT CVirSkinWnd::OnSize(WPARAM wParam, LPARAM) {
  // A minimized window has a zero-sized client area, so skipping it keeps the root and canvas at
  // their last size.
  if (wParam == SIZE_MINIMIZED) return 0;
  {
    // The braces end the CDpiScalingOff object's lifetime before InvalidateRect runs.
    CDpiScalingOff off;
    GetClientRect(m_hWnd, &m_rcClient);
    int w = m_rcClient.right - m_rcClient.left, h = m_rcClient.bottom - m_rcClient.top;
    // Only the Direct2D canvas is resized here; the GDI surface is resized lazily by
    // PrepareSurface on the next paint.
    if (m_bEnableD2D) m_canvas.OnSize(w, h);
    if (zevirure::CVContainer* root = GetRoot()) root->SetSize(w, h);
  }
  // A null rectangle marks the whole client area dirty, so the next paint redraws everything at
  // the new size.
  InvalidateRect(nullptr, FALSE);
  return 0;
}

// Returning nonzero reports the background as erased; painting covers the clip itself, so Windows
// never fills it first.
LRESULT CVirSkinWnd::OnEraseBkgnd(WPARAM, LPARAM) { return 1; }

LRESULT CVirSkinWnd::OnNcCalcSize(WPARAM wParam, LPARAM lParam) {
  // With wParam FALSE, lParam points at a plain RECT, and default handling applies.
  if (!wParam) return DefWindowProc(WM_NCCALCSIZE, wParam, lParam);
  auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
  // Returning 0 with rgrc[0] left as the proposed window rectangle makes the client area the whole
  // window, with no nonclient frame.
  p->rgrc[1] = p->rgrc[0];
  return 0;
}

// ---- painting ------------------------------------------------------------------------------------

RECT CVirSkinWnd::CaretRect() const {
  // Built from the four caret fields; it is empty while the width or height is 0.
  return RECT{m_nCaretLeft, m_nCaretTop, m_nCaretLeft + m_nCaretWidth, m_nCaretTop + m_nCaretHeight};
}

int CVirSkinWnd::DrawContent(zevirure::CCanvas* pCanvas, const RECT* pClip) {
  // The caret is drawn after the root, so it sits on top of the controls.
  if (zevirure::CVContainer* root = GetRoot()) root->OnDraw(pCanvas, pClip);
  // Only layered windows draw the caret themselves. It is skipped while hidden, during the off
  // half of a blink, or when its size is zero, as it is for a bitmap caret.
  if (m_bLayeredWindow && m_bCaretShown && m_bCaretBlinkOn && m_nCaretWidth > 0 && m_nCaretHeight > 0) {
    RECT rc = CaretRect();
    if (pClip) rc = RcIntersect(rc, *pClip);
    // Nothing is drawn if m_manager has no renderer.
    if (!RcIsEmpty(rc) && m_manager.GetRender()) m_manager.GetRender()->FillRect(pCanvas, &rc, m_dwCaretColor);
  }
  return 1;
}

LRESULT CVirSkinWnd::OnPaint(WPARAM, LPARAM) {
  PAINTSTRUCT ps{};
  HDC hdc = BeginPaint(m_hWnd, &ps);
  // Layered with the indirect call: only the accumulated dirty area is redrawn. Layered without
  // it: UpdateLayeredWindow pushes the whole surface, so all of it is redrawn. Otherwise the
  // system's paint rectangle is used.
  RECT clip = m_bLayeredWindow ? (UpdateLayeredIndirect() ? m_rcDirty : m_rcClient) : ps.rcPaint;
  SKINWND_LOG(L"CVirSkinWnd::OnPaint", L"hWnd=0x%x, layeredwindow=%d, ClipRect=(%d,%d,%d,%d) %dx%d",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_hWnd)), m_bLayeredWindow, clip.left, clip.top,
              clip.right, clip.bottom, clip.right - clip.left, clip.bottom - clip.top);
  if (m_bLayeredWindow)
    PaintLayered(hdc, clip);
  else
    PaintNormal(hdc, clip);
  // EndPaint runs on the layered path as well, so the update region is validated and WM_PAINT
  // stops repeating.
  EndPaint(m_hWnd, &ps);
  return 0;
}

namespace {

// The back buffer at client size, kept while the size stays; the area about
// to be painted is cleared to transparent.
bool PrepareSurface(zevirure::CCanvas* canvas, const RECT& client, const RECT& clip) {
  // Returns false only if Resize fails; callers then skip the whole paint.
  const RECT& cur = canvas->GetSurfaceRect();
  // The surface is rebuilt when it has no bits or its rectangle differs from the client rectangle.
  if (!canvas->GetBits() || !zevirure::RcEqual(cur, client)) {
    if (!canvas->Resize(&client)) return false;
  }
  RECT rc = RcIntersect(clip, client);
  int w = client.right - client.left;
  for (int y = rc.top; y < rc.bottom; ++y) {
    // Rows are taken as top-down with 4 bytes per pixel and a stride of w*4. For client
    // {0,0,200,100} and rc {10,20,50,30}, the row for y=20 starts at (20*200+10)*4 = 16040 bytes,
    // and 160 bytes are cleared.
    BYTE* row = canvas->GetBits() + (static_cast<size_t>(y - client.top) * w + (rc.left - client.left)) * 4;
    std::memset(row, 0, static_cast<size_t>(rc.right - rc.left) * 4);
  }
  return true;
}

}  // namespace

// pszFailure is a format string with one %x for the HRESULT. The clip is popped before
// EndHardwareDraw, keeping push and pop paired inside the draw.
void CVirSkinWnd::PaintHardware(HDC hdcPaint, const RECT& clip, const wchar_t* pszFailure) {
  m_canvas.SetPaintRect(&clip);
  m_canvas.BeginHardwareDraw(hdcPaint, &clip);
  m_canvas.PushClip(&clip);
  DrawContent(&m_canvas, &clip);
  m_canvas.PopClip();
  HRESULT hr = m_canvas.EndHardwareDraw();
  if (FAILED(hr)) {
    SKINWND_LOG(L"CVirSkinWnd::OnPaint", pszFailure, static_cast<unsigned>(hr));
    // After a recreate-target error, only the target is rebuilt; this frame is not redrawn, so the
    // next paint shows the content.
    if (hr == D2DERR_RECREATE_TARGET) m_canvas.RecreateHardwareTarget();
  }
}

void CVirSkinWnd::PaintLayered(HDC hdcPaint, const RECT& clip) {
  if (m_bEnableD2D) {
    // The misspelt text is the logged message itself.
    PaintHardware(hdcPaint, clip, L"OnPaint(), layererd EndDraw() failed, hr=0x%x");
  } else {
    // The GDI path leaves the canvas untouched if the surface cannot be prepared, and returns
    // without updating the layered window.
    if (!PrepareSurface(&m_canvas, m_rcClient, clip)) return;
    m_canvas.SetPaintRect(&clip);
    m_canvas.PushClip(&clip);
    DrawContent(&m_canvas, &clip);
    m_canvas.PopClip();
  }
  SIZE size{m_rcClient.right - m_rcClient.left, m_rcClient.bottom - m_rcClient.top};
  POINT src{0, 0};
  // m_byAlpha is a constant opacity applied on top of each pixel's own alpha (AC_SRC_ALPHA).
  BLENDFUNCTION blend{AC_SRC_OVER, 0, m_byAlpha, AC_SRC_ALPHA};
  if (PFN_UpdateLayeredWindowIndirect pfn = UpdateLayeredIndirect()) {
    UPDATELAYEREDWINDOWINFO info{};
    info.cbSize = sizeof info;
    info.hdcDst = hdcPaint;
    info.psize = &size;
    info.hdcSrc = m_canvas.GetMemDC();
    info.pptSrc = &src;
    info.pblend = &blend;
    info.dwFlags = ULW_ALPHA;
    // prcDirty limits the update to the area just painted; pptDst stays null, so the window keeps
    // its position.
    info.prcDirty = &clip;
    pfn(m_hWnd, &info);
    // The dirty area is cleared after the call whatever the call returns, so the next paint starts
    // from the next invalidation.
    m_rcDirty = RECT{0, 0, 0, 0};
  } else {
    // Without the indirect call, no dirty rectangle can be passed, and the whole surface is
    // pushed.
    UpdateLayeredWindow(m_hWnd, hdcPaint, nullptr, &size, m_canvas.GetMemDC(), &src, 0, &blend, ULW_ALPHA);
  }
}

void CVirSkinWnd::PaintNormal(HDC hdcPaint, const RECT& clip) {
  // With no paint DC, no clipping is set up, and nothing is presented on the GDI path.
  if (hdcPaint) {
    // Native child windows are not painted over.
    for (HWND child = FindWindowExW(m_hWnd, nullptr, nullptr, nullptr); child;
         child = FindWindowExW(m_hWnd, child, nullptr, nullptr)) {
      if (!IsWindowVisible(child)) continue;
      RECT rc{};
      GetWindowRect(child, &rc);
      // The child's screen rectangle is converted corner by corner to client coordinates before it
      // is excluded from the clip.
      POINT tl{rc.left, rc.top}, br{rc.right, rc.bottom};
      ScreenToClient(m_hWnd, &tl);
      ScreenToClient(m_hWnd, &br);
      ExcludeClipRect(hdcPaint, tl.x, tl.y, br.x, br.y);
    }
  }
  if (m_bEnableD2D) {
    PaintHardware(hdcPaint, clip, L"OnPaint(), EndDraw() failed, hr=0x%x");
    return;
  }
  if (!PrepareSurface(&m_canvas, m_rcClient, clip)) return;
  m_canvas.SetPaintRect(&clip);
  m_canvas.PushClip(&clip);
  DrawContent(&m_canvas, &clip);
  m_canvas.PopClip();
  // Only the GDI path copies the surface to the paint DC; the Direct2D path draws on it directly.
  if (hdcPaint) m_canvas.Present(hdcPaint);
}

// ---- mouse ----------------------------------------------------------------------------------------

void CVirSkinWnd::StoreMousePoint(LPARAM lParam) {
  // GET_X_LPARAM and GET_Y_LPARAM keep the sign, so points left of or above the window during
  // capture stay negative.
  m_manager.SetMousePoint(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
}

LRESULT CVirSkinWnd::OnSetCursor(WPARAM wParam, LPARAM lParam) {
  // Only applies when the cursor is over this window itself; if the root has no cursor, default
  // handling sets one.
  if (reinterpret_cast<HWND>(wParam) == m_hWnd && GetRoot()) {
    if (HCURSOR c = GetRoot()->GetCursor()) {
      SetCursor(c);
      return 0;
    }
  }
  return DefWindowProc(WM_SETCURSOR, wParam, lParam);
}

LRESULT CVirSkinWnd::OnNcHitTest(WPARAM, LPARAM lParam) {
  RECT wr{};
  GetWindowRect(m_hWnd, &wr);
  // Makes the point relative to the window's top-left, not the client area: screen (110,220) on a
  // window at (100,200) gives (10,20).
  POINT pt{GET_X_LPARAM(lParam) - wr.left, GET_Y_LPARAM(lParam) - wr.top};
  int r = GetRoot() ? GetRoot()->NcHitTest(&pt) : -1;
  // The root returns -1 when it has no answer, which becomes HTCLIENT.
  return r == -1 ? HTCLIENT : r;
}

LRESULT CVirSkinWnd::OnLeftButtonDown(WPARAM wParam, LPARAM lParam) {
  const wchar_t* kFunc = L"CVirSkinWnd::OnLeftButtonDown";
  // The flag is set first and cleared again if the button bit is missing. OnLeftButtonUp ignores
  // the release unless this flag is set.
  m_bLeftDownSeen = TRUE;
  if (!(wParam & MK_LBUTTON)) {
    m_bLeftDownSeen = FALSE;
    SKINWND_LOG(kFunc, L"OnLeftButtonDown: wParam(%d) not have MK_LBUTTON", static_cast<int>(wParam));
    return 0;
  }
  SKINWND_LOG(kFunc, L"OnLeftButtonDown");
  // Capture makes the release arrive even if the pointer leaves the window while the button is
  // held.
  SetCapture(m_hWnd);
  m_manager.SetLButtonDown(TRUE);
  StoreMousePoint(lParam);
  int r = GetRoot() ? GetRoot()->OnMouseDown() : 0;
  // The press may have closed the window.
  if (!m_hWnd || !IsWindow(m_hWnd)) return r;
  DWORD_PTR answer = 0;
  // Asks the window itself, with a one-second timeout, whether the click should activate it; on a
  // timeout, answer stays 0 and focus is not taken.
  SendMessageTimeoutW(m_hWnd, WM_MOUSEACTIVATE, 0, 0, SMTO_BLOCK, 1000, &answer);
  if (answer == MA_ACTIVATE && m_hWnd) SetFocus(m_hWnd);
  return r;
}

LRESULT CVirSkinWnd::OnLeftButtonUp(WPARAM, LPARAM lParam) {
  const wchar_t* kFunc = L"CVirSkinWnd::OnLeftButtonUp";
  if (!m_bLeftDownSeen) {
    SKINWND_LOG(kFunc, L"OnLeftButtonUp: OnLeftButtonDown wParam error");
    return 0;
  }
  SKINWND_LOG(kFunc, L"OnLeftButtonUp");
  // Releases the capture taken on the press before the root sees the release.
  ReleaseCapture();
  m_manager.SetLButtonDown(FALSE);
  StoreMousePoint(lParam);
  if (GetRoot()) GetRoot()->OnMouseUp();
  return 0;
}

LRESULT CVirSkinWnd::OnRightButtonDown(WPARAM, LPARAM lParam) {
  SKINWND_LOG(L"CVirSkinWnd::OnRightButtonDown", L"OnRightButtonDown");
  // Right-button presses take no capture and are not tracked in m_manager.
  StoreMousePoint(lParam);
  if (GetRoot()) GetRoot()->OnRButtonDown();
  return 0;
}

LRESULT CVirSkinWnd::OnRightButtonUp(WPARAM, LPARAM lParam) {
  SKINWND_LOG(L"CVirSkinWnd::OnRightButtonUp", L"OnRightButtonUp");
  StoreMousePoint(lParam);
  if (GetRoot()) GetRoot()->OnRButtonUp();
  return 0;
}

LRESULT CVirSkinWnd::OnMouseMove(WPARAM, LPARAM lParam) {
  zevirure::CVContainer* root = GetRoot();
  if (!root) return 0;
  POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ClientToScreen(m_hWnd, &screen);
  // WindowFromPoint catches the pointer being over another window, including a child, even while
  // capture still delivers moves here.
  if (WindowFromPoint(screen) != m_hWnd) {
    m_bMouseInWnd = FALSE;
    if (m_manager.IsLButtonDown()) {
      // While dragging with capture held, the root only gets a leave; if capture was lost, the
      // press is ended with a mouse-up.
      if (GetCapture() == m_hWnd) {
        root->OnMouseLeave();
      } else {
        root->OnMouseUp();
        m_manager.SetLButtonDown(FALSE);
      }
    } else {
      // With no button down, the root gets a leave here and then, below, a move as well.
      root->OnMouseLeave();
    }
  } else if (!m_bMouseInWnd) {
    // TME_LEAVE fires once, so m_bMouseInWnd keeps this from re-arming on every move until
    // WM_MOUSELEAVE resets it.
    TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
    TrackMouseEvent(&tme);
    SKINWND_LOG(L"CVirSkinWnd::OnMouseMove", L"_TrackMouseEvent");
    m_bMouseInWnd = TRUE;
  }
  StoreMousePoint(lParam);
  if (m_manager.IsLButtonDown()) {
    // A press whose capture was taken away is ended here instead of being treated as a drag.
    if (GetCapture() != m_hWnd) {
      root->OnMouseUp();
      m_manager.SetLButtonDown(FALSE);
    } else {
      root->OnMouseDrag();
    }
    return 0;
  }
  root->OnMouseMove();
  return 0;
}

LRESULT CVirSkinWnd::OnMouseLeave(WPARAM, LPARAM) {
  SKINWND_LOG(L"CVirSkinWnd::OnMouseLeave", L"OnMouseLeave, m_bMouseInWnd=%d", m_bMouseInWnd);
  // Cleared so that the next move inside the window arms leave tracking again.
  m_bMouseInWnd = FALSE;
  zevirure::CVContainer* root = GetRoot();
  if (!root) return 0;
  // A held button with lost capture is ended as a mouse-up; with capture still held, the drag
  // continues and the root just gets a leave.
  if (m_manager.IsLButtonDown() && GetCapture() != m_hWnd) {
    root->OnMouseUp();
    m_manager.SetLButtonDown(FALSE);
    return 0;
  }
  root->OnMouseLeave();
  return 0;
}

LRESULT CVirSkinWnd::OnMouseWheel(WPARAM wParam, LPARAM lParam) {
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  // Wheel messages carry screen coordinates, unlike the other mouse messages here.
  ScreenToClient(m_hWnd, &pt);
  short delta = static_cast<short>(HIWORD(wParam));
  // Rolling toward the user gives a negative delta and passes 1: delta -120 gives 1, and +120
  // gives 0.
  if (GetRoot()) GetRoot()->OnMouseWheel(delta < 0 ? 1 : 0, &pt);
  return 0;
}

// ---- keyboard, timers, calls ------------------------------------------------------------------------

LRESULT CVirSkinWnd::OnKeyDown(WPARAM wParam, LPARAM lParam) {
  // Key-down goes to m_manager rather than straight to the root.
  m_manager.OnKeyDown(static_cast<UINT>(wParam), lParam);
  return 0;
}

LRESULT CVirSkinWnd::OnHotKey(WPARAM wParam, LPARAM lParam) {
  if (GetRoot()) GetRoot()->OnHotKey(wParam, lParam);
  return DefWindowProc(WM_HOTKEY, wParam, lParam);
}

// Routed through this class's DefWindowProc, which hands it to the root before the base handling.
LRESULT CVirSkinWnd::OnSysKeyDown(WPARAM wParam, LPARAM lParam) { return DefWindowProc(WM_SYSKEYDOWN, wParam, lParam); }

LRESULT CVirSkinWnd::OnTimer(WPARAM wParam, LPARAM) {
  // Other timer IDs are ignored. Each tick flips the blink phase and repaints just the caret
  // rectangle.
  if (wParam == VWND_CARET_TIMER && m_bLayeredWindow && m_bCaretShown) {
    m_bCaretBlinkOn = !m_bCaretBlinkOn;
    RECT rc = CaretRect();
    InvalidateRect(&rc, FALSE);
  }
  return 0;
}

LRESULT CVirSkinWnd::OnPostedCall(WPARAM wParam, LPARAM lParam) {
  auto* target = reinterpret_cast<zevirure::CVContainer*>(lParam);
  // lParam carries the target container, and wParam packs two 16-bit values, low word first. The
  // target must stay alive until the posted message is handled.
  return target ? target->OnPostedCall(LOWORD(wParam), HIWORD(wParam)) : 0;
}

LRESULT CVirSkinWnd::OnGetInfo(WPARAM wParam, LPARAM lParam) {
  zevirure::CVContainer* root = GetRoot();
  HWND hRequester = reinterpret_cast<HWND>(lParam);
  if (!root || !hRequester) return 0;
  int kind = static_cast<int>(wParam);
  // Kind 1 describes the whole tree from the root; kind 2 describes only the control under the
  // cursor.
  if (kind != 1 && kind != 2) return 0;
  minilib::CMemFile stream;
  // The header is 12 bytes: a WORD 5, the WORD kind, a DWORD that is 1 when the DPI mode is
  // nonzero, and the low 32 bits of the window handle.
  WriteU16(&stream, 5);
  WriteU16(&stream, static_cast<WORD>(kind));
  WriteU32(&stream, CDPIHelper::GetInstance()->GetMode() != 0 ? 1 : 0);
  WriteU32(&stream, static_cast<DWORD>(reinterpret_cast<uintptr_t>(m_hWnd)));
  if (kind == 1) {
    root->WriteInfo(&stream, TRUE);
  } else {
    POINT pt{};
    GetCursorPos(&pt);
    ScreenToClient(m_hWnd, &pt);
    // If no control is hit, only the header is sent.
    if (zevirure::CVWndBase* hit = root->HitTest(&pt, TRUE)) hit->WriteInfo(&stream, FALSE);
  }
  // dwData is 1. The stream stays valid because SendMessageTimeoutW does not return until the
  // receiver has handled the message or the 10-second timeout expires.
  COPYDATASTRUCT cds{1, static_cast<DWORD>(stream.GetLength()), stream.GetData()};
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(hRequester, WM_COPYDATA, reinterpret_cast<WPARAM>(m_hWnd), reinterpret_cast<LPARAM>(&cds),
                      SMTO_BLOCK, 10000, &answer);
  return 1;
}

// ---- caret ------------------------------------------------------------------------------------------------

BOOL CVirSkinWnd::CreateCaret(HBITMAP hBitmap, int nWidth, int nHeight) {
  SKINWND_LOG(L"CVirSkinWnd::CreateCaret", L"CreateCaret, hBmp=0x%x, nWidth=%d, nHeight=%d, bLayeredWindow=%d",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(hBitmap)), nWidth, nHeight, m_bLayeredWindow);
  // Non-layered windows use the system caret directly. Layered windows draw their own caret, so a
  // bitmap caret gets zero size and is never drawn by DrawContent.
  if (!m_bLayeredWindow) return ::CreateCaret(m_hWnd, hBitmap, nWidth, nHeight);
  m_nCaretWidth = hBitmap ? 0 : nWidth;
  m_nCaretHeight = hBitmap ? 0 : nHeight;
  m_bCaretShown = FALSE;
  ::CreateCaret(m_hWnd, hBitmap, nWidth, nHeight);
  ::HideCaret(m_hWnd);
  return 1;
}

BOOL CVirSkinWnd::ShowCaret(BOOL bShow) {
  SKINWND_LOG(L"CVirSkinWnd::ShowCaret", L"ShowCaret, bShow=%d, bLayeredWindow=%d", bShow, m_bLayeredWindow);
  // On layered windows, both showing and hiding repaint the caret rectangle, since the caret
  // exists only as drawn pixels.
  if (!m_bLayeredWindow) return bShow ? ::ShowCaret(m_hWnd) : ::HideCaret(m_hWnd);
  m_bCaretShown = bShow ? TRUE : FALSE;
  RECT rc = CaretRect();
  // A hidden caret is painted away as well.
  InvalidateRect(&rc, FALSE);
  if (bShow) {
    m_bCaretBlinkOn = TRUE;
    // Showing restarts the blink in the on phase; SetTimer with the same ID replaces any running
    // caret timer.
    SetTimer(m_hWnd, VWND_CARET_TIMER, 500, nullptr);
  } else {
    KillTimer(m_hWnd, VWND_CARET_TIMER);
  }
  return 1;
}

BOOL CVirSkinWnd::SetCaretPos(int x, int y) {
  SKINWND_LOG(L"CVirSkinWnd::SetCaretPos", L"SetCaretPos, Pos=(%d,%d), bLayeredWindow=%d", x, y, m_bLayeredWindow);
  if (!m_bLayeredWindow) return ::SetCaretPos(x, y);
  RECT old = CaretRect();
  // The old rectangle is repainted first, so no caret is left behind at the previous position.
  InvalidateRect(&old, FALSE);
  m_nCaretLeft = x;
  m_nCaretTop = y;
  RECT now = CaretRect();
  InvalidateRect(&now, FALSE);
  // The system caret follows, so input-method windows find the position.
  ::SetCaretPos(x, y);
  return 1;
}
