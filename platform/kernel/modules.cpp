// Module loading: "X.dll" maps to "X.so" loaded with dlopen, and the layer's
// own system modules resolve to export tables registered by its parts.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "win/internal/utf.h"
#include "win/kernel.h"

namespace {

// Loads modules the Windows way. Names ending in .dll, or with no extension, become .so files
// opened with dlopen. A set of system module names resolves instead to in-process tables of
// exported function pointers. One lazily built ModuleTable, guarded by its mutex, holds those
// tables and a reference count for each dlopen handle handed out. A system module's handle is the
// address of its SystemModule, so FreeLibrary, GetProcAddress and GetModuleFileName check for one
// before treating a handle as a dlopen handle.
struct SystemModule {
  std::string name;  // lower case, without ".dll"
  // Maps procedure names to pointers; an entry holding a null pointer is reported as not found.
  std::map<std::string, FARPROC> exports;
};

struct ModuleTable {
  std::mutex m;
  std::map<std::string, std::unique_ptr<SystemModule>> systemModules;
  std::map<void*, int> loaded;  // dlopen handles handed out, with our reference count
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && Lower(s.substr(s.size() - n)) == suffix;
}

void RegisterBuiltins(ModuleTable& t);

ModuleTable& Table() {
  // Built once on first use as a function-local static and never deleted. The six built-in entries
  // exist before RegisterBuiltins runs, since its add lambda dereferences them without checking.
  static ModuleTable* t = [] {
    auto* table = new ModuleTable;
    for (const char* name : {"user32", "kernel32", "ntdll", "shcore", "msimg32", "comctl32"}) {
      auto mod = std::make_unique<SystemModule>();
      mod->name = name;
      table->systemModules[name] = std::move(mod);
    }
    RegisterBuiltins(*table);
    return table;
  }();
  return *t;
}

// "user32", "USER32.DLL" -> "user32"; empty when the name has a directory.
std::string SystemKey(const std::string& name) {
  if (name.find('/') != std::string::npos) return {};
  std::string key = Lower(name);
  if (EndsWithNoCase(key, ".dll")) key.resize(key.size() - 4);
  return key;
}

SystemModule* FindSystem(ModuleTable& t, const std::string& name) {
  std::string key = SystemKey(name);
  if (key.empty()) return nullptr;
  auto it = t.systemModules.find(key);
  return it == t.systemModules.end() ? nullptr : it->second.get();
}

SystemModule* SystemFromHandle(ModuleTable& t, HMODULE h) {
  // System handles are SystemModule addresses, so the lookup scans and compares pointers.
  for (auto& [key, mod] : t.systemModules)
    if (reinterpret_cast<HMODULE>(mod.get()) == h) return mod.get();
  return nullptr;
}

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableDir() {
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Applies the naming rule: backslashes become slashes, ".dll" becomes ".so",
// a file name without extension gets ".so".
std::string SharedObjectName(std::string name) {
  // Examples: plugins\Foo.DLL becomes plugins/Foo.so and foo becomes foo.so. lib.d/foo also gets
  // ".so", because only the part after the last slash is checked.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (EndsWithNoCase(name, ".dll")) {
    name.replace(name.size() - 4, 4, ".so");
  } else {
    size_t slash = name.rfind('/');
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    if (file.find('.') == std::string::npos) name += ".so";
  }
  return name;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Candidate paths for dlopen, in search order.
std::vector<std::string> Candidates(const std::string& utf8) {
  std::string so = SharedObjectName(utf8);
  // A name with a directory is tried only as given. A bare name tries the executable's folder
  // first, then the bare name, which dlopen resolves by its own search rules.
  if (so.find('/') != std::string::npos) return {so};
  std::vector<std::string> c;
  std::string dir = ExecutableDir();
  if (!dir.empty() && IsFile(dir + "/" + so)) c.push_back(dir + "/" + so);
  c.push_back(so);
  return c;
}

HMODULE Track(ModuleTable& t, void* handle) {
  // operator[] starts a new handle at 0, so each call counts one dlopen reference that FreeLibrary
  // later drops.
  ++t.loaded[handle];
  return static_cast<HMODULE>(handle);
}

// dlopen and dlclose run the library's constructors and destructors, which
// may call back into this file (a library that looks up kernel32 or loads
// another one while it initialises), so the table lock is never held across them.
HMODULE Load(const std::string& utf8) {
  ModuleTable& t = Table();
  {
    std::lock_guard<std::mutex> g(t.m);
    // System modules need no dlopen and are not reference-counted.
    if (SystemModule* sys = FindSystem(t, utf8)) return reinterpret_cast<HMODULE>(sys);
  }
  for (const std::string& path : Candidates(utf8)) {
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here. RTLD_LOCAL keeps
    // the library's symbols from resolving references in libraries loaded later.
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      std::lock_guard<std::mutex> g(t.m);
      return Track(t, h);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD CopyPath(const std::string& path, wchar_t* out, DWORD nSize) {
  std::wstring w = P2WWideFromUtf8(path);
  // Returns the length without the terminator. On truncation it returns nSize with the last unit
  // NUL: nSize 4 and "/a/bc" give "/a/" and 4.
  if (!out || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (w.size() < nSize) {
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(w.size());
  }
  std::copy(w.begin(), w.begin() + (nSize - 1), out);
  out[nSize - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

// Path of the module, or empty when the handle is unknown.
std::string ModulePath(HMODULE h) {
  if (!h) return ExecutablePath();
  ModuleTable& t = Table();
  std::lock_guard<std::mutex> g(t.m);
  if (SystemFromHandle(t, h)) {
    Dl_info info;
    // dladdr on a function of this layer names the object holding it; a name that is not absolute
    // falls back to the executable path.
    if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) && info.dli_fname && info.dli_fname[0] == '/')
      return info.dli_fname;
    return ExecutablePath();  // the layer is linked into the executable
  }
  // Only handles this file has handed out are answered.
  if (t.loaded.find(h) == t.loaded.end()) return {};
  struct link_map* lm = nullptr;
  if (dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return {};
  // The main program's link_map entry has an empty name.
  if (!lm->l_name || !lm->l_name[0]) return ExecutablePath();
  return lm->l_name;
}

// Its address, rather than IsWow64Process's, is what the kernel32 table hands out.
BOOL WINAPI IsWow64ProcessExport(HANDLE h, PBOOL p) { return IsWow64Process(h, p); }

void RegisterBuiltins(ModuleTable& t) {
  auto add = [&](const char* module, const char* name, FARPROC proc) { t.systemModules[module]->exports[name] = proc; };
  add("kernel32", "IsWow64Process", P2WToFarProc(&IsWow64ProcessExport));
  add("kernel32", "GetVersionExW", P2WToFarProc(&GetVersionExW));
  add("kernel32", "GetNativeSystemInfo", P2WToFarProc(&GetNativeSystemInfo));
  add("kernel32", "GetSystemInfo", P2WToFarProc(&GetSystemInfo));
  add("kernel32", "GetTickCount", P2WToFarProc(&GetTickCount));
  add("kernel32", "GetTickCount64", P2WToFarProc(&GetTickCount64));
  add("kernel32", "GetLastError", P2WToFarProc(&GetLastError));
  add("kernel32", "SetLastError", P2WToFarProc(&SetLastError));
  add("kernel32", "GetModuleFileNameW", P2WToFarProc(&GetModuleFileNameW));
  add("kernel32", "LoadLibraryW", P2WToFarProc(&LoadLibraryW));
  add("kernel32", "GetProcAddress", P2WToFarProc(&GetProcAddress));
  add("kernel32", "FreeLibrary", P2WToFarProc(&FreeLibrary));
  add("ntdll", "RtlGetVersion", P2WToFarProc(&RtlGetVersion));
  add("ntdll", "RtlGetNtVersionNumbers", P2WToFarProc(&RtlGetNtVersionNumbers));
}

}  // namespace

void P2WRegisterSystemExports(const wchar_t* moduleName, const P2WExport* exports, size_t count) {
  std::string key = SystemKey(P2WUtf8FromWide(moduleName));
  if (key.empty()) return;
  ModuleTable& t = Table();
  std::lock_guard<std::mutex> g(t.m);
  // An unknown name gets a new entry, so later loads and lookups of that name resolve in-process
  // without dlopen.
  auto& mod = t.systemModules[key];
  if (!mod) {
    mod = std::make_unique<SystemModule>();
    mod->name = key;
  }
  for (size_t i = 0; i < count; ++i)
    if (exports[i].name) mod->exports[exports[i].name] = exports[i].proc;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(lpLibFileName);
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(P2WUtf8FromWide(lpLibFileName));
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  ModuleTable& t = Table();
  std::lock_guard<std::mutex> g(t.m);
  if (!lpModuleName) {
    // dlopen(nullptr) returns the main program's handle and adds a reference on each call.
    void* self = dlopen(nullptr, RTLD_NOW);
    auto it = t.loaded.find(self);
    if (it != t.loaded.end()) {
      dlclose(self);  // keep a single reference for the executable
      return static_cast<HMODULE>(self);
    }
    return Track(t, self);
  }
  std::string utf8 = P2WUtf8FromWide(lpModuleName);
  if (SystemModule* sys = FindSystem(t, utf8)) return reinterpret_cast<HMODULE>(sys);
  for (const std::string& path : Candidates(utf8)) {
    // RTLD_NOLOAD succeeds only for an object already loaded, yet it still adds a reference, which
    // is dropped if this table already counts one.
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      // GetModuleHandle does not add a reference; keep the one we own, if any.
      auto it = t.loaded.find(h);
      if (it != t.loaded.end()) {
        dlclose(h);
        return static_cast<HMODULE>(h);
      }
      return Track(t, h);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  ModuleTable& t = Table();
  {
    std::lock_guard<std::mutex> g(t.m);
    // System modules are never unloaded, and freeing one always succeeds.
    if (SystemFromHandle(t, hLibModule)) return TRUE;
    auto it = t.loaded.find(hLibModule);
    if (it == t.loaded.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Each successful call closes one dlopen reference. The entry goes when the count reaches
    // zero, and later calls with that handle are rejected.
    if (--it->second == 0) t.loaded.erase(it);
  }
  dlclose(hLibModule);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // Ordinals, values below 65536 by IS_INTRESOURCE, are not looked up; only names are.
  if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ModuleTable& t = Table();
  std::unique_lock<std::mutex> g(t.m);
  if (SystemModule* sys = SystemFromHandle(t, hModule)) {
    auto it = sys->exports.find(lpProcName);
    if (it == sys->exports.end() || !it->second) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return it->second;
  }
  void* handle = hModule ? static_cast<void*>(hModule) : nullptr;
  if (!handle || t.loaded.find(handle) == t.loaded.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  g.unlock();
  dlerror();
  void* sym = dlsym(handle, lpProcName);
  // A symbol whose value is null is also reported as not found.
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path = ModulePath(hModule);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyPath(path, lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path = ModulePath(hModule);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The narrow form copies the UTF-8 path unchanged, so nSize counts bytes; truncation follows the
  // same rule as CopyPath.
  if (path.size() < nSize) {
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
  }
  std::memcpy(lpFilename, path.data(), nSize - 1);
  lpFilename[nSize - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}
