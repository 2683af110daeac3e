// GetOpenFileNameW, SHBrowseForFolderW and friends, SHGetFolderPathW and
// ShellExecuteW. The choosers are shown by the display backend; while one is
// up the calling thread runs a modal loop of the layer (owner disabled,
// messages, tasks and timers flowing).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/internal/backend.h"
#include "win/internal/utf.h"
#include "win/shellapi.h"
#include "windows.h"

namespace {

// Error code that CommDlgExtendedError reports; GetOpenFileNameW clears it on entry and sets it
// only for a bad structure size, a missing buffer or a path too long for the buffer.
std::atomic<DWORD> g_dialogError{0};

// True only for a regular file, so directories and missing paths give false; the wide path is
// converted to UTF-8 for stat.
bool IsFile(const std::wstring& path) {
  struct stat st;
  return stat(P2WUtf8FromWide(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Any kind of filesystem entry counts here, directories included.
bool Exists(const std::wstring& path) {
  struct stat st;
  return stat(P2WUtf8FromWide(path).c_str(), &st) == 0;
}

// Answer of one chooser: finished marks that the backend called back, and ok whether a path was
// chosen.
struct CModalResult {
  bool finished = false;
  bool ok = false;
  std::wstring path;
};

// Shows the chooser and runs the thread's messages until it is answered.
// FALSE when cancelled (or when the loop got WM_QUIT, which is posted again).
bool RunChooser(const P2WChooserRequest& request, std::wstring* path) {
  P2WDisplayBackend* backend = P2WGetDisplayBackend();
  // An owner that is no longer a window is dropped, and it is disabled only when it was enabled,
  // so a window the caller had disabled is not enabled afterwards.
  HWND owner = request.owner && IsWindow(request.owner) ? request.owner : nullptr;
  bool disabled = owner && IsWindowEnabled(owner);
  if (disabled) EnableWindow(owner, FALSE);
  // Shared with the completion, which may come after a WM_QUIT ended the loop.
  auto result = std::make_shared<CModalResult>();
  backend->StartChooser(request, [result](bool ok, const std::wstring& p) {
    result->finished = true;
    result->ok = ok;
    result->path = p;
    PostMessageW(nullptr, WM_NULL, 0, 0);  // end the loop's wait
  });
  bool quit = false;
  int quitCode = 0;
  // The loop ends on the completion, on WM_QUIT, whose code is kept and posted again after cleanup
  // so the caller's own loop also stops, or on a GetMessageW error.
  while (!result->finished) {
    MSG msg;
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (r < 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner is enabled again before it is activated; IsWindow covers an owner destroyed while
  // the chooser was up.
  if (disabled && IsWindow(owner)) {
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  if (quit) PostQuitMessage(quitCode);
  // After WM_QUIT or an error the chooser may still be open; a late completion writes only into
  // the shared result, and this call has already returned false.
  if (!result->finished || !result->ok) return false;
  *path = result->path;
  return true;
}

// Copies text with its terminator into buf of cch characters; false when it
// does not fit.
bool CopyOut(const std::wstring& text, LPWSTR buf, size_t cch) {
  // For "abc" cch must be at least 4; a null buf also fails, and nothing is written on failure.
  if (!buf || text.size() + 1 > cch) return false;
  std::memcpy(buf, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return true;
}

// The text after the last '/', or the whole path when there is none; "/a/b/" gives an empty
// string.
std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// ---- item lists: a tag and a path, allocated with the task allocator ----
constexpr DWORD kItemTag = 0x49573250;  // "P2WI"
// The path follows the tag; MakeItem allocates path.size() characters beyond the struct, whose
// one-character array holds the terminator.
struct CItem {
  DWORD tag;
  wchar_t path[1];
};

// Header placed before every task block; callers get the address just past it, which GetSize,
// Realloc and CoTaskMemFree step back from.
struct CBlockHeader {
  SIZE_T size;
  SIZE_T pad;
};

// Allocator that SHGetMalloc hands out: one static object, so AddRef and Release count nothing and
// return fixed values, and only IID_IUnknown is answered.
class CTaskMalloc : public IMalloc {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = IsEqualGUID(riid, IID_IUnknown) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void* STDMETHODCALLTYPE Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
  // Resizes the whole block with its header and records the new size; a null pointer gets a fresh
  // block instead.
  void* STDMETHODCALLTYPE Realloc(void* pv, SIZE_T cb) override {
    if (!pv) return CoTaskMemAlloc(cb);
    auto* h = static_cast<CBlockHeader*>(pv) - 1;
    auto* n = static_cast<CBlockHeader*>(std::realloc(h, sizeof(CBlockHeader) + cb));
    if (!n) return nullptr;
    n->size = cb;
    return n + 1;
  }
  void STDMETHODCALLTYPE Free(void* pv) override { CoTaskMemFree(pv); }
  SIZE_T STDMETHODCALLTYPE GetSize(void* pv) override {
    return pv ? (static_cast<CBlockHeader*>(pv) - 1)->size : static_cast<SIZE_T>(-1);
  }
  // A non-null pointer gives -1, the IMalloc answer for cannot tell, and null gives 0.
  int STDMETHODCALLTYPE DidAlloc(void* pv) override { return pv ? -1 : 0; }
  void STDMETHODCALLTYPE HeapMinimize() override {}
};

CTaskMalloc g_taskMalloc;

// Item list for a path, tagged so that SHGetPathFromIDListW, the folder dialog and
// SHBrowseForFolderW recognise it; it comes from CoTaskMemAlloc, so CoTaskMemFree or the
// allocator's Free releases it.
PIDLIST_ABSOLUTE MakeItem(const std::wstring& path) {
  auto* item = static_cast<CItem*>(CoTaskMemAlloc(sizeof(CItem) + path.size() * sizeof(wchar_t)));
  if (!item) return nullptr;
  item->tag = kItemTag;
  std::memcpy(item->path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  return reinterpret_cast<PIDLIST_ABSOLUTE>(item);
}

// ---- the folder dialog's window: receives BFFM_* and caption/icon ----
constexpr wchar_t kFolderDialogClass[] = L"P2WFolderBrowser";

// Per-call state reached through GWLP_USERDATA: the selection starts as pidlRoot's path and the
// caller's callback may replace it.
struct CFolderDialogState {
  std::wstring selection;
};

LRESULT CALLBACK FolderDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until SHBrowseForFolderW stores the state pointer, so messages before then change
  // nothing.
  auto* state = reinterpret_cast<CFolderDialogState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case BFFM_SETSELECTIONW:
      if (state && lParam) {
        // Nonzero wParam means lParam is a path string; zero means an item list, taken only when
        // it carries the tag.
        if (wParam)
          state->selection = reinterpret_cast<LPCWSTR>(lParam);
        else if (reinterpret_cast<const CItem*>(lParam)->tag == kItemTag)
          state->selection = reinterpret_cast<const CItem*>(lParam)->path;
      }
      return TRUE;
    case BFFM_SETSELECTIONA:
      // For the ANSI message only the string form is taken; item lists are ignored.
      if (state && lParam && wParam) state->selection = P2WWideFromUtf8(reinterpret_cast<const char*>(lParam));
      return TRUE;
    // These are acknowledged with TRUE and otherwise have no effect.
    case BFFM_ENABLEOK:
    case BFFM_SETSTATUSTEXTW:
    case BFFM_SETOKTEXT:
      return TRUE;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

std::wstring HomeDir() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives "/".
  return P2WWideFromUtf8(home && *home ? home : "/");
}

std::wstring ConfigHome() {
  const char* c = std::getenv("XDG_CONFIG_HOME");
  // An XDG value counts only when absolute; a relative or empty one falls back to the default
  // under HOME.
  if (c && *c == '/') return P2WWideFromUtf8(c);
  return HomeDir() + L"/.config";
}

std::wstring DataHome() {
  const char* c = std::getenv("XDG_DATA_HOME");
  if (c && *c == '/') return P2WWideFromUtf8(c);
  return HomeDir() + L"/.local/share";
}

// A directory of user-dirs.dirs ("XDG_DESKTOP_DIR" ...), or the fallback
// below $HOME.
std::wstring UserDir(const char* key, const wchar_t* fallback) {
  // A missing file leaves the stream failed, so the loop does not run and the fallback is
  // returned.
  std::ifstream in(P2WUtf8FromWide(ConfigHome() + L"/user-dirs.dirs"));
  std::string line;
  const std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    // Matches lines such as XDG_DESKTOP_DIR="$HOME/Desktop" after leading blanks; the key must be
    // followed directly by '='.
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(start + prefix.size());
    // Only a surrounding pair of double quotes is removed; nothing inside is unescaped.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::wstring w = P2WWideFromUtf8(value);
    // With HOME=/h, "$HOME/Desktop" becomes "/h/Desktop".
    if (w.rfind(L"$HOME", 0) == 0) w = HomeDir() + w.substr(5);
    if (w.empty() || w[0] != L'/') continue;  // only absolute paths count
    while (w.size() > 1 && w.back() == L'/') w.pop_back();
    return w;
  }
  // With HOME=/h and fallback Documents this gives "/h/Documents".
  return HomeDir() + L"/" + fallback;
}

}  // namespace

// ---- GetOpenFileNameW -----------------------------------------------------------------------

DWORD CommDlgExtendedError() { return g_dialogError.load(); }

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
  g_dialogError.store(0);
  // Both the current and the version-400 structure sizes are accepted.
  if (!ofn || (ofn->lStructSize != sizeof(OPENFILENAMEW) && ofn->lStructSize != OPENFILENAME_SIZE_VERSION_400W)) {
    g_dialogError.store(CDERR_STRUCTSIZE);
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    g_dialogError.store(CDERR_INITIALIZATION);
    return FALSE;
  }
  P2WChooserRequest req;
  req.owner = ofn->hwndOwner;
  if (ofn->lpstrTitle) req.title = ofn->lpstrTitle;
  if (ofn->lpstrInitialDir) req.initialDir = ofn->lpstrInitialDir;
  // The file field's text: a name, or a path whose folder opens first.
  std::wstring current(ofn->lpstrFile, wcsnlen(ofn->lpstrFile, ofn->nMaxFile));
  if (!current.empty()) {
    size_t slash = current.rfind(L'/');
    if (slash != std::wstring::npos) {
      // For "/name" slash is 0, so the folder becomes "/" rather than empty; an lpstrInitialDir
      // from the caller wins.
      if (req.initialDir.empty()) req.initialDir = current.substr(0, slash ? slash : 1);
      req.initialFile = current.substr(slash + 1);
    } else {
      req.initialFile = current;
    }
  }
  // The filter is pairs of null-terminated strings ended by an empty one: "Text\0*.txt\0\0" gives
  // one pair (Text, *.txt); a label with no pattern gets an empty pattern and ends the walk.
  for (LPCWSTR p = ofn->lpstrFilter; p && *p;) {
    std::wstring label = p;
    p += label.size() + 1;
    std::wstring patterns = *p ? p : L"";
    if (*p) p += patterns.size() + 1;
    req.filters.emplace_back(label, patterns);
  }
  // nFilterIndex is 1-based here; 0 also selects the first filter.
  req.filterIndex = ofn->nFilterIndex > 0 ? static_cast<int>(ofn->nFilterIndex) - 1 : 0;
  // Every path through the body returns, so it runs once.
  for (;;) {
    std::wstring path;
    if (!RunChooser(req, &path)) return FALSE;
    if ((ofn->Flags & OFN_FILEMUSTEXIST) && !IsFile(path)) return FALSE;  // the chooser's own check failed
    // The folder part is checked: for "/a/b.txt" rfind gives 2 and "/a" is tested; for "/b.txt" 0
    // is raised to 1 so "/" is tested.
    if ((ofn->Flags & OFN_PATHMUSTEXIST) && !Exists(path.substr(0, std::max<size_t>(path.rfind(L'/'), 1))))
      return FALSE;
    // The buffer the caller gave, but never more than the old path limit.
    size_t limit = std::min<size_t>(ofn->nMaxFile, MAX_PATH);
    // With nMaxFile 1000 the limit is 260, so a 260-character path, 261 with its terminator, is
    // refused.
    if (path.size() + 1 > limit) {
      g_dialogError.store(FNERR_BUFFERTOOSMALL);
      if (ofn->nMaxFile >= 2) {
        // The size needed, in characters, in the first two characters.
        ofn->lpstrFile[0] = static_cast<wchar_t>((path.size() + 1) & 0xFFFF);
        ofn->lpstrFile[1] = static_cast<wchar_t>(((path.size() + 1) >> 16) & 0xFFFF);
      }
      return FALSE;
    }
    CopyOut(path, ofn->lpstrFile, limit);
    size_t slash = path.rfind(L'/');
    size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    // Offsets are in characters: for "/a/b.txt" nFileOffset is 3 and nFileExtension 5, just past
    // the dot; a dot only in the folder part gives 0.
    ofn->nFileOffset = static_cast<WORD>(nameStart);
    size_t dot = path.rfind(L'.');
    ofn->nFileExtension = (dot != std::wstring::npos && dot > nameStart) ? static_cast<WORD>(dot + 1) : 0;
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
      std::wstring name = path.substr(nameStart);
      // A title that does not fit becomes an empty string rather than a cut one.
      if (!CopyOut(name, ofn->lpstrFileTitle, ofn->nMaxFileTitle)) ofn->lpstrFileTitle[0] = 0;
    }
    return TRUE;
  }
}

// ---- folders ----------------------------------------------------------------------------------

void* CoTaskMemAlloc(SIZE_T cb) {
  // Each block records its requested size in the header just before the returned pointer.
  auto* h = static_cast<CBlockHeader*>(std::malloc(sizeof(CBlockHeader) + cb));
  if (!h) return nullptr;
  h->size = cb;
  return h + 1;
}

void CoTaskMemFree(void* pv) {
  // Steps back over the header to free the malloc start, so only pointers from CoTaskMemAlloc or
  // the allocator's Realloc belong here.
  if (pv) std::free(static_cast<CBlockHeader*>(pv) - 1);
}

HRESULT SHGetMalloc(IMalloc** ppMalloc) {
  if (!ppMalloc) return E_POINTER;
  *ppMalloc = &g_taskMalloc;
  return S_OK;
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW lpbi) {
  if (!lpbi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The window class is registered once per process, on first use.
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &FolderDialogProc;
    wc.lpszClassName = kFolderDialogClass;
    RegisterClassExW(&wc);
  });
  CFolderDialogState state;
  // A message-only window stands for the dialog: the caller's callback talks
  // to it, and the chooser takes its caption, icon and selection.
  HWND dlg = CreateWindowExW(0, kFolderDialogClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!dlg) return nullptr;
  // The state pointer is stored before BFFM_INITIALIZED so the callback's BFFM_SETSELECTION
  // reaches it; state lives in this frame, and the window is destroyed before returning.
  SetWindowLongPtrW(dlg, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  if (lpbi->pidlRoot && reinterpret_cast<const CItem*>(lpbi->pidlRoot)->tag == kItemTag)
    state.selection = reinterpret_cast<const CItem*>(lpbi->pidlRoot)->path;
  // The callback may set the selection, caption or icon, or destroy the window, hence the IsWindow
  // checks below.
  if (lpbi->lpfn) lpbi->lpfn(dlg, BFFM_INITIALIZED, 0, lpbi->lParam);
  P2WChooserRequest req;
  req.folder = true;
  req.owner = lpbi->hwndOwner;
  WCHAR caption[512] = {};
  if (IsWindow(dlg)) GetWindowTextW(dlg, caption, 512);
  // A caption the callback set takes precedence over lpszTitle.
  req.title = caption[0] ? caption : (lpbi->lpszTitle ? lpbi->lpszTitle : L"");
  req.initialDir = state.selection;
  if (IsWindow(dlg)) req.icon = reinterpret_cast<HICON>(SendMessageW(dlg, WM_GETICON, ICON_BIG, 0));
  std::wstring path;
  bool ok = RunChooser(req, &path);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (!ok) return nullptr;
  if (lpbi->pszDisplayName) {
    std::wstring name = BaseName(path);
    // For "/" the base name is empty, so the whole path is shown.
    if (name.empty()) name = path;
    if (!CopyOut(name, lpbi->pszDisplayName, MAX_PATH)) lpbi->pszDisplayName[0] = 0;
  }
  return MakeItem(path);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
  if (!pszPath) return FALSE;
  // Emptied first, so pszPath holds "" on every failure.
  pszPath[0] = 0;
  auto* item = reinterpret_cast<const CItem*>(pidl);
  if (!item || item->tag != kItemTag) return FALSE;
  return CopyOut(item->path, pszPath, MAX_PATH) ? TRUE : FALSE;
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
  if (!pszPath) return E_INVALIDARG;
  pszPath[0] = 0;
  std::wstring path;
  // CSIDL_FLAG_CREATE is masked off before matching; any other flag bit leaves no matching case
  // and gives E_INVALIDARG.
  switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      path = UserDir("XDG_DESKTOP_DIR", L"Desktop");
      break;
    case CSIDL_PERSONAL:
      path = UserDir("XDG_DOCUMENTS_DIR", L"Documents");
      break;
    case CSIDL_APPDATA:
      path = ConfigHome();
      break;
    case CSIDL_LOCAL_APPDATA:
      path = DataHome();
      break;
    default:
      return E_INVALIDARG;
  }
  // Only the last directory is attempted and mkdir's result is ignored, so an existing directory
  // still yields its path.
  if (csidl & CSIDL_FLAG_CREATE) mkdir(P2WUtf8FromWide(path).c_str(), 0755);
  return CopyOut(path, pszPath, MAX_PATH) ? S_OK : E_FAIL;
}

// ---- ShellExecuteW --------------------------------------------------------------------------

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR, LPCWSTR lpDirectory, INT) {
  // Results are small integers cast to HINSTANCE; values above 32 mean success, so 42 marks it.
  auto code = [](uintptr_t c) { return reinterpret_cast<HINSTANCE>(c); };
  // A null or empty operation means open; any other verb gives SE_ERR_NOASSOC.
  if (lpOperation && *lpOperation && std::wstring(lpOperation) != L"open") return code(SE_ERR_NOASSOC);
  if (!lpFile || !*lpFile) return code(SE_ERR_FNF);
  std::wstring target = lpFile;
  // Anything containing "://" goes to the backend unchecked; a relative file gets lpDirectory in
  // front, so "a.txt" with "/tmp" becomes "/tmp/a.txt" before its existence is checked.
  const bool url = target.find(L"://") != std::wstring::npos;
  if (!url) {
    if (target[0] != L'/' && lpDirectory && *lpDirectory) target = std::wstring(lpDirectory) + L"/" + target;
    if (!Exists(target)) return code(SE_ERR_FNF);
  }
  if (!P2WGetDisplayBackend()->OpenWithDefaultApp(target)) return code(SE_ERR_NOASSOC);
  return code(42);
}

// ---- dropped files --------------------------------------------------------------------

void DragAcceptFiles(HWND hwnd, BOOL fAccept) {
  if (!IsWindow(hwnd)) return;
  LONG ex = GetWindowLongW(hwnd, GWL_EXSTYLE);
  SetWindowLongW(hwnd, GWL_EXSTYLE, fAccept ? (ex | WS_EX_ACCEPTFILES) : (ex & ~WS_EX_ACCEPTFILES));
  HWND root = GetAncestor(hwnd, GA_ROOT);
  if (!root) root = hwnd;
  // The top-level window keeps taking drops while it or a child accepts.
  if (!fAccept && root != hwnd) return;
  // When the root belongs to another thread, only the style bit changes.
  if (GetWindowThreadProcessId(root, nullptr) != P2WUiThreadId()) return;
  P2WGetDisplayBackend()->SetNativeAcceptFiles(root, fAccept != FALSE);
}

namespace {

// The block's paths; false when hDrop is not a DROPFILES block.
bool ReadDrop(HDROP hDrop, std::vector<std::wstring>* pPaths, DROPFILES* pHeader) {
  // The handle is an HGLOBAL holding a DROPFILES header with the names starting pFiles bytes in.
  HGLOBAL h = reinterpret_cast<HGLOBAL>(hDrop);
  SIZE_T size = h ? GlobalSize(h) : 0;
  if (size < sizeof(DROPFILES)) return false;
  const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
  if (!p) return false;
  DROPFILES head;
  std::memcpy(&head, p, sizeof(head));
  // Only wide names are read, and pFiles must lie inside the block.
  bool ok = head.fWide && head.pFiles >= sizeof(DROPFILES) && head.pFiles <= size;
  if (ok && pPaths) {
    // Each character is copied with memcpy since pFiles need not be aligned; "a\0b\0\0" gives two
    // paths, and a last name with no terminator inside the block is dropped.
    size_t count = (size - head.pFiles) / sizeof(WCHAR);
    std::wstring cur;
    for (size_t i = 0; i < count; ++i) {
      WCHAR c;
      std::memcpy(&c, p + head.pFiles + i * sizeof(WCHAR), sizeof(c));
      if (c != 0) {
        cur.push_back(c);
        continue;
      }
      if (cur.empty()) break;
      pPaths->push_back(cur);
      cur.clear();
    }
  }
  // The header is handed back whenever the block could be locked, even when ok is false.
  if (pHeader) *pHeader = head;
  GlobalUnlock(h);
  return ok;
}

}  // namespace

UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch) {
  std::vector<std::wstring> paths;
  if (!ReadDrop(hDrop, &paths, nullptr)) return 0;
  // 0xFFFFFFFF asks for the count; a null buffer gets the name's length without terminator;
  // otherwise the name is cut to cch-1 characters, terminated, and the copied length returned.
  if (iFile == 0xFFFFFFFFu) return static_cast<UINT>(paths.size());
  if (iFile >= paths.size()) return 0;
  const std::wstring& path = paths[iFile];
  if (!lpszFile) return static_cast<UINT>(path.size());
  if (cch == 0) return 0;
  size_t n = std::min<size_t>(path.size(), cch - 1);
  std::memcpy(lpszFile, path.data(), n * sizeof(WCHAR));
  lpszFile[n] = 0;
  return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP hDrop, POINT* ppt) {
  DROPFILES head;
  if (!ReadDrop(hDrop, nullptr, &head)) return FALSE;
  if (ppt) *ppt = head.pt;
  // pt is written either way; TRUE only when the drop was in the client area.
  return head.fNC ? FALSE : TRUE;
}

void DragFinish(HDROP hDrop) {
  // The block is freed, so hDrop must not be used afterwards.
  if (hDrop) GlobalFree(reinterpret_cast<HGLOBAL>(hDrop));
}
