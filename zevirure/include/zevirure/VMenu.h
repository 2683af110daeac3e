// The skinned popup menu: items in a CMLMainContainer root, drawn from the
// "menu" skin record, driven by mouse and keyboard (arrows, Enter, Esc and
// mnemonic letters, which reach the never-active popup through the popup
// hook). A chosen command is delivered to the owner control as WM_COMMAND
// (command id, 0) after the menu has hidden itself.
//
// The owner must outlive the menu or be cleared with ClearOwner. Submenus are
// owned by their items. UI thread only.
#pragma once

#include "zevirure/FloatWndMenu.h"

namespace zevirure {

class CImageNode;
class CMLMainContainer;
class CVMenuItem;

class CVMenu : public CFloatWndMenu {
 public:
  CVMenu();
  ~CVMenu() override;

  // Colours, font, images and lengths (scaled) from the "menu" record; FALSE
  // when the record is missing (the defaults stay).
  BOOL LoadConfig();

  // MF_SEPARATOR, MF_GRAYED and MF_CHECKED are honoured. Needs the window.
  CVMenuItem* AppendMenu(UINT uFlags, UINT nCommandId, LPCWSTR pszText);
  // Registers the item with this text for the upper-case letter.
  void AddMnemonic(wchar_t chLetter, LPCWSTR pszItemText);
  // Attaches a submenu (owned by the item from now on).
  void SetSubMenu(CVMenuItem* pItem, CVMenu* pSubMenu);

  // Lays the items out and shows the menu with its item area's top-left at
  // the screen point, kept inside the work area.
  void PopupAt(int x, int y);
  // The desktop work area (screen coordinates).
  static RECT GetWorkArea();

  void SetOwner(CVWndBase* pOwner) { m_pOwner = pOwner; }
  CVWndBase* GetOwner() const { return m_pOwner; }
  virtual void ClearOwner() { m_pOwner = nullptr; }  // 18
  CMLMainContainer* GetMenuRoot() const;
  // The menu this one was opened from as a submenu (null for a top menu).
  CVMenu* GetParentMenu() const { return m_pParentMenu; }
  void SetParentMenu(CVMenu* p) { m_pParentMenu = p; }

  // CFloatWndMenu:
  int Popup(int x, int y, int cx, int cy) override;
  BOOL Hide() override;
  BOOL WantsKey(UINT message, WPARAM key, LPARAM lParam) override;
  BOOL IsPointerOutside() override;

  // Skin values, public for the root and the items that paint with them.
  CImageNode* m_pBackground = nullptr;
  RECT m_rcBackgroundMargins{0, 0, 0, 0};
  RECT m_rcFrameInset{0, 0, 0, 0};
  CImageNode* m_pHoverImage = nullptr;
  CImageNode* m_pSeparatorImage = nullptr;
  CImageNode* m_pBandImage = nullptr;
  CImageNode* m_pCheckImage = nullptr;
  CImageNode* m_pRadioImage = nullptr;
  CImageNode* m_pArrowImage = nullptr;
  int m_nMinWidth = -1;
  DWORD m_dwNormalColor = 0xFF000000;
  DWORD m_dwDisabledColor = 0xFFB9B9B9;
  DWORD m_dwHoverColor = 0;
  HFONT m_hFont = nullptr;
  int m_nItemHeight = 22;
  int m_nSeparatorHeight = 2;
  int m_nIconLeft = 0;
  int m_nBandOffset = 0;
  int m_nBandWidth = 0;
  int m_nArrowRight = 0;
  SIZE m_szIcon{0, 0};
  SIZE m_szArrow{0, 0};
  int m_nTextLeft = 0;
  int m_nTextRight = 0;
  int m_nHoverInset = 0;
  BOOL m_bOpenRight = TRUE;
  BOOL m_bImeOff = FALSE;

 protected:
  // CVirSkinWnd:
  CVContainer* CreateRootContainer() override;
  // BaseWND:
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

 private:
  CVWndBase* m_pOwner = nullptr;
  CVMenu* m_pParentMenu = nullptr;
  HIMC m_hSavedImc = nullptr;
};

}  // namespace zevirure
