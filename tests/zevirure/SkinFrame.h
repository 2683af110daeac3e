// One full 600 x 460 frame of the application's skin, drawn through a
// renderer: background nine-grid, caption (icon, title, close button), title
// and labels, progress bar, two fields (frame and field background), two
// chooser buttons and the convert button.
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
  zevirure::CImageNode* fieldBack = nullptr;
  zevirure::CImageNode* icon = nullptr;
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
    fieldBack = mgr->LoadImage(L"Rectangle001.png", 3);
    icon = mgr->LoadImage(L"pdf2word_16.png", 1);
    return bg && close && barBack && barFore && field && scanBtn && transferBtn && success && fieldBack && icon;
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

  // A read-only path box: its frame picture, then the edit's own field
  // background (frame 0, zero margins) inside it, inset by 1, then the text.
  void Field(zevirure::CDrawRender* r, zevirure::CCanvas* c, int x, int y, const wchar_t* text) {
    RECT frameRc{x, y - 1, x + 250, y + 23};
    r->DrawImageCell(c, field->GetImage(), &frameRc, 0, 0, zevirure::IMAGE_FILL, 255);
    RECT inner{x + 1, y + 1, x + 249, y + 21};
    RECT none{0, 0, 0, 0};
    r->DrawImageNineGrid(c, fieldBack->GetImage(), &inner, &none, 0, 0, 255);
    if (text) Label(r, c, RECT{x + 6, y, x + 244, y + 22}, text, 0xFF8F8F8F, normal);
  }

  void Label(zevirure::CDrawRender* r, zevirure::CCanvas* c, RECT rc, const wchar_t* text, DWORD colour, HFONT font,
             UINT align = DT_LEFT) {
    r->DrawText(c, colour, font, &rc, text, -1, align | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }

  // The status line: centred horizontally, at the top of its rectangle.
  void Status(zevirure::CDrawRender* r, zevirure::CCanvas* c, const wchar_t* text) {
    RECT rc{150, 400, 450, 430};
    r->DrawText(c, 0xFF181818, normal, &rc, text, -1, DT_CENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }

  // progress in percent; scanFrame / transferFrame pick the button states.
  void Draw(zevirure::CDrawRender* r, zevirure::CCanvas* c, int progress = 37, int scanFrame = 0, int transferFrame = 0,
            bool showSuccess = false) {
    RECT all{0, 0, 600, 460};
    RECT bgm{2, 2, 2, 2};
    r->DrawImageNineGrid(c, bg->GetImage(), &all, &bgm, 0, 0, 255);
    RECT closeRc{600 - close->GetWidth() / 4, 0, 600, close->GetHeight()};
    r->DrawImageCell(c, close->GetImage(), &closeRc, 0, 0, 0, 255);
    // Caption: border (1, 1) + icon offset (15, 9), icon gap 4, caption font.
    r->DrawImageAt(c, icon->GetImage(), 16, 10);
    Label(r, c, RECT{36, 10, 600 - 1, 26}, L"PDF转换器", 0xFF222222, normal);
    Label(r, c, RECT{40, 55, 190, 85}, L"RIVuVORE", 0xFF000F7A, title);
    Label(r, c, RECT{40, 90, 140, 106}, L"轻便格式转换器", 0xFF000F7A, subTitle);
    RECT bar{0, 130, 600, 133};
    RECT barM{1, 0, 1, 0};
    r->DrawImageNineGrid(c, barBack->GetImage(), &bar, &barM, 0, 0, 255);
    RECT fore = bar;
    fore.right = fore.left + 1 + (600 - 2) * progress / 100;
    r->DrawImageNineGrid(c, barFore->GetImage(), &fore, &barM, 0, 0, 255);
    Label(r, c, RECT{125, 166, 285, 182}, L"请选择需要转化的pdf文件：", 0xFF181818, normal);
    Field(r, c, 125, 194, nullptr);
    Button(r, c, scanBtn, RECT{395, 195, 465, 217}, scanFrame, L"选择...", 0xFF000000, small);
    Label(r, c, RECT{125, 246, 325, 271}, L"请选择保存word文件的路径：", 0xFF181818, normal);
    Field(r, c, 125, 274, L"/home/user/Desktop");
    Button(r, c, scanBtn, RECT{395, 275, 465, 297}, scanFrame, L"选择...", 0xFF000000, small);
    Button(r, c, transferBtn, RECT{255, 340, 345, 370}, transferFrame, L"转换", 0xFFFFFFFF, big14);
    if (showSuccess) {
      RECT s{252, 398, 270, 416};
      r->DrawImageCell(c, success->GetImage(), &s, 0, 0, zevirure::IMAGE_FILL, 255);
      Status(r, c, L"下载完成");
      // The result link: centred, top-aligned caption of a button.
      RECT link{100, 426, 500, 444};
      r->DrawText(c, 0xFF388DDF, big14, &link, L"打开：/home/user/Desktop/report.doc", -1,
                  DT_CENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    } else {
      Status(r, c, L"正在上传文件...");
    }
  }
};

}  // namespace p2wtest
