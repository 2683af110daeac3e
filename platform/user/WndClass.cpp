// Window classes and registered window messages.
#include <algorithm>

#include "UserState.h"

namespace p2wuser {

// Resolves a class name or MAKEINTATOM value to its name. Caller holds State().mu.
bool ClassNameFromParamLocked(LPCWSTR lpClassName, std::wstring* name) {
  // A null pointer names no class; callers choose their own error code for it.
  if (!lpClassName) return false;
  if (IS_INTRESOURCE(lpClassName))
    return AtomNameLocked(static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName)), name);
  *name = lpClassName;
  // An empty string is rejected just like a missing name.
  return !name->empty();
}

// The class a window of `hInstance` would use: the class registered by that
// instance, else a global class. Caller holds State().mu.
std::shared_ptr<CWndClass> FindClassLocked(const std::wstring& name, HINSTANCE hInstance, bool exactOnly) {
  std::wstring key = ToLowerKey(name);
  std::shared_ptr<CWndClass> global;
  std::shared_ptr<CWndClass> any;
  for (auto& c : State().classes) {
    if (ToLowerKey(c->name) != key) continue;
    // A local class of the requesting instance wins at once, even if a global class of that name
    // appears earlier in the list.
    if (c->hInstance == hInstance && !(c->style & CS_GLOBALCLASS)) return c;
    // When several global classes match, the last one in the list is kept.
    if (c->style & CS_GLOBALCLASS) global = c;
    if (!any) any = c;
  }
  if (global) return global;
  // Example: a name registered locally only by instance A and asked for by instance B. exactOnly
  // gives null; otherwise the result is A's class.
  return exactOnly ? nullptr : any;
}

namespace {

// Copies the fields WNDCLASSW and WNDCLASSEXW have in common.
template <class From, class To>
void CopyCommonClassFields(const From& from, To& to) {
  // Used in both directions: RegisterClassW copies WNDCLASSW into WNDCLASSEXW, and GetClassInfoW
  // copies back. cbSize and hIconSm are not touched.
  to.style = from.style;
  to.lpfnWndProc = from.lpfnWndProc;
  to.cbClsExtra = from.cbClsExtra;
  to.cbWndExtra = from.cbWndExtra;
  to.hInstance = from.hInstance;
  to.hIcon = from.hIcon;
  to.hCursor = from.hCursor;
  to.hbrBackground = from.hbrBackground;
  to.lpszMenuName = from.lpszMenuName;
  to.lpszClassName = from.lpszClassName;
}

}  // namespace

}  // namespace p2wuser

using namespace p2wuser;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // cbSize must match exactly, and both extra-byte counts must lie in 0..40000.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 ||
      wc->cbClsExtra > 40000 || wc->cbWndExtra > 40000 || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  CurrentQueue();
  CUserState& s = State();
  // One lock covers the duplicate check, the atom and the insertion, so two registrations of one
  // name cannot both pass the check.
  std::lock_guard<std::mutex> g(s.mu);
  std::wstring name;
  if (!ClassNameFromParamLocked(wc->lpszClassName, &name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring key = ToLowerKey(name);
  bool global = (wc->style & CS_GLOBALCLASS) != 0;
  for (auto& c : s.classes) {
    if (ToLowerKey(c->name) != key) continue;
    bool cGlobal = (c->style & CS_GLOBALCLASS) != 0;
    // A clash is two global classes of one name, or two local classes of one name for the same
    // instance. A local class may share a global's name, and different instances may each register
    // the same local name.
    if ((global && cGlobal) || (!global && !cGlobal && c->hInstance == wc->hInstance)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  ATOM atom = AddAtomLocked(name);
  if (!atom) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto c = std::make_shared<CWndClass>();
  c->atom = atom;
  c->name = name;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->cbClsExtra = wc->cbClsExtra;
  c->cbWndExtra = wc->cbWndExtra;
  c->hInstance = wc->hInstance;
  c->hIcon = wc->hIcon;
  c->hIconSm = wc->hIconSm;
  c->hCursor = wc->hCursor;
  c->hbrBackground = wc->hbrBackground;
  // A string menu name is copied, so menuNameRaw points into storage the class owns. An integer
  // resource id is kept as the pointer value itself.
  if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) {
    c->menuName = wc->lpszMenuName;
    c->menuNameRaw = c->menuName.c_str();
  } else {
    c->menuNameRaw = wc->lpszMenuName;
  }
  // Class extra bytes start zeroed; GetClassLongPtrW reads them by byte offset.
  c->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
  s.classes.push_back(c);
  return atom;
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Zero-initialised, so hIconSm is null; WNDCLASSW has no small icon.
  WNDCLASSEXW ex = {};
  ex.cbSize = sizeof(ex);
  CopyCommonClassFields(*wc, ex);
  // RegisterClassExW validates the copied fields.
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
  CUserState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  std::wstring name;
  if (!ClassNameFromParamLocked(lpClassName, &name)) {
    // A name that cannot be resolved reports a missing class, not an invalid parameter.
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  std::wstring key = ToLowerKey(name);
  auto it = std::find_if(s.classes.begin(), s.classes.end(), [&](const std::shared_ptr<CWndClass>& c) {
    // Only a class registered by exactly this instance matches, global classes included.
    return ToLowerKey(c->name) == key && c->hInstance == hInstance;
  });
  if (it == s.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if ((*it)->windowCount > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  (*it)->unregistered = true;
  s.classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx) {
  if (!lpwcx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CUserState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  std::wstring name;
  std::shared_ptr<CWndClass> c;
  // exactOnly is true, so another instance's local class is not reported.
  if (ClassNameFromParamLocked(lpszClass, &name)) c = FindClassLocked(name, hInstance, true);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  lpwcx->style = c->style;
  lpwcx->lpfnWndProc = c->proc;
  lpwcx->cbClsExtra = c->cbClsExtra;
  lpwcx->cbWndExtra = c->cbWndExtra;
  lpwcx->hInstance = c->hInstance;
  lpwcx->hIcon = c->hIcon;
  lpwcx->hCursor = c->hCursor;
  lpwcx->hbrBackground = c->hbrBackground;
  lpwcx->lpszMenuName = c->menuNameRaw;
  // The caller's own pointer (atom or string) is handed back, not the stored name.
  lpwcx->lpszClassName = lpszClass;
  lpwcx->hIconSm = c->hIconSm;
  // The nonzero class atom is returned as the BOOL.
  return c->atom;
}

BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, LPWNDCLASSW lpWndClass) {
  if (!lpWndClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WNDCLASSEXW ex = {};
  ex.cbSize = sizeof(ex);
  BOOL r = GetClassInfoExW(hInstance, lpClassName, &ex);
  if (!r) return FALSE;
  // cbSize and hIconSm have no WNDCLASSW counterpart and are dropped.
  CopyCommonClassFields(ex, *lpWndClass);
  return r;
}

int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  auto w = LookupWindow(hWnd);
  if (!w) return 0;
  if (!lpClassName || nMaxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring name;
  {
    std::lock_guard<std::mutex> g(State().mu);
    // The name is copied under the lock; filling the caller's buffer happens outside it.
    name = w->cls->name;
  }
  // At most nMaxCount - 1 characters fit, leaving room for the terminator. Example: "Button" with
  // nMaxCount 4 gives "But" and returns 3.
  size_t n = std::min(name.size(), static_cast<size_t>(nMaxCount - 1));
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), lpClassName);
  lpClassName[n] = L'\0';
  return static_cast<int>(n);
}

ULONG_PTR GetClassLongPtrW(HWND hWnd, int nIndex) {
  auto w = LookupWindow(hWnd);
  if (!w) return 0;
  std::lock_guard<std::mutex> g(State().mu);
  const CWndClass& c = *w->cls;
  switch (nIndex) {
    case GCLP_MENUNAME:
      return reinterpret_cast<ULONG_PTR>(c.menuNameRaw);
    case GCLP_HBRBACKGROUND:
      return reinterpret_cast<ULONG_PTR>(c.hbrBackground);
    case GCLP_HCURSOR:
      return reinterpret_cast<ULONG_PTR>(c.hCursor);
    case GCLP_HICON:
      return reinterpret_cast<ULONG_PTR>(c.hIcon);
    case GCLP_HICONSM:
      return reinterpret_cast<ULONG_PTR>(c.hIconSm);
    case GCLP_HMODULE:
      return reinterpret_cast<ULONG_PTR>(c.hInstance);
    case GCL_CBWNDEXTRA:
      return static_cast<ULONG_PTR>(c.cbWndExtra);
    case GCL_CBCLSEXTRA:
      return static_cast<ULONG_PTR>(c.cbClsExtra);
    case GCLP_WNDPROC:
      return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE:
      return c.style;
    case GCW_ATOM:
      return c.atom;
    default:
      // Other indexes read sizeof(ULONG_PTR) bytes of class extra bytes. With cbClsExtra 16 and
      // 8-byte values, offsets 0..8 work and 9 fails.
      if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(ULONG_PTR) <= c.extra.size()) {
        ULONG_PTR v = 0;
        // Copying bytes rather than casting works at any offset, aligned or not.
        std::copy_n(c.extra.data() + nIndex, sizeof(v), reinterpret_cast<BYTE*>(&v));
        return v;
      }
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

// Only the low 32 bits are kept.
DWORD GetClassLongW(HWND hWnd, int nIndex) { return static_cast<DWORD>(GetClassLongPtrW(hWnd, nIndex)); }

UINT RegisterWindowMessageW(LPCWSTR lpString) {
  if (!lpString || !*lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(State().mu);
  // Message ids come from the same atom table as class names.
  ATOM a = AddAtomLocked(lpString);
  if (!a) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return a;
}
