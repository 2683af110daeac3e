// Tooltips for window tests: the tip window and a tool of its owner.
#pragma once

#include <string>

#include "windows.h"

namespace p2wtest {

// A tooltip of owner's, shown always and its text taken as it is; made at
// the default place (0,0 640x480) as the controls make theirs.
inline HWND CreateTooltip(HWND owner) {
  INITCOMMONCONTROLSEX icc = {sizeof(icc), 0xFF};
  if (!InitCommonControlsEx(&icc)) return nullptr;
  return CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr, nullptr);
}

// Tool 1 of owner over rect (client coordinates), watched by subclassing,
// showing text; text must live as long as the tool's record is used.
inline TTTOOLINFOW SubclassTool(HWND owner, RECT rect, std::wstring& text) {
  TTTOOLINFOW ti = {};
  ti.cbSize = sizeof(ti);
  ti.uFlags = TTF_SUBCLASS;
  ti.hwnd = owner;
  ti.uId = 1;
  ti.rect = rect;
  ti.lpszText = text.data();
  return ti;
}

}  // namespace p2wtest
