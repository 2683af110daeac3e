// Cursors, icon resources, system metrics and colours, the monitor, the
// system menu and the rectangle helpers.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "UserState.h"
#include "win/gdiplus.h"
#include "win/internal/backend.h"

namespace p2wuser {

namespace {

// ---- cursors ----
// System cursors are fixed objects whose handle encodes nothing: a table maps
// them to their IDC_* number.
struct CSystemCursor {
  // Serves the USER layer's cursor, icon, system metric, colour, monitor, system menu and
  // rectangle calls. System cursors and the single monitor use addresses of static bytes as
  // handles, so handles compare by identity and need no freeing. Icons come from PNG files
  // registered by id through P2WRegisterIconResources and decoded with the gdip wrapper. Screen
  // geometry comes from the display backend when one exists, with fixed defaults otherwise. System
  // menus are item tables that GetSystemMenu builds on first use and GetMenuState reads.
  UINT id;
  HCURSOR handle;
};
// The index of an id in this table is also the index of that cursor's byte in g_cursorObjects.
constexpr UINT kCursorIds[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                               32644, 32645, 32646, 32648, 32649, 32650, 32651};
// One byte per cursor; only the addresses are used, as handles.
BYTE g_cursorObjects[sizeof(kCursorIds) / sizeof(kCursorIds[0])];

// Handle for table index i; P2WSystemCursorId reverses it by comparing addresses.
HCURSOR CursorHandle(size_t i) { return reinterpret_cast<HCURSOR>(&g_cursorObjects[i]); }

// Cursor last passed to SetCursor, shared by all threads.
std::atomic<HCURSOR> g_cursor{nullptr};
// Counter changed by ShowCursor; it starts at 0, so the first hide returns -1.
std::atomic<int> g_cursorShowCount{0};

// ---- icon resources ----
std::mutex g_iconMu;
// Icon id to PNG path, guarded by g_iconMu and never freed.
std::map<WORD, std::wstring>& IconTable() {
  static auto* m = new std::map<WORD, std::wstring>;
  return *m;
}

// Directory of the executable up to and including the last '/'; empty when the path has no slash.
std::wstring ExeDirectory() {
  WCHAR buf[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  // n is the count GetModuleFileNameW wrote, so the string carries no trailing nulls from the
  // buffer.
  std::wstring p(buf, n);
  size_t slash = p.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
}

// Decodes the PNG and draws it scaled into a 32-bit top-down DIB that becomes the icon's colour
// bitmap. A size of 0 or less takes the picture's own width or height.
HICON IconFromPng(const std::wstring& path, int cx, int cy) {
  auto pic = gdip::Picture::FromFile(path.c_str());
  if (!pic) return nullptr;
  if (cx <= 0) cx = pic->Width();
  if (cy <= 0) cy = pic->Height();
  BITMAPINFO bmi = {};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = cx;
  // A negative height makes the DIB top-down, with row 0 at the top.
  bmi.bmiHeader.biHeight = -cy;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!color) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, color);
  {
    gdip::Painter painter(dc);
    painter.DrawImage(*pic, 0, 0, cx, cy);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  // The monochrome mask is created with no bits supplied; the colour bitmap carries the image.
  HBITMAP mask = CreateBitmap(cx, cy, 1, 1, nullptr);
  ICONINFO ii = {};
  ii.fIcon = TRUE;
  ii.hbmColor = color;
  ii.hbmMask = mask;
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

// ---- colours ----
// The classic light scheme (COLORREF 0x00BBGGRR).
constexpr COLORREF kSysColors[] = {0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
                                   0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
                                   0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
                                   0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};
// Valid GetSysColor and GetSysColorBrush indexes run from 0 to one less than this count.
constexpr int kSysColorCount = sizeof(kSysColors) / sizeof(kSysColors[0]);

// ---- system menus ----
struct CSysMenuItem {
  UINT id;
  UINT state;
};
// One system menu: its owner window and its items in menu order; MF_BYPOSITION indexes items
// directly.
struct CSysMenu {
  HWND hwnd = nullptr;
  std::vector<CSysMenuItem> items;
};
// Guards SysMenus. GetSystemMenu takes it only after releasing State().mu.
std::mutex g_menuMu;
std::unordered_map<HMENU, CSysMenu>& SysMenus() {
  static auto* m = new std::unordered_map<HMENU, CSysMenu>;
  return *m;
}
// Next system menu handle value; each new menu takes it and advances it by 0x10, so handles stay
// distinct.
std::atomic<uintptr_t> g_nextMenu{0x5E0000};

// Outputs start at a 1280x800 monitor, a 1280x768 work area and 96 DPI, and the backend, when
// present, may overwrite them. Only non-null outputs are written.
void ScreenRects(RECT* monitor, RECT* work, int* dpi) {
  RECT m = {0, 0, 1280, 800}, w = {0, 0, 1280, 768};
  int d = 96;
  if (P2WDisplayBackend* b = P2WGetDisplayBackend()) b->GetScreen(&m, &w, &d);
  if (monitor) *monitor = m;
  if (work) *work = w;
  if (dpi) *dpi = d;
}

}  // namespace

// Removes a system menu's item table; a handle not in the map is ignored.
void ForgetSystemMenu(HMENU hMenu) {
  std::lock_guard<std::mutex> g(g_menuMu);
  SysMenus().erase(hMenu);
}

}  // namespace p2wuser

using namespace p2wuser;

// ---- cursors ---------------------------------------------------------------------------

HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  // Only system cursors load: a null instance with an integer id found in kCursorIds. Anything
  // else fails with ERROR_RESOURCE_NAME_NOT_FOUND.
  if (!hInstance && IS_INTRESOURCE(lpCursorName)) {
    UINT id = static_cast<UINT>(reinterpret_cast<uintptr_t>(lpCursorName));
    for (size_t i = 0; i < sizeof(kCursorIds) / sizeof(kCursorIds[0]); ++i)
      if (kCursorIds[i] == id) return CursorHandle(i);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// 0 for any handle that is not a system cursor.
UINT P2WSystemCursorId(HCURSOR hCursor) {
  for (size_t i = 0; i < sizeof(kCursorIds) / sizeof(kCursorIds[0]); ++i)
    if (CursorHandle(i) == hCursor) return kCursorIds[i];
  return 0;
}

HCURSOR SetCursor(HCURSOR hCursor) {
  // exchange swaps atomically; the change is announced only when the handle differs.
  HCURSOR old = g_cursor.exchange(hCursor);
  if (old != hCursor) NotifyCursorChanged(hCursor);
  return old;
}

HCURSOR GetCursor() { return g_cursor.load(); }

// Returns the counter after the change: +1 to show, -1 to hide. Example: hiding twice from 0 gives
// -1, then -2.
int ShowCursor(BOOL bShow) { return g_cursorShowCount += bShow ? 1 : -1; }

// ---- icons ------------------------------------------------------------------------------

void P2WRegisterIconResources(const P2WIconResource* pEntries, size_t count) {
  // A later entry with the same id replaces an earlier one; entries with a null path are skipped.
  std::lock_guard<std::mutex> g(g_iconMu);
  for (size_t i = 0; i < count; ++i)
    if (pEntries[i].pngPath) IconTable()[pEntries[i].id] = pEntries[i].pngPath;
}

// Loads only icons, either from a file name with LR_LOADFROMFILE or from a registered integer id.
// The instance and the other flags are not used.
HANDLE LoadImageW(HINSTANCE, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if (type != IMAGE_ICON || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::wstring path;
  if (fuLoad & LR_LOADFROMFILE) {
    if (IS_INTRESOURCE(name)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    path = name;
  } else {
    if (!IS_INTRESOURCE(name)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
    std::lock_guard<std::mutex> g(g_iconMu);
    auto it = IconTable().find(id);
    if (it == IconTable().end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    path = it->second;
  }
  // Paths not starting with '/' are taken relative to the executable's directory; an empty path
  // becomes that directory.
  if (path.empty() || path[0] != L'/') path = ExeDirectory() + path;
  HICON icon = IconFromPng(path, cx, cy);
  // Every decode or bitmap failure reports ERROR_FILE_NOT_FOUND.
  if (!icon) SetLastError(ERROR_FILE_NOT_FOUND);
  return icon;
}

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  // Width and height 0 make IconFromPng use the PNG's own size.
  return static_cast<HICON>(LoadImageW(hInstance, lpIconName, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
}

// ---- metrics ----------------------------------------------------------------------------

int GetSystemMetrics(int nIndex) {
  RECT mon, work;
  int dpi;
  // Screen-size indexes query ScreenRects on each call; the rest are fixed values, and unknown
  // indexes give 0.
  switch (nIndex) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CYFULLSCREEN:
    case SM_CXMAXIMIZED:
    case SM_CYMAXIMIZED:
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
      // Full-screen and maximized sizes use the work area, screen sizes the whole monitor; the
      // virtual screen is the single monitor.
      ScreenRects(&mon, &work, &dpi);
      switch (nIndex) {
        case SM_CXSCREEN:
        case SM_CXVIRTUALSCREEN:
          return mon.right - mon.left;
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN:
          return mon.bottom - mon.top;
        case SM_CXFULLSCREEN:
        case SM_CXMAXIMIZED:
          return work.right - work.left;
        case SM_CYFULLSCREEN:
        case SM_CYMAXIMIZED:
          return work.bottom - work.top;
        case SM_XVIRTUALSCREEN:
          return mon.left;
        // Only SM_YVIRTUALSCREEN reaches here.
        default:
          return mon.top;
      }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CYMENU:
      return 20;
    case SM_MOUSEPRESENT:
      return 1;
    case SM_SWAPBUTTON:
      return 0;
    case SM_CXMIN:
      return 136;
    case SM_CYMIN:
      return 39;
    case SM_CXSIZE:
    case SM_CYSIZE:
      return 22;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXMINTRACK:
      return 136;
    case SM_CYMINTRACK:
      return 39;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CXMAXTRACK:
    case SM_CYMAXTRACK:
      ScreenRects(&mon, &work, &dpi);
      // The maximum tracking size is the monitor plus 12 pixels in each direction. Example: a
      // 1280x800 monitor gives 1292 by 812.
      return nIndex == SM_CXMAXTRACK ? mon.right - mon.left + 12 : mon.bottom - mon.top + 12;
    case SM_CXDRAG:
    case SM_CYDRAG:
      return 4;
    case SM_CMONITORS:
      return 1;
    default:
      return 0;
  }
}

BOOL SystemParametersInfoW(UINT uiAction, UINT, PVOID pvParam, UINT) {
  // Only the three getters below are handled; a null pvParam or any other action fails with
  // ERROR_INVALID_PARAMETER.
  if (!pvParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  switch (uiAction) {
    case SPI_GETWORKAREA:
      ScreenRects(nullptr, static_cast<RECT*>(pvParam), nullptr);
      return TRUE;
    case SPI_GETMOUSEHOVERWIDTH:
    case SPI_GETMOUSEHOVERHEIGHT:
      *static_cast<UINT*>(pvParam) = 4;
      return TRUE;
    case SPI_GETMOUSEHOVERTIME:
      *static_cast<UINT*>(pvParam) = 400;
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

DWORD GetSysColor(int nIndex) {
  // Out-of-range indexes return 0 without setting an error.
  if (nIndex < 0 || nIndex >= kSysColorCount) return 0;
  return kSysColors[nIndex];
}

HBRUSH GetSysColorBrush(int nIndex) {
  if (nIndex < 0 || nIndex >= kSysColorCount) return nullptr;
  // Brushes for all colours are created on the first valid call and shared for the life of the
  // process.
  static HBRUSH brushes[kSysColorCount] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < kSysColorCount; ++i) brushes[i] = CreateSolidBrush(kSysColors[i]);
  });
  return brushes[nIndex];
}

// ---- monitors ----------------------------------------------------------------------------

namespace {
BYTE g_monitorObject;
// The one monitor handle; every successful monitor lookup returns it.
HMONITOR TheMonitor() { return reinterpret_cast<HMONITOR>(&g_monitorObject); }
}  // namespace

HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  // Only MONITOR_DEFAULTTONULL can fail, for a window whose rectangle cannot be read or lies
  // outside the monitor; a null hwnd still gets the monitor.
  if (dwFlags == MONITOR_DEFAULTTONULL && hwnd) {
    RECT wr, mon;
    if (!GetWindowRect(hwnd, &wr)) return nullptr;
    ScreenRects(&mon, nullptr, nullptr);
    RECT x;
    if (!IntersectRect(&x, &wr, &mon)) return nullptr;
  }
  return TheMonitor();
}

HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) {
  // Outside the monitor rectangle, only MONITOR_DEFAULTTONULL yields null.
  if (dwFlags == MONITOR_DEFAULTTONULL) {
    RECT mon;
    ScreenRects(&mon, nullptr, nullptr);
    if (!PtInRect(&mon, pt)) return nullptr;
  }
  return TheMonitor();
}

BOOL GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  // cbSize may be larger than MONITORINFO, but only MONITORINFO's fields are written.
  if (hMonitor != TheMonitor() || !lpmi || lpmi->cbSize < sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ScreenRects(&lpmi->rcMonitor, &lpmi->rcWork, nullptr);
  lpmi->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

// ---- system menu ------------------------------------------------------------------------

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert) {
  DWORD style;
  UINT classStyle;
  {
    // The handle is reserved under State().mu, so concurrent first calls for one window share it.
    // The style is copied so the items can be built outside that lock.
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return nullptr;
    // With bRevert set, no menu is returned.
    if (bRevert) return nullptr;
    // Later calls return the existing handle without rebuilding the items, so the item states
    // reflect the style at the first call.
    if (w->sysMenu) return w->sysMenu;
    style = w->style;
    classStyle = w->cls ? w->cls->style : 0;
    w->sysMenu = reinterpret_cast<HMENU>(g_nextMenu.fetch_add(0x10));
  }
  HMENU h;
  {
    // The window is looked up again because it may have been destroyed between the two locked
    // sections.
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowLocked(hWnd);
    if (!w) return nullptr;
    h = w->sysMenu;
  }
  // Each item is MF_ENABLED or MF_GRAYED.
  auto grey = [](bool enabled) { return enabled ? static_cast<UINT>(MF_ENABLED) : static_cast<UINT>(MF_GRAYED); };
  CSysMenu m;
  m.hwnd = hWnd;
  // Restore needs a maximized or minimized window; Move is off when maximized; Size needs
  // WS_THICKFRAME and a window that is not maximized; Minimize and Maximize need their box and a
  // window not already in that state; Close is off for CS_NOCLOSE classes.
  m.items = {{SC_RESTORE, grey((style & (WS_MAXIMIZE | WS_MINIMIZE)) != 0)},
             {SC_MOVE, grey(!(style & WS_MAXIMIZE))},
             {SC_SIZE, grey((style & WS_THICKFRAME) && !(style & WS_MAXIMIZE))},
             {SC_MINIMIZE, grey((style & WS_MINIMIZEBOX) && !(style & WS_MINIMIZE))},
             {SC_MAXIMIZE, grey((style & WS_MAXIMIZEBOX) && !(style & WS_MAXIMIZE))},
             {0, static_cast<UINT>(MF_SEPARATOR)},
             {SC_CLOSE, grey(!(classStyle & CS_NOCLOSE))}};
  std::lock_guard<std::mutex> g(g_menuMu);
  SysMenus()[h] = m;
  return h;
}

BOOL P2WIsSystemMenu(HMENU hMenu) {
  std::lock_guard<std::mutex> g(g_menuMu);
  return SysMenus().count(hMenu) ? TRUE : FALSE;
}

UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
  std::lock_guard<std::mutex> g(g_menuMu);
  auto it = SysMenus().find(hMenu);
  if (it == SysMenus().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<UINT>(-1);
  }
  const auto& items = it->second.items;
  // By position the separator's state is returned too; by command, separators never match.
  if (uFlags & MF_BYPOSITION) return uId < items.size() ? items[uId].state : static_cast<UINT>(-1);
  for (const CSysMenuItem& item : items)
    if (item.id == uId && !(item.state & MF_SEPARATOR)) return item.state;
  // An id not in the menu gives (UINT)-1 without setting the last error.
  return static_cast<UINT>(-1);
}

// ---- rectangles ------------------------------------------------------------------------------

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
  if (!lprc) return FALSE;
  *lprc = {xLeft, yTop, xRight, yBottom};
  return TRUE;
}

BOOL SetRectEmpty(LPRECT lprc) { return SetRect(lprc, 0, 0, 0, 0); }

BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc) {
  if (!lprcDst || !lprcSrc) return FALSE;
  *lprcDst = *lprcSrc;
  return TRUE;
}

// Positive dx and dy grow the rectangle on both sides; negative values shrink it.
BOOL InflateRect(LPRECT lprc, int dx, int dy) {
  if (!lprc) return FALSE;
  lprc->left -= dx;
  lprc->right += dx;
  lprc->top -= dy;
  lprc->bottom += dy;
  return TRUE;
}

BOOL OffsetRect(LPRECT lprc, int dx, int dy) {
  if (!lprc) return FALSE;
  lprc->left += dx;
  lprc->right += dx;
  lprc->top += dy;
  lprc->bottom += dy;
  return TRUE;
}

// A null rectangle counts as empty, as does one with zero or inverted width or height.
BOOL IsRectEmpty(const RECT* lprc) { return !lprc || lprc->left >= lprc->right || lprc->top >= lprc->bottom; }

BOOL PtInRect(const RECT* lprc, POINT pt) {
  // The right and bottom edges are exclusive.
  return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL IntersectRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
  if (!lprcDst || !a || !b) return FALSE;
  RECT r = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
            std::min(a->bottom, b->bottom)};
  // With no overlap the destination is set empty and FALSE is returned.
  if (IsRectEmpty(&r)) {
    SetRectEmpty(lprcDst);
    return FALSE;
  }
  *lprcDst = r;
  return TRUE;
}

BOOL UnionRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
  if (!lprcDst || !a || !b) return FALSE;
  // An empty input is ignored and the result is the other rectangle; when both are empty the
  // result is empty and FALSE.
  if (IsRectEmpty(a)) {
    if (IsRectEmpty(b)) {
      SetRectEmpty(lprcDst);
      return FALSE;
    }
    *lprcDst = *b;
    return TRUE;
  }
  if (IsRectEmpty(b)) {
    *lprcDst = *a;
    return TRUE;
  }
  *lprcDst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
              std::max(a->bottom, b->bottom)};
  return TRUE;
}

BOOL SubtractRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
  // Gives a minus b only where the remainder is a rectangle, otherwise a unchanged. Example: a
  // (0,0,10,10) and b (5,-1,20,20) intersect in the full right strip (5,0,10,10), so the result is
  // (0,0,5,10).
  if (!lprcDst || !a || !b) return FALSE;
  RECT r = *a;
  RECT x;
  if (IntersectRect(&x, a, b)) {
    // Only a cut across a full side shrinks the rectangle.
    if (x.top == r.top && x.bottom == r.bottom) {
      if (x.left == r.left)
        r.left = x.right;
      else if (x.right == r.right)
        r.right = x.left;
    } else if (x.left == r.left && x.right == r.right) {
      if (x.top == r.top)
        r.top = x.bottom;
      else if (x.bottom == r.bottom)
        r.bottom = x.top;
    }
  }
  *lprcDst = r;
  // TRUE unless the remainder is empty, as when b covers a.
  return !IsRectEmpty(&r);
}
