// One row of a CVMenu: a command, a separator, or the opener of a submenu.
// The control id is the row's index; the command id is separate. Checked is
// flag 0x40, disabled is the enabled flag cleared. UI thread only.
#pragma once

#include "zevirure/VContainer.h"

namespace zevirure {

class CImageNode;
class CMLMainContainer;
class CVMenu;

class CVMenuItem : public CVContainer {
 public:
  explicit CVMenuItem(UINT nCommandId);
  // Deletes the submenu and an owned icon.
  ~CVMenuItem() override;

  UINT GetCommandId() const { return m_nCommandId; }
  BOOL IsSeparator() const { return m_bSeparator; }
  void SetSeparator(BOOL b) { m_bSeparator = b; }
  void SetRadio(BOOL b) { m_bRadio = b; }
  BOOL IsHighlighted() const { return m_bHighlighted; }
  void SetHighlightedFlag(BOOL b) { m_bHighlighted = b; }
  BOOL IsHover() const { return m_bHover; }
  CVMenu* GetSubMenu() const { return m_pSubMenu; }
  // Takes ownership of the submenu (a previous one is deleted).
  void SetSubMenu(CVMenu* pSubMenu);
  void SetSubMenuOwner(CVWndBase* pOwner) { m_pSubMenuOwner = pOwner; }
  CVWndBase* GetSubMenuOwner() const { return m_pSubMenuOwner; }
  void SetIcon(CImageNode* pIcon, BOOL bOwn);
  void SetSavedRect(const RECT& rc) { m_rcSaved = rc; }
  // Places the row (window pixels) without notifications; the menu lays its rows out itself.
  void SetItemRect(const RECT& rc) { m_rc = rc; }
  // Hides the submenu (and its own open submenus).
  void HideSubMenu();
  // Sends the command up to the menu root, which hides the menu and delivers it.
  void Execute();
  // Opens the submenu beside this item inside the work area.
  void OpenSubMenu();

  // CVWndBase:
  void OnMouseEnter() override;
  void OnMouseLeave() override;
  int OnMouseUp() override;
  void OnDraw(CCanvas* pCanvas, const RECT* pClip) override;

 private:
  CMLMainContainer* Root() const;

  UINT m_nCommandId;
  CVMenu* m_pSubMenu = nullptr;
  CVWndBase* m_pSubMenuOwner = nullptr;
  RECT m_rcSaved{0, 0, 0, 0};
  BOOL m_bHover = FALSE;
  BOOL m_bHighlighted = FALSE;
  BOOL m_bSeparator = FALSE;
  BOOL m_bRadio = FALSE;
  CImageNode* m_pIcon = nullptr;
  BOOL m_bOwnsIcon = FALSE;
};

}  // namespace zevirure
