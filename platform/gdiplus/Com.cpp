// Apartment bookkeeping and CoLoadLibrary.
#include "win/com.h"
#include "win/kernel.h"

namespace {
thread_local int t_comCount = 0;
thread_local DWORD t_comModel = 0;
}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
  if (t_comCount > 0) {
    if (t_comModel != dwCoInit) return RPC_E_CHANGED_MODE;
    ++t_comCount;
    return S_FALSE;
  }
  t_comModel = dwCoInit;
  t_comCount = 1;
  return S_OK;
}

// Unbalanced calls are ignored because the count never drops below zero; once it reaches zero, the
// next CoInitializeEx on this thread may pick any model.
void CoUninitialize() {
  if (t_comCount > 0) --t_comCount;
}

HINSTANCE CoLoadLibrary(LPWSTR lpszLibName, BOOL) { return LoadLibraryExW(lpszLibName, nullptr, 0); }
