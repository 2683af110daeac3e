/*
 * Binds each window of this module's window class to a C++ object and routes its messages through
 * that object's message maps. Create marks the object as pending in a thread-local record and
 * installs a CBT hook; the hook binds the new handle to the object and subclasses it to
 * StaticWndProc before any creation message is delivered. StaticWndProc passes each message to
 * WindowProc, which runs the first matching map entry or falls back to the previous window
 * procedure. A nesting counter delays clearing the handle, and deleting an auto-delete object,
 * until the outermost message after WM_NCDESTROY has returned.
 */
#include "zevirure/BaseWnd.h"

#include "win/commctrl.h"
#include "win/winui.h"

namespace miniwnd {
namespace {

constexpr const wchar_t* kClassName = L"KBZeviRure";

// The object whose window is being created on this thread.
struct CreationRecord {
  HHOOK hHook = nullptr;
  BaseWND* pPending = nullptr;
};
// Thread-local, so creations on different threads cannot pick up each other's pending object. A
// non-null hook also tells a nested Create that an outer Create already installed one.
thread_local CreationRecord t_creation;

}  // namespace

// ---- CmdTARGET ---------------------------------------------------------------------------

const MessageMap* CmdTARGET::GetThisMessageMap() {
  static const MessageMapEntry entries[] = {{0, 0, nullptr}};
  static const MessageMap map = {nullptr, entries};
  return &map;
}

const MessageMap* CmdTARGET::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the given map, then each base map, and returns the first match, so a derived entry
// hides a base entry. WM_COMMAND matches only entries with nCommand 1 whose nMessage equals the
// command id in LOWORD(wParam): wParam 0x00010005 matches {5, 1, ...}. Other messages match
// entries with nCommand 0. A zero nMessage ends each table.
const MessageMapEntry* CmdTARGET::FindEntry(const MessageMap* pMap, UINT uMsg, WPARAM wParam) {
  for (; pMap; pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
    for (const MessageMapEntry* e = pMap->pEntries; e && e->nMessage; ++e) {
      if (uMsg == WM_COMMAND) {
        if (e->nCommand == 1 && e->nMessage == LOWORD(wParam)) return e;
      } else if (e->nCommand == 0 && e->nMessage == uMsg) {
        return e;
      }
    }
  }
  return nullptr;
}

BOOL CmdTARGET::OnWndMsg(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const MessageMapEntry* e = FindEntry(GetMessageMap(), uMsg, wParam);
  if (!e || !e->pfn) return FALSE;
  LRESULT r = (this->*(e->pfn))(wParam, lParam);
  if (pResult) *pResult = r;
  return TRUE;
}

// ---- BaseWND -------------------------------------------------------------------------------

const MessageMap* BaseWND::GetThisMessageMap() {
  static const MessageMapEntry entries[] = {
      {WM_DRAWITEM, 0, MsgHandler(&BaseWND::OnDrawItem)},
      {0, 0, nullptr},
  };
  static const MessageMap map = {&CmdTARGET::GetThisMessageMap, entries};
  return &map;
}

const MessageMap* BaseWND::GetMessageMap() const { return GetThisMessageMap(); }

BaseWND::~BaseWND() {
  // An auto-delete object with a live window is left alone, because StaticWndProc deletes that
  // object once the window has been destroyed.
  if (m_hWnd && IsWindow(m_hWnd) && !m_bAutoDelete) {
    // Unbound first: the messages of the destruction must not reach a
    // half-destroyed object.
    SetWindowLongPtrW(m_hWnd, GWL_USERDATA, 0);
    // Restoring the previous procedure lets the destruction messages reach the class procedure.
    // Without it they would reach StaticWndProc with no object bound.
    if (m_pfnPrevWndProc) SetWindowLongPtrW(m_hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnPrevWndProc));
    DestroyWindow(m_hWnd);
  }
  m_hWnd = nullptr;
}

BaseWND* BaseWND::FromHandle(HWND hWnd) {
  return hWnd ? reinterpret_cast<BaseWND*>(GetWindowLongPtrW(hWnd, GWL_USERDATA)) : nullptr;
}

void BaseWND::Attach(HWND hWnd) {
  m_hWnd = hWnd;
  // The user data is set before the procedure is swapped, so the first message through
  // StaticWndProc already finds the object.
  SetWindowLongPtrW(hWnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
  OnAttached();
  m_pfnPrevWndProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&BaseWND::StaticWndProc)));
}

BOOL BaseWND::SubclassWindow(HWND hWnd) {
  if (!hWnd || m_hWnd || !IsWindow(hWnd)) return FALSE;
  Attach(hWnd);
  return TRUE;
}

LRESULT CALLBACK BaseWND::CbtHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
  if (nCode == HCBT_CREATEWND && t_creation.pPending) {
    BaseWND* p = t_creation.pPending;
    // Cleared on the first created window, so windows created later during its WM_CREATE are not
    // bound to the same object.
    t_creation.pPending = nullptr;
    p->Attach(reinterpret_cast<HWND>(wParam));
  }
  return CallNextHookEx(t_creation.hHook, nCode, wParam, lParam);
}

LRESULT CALLBACK BaseWND::StaticWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  BaseWND* p = FromHandle(hWnd);
  if (!p) return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  // Counts nested calls, so the object outlives every handler that is still on the stack.
  ++p->m_nMsgDepth;
  LRESULT r = p->WindowProc(uMsg, wParam, lParam);
  if (uMsg == WM_NCDESTROY) {
    p->m_bDestroyed = TRUE;
    SetWindowLongPtrW(hWnd, GWL_USERDATA, 0);
  }
  // The handle is cleared and the object deleted only when the outermost call unwinds; a delete
  // inside a nested message would leave the outer handlers with a dead object.
  if (--p->m_nMsgDepth == 0 && p->m_bDestroyed) {
    p->m_hWnd = nullptr;
    if (p->m_bAutoDelete) delete p;
  }
  return r;
}

LRESULT BaseWND::WindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  if (OnWndMsg(uMsg, wParam, lParam, &r)) return r;
  return DefWindowProc(uMsg, wParam, lParam);
}

LRESULT BaseWND::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (!m_pfnPrevWndProc) return DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
  return CallWindowProcW(m_pfnPrevWndProc, m_hWnd, uMsg, wParam, lParam);
}

LRESULT BaseWND::OnDrawItem(WPARAM wParam, LPARAM lParam) {
  auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
  // Owner-drawn menu items get 0. A bound child control gets the message reflected, and 1 is
  // returned when it handles it.
  if (dis && dis->CtlType == ODT_MENU) return 0;
  if (BaseWND* child = dis ? FromHandle(dis->hwndItem) : nullptr) {
    LRESULT r = 0;
    if (child->OnChildNotify(WM_DRAWITEM, wParam, lParam, &r)) return 1;
  }
  return DefWindowProc(WM_DRAWITEM, wParam, lParam);
}

BOOL BaseWND::Create(DWORD dwExStyle, LPCWSTR pszTitle, DWORD dwStyle, int nWidth, int nHeight, HWND hParent) {
  HINSTANCE hInst = GetModuleHandleW(nullptr);
  CREATESTRUCTW cs{};
  cs.hInstance = hInst;
  cs.hwndParent = hParent;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.style = static_cast<LONG>(dwStyle);
  cs.lpszName = pszTitle;
  cs.lpszClass = kClassName;
  cs.dwExStyle = dwExStyle;
  if (!PreCreateWindow(&cs)) return FALSE;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Registered once per module with DefWindowProcW, because the hook subclasses every window to
  // StaticWndProc at creation. PreRegisterClass may adjust the class first.
  if (!GetClassInfoExW(hInst, kClassName, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = hInst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = kClassName;
    PreRegisterClass(&wc);
    RegisterClassExW(&wc);
  }

  // A nested Create reuses the outer hook, and only the Create that installed it removes it.
  bool bOwnHook = false;
  if (!t_creation.hHook) {
    t_creation.hHook = SetWindowsHookExW(WH_CBT, &BaseWND::CbtHookProc, nullptr, GetCurrentThreadId());
    bOwnHook = true;
  }
  t_creation.pPending = this;
  HWND hWnd = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx,
                              cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // Cleared even when the hook never fired, so a stale object cannot be bound by a later creation.
  t_creation.pPending = nullptr;
  if (bOwnHook) {
    UnhookWindowsHookEx(t_creation.hHook);
    t_creation.hHook = nullptr;
  }
  return hWnd != nullptr;
}

void BaseWND::CenterWindow(HWND hWnd) {
  if (!hWnd) return;
  RECT rcWnd{};
  GetWindowRect(hWnd, &rcWnd);
  RECT ref{}, area{};
  if (GetWindowLongW(hWnd, GWL_STYLE) & WS_CHILD) {
    HWND hParent = GetParent(hWnd);
    GetClientRect(hParent, &ref);
    area = ref;
    // Rectangles of a child are relative to the parent's client area.
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    HWND hOwner = GetWindow(hWnd, GW_OWNER);
    if (hOwner && IsWindowVisible(hOwner) && !IsIconic(hOwner))
      GetWindowRect(hOwner, &ref);
    else
      ref = area;
  }
  int w = rcWnd.right - rcWnd.left, h = rcWnd.bottom - rcWnd.top;
  int x = ref.left + ((ref.right - ref.left) - w) / 2;
  int y = ref.top + ((ref.bottom - ref.top) - h) / 2;
  // Right and bottom are clamped before left and top, so for an oversized window the left and top
  // edges win. Example: a 1920-wide work area and w 2000 give x -40, then -80, then 0.
  if (x + w > area.right) x = area.right - w;
  if (y + h > area.bottom) y = area.bottom - h;
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  SetWindowPos(hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace miniwnd
