/*
 * Serves an HTTPS endpoint that takes conversion tasks naming stored PDF objects, turns each into
 * a Word .doc on worker threads, reports task status as JSON and serves the results. An
 * AddTransTaskUrl POST creates a Task, registers it in m_tasks and m_queue under m_lock and wakes
 * the workers. ConversionLoop takes tasks in order and Convert copies the source into the task
 * folder, runs the reflow tool and then LibreOffice (or LibreOffice alone), and marks the task
 * finished. QueryTask and HandleDownload read that state under the same lock, which also guards
 * the faults, the stopping flag and the child pids that Stop kills. InitCa separately builds a
 * local CA and server certificate with OpenSSL.
 */
#include "convert_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <httplib.h>
#include <json/json.h>

#include <iostream>

#include "reflow/Reflow.h"

extern char** environ;

namespace fs = std::filesystem;

namespace localcloud {

// Shared by the request handlers and one worker through shared_ptr; strId, strSource and strStem
// are fixed once AddTask stores the task, while state, bProduced and finished change only under
// m_lock.
struct ConvertServer::Task {
  std::string strId;
  std::string strSource;  // stored object, empty when the URL named none
  std::string strStem;
  // WAITING until a worker takes it from m_queue, RUNNING during Convert, then FINISH; AddTask
  // erases FINISH tasks after nKeepTaskSeconds.
  enum State { WAITING, RUNNING, FINISH } state = WAITING;
  bool bProduced = false;
  // Set together with FINISH, and compared with steady_clock::now() in AddTask's expiry sweep.
  std::chrono::steady_clock::time_point finished;
};

namespace {

// Keeps calling getrandom until all nBytes are filled, since a short or failed call just loops
// again. Each byte becomes two lowercase hex digits, high nibble first: 0xA3 gives "a3". So 16
// bytes give the 32-character ids that the download route's [0-9a-f]+ accepts.
std::string RandomHex(size_t nBytes) {
  std::string bytes(nBytes, '\0');
  size_t got = 0;
  while (got < nBytes) {
    ssize_t n = getrandom(bytes.data() + got, nBytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Replaces each %XY with the byte of hex value XY, so "a%2Fb" becomes "a/b". A '%' without two hex
// digits after it is copied unchanged. Callers check the decoded text, so an encoded slash or dot
// cannot get past IsSafeKey.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An object key is usable as a relative path only without empty, "." or ".."
// segments.
bool IsSafeKey(const std::string& key) {
  // An empty key or a leading '/' would name the data folder itself or an absolute path.
  if (key.empty() || key[0] == '/') return false;
  std::stringstream ss(key);
  std::string seg;
  // getline splits on '/': "a//b" yields an empty segment and "a/../b" yields "..", and either
  // rejects the key.
  while (std::getline(ss, seg, '/')) {
    if (seg.empty() || seg == "." || seg == "..") return false;
  }
  // getline yields no empty last segment for "a/b/", so a trailing slash has to be rejected here.
  return key.back() != '/';
}

// Reason phrase for the fault pages; a code without a case, such as 418, gives "Error 418".
std::string ReasonOf(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Error " + std::to_string(status);
  }
}

}  // namespace

// Each known name sets one field and never clears any other, so calling it once per option
// accumulates several faults into *f.
bool ParseConvertFault(const std::string& name, ConvertFaults* f) {
  if (name == "never-finish")
    f->bNeverFinish = true;
  else if (name == "service-error")
    f->bServiceError = true;
  else if (name == "numeric-code")
    f->bNumericCode = true;
  else if (name == "not-json")
    f->bNotJson = true;
  else if (name == "request-404")
    f->nRequestStatus = 404;
  else if (name == "request-500")
    f->nRequestStatus = 500;
  else if (name == "query-404")
    f->nQueryStatus = 404;
  else if (name == "query-500")
    f->nQueryStatus = 500;
  else if (name == "download-404")
    f->nDownloadStatus = 404;
  else if (name == "fail-conversion")
    f->bFailConversion = true;
  else if (name == "drop-first")
    f->bDropFirstRequest = true;
  else
    return false;
  return true;
}

// The dot-named default folder is skipped by the bucket scan in ObjectPathFromUrl, so task files
// are never mistaken for stored objects.
ConvertServer::ConvertServer(const ConvertServerConfig& config) : m_config(config), m_faults(config.faults) {
  if (m_config.strWorkDir.empty()) m_config.strWorkDir = m_config.strDataDir + "/.convert";
}

ConvertServer::~ConvertServer() { Stop(); }

// Handlers and Convert read or copy m_faults under m_lock, so the change applies to requests and
// conversions that start after it.
void ConvertServer::SetFaults(const ConvertFaults& faults) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_faults = faults;
}

// Maps an object URL to an existing regular file under the data folder, or returns empty. For host
// "b1.oxa.r1" and path "/x/y.pdf" the result is <data>/b1/x/y.pdf. Any other host makes it search
// every bucket folder for the key.
std::string ConvertServer::ObjectPathFromUrl(const std::string& url) const {
  size_t schemeEnd = url.find("://");
  // No scheme, or no '/' after the host, means no object path.
  if (schemeEnd == std::string::npos) return "";
  size_t hostStart = schemeEnd + 3;
  size_t pathStart = url.find('/', hostStart);
  if (pathStart == std::string::npos) return "";
  std::string host = url.substr(hostStart, pathStart - hostStart);
  std::string key = PercentDecode(url.substr(pathStart + 1));
  // The query or fragment is cut off only after decoding.
  size_t q = key.find_first_of("?#");
  if (q != std::string::npos) key.resize(q);
  if (!IsSafeKey(key)) return "";

  // A bucket host ("<bucket>.oxa.<region><suffix>") names the bucket; a
  // destination domain does not, so then every bucket is searched.
  size_t oxa = host.find(".oxa.");
  if (oxa != std::string::npos) {
    std::string bucket = host.substr(0, oxa);
    fs::path p = fs::path(m_config.strDataDir) / bucket / key;
    // The bucket taken from the host is checked like a key, so it cannot be ".." or contain a
    // slash.
    if (IsSafeKey(bucket) && fs::is_regular_file(p)) return p.string();
    return "";
  }
  std::error_code ec;
  // With the error_code overload, a missing data folder yields no entries instead of throwing. The
  // first bucket holding the key wins, in directory iteration order.
  for (auto& entry : fs::directory_iterator(m_config.strDataDir, ec)) {
    // Dot-named folders, such as the default .convert work folder, are not buckets.
    if (!entry.is_directory() || entry.path().filename().string()[0] == '.') continue;
    fs::path p = entry.path() / key;
    if (fs::is_regular_file(p)) return p.string();
  }
  return "";
}

namespace {

// Runs each connection on a thread of its own, reusing idle threads and
// creating new ones up to a limit: a client that opens a connection and sends
// nothing holds one thread until its head time-out, never the accept loop or
// another client. Beyond the limit connections wait for a free thread.
class CConnectionThreads : public httplib::TaskQueue {
 public:
  // Threads are created only in enqueue and never retire, so the pool grows to at most nMaxThreads
  // and then stays at that size.
  explicit CConnectionThreads(size_t nMaxThreads) : m_nMaxThreads(nMaxThreads) {}
  ~CConnectionThreads() override { shutdown(); }

  // A thread is started only when queued jobs outnumber the idle threads. With 2 idle threads and
  // this one job queued, one waiting thread is woken instead.
  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_jobs.push_back(std::move(fn));
    if (m_nIdle < m_jobs.size() && m_threads.size() < m_nMaxThreads) {
      m_threads.emplace_back([this] { Work(); });
    } else {
      m_wake.notify_one();
    }
  }

  // Workers return only once m_jobs is empty, so connections already queued are still served
  // before the joins finish.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_bShutdown = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) {
      if (t.joinable()) t.join();
    }
  }

 private:
  // Each thread counts itself idle while waiting. It runs its job with the lock released, so
  // enqueue and the other threads can go on meanwhile.
  void Work() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
      ++m_nIdle;
      m_wake.wait(guard, [this] { return m_bShutdown || !m_jobs.empty(); });
      --m_nIdle;
      if (m_jobs.empty()) return;  // shutting down with nothing left
      std::function<void()> fn = std::move(m_jobs.front());
      m_jobs.pop_front();
      guard.unlock();
      fn();
      guard.lock();
    }
  }

  const size_t m_nMaxThreads;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  // Threads blocked in wait; enqueue compares it with the queue length.
  size_t m_nIdle = 0;
  bool m_bShutdown = false;
};

// Connections served at once; any beyond this wait in m_jobs for a free thread.
constexpr size_t kMaxConnectionThreads = 256;
// Passed to listen() again after the bind to lengthen the accept queue.
constexpr int kListenBacklog = 512;

}  // namespace

// Order matters: certificate, options and routes, bind, longer backlog, then the listener and
// workers, then a wait until the server runs. On failure m_pServer is reset, so a later Stop does
// nothing.
bool ConvertServer::Start(std::string* pError) {
  m_pServer = std::make_unique<httplib::SSLServer>(m_config.strCertFile.c_str(), m_config.strKeyFile.c_str());
  if (!m_pServer->is_valid()) {
    *pError = "cannot load certificate " + m_config.strCertFile + " / " + m_config.strKeyFile;
    m_pServer.reset();
    return false;
  }
  std::error_code ec;
  // Errors are ignored here; Convert creates the task subfolders again anyway.
  fs::create_directories(m_config.strWorkDir, ec);

  // The library calls this factory and owns the queue it returns.
  m_pServer->new_task_queue = [] { return new CConnectionThreads(kMaxConnectionThreads); };
  // The library's default shares the port with any other process that asks
  // (SO_REUSEPORT), so a second localcloud would silently take half of the
  // requests; an address in TIME_WAIT is all that may be reused. The socket
  // is kept to widen the library's short listen queue after the bind.
  int nListenFd = -1;
  m_pServer->set_socket_options([&nListenFd](int fd) {
    int nYes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nYes, sizeof nYes);
    nListenFd = fd;
  });
  // One timeout for reads, writes and keep-alive, so a silent client frees its connection thread
  // after nHeadTimeoutSeconds.
  m_pServer->set_read_timeout(m_config.nHeadTimeoutSeconds, 0);
  m_pServer->set_write_timeout(m_config.nHeadTimeoutSeconds, 0);
  m_pServer->set_keep_alive_timeout(m_config.nHeadTimeoutSeconds);
  // Requests of this protocol are an object URL or a task id.
  m_pServer->set_payload_max_length(64 * 1024);
  m_pServer->Post("/", [this](const httplib::Request& req, httplib::Response& res) { HandlePost(req, res); });
  // matches[1] is the hex task id and matches[2] is one path segment, checked against the task's
  // stem in HandleDownload.
  m_pServer->Get(R"(/files/([0-9a-f]+)/([^/]+))",
                 [this](const httplib::Request& req, httplib::Response& res) { HandleDownload(req, res); });

  // With port 0 the library picks a free port and returns it; the fixed-port branch yields nPort
  // or -1, and a value of 0 or below fails Start.
  m_nPort = m_config.nPort == 0 ? m_pServer->bind_to_any_port(m_config.strHost)
                                : (m_pServer->bind_to_port(m_config.strHost, m_config.nPort) ? m_config.nPort : -1);
  if (m_nPort <= 0) {
    *pError = "cannot bind " + m_config.strHost + ":" + std::to_string(m_config.nPort);
    m_pServer.reset();
    return false;
  }
  // A burst of connections must wait in the kernel's queue for the accept
  // loop, not be dropped into the clients' SYN retries (1 s, 3 s, 7 s...).
  if (nListenFd >= 0) listen(nListenFd, kListenBacklog);
  // Cleared before the workers start, because ConversionLoop returns as soon as it sees the flag
  // set.
  m_bStopping = false;
  m_listener = std::thread([this] { m_pServer->listen_after_bind(); });
  // Always at least one worker, even if nWorkers is 0 or negative; the index i names the worker's
  // profile folder.
  for (int i = 0; i < std::max(1, m_config.nWorkers); ++i) m_converters.emplace_back([this, i] { ConversionLoop(i); });
  // The socket listens from bind on, so clients may connect right away; a
  // stop() before the accept loop runs would be lost, so wait for it.
  while (!m_pServer->is_running()) std::this_thread::yield();
  return true;
}

// Sets the flag and kills registered process groups under m_lock, so a child registered later sees
// the flag and kills itself. It then wakes the workers, stops the server and joins the listener
// before the workers. A worker in the middle of a conversion returns once its killed child has
// been reaped.
void ConvertServer::Stop() {
  if (!m_pServer) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStopping = true;
    // A negative pid signals the whole process group that RunSoffice set up with
    // POSIX_SPAWN_SETPGROUP.
    for (int pid : m_runningPids) kill(-pid, SIGKILL);
  }
  m_wake.notify_all();
  m_pServer->stop();
  if (m_listener.joinable()) m_listener.join();
  for (std::thread& t : m_converters) {
    if (t.joinable()) t.join();
  }
  // Emptied so that Start can fill it again.
  m_converters.clear();
  m_pServer.reset();
}

// A snapshot under m_lock: every WAITING or RUNNING task is included.
std::vector<std::string> ConvertServer::ActiveTaskIds() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::string> ids;
  for (const auto& [id, task] : m_tasks) {
    if (task->state != Task::FINISH) ids.push_back(id);
  }
  return ids;
}

// The faults are copied and bDropFirstRequest consumed in one critical section, so only one POST
// is dropped even when several arrive at once.
void ConvertServer::HandlePost(const httplib::Request& req, httplib::Response& res) {
  ConvertFaults faults;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    faults = m_faults;
    m_faults.bDropFirstRequest = false;
  }
  if (faults.bDropFirstRequest) {
    // Headers go out, then the connection closes: the client gets no answer.
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink&) { return false; });
    return;
  }
  // AddTransTaskUrl is checked first, so a request with both headers adds a task.
  if (req.get_header_value("AddTransTaskUrl") == "1") {
    if (faults.nRequestStatus) {
      res.status = faults.nRequestStatus;
      // The request fault answers before any task is created.
      res.set_content("<html><body>" + ReasonOf(res.status) + "</body></html>", "text/html");
      return;
    }
    AddTask(req, res);
    return;
  }
  if (req.get_header_value("QueryTask") != "1") {
    res.status = 400;
    res.set_content("missing AddTransTaskUrl or QueryTask header", "text/plain");
    return;
  }
  QueryTask(req, faults, res);
}

// The body is the object URL. When no object is found strSource stays empty and the task is still
// queued; Convert then skips it and it finishes with a failed document. The stem comes from the
// object's file name, so ".../reports/q1.pdf" gives "q1", and falls back to "document" when empty.
void ConvertServer::AddTask(const httplib::Request& req, httplib::Response& res) {
  auto task = std::make_shared<Task>();
  task->strId = RandomHex(16);
  task->strSource = ObjectPathFromUrl(req.body);
  std::string name = fs::path(task->strSource.empty() ? req.body : task->strSource).filename().string();
  task->strStem = fs::path(name).stem().string();
  if (task->strStem.empty()) task->strStem = "document";
  std::vector<std::string> expired;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Finished tasks are kept for a while for their downloads, then go.
    auto now = std::chrono::steady_clock::now();
    // Expired tasks are swept only when a new task arrives. Their map entries go under the lock,
    // while their folders are removed after it is released.
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
      if (it->second->state == Task::FINISH &&
          now - it->second->finished >= std::chrono::seconds(m_config.nKeepTaskSeconds)) {
        expired.push_back(it->first);
        it = m_tasks.erase(it);
      } else {
        ++it;
      }
    }
    // The map serves lookups by id; the queue gives the workers first-in, first-out order.
    m_tasks[task->strId] = task;
    m_queue.push_back(task);
  }
  m_wake.notify_all();
  for (const std::string& id : expired) {
    std::error_code ec;
    // Errors are ignored; a folder that cannot be removed is simply left.
    fs::remove_all(fs::path(m_config.strWorkDir) / id, ec);
  }
  res.set_content(task->strId, "text/plain");
}

// Faults take precedence in this order: nQueryStatus, bNotJson, bServiceError, bNumericCode, then
// the real task state. bNeverFinish reports RUNNING even for a waiting or finished task.
void ConvertServer::QueryTask(const httplib::Request& req, const ConvertFaults& faults, httplib::Response& res) {
  if (faults.nQueryStatus) {
    res.status = faults.nQueryStatus;
    res.set_content("<html><body>" + ReasonOf(res.status) + "</body></html>", "text/html");
    return;
  }
  if (faults.bNotJson) {
    res.set_content("<html><body>Service temporarily unavailable</body></html>", "text/html");
    return;
  }
  Json::Value answer(Json::objectValue);
  if (faults.bServiceError) {
    answer["code"] = "INTERNAL_ERROR";
    answer["message"] = "conversion service error";
  } else if (faults.bNumericCode) {
    answer["code"] = 0;
  } else {
    std::shared_ptr<Task> task;
    // State and bProduced are copied under the lock, so the answer stays consistent even if the
    // worker finishes meanwhile.
    Task::State state = Task::WAITING;
    bool bProduced = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // The body must be the exact task id; there is no trimming.
      auto it = m_tasks.find(req.body);
      if (it != m_tasks.end()) {
        task = it->second;
        state = task->state;
        bProduced = task->bProduced;
      }
    }
    if (!task) {
      answer["code"] = "TASK_NOT_FOUND";
      answer["message"] = "no such task";
    } else {
      answer["code"] = "SUCCESS";
      Json::Value data(Json::objectValue);
      data["taskId"] = task->strId;
      if (faults.bNeverFinish || state == Task::RUNNING) {
        data["state"] = "RUNNING";
      } else if (state == Task::WAITING) {
        data["state"] = "WAITING";
      } else {
        data["state"] = "FINISH";
        Json::Value doc(Json::objectValue);
        doc["state"] = bProduced ? kDocStateDone : kDocStateFailed;
        std::string host = req.get_header_value("Host");
        if (host.empty()) host = m_config.strHost + ":" + std::to_string(m_nPort);
        doc["url"] = bProduced ? "https://" + host + "/files/" + task->strId + "/" + task->strStem + ".doc" : "";
        // Keyed by the stem plus ".pdf", for example "q1.pdf", even when the object had some other
        // extension.
        data["docStateMap"][task->strStem + ".pdf"] = doc;
      }
      answer["data"] = data;
    }
  }
  Json::StreamWriterBuilder writer;
  // Empty indentation writes the JSON on a single line.
  writer["indentation"] = "";
  res.set_content(Json::writeString(writer, answer), "application/json");
}

// The download fault is read under the lock and checked before the task, so it answers for unknown
// ids too. Otherwise the name must equal stem + ".doc" exactly.
void ConvertServer::HandleDownload(const httplib::Request& req, httplib::Response& res) {
  int nDownloadStatus;
  std::shared_ptr<Task> task;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    nDownloadStatus = m_faults.nDownloadStatus;
    auto it = m_tasks.find(req.matches[1]);
    if (it != m_tasks.end()) task = it->second;
  }
  std::string name = req.matches[2];
  if (nDownloadStatus) {
    res.status = nDownloadStatus;
    return;
  }
  if (!task || name != task->strStem + ".doc") {
    res.status = 404;
    return;
  }
  // After expiry the map entry is gone, so a download gets 404 before this path is ever tried.
  fs::path file = fs::path(m_config.strWorkDir) / task->strId / "out" / name;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    res.status = 404;
    return;
  }
  // The whole document is read into memory before it is sent.
  std::stringstream ss;
  ss << in.rdbuf();
  res.set_content(ss.str(), "application/msword");
}

// Each worker waits for a task or for Stop, takes the front task and marks it RUNNING under the
// lock. Stop takes precedence over queued tasks, which stay WAITING.
void ConvertServer::ConversionLoop(int nWorker) {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_wake.wait(guard, [this] { return m_bStopping || !m_queue.empty(); });
      if (m_bStopping) return;
      task = m_queue.front();
      m_queue.pop_front();
      task->state = Task::RUNNING;
    }
    Convert(task.get(), nWorker);
    // Retention counts from the end of the task, for the object and the
    // task's folder alike.
    std::error_code ec;
    // Errors are ignored, for example when the source object has been deleted in the meantime.
    const auto now = fs::file_time_type::clock::now();
    if (!task->strSource.empty()) fs::last_write_time(task->strSource, now, ec);
    fs::last_write_time(fs::path(m_config.strWorkDir) / task->strId, now, ec);
    // FINISH and its time are set together under the lock, so AddTask's expiry never sees one
    // without the other.
    std::lock_guard<std::mutex> guard(m_lock);
    task->state = Task::FINISH;
    task->finished = std::chrono::steady_clock::now();
  }
}

// With bFailConversion set or no source, it returns before any folders exist; bProduced stays
// false and the task reports a failed document. The layout is <work>/<id>/in/<stem>.pdf and
// out/<stem>.doc, with the profile in <work>/.profiles/worker-N.
void ConvertServer::Convert(Task* pTask, int nWorker) {
  bool bFail;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    bFail = m_faults.bFailConversion;
  }
  if (bFail || pTask->strSource.empty()) return;
  fs::path dir = fs::path(m_config.strWorkDir) / pTask->strId;
  std::error_code ec;
  fs::create_directories(dir / "in", ec);
  fs::create_directories(dir / "out", ec);
  fs::path input = dir / "in" / (pTask->strStem + ".pdf");
  // The copy is named after the stem, so the converter writes <stem>.doc whatever the object was
  // called. A failed copy leaves bProduced false.
  fs::copy_file(pTask->strSource, input, fs::copy_options::overwrite_existing, ec);
  if (ec) return;
  const fs::path profile = fs::path(m_config.strWorkDir) / ".profiles" / ("worker-" + std::to_string(nWorker));
  bool bRan = ConvertPdfToDoc(input.string(), (dir / "out").string(), dir.string(), profile.string());
  // A converter may exit 0 having written nothing: only a non-empty output
  // file counts.
  fs::path output = dir / "out" / (pTask->strStem + ".doc");
  bool bProduced = bRan && fs::is_regular_file(output, ec) && fs::file_size(output, ec) > 0;
  // Only the input is removed; out/ stays for downloads until the task expires.
  fs::remove_all(dir / "in", ec);
  std::lock_guard<std::mutex> guard(m_lock);
  pTask->bProduced = bProduced;
}

// Runs the reflow tool, isolated, to write <stem>.fodt in <task>/reflow, and registers its pid for
// Stop. It then has LibreOffice turn that file into <stem>.doc in strOutDir, with an empty filter
// so LibreOffice picks the import by file type. The reflow folder is removed either way.
bool ConvertServer::ConvertWithReflow(const std::string& strInput, const std::string& strOutDir,
                                      const std::string& strWorkDir, const std::string& strProfileDir,
                                      std::string* pWhy) {
  fs::path work = fs::path(strWorkDir) / "reflow";
  fs::path fodt = work / (fs::path(strInput).stem().string() + ".fodt");
  std::error_code ec;
  fs::create_directories(work, ec);
  reflow::ConvertOptions options;
  reflow::IsolationLimits limits;
  limits.nSeconds = m_config.nTimeLimitSeconds;
  limits.nMemoryMb = m_config.nReflowMemoryMb;
  int nPid = 0;
  // Given the child's pid, it registers it under the lock and kills the group at once if Stop has
  // already run, as RunSoffice does.
  auto onStarted = [this, &nPid](int pid) {
    std::lock_guard<std::mutex> guard(m_lock);
    nPid = pid;
    m_runningPids.insert(pid);
    if (m_bStopping) kill(-pid, SIGKILL);
  };
  bool bOk = reflow::ConvertIsolated(m_config.strReflowTool, strInput, fodt.string(), options, limits,
                                     (work / "pdfreflow.log").string(), pWhy, nullptr, onStarted);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // If the callback never ran, nPid is still 0 and the erase does nothing.
    m_runningPids.erase(nPid);
  }
  if (bOk) {
    bOk = RunSoffice(strProfileDir, fodt.string(), strOutDir, (work / "soffice.log").string(), "");
    fs::path doc = fs::path(strOutDir) / (fodt.stem().string() + ".doc");
    // RunSoffice returning true is not enough; the .doc must exist and be non-empty.
    if (!bOk || !fs::is_regular_file(doc, ec) || fs::file_size(doc, ec) == 0) {
      *pWhy = "LibreOffice wrote no .doc from the engine's document";
      bOk = false;
    }
  }
  fs::remove_all(work, ec);
  return bOk;
}

// Tries the reflow engine first when bReflow is set. On failure it logs the reason with the task
// folder's name, then falls back to RunSoffice with its default "writer_pdf_import" filter.
bool ConvertServer::ConvertPdfToDoc(const std::string& strInput, const std::string& strOutDir,
                                    const std::string& strWorkDir, const std::string& strProfileDir) {
  // Each worker has its own LibreOffice profile, so parallel runs never share
  // one; keeping it between the worker's tasks saves building a new profile
  // (seconds) for every document.
  std::string strWhy;
  if (m_config.bReflow) {
    if (ConvertWithReflow(strInput, strOutDir, strWorkDir, strProfileDir, &strWhy)) return true;
    std::cerr << "localcloud: " << fs::path(strWorkDir).filename().string() << ": reflow engine failed (" << strWhy
              << "); converting with LibreOffice's import" << std::endl;
  }
  return RunSoffice(strProfileDir, strInput, strOutDir, (fs::path(strWorkDir) / "soffice.log").string());
}

// Spawns LibreOffice with stdin from /dev/null and stdout and stderr in strLog, in its own process
// group. It then polls every 50 ms until the child is reaped, killing the group at the deadline.
// The result is true only without a timeout or Stop and with a normal exit; the exit code is not
// examined, so callers check the output file.
bool ConvertServer::RunSoffice(const std::string& strProfile, const std::string& strInput, const std::string& strOutDir,
                               const std::string& strLog, const std::string& strInFilter) {
  std::string profileArg = "-env:UserInstallation=file://" + fs::absolute(strProfile).string();
  std::vector<std::string> args = {m_config.strSoffice, "--headless",    "--invisible", "--nologo",
                                   "--norestore",       "--nolockcheck", profileArg};
  if (!strInFilter.empty()) args.push_back("--infilter=" + strInFilter);
  for (const char* psz : {"--convert-to", "doc:MS Word 97", "--outdir"}) args.push_back(psz);
  args.push_back(strOutDir);
  args.push_back(strInput);
  std::vector<char*> argv;
  // argv points into args' strings, so args must outlive the spawn call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // This runs after the open of fd 1, so stderr goes to the same log file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a conversion over its time limit is ended with
  // every helper process it started.
  // The converter starts with default signal handling, whatever this
  // process blocks or ignores.
  sigset_t noSignals, defaults;
  sigemptyset(&noSignals);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &noSignals);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child's pid its group id, which is what kill(-pid) addresses.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH when strSoffice has no slash.
  int rc = posix_spawnp(&pid, m_config.strSoffice.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_runningPids.insert(pid);
    // Checking the flag after registering closes the gap in which Stop could miss this child.
    if (m_bStopping) kill(-pid, SIGKILL);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_config.nTimeLimitSeconds);
  int status = 0;
  bool bDone = false;
  bool bTimedOut = false;
  while (!bDone) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      bDone = true;
      break;
    }
    // The group is killed once at the deadline; polling goes on until the child is reaped.
    if (!bTimedOut && std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      bTimedOut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Helpers that outlived the main process go too.
  kill(-pid, SIGKILL);
  std::lock_guard<std::mutex> guard(m_lock);
  m_runningPids.erase(pid);
  // m_bStopping is read while the lock is still held.
  return !bTimedOut && !m_bStopping && WIFEXITED(status);
}

// ---- local certificate authority ---------------------------------------------

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertDeleter {
  void operator()(X509* p) const { X509_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// The context gives the issuer and subject that "keyid" and "hash" values need. False when the
// value string cannot be parsed or the extension cannot be added.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Builds a v3 certificate (version field 2) with a random 128-bit serial. Its top bit is cleared
// so the serial encodes as a positive integer. With no issuer it is self-signed: the issuer name
// is its own subject and it is signed with its own key. Returns null if any extension or the
// signature fails.
CertPtr MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long days, bool bCa) {
  CertPtr cert(X509_new());
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  // Retries until all 16 bytes are filled.
  while (getrandom(serial, sizeof serial, 0) != static_cast<ssize_t>(sizeof serial)) {}
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Days are converted to seconds: 825 days gives 71,280,000 s from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localcloud"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok;
  if (bCa) {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  // The mode applies only when the file is created: 0600 for a private key, 0644 for a
  // certificate. A non-null cert is written; otherwise the key is.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, key ? 0600 : 0644);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    return false;
  }
  bool ok =
      cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Succeeds only if both the PEM write and the close succeed.
  return fclose(f) == 0 && ok;
}

// Null when the file is missing or does not parse.
KeyPtr ReadKey(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  KeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  fclose(f);
  return key;
}

CertPtr ReadCert(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  CertPtr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  fclose(f);
  return cert;
}

}  // namespace

bool ConvertServer::InitCa(const std::string& strDir, std::string* pError) {
  std::error_code ec;
  fs::create_directories(strDir, ec);
  if (ec) {
    *pError = "cannot create " + strDir + ": " + ec.message();
    return false;
  }
  std::string caPem = strDir + "/ca.pem", caKey = strDir + "/ca.key";
  std::string srvPem = strDir + "/server.pem", srvKey = strDir + "/server.key";
  KeyPtr caKeyObj = ReadKey(caKey);
  CertPtr caCert = ReadCert(caPem);
  if (!caKeyObj || !caCert) {
    caKeyObj.reset(EVP_EC_gen("P-256"));
    if (!caKeyObj) {
      *pError = "cannot generate a key";
      return false;
    }
    caCert = MakeCert(caKeyObj.get(), "localcloud CA", nullptr, nullptr, 3650, true);
    if (!caCert || !WritePem(caKey, nullptr, caKeyObj.get()) || !WritePem(caPem, caCert.get(), nullptr)) {
      *pError = "cannot write the CA to " + strDir;
      return false;
    }
    fs::remove(srvPem, ec);  // a new CA needs a new server certificate
  }
  // Both server files parsing is enough to keep them.
  if (ReadCert(srvPem) && ReadKey(srvKey)) return true;
  KeyPtr key(EVP_EC_gen("P-256"));
  CertPtr cert = key ? MakeCert(key.get(), "127.0.0.1", caCert.get(), caKeyObj.get(), 825, false) : nullptr;
  if (!cert || !WritePem(srvKey, nullptr, key.get()) || !WritePem(srvPem, cert.get(), nullptr)) {
    *pError = "cannot write the server certificate to " + strDir;
    return false;
  }
  return true;
}

}  // namespace localcloud
