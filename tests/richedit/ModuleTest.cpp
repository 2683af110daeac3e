// Riched20.so loaded by name, as the edit box loads it: the export is found,
// and the engine draws into a DC the program made (one drawing layer per
// process).
#include <gtest/gtest.h>

#include "../platform_gdi/PixelCheck.h"
#include "TestHost.h"
#include "win/kernel.h"

using p2wtest::TestHost;

TEST(RichEditModule, LoadedByNameItDrawsIntoTheProgramsDc) {
  HMODULE mod = LoadLibraryW(L"Riched20.dll");
  ASSERT_NE(nullptr, mod) << "bin/Riched20.so beside the executable";
  auto create =
      reinterpret_cast<PCreateTextServices>(reinterpret_cast<void*>(GetProcAddress(mod, "CreateTextServices")));
  ASSERT_NE(nullptr, create);
  EXPECT_EQ(nullptr, GetProcAddress(mod, "TxSendMessage")) << "one export only";

  TestHost host;
  IUnknown* unk = nullptr;
  ASSERT_EQ(S_OK, create(nullptr, &host, &unk));
  ITextServices* ts = nullptr;
  ASSERT_EQ(S_OK, unk->QueryInterface(IID_ITextServices, reinterpret_cast<void**>(&ts)));
  unk->Release();
  ts->OnTxInPlaceActivate(&host.client);
  ts->TxSetText(L"模块 module");
  p2wtest::Surface s(130, 40, true, 0xFFFFFFFF);
  RECTL bounds = host.client;
  EXPECT_EQ(S_OK, ts->TxDraw(DVASPECT_CONTENT, 0, nullptr, nullptr, s.dc(), nullptr, &bounds, nullptr, nullptr, nullptr,
                             0, TXTVIEW_ACTIVE));
  int ink = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 130; ++x) ink += (s.At(x, y) & 0xFF) < 0xC0;
  EXPECT_GT(ink, 30) << "the module's GDI calls reach the program's DC; " << p2wtest::DumpPng(s.bmp(), "re-module");
  ts->OnTxInPlaceDeactivate();
  EXPECT_EQ(0u, ts->Release());
  FreeLibrary(mod);
}
