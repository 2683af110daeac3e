// The clipboard: one per process, its text shared with the desktop through
// the display backend. Data handed in is owned by the clipboard until it is
// emptied or replaced.
#include <cstring>
#include <map>
#include <mutex>

#include "UserState.h"
#include "win/internal/backend.h"

namespace {

std::mutex g_clipMu;
struct CClipboard {
  bool open = false;
  DWORD openThread = 0;
  HWND openWindow = nullptr;
  HWND owner = nullptr;
  bool changed = false;           // emptied or set since opened
  std::map<UINT, HGLOBAL> data;   // owned blocks
  HGLOBAL desktopText = nullptr;  // a copy of the desktop's text, read on GetClipboardData
  bool published = false;         // our text is on the desktop's clipboard
  std::wstring publishedText;
};
CClipboard& Clip() {
  static auto* c = new CClipboard;
  return *c;
}

bool HeldByCaller(const CClipboard& c) { return c.open && c.openThread == GetCurrentThreadId(); }

void FreeAllLocked(CClipboard& c) {
  for (auto& [fmt, h] : c.data) GlobalFree(h);
  c.data.clear();
  if (c.desktopText) GlobalFree(c.desktopText);
  c.desktopText = nullptr;
}

std::wstring TextOf(HGLOBAL h) {
  std::wstring out;
  SIZE_T size = GlobalSize(h);
  const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(h));
  if (!p) return out;
  size_t n = size / sizeof(wchar_t);
  size_t len = 0;
  while (len < n && p[len]) ++len;  // a block without a terminator ends at its size
  out.assign(p, len);
  GlobalUnlock(h);
  return out;
}

HGLOBAL BlockOf(const std::wstring& text) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (!h) return nullptr;
  auto* p = static_cast<wchar_t*>(GlobalLock(h));
  std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(h);
  return h;
}

}  // namespace

BOOL OpenClipboard(HWND hWndNewOwner) {
  // Another program may have taken the desktop's clipboard since we set it:
  // then our data is gone, as it would be on the original platform.
  std::wstring desktop;
  P2WDisplayBackend* b = P2WGetDisplayBackend();
  bool haveDesktop = b && b->GetClipboardText(&desktop);
  std::lock_guard<std::mutex> g(g_clipMu);
  CClipboard& c = Clip();
  if (!c.open && c.published && haveDesktop && desktop != c.publishedText) {
    FreeAllLocked(c);
    c.owner = nullptr;
    c.published = false;
  }
  if (c.open && !(c.openThread == GetCurrentThreadId() && c.openWindow == hWndNewOwner)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.open = true;
  c.openThread = GetCurrentThreadId();
  c.openWindow = hWndNewOwner;
  c.changed = false;
  return TRUE;
}

BOOL CloseClipboard() {
  std::wstring text;
  bool publish = false;
  {
    std::lock_guard<std::mutex> g(g_clipMu);
    CClipboard& c = Clip();
    if (!HeldByCaller(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    c.open = false;
    if (c.changed) {
      auto it = c.data.find(CF_UNICODETEXT);
      publish = true;
      if (it != c.data.end()) text = TextOf(it->second);
      c.published = true;
      c.publishedText = text;
    }
    if (c.desktopText) GlobalFree(c.desktopText);
    c.desktopText = nullptr;
  }
  if (publish)
    if (P2WDisplayBackend* b = P2WGetDisplayBackend()) b->SetClipboardText(text);
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard<std::mutex> g(g_clipMu);
  CClipboard& c = Clip();
  if (!HeldByCaller(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  FreeAllLocked(c);
  c.owner = c.openWindow;
  c.changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  std::lock_guard<std::mutex> g(g_clipMu);
  CClipboard& c = Clip();
  if (!HeldByCaller(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (!hMem || !GlobalSize(hMem)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto it = c.data.find(uFormat);
  if (it != c.data.end() && it->second != hMem) GlobalFree(it->second);
  c.data[uFormat] = hMem;
  c.changed = true;
  return hMem;
}

HANDLE GetClipboardData(UINT uFormat) {
  std::unique_lock<std::mutex> lk(g_clipMu);
  CClipboard& c = Clip();
  if (!HeldByCaller(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto it = c.data.find(uFormat);
  if (it != c.data.end()) return it->second;
  if (uFormat != CF_UNICODETEXT || c.changed) return nullptr;
  if (c.desktopText) return c.desktopText;
  lk.unlock();
  // Not ours: the desktop's text, copied into a block that lives until close.
  std::wstring text;
  P2WDisplayBackend* b = P2WGetDisplayBackend();
  if (!b || !b->GetClipboardText(&text)) return nullptr;
  HGLOBAL h = BlockOf(text);
  lk.lock();
  if (c.desktopText) GlobalFree(c.desktopText);
  c.desktopText = h;
  return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  {
    std::lock_guard<std::mutex> g(g_clipMu);
    if (Clip().data.count(format)) return TRUE;
  }
  if (format != CF_UNICODETEXT) return FALSE;
  std::wstring text;
  P2WDisplayBackend* b = P2WGetDisplayBackend();
  return b && b->GetClipboardText(&text) && !text.empty();
}

HWND GetClipboardOwner() {
  std::lock_guard<std::mutex> g(g_clipMu);
  return Clip().owner;
}
