// One full 600 x 460 frame of the application's skin, drawn through a
// renderer: background nine-grid, caption close button, title and labels,
// progress bar, two field frames, two chooser buttons and the convert button.
// Shared by the skin tests and the frame benchmark.
#pragma once

#include <string>

#include "zevirure/Canvas.h"
#include "zevirure/DrawRender.h"
#include "zevirure/SkinMgr.h"

namespace p2wtest {

struct SkinFrame {
  zevirure::CImageNode* bg = nullptr;
  zevirure::CImageNode* close = nullptr;
  zevirure::CImageNode* barBack = nullptr;
  zevirure::CImageNode* barFore = nullptr;
  zevirure::CImageNode* field = nullptr;
  zevirure::CImageNode* scanBtn = nullptr;
  zevirure::CImageNode* transferBtn = nullptr;
  zevirure::CImageNode* success = nullptr;
  HFONT normal = nullptr, title = nullptr, subTitle = nullptr, small = nullptr, big14 = nullptr;

  // Registers the application's fonts and loads the images from imagesDir
  // (with a trailing '/'). False when an image is missing.
  bool Setup(const std::wstring& imagesDir) {
    auto* mgr = zevirure::CSkinMgr::GetInstance();
    mgr->SetResourceMode(zevirure::RES_MODE_FILE);
    mgr->SetImageBaseDir(imagesDir.c_str());
    mgr->AddFont(L"normal_font", 0, 12, FALSE);
    mgr->AddFont(L"normal_font_14", 0, 14, FALSE);
    mgr->AddFont(L"normal_font_11", 0, 10, FALSE);
    mgr->AddFont(L"bold_font", 0, 13, TRUE);
    mgr->AddFont(L"title_font", 1, 24, FALSE);
    mgr->AddFont(L"sub_title_font", 0, 13, FALSE);
    mgr->AddFont(L"big_font", 0, 16, TRUE);
    normal = mgr->GetFont(L"normal_font");
    title = mgr->GetFont(L"title_font");
    subTitle = mgr->GetFont(L"sub_title_font");
    small = mgr->GetFont(L"normal_font_11");
    big14 = mgr->GetFont(L"normal_font_14");
    bg = mgr->LoadImage(L"p2wbg.png", 1);
    close = mgr->LoadImage(L"Close.png", 4);
    barBack = mgr->LoadImage(L"progressbarback.png", 1);
    barFore = mgr->LoadImage(L"progressbarforg.png", 1);
    field = mgr->LoadImage(L"RectangleBorder.png", 1);
    scanBtn = mgr->LoadImage(L"scanBtnBorder.png", 4);
    transferBtn = mgr->LoadImage(L"transferBtnBorder.png", 4);
    success = mgr->LoadImage(L"SuccessIcon.png", 1);
    return bg && close && barBack && barFore && field && scanBtn && transferBtn && success;
  }

  void Button(zevirure::CDrawRender* r, zevirure::CCanvas* c, zevirure::CImageNode* img, RECT rc, int frame,
              const wchar_t* text, DWORD colour, HFONT font) {
    RECT m{3, 3, 3, 3};
    if (img->GetHeight() == rc.bottom - rc.top) m = RECT{3, 0, 3, 0};
    r->DrawImageNineGrid(c, img->GetImage(), &rc, &m, 0, frame, 255);
    RECT t = rc;
    t.top -= 1;
    t.bottom -= 1;
    r->DrawText(c, colour, font, &t, text, -1, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }

  void Label(zevirure::CDrawRender* r, zevirure::CCanvas* c, RECT rc, const wchar_t* text, DWORD colour, HFONT font,
             UINT align = DT_LEFT) {
    r->DrawText(c, colour, font, &rc, text, -1, align | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }

  // progress in percent; scanFrame / transferFrame pick the button states.
  void Draw(zevirure::CDrawRender* r, zevirure::CCanvas* c, int progress = 37, int scanFrame = 0,
            int transferFrame = 0, bool showSuccess = false) {
    RECT all{0, 0, 600, 460};
    RECT bgm{2, 2, 2, 2};
    r->DrawImageNineGrid(c, bg->GetImage(), &all, &bgm, 0, 0, 255);
    RECT closeRc{600 - close->GetWidth() / 4, 0, 600, close->GetHeight()};
    r->DrawImageCell(c, close->GetImage(), &closeRc, 0, 0, 0, 255);
    Label(r, c, RECT{40, 55, 190, 85}, L"RIVuVORE", 0xFF000F7A, title);
    Label(r, c, RECT{40, 90, 140, 106}, L"轻便格式转换器", 0xFF000F7A, subTitle);
    RECT bar{0, 130, 600, 133};
    RECT barM{1, 0, 1, 0};
    r->DrawImageNineGrid(c, barBack->GetImage(), &bar, &barM, 0, 0, 255);
    RECT fore = bar;
    fore.right = fore.left + 1 + (600 - 2) * progress / 100;
    r->DrawImageNineGrid(c, barFore->GetImage(), &fore, &barM, 0, 0, 255);
    Label(r, c, RECT{125, 166, 285, 182}, L"请选择需要转化的pdf文件：", 0xFF181818, normal);
    RECT f1{125, 193, 375, 217};
    r->DrawImageCell(c, field->GetImage(), &f1, 0, 0, zevirure::IMAGE_FILL, 255);
    Button(r, c, scanBtn, RECT{395, 195, 465, 217}, scanFrame, L"选择...", 0xFF000000, small);
    Label(r, c, RECT{125, 246, 325, 271}, L"请选择保存word文件的路径：", 0xFF181818, normal);
    RECT f2{125, 273, 375, 297};
    r->DrawImageCell(c, field->GetImage(), &f2, 0, 0, zevirure::IMAGE_FILL, 255);
    Label(r, c, RECT{131, 274, 369, 296}, L"/home/user/Desktop", 0xFF8F8F8F, normal);
    Button(r, c, scanBtn, RECT{395, 275, 465, 297}, scanFrame, L"选择...", 0xFF000000, small);
    Button(r, c, transferBtn, RECT{255, 340, 345, 370}, transferFrame, L"转换", 0xFFFFFFFF, big14);
    if (showSuccess) {
      RECT s{252, 398, 270, 416};
      r->DrawImageCell(c, success->GetImage(), &s, 0, 0, zevirure::IMAGE_FILL, 255);
      Label(r, c, RECT{274, 398, 450, 416}, L"下载完成", 0xFF181818, normal);
      Label(r, c, RECT{100, 426, 500, 444}, L"打开：/home/user/Desktop/report.doc", 0xFF388DDF, big14, DT_CENTER);
    } else {
      Label(r, c, RECT{150, 400, 450, 430}, L"正在上传文件...", 0xFF181818, normal, DT_CENTER);
    }
  }
};

}  // namespace p2wtest
