// Window classes and windows: registration, creation/destruction order,
// window data, subclassing, text, tree, geometry, focus.
#include <gtest/gtest.h>

#include "UserTestUtil.h"
#include "win/user.h"

using namespace usertest;

namespace {

TEST(Windows, CreateThenDestroySendsMessagesInOrder) {
  std::wstring cls = RegisterTestClass();
  HWND p = MakeWindow(cls);
  ASSERT_TRUE(p);
  HWND c1 = MakeWindow(cls, p, WS_CHILD);
  HWND c2 = MakeWindow(cls, p, WS_CHILD);
  ASSERT_TRUE(c1 && c2);
  Recorder().Take();
  ASSERT_TRUE(DestroyWindow(p));
  auto seen = Recorder().Filtered({WM_DESTROY, WM_NCDESTROY});
  std::vector<std::pair<HWND, UINT>> want = {{p, WM_DESTROY},    {c1, WM_DESTROY},    {c2, WM_DESTROY},
                                             {c1, WM_NCDESTROY}, {c2, WM_NCDESTROY}, {p, WM_NCDESTROY}};
  EXPECT_EQ(want, seen);
  EXPECT_FALSE(IsWindow(p));
  EXPECT_FALSE(IsWindow(c1));
  EXPECT_FALSE(IsWindow(c2));
  EXPECT_TRUE(UnregisterClassW(cls.c_str(), nullptr));
}
}  // namespace
