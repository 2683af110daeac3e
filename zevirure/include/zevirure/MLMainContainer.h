// The root container of a CVMenu: lays its items out, paints the background,
// keeps the highlighted item and the mnemonic table, handles the menu's keys
// and turns an item's WM_COMMAND into "hide, then deliver". UI thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zevirure/VContainer.h"

namespace zevirure {

class CVMenu;
class CVMenuItem;

class CMLMainContainer : public CVContainer {
 public:
  explicit CMLMainContainer(CVMenu* pMenu);
  ~CMLMainContainer() override = default;

  CVMenu* GetMenu() const { return m_pMenu; }
  CVMenuItem* GetHighlighted() const { return m_pHighlighted; }
  // Highlights the item (null clears) and repaints the two items concerned.
  void SetHighlighted(CVMenuItem* pItem);
  // Hides the submenus of every item except pExcept.
  void HideSubMenus(CVMenuItem* pExcept = nullptr);
  void AddMnemonic(wchar_t chLetter, LPCWSTR pszItemText);
  CVMenuItem* ItemAt(int nIndex) const;
  int ItemCount() const { return m_nChildCount; }
  // Places the items and sizes the container; returns the size in pixels.
  SIZE Layout();
  // Opens the item's submenu beside it and highlights the submenu's first item.
  void OpenSubMenu(CVMenuItem* pItem, BOOL bHighlightFirst);
  // Removes every item and clears the highlight.
  void ClearAllChild();

  // CVWndBase:
  void OnKeyDown(UINT nVirtKey, LPARAM lParam) override;
  void OnDraw(CCanvas* pCanvas, const RECT* pClip) override;
  LRESULT SendNotify(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  CVMenuItem* NextSelectable(CVMenuItem* pFrom, int nStep) const;
  int IndexOf(CVMenuItem* pItem) const;

  std::map<wchar_t, std::vector<std::wstring>> m_mapMnemonics;
  CVMenu* m_pMenu;
  CVMenuItem* m_pHighlighted = nullptr;
  int m_nPaintOffsetX = 0;
  int m_nPaintOffsetY = 0;
};

}  // namespace zevirure
