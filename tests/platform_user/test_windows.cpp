// Window classes and windows: registration, creation/destruction order,
// window data, subclassing, text, tree, geometry, focus.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "UserTestUtil.h"
#include "win/internal/wndmgr.h"
#include "win/kernel.h"
#include "win/user.h"

using namespace usertest;

namespace {

// Builds a class name that differs from a registered one only in letter case.
std::wstring ToUpper(const std::wstring& s) {
  std::wstring r(s);
  for (auto& c : r) c = static_cast<wchar_t>(towupper(static_cast<wint_t>(c)));
  return r;
}

TEST(Windows, CreateThenDestroySendsMessagesInOrder) {
  std::wstring cls = RegisterTestClass();
  HWND p = MakeWindow(cls);
  ASSERT_TRUE(p);
  HWND c1 = MakeWindow(cls, p, WS_CHILD);
  HWND c2 = MakeWindow(cls, p, WS_CHILD);
  ASSERT_TRUE(c1 && c2);
  // Take() hands back and discards the messages recorded during creation, so only destruction
  // messages are compared below.
  Recorder().Take();
  ASSERT_TRUE(DestroyWindow(p));
  auto seen = Recorder().Filtered({WM_DESTROY, WM_NCDESTROY});
  // WM_DESTROY goes parent first and then the children in creation order; WM_NCDESTROY goes the
  // other way, so each child ends before its parent.
  std::vector<std::pair<HWND, UINT>> want = {{p, WM_DESTROY},    {c1, WM_DESTROY},   {c2, WM_DESTROY},
                                             {c1, WM_NCDESTROY}, {c2, WM_NCDESTROY}, {p, WM_NCDESTROY}};
  EXPECT_EQ(want, seen);
  EXPECT_FALSE(IsWindow(p));
  EXPECT_FALSE(IsWindow(c1));
  EXPECT_FALSE(IsWindow(c2));
  EXPECT_TRUE(UnregisterClassW(cls.c_str(), nullptr));
}

TEST(Windows, ClassRegistrationErrors) {
  std::wstring taken = RegisterTestClass();
  std::wstring fresh = UniqueName(L"Fresh");
  // Any non-null instance value distinct from the null instance lets the same class name be
  // registered a second time under it.
  HINSTANCE other = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x5000));
  struct Case {
    const char* name;
    std::function<long long()> call;
    bool ok;
    DWORD error;  // checked when !ok
  };
  // Fills only the fields a case varies and widens the atom to long long, so every case reports
  // success as a nonzero result.
  auto reg = [](const wchar_t* name, UINT cbSize, WNDPROC proc, HINSTANCE inst, UINT style) {
    WNDCLASSEXW wc = {};
    wc.cbSize = cbSize;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    wc.hInstance = inst;
    wc.style = style;
    return static_cast<long long>(RegisterClassExW(&wc));
  };
  const Case cases[] = {
      {"duplicate name", [&] { return reg(taken.c_str(), sizeof(WNDCLASSEXW), RecordingProc, nullptr, 0); }, false,
       ERROR_CLASS_ALREADY_EXISTS},
      {"duplicate, other case",
       [&] {
         std::wstring upper = ToUpper(taken);
         return reg(upper.c_str(), sizeof(WNDCLASSEXW), RecordingProc, nullptr, 0);
       },
       false, ERROR_CLASS_ALREADY_EXISTS},
      {"same name, other instance", [&] { return reg(taken.c_str(), sizeof(WNDCLASSEXW), RecordingProc, other, 0); },
       true, 0},
      {"no name", [&] { return reg(nullptr, sizeof(WNDCLASSEXW), RecordingProc, nullptr, 0); }, false,
       ERROR_INVALID_PARAMETER},
      {"bad size", [&] { return reg(fresh.c_str(), 12, RecordingProc, nullptr, 0); }, false, ERROR_INVALID_PARAMETER},
      {"no procedure", [&] { return reg(fresh.c_str(), sizeof(WNDCLASSEXW), nullptr, nullptr, 0); }, false,
       ERROR_INVALID_PARAMETER},
      {"unregister unknown", [&] { return (long long)UnregisterClassW(L"NoSuchClassAnywhere", nullptr); }, false,
       ERROR_CLASS_DOES_NOT_EXIST},
      {"create with unknown class", [&] { return (long long)(intptr_t)MakeWindow(L"NoSuchClassAnywhere"); }, false,
       ERROR_CANNOT_FIND_WND_CLASS},
      {"child without parent", [&] { return (long long)(intptr_t)MakeWindow(taken, nullptr, WS_CHILD); }, false,
       ERROR_TLW_WITH_WSCHILD},
      {"class info of unknown",
       [&] {
         WNDCLASSEXW wc = {};
         wc.cbSize = sizeof(wc);
         return (long long)GetClassInfoExW(nullptr, L"NoSuchClassAnywhere", &wc);
       },
       false, ERROR_CLASS_DOES_NOT_EXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the error first means a stale code from an earlier case can't pass for this case's
    // error.
    SetLastError(0);
    long long r = c.call();
    EXPECT_EQ(c.ok, r != 0);
    if (!c.ok) {
      EXPECT_EQ(c.error, GetLastError());
    }
  }

  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  // GetClassInfoExW returns the class atom; atoms of registered string names fall at 0xC000 and
  // above.
  ATOM atom = static_cast<ATOM>(GetClassInfoExW(nullptr, taken.c_str(), &wc));
  EXPECT_GE(atom, 0xC000);
  EXPECT_EQ(&RecordingProc, wc.lpfnWndProc);
  // The atom names the class too.
  HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom), L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(byAtom);
  SetLastError(0);
  // Unregistering fails while any window of the class still exists, here byAtom.
  EXPECT_FALSE(UnregisterClassW(taken.c_str(), nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS), GetLastError());
  DestroyWindow(byAtom);
  EXPECT_TRUE(UnregisterClassW(taken.c_str(), nullptr));
  // Only the null-instance registration is gone; the copy under `other` from the "same name, other
  // instance" case still exists and is removed next.
  EXPECT_FALSE(GetClassInfoExW(nullptr, taken.c_str(), &wc));
  EXPECT_TRUE(UnregisterClassW(taken.c_str(), other));
}

// ---- creation paths ------------------------------------------------------------------------

enum class FailAt { kNone, kNcCreate, kCreate, kDestroyInCreate, kCbtVeto };
// Set just before a creation and reset right after it, so the later DestroyWindow and the
// unregister are not affected.
FailAt g_failAt = FailAt::kNone;
int g_cbtCreates = 0;
std::wstring g_cbtClass;

LRESULT CALLBACK FailingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Recorder().Add({h, m, w, l});
  // Returning FALSE from WM_NCCREATE aborts creation before WM_CREATE; returning -1 from WM_CREATE
  // aborts it after.
  if (m == WM_NCCREATE && g_failAt == FailAt::kNcCreate) return FALSE;
  if (m == WM_CREATE && g_failAt == FailAt::kCreate) return -1;
  if (m == WM_CREATE && g_failAt == FailAt::kDestroyInCreate) {
    // Destroying the window from inside WM_CREATE also makes CreateWindowExW return null, even
    // though 0 is returned.
    DestroyWindow(h);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

HHOOK g_cbt = nullptr;

LRESULT CALLBACK CbtHook(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_CREATEWND) {
    auto* cbt = reinterpret_cast<CBT_CREATEWNDW*>(l);
    ++g_cbtCreates;
    // Copied into a std::wstring because the CREATESTRUCT is only valid during the hook call.
    g_cbtClass = cbt->lpcs->lpszClass;
    EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(w))) << "the handle is usable inside the hook";
    // A nonzero return vetoes creation before any message reaches the window procedure, which is
    // why that case expects an empty message list.
    if (g_failAt == FailAt::kCbtVeto) return 1;
  }
  return CallNextHookEx(g_cbt, code, w, l);
}

TEST(Windows, CreationFailurePaths) {
  struct Case {
    const char* name;
    FailAt failAt;
    bool created;
    std::vector<UINT> messages;
  };
  const Case cases[] = {
      {"success", FailAt::kNone, true, {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}},
      {"WM_NCCREATE refuses", FailAt::kNcCreate, false, {WM_NCCREATE, WM_NCDESTROY}},
      {"WM_CREATE returns -1", FailAt::kCreate, false, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
      {"destroyed inside WM_CREATE",
       FailAt::kDestroyInCreate,
       false,
       {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
      {"CBT hook vetoes", FailAt::kCbtVeto, false, {}},
  };
  g_cbt = SetWindowsHookExW(WH_CBT, CbtHook, nullptr, GetCurrentThreadId());
  ASSERT_TRUE(g_cbt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring cls = RegisterTestClass(FailingProc);
    g_failAt = c.failAt;
    g_cbtCreates = 0;
    Recorder().Take();
    HWND h = MakeWindow(cls);
    g_failAt = FailAt::kNone;
    EXPECT_EQ(c.created, h != nullptr);
    // The hook fires once for every attempt, failed ones included, and the class it sees is the
    // one passed to CreateWindowExW.
    EXPECT_EQ(1, g_cbtCreates);
    EXPECT_EQ(cls, g_cbtClass);
    std::vector<UINT> seen;
    for (const Event& e : Recorder().Take()) seen.push_back(e.msg);
    EXPECT_EQ(c.messages, seen);
    if (h) DestroyWindow(h);
    // No half-made window is left behind.
    EXPECT_TRUE(UnregisterClassW(cls.c_str(), nullptr));
  }
  EXPECT_TRUE(UnhookWindowsHookEx(g_cbt));
}

// The creation pattern of the skinned window wrapper: the CBT hook attaches
// an object and subclasses the window before it sees WM_NCCREATE.
struct CObject {
  WNDPROC previous = nullptr;
  std::vector<UINT> seen;
  void* createParam = nullptr;
};
// Handed to AttachHook for the next creation only; the hook clears it, so later windows are left
// alone.
CObject* g_pending = nullptr;
HHOOK g_attachHook = nullptr;

LRESULT CALLBACK ObjectProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // AttachHook stores the object before WM_NCCREATE is sent, so obj is set for every message that
  // reaches this procedure.
  auto* obj = reinterpret_cast<CObject*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  obj->seen.push_back(m);
  if (m == WM_CREATE) obj->createParam = reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams;
  // The class procedure answers WM_APP with 10, so the subclass returns 15, which the test checks.
  if (m == WM_APP) return 5 + CallWindowProcW(obj->previous, h, m, w, l);
  return CallWindowProcW(obj->previous, h, m, w, l);
}

LRESULT CALLBACK AttachHook(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_CREATEWND && g_pending) {
    HWND h = reinterpret_cast<HWND>(w);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(g_pending));
    // SetWindowLongPtrW returns the class procedure it replaces, which ObjectProc forwards to.
    g_pending->previous =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ObjectProc)));
    g_pending = nullptr;
  }
  return CallNextHookEx(g_attachHook, code, w, l);
}

LRESULT CALLBACK ClassProcAnswering(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_APP) return 10;
  return DefWindowProcW(h, m, w, l);
}

TEST(Windows, SubclassingThroughTheCbtHook) {
  std::wstring cls = RegisterTestClass(ClassProcAnswering);
  CObject obj;
  g_pending = &obj;
  g_attachHook = SetWindowsHookExW(WH_CBT, AttachHook, nullptr, GetCurrentThreadId());
  int param = 0;
  // The last argument, &param, comes back as lpCreateParams in WM_CREATE's CREATESTRUCT.
  HWND h = CreateWindowExW(0, cls.c_str(), L"t", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, &param);
  UnhookWindowsHookEx(g_attachHook);
  ASSERT_TRUE(h);
  EXPECT_EQ(&ClassProcAnswering, obj.previous) << "SetWindowLongPtrW returns the previous procedure";
  EXPECT_EQ(&ObjectProc, reinterpret_cast<WNDPROC>(GetWindowLongPtrW(h, GWLP_WNDPROC)));
  ASSERT_GE(obj.seen.size(), 2u);
  EXPECT_EQ(static_cast<UINT>(WM_NCCREATE), obj.seen[0]);
  EXPECT_EQ(static_cast<UINT>(WM_CREATE), obj.seen[1]);
  EXPECT_EQ(&param, obj.createParam);
  EXPECT_EQ(15, SendMessageW(h, WM_APP, 0, 0));
  DestroyWindow(h);
  EXPECT_EQ(static_cast<UINT>(WM_NCDESTROY), obj.seen.back());
}

// ---- window data and text ----------------------------------------------------------------------

TEST(Windows, WindowDataReturnsPreviousValues) {
  // 16 extra bytes hold two 8-byte values, at offsets 0 and 8; an 8-byte access at offset 9 runs
  // past the end.
  std::wstring cls = RegisterTestClass(RecordingProc, 16);
  HWND owner = MakeWindow(cls);
  // For a WS_POPUP window the parent argument becomes the owner, which GWLP_HWNDPARENT then
  // reports.
  HWND h = CreateWindowExW(WS_EX_TOOLWINDOW, cls.c_str(), L"", WS_POPUP, 0, 0, 5, 5, owner, nullptr, nullptr, nullptr);
  ASSERT_TRUE(h);
  struct Case {
    const char* name;
    int index;
    LONG_PTR initial;
    LONG_PTR next;
  };
  const Case cases[] = {
      {"user data", GWLP_USERDATA, 0, 0x12345678},
      {"style", GWL_STYLE, static_cast<LONG>(WS_POPUP), static_cast<LONG>(WS_POPUP | WS_DISABLED)},
      {"extended style", GWL_EXSTYLE, WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW | WS_EX_LAYERED},
      {"id", GWLP_ID, 0, 77},
      {"owner", GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner), 0},
      {"extra bytes 0", 0, 0, -5},
      {"extra bytes 8", 8, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.initial, GetWindowLongPtrW(h, c.index));
    // Each Set returns the value it replaces, which must equal what Get read just before.
    EXPECT_EQ(c.initial, SetWindowLongPtrW(h, c.index, c.next));
    EXPECT_EQ(c.next, GetWindowLongPtrW(h, c.index));
  }
  EXPECT_FALSE(IsWindowEnabled(h)) << "WS_DISABLED set through GWL_STYLE";
  SetLastError(0);
  EXPECT_EQ(0, GetWindowLongPtrW(h, 9));  // 9 + 8 > 16
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_INDEX), GetLastError());
  // A 4-byte access at offset 12 fits; those bytes are the upper half of the 9 stored at offset 8,
  // which is zero on a little-endian target, hence the previous value 0.
  EXPECT_EQ(0, SetWindowLongW(h, 12, 3));
  EXPECT_EQ(3, GetWindowLongW(h, 12));
  DestroyWindow(h);
  DestroyWindow(owner);
}

TEST(Windows, TextThroughDefaultProcessing) {
  std::wstring cls = RegisterTestClass();
  HWND h = MakeWindow(cls, nullptr, 0, L"Title");
  ASSERT_TRUE(h);
  wchar_t buf[16];
  // The count excludes the terminator: "Title" gives 5.
  EXPECT_EQ(5, GetWindowTextW(h, buf, 16));
  EXPECT_STREQ(L"Title", buf);
  EXPECT_TRUE(SetWindowTextW(h, L"转换完成 now"));
  // Four CJK characters, a space and "now" make 8 UTF-16 units.
  EXPECT_EQ(8, GetWindowTextLengthW(h));
  // A 4-unit buffer holds 3 characters and the terminator, so the text is cut to its first three
  // characters.
  EXPECT_EQ(3, GetWindowTextW(h, buf, 4));
  EXPECT_STREQ(L"转换完", buf);
  // Another thread reads the stored text without a message round trip.
  int len = 0;
  std::thread([&] { len = GetWindowTextW(h, buf, 16); }).join();
  EXPECT_EQ(8, len);
  EXPECT_STREQ(L"转换完成 now", buf);
  // The title matches although "NOW" differs in case, so FindWindowW compares titles without
  // regard to case.
  EXPECT_EQ(h, FindWindowW(cls.c_str(), L"转换完成 NOW"));
  DestroyWindow(h);
}

// ---- tree -----------------------------------------------------------------------------------------

TEST(Windows, TreeQueriesAndMessageOnlyWindows) {
  std::wstring cls = RegisterTestClass();
  HWND top = MakeWindow(cls, nullptr, 0, L"top");
  HWND a = MakeWindow(cls, top, WS_CHILD, L"a");
  HWND b = MakeWindow(cls, top, WS_CHILD, L"b");
  // Given a child as parent, a popup takes the child's top-level ancestor as its owner, so it is
  // not a child of top.
  HWND popup = MakeWindow(cls, a, WS_POPUP, L"popup");
  // HWND_MESSAGE as parent makes a message-only window, outside the top-level list.
  HWND msgOnly = MakeWindow(cls, HWND_MESSAGE, 0, L"sink");
  ASSERT_TRUE(top && a && b && popup && msgOnly);
  EXPECT_EQ(top, GetParent(a));
  EXPECT_EQ(top, GetParent(popup)) << "a popup's parent is its (top-level) owner";
  EXPECT_EQ(top, GetWindow(popup, GW_OWNER));
  EXPECT_EQ(nullptr, GetParent(top));
  EXPECT_EQ(a, GetWindow(top, GW_CHILD)) << "first created child first";
  EXPECT_EQ(b, GetWindow(a, GW_HWNDNEXT));
  EXPECT_EQ(a, GetWindow(b, GW_HWNDPREV));
  EXPECT_EQ(top, GetAncestor(b, GA_ROOT));
  EXPECT_TRUE(IsChild(top, b));
  EXPECT_FALSE(IsChild(top, popup));
  EXPECT_EQ(b, FindWindowExW(top, nullptr, cls.c_str(), L"b"));
  // With `a` as the start, null class and title match the next sibling, b; starting after b, the
  // last child, finds nothing.
  EXPECT_EQ(b, FindWindowExW(top, a, nullptr, nullptr));
  EXPECT_EQ(nullptr, FindWindowExW(top, b, nullptr, nullptr));
  EXPECT_EQ(nullptr, FindWindowW(cls.c_str(), L"sink")) << "message-only windows are not top-level";
  EXPECT_EQ(msgOnly, FindWindowExW(HWND_MESSAGE, nullptr, cls.c_str(), L"sink"));
  EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(msgOnly, nullptr));
  ASSERT_TRUE(PostMessageW(msgOnly, WM_APP, 0, 0));
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, msgOnly, 0, 0, PM_REMOVE));

  // Detaching b makes it top-level: it leaves a's sibling chain and FindWindowW can now find it.
  SetParent(b, nullptr);
  EXPECT_EQ(nullptr, GetWindow(a, GW_HWNDNEXT));
  EXPECT_EQ(b, FindWindowW(cls.c_str(), L"b"));
  // Reparented under a, which had no children, b becomes a's first child.
  SetParent(b, a);
  EXPECT_EQ(b, GetWindow(a, GW_CHILD));
  Recorder().Take();
  DestroyWindow(top);  // takes the owned popup and the whole tree with it
  for (HWND h : {top, a, b, popup}) EXPECT_FALSE(IsWindow(h));
  // The message-only window is not part of top's tree, so it survives and needs its own
  // DestroyWindow.
  EXPECT_TRUE(IsWindow(msgOnly));
  DestroyWindow(msgOnly);
}

// ---- re-entrancy -------------------------------------------------------------------------------------

int g_destroyCalls = 0;

LRESULT CALLBACK SelfDestroyingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Recorder().Add({h, m, w, l});
  switch (m) {
    case WM_LBUTTONUP:
      DestroyWindow(h);
      // The handle is dead now; using it must fail cleanly, not crash.
      EXPECT_FALSE(IsWindow(h));
      // Reading window data through a dead handle yields 0.
      EXPECT_EQ(0, GetWindowLongPtrW(h, GWLP_USERDATA));
      return 0;
    case WM_DESTROY:
      ++g_destroyCalls;
      // The nested call returns TRUE but sends no second WM_DESTROY, as g_destroyCalls == 1
      // checks.
      EXPECT_TRUE(DestroyWindow(h)) << "a second DestroyWindow during destruction is harmless";
      return 0;
    default:
      return DefWindowProcW(h, m, w, l);
  }
}

TEST(Windows, DestroyFromInsideOwnHandler) {
  std::wstring cls = RegisterTestClass(SelfDestroyingProc);
  struct Case {
    const char* name;
    std::function<void(HWND)> trigger;
  };
  const Case cases[] = {
      {"sent", [](HWND h) { SendMessageW(h, WM_LBUTTONUP, 0, 0); }},
      {"dispatched",
       [](HWND h) {
         PostMessageW(h, WM_LBUTTONUP, 0, 0);
         // WM_APP is included in the filter below, so a delivery to the dead window would show up
         // in the sequence.
         PostMessageW(h, WM_APP, 0, 0);  // left behind: discarded with the window
         Pump();
       }},
      {"WM_CLOSE", [](HWND h) { SendMessageW(h, WM_CLOSE, 0, 0); }},
      {"SC_CLOSE", [](HWND h) { SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND h = MakeWindow(cls);
    ASSERT_TRUE(h);
    g_destroyCalls = 0;
    Recorder().Take();
    c.trigger(h);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(1, g_destroyCalls);
    auto seen = Recorder().Filtered({WM_DESTROY, WM_NCDESTROY, WM_APP});
    std::vector<std::pair<HWND, UINT>> want = {{h, WM_DESTROY}, {h, WM_NCDESTROY}};
    EXPECT_EQ(want, seen);
  }
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(nullptr));
}

TEST(Windows, OnlyTheOwningThreadDestroys) {
  HWND h = MakeWindow(RegisterTestClass());
  BOOL r = TRUE;
  DWORD err = 0;
  std::thread([&] {
    r = DestroyWindow(h);
    // Read on the same thread, because the last error is kept per thread.
    err = GetLastError();
  }).join();
  EXPECT_FALSE(r);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), err);
  EXPECT_TRUE(IsWindow(h));
  DestroyWindow(h);
}

// ---- geometry, visibility, observers ------------------------------------------------------------------

struct CObserverLog : P2WWindowObserver {
  std::vector<std::string> events;
  HWND watch = nullptr;
  void OnWindowCreated(HWND h) override { Note(h, "created"); }
  void OnWindowShown(HWND h, bool shown) override { Note(h, shown ? "shown" : "hidden"); }
  void OnWindowMoved(HWND h, const RECT& rc) override {
    Note(h, "moved " + std::to_string(rc.left) + "," + std::to_string(rc.top) + " " +
                std::to_string(rc.right - rc.left) + "x" + std::to_string(rc.bottom - rc.top));
  }
  void OnWindowDestroyed(HWND h) override { Note(h, "destroyed"); }
  void Note(HWND h, const std::string& what) {
    // With no window set, events from every window are kept; the test sets watch after creating
    // top, so top's "created" is still recorded.
    if (!watch || h == watch) events.push_back(what);
  }
};

LRESULT CALLBACK ClampingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Recorder().Add({h, m, w, l});
  if (m == WM_WINDOWPOSCHANGING) {
    auto* wp = reinterpret_cast<WINDOWPOS*>(l);
    // Clamping the width to 500 here is why an 800-wide SetWindowPos ends with a 500-wide client
    // area.
    if (!(wp->flags & SWP_NOSIZE) && wp->cx > 500) wp->cx = 500;  // a handler may change the proposal
  }
  return DefWindowProcW(h, m, w, l);
}

TEST(Windows, GeometryVisibilityAndObserver) {
  CObserverLog obs;
  P2WAddWindowObserver(&obs);
  std::wstring cls = RegisterTestClass(ClampingProc);
  HWND top = MakeWindow(cls, nullptr, WS_VISIBLE);
  obs.watch = top;
  HWND child =
      CreateWindowExW(0, cls.c_str(), L"", WS_CHILD | WS_VISIBLE, 5, 6, 50, 40, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top && child);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_EQ(top, GetActiveWindow()) << "a shown top-level window is activated";
  EXPECT_EQ(top, GetFocus());

  RECT rc;
  ASSERT_TRUE(GetWindowRect(child, &rc));
  // Child at 5,6 with 50x40 lands at 15,26 to 65,66 on screen, so top's client origin is 10,20.
  EXPECT_EQ((RECT{15, 26, 65, 66}).left, rc.left);
  EXPECT_EQ(26, rc.top);
  POINT pt = {1, 1};
  ClientToScreen(child, &pt);
  // (1,1) maps to 16,27, one more than the window's corner, so the child's client area starts at
  // its window corner.
  EXPECT_EQ(16, pt.x);
  EXPECT_EQ(27, pt.y);
  EXPECT_EQ(child, WindowFromPoint(POINT{20, 30}));
  EXPECT_EQ(top, WindowFromPoint(POINT{100, 100}));

  Recorder().Take();
  ASSERT_TRUE(SetWindowPos(top, nullptr, 100, 50, 800, 300, SWP_NOZORDER | SWP_NOACTIVATE));
  auto seen = Recorder().Filtered({WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE});
  std::vector<std::pair<HWND, UINT>> want = {
      {top, WM_WINDOWPOSCHANGING}, {top, WM_WINDOWPOSCHANGED}, {top, WM_MOVE}, {top, WM_SIZE}};
  EXPECT_EQ(want, seen);
  ASSERT_TRUE(GetClientRect(top, &rc));
  EXPECT_EQ(500, rc.right) << "the WM_WINDOWPOSCHANGING change was applied";
  EXPECT_EQ(300, rc.bottom);

  Recorder().Take();
  // 500x300 is already the size after clamping, so this call changes nothing and must send neither
  // message.
  MoveWindow(top, 100, 50, 500, 300, TRUE);  // nothing changes: no WM_MOVE / WM_SIZE
  EXPECT_TRUE(Recorder().Filtered({WM_MOVE, WM_SIZE}).empty());

  // ShowWindow returns whether the window was visible before: TRUE now, FALSE on the second hide,
  // and FALSE when maximizing from hidden.
  EXPECT_TRUE(ShowWindow(top, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child)) << "hidden with its parent";
  EXPECT_FALSE(ShowWindow(top, SW_HIDE));
  EXPECT_FALSE(ShowWindow(top, SW_SHOWMAXIMIZED));
  EXPECT_TRUE(IsZoomed(top));
  ShowWindow(top, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(top));
  // Shown at another place: the move is told first, so a display maps the
  // window where it now is rather than for a moment where it was.
  ShowWindow(top, SW_HIDE);
  SetWindowPos(top, nullptr, 120, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);

  DestroyWindow(top);
  P2WRemoveWindowObserver(&obs);
  // The first MoveWindow is a no-op and is not logged; destruction reports "hidden" before
  // "destroyed".
  std::vector<std::string> wantEvents = {"created", "shown",    "moved 100,50 500x300", "hidden",
                                         "shown",   "hidden",   "moved 120,60 500x300", "shown",
                                         "hidden",  "destroyed"};
  EXPECT_EQ(wantEvents, obs.events);
  EXPECT_EQ(nullptr, GetActiveWindow());
  EXPECT_EQ(nullptr, GetFocus());
}

TEST(Windows, FocusAndCaptureNotifyBothSides) {
  std::wstring cls = RegisterTestClass();
  HWND top = MakeWindow(cls);
  HWND a = MakeWindow(cls, top, WS_CHILD);
  HWND b = MakeWindow(cls, top, WS_CHILD);
  SetFocus(a);
  Recorder().Take();
  // SetFocus returns the window that had the focus.
  EXPECT_EQ(a, SetFocus(b));
  std::vector<Event> ev = Recorder().Take();
  std::vector<std::tuple<HWND, UINT, WPARAM>> got;
  for (const Event& e : ev)
    if (e.msg == WM_SETFOCUS || e.msg == WM_KILLFOCUS) got.push_back({e.hwnd, e.msg, e.wParam});
  // WM_KILLFOCUS carries the window gaining focus, WM_SETFOCUS the one losing it.
  std::vector<std::tuple<HWND, UINT, WPARAM>> want = {{a, WM_KILLFOCUS, reinterpret_cast<WPARAM>(b)},
                                                      {b, WM_SETFOCUS, reinterpret_cast<WPARAM>(a)}};
  EXPECT_EQ(want, got);
  EXPECT_EQ(b, GetFocus());

  EXPECT_EQ(nullptr, SetCapture(a));
  Recorder().Take();
  EXPECT_EQ(a, SetCapture(b));
  EXPECT_TRUE(ReleaseCapture());
  got.clear();
  for (const Event& e : Recorder().Take())
    if (e.msg == WM_CAPTURECHANGED) got.push_back({e.hwnd, e.msg, static_cast<WPARAM>(e.lParam)});
  // a learns that b took capture; b learns on release, with no new capture window.
  want = {{a, WM_CAPTURECHANGED, reinterpret_cast<WPARAM>(b)}, {b, WM_CAPTURECHANGED, 0}};
  EXPECT_EQ(want, got);
  EXPECT_EQ(nullptr, GetCapture());

  // Another thread has its own focus and cannot take ours.
  HWND other = reinterpret_cast<HWND>(1);
  std::thread([&] {
    EXPECT_EQ(nullptr, GetFocus());
    other = SetFocus(a);
  }).join();
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ(b, GetFocus());

  SetCapture(b);
  // Destroying top, which contains the focus and capture window b, clears both.
  DestroyWindow(top);
  EXPECT_EQ(nullptr, GetFocus());
  EXPECT_EQ(nullptr, GetCapture());
}

TEST(Windows, DestroyingTheActiveWindowDeactivatesItFirst) {
  std::wstring cls = RegisterTestClass();
  HWND back = MakeWindow(cls, nullptr, WS_VISIBLE);
  HWND front = MakeWindow(cls, nullptr, WS_VISIBLE);
  HWND edit = MakeWindow(cls, front, WS_CHILD | WS_VISIBLE);
  ASSERT_TRUE(back && front && edit);
  SetFocus(edit);
  ASSERT_EQ(front, GetActiveWindow());
  Recorder().Take();
  DestroyWindow(front);
  // Deactivation and the focus hand-over to back all happen before any WM_DESTROY is sent.
  std::vector<std::pair<HWND, UINT>> want = {{front, WM_ACTIVATE}, {back, WM_ACTIVATE}, {edit, WM_KILLFOCUS},
                                             {back, WM_SETFOCUS},  {front, WM_DESTROY}, {edit, WM_DESTROY}};
  EXPECT_EQ(want, Recorder().Filtered({WM_ACTIVATE, WM_KILLFOCUS, WM_SETFOCUS, WM_DESTROY}));
  EXPECT_EQ(back, GetActiveWindow());
  EXPECT_EQ(back, GetFocus());
  DestroyWindow(back);
  EXPECT_EQ(nullptr, GetActiveWindow());
}

struct CCaretLog : P2WWindowObserver {
  int changes = 0;
  void OnCaretChanged(HWND) override { ++changes; }
};

TEST(Windows, CaretStateForTheDisplaySide) {
  std::wstring cls = RegisterTestClass();
  HWND h = MakeWindow(cls);
  CCaretLog log;
  P2WAddWindowObserver(&log);
  HWND owner = nullptr;
  RECT rc = {};
  BOOL visible = TRUE;
  EXPECT_FALSE(P2WGetCaretInfo(GetCurrentThreadId(), &owner, &rc, &visible));
  EXPECT_FALSE(SetCaretPos(1, 1)) << "no caret yet";
  ASSERT_TRUE(CreateCaret(h, nullptr, 0, 18));
  ASSERT_TRUE(P2WGetCaretInfo(GetCurrentThreadId(), &owner, &rc, &visible));
  EXPECT_EQ(h, owner);
  EXPECT_FALSE(visible) << "a new caret is hidden";
  // A width of 0 gives a one-pixel caret; the height is the 18 passed.
  EXPECT_EQ(1, rc.right - rc.left) << "width 0 means one pixel";
  EXPECT_EQ(18, rc.bottom - rc.top);
  EXPECT_TRUE(SetCaretPos(30, 4));
  POINT pt;
  EXPECT_TRUE(GetCaretPos(&pt));
  EXPECT_EQ(30, pt.x);
  EXPECT_EQ(4, pt.y);
  EXPECT_TRUE(ShowCaret(h));
  // Null out-parameters are accepted and skipped.
  P2WGetCaretInfo(GetCurrentThreadId(), nullptr, &rc, &visible);
  EXPECT_TRUE(visible);
  EXPECT_EQ(30, rc.left);
  EXPECT_TRUE(HideCaret(nullptr));
  EXPECT_TRUE(HideCaret(h));
  EXPECT_TRUE(ShowCaret(h));
  P2WGetCaretInfo(GetCurrentThreadId(), nullptr, nullptr, &visible);
  // Two hides and one show leave the caret hidden.
  EXPECT_FALSE(visible) << "hides and shows are counted";
  HWND other = MakeWindow(cls);
  EXPECT_FALSE(ShowCaret(other)) << "only the owner shows it";
  EXPECT_GE(log.changes, 6);
  DestroyWindow(h);
  // Destroying the owner destroys the caret, so DestroyCaret then has nothing to remove.
  EXPECT_FALSE(P2WGetCaretInfo(GetCurrentThreadId(), nullptr, nullptr, nullptr)) << "gone with its owner";
  EXPECT_FALSE(DestroyCaret());
  DestroyWindow(other);
  P2WRemoveWindowObserver(&log);
}

TEST(Windows, HotKeysAreRegisteredOnceAndReachTheirWindow) {
  std::wstring cls = RegisterTestClass();
  HWND h = MakeWindow(cls);
  Pump();
  ASSERT_TRUE(RegisterHotKey(h, 3, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'K'));
  SetLastError(0);
  // The key and modifier combination is taken, whatever the id or window.
  EXPECT_FALSE(RegisterHotKey(nullptr, 9, MOD_CONTROL | MOD_ALT, 'K'));
  EXPECT_EQ(static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED), GetLastError());
  // Posting requires the registered modifiers exactly; MOD_NOREPEAT is left out of the match and
  // of the lParam checked below.
  EXPECT_FALSE(P2WPostHotKey(MOD_CONTROL, 'K'));
  EXPECT_TRUE(P2WPostHotKey(MOD_CONTROL | MOD_ALT, 'K'));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, h, WM_HOTKEY, WM_HOTKEY, PM_REMOVE));
  EXPECT_EQ(3u, msg.wParam);
  EXPECT_EQ(MAKELPARAM(MOD_CONTROL | MOD_ALT, 'K'), msg.lParam);
  EXPECT_TRUE(UnregisterHotKey(h, 3));
  SetLastError(0);
  EXPECT_FALSE(UnregisterHotKey(h, 3));
  EXPECT_EQ(static_cast<DWORD>(ERROR_HOTKEY_NOT_REGISTERED), GetLastError());
  ASSERT_TRUE(RegisterHotKey(h, 4, MOD_SHIFT, VK_F2));
  DestroyWindow(h);
  // Destroying the window drops its registration, so the same combination can be registered again.
  EXPECT_FALSE(P2WPostHotKey(MOD_SHIFT, VK_F2)) << "registrations end with their window";
  EXPECT_TRUE(RegisterHotKey(nullptr, 5, MOD_SHIFT, VK_F2));
  EXPECT_TRUE(P2WPostHotKey(MOD_SHIFT, VK_F2));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_HOTKEY, WM_HOTKEY, PM_REMOVE));
  // A hot key registered without a window is posted to the thread with a null hwnd.
  EXPECT_EQ(nullptr, msg.hwnd);
  EXPECT_TRUE(UnregisterHotKey(nullptr, 5));

  EXPECT_EQ(500u, GetDoubleClickTime());
  SetDoubleClickTime(300);
  EXPECT_EQ(300u, GetDoubleClickTime());
  // Setting 0 restores the 500 ms default.
  SetDoubleClickTime(0);
  EXPECT_EQ(500u, GetDoubleClickTime());
}

TEST(Windows, User32ExportsResolveByName) {
  // The name user32.dll resolves to a module whose exports are this library's own functions, as
  // the address comparisons show.
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  ASSERT_TRUE(user32);
  struct Case {
    const char* name;
    FARPROC expected;
  };
  const Case cases[] = {
      {"SetProcessDPIAware", P2WToFarProc(&SetProcessDPIAware)},
      {"IsProcessDPIAware", P2WToFarProc(&IsProcessDPIAware)},
      {"GetDpiForWindow", P2WToFarProc(&GetDpiForWindow)},
      {"PostMessageW", P2WToFarProc(&PostMessageW)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, GetProcAddress(user32, c.name));
  }
  auto setAware =
      reinterpret_cast<BOOL (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(user32, "SetProcessDPIAware")));
  ASSERT_TRUE(setAware);
  EXPECT_TRUE(setAware());
  EXPECT_TRUE(IsProcessDPIAware());
  EXPECT_EQ(96u, GetDpiForSystem());
  // An unknown export name yields null.
  EXPECT_EQ(nullptr, GetProcAddress(user32, "NoSuchUser32Function"));
}

}  // namespace
