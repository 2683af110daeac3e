// The engine hosted in a real window of the layer: the window procedure hands
// focus, keys, characters and input-method messages to the engine, and the
// host's caret and focus calls go to the window. Used by the headless and the
// X11 tests (input-method commits, the clipboard).
#pragma once

#include "TestHost.h"
#include "win/imm.h"
#include "win/winui.h"

namespace p2wtest {

class WindowHost : public TestHost {
 public:
  WindowHost() {
    static bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &WindowHost::Proc;
      wc.lpszClassName = L"P2WRichEditTestHost";
      return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    hwnd = CreateWindowExW(0, L"P2WRichEditTestHost", L"edit", WS_POPUP, 100, 100, 300, 40, nullptr, nullptr, nullptr,
                           nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    client = RECT{4, 10, 296, 30};
  }
  // The engine is released before its host (it is declared after it), so the
  // window forgets it before going away.
  ~WindowHost() {
    engine = nullptr;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }

  // The window proc forwards to this engine.
  ITextServices* engine = nullptr;
  HWND hwnd = nullptr;
  int imeMessages = 0;

  void TxSetFocus() override {
    TestHost::TxSetFocus();
    SetFocus(hwnd);
  }

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<WindowHost*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && self->engine) {
      switch (msg) {
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_KEYDOWN:
        case WM_CHAR:
        case WM_IME_CHAR:
        case WM_IME_COMPOSITION: {
          if (msg == WM_IME_COMPOSITION) ++self->imeMessages;
          LRESULT r = 0;
          if (self->engine->TxSendMessage(msg, w, l, &r) == S_OK) return r;
          break;
        }
        default:
          break;
      }
    }
    return DefWindowProcW(h, msg, w, l);
  }
};

}  // namespace p2wtest
