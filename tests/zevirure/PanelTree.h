// A skinned main window with a control tree of the converter panel's size:
// the skin's background and caption, two chooser buttons and the convert
// button from the application's button records. Shared by the host tests, the
// x11 test program and the benchmarks.
#pragma once

#include <string>
#include <vector>

#include "zevirure/DpiHelper.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/VButton.h"
#include "zevirure/VirSkinMainContainer.h"
#include "zevirure/VirSkinMainWnd.h"

namespace p2wtest {

enum : UINT { kScanPdfId = 1001, kScanDirId = 1002, kTransferId = 1003 };

// The application's window record "vAd window", as the shell registers it
// (its title font "normal_font" must be added).
inline void AddAppWindowRecord(zevirure::CSkinMgr* mgr) {
  zevirure::WindowConfig w;
  w.titleFont = L"normal_font";
  w.activeTitleColor = w.inactiveTitleColor = 0xFF222222;
  w.background = L"p2wbg.png";
  w.backgroundMargins = RECT{2, 2, 2, 2};
  w.border = RECT{1, 1, 1, 1};
  w.captionMargins = RECT{0, 35, 0, 0};
  w.iconOffset = POINT{15, 9};
  w.iconGap = 4;
  w.closeImage = L"Close.png";
  mgr->AddConfigWindow(L"vAd window", w);
}

// The fonts, text and button records and the window record the panel uses,
// with images from imagesDir (ending in '/').
inline void RegisterPanelSkin(const std::wstring& imagesDir) {
  using namespace zevirure;
  CSkinMgr* mgr = CSkinMgr::GetInstance();
  mgr->SetResourceMode(RES_MODE_FILE);
  mgr->SetImageBaseDir(imagesDir.c_str());
  mgr->AddFont(L"normal_font", 0, 12, FALSE);
  mgr->AddFont(L"normal_font_11", 0, 10, FALSE);
  mgr->AddFont(L"normal_font_14", 0, 14, FALSE);
  mgr->AddConfigText(L"scan_bnt_text", TextConfig{0xFF000000, 0xFF2049EE, 0xFFB9B9B9, L"normal_font_11"});
  mgr->AddConfigText(L"transfer_text", TextConfig{0xFFFFFFFF, 0xFFFFFFFF, 0xFFB9B9B9, L"normal_font_14"});
  ButtonConfig scan;
  scan.text = mgr->GetConfigText(L"scan_bnt_text");
  scan.imageName = L"scanBtnBorder.png";
  scan.imageFrames = 4;
  scan.handCursor = 0;
  scan.pressShift = 1;
  mgr->AddConfigButton(L"scan_btn", scan);
  ButtonConfig transfer = scan;
  transfer.text = mgr->GetConfigText(L"transfer_text");
  transfer.imageName = L"transferBtnBorder.png";
  mgr->AddConfigButton(L"transfer_btn", transfer);
  AddAppWindowRecord(mgr);
}

class PanelContainer : public CVirSkinMainContainer {
 public:
  explicit PanelContainer(CVirSkinMainWnd* pOwner) : CVirSkinMainContainer(pOwner) {}
  void OnInit() override {
    CVirSkinMainContainer::OnInit();
    struct Spec {
      UINT id;
      const wchar_t* text;
      const wchar_t* record;
      int x, y, cx, cy;
      const wchar_t* tip;
    };
    const Spec specs[] = {
        {kScanPdfId, L"选择...", L"scan_btn", 395, 195, 70, 22, L"选择PDF文件"},
        {kScanDirId, L"选择...", L"scan_btn", 395, 275, 70, 22, L"选择保存路径"},
        {kTransferId, L"转换", L"transfer_btn", 255, 340, 90, 30, nullptr},
    };
    for (const Spec& s : specs) {
      auto* b = new zevirure::CVButton(s.text, s.id);
      b->SetConfig(s.record);
      if (s.tip) b->SetToolTip(s.tip);
      b->Create(this, s.x, s.y, s.cx, s.cy);
      buttons.push_back(b);
    }
  }
  std::vector<zevirure::CVButton*> buttons;
};

// Records the commands its controls send.
class PanelWnd : public CVirSkinMainWnd {
 public:
  zevirure::CVContainer* CreateRootContainer() override { return new PanelContainer(this); }
  LRESULT WindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_COMMAND) commands.push_back(static_cast<UINT>(LOWORD(wParam)));
    return CVirSkinMainWnd::WindowProc(uMsg, wParam, lParam);
  }
  PanelContainer* Panel() { return static_cast<PanelContainer*>(GetRoot()); }
  std::vector<UINT> commands;
};

}  // namespace p2wtest
