// Retention of localcloud's data folder: uploaded objects and conversion task
// folders hold copies of users' documents, so they are removed once their
// retention time has passed. The age of each is its modification time: an
// object's is set at upload and again when a task that converted it ends, a
// task folder's when its task ends.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace localcloud {

// Removes, under strDataDir, every object file (<bucket>/<key>), every
// unfinished upload (.incoming/*) and every task folder (strWorkDir/<id>)
// last modified nKeepSeconds or more ago, except the task folders named in
// activeTasks and dot entries of strWorkDir (converter profiles). Empty bucket folders go too. Returns the number of entries
// removed. Safe to call while the endpoints serve.
int SweepExpired(const std::string& strDataDir, const std::string& strWorkDir, int nKeepSeconds,
                 const std::set<std::string>& activeTasks);

// Runs SweepExpired at once and then periodically on a thread of its own
// until Stop() (or destruction).
class CRetention {
 public:
  // pfnActiveTasks (may be empty) is called on the sweeping thread.
  CRetention(std::string strDataDir, std::string strWorkDir, int nKeepSeconds,
             std::function<std::set<std::string>()> pfnActiveTasks);
  ~CRetention();
  CRetention(const CRetention&) = delete;
  CRetention& operator=(const CRetention&) = delete;

  void Start();
  void Stop();

 private:
  void Loop();

  const std::string m_strDataDir;
  const std::string m_strWorkDir;
  const int m_nKeepSeconds;
  const std::function<std::set<std::string>()> m_pfnActiveTasks;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_bStopping = false;
  std::thread m_thread;
};

}  // namespace localcloud
