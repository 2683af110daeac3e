// The press state machine shared by every button: hover and press bits, the
// tooltip on enter, and OnClick on a release over a button that has not moved
// since the press. UI thread only.
#pragma once

#include "zevirure/VWndBase.h"

namespace zevirure {

class CVButtonBase : public CVWndBase {
 public:
  CVButtonBase();

  // CVWndBase:
  ~CVButtonBase() override;
  void OnMouseEnter() override;
  void OnMouseLeave() override;
  int OnMouseDown() override;
  int OnMouseUp() override;
  void OnKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // Slot 34. May delete this control (nothing of it is touched afterwards).
  virtual void OnClick() {}

  // At most 127 characters are kept; empty: no tooltip.
  void SetToolTip(LPCWSTR pszText);
  LPCWSTR GetToolTip() const { return m_szToolTip; }

 protected:
  WCHAR m_szToolTip[128] = {0};
  int m_nPressLeft = 0;
  int m_nPressTop = 0;
};

}  // namespace zevirure
