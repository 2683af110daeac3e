// Painting: update regions, WM_PAINT generation, the composed surface of each
// top-level window and the DCs that draw into it, presentation to the display
// backend (with the caret drawn over the pixels), layered windows and window
// regions.
//
// Surfaces are made and resized on the window's thread; the pixels are
// written by DCs on that thread only, so only the surface table is locked.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "UserState.h"
#include "win/internal/backend.h"
#include "win/internal/clock.h"

namespace p2wuser {

CWindow::~CWindow() {
  if (updateRgn) DeleteObject(updateRgn);
  if (windowRgn) DeleteObject(windowRgn);
  if (sysMenu) ForgetSystemMenu(sysMenu);
}

namespace {

constexpr UINT kCaretBlinkMs = 530;
// Timer id used with SetTimer and KillTimer on the caret owner; reusing the same id on that window
// replaces the timer rather than adding a second one.
constexpr UINT_PTR kCaretTimerId = 0xCA7E;

// One per root window, sized to the root's whole window rectangle; both buffers are rows of width
// pixels with a stride of width * 4 bytes.
struct CSurface {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // what DCs draw into
  std::vector<uint32_t> shown;   // what was presented: pixels, opaque unless layered, caret on top
  bool layered = false;
  RECT caretShown = {0, 0, 0, 0};  // caret rectangle inverted in `shown` (window coordinates)
};

std::mutex g_surfaceMu;
// Keyed by root HWND. The map is heap-allocated and never freed, so it stays usable from other
// static destructors.
std::unordered_map<HWND, std::unique_ptr<CSurface>>& Surfaces() {
  static auto* m = new std::unordered_map<HWND, std::unique_ptr<CSurface>>;
  return *m;
}

// One entry per DC made by MakeWindowDC, so that EndPaint, ReleaseWindowDC and WindowFromDC can
// map the DC back to its window and its place in the surface.
struct CDcInfo {
  HWND hwnd = nullptr;
  HWND root = nullptr;
  RECT rcRoot = {0, 0, 0, 0};  // the DC's visible part, root window coordinates
  POINT origin = {0, 0};       // the DC's (0, 0) in root window coordinates
};
std::mutex g_dcMu;
std::unordered_map<HDC, CDcInfo>& Dcs() {
  static auto* m = new std::unordered_map<HDC, CDcInfo>;
  return *m;
}

// Blink phase shared by CaretBlink and the caret painter; while it is false, CaretForRoot reports
// no caret, so the next present removes it.
std::atomic<bool> g_caretOn{true};

// A result with no area is stored as all zeros. For example, {0,0,10,10} and {5,5,20,20} give
// {5,5,10,10}, but {0,0,10,10} and {10,0,20,10} only touch and give false.
bool Intersect(const RECT& a, const RECT& b, RECT* out) {
  RECT r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) {
    *out = {0, 0, 0, 0};
    return false;
  }
  *out = r;
  return true;
}

bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// The whole window rectangle moved to (0, 0); no non-client area is taken off, so client and
// window coordinates coincide throughout this code.
RECT ClientRectLocked(const CWindow& w) { return {0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; }

// Root (top-level) window of a window, its client origin and its visible part
// in root coordinates. Caller holds State().mu.
bool PlaceInRootLocked(const CWindow& w, HWND* root, POINT* origin, RECT* visible) {
  POINT o = {0, 0};
  RECT vis = ClientRectLocked(w);
  const CWindow* cur = &w;
  // For example, a 200x40 child at (10, 20) in a 100x50 top-level parent gives origin (10, 20) and
  // visible {10,20,100,50}. Each further parent adds its own offset and clips again, and once the
  // visible rect is empty it stays empty.
  while (cur->parent) {
    auto p = FindWindowLocked(cur->parent);
    if (!p) return false;
    o.x += cur->rect.left;
    o.y += cur->rect.top;
    OffsetRect(&vis, cur->rect.left, cur->rect.top);
    RECT pc = ClientRectLocked(*p);
    if (!Intersect(vis, pc, &vis)) vis = {0, 0, 0, 0};
    cur = p.get();
  }
  // Message-only roots have no surface, so no DC or caret can be placed in them.
  if (cur->messageOnly) return false;
  *root = cur->hwnd;
  *origin = o;
  *visible = vis;
  return true;
}

// Creates an empty region the first time it is needed; it returns a reference so that it can be
// passed directly to CombineRgn.
HRGN& UpdateRgnLocked(CWindow& w) {
  if (!w.updateRgn) w.updateRgn = CreateRectRgn(0, 0, 0, 0);
  return w.updateRgn;
}

bool HasUpdateLocked(const CWindow& w) {
  // An internal paint request counts as pending even when the update region is empty.
  if (w.internalPaint) return true;
  if (!w.updateRgn) return false;
  RECT box;
  return GetRgnBox(w.updateRgn, &box) != NULLREGION && !Empty(box);
}

// Adds `rgn` (client coordinates of w) to w's update region and, unless
// noChildren, the overlapped parts of its visible children. Caller holds
// State().mu. Collects the threads to wake.
void InvalidateLocked(CWindow& w, HRGN rgn, bool erase, bool noChildren, std::vector<DWORD>* threads) {
  // The incoming region is clipped to w's own size first, so parts outside the window are dropped
  // and never reach its children.
  HRGN client = CreateRectRgn(0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top);
  CombineRgn(client, client, rgn, RGN_AND);
  RECT box;
  if (GetRgnBox(client, &box) != NULLREGION) {
    CombineRgn(UpdateRgnLocked(w), UpdateRgnLocked(w), client, RGN_OR);
    if (erase) w.erasePending = true;
    // Each thread is listed once, however many of its windows are touched.
    if (std::find(threads->begin(), threads->end(), w.threadId) == threads->end()) threads->push_back(w.threadId);
    if (!noChildren) {
      for (HWND hc : w.children) {
        auto c = FindWindowLocked(hc);
        if (!c || !(c->style & WS_VISIBLE)) continue;
        HRGN part = CreateRectRgn(0, 0, 0, 0);
        // The clipped part is in w's client coordinates and is shifted into the child's
        // coordinates; the recursive call clips it to the child. For example, a child at (30, 10)
        // receiving {0,0,50,50} gets {-30,-10,20,40}, which is then cut to its own size.
        CombineRgn(part, client, nullptr, RGN_COPY);
        OffsetRgn(part, -c->rect.left, -c->rect.top);
        InvalidateLocked(*c, part, erase, false, threads);
        DeleteObject(part);
      }
    }
  }
  DeleteObject(client);
}

void ValidateLocked(CWindow& w, HRGN rgn) {
  // Internal paint is cleared on every call. A full validate (null rgn) also clears the erase
  // request, while a partial one leaves it set for what remains.
  w.internalPaint = false;
  if (!w.updateRgn) return;
  if (!rgn) {
    SetRectRgn(w.updateRgn, 0, 0, 0, 0);
    w.erasePending = false;
  } else {
    CombineRgn(w.updateRgn, w.updateRgn, rgn, RGN_DIFF);
  }
}

// Callers run this after releasing State().mu.
void Wake(const std::vector<DWORD>& threads) {
  for (DWORD t : threads) P2WWakeThreadForPaint(t);
}

// Windows of the thread that need painting, parents before children.
HWND FindDirtyLocked(const CWindow& w, DWORD tid) {
  // A hidden or dead window hides its whole subtree. Windows of other threads are still searched
  // through, because a thread's window can sit under another thread's parent.
  if (!(w.style & WS_VISIBLE) || w.dead) return nullptr;
  if (w.threadId == tid && HasUpdateLocked(w)) return w.hwnd;
  for (HWND hc : w.children) {
    auto c = FindWindowLocked(hc);
    if (!c) continue;
    if (HWND h = FindDirtyLocked(*c, tid)) return h;
  }
  return nullptr;
}

// Scans the top-level windows in State().topLevel order and returns the first dirty window of
// thread tid. It is registered through P2WSetPaintSource by the installer below during this file's
// static initialisation.
HWND PaintSource(DWORD tid) {
  std::lock_guard<std::mutex> g(State().mu);
  for (HWND h : State().topLevel) {
    auto w = FindWindowLocked(h);
    if (!w) continue;
    if (HWND d = FindDirtyLocked(*w, tid)) return d;
  }
  return nullptr;
}

struct PaintSourceInstaller {
  PaintSourceInstaller() { P2WSetPaintSource(&PaintSource); }
} g_installPaintSource;

// Looks up without creating; the caller holds g_surfaceMu.
CSurface* SurfaceLocked(HWND root) {
  auto it = Surfaces().find(root);
  return it == Surfaces().end() ? nullptr : it->second.get();
}

// Makes or resizes the root window's surface. Caller holds g_surfaceMu.
CSurface* EnsureSurfaceLocked(HWND root, int width, int height, bool layered) {
  // operator[] inserts an empty slot for a new root, which is filled on the next line.
  auto& slot = Surfaces()[root];
  if (!slot) slot = std::make_unique<CSurface>();
  CSurface* s = slot.get();
  // A zero-sized root still gets a 1x1 surface, so the buffers are never empty when a DC is
  // pointed at them.
  width = std::max(width, 1);
  height = std::max(height, 1);
  // Buffers are only rebuilt when the size changes, and a rebuild clears them: pixels become all
  // zero, and shown becomes opaque black unless the window is layered.
  if (s->width != width || s->height != height) {
    s->width = width;
    s->height = height;
    s->pixels.assign(static_cast<size_t>(width) * height, 0);
    s->shown.assign(static_cast<size_t>(width) * height, layered ? 0 : 0xFF000000u);
    s->caretShown = {0, 0, 0, 0};
  }
  // The layered flag is refreshed on every call, even when the buffers are kept.
  s->layered = layered;
  return s;
}

// Works on shown only and clips to the surface. Each colour channel becomes alpha minus channel,
// so applying it twice restores the pixel; PresentLocked relies on this to take the old caret off.
// For example, with alpha 0xFF, red 0x30 becomes 0xCF.
void InvertRect(CSurface& s, const RECT& r) {
  RECT c;
  if (!Intersect(r, {0, 0, s.width, s.height}, &c)) return;
  for (int y = c.top; y < c.bottom; ++y) {
    uint32_t* row = s.shown.data() + static_cast<size_t>(y) * s.width;
    for (int x = c.left; x < c.right; ++x) {
      uint32_t a = row[x] & 0xFF000000u;
      uint32_t alpha = a >> 24;
      // Invert within the premultiplied range so the result stays valid.
      uint32_t b = alpha - (row[x] & 0xFF), gg = alpha - ((row[x] >> 8) & 0xFF), rr = alpha - ((row[x] >> 16) & 0xFF);
      row[x] = a | (rr << 16) | (gg << 8) | b;
    }
  }
}

// The caret rectangle to draw over root's pixels, in root window coordinates.
bool CaretForRoot(HWND root, RECT* out) {
  // Only the UI thread's caret is ever drawn; a zero thread id means there is no UI thread and so
  // no caret.
  DWORD tid = P2WUiThreadId();
  if (!tid) return false;
  HWND owner;
  RECT rc;
  BOOL visible;
  if (!P2WGetCaretInfo(tid, &owner, &rc, &visible) || !visible || !g_caretOn.load()) return false;
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowLocked(owner);
  if (!w) return false;
  HWND r;
  POINT o;
  RECT vis;
  // The caret is drawn only on the surface of the root that contains its owner, and only inside
  // the owner's visible part.
  if (!PlaceInRootLocked(*w, &r, &o, &vis) || r != root) return false;
  OffsetRect(&rc, o.x, o.y);
  return Intersect(rc, vis, out);
}

// Copies `dirty` of the surface into the presented pixels, redraws the caret
// and hands the result to the backend. UI thread.
void PresentLocked(HWND root, CSurface& s, RECT dirty, const RECT* caret) {
  RECT all = {0, 0, s.width, s.height};
  // The return value is ignored; a dirty rect outside the surface becomes all zeros and copies
  // nothing.
  Intersect(dirty, all, &dirty);
  RECT area = dirty;
  // The caret's old and new places are part of what changes.
  if (!Empty(s.caretShown)) {
    InvertRect(s, s.caretShown);  // take the old caret off
    UnionRect(&area, &area, &s.caretShown);
  }
  s.caretShown = {0, 0, 0, 0};
  if (!Empty(dirty)) {
    for (int y = dirty.top; y < dirty.bottom; ++y) {
      const uint32_t* src = s.pixels.data() + static_cast<size_t>(y) * s.width;
      uint32_t* dst = s.shown.data() + static_cast<size_t>(y) * s.width;
      // Layered pixels keep their own alpha. Other windows get alpha forced to 0xFF, so anything
      // DCs left at zero alpha still shows as opaque.
      if (s.layered) {
        std::memcpy(dst + dirty.left, src + dirty.left, sizeof(uint32_t) * (dirty.right - dirty.left));
      } else {
        for (int x = dirty.left; x < dirty.right; ++x) dst[x] = src[x] | 0xFF000000u;
      }
    }
  }
  if (caret && !Empty(*caret)) {
    InvertRect(s, *caret);
    s.caretShown = *caret;
    UnionRect(&area, &area, caret);
  }
  // Nothing is presented when neither the pixels nor the caret changed.
  if (Empty(area)) return;
  if (P2WDisplayBackend* b = P2WPeekDisplayBackend())
    b->Present(root, reinterpret_cast<const BYTE*>(s.shown.data()), s.width, s.height, s.width * 4, area);
}

// CaretForRoot takes State().mu, so it runs before g_surfaceMu is locked. An empty dirty rect
// still moves or hides the caret, which is how blinking is drawn. Without a surface, nothing
// happens.
void Present(HWND root, const RECT& dirty) {
  RECT caret;
  bool hasCaret = CaretForRoot(root, &caret);
  std::lock_guard<std::mutex> g(g_surfaceMu);
  CSurface* s = SurfaceLocked(root);
  if (!s) return;
  PresentLocked(root, *s, dirty, hasCaret ? &caret : nullptr);
}

// A DC on hwnd's client area in its root's surface; the DC's visible part and
// origin go to *info. hwnd NULL: null.
HDC MakeWindowDC(HWND hwnd, CDcInfo* info) {
  HWND root;
  POINT origin;
  RECT vis;
  int rw, rh;
  bool layered;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hwnd);
    if (!w) return nullptr;
    if (!PlaceInRootLocked(*w, &root, &origin, &vis)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    auto r = FindWindowLocked(root);
    if (!r) return nullptr;
    // The surface always takes the size of the root's window rectangle, so a root resized since
    // the last DC gets a cleared surface here.
    rw = r->rect.right - r->rect.left;
    rh = r->rect.bottom - r->rect.top;
    layered = (r->exStyle & WS_EX_LAYERED) != 0;
  }
  std::lock_guard<std::mutex> g(g_surfaceMu);
  CSurface* s = EnsureSurfaceLocked(root, rw, rh, layered);
  // Part of a child left of or above the root cannot be addressed; its DC
  // starts at the surface edge.
  int ox = std::clamp<int>(origin.x, 0, s->width - 1), oy = std::clamp<int>(origin.y, 0, s->height - 1);
  // The DC addresses s->pixels directly, starting at the clamped origin and using the full surface
  // stride. It stays valid only while that vector keeps its storage, that is, until the root
  // changes size or is destroyed.
  HDC dc = P2WCreateDCForBits(s->pixels.data() + static_cast<size_t>(oy) * s->width + ox, s->width - ox, s->height - oy,
                              s->width * 4);
  if (!dc) return nullptr;
  RECT visRoot = vis;
  RECT visDc = vis;
  // The visible part in DC coordinates; visible {10,20,100,50} with origin (10, 20) clips the DC
  // to {0,0,90,30}.
  OffsetRect(&visDc, -ox, -oy);
  IntersectClipRect(dc, visDc.left, visDc.top, visDc.right, visDc.bottom);
  info->hwnd = hwnd;
  info->root = root;
  info->rcRoot = visRoot;
  info->origin = {ox, oy};
  {
    std::lock_guard<std::mutex> gd(g_dcMu);
    Dcs()[dc] = *info;
  }
  return dc;
}

// Releases a DC made by MakeWindowDC and presents `dirty` (root coordinates).
bool ReleaseWindowDC(HDC dc, const RECT* dirtyRoot) {
  CDcInfo info;
  {
    std::lock_guard<std::mutex> g(g_dcMu);
    auto it = Dcs().find(dc);
    // An unknown DC returns false and is not deleted.
    if (it == Dcs().end()) return false;
    info = it->second;
    Dcs().erase(it);
  }
  DeleteDC(dc);
  // With no dirty rect (the ReleaseDC path), the whole visible part of the window is presented.
  RECT d = dirtyRoot ? *dirtyRoot : info.rcRoot;
  Intersect(d, info.rcRoot, &d);
  bool layered;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto r = FindWindowLocked(info.root);
    // If the root has gone, the DC is still released and the call still succeeds, but nothing is
    // presented.
    if (!r) return true;
    layered = (r->exStyle & WS_EX_LAYERED) != 0;
  }
  // Layered windows show only what UpdateLayeredWindow hands over.
  if (!layered && !Empty(d)) Present(info.root, d);
  return true;
}

void CALLBACK CaretBlink(HWND, UINT, UINT_PTR, DWORD) {
  // Flips the phase, then presents an empty dirty rect so only the caret area changes. The timer
  // fires on the owner's thread, whose caret is looked up here.
  g_caretOn.store(!g_caretOn.load());
  HWND owner;
  RECT rc;
  BOOL visible;
  if (!P2WGetCaretInfo(GetCurrentThreadId(), &owner, &rc, &visible)) return;
  HWND root = GetAncestor(owner, GA_ROOT);
  if (root) Present(root, {0, 0, 0, 0});
}

// Redraws the caret when it changes and keeps its blink timer on its owner.
class CCaretPainter : public P2WWindowObserver {
 public:
  void OnCaretChanged(HWND hwndOwner) override {
    // Only the UI thread's caret is drawn (see CaretForRoot), so changes on other threads are
    // ignored.
    if (GetCurrentThreadId() != P2WUiThreadId()) return;
    HWND owner;
    RECT rc;
    BOOL visible;
    bool has = P2WGetCaretInfo(GetCurrentThreadId(), &owner, &rc, &visible);
    // The blink timer is dropped when the caret goes away, is hidden or moves to another window.
    // IsWindow keeps KillTimer off a window that has already been destroyed.
    if (m_timerOwner && (!has || owner != m_timerOwner || !visible)) {
      if (IsWindow(m_timerOwner)) KillTimer(m_timerOwner, kCaretTimerId);
      m_timerOwner = nullptr;
    }
    if (has && visible && owner != m_timerOwner) {
      g_caretOn.store(true);
      // m_timerOwner is set only when SetTimer succeeds, so a failed start is tried again on the
      // next change.
      if (SetTimer(owner, kCaretTimerId, kCaretBlinkMs, &CaretBlink)) m_timerOwner = owner;
    }
    if (has) g_caretOn.store(true);  // a moved caret shows at once, as it does when typing
    // Presents the root of the notified window, not necessarily the caret's current owner.
    HWND root = hwndOwner ? GetAncestor(hwndOwner, GA_ROOT) : nullptr;
    if (root) Present(root, {0, 0, 0, 0});
  }
  void OnWindowDestroyed(HWND hwnd) override {
    // A destroyed window takes its timers with it, so only the pointer is reset. The erase does
    // nothing for non-root windows, which have no surface.
    if (hwnd == m_timerOwner) m_timerOwner = nullptr;
    std::lock_guard<std::mutex> g(g_surfaceMu);
    Surfaces().erase(hwnd);
  }

 private:
  HWND m_timerOwner = nullptr;
};

// Created and registered as an observer once, then never freed; the installer below forces this
// during static initialisation.
CCaretPainter& CaretPainter() {
  static auto* p = [] {
    auto* c = new CCaretPainter;
    P2WAddWindowObserver(c);
    return c;
  }();
  return *p;
}

struct CaretPainterInstaller {
  CaretPainterInstaller() { CaretPainter(); }
} g_installCaretPainter;

// A null hWnd selects every top-level window that is still found; an unknown non-null handle
// fails.
bool CollectTargetsLocked(HWND hWnd, std::vector<std::shared_ptr<CWindow>>* out) {
  if (hWnd) {
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return false;
    out->push_back(w);
    return true;
  }
  for (HWND h : State().topLevel)
    if (auto w = FindWindowLocked(h)) out->push_back(w);
  return true;
}

}  // namespace

// BeginPaint validates the window and EndPaint presents it, so a window that ignores WM_PAINT
// still stops being dirty.
void DefaultPaint(HWND hwnd) {
  PAINTSTRUCT ps;
  if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
}

LRESULT DefaultEraseBackground(HWND hwnd, HDC hdc) {
  HBRUSH br = reinterpret_cast<HBRUSH>(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND));
  // Returning 0 makes BeginPaint report fErase as TRUE.
  if (!br) return 0;
  // COLOR_* + 1 stands for the system colour's brush.
  if (reinterpret_cast<uintptr_t>(br) <= COLOR_MENUBAR + 1)
    br = GetSysColorBrush(static_cast<int>(reinterpret_cast<uintptr_t>(br)) - 1);
  RECT rc;
  GetClientRect(hwnd, &rc);
  FillRect(hdc, &rc, br);
  return 1;
}

// Invalidates the whole window after a size change and drops the surface of
// a root that changed size, so it is made again at the new size.
void InvalidateAfterResize(HWND hwnd) {
  // Children are reached by InvalidateLocked's recursion, since RDW_NOCHILDREN is not set. The
  // surface itself is resized, and cleared, by EnsureSurfaceLocked when the next DC is made.
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// Re-presents part of a root window from its surface (expose); FALSE when it
// has no surface yet.
bool PresentFromSurface(HWND root, const RECT& rc) {
  {
    // The lock is dropped before Present, which takes State().mu first and then g_surfaceMu. If
    // the surface vanishes in between, Present simply does nothing.
    std::lock_guard<std::mutex> g(g_surfaceMu);
    if (!SurfaceLocked(root)) return false;
  }
  Present(root, rc);
  return true;
}

}  // namespace p2wuser

using namespace p2wuser;

BOOL InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
  std::vector<DWORD> threads;
  {
    std::lock_guard<std::mutex> g(State().mu);
    std::vector<std::shared_ptr<CWindow>> targets;
    if (!CollectTargetsLocked(hWnd, &targets)) return FALSE;
    for (auto& w : targets) {
      // The whole window by default. hRgn replaces it only for a single window; with a null hWnd,
      // every top-level window is invalidated in full.
      HRGN r = CreateRectRgn(0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
      if (hRgn && hWnd) CombineRgn(r, hRgn, nullptr, RGN_COPY);
      InvalidateLocked(*w, r, bErase != FALSE, false, &threads);
      DeleteObject(r);
    }
  }
  // Threads are woken only after State().mu is released.
  Wake(threads);
  return TRUE;
}

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  if (!lpRect) return InvalidateRgn(hWnd, nullptr, bErase);
  HRGN r = CreateRectRgnIndirect(lpRect);
  BOOL ok = InvalidateRgn(hWnd, r, bErase);
  DeleteObject(r);
  return ok;
}

BOOL ValidateRect(HWND hWnd, const RECT* lpRect) {
  std::lock_guard<std::mutex> g(State().mu);
  std::vector<std::shared_ptr<CWindow>> targets;
  if (!CollectTargetsLocked(hWnd, &targets)) return FALSE;
  // A null rect validates everything and also clears the erase request. No thread is woken, since
  // nothing new needs painting.
  HRGN r = lpRect ? CreateRectRgnIndirect(lpRect) : nullptr;
  for (auto& w : targets) ValidateLocked(*w, r);
  if (r) DeleteObject(r);
  return TRUE;
}

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hWnd);
  if (!w) return FALSE;
  RECT box = {0, 0, 0, 0};
  // Reports the bounding box of the update region; the erase argument is not used. An internal
  // paint request makes the result TRUE even when the box is empty.
  if (w->updateRgn && GetRgnBox(w->updateRgn, &box) == NULLREGION) box = {0, 0, 0, 0};
  if (lpRect) *lpRect = box;
  return !Empty(box) || w->internalPaint;
}

int GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hWnd);
  if (!w || !hRgn) return ERROR;
  // A window that has never been invalidated gives an empty region and NULLREGION.
  if (!w->updateRgn) return SetRectRgn(hRgn, 0, 0, 0, 0) ? NULLREGION : ERROR;
  return CombineRgn(hRgn, w->updateRgn, nullptr, RGN_COPY);
}

BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
  std::vector<DWORD> threads;
  std::vector<HWND> roots;
  {
    std::lock_guard<std::mutex> g(State().mu);
    std::vector<std::shared_ptr<CWindow>> targets;
    if (!CollectTargetsLocked(hWnd, &targets)) return FALSE;
    for (auto& w : targets) {
      // Holds every target, root or not, for RDW_UPDATENOW below.
      roots.push_back(w->hwnd);
      HRGN r = nullptr;
      if (hrgnUpdate) {
        r = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(r, hrgnUpdate, nullptr, RGN_COPY);
      } else if (lprcUpdate) {
        r = CreateRectRgnIndirect(lprcUpdate);
      }
      // Flags are applied in this order: invalidate, internal paint, validate, no internal paint.
      // So RDW_INVALIDATE together with RDW_VALIDATE leaves the given area validated again.
      if (flags & RDW_INVALIDATE) {
        // The region is in each target's client coordinates; with a null hWnd, every top-level
        // window gets the same region.
        HRGN all = r ? r : CreateRectRgn(0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
        InvalidateLocked(*w, all, (flags & RDW_ERASE) != 0, (flags & RDW_NOCHILDREN) != 0, &threads);
        if (!r) DeleteObject(all);
      }
      if (flags & RDW_INTERNALPAINT) {
        w->internalPaint = true;
        // This may list a thread twice, which only wakes it twice.
        threads.push_back(w->threadId);
      }
      if (flags & RDW_VALIDATE) ValidateLocked(*w, r);
      if (flags & RDW_NOINTERNALPAINT) w->internalPaint = false;
      if (r) DeleteObject(r);
    }
  }
  Wake(threads);
  if (flags & RDW_UPDATENOW)
    for (HWND h : roots) UpdateWindow(h);
  return TRUE;
}

BOOL UpdateWindow(HWND hWnd) {
  std::vector<HWND> dirty;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return FALSE;
    // Painting is only done on the owning thread; a window of another thread returns TRUE and is
    // left to its own message loop.
    if (w->threadId != GetCurrentThreadId()) return TRUE;
    // The window, then its descendants, parents first.
    std::vector<std::shared_ptr<CWindow>> stack = {w};
    // The front of the list is taken each time, so windows are visited breadth first, parents
    // before children.
    while (!stack.empty()) {
      auto c = stack.front();
      stack.erase(stack.begin());
      if (HasUpdateLocked(*c) && (c->style & WS_VISIBLE)) dirty.push_back(c->hwnd);
      for (HWND hc : c->children)
        if (auto cc = FindWindowLocked(hc)) stack.push_back(cc);
    }
  }
  for (HWND h : dirty) {
    bool still;
    {
      std::lock_guard<std::mutex> g(State().mu);
      auto w = FindWindowLocked(h);
      // Checked again before sending, because an earlier WM_PAINT handler may already have
      // validated this window.
      still = w && HasUpdateLocked(*w);
    }
    if (still) SendMessageW(h, WM_PAINT, 0, 0);
  }
  return TRUE;
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  if (!lpPaint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::memset(lpPaint, 0, sizeof(*lpPaint));
  HRGN clip = CreateRectRgn(0, 0, 0, 0);
  bool erase;
  RECT box = {0, 0, 0, 0};
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) {
      DeleteObject(clip);
      return nullptr;
    }
    // The update region is copied before being cleared, so it can clip the DC. Anything
    // invalidated while painting is kept for the next WM_PAINT.
    if (w->updateRgn) CombineRgn(clip, w->updateRgn, nullptr, RGN_COPY);
    erase = w->erasePending;
    ValidateLocked(*w, nullptr);
    RECT client = ClientRectLocked(*w);
    // rcPaint is the update region's box clipped to the client area. When only an internal paint
    // is pending, it is empty.
    if (GetRgnBox(clip, &box) == NULLREGION || !Intersect(box, client, &box)) box = {0, 0, 0, 0};
  }
  CDcInfo info;
  HDC dc = MakeWindowDC(hWnd, &info);
  if (!dc) {
    DeleteObject(clip);
    return nullptr;
  }
  // This narrows the visible-part clip that MakeWindowDC already set.
  ExtSelectClipRgn(dc, clip, RGN_AND);  // the update region is in client (= DC) coordinates
  DeleteObject(clip);
  lpPaint->hdc = dc;
  lpPaint->rcPaint = box;
  // The background is erased inside BeginPaint; fErase is TRUE when WM_ERASEBKGND returns 0,
  // meaning nothing was erased.
  lpPaint->fErase = erase ? (SendMessageW(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0) : FALSE;
  return dc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (!lpPaint || !lpPaint->hdc) return FALSE;
  RECT dirty = lpPaint->rcPaint;
  {
    std::lock_guard<std::mutex> g(g_dcMu);
    auto it = Dcs().find(lpPaint->hdc);
    // Fails if the DC is not tracked or belongs to another window.
    if (it == Dcs().end() || it->second.hwnd != hWnd) return FALSE;
    // rcPaint is in client coordinates; the DC knows where the client is.
    OffsetRect(&dirty, it->second.origin.x, it->second.origin.y);
  }
  return ReleaseWindowDC(lpPaint->hdc, &dirty) ? TRUE : FALSE;
}

HDC GetDC(HWND hWnd) {
  // A null window gets a plain memory DC that is not tracked; ReleaseDC with a null window deletes
  // it.
  if (!hWnd) return CreateCompatibleDC(nullptr);
  CDcInfo info;
  return MakeWindowDC(hWnd, &info);
}

// The same DC as GetDC, since window and client rectangles coincide here.
HDC GetWindowDC(HWND hWnd) { return GetDC(hWnd); }

int ReleaseDC(HWND hWnd, HDC hDC) {
  if (!hWnd) return DeleteDC(hDC) ? 1 : 0;
  // Presents the whole visible part of the window, because the drawn area is unknown.
  return ReleaseWindowDC(hDC, nullptr) ? 1 : 0;
}

HWND WindowFromDC(HDC hDC) {
  std::lock_guard<std::mutex> g(g_dcMu);
  auto it = Dcs().find(hDC);
  return it == Dcs().end() ? nullptr : it->second.hwnd;
}

BOOL UpdateLayeredWindowIndirect(HWND hWnd, const UPDATELAYEREDWINDOWINFO* info) {
  // The size of the older structure, which lacks the trailing prcDirty pointer, is also accepted;
  // prcDirty is then never read.
  if (!info || info->cbSize < sizeof(UPDATELAYEREDWINDOWINFO) - sizeof(const RECT*)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT wr;
  bool layered, top;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return FALSE;
    layered = (w->exStyle & WS_EX_LAYERED) != 0;
    top = !w->parent && !w->messageOnly;
    wr = w->rect;
  }
  if (!layered || !top) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A missing position or size keeps the window's current one.
  int x = info->pptDst ? info->pptDst->x : wr.left, y = info->pptDst ? info->pptDst->y : wr.top;
  int cx = info->psize ? info->psize->cx : wr.right - wr.left, cy = info->psize ? info->psize->cy : wr.bottom - wr.top;
  if (cx <= 0 || cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The window moves or resizes first, so that the surface made below matches its new size.
  if (x != wr.left || y != wr.top || cx != wr.right - wr.left || cy != wr.bottom - wr.top)
    SetWindowPos(hWnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
  // Dirty coordinates are window coordinates, and a prcDirty entirely outside the window changes
  // nothing.
  RECT dirty = {0, 0, cx, cy};
  const bool hasDirty = info->cbSize >= sizeof(UPDATELAYEREDWINDOWINFO) && info->prcDirty;
  if (hasDirty && !Intersect(*info->prcDirty, dirty, &dirty)) return TRUE;
  if (!info->hdcSrc) return TRUE;  // a move only
  BYTE* srcTop = nullptr;
  int step = 0, sw = 0, sh = 0;
  HBITMAP hbm = P2WGetDCBitmap(info->hdcSrc);
  if (!hbm || !P2WGetBitmapPixels(hbm, &srcTop, &step, &sw, &sh)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Surface pixel (xx, yy) reads source pixel (src.x + xx, src.y + yy); a source pixel outside the
  // bitmap gives 0.
  POINT src = info->pptSrc ? *info->pptSrc : POINT{0, 0};
  // Source alpha is kept only with ULW_ALPHA and without ULW_OPAQUE; otherwise every pixel is made
  // opaque.
  const bool alpha = (info->dwFlags & ULW_ALPHA) && !(info->dwFlags & ULW_OPAQUE);
  const unsigned constant = (alpha && info->pblend) ? info->pblend->SourceConstantAlpha : 255;
  RECT caret;
  bool hasCaret = CaretForRoot(hWnd, &caret);
  std::lock_guard<std::mutex> g(g_surfaceMu);
  CSurface* s = EnsureSurfaceLocked(hWnd, cx, cy, true);
  for (int yy = dirty.top; yy < dirty.bottom; ++yy) {
    int sy = src.y + yy;
    uint32_t* dst = s->pixels.data() + static_cast<size_t>(yy) * s->width;
    for (int xx = dirty.left; xx < dirty.right; ++xx) {
      int sx = src.x + xx;
      uint32_t p = 0;
      if (sx >= 0 && sy >= 0 && sx < sw && sy < sh)
        p = reinterpret_cast<const uint32_t*>(srcTop + static_cast<ptrdiff_t>(sy) * step)[sx];
      if (!alpha) {
        p |= 0xFF000000u;
      } else if (constant != 255) {
        uint32_t out = 0;
        // Scales all four channels, alpha included, so the pixel stays premultiplied. For example,
        // a channel of 200 with constant 128 gives (25600 + 127) / 255 = 100.
        for (int sh8 = 0; sh8 < 32; sh8 += 8) out |= ((((p >> sh8) & 0xFF) * constant + 127) / 255) << sh8;
        p = out;
      }
      dst[xx] = p;
    }
  }
  // Presented here directly, since ReleaseWindowDC never presents a layered window.
  PresentLocked(hWnd, *s, dirty, hasCaret ? &caret : nullptr);
  return TRUE;
}

BOOL UpdateLayeredWindow(HWND hWnd, HDC hdcDst, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc, COLORREF crKey,
                         BLENDFUNCTION* pblend, DWORD dwFlags) {
  // Uses the full structure size with prcDirty left null, so the whole window is updated.
  UPDATELAYEREDWINDOWINFO info = {};
  info.cbSize = sizeof(info);
  info.hdcDst = hdcDst;
  info.pptDst = pptDst;
  info.psize = psize;
  info.hdcSrc = hdcSrc;
  info.pptSrc = pptSrc;
  info.crKey = crKey;
  info.pblend = pblend;
  info.dwFlags = dwFlags;
  return UpdateLayeredWindowIndirect(hWnd, &info);
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE, DWORD) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hwnd);
  if (!w) return FALSE;
  // Only the window's existence and its layered style are checked; the colour, alpha and flag
  // arguments are not read.
  if (!(w->exStyle & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

int SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw) {
  std::vector<RECT> rects;
  bool top;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return 0;
    if (w->windowRgn) DeleteObject(w->windowRgn);
    // The window takes ownership of hRgn and frees the previous region; the destructor frees the
    // last one.
    w->windowRgn = hRgn;
    top = !w->parent && !w->messageOnly;
    // Rectangles are read under the lock, so the backend call below runs without holding it.
    if (hRgn) P2WGetRegionRects(hRgn, &rects);
  }
  if (top)
    if (P2WDisplayBackend* b = P2WPeekDisplayBackend()) b->SetNativeShape(hWnd, hRgn ? &rects : nullptr);
  if (bRedraw) InvalidateRect(hWnd, nullptr, TRUE);
  return 1;
}

int GetWindowRgn(HWND hWnd, HRGN hRgn) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hWnd);
  if (!w || !w->windowRgn || !hRgn) return ERROR;
  // Copies into the caller's region, and the window keeps its own; a window without a region gives
  // ERROR.
  return CombineRgn(hRgn, w->windowRgn, nullptr, RGN_COPY);
}

BOOL P2WGetWindowSurface(HWND hwnd, const BYTE** ppBits, int* pWidth, int* pHeight, int* pStride) {
  std::lock_guard<std::mutex> g(g_surfaceMu);
  CSurface* s = SurfaceLocked(hwnd);
  if (!s) return FALSE;
  // Points into shown, which is replaced when the root changes size and freed when it is
  // destroyed, after this lock is released.
  if (ppBits) *ppBits = reinterpret_cast<const BYTE*>(s->shown.data());
  if (pWidth) *pWidth = s->width;
  if (pHeight) *pHeight = s->height;
  if (pStride) *pStride = s->width * 4;
  return TRUE;
}
