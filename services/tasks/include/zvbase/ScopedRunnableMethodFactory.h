// Tasks bound to an object, and their revocation.
//
// An object that posts tasks bound to itself owns a
// ScopedRunnableMethodFactory<T>, declared as its last member so that it is
// destroyed first. Destroying the factory revokes every task it made that has
// not started (they run as no-ops and are deleted by the library), and waits
// for a task of this factory that is running on another thread, pumping the
// calling thread's messages in 100 ms slices; it gives up 10 s after a quit
// message arrives (the quit message is posted again afterwards).
//
//   class CJob {
//     void Status(const wchar_t* text);
//     void Post() { ZVPostTask(0, ZV_FROM_HERE("CJob::Post"), m_factory.NewRunnableMethod(&CJob::Status, L"x")); }
//     zvbase::ScopedRunnableMethodFactory<CJob> m_factory{this};
//   };
//
// The factory is not thread-safe itself (create tasks from one thread at a
// time); its tasks may run on any thread.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "zvbase/Task.h"

namespace zvbase {

struct Tuple0 {};
template <class A>
struct Tuple1 {
  A a;
};

inline Tuple0 MakeTuple() { return Tuple0{}; }
template <class A>
Tuple1<std::decay_t<A>> MakeTuple(A&& a) {
  return Tuple1<std::decay_t<A>>{std::forward<A>(a)};
}

template <class T, class Method>
void DispatchToMethod(T* pObject, Method method, Tuple0&) {
  (pObject->*method)();
}
template <class T, class Method, class A>
void DispatchToMethod(T* pObject, Method method, Tuple1<A>& args) {
  (pObject->*method)(args.a);
}

// Shared revoke flag: valid while the factory that made the task lives.
struct RevokeFlag {
  std::atomic<bool> valid{true};
};

// Shared by a factory and its tasks: counts running tasks so that the
// factory's destruction can wait for them. Thread-safe.
class TaskTracker {
 public:
  TaskTracker();
  ~TaskTracker();
  // Marks a task as running unless the flag is revoked or the tracker is
  // closing; returns false when the task must do nothing.
  bool BeginRun(const RevokeFlag& flag);
  void EndRun();
  // Revokes the flag, stops new runs and waits for running tasks (other than
  // those running on the calling thread) as described at the top.
  void Close(RevokeFlag& flag);
  // Revokes the flag under the tracker's lock (no task of it starts after).
  void Revoke(RevokeFlag& flag);

  TaskTracker(const TaskTracker&) = delete;
  TaskTracker& operator=(const TaskTracker&) = delete;

 private:
  struct Impl;
  Impl* m_pImpl;
};

template <class T, class Method, class Params>
class RunnableMethod : public CancelableTask {
 public:
  RunnableMethod(std::shared_ptr<RevokeFlag> flag, T* pObject, Method method, Params params,
                 std::shared_ptr<TaskTracker> tracker)
      : m_flag(std::move(flag)),
        m_pObject(pObject),
        m_method(method),
        m_params(std::move(params)),
        m_tracker(std::move(tracker)) {}

  // Task:
  void Run() override {
    if (IsCancelled() || !m_tracker->BeginRun(*m_flag)) return;
    struct EndGuard {
      TaskTracker* p;
      ~EndGuard() { p->EndRun(); }
    } guard{m_tracker.get()};
    DispatchToMethod(m_pObject, m_method, m_params);
  }

 private:
  std::shared_ptr<RevokeFlag> m_flag;
  T* m_pObject;
  Method m_method;
  Params m_params;
  std::shared_ptr<TaskTracker> m_tracker;
};

template <class T>
class ScopedRunnableMethodFactory {
 public:
  explicit ScopedRunnableMethodFactory(T* pObject)
      : m_flag(std::make_shared<RevokeFlag>()), m_pObject(pObject), m_tracker(std::make_shared<TaskTracker>()) {}
  ~ScopedRunnableMethodFactory() { m_tracker->Close(*m_flag); }

  // A new task calling pObject->method(args...) when run. The caller posts it
  // (the library then owns it) or deletes it.
  template <class Method>
  CancelableTask* NewRunnableMethod(Method method) {
    return new RunnableMethod<T, Method, Tuple0>(m_flag, m_pObject, method, Tuple0{}, m_tracker);
  }
  template <class Method, class A>
  CancelableTask* NewRunnableMethod(Method method, A&& a) {
    using Params = Tuple1<std::decay_t<A>>;
    return new RunnableMethod<T, Method, Params>(m_flag, m_pObject, method, Params{std::forward<A>(a)}, m_tracker);
  }

  // Revokes every task made so far; later tasks run normally.
  void RevokeAll() {
    m_tracker->Revoke(*m_flag);
    m_flag = std::make_shared<RevokeFlag>();
  }
  // True when no task made by this factory is alive.
  bool empty() const { return m_flag.use_count() == 1; }

  ScopedRunnableMethodFactory(const ScopedRunnableMethodFactory&) = delete;
  ScopedRunnableMethodFactory& operator=(const ScopedRunnableMethodFactory&) = delete;

 private:
  std::shared_ptr<RevokeFlag> m_flag;
  T* m_pObject;
  std::shared_ptr<TaskTracker> m_tracker;
};

}  // namespace zvbase
