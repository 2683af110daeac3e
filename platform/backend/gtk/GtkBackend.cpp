// The GTK 3 display backend on X11. Everything here runs on the UI thread (the
// thread that made the backend), inside its message wait: the thread pump runs
// GLib's main context, and other threads wake it with g_main_context_wakeup.
//
// Each top-level window of the layer is an undecorated GtkWindow (a popup
// window for those that never take the focus) whose "draw" paints the last
// presented pixels from a cairo image surface: cairo's ARGB32 is the layer's
// premultiplied B G R A, so presenting is a copy of the dirty rows.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../BackendFactory.h"
#include "win/internal/check.h"
#include "win/internal/gtktest.h"
#include "win/internal/utf.h"
#include "win/internal/wndmgr.h"

namespace {

// Per-window state, kept in m_windows under the program's handle. rect is the last known screen
// rectangle, updated by moves, own drags and configure events.
struct CNative {
  HWND hwnd = nullptr;
  GtkWidget* window = nullptr;
  cairo_surface_t* surface = nullptr;  // last presented pixels
  bool layered = false;
  bool popup = false;
  bool noActivate = false;
  bool shown = false;
  RECT rect = {0, 0, 0, 0};
  bool hasShape = false;       // a window region is set
  // Also incremented by Present's direct paint; the testing calls wait for this count to rise.
  int draws = 0;               // "draw" signals served from the surface
  bool acceptFiles = false;    // a drop target for text/uri-list (DragAcceptFiles)
  bool dropConnected = false;  // "drag-data-received" is connected
};

// A move or resize the backend does itself when no window manager runs.
struct COwnDrag {
  // Null means no own drag is running. Each motion recomputes the window from start and startRect,
  // not from the previous step.
  HWND hwnd = nullptr;
  int hitTest = 0;
  POINT start = {0, 0};
  RECT startRect = {0, 0, 0, 0};
};

// Only shift, control and alt (GDK's MOD1) are passed on; every other state bit is dropped.
DWORD Modifiers(guint state) {
  DWORD m = 0;
  if (state & GDK_SHIFT_MASK) m |= P2W_MOD_SHIFT;
  if (state & GDK_CONTROL_MASK) m |= P2W_MOD_CONTROL;
  if (state & GDK_MOD1_MASK) m |= P2W_MOD_ALT;
  return m;
}

// X buttons 1 left, 2 middle, 3 right, 8 and 9 back and forward.
int ButtonOf(guint b) {
  // The program's numbering differs from X for the middle and right buttons: X 2 becomes 3 and X 3
  // becomes 2. Wheel buttons 4 to 7 and any other return 0, which OnButton ignores.
  switch (b) {
    case 1:
      return 1;
    case 2:
      return 3;
    case 3:
      return 2;
    case 8:
      return 4;
    case 9:
      return 5;
    default:
      return 0;
  }
}

// Inverse of ButtonOf by index, e.g. button 2 gives X button 3; anything outside 1..5 falls back
// to X button 1.
guint XButtonOf(int button) {
  static const guint x[] = {0, 1, 3, 2, 8, 9};
  return (button >= 1 && button <= 5) ? x[button] : 1;
}

// Both letter cases give the uppercase character, as virtual keys for letters and digits are their
// characters: GDK_KEY_q gives 'A' + 16 = 'Q'. Function keys and keypad digits keep their offset
// from the first of their range. Unlisted keyvals give 0.
UINT VkOfKeyval(guint kv) {
  if (kv >= GDK_KEY_a && kv <= GDK_KEY_z) return static_cast<UINT>('A' + (kv - GDK_KEY_a));
  if (kv >= GDK_KEY_A && kv <= GDK_KEY_Z) return static_cast<UINT>('A' + (kv - GDK_KEY_A));
  if (kv >= GDK_KEY_0 && kv <= GDK_KEY_9) return static_cast<UINT>('0' + (kv - GDK_KEY_0));
  if (kv >= GDK_KEY_F1 && kv <= GDK_KEY_F24) return static_cast<UINT>(VK_F1 + (kv - GDK_KEY_F1));
  if (kv >= GDK_KEY_KP_0 && kv <= GDK_KEY_KP_9) return static_cast<UINT>(VK_NUMPAD0 + (kv - GDK_KEY_KP_0));
  switch (kv) {
    case GDK_KEY_BackSpace:
      return VK_BACK;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return VK_RETURN;
    case GDK_KEY_Escape:
      return VK_ESCAPE;
    case GDK_KEY_space:
      return VK_SPACE;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
      return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
      return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
      return VK_MENU;
    case GDK_KEY_Caps_Lock:
      return VK_CAPITAL;
    case GDK_KEY_Left:
      return VK_LEFT;
    case GDK_KEY_Right:
      return VK_RIGHT;
    case GDK_KEY_Up:
      return VK_UP;
    case GDK_KEY_Down:
      return VK_DOWN;
    case GDK_KEY_Home:
      return VK_HOME;
    case GDK_KEY_End:
      return VK_END;
    case GDK_KEY_Page_Up:
      return VK_PRIOR;
    case GDK_KEY_Page_Down:
      return VK_NEXT;
    case GDK_KEY_Insert:
      return VK_INSERT;
    case GDK_KEY_Delete:
      return VK_DELETE;
    case GDK_KEY_minus:
      return VK_OEM_MINUS;
    case GDK_KEY_equal:
      return VK_OEM_PLUS;
    case GDK_KEY_comma:
      return VK_OEM_COMMA;
    case GDK_KEY_period:
      return VK_OEM_PERIOD;
    case GDK_KEY_slash:
      return VK_OEM_2;
    case GDK_KEY_semicolon:
      return VK_OEM_1;
    case GDK_KEY_grave:
      return VK_OEM_3;
    case GDK_KEY_bracketleft:
      return VK_OEM_4;
    case GDK_KEY_backslash:
      return VK_OEM_5;
    case GDK_KEY_bracketright:
      return VK_OEM_6;
    case GDK_KEY_apostrophe:
      return VK_OEM_7;
    default:
      return 0;
  }
}

// Names are looked up with gdk_cursor_new_from_name; any id not listed gets "default".
const char* CursorName(UINT idc) {
  switch (idc) {
    case 32513:
      return "text";
    case 32514:
      return "wait";
    case 32515:
      return "crosshair";
    case 32642:
      return "nwse-resize";
    case 32643:
      return "nesw-resize";
    case 32644:
      return "ew-resize";
    case 32645:
      return "ns-resize";
    case 32646:
      return "move";
    case 32648:
      return "not-allowed";
    case 32649:
      return "pointer";
    case 32650:
      return "progress";
    case 32651:
      return "help";
    default:
      return "default";
  }
}

// Any hit test not listed, HTBOTTOMRIGHT among them, gives the south-east edge; HTCAPTION is
// handled by the caller before this is reached.
GdkWindowEdge EdgeOf(int hit) {
  switch (hit) {
    case HTLEFT:
      return GDK_WINDOW_EDGE_WEST;
    case HTRIGHT:
      return GDK_WINDOW_EDGE_EAST;
    case HTTOP:
      return GDK_WINDOW_EDGE_NORTH;
    case HTBOTTOM:
      return GDK_WINDOW_EDGE_SOUTH;
    case HTTOPLEFT:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case HTTOPRIGHT:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case HTBOTTOMLEFT:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    default:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
}

// "*.PDF" matching any case: every letter becomes [pP].
std::string CaseInsensitivePattern(const std::string& p) {
  // Letters go in lower then upper case; bytes that are not letters, such as '*' and '.', are
  // copied as they are.
  std::string out;
  for (unsigned char c : p) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// GDK's scale switches: set to 1 for ourselves, the user's for our children.
constexpr const char* kScaleVariables[] = {"GDK_SCALE", "GDK_DPI_SCALE"};

// Every window call looks the handle up in m_windows and returns quietly for an unknown one. The
// UI thread is the one that last called AttachToUiThread; CreateNativeWindow and the clipboard
// calls do nothing off it, some other calls only assert it with P2W_DCHECK.
class CGtkBackend : public P2WDisplayBackend {
 public:
  // Order matters: the scale and GL variables must be in the environment and the X11 restriction
  // in place before gtk_init_check, and our fonts before Pango starts. Any failure returns false,
  // and P2WCreateGtkBackend then deletes the object.
  bool Init() {
    // The layer scales itself: GTK must not double the pixels. The user's
    // own values are kept for the programs we start (OpenWithDefaultApp).
    for (const char* name : kScaleVariables) {
      // Only variables the user actually set are saved, so a variable left unset stays absent for
      // the programs we start rather than carrying our "1".
      if (const char* v = std::getenv(name)) m_userScale.push_back(std::string(name) + "=" + v);
      setenv(name, "1", 1);
    }
    gdk_set_allowed_backends("x11");
    // Every window is drawn by cairo from our own pixel memory, so GDK's GL
    // probe at display opening would only load a GL driver (and, on most
    // machines, a shader compiler behind it): some 50 MiB resident and tens of
    // milliseconds before the first frame, for nothing. GDK reads the switch
    // during gtk_init only; it is taken out again so that programs we start
    // (xdg-open and what it opens) keep their GL. A GDK_GL set by the user is
    // left as it is.
    const bool setGl = std::getenv("GDK_GL") == nullptr;
    if (setGl) setenv("GDK_GL", "disable", 1);
    P2WInitFonts();  // our font aliases before GTK's Pango starts
    const bool started = gtk_init_check(nullptr, nullptr);
    if (setGl) unsetenv("GDK_GL");
    if (!started) return false;
    m_display = gdk_display_get_default();
    // A default display that is not X11 is refused, since later calls use X11 server times, XIDs
    // and window manager hints.
    if (!m_display || !GDK_IS_X11_DISPLAY(m_display)) return false;
    m_screen = gdk_display_get_default_screen(m_display);
    // Fills the atomic monitor, work-area and DPI fields read by GetScreen; the monitors-changed
    // handler below refreshes them.
    ReadScreen();
    g_signal_connect(m_screen, "monitors-changed",
                     G_CALLBACK(+[](GdkScreen*, gpointer self) { static_cast<CGtkBackend*>(self)->ReadScreen(); }),
                     this);
    // One input-method context is shared by all windows; SetImeFocus moves its client window
    // between them.
    m_im = gtk_im_multicontext_new();
    g_signal_connect(m_im, "commit", G_CALLBACK(&CGtkBackend::OnImCommit), this);
    return true;
  }

  // P2WDisplayBackend:
  const char* Name() const override { return "gtk"; }
  // The signal handlers call the delegate without checking it, so it must be set before any window
  // exists.
  void SetDelegate(P2WBackendDelegate* pDelegate) override {
    P2W_DCHECK(pDelegate != nullptr);
    m_pDelegate = pDelegate;
  }

  // Does nothing off the UI thread. The handle is stored on the widget as "p2w-hwnd" so the static
  // signal handlers can find the CNative, and the widget is realized at once so that its GdkWindow
  // exists for cursors, presents and server times even before it is shown.
  void CreateNativeWindow(HWND hwnd, const P2WNativeWindowInfo& info) override {
    if (!OnUi()) return;
    CNative n;
    n.hwnd = hwnd;
    n.layered = info.layered;
    n.noActivate = info.noActivate;
    // A popup is never managed by a window manager, which is also why BeginMoveResizeDrag never
    // asks one to move it.
    n.popup = info.noActivate;  // never focused: an override-redirect popup, placed exactly
    n.rect = info.rcWindow;
    n.window = gtk_window_new(n.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(n.window);
    gtk_window_set_decorated(w, FALSE);
    gtk_widget_set_app_paintable(n.window, TRUE);
    if (n.noActivate) {
      gtk_window_set_accept_focus(w, FALSE);
      gtk_window_set_focus_on_map(w, FALSE);
      gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_TOOLTIP);
    }
    if (info.popup && info.owner) gtk_window_set_skip_taskbar_hint(w, TRUE);
    if (info.owner)
      if (CNative* o = Find(info.owner)) gtk_window_set_transient_for(w, GTK_WINDOW(o->window));
    // An RGBA visual only under a compositor; without one Present cuts layered windows to the
    // shape of their alpha instead.
    if (info.layered && gdk_screen_is_composited(m_screen))
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(m_screen)) gtk_widget_set_visual(n.window, rgba);
    if (info.topmost) gtk_window_set_keep_above(w, TRUE);
    // Both sizes are at least 1: an empty rectangle 10,10,10,10 gives a 1x1 window. The 1x1 size
    // request sets a minimum below the default size, so later resizes can shrink the window.
    int width = std::max<int>(1, info.rcWindow.right - info.rcWindow.left);
    int height = std::max<int>(1, info.rcWindow.bottom - info.rcWindow.top);
    gtk_widget_set_size_request(n.window, 1, 1);
    gtk_window_set_default_size(w, width, height);
    gtk_window_resize(w, width, height);
    gtk_window_move(w, info.rcWindow.left, info.rcWindow.top);
    gtk_widget_add_events(n.window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                        GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                        GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK |
                                        GDK_STRUCTURE_MASK);
    g_object_set_data(G_OBJECT(n.window), "p2w-hwnd", hwnd);
    g_signal_connect(n.window, "draw", G_CALLBACK(&CGtkBackend::OnDraw), this);
    g_signal_connect(n.window, "button-press-event", G_CALLBACK(&CGtkBackend::OnButton), this);
    g_signal_connect(n.window, "button-release-event", G_CALLBACK(&CGtkBackend::OnButton), this);
    g_signal_connect(n.window, "motion-notify-event", G_CALLBACK(&CGtkBackend::OnMotion), this);
    g_signal_connect(n.window, "scroll-event", G_CALLBACK(&CGtkBackend::OnScroll), this);
    g_signal_connect(n.window, "key-press-event", G_CALLBACK(&CGtkBackend::OnKey), this);
    g_signal_connect(n.window, "key-release-event", G_CALLBACK(&CGtkBackend::OnKey), this);
    g_signal_connect(n.window, "leave-notify-event", G_CALLBACK(&CGtkBackend::OnLeave), this);
    g_signal_connect(n.window, "configure-event", G_CALLBACK(&CGtkBackend::OnConfigureEvent), this);
    g_signal_connect(n.window, "delete-event", G_CALLBACK(&CGtkBackend::OnDelete), this);
    g_signal_connect(n.window, "focus-in-event", G_CALLBACK(&CGtkBackend::OnFocusIn), this);
    g_signal_connect(n.window, "focus-out-event", G_CALLBACK(&CGtkBackend::OnFocusOut), this);
    g_signal_connect(n.window, "window-state-event", G_CALLBACK(&CGtkBackend::OnWindowState), this);
    g_signal_connect(n.window, "grab-broken-event", G_CALLBACK(&CGtkBackend::OnGrabBroken), this);
    gtk_widget_realize(n.window);
    // Find hands out pointers into this map; std::map keeps them valid across later inserts and
    // until the entry is erased.
    m_windows[hwnd] = n;
  }

  // The entry is copied and erased first, then every member that still names the handle (grab, own
  // drag, input-method focus, active window) is cleared, and only then are the widget and surface
  // freed.
  void DestroyNativeWindow(HWND hwnd) override {
    P2W_DCHECK(OnUi());
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    CNative n = it->second;
    m_windows.erase(it);
    if (m_grab == hwnd) SetPointerGrab(nullptr);
    if (m_drag.hwnd == hwnd) m_drag = COwnDrag();
    if (m_imFocus == hwnd) SetImeFocus(nullptr);
    if (m_active == hwnd) m_active = nullptr;
    gtk_widget_destroy(n.window);
    if (n.surface) cairo_surface_destroy(n.surface);
  }

  // Moves to the stored rect before showing, so the window appears where MoveNativeWindow or the
  // last configure event placed it.
  void ShowNativeWindow(HWND hwnd, bool bShow, bool) override {
    P2W_DCHECK(OnUi());
    CNative* n = Find(hwnd);
    if (!n) return;
    n->shown = bShow;
    if (bShow) {
      gtk_window_move(GTK_WINDOW(n->window), n->rect.left, n->rect.top);
      gtk_widget_show(n->window);
    } else {
      gtk_widget_hide(n->window);
    }
  }

  // rect is updated before the request, so the configure event that reports the same rectangle is
  // dropped by OnConfigureEvent rather than sent back to the delegate.
  void MoveNativeWindow(HWND hwnd, const RECT& rc) override {
    P2W_DCHECK(OnUi());
    CNative* n = Find(hwnd);
    if (!n) return;
    n->rect = rc;
    gtk_window_move(GTK_WINDOW(n->window), rc.left, rc.top);
    gtk_window_resize(GTK_WINDOW(n->window), std::max<int>(1, rc.right - rc.left),
                      std::max<int>(1, rc.bottom - rc.top));
  }

  void SetNativeTitle(HWND hwnd, const std::wstring& title) override {
    if (CNative* n = Find(hwnd)) gtk_window_set_title(GTK_WINDOW(n->window), P2WUtf8FromWide(title).c_str());
  }

  // Only the big icon is applied; a small one is ignored. No pixels or a non-positive size clear
  // the window's icon.
  void SetNativeIcon(HWND hwnd, bool bBig, const std::vector<uint32_t>& bgra, int width, int height) override {
    CNative* n = Find(hwnd);
    if (!n || !bBig) return;
    if (bgra.empty() || width <= 0 || height <= 0) {
      gtk_window_set_icon(GTK_WINDOW(n->window), nullptr);
      return;
    }
    // PixbufOf returns a new reference; gtk_window_set_icon takes its own, so ours is released
    // right after.
    GdkPixbuf* pb = PixbufOf(bgra, width, height);
    gtk_window_set_icon(GTK_WINDOW(n->window), pb);
    g_object_unref(pb);
  }

  void SetNativeTopmost(HWND hwnd, bool bTopmost) override {
    if (CNative* n = Find(hwnd)) gtk_window_set_keep_above(GTK_WINDOW(n->window), bTopmost);
  }

  // SW_MINIMIZE and SW_MAXIMIZE map to iconify and maximize; any other command both deiconifies
  // and unmaximizes.
  void SetNativeState(HWND hwnd, int nCmdShow) override {
    CNative* n = Find(hwnd);
    if (!n) return;
    GtkWindow* w = GTK_WINDOW(n->window);
    if (nCmdShow == SW_MINIMIZE) {
      gtk_window_iconify(w);
    } else if (nCmdShow == SW_MAXIMIZE) {
      gtk_window_maximize(w);
    } else {
      gtk_window_deiconify(w);
      gtk_window_unmaximize(w);
    }
  }

  // Windows that never take focus, and hidden ones, are not activated. m_active is set before
  // presenting so that the coming focus-in finds no change and does not report activation again.
  void ActivateNativeWindow(HWND hwnd) override {
    CNative* n = Find(hwnd);
    if (!n || n->noActivate || !n->shown) return;
    m_active = hwnd;
    gtk_window_present_with_time(GTK_WINDOW(n->window), gdk_x11_get_server_time(gtk_widget_get_window(n->window)));
  }

  // Keeps one ARGB32 surface per window, recreated when the size changes. Only the rows inside
  // rcDirty clipped to the image are copied, four bytes per pixel, using each side's stride:
  // rcDirty -5,0,50,10 on a 40x20 image copies columns 0..39 of rows 0..9.
  void Present(HWND hwnd, const BYTE* pBits, int width, int height, int stride, const RECT& rcDirty) override {
    P2W_DCHECK(OnUi());
    CNative* n = Find(hwnd);
    if (!n) return;
    if (!n->surface || cairo_image_surface_get_width(n->surface) != width ||
        cairo_image_surface_get_height(n->surface) != height) {
      if (n->surface) cairo_surface_destroy(n->surface);
      n->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    // Cairo requires a flush before its memory is written directly and a mark_dirty after, or it
    // may keep serving stale pixels.
    cairo_surface_flush(n->surface);
    BYTE* dst = cairo_image_surface_get_data(n->surface);
    int dstStride = cairo_image_surface_get_stride(n->surface);
    RECT d = {std::max<LONG>(0, rcDirty.left), std::max<LONG>(0, rcDirty.top), std::min<LONG>(width, rcDirty.right),
              std::min<LONG>(height, rcDirty.bottom)};
    for (int y = d.top; y < d.bottom; ++y)
      std::memcpy(dst + static_cast<size_t>(y) * dstStride + d.left * 4,
                  pBits + static_cast<size_t>(y) * stride + d.left * 4, static_cast<size_t>(d.right - d.left) * 4);
    cairo_surface_mark_dirty_rectangle(n->surface, d.left, d.top, d.right - d.left, d.bottom - d.top);
    // Without a compositor a layered window is cut to the shape of its alpha.
    if (n->layered && !gdk_screen_is_composited(m_screen) && !n->hasShape) {
      cairo_region_t* rgn = gdk_cairo_region_create_from_surface(n->surface);
      gtk_widget_shape_combine_region(n->window, rgn);
      cairo_region_destroy(rgn);
    }
    // Straight to the X window when it is mapped, rather than waiting for
    // GTK's next frame (up to a refresh interval later); "draw" repaints from
    // the same surface whenever X asks for it.
    GdkWindow* gw = gtk_widget_get_window(n->window);
    // Only a shown, viewable window with a non-empty dirty area is painted now; otherwise the area
    // is queued and OnDraw paints it from the same surface later.
    if (n->shown && gw && gdk_window_is_viewable(gw) && d.right > d.left && d.bottom > d.top) {
      cairo_rectangle_int_t area = {d.left, d.top, d.right - d.left, d.bottom - d.top};
      cairo_region_t* rgn = cairo_region_create_rectangle(&area);
      GdkDrawingContext* ctx = gdk_window_begin_draw_frame(gw, rgn);
      cairo_t* cr = gdk_drawing_context_get_cairo_context(ctx);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, n->surface, 0, 0);
      cairo_paint(cr);
      gdk_window_end_draw_frame(gw, ctx);
      cairo_region_destroy(rgn);
      ++n->draws;
      // Sends the frame to the server now instead of at the next turn of the main loop.
      gdk_display_flush(m_display);
    } else {
      gtk_widget_queue_draw_area(n->window, d.left, d.top, d.right - d.left, d.bottom - d.top);
    }
  }

  // Null removes the shape and lets Present shape layered windows by alpha again; a vector sets
  // the union of its rectangles in window coordinates.
  void SetNativeShape(HWND hwnd, const std::vector<RECT>* pRects) override {
    CNative* n = Find(hwnd);
    if (!n) return;
    n->hasShape = pRects != nullptr;
    if (!pRects) {
      gtk_widget_shape_combine_region(n->window, nullptr);
      return;
    }
    cairo_region_t* rgn = cairo_region_create();
    for (const RECT& r : *pRects) {
      cairo_rectangle_int_t cr = {r.left, r.top, r.right - r.left, r.bottom - r.top};
      cairo_region_union_rectangle(rgn, &cr);
    }
    gtk_widget_shape_combine_region(n->window, rgn);
    cairo_region_destroy(rgn);
  }

  void SetCursorShape(HWND hwnd, UINT idcId) override {
    CNative* n = Find(hwnd);
    if (!n) return;
    GdkWindow* gw = gtk_widget_get_window(n->window);
    if (!gw) return;
    // A null cursor, when the name is unknown, makes the window use its parent's cursor.
    GdkCursor* c = gdk_cursor_new_from_name(m_display, CursorName(idcId));
    gdk_window_set_cursor(gw, c);
    if (c) g_object_unref(c);
  }

  // Any grab held is released first, so null simply ungrabs. A new grab is tried only on a shown
  // window and recorded only on success; OnGrabBroken clears it when the pointer is taken
  // elsewhere.
  void SetPointerGrab(HWND hwnd) override {
    P2W_DCHECK(OnUi());
    GdkSeat* seat = gdk_display_get_default_seat(m_display);
    if (m_grab) {
      m_grab = nullptr;
      gdk_seat_ungrab(seat);
    }
    CNative* n = hwnd ? Find(hwnd) : nullptr;
    if (!n || !n->shown) return;
    GdkWindow* gw = gtk_widget_get_window(n->window);
    if (gw && gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr, nullptr, nullptr) ==
                  GDK_GRAB_SUCCESS)
      m_grab = hwnd;
  }

  // With a window manager that supports _NET_WM_MOVERESIZE the drag is handed to it at the current
  // server time: HTCAPTION moves, any other hit test resizes along EdgeOf. Popups, or no such
  // window manager, get an own drag followed by OnMotion and ended by the next button release.
  void BeginMoveResizeDrag(HWND hwnd, int hitTest, POINT pt, int button) override {
    CNative* n = Find(hwnd);
    if (!n) return;
    GdkWindow* gw = gtk_widget_get_window(n->window);
    guint32 time = gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
    if (!n->popup &&
        gdk_x11_screen_supports_net_wm_hint(m_screen, gdk_atom_intern_static_string("_NET_WM_MOVERESIZE"))) {
      if (hitTest == HTCAPTION)
        gtk_window_begin_move_drag(GTK_WINDOW(n->window), static_cast<gint>(XButtonOf(button)), pt.x, pt.y, time);
      else
        gtk_window_begin_resize_drag(GTK_WINDOW(n->window), EdgeOf(hitTest), static_cast<gint>(XButtonOf(button)), pt.x,
                                     pt.y, time);
      return;
    }
    // No window manager to ask: follow the pointer ourselves until release.
    m_drag.hwnd = hwnd;
    m_drag.hitTest = hitTest;
    m_drag.start = pt;
    m_drag.startRect = n->rect;
  }

  void GetScreen(RECT* prcMonitor, RECT* prcWork, int* pDpi) override {
    // Only the atomic fields are read, so this does not depend on the UI thread.
    if (prcMonitor) *prcMonitor = {m_monitor[0].load(), m_monitor[1].load(), m_monitor[2].load(), m_monitor[3].load()};
    if (prcWork) *prcWork = {m_work[0].load(), m_work[1].load(), m_work[2].load(), m_work[3].load()};
    if (pDpi) *pDpi = m_dpi.load();
  }

  bool SetClipboardText(const std::wstring& text) override {
    if (!OnUi()) return false;
    std::string utf8 = P2WUtf8FromWide(text);
    // The text length is given explicitly, and gtk_clipboard_store asks a clipboard manager to
    // keep the text after the program exits.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(), static_cast<gint>(utf8.size()));
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    return true;
  }

  bool GetClipboardText(std::wstring* pText) override {
    if (!OnUi()) return false;
    // Waits for the owner's answer while running a main loop, so signal handlers can run during
    // this call; no text yields an empty string and still returns true.
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    *pText = t ? P2WWideFromUtf8(t) : std::wstring();
    g_free(t);
    return true;
  }

  // The same handle again is a no-op. The context's client window is the GTK window of the
  // handle's root ancestor; with no such window, or a null handle, the context keeps no client
  // window and stays focused out.
  void SetImeFocus(HWND hwnd) override {
    if (hwnd == m_imFocus) return;
    if (m_imFocus) gtk_im_context_focus_out(m_im);
    m_imFocus = hwnd;
    CNative* n = hwnd ? Find(GetAncestor(hwnd, GA_ROOT)) : nullptr;
    gtk_im_context_set_client_window(m_im, n ? gtk_widget_get_window(n->window) : nullptr);
    if (n) gtk_im_context_focus_in(m_im);
  }

  void SetImeCursorRect(HWND hwnd, const RECT& rc) override {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    CNative* n = root ? Find(root) : nullptr;
    if (!n) return;
    // rc is taken as screen coordinates and made relative to the root window: a caret at 310,220
    // in a window at 300,200 becomes 10,20, with width and height at least 1.
    GdkRectangle r = {rc.left - n->rect.left, rc.top - n->rect.top, std::max<int>(1, rc.right - rc.left),
                      std::max<int>(1, rc.bottom - rc.top)};
    gtk_im_context_set_cursor_location(m_im, &r);
  }

  // Does not block: the modal dialog is shown and this returns; done is called later from the
  // "response" handler on the UI thread.
  void StartChooser(const P2WChooserRequest& request, P2WChooserDone done) override {
    P2W_DCHECK(OnUi());
    const bool folder = request.folder;
    GtkWidget* dlg = gtk_file_chooser_dialog_new(
        P2WUtf8FromWide(request.title).c_str(), nullptr,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (!request.initialDir.empty())
      gtk_file_chooser_set_current_folder(fc, P2WUtf8FromWide(request.initialDir).c_str());
    for (size_t i = 0; i < request.filters.size(); ++i) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, P2WUtf8FromWide(request.filters[i].first).c_str());
      std::string patterns = P2WUtf8FromWide(request.filters[i].second);
      size_t start = 0;
      // Each list is split on ';' and empty pieces are skipped: "*.pdf;" gives "*.pdf", then an
      // empty piece at the end, then npos ends the loop.
      while (start <= patterns.size()) {
        size_t semi = patterns.find(';', start);
        std::string one = patterns.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (!one.empty()) gtk_file_filter_add_pattern(f, CaseInsensitivePattern(one).c_str());
        if (semi == std::string::npos) break;
        start = semi + 1;
      }
      gtk_file_chooser_add_filter(fc, f);  // takes the reference
      // filterIndex is compared with the zero-based position of the filter.
      if (static_cast<int>(i) == request.filterIndex) gtk_file_chooser_set_filter(fc, f);
    }
    HWND ownerRoot = request.owner ? GetAncestor(request.owner, GA_ROOT) : nullptr;
    if (CNative* o = ownerRoot ? Find(ownerRoot) : nullptr)
      gtk_window_set_transient_for(GTK_WINDOW(dlg), GTK_WINDOW(o->window));
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    if (request.icon) {
      ICONINFO ii = {};
      BYTE* top = nullptr;
      int step = 0, w = 0, h = 0;
      // The icon's colour bitmap is copied row by row into a packed vector and treated as
      // premultiplied; both bitmaps from GetIconInfo are deleted whether or not the copy
      // succeeded.
      if (GetIconInfo(request.icon, &ii) && ii.hbmColor && P2WGetBitmapPixels(ii.hbmColor, &top, &step, &w, &h)) {
        std::vector<uint32_t> px(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
          std::memcpy(&px[static_cast<size_t>(y) * w], top + static_cast<ptrdiff_t>(y) * step, w * 4);
        GdkPixbuf* pb = PixbufOf(px, w, h, true);
        gtk_window_set_icon(GTK_WINDOW(dlg), pb);
        g_object_unref(pb);
      }
      if (ii.hbmColor) DeleteObject(ii.hbmColor);
      if (ii.hbmMask) DeleteObject(ii.hbmMask);
    }
    // The callback lives on the heap because the signal fires after this returns; the handler
    // moves it out, frees the holder and destroys the dialog before calling it.
    auto* ctx = new P2WChooserDone(std::move(done));
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* cb = static_cast<P2WChooserDone*>(data);
                       std::wstring path;
                       bool ok = response == GTK_RESPONSE_ACCEPT;
                       if (ok) {
                         gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                         // An accepted dialog that yields no file name reports failure.
                         ok = name != nullptr;
                         if (name) path = P2WWideFromUtf8(name);
                         g_free(name);
                       }
                       gtk_widget_destroy(GTK_WIDGET(d));
                       P2WChooserDone fn = std::move(*cb);
                       delete cb;
                       fn(ok, path);
                     }),
                     ctx);
    gtk_widget_show(dlg);
    gtk_window_present(GTK_WINDOW(dlg));
  }

  void SetNativeAcceptFiles(HWND hwnd, bool bAccept) override {
    P2W_DCHECK(OnUi());
    CNative* n = Find(hwnd);
    // Setting the current value again does nothing. The drop handler is connected once per window
    // and stays connected after unset; it checks acceptFiles itself.
    if (!n || n->acceptFiles == bAccept) return;
    n->acceptFiles = bAccept;
    if (!bAccept) {
      gtk_drag_dest_unset(n->window);
      return;
    }
    // Only text/uri-list from other applications is accepted, and only as a copy.
    static const GtkTargetEntry kUriList = {const_cast<gchar*>("text/uri-list"), GTK_TARGET_OTHER_APP, 0};
    gtk_drag_dest_set(n->window, GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);
    if (!n->dropConnected) {
      n->dropConnected = true;
      g_signal_connect(n->window, "drag-data-received", G_CALLBACK(&CGtkBackend::OnDragDataReceived), this);
    }
  }

  bool OpenWithDefaultApp(const std::wstring& target) override {
    // The target goes to the program as one argument, with no shell in between; an empty
    // P2W_OPEN_COMMAND counts as unset.
    std::string t = P2WUtf8FromWide(target);
    const char* cmd = std::getenv("P2W_OPEN_COMMAND");  // lets a test or a packager replace xdg-open
    std::string program = cmd && *cmd ? cmd : "xdg-open";
    // The started program sees the user's scale, not the one we set for
    // ourselves: an editor opened from the window scales as it would from
    // the desktop. Made before fork: the child only executes.
    std::vector<std::string> env;
    // Drops our scale entries by exact "NAME=" match, so an entry such as GDK_SCALE_FACTOR=2 is
    // kept; the user's own values are appended after.
    for (char** e = environ; *e; ++e) {
      bool ours = false;
      for (const char* name : kScaleVariables) {
        size_t n = std::strlen(name);
        ours = ours || (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=');
      }
      if (!ours) env.push_back(*e);
    }
    env.insert(env.end(), m_userScale.begin(), m_userScale.end());
    std::vector<char*> envp;
    // envp and argv point into env, t and program, which stay unchanged until the function
    // returns, after the fork.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), t.data(), nullptr};
    // Detached: the grandchild belongs to init, so nothing is left to reap.
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      // The intermediate child starts a new session and exits at once, so the grandchild that runs
      // the program is reparented and needs no reaping.
      setsid();
      if (fork() == 0) {
        execvpe(program.c_str(), argv, envp.data());
        _exit(127);
      }
      _exit(0);
    }
    int status = 0;
    // The result reflects only the intermediate child, which exits 0 after forking; an exec
    // failure happens in the grandchild and is not seen here.
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // From here OnUi compares against this thread, and this thread's message wait runs GLib's
  // default main context through PumpWait and PumpWake.
  void AttachToUiThread() override {
    m_uiThread = GetCurrentThreadId();
    m_pump = {&PumpWait, &PumpWake, this};
    P2WSetThreadPump(&m_pump);
  }

 public:
  // ---- testing (win/internal/gtktest.h) ----
  int DrawCount(HWND hwnd) {
    // -1 for an unknown handle, distinct from 0 for a window never drawn.
    CNative* n = Find(hwnd);
    return n ? n->draws : -1;
  }
  // A round trip that returns once the server has processed every request sent so far.
  void Sync() { gdk_display_sync(m_display); }
  // Writes the caller's pixels to the X window with core XPutImage, bypassing the surface, as
  // depth 24 with 32-bit pixels on the default visual; the GC is made on first use and kept.
  bool PutImage(HWND hwnd, const BYTE* bits, int width, int height, int stride) {
    CNative* n = Find(hwnd);
    GdkWindow* gw = n ? gtk_widget_get_window(n->window) : nullptr;
    if (!gw) return false;
    Display* dpy = GDK_DISPLAY_XDISPLAY(m_display);
    Window xid = GDK_WINDOW_XID(gw);
    if (!m_gc) m_gc = XCreateGC(dpy, xid, 0, nullptr);
    Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
    XImage* img = XCreateImage(dpy, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(const_cast<BYTE*>(bits)),
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, stride);
    if (!img) return false;
    XPutImage(dpy, xid, m_gc, img, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // XDestroyImage frees data when it is set, which would free the caller's buffer.
    img->data = nullptr;  // the pixels are the caller's
    XDestroyImage(img);
    XSync(dpy, False);
    return true;
  }

 private:
  bool OnUi() const { return GetCurrentThreadId() == m_uiThread; }

  CNative* Find(HWND hwnd) {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : &it->second;
  }

  static HWND HwndOf(GtkWidget* w) { return static_cast<HWND>(g_object_get_data(G_OBJECT(w), "p2w-hwnd")); }

  // Input pixels are 0xAARRGGBB words, output is R G B A bytes. When premultiplied, partly
  // transparent pixels are divided back: a = 128, r = 64 gives 64 * 255 / 128 = 127, capped at
  // 255; alpha 0 and 255 pass unchanged.
  static GdkPixbuf* PixbufOf(const std::vector<uint32_t>& bgra, int w, int h, bool premultiplied = false) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    int rs = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t p = bgra[static_cast<size_t>(y) * w + x];
        unsigned a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (premultiplied && a && a < 255) {
          r = std::min(255u, r * 255 / a);
          g = std::min(255u, g * 255 / a);
          b = std::min(255u, b * 255 / a);
        }
        guchar* o = px + y * rs + x * 4;
        o[0] = static_cast<guchar>(r);
        o[1] = static_cast<guchar>(g);
        o[2] = static_cast<guchar>(b);
        o[3] = static_cast<guchar>(a);
      }
    return pb;
  }

  // The primary monitor, else the first; with none the previous values stay, 0,0,1280,800 at
  // start. Rectangles are stored as left, top, right, bottom. A non-positive resolution gives 96,
  // any other is rounded: 120.6 gives 121.
  void ReadScreen() {
    GdkMonitor* mon = gdk_display_get_primary_monitor(m_display);
    if (!mon) mon = gdk_display_get_monitor(m_display, 0);
    if (!mon) return;
    GdkRectangle g, w;
    gdk_monitor_get_geometry(mon, &g);
    gdk_monitor_get_workarea(mon, &w);
    int vals[8] = {g.x, g.y, g.x + g.width, g.y + g.height, w.x, w.y, w.x + w.width, w.y + w.height};
    for (int i = 0; i < 4; ++i) {
      m_monitor[i] = vals[i];
      m_work[i] = vals[4 + i];
    }
    double res = gdk_screen_get_resolution(m_screen);
    m_dpi = res > 0 ? static_cast<int>(res + 0.5) : 96;
  }

  // ---- the pump ----
  static void PumpWait(void* ctx, DWORD ms) {
    (void)ctx;
    // Zero means poll: at most 64 non-blocking iterations, stopping early once one dispatches
    // nothing.
    if (ms == 0) {
      // A turn of GLib's sources between messages; a bounded number, so a
      // flood of X events cannot starve the queue either.
      for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {}
      return;
    }
    // The timeout source exists only to end the blocking iteration after ms; any other dispatch or
    // a wake-up ends it sooner. The source is destroyed afterwards so it cannot fire during a
    // later wait.
    GSource* timeout = nullptr;
    if (ms != INFINITE) {
      timeout = g_timeout_source_new(ms);
      g_source_set_callback(
          timeout, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timeout, nullptr);
    }
    g_main_context_iteration(nullptr, TRUE);
    if (timeout) {
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
  }
  // Wakes a blocking iteration of the default context, from any thread.
  static void PumpWake(void*) { g_main_context_wakeup(nullptr); }

  // ---- signals (UI thread, inside the message wait) ----
  static gboolean OnDraw(GtkWidget* w, cairo_t* cr, gpointer self) {
    // Before the first Present the window is filled white, or fully transparent when layered, and
    // the delegate is asked to expose the whole client area, sized from rect; later draws copy the
    // surface with SOURCE so its alpha replaces the background.
    auto* b = static_cast<CGtkBackend*>(self);
    CNative* n = b->Find(HwndOf(w));
    if (!n) return TRUE;
    if (!n->surface) {
      cairo_set_source_rgba(cr, 1, 1, 1, n->layered ? 0 : 1);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      RECT all = {0, 0, n->rect.right - n->rect.left, n->rect.bottom - n->rect.top};
      b->m_pDelegate->OnExpose(n->hwnd, all);
      return TRUE;
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, n->surface, 0, 0);
    cairo_paint(cr);
    ++n->draws;
    return TRUE;
  }

  static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer self) {
    auto* b = static_cast<CGtkBackend*>(self);
    // GDK adds its own double and triple click events after the plain presses; they are swallowed
    // so the program sees each press once.
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;  // double clicks are ours to find
    int button = ButtonOf(e->button);
    if (!button) return TRUE;
    POINT pt = {static_cast<LONG>(e->x_root), static_cast<LONG>(e->y_root)};
    // A release ends an own drag and is still passed on to the delegate.
    if (e->type == GDK_BUTTON_RELEASE && b->m_drag.hwnd) b->m_drag = COwnDrag();
    P2WRawMouseEvent ev;
    ev.kind = e->type == GDK_BUTTON_PRESS ? P2WRawMouseEvent::kDown : P2WRawMouseEvent::kUp;
    ev.button = button;
    ev.ptScreen = pt;
    ev.modifiers = Modifiers(e->state);
    b->m_pDelegate->OnRawMouse(ev);
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
    auto* b = static_cast<CGtkBackend*>(self);
    POINT pt = {static_cast<LONG>(e->x_root), static_cast<LONG>(e->y_root)};
    // During an own drag motion only moves the window and is not reported as mouse movement.
    if (b->m_drag.hwnd) {
      b->FollowDrag(pt);
      return TRUE;
    }
    P2WRawMouseEvent ev;
    ev.kind = P2WRawMouseEvent::kMove;
    ev.ptScreen = pt;
    ev.modifiers = Modifiers(e->state);
    b->m_pDelegate->OnRawMouse(ev);
    return TRUE;
  }

  // Each edge moves on its own and is kept at least one pixel from the opposite edge: startRect
  // 100,100,400,300 dragged by HTLEFT with dx 350 gives left min(450, 399) = 399. HTCAPTION
  // offsets the whole rectangle.
  void FollowDrag(POINT pt) {
    CNative* n = Find(m_drag.hwnd);
    // The window went away during the drag, which ends it.
    if (!n) {
      m_drag = COwnDrag();
      return;
    }
    int dx = pt.x - m_drag.start.x, dy = pt.y - m_drag.start.y;
    RECT r = m_drag.startRect;
    switch (m_drag.hitTest) {
      case HTCAPTION:
        OffsetRect(&r, dx, dy);
        break;
      case HTLEFT:
      case HTTOPLEFT:
      case HTBOTTOMLEFT:
        r.left = std::min<LONG>(r.left + dx, r.right - 1);
        break;
      default:
        break;
    }
    if (m_drag.hitTest == HTRIGHT || m_drag.hitTest == HTTOPRIGHT || m_drag.hitTest == HTBOTTOMRIGHT)
      r.right = std::max<LONG>(r.right + dx, r.left + 1);
    if (m_drag.hitTest == HTTOP || m_drag.hitTest == HTTOPLEFT || m_drag.hitTest == HTTOPRIGHT)
      r.top = std::min<LONG>(r.top + dy, r.bottom - 1);
    if (m_drag.hitTest == HTBOTTOM || m_drag.hitTest == HTBOTTOMLEFT || m_drag.hitTest == HTBOTTOMRIGHT)
      r.bottom = std::max<LONG>(r.bottom + dy, r.top + 1);
    HWND hwnd = m_drag.hwnd;
    // MoveNativeWindow stores the new rect first, so the configure event that follows with the
    // same rectangle is not reported a second time.
    MoveNativeWindow(hwnd, r);
    m_pDelegate->OnConfigure(hwnd, r);
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
    auto* b = static_cast<CGtkBackend*>(self);
    P2WRawMouseEvent ev;
    ev.ptScreen = {static_cast<LONG>(e->x_root), static_cast<LONG>(e->y_root)};
    ev.modifiers = Modifiers(e->state);
    // Discrete steps give one WHEEL_DELTA, positive for up and right. Smooth scrolling uses only
    // the vertical delta: dy 0.5 gives -0.5 * WHEEL_DELTA, and a purely horizontal smooth scroll
    // is dropped.
    switch (e->direction) {
      case GDK_SCROLL_UP:
        ev.kind = P2WRawMouseEvent::kWheel;
        ev.wheelDelta = WHEEL_DELTA;
        break;
      case GDK_SCROLL_DOWN:
        ev.kind = P2WRawMouseEvent::kWheel;
        ev.wheelDelta = -WHEEL_DELTA;
        break;
      case GDK_SCROLL_LEFT:
        ev.kind = P2WRawMouseEvent::kHWheel;
        ev.wheelDelta = -WHEEL_DELTA;
        break;
      case GDK_SCROLL_RIGHT:
        ev.kind = P2WRawMouseEvent::kHWheel;
        ev.wheelDelta = WHEEL_DELTA;
        break;
      default: {
        double dx = 0, dy = 0;
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy);
        if (dy == 0) return TRUE;
        ev.kind = P2WRawMouseEvent::kWheel;
        ev.wheelDelta = static_cast<int>(-dy * WHEEL_DELTA);
        break;
      }
    }
    b->m_pDelegate->OnRawMouse(ev);
    return TRUE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer self) {
    auto* b = static_cast<CGtkBackend*>(self);
    // Crossings into a child GdkWindow and grab crossings are not real leaves; FALSE lets GTK go
    // on with the event.
    if (e->detail == GDK_NOTIFY_INFERIOR || e->mode != GDK_CROSSING_NORMAL) return FALSE;
    P2WRawMouseEvent ev;
    ev.kind = P2WRawMouseEvent::kLeave;
    ev.ptScreen = {static_cast<LONG>(e->x_root), static_cast<LONG>(e->y_root)};
    b->m_pDelegate->OnRawMouse(ev);
    return FALSE;
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer self) {
    auto* b = static_cast<CGtkBackend*>(self);
    const bool down = e->type == GDK_KEY_PRESS;
    // The input method sees the key first. A commit made while it filters is
    // either the key's own character (no input method at work) or text the
    // method composed, which goes up as a commit instead of a character.
    b->m_filtering = true;
    b->m_filterCommit.clear();
    gboolean taken = b->m_imFocus ? gtk_im_context_filter_keypress(b->m_im, e) : FALSE;
    b->m_filtering = false;
    gunichar uc = gdk_keyval_to_unicode(e->keyval);
    // The key's own character; control characters and DEL give none.
    std::wstring own = uc >= 0x20 && uc != 0x7F ? std::wstring(1, static_cast<wchar_t>(uc)) : std::wstring();
    if (taken && b->m_filterCommit.empty()) return TRUE;  // composing: nothing for the program yet
    // A commit equal to the key's own character is reported as the key with its character; any
    // other commit goes up after the key event, which then carries no character.
    const bool imeText = taken && b->m_filterCommit != own;
    P2WRawKeyEvent ev;
    ev.down = down;
    ev.vk = b->VkOf(e);
    // The X keycode minus 8, e.g. 38 gives 30; codes below 8 give 0.
    ev.scanCode = e->hardware_keycode >= 8 ? e->hardware_keycode - 8 : 0;
    ev.modifiers = Modifiers(e->state);
    // The event's state is the one before the key, so pressing a modifier key adds its own bit.
    if (down && (ev.vk == VK_SHIFT)) ev.modifiers |= P2W_MOD_SHIFT;
    if (down && (ev.vk == VK_CONTROL)) ev.modifiers |= P2W_MOD_CONTROL;
    if (down && (ev.vk == VK_MENU)) ev.modifiers |= P2W_MOD_ALT;
    if (uc == '\r' || uc == '\n' || e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter)
      ev.ch = L'\r';
    else if (e->keyval == GDK_KEY_BackSpace)
      ev.ch = L'\b';
    else if (e->keyval == GDK_KEY_Tab)
      ev.ch = L'\t';
    else if (e->keyval == GDK_KEY_Escape)
      ev.ch = 0x1B;
    else if (!imeText && !own.empty())
      ev.ch = own[0];
    // A key with no virtual key sends no key event, but an input-method commit is still delivered.
    if (ev.vk) b->m_pDelegate->OnRawKey(ev);
    if (imeText) b->m_pDelegate->OnImeCommit(b->m_filterCommit);
    return TRUE;
  }

  // The US key of the same position names letters and digits on any layout.
  UINT VkOf(GdkEventKey* e) {
    // Translates the hardware keycode with no modifiers in group 0; when that names a known key
    // and the event's own keyval is a letter A to Z, the letter wins, so on a layout where the key
    // gives 'z' the result is 'Z'. Without a base translation the event's keyval is used.
    guint base = 0;
    GdkKeymap* km = gdk_keymap_get_for_display(m_display);
    if (gdk_keymap_translate_keyboard_state(km, e->hardware_keycode, static_cast<GdkModifierType>(0), 0, &base, nullptr,
                                            nullptr, nullptr)) {
      UINT vk = VkOfKeyval(base);
      if (vk) {
        // Letters follow the active layout when it is a Latin one (the y and z
        // of a German keyboard).
        UINT own = VkOfKeyval(gdk_keyval_to_lower(e->keyval));
        return (own >= 'A' && own <= 'Z') ? own : vk;
      }
    }
    return VkOfKeyval(e->keyval);
  }

  static void OnImCommit(GtkIMContext*, gchar* text, gpointer self) {
    // Outside OnKey's filtering, for example a commit the input method makes later on its own, the
    // text goes straight to the delegate.
    auto* b = static_cast<CGtkBackend*>(self);
    std::wstring w = P2WWideFromUtf8(text);
    if (b->m_filtering) {
      b->m_filterCommit += w;
      return;
    }
    b->m_pDelegate->OnImeCommit(w);
  }

  static gboolean OnConfigureEvent(GtkWidget* w, GdkEventConfigure* e, gpointer self) {
    // The position comes from gtk_window_get_position; the event's x and y only initialise it. An
    // unchanged rectangle is not reported, and FALSE lets GTK handle the event too.
    auto* b = static_cast<CGtkBackend*>(self);
    CNative* n = b->Find(HwndOf(w));
    if (!n) return FALSE;
    int x = e->x, y = e->y;
    gtk_window_get_position(GTK_WINDOW(w), &x, &y);
    RECT r = {x, y, x + e->width, y + e->height};
    if (EqualRect(&r, &n->rect)) return FALSE;
    n->rect = r;
    b->m_pDelegate->OnConfigure(n->hwnd, r);
    return FALSE;
  }

  // A drop of text/uri-list: the local files among the URIs go up.
  static void OnDragDataReceived(GtkWidget* w, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                                 gpointer self) {
    // URIs that g_filename_from_uri rejects are skipped, and nothing is reported if no local file
    // remains. x and y are window-relative and made screen-relative with the stored rect.
    auto* b = static_cast<CGtkBackend*>(self);
    CNative* n = b->Find(HwndOf(w));
    if (!n || !n->acceptFiles || !data) return;
    std::vector<std::wstring> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** u = uris; *u; ++u) {
        if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
          paths.push_back(P2WWideFromUtf8(std::string(file)));
          g_free(file);
        }
      }
      g_strfreev(uris);
    }
    if (paths.empty()) return;
    POINT pt = {n->rect.left + x, n->rect.top + y};
    b->m_pDelegate->OnDropFiles(n->hwnd, pt, paths);
  }

  static gboolean OnDelete(GtkWidget* w, GdkEvent*, gpointer self) {
    auto* b = static_cast<CGtkBackend*>(self);
    b->m_pDelegate->OnCloseRequest(HwndOf(w));
    // The close is only reported; TRUE stops GTK from destroying the window, which goes only
    // through DestroyNativeWindow.
    return TRUE;  // the program decides whether the window goes
  }

  static gboolean OnFocusIn(GtkWidget* w, GdkEventFocus*, gpointer self) {
    auto* b = static_cast<CGtkBackend*>(self);
    // Cancels a loss pending from a focus-out, so focus moving between two of our windows is a
    // switch, reported once only if the active handle changed.
    b->m_lossPending = false;
    HWND h = HwndOf(w);
    if (b->m_active != h) {
      b->m_active = h;
      b->m_pDelegate->OnFocus(h, true);
    }
    if (b->m_imFocus) gtk_im_context_focus_in(b->m_im);
    return FALSE;
  }

  static gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer self) {
    auto* b = static_cast<CGtkBackend*>(self);
    if (b->m_imFocus) gtk_im_context_focus_out(b->m_im);
    // Focus moving between two of our windows is not a loss of activation:
    // decide once the matching focus-in had its chance.
    b->m_lossPending = true;
    // Runs after the events already queued; if no focus-in came meanwhile the loss is reported
    // once and the active handle cleared.
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* self2 = static_cast<CGtkBackend*>(data);
          if (self2->m_lossPending) {
            self2->m_lossPending = false;
            self2->m_active = nullptr;
            self2->m_pDelegate->OnFocus(nullptr, false);
          }
          return G_SOURCE_REMOVE;
        },
        b);
    return FALSE;
  }

  static gboolean OnWindowState(GtkWidget* w, GdkEventWindowState* e, gpointer self) {
    auto* b = static_cast<CGtkBackend*>(self);
    // Only iconify and maximize changes are reported; iconified wins when both flags are set.
    if (!(e->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED))) return FALSE;
    int type = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED)
                   ? SIZE_MINIMIZED
                   : ((e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) ? SIZE_MAXIMIZED : SIZE_RESTORED);
    b->m_pDelegate->OnStateChanged(HwndOf(w), type);
    return FALSE;
  }

  static gboolean OnGrabBroken(GtkWidget*, GdkEvent*, gpointer self) {
    auto* b = static_cast<CGtkBackend*>(self);
    // Reported only if we held a grab, and only once, since m_grab is cleared first.
    if (b->m_grab) {
      b->m_grab = nullptr;
      b->m_pDelegate->OnLostGrab();
    }
    return FALSE;
  }

  P2WBackendDelegate* m_pDelegate = nullptr;
  P2WThreadPump m_pump = {nullptr, nullptr, nullptr};
  // The thread recorded by AttachToUiThread; OnUi compares against it.
  DWORD m_uiThread = 0;
  std::vector<std::string> m_userScale;  // "NAME=value" of the user's scale variables
  GdkDisplay* m_display = nullptr;
  GdkScreen* m_screen = nullptr;
  GtkIMContext* m_im = nullptr;
  std::map<HWND, CNative> m_windows;
  // The handle holding the seat grab; null when none is held.
  HWND m_grab = nullptr;
  HWND m_imFocus = nullptr;
  // Our idea of the active window, compared in OnFocusIn so activation is not reported twice.
  HWND m_active = nullptr;
  // Set by a focus-out, cleared by a focus-in or by the idle check that reports the loss.
  bool m_lossPending = false;
  bool m_filtering = false;
  // Commits gathered while OnKey filters a key; cleared before each key.
  std::wstring m_filterCommit;
  COwnDrag m_drag;
  GC m_gc = nullptr;
  // Read by GetScreen from any thread.
  std::atomic<LONG> m_monitor[4] = {0, 0, 1280, 800};
  // 1280x800 at 0,0 until ReadScreen finds a monitor.
  std::atomic<LONG> m_work[4] = {0, 0, 1280, 800};
  std::atomic<int> m_dpi{96};
};

namespace {
// Set only after a successful Init; ActiveGtk hands it out only while it is the process's chosen
// backend, so the testing calls return -1 or false under headless.
CGtkBackend* g_gtk = nullptr;
CGtkBackend* ActiveGtk() { return P2WPeekDisplayBackend() == g_gtk ? g_gtk : nullptr; }
}  // namespace

// Null after a failed Init, which makes MakeBackend fall back to headless.
P2WDisplayBackend* P2WCreateGtkBackend() {
  auto* b = new CGtkBackend;
  if (!b->Init()) {
    delete b;
    return nullptr;
  }
  g_gtk = b;
  return b;
}

int P2WGtkDrawCountForTesting(HWND hwnd) {
  CGtkBackend* b = ActiveGtk();
  return b ? b->DrawCount(hwnd) : -1;
}

// Iterates the default context until the count rises above drawsBefore or the deadline passes; the
// deadline is checked between iterations. Then a sync with the server and the final count is
// reported.
bool P2WGtkWaitDrawnForTesting(HWND hwnd, int drawsBefore, DWORD timeoutMs, int* pDraws) {
  CGtkBackend* b = ActiveGtk();
  if (!b) return false;
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (b->DrawCount(hwnd) <= drawsBefore && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  b->Sync();
  if (pDraws) *pDraws = b->DrawCount(hwnd);
  return b->DrawCount(hwnd) > drawsBefore;
}

// False when GTK is not the active backend or the handle has no GdkWindow.
bool P2WGtkPutImageForTesting(HWND hwnd, const BYTE* pBits, int width, int height, int stride) {
  CGtkBackend* b = ActiveGtk();
  return b && b->PutImage(hwnd, pBits, width, height, stride);
}
