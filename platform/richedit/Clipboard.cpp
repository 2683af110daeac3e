// Clipboard and input-method access for the engine, through the window layer.
// The clipboard is opened for the focus window (the host's window while the
// box is edited): a clipboard opened for no window cannot take data.
#include <cwchar>

#include "TextServices.h"
#include "win/imm.h"
#include "win/kernel.h"
#include "win/winui.h"

namespace p2wre {

namespace {

HWND ClipboardOwner() {
  HWND h = GetFocus();
  return h ? h : GetActiveWindow();
}

}  // namespace

bool ClipboardHasText() { return IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE; }

bool ClipboardGetText(std::wstring& out) {
  if (!OpenClipboard(ClipboardOwner())) return false;
  bool ok = false;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      // Never read past the block, terminated or not.
      out.assign(p, wcsnlen(p, GlobalSize(h) / sizeof(wchar_t)));
      GlobalUnlock(h);
      ok = true;
    }
  }
  CloseClipboard();
  return ok;
}

bool ClipboardSetText(const std::wstring& text) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (!h) return false;
  auto* p = static_cast<wchar_t*>(GlobalLock(h));
  if (!p) {
    GlobalFree(h);
    return false;
  }
  std::wmemcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  GlobalUnlock(h);
  if (!OpenClipboard(ClipboardOwner())) {
    GlobalFree(h);
    return false;
  }
  EmptyClipboard();
  bool ok = SetClipboardData(CF_UNICODETEXT, h) != nullptr;  // the clipboard owns it now
  CloseClipboard();
  if (!ok) GlobalFree(h);
  return ok;
}

bool ImeResultString(ITextHost* host, std::wstring& out) {
  // The host may hand out its window's context; otherwise the focus window's
  // (the host's own while it edits) is asked.
  HIMC himc = host->TxImmGetContext();
  bool fromHost = himc != nullptr;
  HWND hwnd = nullptr;
  if (!himc) {
    hwnd = GetFocus();
    himc = hwnd ? ImmGetContext(hwnd) : nullptr;
  }
  if (!himc) return false;
  bool ok = false;
  LONG bytes = ImmGetCompositionStringW(himc, GCS_RESULTSTR, nullptr, 0);
  if (bytes > 0) {
    std::wstring buf(static_cast<size_t>(bytes) / sizeof(WCHAR), L'\0');
    LONG got =
        ImmGetCompositionStringW(himc, GCS_RESULTSTR, buf.data(), static_cast<DWORD>(buf.size() * sizeof(WCHAR)));
    if (got > 0) {
      buf.resize(std::min(buf.size(), static_cast<size_t>(got) / sizeof(WCHAR)));
      out = std::move(buf);
      ok = true;
    }
  }
  if (fromHost)
    host->TxImmReleaseContext(himc);
  else
    ImmReleaseContext(hwnd, himc);
  return ok;
}

}  // namespace p2wre
