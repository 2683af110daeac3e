/*
 * Keeps one process-wide skin manager that starts COM and GDI+, optionally loads the Direct2D core
 * component and the SVG rasteriser library from the executable's directory, and then serves named
 * skin data. Config records and fonts are registered by name and looked up later, and fonts become
 * GDI handles only on their first request. Images come from loose files or a resource pack. Each
 * one prefers an SVG sibling or a pre-scaled "@scale" rendering, else the 100 % picture is
 * stretched, and the result is cached under its lower-case name. Init must run before images are
 * loaded so that GDI+ and the SVG entry point exist. The destructor releases the caches before it
 * shuts GDI+ and COM down.
 */
#include "zevirure/SkinMgr.h"

#include <cwctype>

#include "Dib.h"
#include "ZvLog.h"
#include "win/gdiplus.h"
#include "win/kernel.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/DrawRender.h"

namespace zevirure {
namespace {

// Every message from this file is logged at level 4 with the file name and the line of the call.
#define SKIN_LOG(func, ...) ZV_LOG(4, L"SkinMgr.cpp", __LINE__, func, __VA_ARGS__)

// {8381A885-AE29-4D2C-AE72-0D3AFE071813}
constexpr GUID CLSID_ZeviRureCore = {0x8381A885, 0xAE29, 0x4D2C, {0xAE, 0x72, 0x0D, 0x3A, 0xFE, 0x07, 0x18, 0x13}};
// {24BB772A-D77D-4627-AF3C-9D82659FA82C}
constexpr GUID IID_ZeviRureCoreObject = {0x24BB772A, 0xD77D, 0x4627, {0xAF, 0x3C, 0x9D, 0x82, 0x65, 0x9F, 0xA8, 0x2C}};

// Holds the singleton. As a function-local static it is built on first use, and
// DestroyInstanceForTesting resets it so that the next GetInstance makes a fresh manager.
std::unique_ptr<CSkinMgr>& Holder() {
  static std::unique_ptr<CSkinMgr> s;
  return s;
}

// The named entry of a configuration map, or null.
template <class T>
T* FindConfig(const std::map<std::wstring, std::unique_ptr<T>>& map, LPCWSTR name) {
  auto it = map.find(name);
  return it != map.end() ? it->second.get() : nullptr;
}

// Makes the lower-case copy used as the image cache key, so names that differ only in case share
// one entry. A null name gives an empty string.
std::wstring Lower(LPCWSTR s) {
  std::wstring out = s ? s : L"";
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// Names that name a file on disk by themselves: "C:..." as written for the
// original system, or an absolute path here.
bool IsAbsoluteName(const std::wstring& name) {
  return (name.size() >= 2 && name[1] == L':') || (!name.empty() && name[0] == L'/');
}

// Stores a heap copy of the record, so the pointers handed out by the GetConfig methods stay valid
// while the map grows, until FreeAllConfig. A null name, or a name already present, returns FALSE
// and keeps the first record.
template <class Map, class Rec>
BOOL AddRecord(Map& map, LPCWSTR pszName, const Rec& rec) {
  if (!pszName) return FALSE;
  if (map.count(pszName)) return FALSE;
  map.emplace(pszName, std::make_unique<Rec>(rec));
  return TRUE;
}

// Face names chosen once per process from the Windows version.
struct Faces {
  const wchar_t* primary;
  const wchar_t* secondary;
};
// Built on the first call. A major version below 6, or a failed GetVersionExW (which gives 0),
// selects the first pair, and anything newer selects the second, where both members are the same
// face.
const Faces& FaceNames() {
  static Faces f = [] {
    OSVERSIONINFOW vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
    DWORD major = GetVersionExW(&vi) ? vi.dwMajorVersion : 0;
    if (major < 6) return Faces{L"宋体", L"Tahoma"};
    return Faces{L"微软雅黑", L"微软雅黑"};
  }();
  return f;
}

}  // namespace

// Creates the manager on the first call. The returned pointer stays valid until
// DestroyInstanceForTesting.
CSkinMgr* CSkinMgr::GetInstance() {
  auto& h = Holder();
  if (!h) h.reset(new CSkinMgr());
  return h.get();
}

void CSkinMgr::DestroyInstanceForTesting() { Holder().reset(); }

// Caches go first, so pictures and fonts are released while GDI+ still runs; GDI+, the core object
// and COM follow. The core object is released only while D2D is on, and Init turns that switch off
// whenever creating the object failed, in which case the pointer is null.
CSkinMgr::~CSkinMgr() {
  FreeAllConfig();
  m_mapImageNodes.clear();
  m_mapImages.clear();
  for (auto& kv : m_mapFonts)
    if (kv.second.font) DeleteObject(kv.second.font);
  m_mapFonts.clear();
  m_pResPack.reset();
  if (m_gdipToken) gdip::Shutdown(m_gdipToken);
  if (m_bEnableD2D && m_pCoreObject) m_pCoreObject->Release();
  m_pCoreObject = nullptr;
  CDPIHelper::GetInstance()->FreeDpiLibrary();
  if (m_bComInitialized) CoUninitialize();
}

// Returns a directory that always ends in '/'. It is the override when set, else the running
// module's path cut at its last '/': "/opt/app/prog" gives "/opt/app/", and a path without any '/'
// gives just "/".
std::wstring CSkinMgr::ExeDir() const {
  std::wstring dir = m_strExeDirOverride;
  if (dir.empty()) {
    WCHAR path[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    dir.assign(path, n);
    size_t slash = dir.find_last_of(L'/');
    dir = slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash);
  }
  if (dir.empty() || dir.back() != L'/') dir += L'/';
  return dir;
}

std::wstring CSkinMgr::GetImagesDirectory() const { return ExeDir() + L"images"; }

// Relative names are appended to the image base directory with no separator added, so that
// directory must end in one.
std::wstring CSkinMgr::ResolvePath(const std::wstring& name) const {
  if (IsAbsoluteName(name)) return name;
  return m_strImageBaseDir + name;
}

// Each call resets the scheme colour to off and black. GDI+ starts only once because the token
// guards it. With D2D on, a failing core load returns FALSE before the SVG library is tried.
// Otherwise the result is that of InitGFSVGInterface, so Init also reports FALSE when GF.dll or
// its CreateBitmapFromSvg export is missing.
BOOL CSkinMgr::Init() {
  m_bComInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  if (!m_gdipToken) gdip::Startup(&m_gdipToken);
  m_nSchemeR = m_nSchemeG = m_nSchemeB = 0;
  m_bSchemeEnabled = FALSE;
  if (m_bEnableD2D) {
    CDrawRenderD2D* pRender = CDrawRenderD2D::GetInstance();
    pRender->Init();
    m_pD2DDevice = pRender->GetDevice();
    std::wstring path = ExeDir() + L"ZeviRureCore.dll";
    if (FAILED(
            CreateObjectFromDllFile(path.c_str(), IID_ZeviRureCoreObject, reinterpret_cast<void**>(&m_pCoreObject)))) {
      SKIN_LOG(L"zevirure::CSkinMgr::Init", L"CSkinMgr::Init(), load dll failed");
      // Without its core Direct2D cannot paint: the switch goes off so every
      // window picks a GDI renderer instead of the one that draws nothing.
      m_bEnableD2D = FALSE;
      m_pD2DDevice = nullptr;
      return FALSE;
    }
    // The core's own initialisation is an operation of the outside component,
    // whose interface this system does not define.
  }
  return InitGFSVGInterface();
}

// Reuses GF.dll if the process already has it, else loads it from the executable's directory. The
// error code is read right after the load, before the logging in between could change it. After
// any failure m_pfnCreateBitmapFromSvg is null, and LoadImageObject checks that before taking the
// SVG route.
BOOL CSkinMgr::InitGFSVGInterface() {
  const wchar_t* kFunc = L"zevirure::CSkinMgr::InitGFSVGInterface";
  SKIN_LOG(kFunc, L"Load GF.dll");
  std::wstring path = ExeDir() + L"GF.dll";
  SKIN_LOG(kFunc, L"Load GF.dll dll path=%s", path.c_str());
  HMODULE h = GetModuleHandleW(path.c_str());
  if (!h) h = LoadLibrarySearch(path.c_str());
  DWORD dwErr = h ? 0 : GetLastError();
  SKIN_LOG(kFunc, L"Load GF.dll hInst=%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  if (!h) {
    SKIN_LOG(kFunc, L"InitGFSVGInterface Load GF.dll dwErrorCode=%d", static_cast<int>(dwErr));
    m_pfnCreateBitmapFromSvg = nullptr;
    return FALSE;
  }
  m_pfnCreateBitmapFromSvg = P2WFromFarProc<PFN_CreateBitmapFromSvg>(GetProcAddress(h, "CreateBitmapFromSvg"));
  return m_pfnCreateBitmapFromSvg != nullptr;
}

// A name that holds '/' is loaded as given; any other name is tried only under the executable
// directory. That directory list is static and filled on the first call, so a later change to the
// override is not seen here.
HMODULE CSkinMgr::LoadLibrarySearch(LPCWSTR pszName) {
  std::wstring name = pszName ? pszName : L"";
  if (name.find(L'/') != std::wstring::npos) return CoLoadLibrary(name.data(), TRUE);
  // This platform has no system or Windows directory for the suite's
  // libraries: the executable's directory is the only place searched.
  static const std::wstring s_dirs[] = {ExeDir()};
  for (const std::wstring& dir : s_dirs) {
    std::wstring full = dir + name;
    if (HMODULE h = CoLoadLibrary(full.data(), TRUE)) return h;
  }
  return nullptr;
}

// Reuses a loaded module before loading one. It then asks the module's DllGetClassObject for a
// class factory of the fixed core class id and creates the requested interface from that factory,
// releasing the factory afterwards. A null out pointer gives E_POINTER, a missing module or export
// gives CO_E_DLLNOTFOUND, and a successful call that yields no factory gives E_FAIL.
HRESULT CSkinMgr::CreateObjectFromDllFile(LPCWSTR pszDllPath, REFIID riid, void** ppv) {
  const wchar_t* kFunc = L"zevirure::CSkinMgr::CreateObjectFromDllFile";
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HMODULE h = pszDllPath ? GetModuleHandleW(pszDllPath) : nullptr;
  if (!h && pszDllPath) h = LoadLibrarySearch(pszDllPath);
  DWORD dwErr = h ? 0 : GetLastError();
  SKIN_LOG(kFunc, L"CreateObjectFromDllFile hInst=%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  if (!h) SKIN_LOG(kFunc, L"CreateObjectFromDllFile LoadLibraryFailed dwErrorCode=%d", static_cast<int>(dwErr));
  auto pfn = h ? P2WFromFarProc<LPFNGETCLASSOBJECT>(GetProcAddress(h, "DllGetClassObject")) : nullptr;
  if (!pfn) return CO_E_DLLNOTFOUND;
  IClassFactory* pFactory = nullptr;
  HRESULT hr = pfn(CLSID_ZeviRureCore, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
  if (FAILED(hr) || !pFactory) return FAILED(hr) ? hr : E_FAIL;
  hr = pFactory->CreateInstance(nullptr, riid, ppv);
  pFactory->Release();
  return hr;
}

// ---- records ----------------------------------------------------------------------------

BOOL CSkinMgr::AddConfigText(LPCWSTR n, const TextConfig& r) { return AddRecord(m_mapText, n, r); }
BOOL CSkinMgr::AddConfigButton(LPCWSTR n, const ButtonConfig& r) { return AddRecord(m_mapButton, n, r); }
BOOL CSkinMgr::AddConfigEdit(LPCWSTR n, const EditConfig& r) { return AddRecord(m_mapEdit, n, r); }
BOOL CSkinMgr::AddConfigMenu(LPCWSTR n, const MenuConfig& r) { return AddRecord(m_mapMenu, n, r); }
BOOL CSkinMgr::AddConfigWindow(LPCWSTR n, const WindowConfig& r) { return AddRecord(m_mapWindow, n, r); }

// A null or empty name falls back to the default record "static". A miss is logged and returns
// null.
TextConfig* CSkinMgr::GetConfigText(LPCWSTR pszName) {
  LPCWSTR name = (pszName && *pszName) ? pszName : L"static";
  TextConfig* config = FindConfig(m_mapText, name);
  if (!config) SKIN_LOG(L"zevirure::CSkinMgr::GetConfigText", L"GetConfigText error, pConfigName=%s", name);
  return config;
}

// A null or empty name falls back to the default record "button". A miss is logged and returns
// null.
ButtonConfig* CSkinMgr::GetConfigButton(LPCWSTR pszName) {
  LPCWSTR name = (pszName && *pszName) ? pszName : L"button";
  ButtonConfig* config = FindConfig(m_mapButton, name);
  if (!config) SKIN_LOG(L"zevirure::CSkinMgr::GetConfigButton", L"GetConfigButton error, pConfigName=%s", name);
  return config;
}

// Every call looks up the single record "scanEdit".
EditConfig* CSkinMgr::GetConfigEdit(LPCWSTR) {
  LPCWSTR name = L"scanEdit";
  EditConfig* config = FindConfig(m_mapEdit, name);
  if (!config) SKIN_LOG(L"zevirure::CSkinMgr::GetConfigEdit", L"GetConfigEdit error, pConfigName=%s", name);
  return config;
}

MenuConfig* CSkinMgr::GetConfigMenu() {
  LPCWSTR name = L"menu";
  MenuConfig* config = FindConfig(m_mapMenu, name);
  if (!config) SKIN_LOG(L"zevirure::CSkinMgr::GetConfigMenu", L"GetConfigMenu error, pConfigName=%s", name);
  return config;
}

// Looks up the fixed record "vAd window". A miss is logged and returns null.
WindowConfig* CSkinMgr::GetConfigWindow() {
  LPCWSTR name = L"vAd window";
  WindowConfig* config = FindConfig(m_mapWindow, name);
  if (!config) SKIN_LOG(L"zevirure::CSkinMgr::GetConfigWindow", L"GetConfigWindow error, pConfigName=%s", name);
  return config;
}

// Destroys every record, so any pointer obtained from the GetConfig methods is invalid afterwards.
void CSkinMgr::FreeAllConfig() {
  m_mapButton.clear();
  m_mapEdit.clear();
  m_mapMenu.clear();
  m_mapWindow.clear();
  m_mapText.clear();
}

// ---- fonts ---------------------------------------------------------------------------------

BOOL CSkinMgr::AddFont(LPCWSTR pszName, int nFaceSelector, int nSize, BOOL bBold) {
  // The size is DPI-scaled once, here when the entry is added, and not when the handle is made.
  // Null or duplicate names are refused, and the first entry is kept.
  if (!pszName || m_mapFonts.count(pszName)) return FALSE;
  FontEntry e;
  e.faceSelector = nFaceSelector;
  e.size = CDPIHelper::GetInstance()->ScaleValue(nSize);
  e.bold = bBold;
  m_mapFonts.emplace(pszName, e);
  return TRUE;
}

HFONT CSkinMgr::GetFont(LPCWSTR pszName) {
  if (!pszName) return nullptr;
  auto it = m_mapFonts.find(pszName);
  if (it == m_mapFonts.end()) return nullptr;
  FontEntry& e = it->second;
  // The handle is created on the first request and cached in the entry, and the destructor deletes
  // it. The negative height asks for that character height in pixels. A face selector of 0 takes
  // the primary face and any other value the secondary one.
  if (!e.font) {
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    const Faces& faces = FaceNames();
    wcsncpy(lf.lfFaceName, e.faceSelector ? faces.secondary : faces.primary, LF_FACESIZE - 1);
    lf.lfHeight = -e.size;
    lf.lfWeight = e.bold ? 600 : 400;
    lf.lfUnderline = static_cast<BYTE>(e.underline);
    e.font = CreateFontIndirectW(&lf);
  }
  return e.font;
}

// ---- images --------------------------------------------------------------------------------

std::wstring CSkinMgr::GetScaledImageName(const std::wstring& name, int nScale) {
  size_t slash = name.find_last_of(L'/');
  size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) dot = name.size();
  return name.substr(0, dot) + L"@" + std::to_wstring(nScale) + name.substr(dot);
}

namespace {

// The 100 % picture stretched (with interpolation) to the scale, each of its
// nCols cells to the scaled cell width so that cell borders stay on pixels.
std::unique_ptr<CSkinImage> StretchToScale(std::unique_ptr<gdip::Picture> pic, int nCols) {
  // Cells are scaled one at a time. A 90-pixel strip of 3 cells has cellW 30, and if ScaleValue
  // maps 30 to 45 the result is 135 wide, with cell c drawn 45 wide from source column c*30. A
  // scaled size of zero or less keeps the unscaled picture, and a failed DIB gives null.
  CDPIHelper* dpi = CDPIHelper::GetInstance();
  int cellW = pic->Width() / nCols;
  int w = dpi->ScaleValue(cellW) * nCols;
  int h = dpi->ScaleValue(pic->Height());
  if (w <= 0 || h <= 0) return std::make_unique<CSkinImage>(std::move(pic), 1, nCols);
  void* pBits = nullptr;
  HBITMAP hbm = CreateTopDownDib(w, h, &pBits);
  if (!hbm) return nullptr;
  HDC hdc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(hdc, hbm);
  {
    // The painter is scoped so that it is destroyed before the bitmap is selected out and the DC
    // deleted.
    gdip::Painter painter(hdc);
    for (int c = 0; c < nCols; ++c)
      painter.DrawImage(*pic, c * (w / nCols), 0, w / nCols, h, c * cellW, 0, cellW, pic->Height());
  }
  SelectObject(hdc, old);
  DeleteDC(hdc);
  return std::make_unique<CSkinImage>(hbm, 1, nCols);
}

}  // namespace

// File mode resolves the name against the base directory. Pack mode reads the bytes from the
// resource pack and needs one to be open. Any other mode, or a missing entry, gives null.
std::unique_ptr<gdip::Picture> CSkinMgr::LoadPicture(const std::wstring& name, int nMode) {
  if (nMode == RES_MODE_FILE) return gdip::Picture::FromFile(ResolvePath(name).c_str());
  if (nMode != RES_MODE_PACK || !m_pResPack) return nullptr;
  DWORD size = 0;
  const BYTE* data = m_pResPack->GetFileData(name.c_str(), &size);
  return data ? gdip::Picture::FromMemory(data, size) : nullptr;
}

// Pictures at a scale other than 100 %: the rendering made for that scale
// ("name@150.png" beside "name.png") when it exists, else the 100 % picture
// stretched.
std::unique_ptr<CSkinImage> CSkinMgr::LoadScaledPicture(const std::wstring& name, int nCols, int nMode) {
  int scale = CDPIHelper::GetInstance()->GetScale();
  if (scale != 100) {
    if (auto pic = LoadPicture(GetScaledImageName(name, scale), nMode))
      return std::make_unique<CSkinImage>(std::move(pic), 1, nCols);
  }
  auto pic = LoadPicture(name, nMode);
  if (!pic) return nullptr;
  if (scale != 100) return StretchToScale(std::move(pic), nCols);
  return std::make_unique<CSkinImage>(std::move(pic), 1, nCols);
}

// Absolute names always load from disk, whatever the resource mode. An nFrames below 1 counts as
// one column. *pbVector reports whether the name contains ".svg", not whether the SVG route below
// was taken.
std::unique_ptr<CSkinImage> CSkinMgr::LoadImageObject(const std::wstring& name, int nFrames, BOOL* pbVector) {
  int cols = nFrames > 0 ? nFrames : 1;
  int mode = IsAbsoluteName(name) ? RES_MODE_FILE : m_nResMode;
  if (pbVector) *pbVector = name.find(L".svg") != std::wstring::npos;
  switch (mode) {
    case RES_MODE_FILE:
      return LoadScaledPicture(name, cols, RES_MODE_FILE);
    case RES_MODE_MODULE:
      // This platform has no module resources: the id is asked for and nothing
      // is found.
      if (m_pfnResIdTranslator) m_pfnResIdTranslator(name.c_str());
      return nullptr;
    case RES_MODE_PACK: {
      // The SVG sibling replaces the last extension, so "icons/close.png" is looked for as
      // "icons/close.svg". It may exist on disk or in the pack, but its bytes are read only from
      // the pack. The rasteriser gets the DPI scale as a factor (150 becomes 1.5) plus the column
      // count. A null result, or no SVG, falls through to the raster picture.
      size_t dot = name.find_last_of(L'.');
      std::wstring svgName = (dot == std::wstring::npos ? name : name.substr(0, dot)) + L".svg";
      bool svgExists = GetFileAttributesW(ResolvePath(svgName).c_str()) != INVALID_FILE_ATTRIBUTES ||
                       (m_pResPack && m_pResPack->IsFileExist(svgName.c_str()));
      if (svgExists && m_pResPack && m_pfnCreateBitmapFromSvg) {
        DWORD size = 0;
        const BYTE* data = m_pResPack->GetFileData(svgName.c_str(), &size);
        if (data) {
          double scale = CDPIHelper::GetInstance()->GetScale() / 100.0;
          HBITMAP hbm = m_pfnCreateBitmapFromSvg(data, size, scale, cols);
          if (hbm) return std::make_unique<CSkinImage>(hbm, 1, cols);
        }
      }
      return LoadScaledPicture(name, cols, RES_MODE_PACK);
    }
    default:
      return nullptr;
  }
}

// Looks names up case-insensitively. A name that cannot be loaded is cached as an empty image, so
// the load is not retried and the caller never gets null. *pCreated is set to 1 only when a new
// entry is made and is left untouched on a cache hit.
CSkinImage* CSkinMgr::GetImage(LPCWSTR pszName, int* pCreated) {
  std::wstring key = Lower(pszName);
  auto it = m_mapImages.find(key);
  if (it != m_mapImages.end()) return it->second.get();
  if (pCreated) *pCreated = 1;
  auto img = LoadImageObject(pszName ? pszName : L"", 1, nullptr);
  if (!img) img = std::make_unique<CSkinImage>();
  CSkinImage* p = img.get();
  m_mapImages.emplace(key, std::move(img));
  return p;
}

// Unlike GetImage, a failed load caches nothing and returns null. The cache key ignores nFrames,
// so the frame count of the first successful load of a name holds for later calls with that name.
CImageNode* CSkinMgr::LoadImage(LPCWSTR pszName, int nFrames) {
  if (!pszName || !*pszName) return nullptr;
  std::wstring key = Lower(pszName);
  auto it = m_mapImageNodes.find(key);
  if (it != m_mapImageNodes.end()) return it->second.get();
  BOOL bVector = FALSE;
  auto img = LoadImageObject(pszName, nFrames, &bVector);
  if (!img) return nullptr;
  // release() hands the raw image to the node, and the unique_ptr no longer deletes it.
  auto node = std::make_unique<CImageNode>(img.release(), nFrames);
  node->SetVector(bVector);
  CImageNode* p = node.get();
  m_mapImageNodes.emplace(key, std::move(node));
  return p;
}

}  // namespace zevirure
