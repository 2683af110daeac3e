// The process-wide store of the skin: named style records, fonts, images and
// image nodes, and the outside SVG rasteriser. Created on first use, lives
// until the process ends. UI thread only, no locking.
//
// Records and images are owned by the manager; pointers returned by the
// look-ups stay valid until FreeAllConfig (records) or destruction.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "win/com.h"
#include "win/gdi.h"
#include "zevirure/ResPackFile.h"
#include "zevirure/SkinImage.h"

namespace zevirure {

struct TextConfig {
  DWORD normalColor = 0;
  DWORD hoverColor = 0;
  DWORD disabledColor = 0;
  std::wstring fontName;
};

struct ButtonConfig {
  TextConfig* text = nullptr;
  std::wstring imageName;
  int imageFrames = 0;
  int handCursor = 1;
  int pressShift = 0;
  int reserved = 0;
  int stretchMargins = 1;
  RECT margins{3, 3, 3, 3};
};

struct EditConfig {
  TextConfig* text = nullptr;
  std::wstring frameImageName;
  std::wstring fieldImageName;
  RECT margins{0, 0, 0, 0};
};

struct MenuConfig {
  TextConfig* text = nullptr;
  std::wstring backgroundImage;
  RECT backgroundMargins{0, 0, 0, 0};
  RECT frameInset{0, 0, 0, 0};
  std::wstring hoverImage;
  std::wstring separatorImage;
  std::wstring bandImage;
  std::wstring checkImage;
  std::wstring radioImage;
  std::wstring arrowImage;
  int itemHeight = 0;
  int separatorHeight = 0;
  int textLeft = 0;
  SIZE iconSize{0, 0};
  SIZE arrowSize{0, 0};
  int iconLeft = 0;
  int arrowRight = 0;
  int textRight = 0;
  int bandWidth = 0;
  int bandOffset = 0;
  int hoverInset = 0;
};

struct WindowConfig {
  std::wstring titleFont;
  DWORD activeTitleColor = 0;
  DWORD inactiveTitleColor = 0;
  std::wstring background;
  RECT backgroundMargins{0, 0, 0, 0};
  RECT border{0, 0, 0, 0};
  RECT captionMargins{0, 0, 0, 0};
  std::wstring icon;
  POINT iconOffset{0, 0};
  int buttonsRight = 0;
  int buttonsTop = 0;
  int iconGap = 0;
  int hideCaption = 0;
  std::wstring closeImage;
  std::wstring minimizeImage;
  std::wstring maximizeImage;
  std::wstring restoreImage;
  int topBandHeight = 0;
  std::wstring extra;
  RECT topBandMargins{0, 0, 0, 0};
  int closeFrames = 0;
};

// Resource modes.
enum : int { RES_MODE_FILE = 0, RES_MODE_MODULE = 1, RES_MODE_PACK = 2 };

typedef UINT (*PFN_ResIdTranslator)(LPCWSTR pszName);
// "CreateBitmapFromSvg" of GF.dll.
typedef HBITMAP (*PFN_CreateBitmapFromSvg)(const BYTE* pData, DWORD dwSize, double dScale, int nFrames);

class CSkinMgr {
 public:
  static CSkinMgr* GetInstance();
  ~CSkinMgr();

  BOOL Init();
  BOOL InitGFSVGInterface();
  HRESULT CreateObjectFromDllFile(LPCWSTR pszDllPath, REFIID riid, void** ppv);

  // Settings made by the application before the first window.
  void SetResourceMode(int nMode) { m_nResMode = nMode; }
  int GetResourceMode() const { return m_nResMode; }
  void SetImageBaseDir(LPCWSTR pszDir) { m_strImageBaseDir = pszDir ? pszDir : L""; }
  const std::wstring& GetImageBaseDir() const { return m_strImageBaseDir; }
  // Takes ownership of the pack (null: none).
  void SetResPack(CResPackFile* pPack) { m_pResPack.reset(pPack); }
  CResPackFile* GetResPack() const { return m_pResPack.get(); }
  void SetResIdTranslator(PFN_ResIdTranslator pfn) { m_pfnResIdTranslator = pfn; }
  BOOL GetEnableD2D() const { return m_bEnableD2D; }
  void SetEnableD2D(BOOL b) { m_bEnableD2D = b; }
  PFN_CreateBitmapFromSvg GetSvgRenderer() const { return m_pfnCreateBitmapFromSvg; }

  // The colour scheme window-shape pictures are recoloured with (channels
  // 0..255; see SkinRegion.h). Init clears it.
  void SetColorScheme(int r, int g, int b) {
    m_nSchemeR = r;
    m_nSchemeG = g;
    m_nSchemeB = b;
    m_bSchemeEnabled = TRUE;
  }
  // FALSE (and nothing written) when no scheme is set.
  BOOL GetColorScheme(int* r, int* g, int* b) const {
    if (!m_bSchemeEnabled) return FALSE;
    *r = m_nSchemeR;
    *g = m_nSchemeG;
    *b = m_nSchemeB;
    return TRUE;
  }

  // The executable's directory followed by "images" (no trailing separator).
  std::wstring GetImagesDirectory() const;

  // Records: adding keeps the first record of a name.
  BOOL AddConfigText(LPCWSTR pszName, const TextConfig& rec);
  BOOL AddConfigButton(LPCWSTR pszName, const ButtonConfig& rec);
  BOOL AddConfigEdit(LPCWSTR pszName, const EditConfig& rec);
  BOOL AddConfigMenu(LPCWSTR pszName, const MenuConfig& rec);
  BOOL AddConfigWindow(LPCWSTR pszName, const WindowConfig& rec);
  TextConfig* GetConfigText(LPCWSTR pszName);               // empty or null: "static"
  ButtonConfig* GetConfigButton(LPCWSTR pszName);           // empty or null: "button"
  EditConfig* GetConfigEdit(LPCWSTR pszIgnored = nullptr);  // always "scanEdit"
  MenuConfig* GetConfigMenu();                              // always "menu"
  WindowConfig* GetConfigWindow();                          // always "vAd window"
  void FreeAllConfig();

  // Fonts: the size is scaled with the DPI helper when the entry is added.
  BOOL AddFont(LPCWSTR pszName, int nFaceSelector, int nSize, BOOL bBold);
  HFONT GetFont(LPCWSTR pszName);

  // Images, cached by lower-cased name. GetImage never returns null (an empty
  // image when loading fails); LoadImage returns null when nothing loads.
  CSkinImage* GetImage(LPCWSTR pszName, int* pCreated);
  CImageNode* LoadImage(LPCWSTR pszName, int nFrames);

  // The name of a picture's rendering for a scale: "dir/name.png" at 150 is
  // "dir/name@150.png".
  static std::wstring GetScaledImageName(const std::wstring& name, int nScale);

  // Tests only: a fresh manager, and another directory standing for the executable's.
  static void DestroyInstanceForTesting();
  void SetExeDirForTesting(LPCWSTR pszDir) { m_strExeDirOverride = pszDir ? pszDir : L""; }
  BOOL IsComInitializedForTesting() const { return m_bComInitialized; }

 private:
  CSkinMgr() = default;
  struct FontEntry {
    int faceSelector = 0;
    int size = 0;
    BOOL bold = FALSE;
    BOOL underline = FALSE;
    HFONT font = nullptr;
  };

  std::wstring ExeDir() const;  // with a trailing separator
  std::wstring ResolvePath(const std::wstring& name) const;
  HMODULE LoadLibrarySearch(LPCWSTR pszName);
  std::unique_ptr<CSkinImage> LoadImageObject(const std::wstring& name, int nFrames, BOOL* pbVector);
  std::unique_ptr<gdip::Picture> LoadPicture(const std::wstring& name, int nMode);
  std::unique_ptr<CSkinImage> LoadScaledPicture(const std::wstring& name, int nCols, int nMode);

  int m_nSchemeR = 0, m_nSchemeG = 0, m_nSchemeB = 0;
  BOOL m_bSchemeEnabled = FALSE;
  ULONG_PTR m_gdipToken = 0;
  std::wstring m_strImageBaseDir;
  int m_nResMode = RES_MODE_FILE;
  std::unique_ptr<CResPackFile> m_pResPack;
  BOOL m_bEnableD2D = FALSE;
  void* m_pD2DDevice = nullptr;
  IUnknown* m_pCoreObject = nullptr;
  PFN_ResIdTranslator m_pfnResIdTranslator = nullptr;
  PFN_CreateBitmapFromSvg m_pfnCreateBitmapFromSvg = nullptr;
  BOOL m_bComInitialized = FALSE;
  std::map<std::wstring, std::unique_ptr<CSkinImage>> m_mapImages;
  std::map<std::wstring, std::unique_ptr<CImageNode>> m_mapImageNodes;
  std::map<std::wstring, std::unique_ptr<TextConfig>> m_mapText;
  std::map<std::wstring, std::unique_ptr<ButtonConfig>> m_mapButton;
  std::map<std::wstring, std::unique_ptr<EditConfig>> m_mapEdit;
  std::map<std::wstring, std::unique_ptr<MenuConfig>> m_mapMenu;
  std::map<std::wstring, std::unique_ptr<WindowConfig>> m_mapWindow;
  std::map<std::wstring, FontEntry> m_mapFonts;
  std::wstring m_strExeDirOverride;
};

}  // namespace zevirure
