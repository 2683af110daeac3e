/*
 * Deletes aged entries from localcloud's data folder. SweepExpired walks the task folders of the
 * work folder, the unfinished uploads in .incoming and every bucket, and deletes what was last
 * modified at or before now minus the retention time. CRetention runs one sweep synchronously in
 * Start and then one per period on its own thread. Each sweep asks the callback afresh for the
 * active task ids, so running tasks keep their folders. Stop sets a flag under the mutex, wakes
 * the thread and joins it; the destructor calls Stop.
 */
#include "retention.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace localcloud {

namespace {

// An entry whose time cannot be read counts as not expired and is left for a later sweep.
bool IsExpired(const fs::path& path, fs::file_time_type tLimit) {
  std::error_code ec;
  const fs::file_time_type tModified = fs::last_write_time(path, ec);
  return !ec && tModified <= tLimit;
}

}  // namespace

int SweepExpired(const std::string& strDataDir, const std::string& strWorkDir, int nKeepSeconds,
                 const std::set<std::string>& activeTasks) {
  // With nKeepSeconds 3600 the limit is one hour ago. With 0 it is now, so every entry that is not
  // spared goes.
  const fs::file_time_type tLimit = fs::file_time_type::clock::now() - std::chrono::seconds(nKeepSeconds);
  int nRemoved = 0;
  std::error_code ec;
  // An entry counts once when remove_all deleted anything from it without error, so a task folder
  // with all its files counts as 1.
  auto Remove = [&](const fs::path& path) {
    std::error_code ecRemove;
    if (fs::remove_all(path, ecRemove) > 0 && !ecRemove) ++nRemoved;
  };

  const fs::path work = fs::path(strWorkDir);
  // A missing work folder sets ec and gives an empty range, so the loop does nothing.
  for (const fs::directory_entry& entry : fs::directory_iterator(work, ec)) {
    // Dot entries are the workers' converter profiles, not tasks.
    const std::string strName = entry.path().filename().string();
    if (!strName.empty() && strName[0] != '.' && activeTasks.count(strName) == 0 && IsExpired(entry.path(), tLimit)) {
      Remove(entry.path());
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(strDataDir) / ".incoming", ec)) {
    if (IsExpired(entry.path(), tLimit)) Remove(entry.path());
  }
  for (const fs::directory_entry& bucket : fs::directory_iterator(strDataDir, ec)) {
    const std::string strName = bucket.path().filename().string();
    // Dot entries (.incoming, the work folder and any other dot folder) and plain files at the top
    // level are not buckets.
    if (strName.empty() || strName[0] == '.' || !bucket.is_directory(ec) || bucket.path() == work) continue;
    std::vector<fs::path> folders;
    // An error while walking ends this bucket's walk; what remains waits for the next sweep.
    for (auto it = fs::recursive_directory_iterator(bucket.path(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec)) {
        folders.push_back(it->path());
      } else if (IsExpired(it->path(), tLimit)) {
        Remove(it->path());
      }
    }
    // Deepest first, so that a folder emptied by its children goes too; a
    // folder that is not empty stays (remove() refuses it).
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    // A child path is always longer than its parent, so sorting by length puts "b/x/y" before
    // "b/x". The bucket folder itself is not listed by the walk, so it is never removed here.
    for (const fs::path& folder : folders) {
      std::error_code ecRemove;
      fs::remove(folder, ecRemove);
    }
  }
  return nRemoved;
}

CRetention::CRetention(std::string strDataDir, std::string strWorkDir, int nKeepSeconds,
                       std::function<std::set<std::string>()> pfnActiveTasks)
    : m_strDataDir(std::move(strDataDir)),
      m_strWorkDir(std::move(strWorkDir)),
      m_nKeepSeconds(nKeepSeconds),
      m_pfnActiveTasks(std::move(pfnActiveTasks)) {}

CRetention::~CRetention() { Stop(); }

void CRetention::Start() {
  // What expired while the service was down goes before anything is served.
  SweepExpired(m_strDataDir, m_strWorkDir, m_nKeepSeconds,
               m_pfnActiveTasks ? m_pfnActiveTasks() : std::set<std::string>());
  // The thread is created only after the first sweep, so that sweep, and the first call of the
  // callback, run on the caller's thread.
  m_thread = std::thread([this] { Loop(); });
}

// The flag is set under m_lock, so the waiting thread cannot miss it between its check and its
// wait. Calling Stop again, or before Start, only finds the thread not joinable.
void CRetention::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void CRetention::Loop() {
  // A tenth of the retention time, between 1 s and 60 s: nothing stays much
  // longer than asked.
  const auto period = std::chrono::seconds(std::clamp(m_nKeepSeconds / 10, 1, 60));
  std::unique_lock<std::mutex> guard(m_lock);
  // wait_for returns true once m_bStopping is set, which ends the loop. It returns false on a
  // time-out, which starts the next sweep. The lock is released during the sweep, so Stop never
  // waits for m_lock behind it.
  while (!m_wake.wait_for(guard, period, [this] { return m_bStopping; })) {
    guard.unlock();
    SweepExpired(m_strDataDir, m_strWorkDir, m_nKeepSeconds,
                 m_pfnActiveTasks ? m_pfnActiveTasks() : std::set<std::string>());
    guard.lock();
  }
}

}  // namespace localcloud
