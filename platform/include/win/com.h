// Minimal COM: GUIDs, IUnknown, IClassFactory, apartment start-up and
// CoLoadLibrary, as far as the in-process servers of the suite need them.
#pragma once

#include <cstring>

#include "win/wintypes.h"

typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID, IID, CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

// {00000000-0000-0000-C000-000000000046} and {00000001-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID rclsid, REFIID riid, void** ppv);

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)

// Per thread: the first call returns S_OK, later ones S_FALSE; each successful
// call is balanced by CoUninitialize. A different model on the same thread
// gives RPC_E_CHANGED_MODE.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();
// LoadLibraryExW with the layer's module rules; bAutoFree is accepted and ignored.
HINSTANCE CoLoadLibrary(LPWSTR lpszLibName, BOOL bAutoFree);
