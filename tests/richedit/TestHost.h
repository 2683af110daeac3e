// A small ITextHost for driving the text engine directly: a client rectangle,
// a character format, property bits, and a record of what the engine asked
// of its host (caret, capture, invalidation, notifications).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win/internal/wndmgr.h"
#include "win/richedit.h"
#include "win/user.h"

// Declared with C linkage so the name matches the engine's exported entry point, which Engine
// below calls directly.
extern "C" HRESULT CreateTextServices(IUnknown* pUnkOuter, ITextHost* pITextHost, IUnknown** ppUnk);

namespace p2wtest {

// AddRef and Release do nothing and return 1, so the host lives as long as the object that holds
// it and must outlive any engine created for it.
class TestHost : public ITextHost {
 public:
  TestHost() {
    cf.cbSize = sizeof cf;
    cf.dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_CHARSET;
    // The character height is in twips, 1/1440 inch: 12 * 1440 / 96 = 180.
    cf.yHeight = 12 * 1440 / 96;  // 12 pixels at 96 DPI
    cf.crTextColor = RGB(0x20, 0x40, 0x80);
    cf.bCharSet = DEFAULT_CHARSET;
    std::wcscpy(cf.szFaceName, L"微软雅黑");
    pf.cbSize = sizeof pf;
  }

  // What the engine did.
  POINT caretPos{-1, -1};
  bool caretShown = false;
  int caretHeight = 0;
  std::vector<POINT> caretMoves;
  bool capture = false;
  int invalidations = 0;
  int focusRequests = 0;
  std::vector<DWORD> notifications;

  // What the host reports.
  RECT client{10, 5, 110, 25};
  // Value-initialised, so fields outside dwMask are zero. TxGetCharFormat hands out a pointer to
  // this member, so a test's changes reach the engine the next time it asks.
  CHARFORMAT2W cf{};
  PARAFORMAT2 pf{};
  // TxGetPropertyBits returns only the requested part. For example, bits = TXTBIT_READONLY |
  // TXTBIT_MULTILINE asked with mask TXTBIT_READONLY yields TXTBIT_READONLY.
  DWORD bits = 0;
  DWORD maxLength = 32767;
  WCHAR passwordChar = 0x25CF;
  TXTBACKSTYLE backStyle = TXTBACK_TRANSPARENT;
  // All entries are zero (black) unless a test sets them, and TxGetSysColor also answers 0 for an
  // index outside 0..31.
  COLORREF sysColor[32] = {};

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ITextHost)) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HDC TxGetDC() override { return nullptr; }
  INT TxReleaseDC(HDC) override { return 0; }
  BOOL TxShowScrollBar(INT, BOOL) override { return TRUE; }
  BOOL TxEnableScrollBar(INT, INT) override { return TRUE; }
  BOOL TxSetScrollRange(INT, LONG, INT, BOOL) override { return TRUE; }
  BOOL TxSetScrollPos(INT, INT, BOOL) override { return TRUE; }
  // Only the number of calls is recorded; the rectangle and the erase flag are ignored.
  void TxInvalidateRect(LPCRECT, BOOL) override { ++invalidations; }
  void TxViewChange(BOOL) override {}
  // Like the system caret: created hidden, and hiding is counted, so each
  // hide needs its own show.
  BOOL TxCreateCaret(HBITMAP, INT, INT h) override {
    caretHeight = h;
    // Starting at 1 means the first TxShowCaret(TRUE) after creation makes the caret visible.
    hideCount = 1;
    caretShown = false;
    return TRUE;
  }
  // Trace: create gives 1, hide gives 2, show gives 1 (still hidden), show gives 0 (shown).
  // Further shows stay at 0, so they never bank visibility for a later hide.
  BOOL TxShowCaret(BOOL show) override {
    if (show && hideCount > 0) --hideCount;
    if (!show) ++hideCount;
    caretShown = hideCount == 0;
    return TRUE;
  }
  int hideCount = 1;
  BOOL TxSetCaretPos(INT x, INT y) override {
    caretPos = POINT{x, y};
    caretMoves.push_back(caretPos);
    return TRUE;
  }
  // Refusing every timer means the engine gets no timer-driven work during the tests.
  BOOL TxSetTimer(UINT, UINT) override { return FALSE; }
  void TxKillTimer(UINT) override {}
  void TxScrollWindowEx(INT, INT, LPCRECT, LPCRECT, HRGN, LPRECT, UINT) override {}
  void TxSetCapture(BOOL b) override { capture = b != FALSE; }
  void TxSetFocus() override { ++focusRequests; }
  void TxSetCursor(HCURSOR, BOOL) override {}
  BOOL TxScreenToClient(LPPOINT) override { return TRUE; }
  BOOL TxClientToScreen(LPPOINT) override { return TRUE; }
  HRESULT TxActivate(LONG*) override { return S_OK; }
  HRESULT TxDeactivate(LONG) override { return S_OK; }
  HRESULT TxGetClientRect(LPRECT prc) override {
    *prc = client;
    return S_OK;
  }
  HRESULT TxGetViewInset(LPRECT prc) override {
    *prc = RECT{0, 0, 0, 0};
    return S_OK;
  }
  HRESULT TxGetCharFormat(const CHARFORMATW** ppCF) override {
    *ppCF = reinterpret_cast<const CHARFORMATW*>(&cf);
    return S_OK;
  }
  HRESULT TxGetParaFormat(const PARAFORMAT** ppPF) override {
    *ppPF = reinterpret_cast<const PARAFORMAT*>(&pf);
    return S_OK;
  }
  COLORREF TxGetSysColor(int n) override { return n >= 0 && n < 32 ? sysColor[n] : 0; }
  HRESULT TxGetBackStyle(TXTBACKSTYLE* s) override {
    *s = backStyle;
    return S_OK;
  }
  HRESULT TxGetMaxLength(DWORD* n) override {
    *n = maxLength;
    return S_OK;
  }
  HRESULT TxGetScrollBars(DWORD* s) override {
    *s = WS_HSCROLL | ES_AUTOHSCROLL;
    return S_OK;
  }
  HRESULT TxGetPasswordChar(WCHAR* ch) override {
    *ch = passwordChar;
    return S_OK;
  }
  HRESULT TxGetAcceleratorPos(LONG* cp) override {
    *cp = -1;
    return S_OK;
  }
  HRESULT TxGetExtent(LPSIZEL e) override {
    // Pixels become HIMETRIC (1/2540 inch) at 96 DPI with truncation. The default 100 x 20 client
    // gives 2645 x 529.
    e->cx = (client.right - client.left) * 2540 / 96;
    e->cy = (client.bottom - client.top) * 2540 / 96;
    return S_OK;
  }
  HRESULT OnTxCharFormatChange(const CHARFORMATW*) override { return S_OK; }
  HRESULT OnTxParaFormatChange(const PARAFORMAT*) override { return S_OK; }
  HRESULT TxGetPropertyBits(DWORD mask, DWORD* out) override {
    *out = bits & mask;
    return S_OK;
  }
  HRESULT TxNotify(DWORD code, void*) override {
    notifications.push_back(code);
    return S_OK;
  }
  HIMC TxImmGetContext() override { return nullptr; }
  void TxImmReleaseContext(HIMC) override {}
  HRESULT TxGetSelectionBarWidth(LONG* w) override {
    *w = 0;
    return S_OK;
  }
};

// The engine created for a host, released at the end.
class Engine {
 public:
  explicit Engine(TestHost& host) {
    IUnknown* unk = nullptr;
    EXPECT_EQ(S_OK, CreateTextServices(nullptr, &host, &unk));
    if (unk) {
      // QueryInterface takes its own reference, so after unk is released, ts holds the only one,
      // which the destructor drops.
      unk->QueryInterface(IID_ITextServices, reinterpret_cast<void**>(&ts));
      unk->Release();
    }
  }
  ~Engine() {
    if (ts) ts->Release();
  }
  // Copies would release the same ts twice.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  ITextServices* operator->() const { return ts; }
  LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) const {
    LRESULT r = 0;
    ts->TxSendMessage(msg, w, l, &r);
    return r;
  }
  std::wstring Text() const {
    // 1200 is the UTF-16 code page, so the length is counted in UTF-16 units, the same as the wide
    // buffer.
    GETTEXTLENGTHEX gl{GTL_DEFAULT, 1200};
    auto n = static_cast<size_t>(Send(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gl)));
    // The extra slot holds the terminator, and the byte count below covers it. For "ab", n = 2,
    // the buffer is 3 characters and cb is 6. The resize then drops the terminator.
    std::wstring buf(n + 1, L'\0');
    GETTEXTEX gt{static_cast<DWORD>((n + 1) * sizeof(WCHAR)), GT_DEFAULT, 1200, nullptr, nullptr};
    Send(EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gt), reinterpret_cast<LPARAM>(buf.data()));
    buf.resize(n);
    return buf;
  }
  CHARRANGE Sel() const {
    // -2 stays in both fields if the engine does not fill the range in.
    CHARRANGE cr{-2, -2};
    Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    return cr;
  }
  void Select(LONG from, LONG to) const {
    CHARRANGE cr{from, to};
    Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr));
  }
  void Type(const std::wstring& s) const {
    // lParam 1 is a repeat count of one for each character.
    for (wchar_t c : s) Send(WM_CHAR, static_cast<WPARAM>(c), 1);
  }
  // A key with modifiers held (through the layer's key state).
  void Key(WPARAM vk, bool shift = false, bool ctrl = false) const {
    P2WSetKeyState(VK_SHIFT, shift);
    P2WSetKeyState(VK_CONTROL, ctrl);
    Send(WM_KEYDOWN, vk, 1);
    // The modifiers are cleared after the key so later keys and messages do not see them held.
    P2WSetKeyState(VK_SHIFT, false);
    P2WSetKeyState(VK_CONTROL, false);
  }

  ITextServices* ts = nullptr;
};

}  // namespace p2wtest
