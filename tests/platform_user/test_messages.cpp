// Queues: posting, sending, retrieval, filters, quit, translation, waits.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "UserTestUtil.h"
#include "win/internal/wndmgr.h"
#include "win/kernel.h"
#include "win/user.h"

using namespace usertest;

namespace {

TEST(Messages, PostedMessageReachesProcedureThroughDispatch) {
  HWND h = MakeWindow(RegisterTestClass());
  ASSERT_TRUE(h);
  // The recorder is shared by the whole process, so emptying it here drops whatever window
  // creation and earlier tests recorded; only the dispatched post can appear in the later Take().
  Recorder().Take();
  ASSERT_TRUE(PostMessageW(h, WM_USER + 1, 42, -7));
  MSG msg;
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(h, msg.hwnd);
  EXPECT_EQ(static_cast<UINT>(WM_USER + 1), msg.message);
  EXPECT_EQ(42u, msg.wParam);
  EXPECT_EQ(-7, msg.lParam);
  DispatchMessageW(&msg);
  auto ev = Recorder().Take();
  // A single event shows that GetMessageW only returned the message and the procedure ran once,
  // from DispatchMessageW.
  ASSERT_EQ(1u, ev.size());
  EXPECT_EQ(static_cast<UINT>(WM_USER + 1), ev[0].msg);
  EXPECT_EQ(42u, ev[0].wParam);
  DestroyWindow(h);
}

TEST(Messages, PostingFromSeveralThreadsKeepsOrderPerSender) {
  HWND h = MakeWindow(RegisterTestClass());
  ASSERT_TRUE(h);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 400;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([=] {
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(PostMessageW(h, WM_APP, static_cast<WPARAM>(t), i));
      }
    });
  std::vector<int> next(kThreads, 0);
  int received = 0;
  MSG msg;
  // The loop takes exactly 4 × 400 = 1600 messages. Posts from different senders may interleave in
  // any order; only each sender's own sequence 0, 1, 2, … must arrive unbroken.
  while (received < kThreads * kPerThread) {
    ASSERT_EQ(1, GetMessageW(&msg, h, WM_APP, WM_APP));
    int t = static_cast<int>(msg.wParam);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // next[t] is the lParam that sender t must deliver next. For example, after 0 and 1 from
    // sender 2, next[2] is 2, so a 3 or a repeated 1 fails here.
    ASSERT_EQ(next[t], msg.lParam) << "sender " << t;
    ++next[t];
    ++received;
  }
  for (auto& s : senders) s.join();
  // With every sender joined and all 1600 taken, anything still queued for the window would be a
  // duplicate.
  EXPECT_FALSE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
  DestroyWindow(h);
}

TEST(Messages, PostThreadMessageNeedsAQueue) {
  std::mutex mu;
  std::condition_variable cv;
  DWORD tid = 0;
  int stage = 0;  // 1: thread known, 2: make a queue, 3: queue made, 4: message seen
  UINT seen = 0;
  // The worker holds mu except inside cv.wait and while blocked in GetMessageW. Each stage change
  // is therefore seen by the main thread only at the point the stages describe.
  std::thread worker([&] {
    std::unique_lock<std::mutex> lk(mu);
    tid = GetCurrentThreadId();
    stage = 1;
    cv.notify_all();
    cv.wait(lk, [&] { return stage == 2; });
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // any queue call creates the queue
    stage = 3;
    cv.notify_all();
    lk.unlock();
    // The lock is released before blocking, so the main thread can take mu and post the message
    // this call waits for.
    GetMessageW(&msg, nullptr, 0, 0);
    lk.lock();
    seen = msg.message;
    stage = 4;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(mu);
  cv.wait(lk, [&] { return stage == 1; });
  SetLastError(0);
  // At stage 1 the thread exists but has made no queue call, so it has no queue and the post must
  // fail with ERROR_INVALID_THREAD_ID.
  EXPECT_FALSE(PostThreadMessageW(tid, WM_APP + 3, 0, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());
  stage = 2;
  cv.notify_all();
  cv.wait(lk, [&] { return stage == 3; });
  // The PeekMessageW at stage 2 created the worker's queue, so this post succeeds and wakes the
  // worker's GetMessageW.
  EXPECT_TRUE(PostThreadMessageW(tid, WM_APP + 3, 0, 0));
  cv.wait(lk, [&] { return stage == 4; });
  lk.unlock();
  worker.join();
  EXPECT_EQ(static_cast<UINT>(WM_APP + 3), seen);
  // The thread is gone, and its queue with it.
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(tid, WM_APP, 0, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());
}

TEST(Messages, NullWindowPostIsAThreadMessage) {
  MSG msg;
  // Leftovers from earlier tests would otherwise be matched before the null-window post.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
  ASSERT_TRUE(PostMessageW(nullptr, WM_APP + 9, 1, 2));
  // A filter handle of -1 restricts retrieval to messages with no window, which is what a post to
  // a null window becomes.
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
  EXPECT_EQ(nullptr, msg.hwnd);
  EXPECT_EQ(static_cast<UINT>(WM_APP + 9), msg.message);
}

TEST(Messages, BadHandlesFailCleanly) {
  HWND dead = MakeWindow(RegisterTestClass());
  ASSERT_TRUE(dead);
  ASSERT_TRUE(PostMessageW(dead, WM_APP, 0, 0));  // discarded with the window
  ASSERT_TRUE(DestroyWindow(dead));
  // A thread message waiting meanwhile must survive every failed call.
  ASSERT_TRUE(PostMessageW(nullptr, WM_APP + 7, 70, 71));
  // This handle value was never created. Each case runs on it as well as on the destroyed handle.
  HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7ffffff0));
  struct Case {
    const char* name;
    std::function<long long(HWND)> call;
    long long failValue;
    DWORD error;
  };
  // Each case pairs a call with the value it returns on failure and the error it must set. Only
  // GetMessageW reports a bad filter window as -1 rather than 0.
  const Case cases[] = {
      {"PostMessageW", [](HWND h) { return (long long)PostMessageW(h, WM_APP, 0, 0); }, 0, ERROR_INVALID_WINDOW_HANDLE},
      {"SendMessageTimeoutW",
       [](HWND h) {
         DWORD_PTR r = 5;
         return (long long)SendMessageTimeoutW(h, WM_APP, 0, 0, SMTO_NORMAL, 100, &r);
       },
       0, ERROR_INVALID_WINDOW_HANDLE},
      {"SendMessageW", [](HWND h) { return (long long)SendMessageW(h, WM_APP, 0, 0); }, 0, ERROR_INVALID_WINDOW_HANDLE},
      {"GetMessageW filter",
       [](HWND h) {
         MSG m;
         return (long long)GetMessageW(&m, h, 0, 0);
       },
       -1, ERROR_INVALID_WINDOW_HANDLE},
      {"PeekMessageW filter",
       [](HWND h) {
         MSG m;
         return (long long)PeekMessageW(&m, h, 0, 0, PM_REMOVE);
       },
       0, ERROR_INVALID_WINDOW_HANDLE},
      {"DestroyWindow", [](HWND h) { return (long long)DestroyWindow(h); }, 0, ERROR_INVALID_WINDOW_HANDLE},
      {"SetTimer", [](HWND h) { return (long long)SetTimer(h, 1, 100, nullptr); }, 0, ERROR_INVALID_WINDOW_HANDLE},
      {"KillTimer", [](HWND h) { return (long long)KillTimer(h, 1); }, 0, ERROR_INVALID_WINDOW_HANDLE},
      {"GetWindowLongPtrW", [](HWND h) { return (long long)GetWindowLongPtrW(h, GWLP_USERDATA); }, 0,
       ERROR_INVALID_WINDOW_HANDLE},
      {"SetWindowLongPtrW", [](HWND h) { return (long long)SetWindowLongPtrW(h, GWLP_USERDATA, 1); }, 0,
       ERROR_INVALID_WINDOW_HANDLE},
      {"ShowWindow", [](HWND h) { return (long long)ShowWindow(h, SW_SHOW); }, 0, ERROR_INVALID_WINDOW_HANDLE},
      {"GetWindowRect",
       [](HWND h) {
         RECT r;
         return (long long)GetWindowRect(h, &r);
       },
       0, ERROR_INVALID_WINDOW_HANDLE},
      {"GetParent", [](HWND h) { return (long long)(intptr_t)GetParent(h); }, 0, ERROR_INVALID_WINDOW_HANDLE},
      {"GetWindowThreadProcessId", [](HWND h) { return (long long)GetWindowThreadProcessId(h, nullptr); }, 0,
       ERROR_INVALID_WINDOW_HANDLE},
  };
  for (HWND h : {dead, bogus}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (h == dead ? " (destroyed)" : " (unknown)"));
      // Cleared before each call so that an error left by an earlier case cannot satisfy the
      // check.
      SetLastError(0);
      EXPECT_EQ(c.failValue, c.call(h));
      EXPECT_EQ(c.error, GetLastError());
    }
    EXPECT_FALSE(IsWindow(h));
  }
  MSG msg;
  // The WM_APP posted to the window before it was destroyed must have been discarded, and none of
  // the failed PostMessageW calls may have queued one.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE)) << "message of a destroyed window delivered";
  // The thread message posted before the loop shows that the failed GetMessageW and PeekMessageW
  // filter calls neither removed nor lost it.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP + 7, WM_APP + 7, PM_REMOVE)) << "a failed call lost a message";
  EXPECT_EQ(nullptr, msg.hwnd);
  EXPECT_EQ(70u, msg.wParam);
  EXPECT_EQ(71, msg.lParam);
}

TEST(Messages, QuitComesAfterPostedMessagesWithItsExitCode) {
  Pump();
  ASSERT_TRUE(PostMessageW(nullptr, WM_APP + 1, 0, 0));
  // WM_QUIT is delivered only once no posted message is left, so the post made after this call
  // still comes before it, as the next checks show.
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessageW(nullptr, WM_APP + 2, 0, 0));  // posted after the quit, still first
  MSG msg;
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(static_cast<UINT>(WM_APP + 1), msg.message);
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(static_cast<UINT>(WM_APP + 2), msg.message);
  // GetMessageW returns 0 for WM_QUIT, even though WM_QUIT lies outside the WM_APP..WM_APP range,
  // and wParam carries the exit code 7.
  ASSERT_EQ(0, GetMessageW(&msg, nullptr, WM_APP, WM_APP)) << "WM_QUIT ignores the range filter";
  EXPECT_EQ(static_cast<UINT>(WM_QUIT), msg.message);
  EXPECT_EQ(7u, msg.wParam);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Messages, PeekFilters) {
  std::wstring cls = RegisterTestClass();
  HWND a = MakeWindow(cls);
  HWND b = MakeWindow(cls);
  ASSERT_TRUE(a && b);
  HWND threadOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
  struct Case {
    const char* name;
    HWND filter;
    UINT lo, hi;
    UINT flags;
    UINT expectMsg;  // 0: nothing
    HWND expectHwnd;
    size_t leftAfter;  // messages still queued afterwards
  };
  // Every case starts from the same four messages: a/WM_APP+1, b/WM_APP+2, thread/WM_APP+3,
  // a/WM_APP+4. A removal leaves 3; a miss or PM_NOREMOVE leaves 4. For example, b holds only
  // WM_APP+2, which lies outside WM_APP+3..+4, so that case finds nothing.
  const Case cases[] = {
      {"any", nullptr, 0, 0, PM_REMOVE, WM_APP + 1, a, 3},
      {"window b", b, 0, 0, PM_REMOVE, WM_APP + 2, b, 3},
      {"thread only", threadOnly, 0, 0, PM_REMOVE, WM_APP + 3, nullptr, 3},
      {"range", nullptr, WM_APP + 4, WM_APP + 10, PM_REMOVE, WM_APP + 4, a, 3},
      {"range on window without match", b, WM_APP + 3, WM_APP + 4, PM_REMOVE, 0, nullptr, 4},
      {"no remove", nullptr, 0, 0, PM_NOREMOVE, WM_APP + 1, a, 4},
      {"posted only", nullptr, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE, WM_APP + 1, a, 3},
      {"paint only", nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT, 0, nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MSG msg;
    // The queue is drained first so that the leftAfter count starts from the four posts below.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    PostMessageW(a, WM_APP + 1, 0, 0);
    PostMessageW(b, WM_APP + 2, 0, 0);
    PostMessageW(nullptr, WM_APP + 3, 0, 0);
    PostMessageW(a, WM_APP + 4, 0, 0);
    BOOL got = PeekMessageW(&msg, c.filter, c.lo, c.hi, c.flags);
    // A result is expected exactly when expectMsg is nonzero.
    EXPECT_EQ(c.expectMsg != 0, got != FALSE);
    if (got) {
      EXPECT_EQ(c.expectMsg, msg.message);
      EXPECT_EQ(c.expectHwnd, msg.hwnd);
    }
    size_t left = 0;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ++left;
    EXPECT_EQ(c.leftAfter, left);
  }
  DestroyWindow(a);
  DestroyWindow(b);
}

// ---- sending --------------------------------------------------------------------------

std::atomic<int> g_inSend{-1};

// The answer mixes in the parity of the thread that runs the procedure. For 21 on the calling
// thread, the result is 42 plus that thread's id modulo 2. g_inSend records whether the call came
// from another thread.
LRESULT CALLBACK AnswerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_APP) {
    g_inSend = InSendMessage() ? 1 : 0;
    return static_cast<LRESULT>(w * 2 + GetCurrentThreadId() % 2);
  }
  return DefWindowProcW(h, m, w, l);
}

TEST(Messages, SendToOwnWindowCallsDirectly) {
  HWND h = MakeWindow(RegisterTestClass(AnswerProc));
  ASSERT_TRUE(h);
  g_inSend = -1;
  // A send to a window of the calling thread runs the procedure right there, so InSendMessage is
  // false and g_inSend becomes 0.
  EXPECT_EQ(static_cast<LRESULT>(42 + GetCurrentThreadId() % 2), SendMessageW(h, WM_APP, 21, 0));
  EXPECT_EQ(0, g_inSend.load());
  DWORD_PTR r = 0;
  // On success the result lands in r: 5 × 2 plus the parity, so 10 or 11.
  EXPECT_NE(0, SendMessageTimeoutW(h, WM_APP, 5, 0, SMTO_BLOCK, 1000, &r));
  EXPECT_EQ(static_cast<DWORD_PTR>(10 + GetCurrentThreadId() % 2), r);
  DestroyWindow(h);
}

TEST(Messages, SendAcrossThreadsRunsOnOwnerAndWaitsForTheAnswer) {
  HWND h = MakeWindow(RegisterTestClass(AnswerProc));
  ASSERT_TRUE(h);
  std::atomic<bool> done{false};
  LRESULT got = 0;
  DWORD owner = GetCurrentThreadId();
  g_inSend = -1;
  std::thread sender([&] {
    got = SendMessageW(h, WM_APP, 100, 0);
    done = true;
    // The sender posts WM_NULL after its answer arrives, so the owner's blocking GetMessageW
    // returns once more and the loop sees done.
    PostThreadMessageW(owner, WM_NULL, 0, 0);
  });
  MSG msg;
  while (!done) {
    // Sent messages are answered inside GetMessageW; they are never returned.
    ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_NE(static_cast<UINT>(WM_APP), msg.message);
  }
  sender.join();
  // The expected value uses the owner's parity, because the procedure must have run on the owner
  // thread: 100 × 2 + owner % 2.
  EXPECT_EQ(static_cast<LRESULT>(200 + owner % 2), got);
  EXPECT_EQ(1, g_inSend.load());
  DestroyWindow(h);
}

TEST(Messages, SendTimeoutToABusyThreadGivesUp) {
  HWND h = MakeWindow(RegisterTestClass(AnswerProc));
  ASSERT_TRUE(h);
  DWORD_PTR r = 99;
  DWORD err = 0;
  LRESULT ok = 1;
  std::thread sender([&] {
    // The window's owner is blocked in join and never retrieves messages, so the 30 ms limit
    // expires.
    ok = SendMessageTimeoutW(h, WM_APP, 1, 0, SMTO_NORMAL, 30, &r);
    err = GetLastError();
  });
  sender.join();  // this thread never pulls messages meanwhile
  EXPECT_EQ(0, ok);
  EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), err);
  // The output value is overwritten with 0 on timeout, even though it started at 99.
  EXPECT_EQ(0u, r);
  g_inSend = -1;
  // Had the timed-out send stayed queued, Pump would run AnswerProc and change g_inSend from -1.
  Pump();
  EXPECT_EQ(-1, g_inSend.load()) << "a withdrawn message ran later";
  DestroyWindow(h);
}

TEST(Messages, SendToAWindowWhoseThreadEndsFails) {
  std::wstring cls = RegisterTestClass(AnswerProc);
  std::atomic<HWND> target{nullptr};
  // The window is created on this thread, so it belongs to this thread and is destroyed when the
  // thread ends.
  std::thread owner([&] {
    HWND h = MakeWindow(cls);
    target = h;
    // Wait until the send is queued, then end without answering it.
    while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE)) std::this_thread::yield();
  });
  while (!target) std::this_thread::yield();
  DWORD_PTR r = 7;
  SetLastError(0);
  // The 10 s limit is far longer than the owner lives, so the failure must come from the owner
  // ending while the send is pending, which reports ERROR_INVALID_WINDOW_HANDLE rather than a
  // timeout.
  EXPECT_EQ(0, SendMessageTimeoutW(target, WM_APP, 1, 0, SMTO_NORMAL, 10000, &r));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
  owner.join();
  EXPECT_FALSE(IsWindow(target)) << "windows end with their thread";
}

HWND g_workerWnd = nullptr;

LRESULT CALLBACK PingPongProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The worker is blocked in SendMessageW waiting for this answer, and it must still process this
  // nested send to its own window. For w = 4: the worker returns 5 × 10 = 50, plus 1 gives 51.
  if (m == WM_APP + 1) return SendMessageW(g_workerWnd, WM_APP + 2, w + 1, 0) + 1;  // call back while the sender waits
  if (m == WM_APP + 2) return static_cast<LRESULT>(w * 10);
  return DefWindowProcW(h, m, w, l);
}

TEST(Messages, NestedSendBackToAWaitingSenderDoesNotDeadlock) {
  std::wstring cls = RegisterTestClass(PingPongProc);
  HWND main = MakeWindow(cls);
  ASSERT_TRUE(main);
  std::atomic<bool> ready{false}, done{false};
  LRESULT got = 0;
  DWORD owner = GetCurrentThreadId();
  std::thread worker([&] {
    g_workerWnd = MakeWindow(cls);
    ready = true;
    got = SendMessageW(main, WM_APP + 1, 4, 0);  // main sends WM_APP+2 back to us meanwhile
    DestroyWindow(g_workerWnd);
    done = true;
    // This wakes the main thread's GetMessageW so the loop can see done.
    PostThreadMessageW(owner, WM_NULL, 0, 0);
  });
  MSG msg;
  while (!done) GetMessageW(&msg, nullptr, 0, 0);
  worker.join();
  // 4 + 1 = 5 is sent back, 5 × 10 = 50 is answered, and 50 + 1 = 51.
  EXPECT_EQ(51, got);
  DestroyWindow(main);
}

// ---- translation, registered messages, waits ----------------------------------------------

TEST(Messages, TranslateMessagePostsCharactersNext) {
  HWND h = MakeWindow(RegisterTestClass());
  ASSERT_TRUE(h);
  struct Case {
    const char* name;
    UINT msg;
    WPARAM vk;
    bool shift;
    UINT expectMsg;  // 0: no character
    WPARAM expectChar;
  };
  // Function keys, arrows and key-up produce no character. A system key-down yields WM_SYSCHAR
  // rather than WM_CHAR.
  const Case cases[] = {
      {"letter", WM_KEYDOWN, 'A', false, WM_CHAR, L'a'},
      {"shifted letter", WM_KEYDOWN, 'A', true, WM_CHAR, L'A'},
      {"digit", WM_KEYDOWN, '7', false, WM_CHAR, L'7'},
      {"shifted digit", WM_KEYDOWN, '1', true, WM_CHAR, L'!'},
      {"space", WM_KEYDOWN, VK_SPACE, false, WM_CHAR, L' '},
      {"return", WM_KEYDOWN, VK_RETURN, false, WM_CHAR, L'\r'},
      {"function key", WM_KEYDOWN, VK_F5, false, 0, 0},
      {"arrow", WM_KEYDOWN, VK_LEFT, false, 0, 0},
      {"key up", WM_KEYUP, 'A', false, 0, 0},
      {"alt letter", WM_SYSKEYDOWN, 'F', false, WM_SYSCHAR, L'f'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pump();
    // The expected results ('A' versus 'a', '!' versus '1') show that translation reads this shift
    // state.
    P2WSetKeyState(VK_SHIFT, c.shift);
    PostMessageW(h, WM_APP, 0, 0);  // queued before the key: the character still comes first
    MSG key = {};
    key.hwnd = h;
    key.message = c.msg;
    key.wParam = c.vk;
    // TRUE is expected for every key message here, including the cases that produce no character.
    EXPECT_TRUE(TranslateMessage(&key));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
    if (c.expectMsg) {
      EXPECT_EQ(c.expectMsg, msg.message);
      EXPECT_EQ(c.expectChar, msg.wParam);
      // After the character, the WM_APP posted earlier must follow.
      ASSERT_TRUE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
    }
    EXPECT_EQ(static_cast<UINT>(WM_APP), msg.message);
  }
  // Shift is released so that later tests do not start with it held.
  P2WSetKeyState(VK_SHIFT, false);
  MSG other = {};
  other.message = WM_APP;
  // A message that is not a key message is not translated and yields FALSE.
  EXPECT_FALSE(TranslateMessage(&other));
  DestroyWindow(h);
}

TEST(Messages, RegisterWindowMessageSharesIdsByName) {
  UINT a = RegisterWindowMessageW(L"zevirure:VWND_GETINFO");
  // The name differs from the one above only in letter case, and the same id is expected.
  UINT b = RegisterWindowMessageW(L"ZEVIRURE:vwnd_getinfo");
  UINT c = RegisterWindowMessageW(L"zevirure:WM_HIDEWINDOW");
  // Registered ids must fall within 0xC000..0xFFFF.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(c, RegisterWindowMessageW(L"zevirure:WM_HIDEWINDOW"));
  SetLastError(0);
  // An empty name fails and sets ERROR_INVALID_PARAMETER; a null name also yields 0.
  EXPECT_EQ(0u, RegisterWindowMessageW(L""));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(0u, RegisterWindowMessageW(nullptr));
}

TEST(Messages, MsgWaitReturnsForEventInputOrTimeout) {
  // The queue is emptied first, so the first wait sees no input and times out.
  Pump();
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(ev);
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjects(1, &ev, FALSE, 20, QS_ALLINPUT));

  std::thread setter([&] { SetEvent(ev); });
  // The auto-reset event is set from another thread and is reset by the satisfied wait, so later
  // waits do not see it.
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT));
  setter.join();

  DWORD self = GetCurrentThreadId();
  std::thread poster([&] { PostThreadMessageW(self, WM_APP, 0, 0); });
  // WAIT_OBJECT_0 + nCount, here + 1, means input arrived rather than the event.
  EXPECT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT));
  poster.join();
  // Already seen: only new input wakes the plain wait; MWMO_INPUTAVAILABLE sees it.
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjects(1, &ev, FALSE, 10, QS_ALLINPUT));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForMultipleObjectsEx(1, &ev, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
  // With a QS_TIMER mask the queued posted message does not count, so even MWMO_INPUTAVAILABLE
  // times out.
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjectsEx(1, &ev, 10, QS_TIMER, MWMO_INPUTAVAILABLE));
  // Exactly one message is left, so none of the waits removed the posted WM_APP.
  EXPECT_EQ(1, Pump());
  // A wait on zero handles is allowed and watches only the queue.
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT));
  CloseHandle(ev);
}

}  // namespace

namespace {

// ---- input and paint from the display side -------------------------------------------------

HWND g_dirty = nullptr;
int g_paintAsks = 0;

// This paint source reports g_dirty only when asked about the thread it runs on; for any other
// thread it reports no window.
HWND CALLBACK DirtyWindowOf(DWORD tid) {
  ++g_paintAsks;
  return tid == GetCurrentThreadId() ? g_dirty : nullptr;
}

TEST(Messages, InputAndPaintFollowPostedMessagesInWin32Order) {
  // With the manual clock, timers move only on P2WAdvanceClockForTesting, so the tick below is due
  // exactly once.
  P2WUseManualClockForTesting(TRUE);
  HWND h = MakeWindow(RegisterTestClass());
  ASSERT_TRUE(h);
  Pump();
  P2WSetKeyState(VK_CONTROL, false);
  SetTimer(h, 5, 10, nullptr);
  // Timer 5 has a period of 10, so advancing by 10 makes one tick pending.
  P2WAdvanceClockForTesting(10);
  P2WSetPaintSource(DirtyWindowOf);
  g_dirty = h;
  P2WWakeThreadForPaint(GetCurrentThreadId());
  ASSERT_TRUE(P2WPostInputMessage(h, WM_KEYDOWN, VK_CONTROL, 0, POINT{7, 8}));
  ASSERT_TRUE(PostMessageW(h, WM_APP, 0, 0));
  // The high word of GetQueueStatus holds the kinds of message now queued, and all four must be
  // reported.
  EXPECT_EQ(static_cast<DWORD>(QS_KEY | QS_POSTMESSAGE | QS_TIMER | QS_PAINT),
            HIWORD(GetQueueStatus(QS_KEY | QS_POSTMESSAGE | QS_TIMER | QS_PAINT)) &
                (QS_KEY | QS_POSTMESSAGE | QS_TIMER | QS_PAINT));
  std::vector<UINT> order;
  MSG msg;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
    order.push_back(msg.message);
    if (msg.message == WM_KEYDOWN) {
      EXPECT_TRUE(GetKeyState(VK_CONTROL) & 0x8000) << "key state follows the message taken";
      // The message position is packed as MAKELONG(x, y), so (7, 8) becomes (8 << 16) | 7.
      EXPECT_EQ(MAKELONG(7, 8), static_cast<LONG>(GetMessagePos()));
    }
  }
  // The post comes first even though the key input was queued before it, then the input, then
  // paint. The due timer does not appear in the first three.
  EXPECT_EQ((std::vector<UINT>{WM_APP, WM_KEYDOWN, WM_PAINT}), order);
  // WM_PAINT stays until the window is validated, and starves timers meanwhile.
  ASSERT_TRUE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
  EXPECT_EQ(static_cast<UINT>(WM_PAINT), msg.message);
  // With no dirty window reported, paint stops and the waiting timer tick can be delivered.
  g_dirty = nullptr;
  ASSERT_TRUE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
  EXPECT_EQ(static_cast<UINT>(WM_TIMER), msg.message);
  EXPECT_FALSE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
  // The paint source is unregistered so that later tests do not query g_dirty.
  P2WSetPaintSource(nullptr);
  P2WPostInputMessage(h, WM_KEYUP, VK_CONTROL, 0, POINT{0, 0});
  Pump();
  // The key-up was taken by Pump, so the control key no longer reads as down.
  EXPECT_FALSE(GetKeyState(VK_CONTROL) & 0x8000);
  DestroyWindow(h);
  SetLastError(0);
  // Posting input to a destroyed window fails with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(P2WPostInputMessage(h, WM_KEYDOWN, 'A', 0, POINT{0, 0}));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
  P2WUseManualClockForTesting(FALSE);
}

std::atomic<bool> g_repliedEarly{false};

LRESULT CALLBACK ReplyingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_APP) {
    EXPECT_TRUE(InSendMessage());
    EXPECT_EQ(static_cast<DWORD>(ISMEX_SEND), InSendMessageEx(nullptr));
    // The first ReplyMessage inside a cross-thread send hands 77 to the sender at once.
    EXPECT_TRUE(ReplyMessage(77));
    EXPECT_FALSE(ReplyMessage(78)) << "only the first reply counts";
    g_repliedEarly = true;
    return 5;  // ignored: the sender already has its answer
  }
  return DefWindowProcW(h, m, w, l);
}

TEST(Messages, ReplyMessageAnswersTheSenderEarly) {
  HWND h = MakeWindow(RegisterTestClass(ReplyingProc));
  LRESULT got = 0;
  std::atomic<bool> done{false};
  DWORD self = GetCurrentThreadId();
  std::thread sender([&] {
    got = SendMessageW(h, WM_APP, 0, 0);
    done = true;
    PostThreadMessageW(self, WM_NULL, 0, 0);
  });
  MSG msg;
  while (!done) GetMessageW(&msg, nullptr, 0, 0);
  sender.join();
  EXPECT_TRUE(g_repliedEarly.load());
  EXPECT_EQ(77, got);
  // Once the loop ends, the main thread is no longer handling a send, so InSendMessage is false
  // and a ReplyMessage has no sender to answer.
  EXPECT_FALSE(InSendMessage());
  EXPECT_FALSE(ReplyMessage(1));
  DestroyWindow(h);
}

}  // namespace

namespace {

// A stand-in for a display event loop: counts its waits and wake-ups.
struct CFakePump {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  std::atomic<int> waits{0};
  std::atomic<int> wakes{0};
  std::atomic<DWORD> lastTimeout{0};
  std::atomic<int> polls{0};
  // A zero timeout only counts a poll. Any other value blocks until Wake sets woken or the time
  // runs out. Clearing woken afterwards makes the next wait block again. A Wake that arrives
  // before the wait is not lost, because the flag stays set until a wait consumes it.
  static void Wait(void* ctx, DWORD ms) {
    auto* p = static_cast<CFakePump*>(ctx);
    if (ms == 0) {
      ++p->polls;  // a turn of the event source between messages; never blocks
      return;
    }
    ++p->waits;
    p->lastTimeout = ms;
    std::unique_lock<std::mutex> lk(p->mu);
    auto pred = [&] { return p->woken; };
    if (ms == INFINITE)
      p->cv.wait(lk, pred);
    else
      p->cv.wait_for(lk, std::chrono::milliseconds(ms), pred);
    p->woken = false;
  }
  // The flag is set under the mutex before notifying, so a waiter cannot check the predicate
  // between the two and miss the wake.
  static void Wake(void* ctx) {
    auto* p = static_cast<CFakePump*>(ctx);
    ++p->wakes;
    std::lock_guard<std::mutex> g(p->mu);
    p->woken = true;
    p->cv.notify_all();
  }
};

TEST(Messages, AThreadPumpWaitsInsteadOfTheQueue) {
  Pump();
  CFakePump fake;
  // Fields are in the order wait, wake, context. pump and fake are locals, and they are
  // unregistered at 718 before the test returns.
  P2WThreadPump pump = {CFakePump::Wait, CFakePump::Wake, &fake};
  P2WSetThreadPump(&pump);
  DWORD self = GetCurrentThreadId();
  std::thread poster([&] {
    // The delay lets GetMessageW block in the fake Wait first, so the post has to go through Wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostThreadMessageW(self, WM_APP + 5, 0, 0);
  });
  MSG msg;
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  poster.join();
  EXPECT_EQ(static_cast<UINT>(WM_APP + 5), msg.message);
  EXPECT_GE(fake.waits.load(), 1);
  EXPECT_GE(fake.wakes.load(), 1);
  EXPECT_EQ(INFINITE, fake.lastTimeout.load()) << "no timer: the pump may sleep until woken";

  // With a timer on the manual clock the pump sleeps until the clock moves:
  // the advance wakes it, so nothing polls.
  P2WUseManualClockForTesting(TRUE);
  UINT_PTR id = SetTimer(nullptr, 0, 1000, nullptr);
  std::thread advancer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Advancing by the full 1000 ms period makes the timer due; the advance also has to wake the
    // pump.
    P2WAdvanceClockForTesting(1000);
  });
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  advancer.join();
  EXPECT_EQ(static_cast<UINT>(WM_TIMER), msg.message);
  // The pump still waited without a limit even with a timer set, because the manual clock does not
  // move on its own.
  EXPECT_EQ(INFINITE, fake.lastTimeout.load());
  EXPECT_GE(fake.polls.load(), 1) << "the event source gets a turn between messages";
  KillTimer(nullptr, id);
  P2WUseManualClockForTesting(FALSE);

  int before = fake.waits.load();
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT));
  // While a pump is registered, MsgWaitForMultipleObjects also waits through it.
  EXPECT_GT(fake.waits.load(), before);
  P2WSetThreadPump(nullptr);
  before = fake.waits.load();
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT));
  // After unregistering, waits no longer reach the fake, so its count stays the same.
  EXPECT_EQ(before, fake.waits.load());
}

}  // namespace
