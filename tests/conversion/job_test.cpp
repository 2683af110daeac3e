// The conversion job on the manual clock against a scripted service on
// 127.0.0.1 (plain HTTP): storage PUT, the two protocol calls and the
// document download. Timing is the test clock's.
#include <gtest/gtest.h>
// The resolver headers under httplib.h define DELETE (a DNS update
// operation), which the layer defines as an access right: whichever comes
// first, the layer's meaning stays.
#pragma push_macro("DELETE")
#undef DELETE
#include <httplib.h>
#undef DELETE
#pragma pop_macro("DELETE")

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>

#include "common/LoopbackServer.h"
#include "job_harness.h"

using namespace p2wtest;

// Registering during static initialisation puts the manual clock, the task threads and the test
// hooks in place before any test runs. Google Test takes ownership of the environment. The
// constant exists only so the call runs before main.
testing::Environment* const g_jobEnvironment = testing::AddGlobalTestEnvironment(new CJobEnvironment);

namespace {

// A successful answer whose state is still RUNNING. Scripted as the last query answer, it repeats,
// so the job keeps polling until the script is replaced.
const std::string kRunning = "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"RUNNING\"}}";
// When no queries are scripted, the service gives this answer to every query. It is also the
// service-error case in the failure table.
const std::string kNotFound = "{\"code\":\"TASK_NOT_FOUND\"}";

// This process logs into a folder of its own (set before main: the logger
// comes up on first use); removed when the process ends.
std::string LogStateDir() {
  // A function-local static makes the path be computed once, so setenv and the atexit cleanup name
  // the same folder. The process id keeps concurrent test processes from sharing one log.
  static const std::string dir = (fs::temp_directory_path() / ("p2w_joblog_" + std::to_string(getpid()))).string();
  return dir;
}
// Runs during static initialisation, before main and before the logger's first use, so the logger
// sees this XDG_STATE_HOME. The final 1 overwrites any inherited value. The success test asserts
// the flag so the setup is known to have run.
const bool g_logDirSet = [] {
  setenv("XDG_STATE_HOME", LogStateDir().c_str(), 1);
  std::atexit([] { fs::remove_all(LogStateDir()); });
  return true;
}();

// The job's INFO lines written after construction, as "Function: text".
class CJobLog {
 public:
  // Records the log's size at construction, so that Lines later skips everything written before
  // this object existed.
  CJobLog() : m_nStart(Read().size()) {}
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    // The whole file is re-read on each call, and only the part after the recorded offset is
    // scanned.
    std::istringstream in(Read().substr(m_nStart));
    std::string line;
    // A line counts only if it carries both this source-file marker and " INFO ". The text after
    // the first ") " that follows the marker is kept. For example, "... INFO ...
    // CHttplibUtils.cpp(88) CHttplibUtils::DownloadWord: 下载成功" yields
    // "CHttplibUtils::DownloadWord: 下载成功".
    const std::string kFile = " CHttplibUtils.cpp(";
    while (std::getline(in, line)) {
      size_t at = line.find(kFile);
      if (at == std::string::npos || line.find(" INFO ") == std::string::npos) continue;
      size_t fn = line.find(") ", at);
      if (fn != std::string::npos) out.push_back(line.substr(fn + 2));
    }
    return out;
  }
  // Lines of one function, in order.
  std::vector<std::string> Of(const std::string& function) const {
    std::vector<std::string> out;
    for (const std::string& l : Lines()) {
      // Matching "function: " rather than the bare name keeps a prefix such as
      // "CHttplibUtils::Download" from also catching lines of a longer function name.
      if (l.compare(0, function.size() + 2, function + ": ") == 0) out.push_back(l);
    }
    return out;
  }
  // Has needs an exact whole-line match, not a substring.
  bool Has(const std::string& line) const {
    for (const std::string& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  // The logger's file sits under the XDG_STATE_HOME set above, in
  // pdf2word/log/test_conversion.log.
  static std::string Read() { return ReadFile(fs::path(LogStateDir()) / "pdf2word" / "log" / "test_conversion.log"); }
  size_t m_nStart;
};

// One scripted answer of the service: an HTTP status with a body, or a
// dropped connection (status -1).
struct Answer {
  // A negative status makes the POST handler abort its response instead of answering, so the job
  // sees a read failure.
  int status;
  std::string body;
};

// A loopback httplib server plays both the storage service (PUT) and the conversion service (POST
// to "/"), and also serves the converted document. It records what arrives and the test-clock tick
// of each call, all under m_lock, because handlers run on server threads while the test reads.
class CScriptedService {
 public:
  CScriptedService() {
    // Any PUT path becomes the object key, taken without the leading slash. The simulated transfer
    // time runs before the lock is taken, so the clock steps do not block accessors or other
    // handlers.
    m_server.Put(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      LetTransferTakeTime();
      std::lock_guard<std::mutex> guard(m_lock);
      m_objects[req.matches[1]] = req.body;
      m_putKeys.push_back(req.matches[1]);
      res.status = 200;
    });
    m_server.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(m_lock);
      // Both protocol calls POST to "/". Only the AddTransTaskUrl header set to "1" marks the
      // add-task request; anything else is treated as a query.
      bool bAdd = req.get_header_value("AddTransTaskUrl") == "1";
      std::deque<Answer>& script = bAdd ? m_requests : m_queries;
      (bAdd ? m_requestTicks : m_queryTicks).push_back(GetTickCount());
      (bAdd ? m_requestBodies : m_queryBodies).push_back(req.body);
      // With an empty script, a request gets "task-1" and a query gets kNotFound. Only scripts
      // with more than one entry are popped, so the last entry repeats. For example, {running,
      // running, finished} answers running, running, finished, finished, and so on.
      Answer a = script.empty() ? Answer{200, bAdd ? "task-1" : kNotFound} : script.front();
      if (script.size() > 1) script.pop_front();
      // A content provider that returns false at once makes httplib end the response without a
      // body. The client then sees the connection closed, which the retry test expects as "Read
      // (connection closed or time-out)".
      if (a.status < 0) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink&) { return false; });
        return;
      }
      res.status = a.status;
      res.set_content(a.body, "text/plain");
    });
    // This download path matches the URL built by Finished. A status other than 200 is answered
    // with no body.
    m_server.Get("/files/report.doc", [this](const httplib::Request&, httplib::Response& res) {
      LetTransferTakeTime();
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_nDownloadStatus != 200) {
        res.status = m_nDownloadStatus;
        return;
      }
      res.set_content("WORD DOCUMENT", "application/msword");
    });
    // Created after every route is registered, and runs m_server on a loopback port that Port()
    // reports.
    m_pRunning = std::make_unique<p2wtest::LoopbackServer>(m_server);
  }
  // This host:port goes into config.json as the storage domain. BaseUrl is handed to the job as
  // the conversion service URL.
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_pRunning->Port()); }
  std::string BaseUrl() const { return "http://" + HostPort(); }
  // A FINISH answer with one document in state 10000, whose URL points back at this server's
  // download route, so the job downloads from here.
  std::string Finished() const {
    return "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"report.pdf\":{\"state\":10000,"
           "\"url\":\"" +
           BaseUrl() + "/files/report.doc\"}}}}";
  }
  // Answers in order; the last one repeats.
  void ScriptRequests(std::deque<Answer> a) {
    // Replaces the whole request script at once. The last answer given keeps repeating.
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests = std::move(a);
  }
  void ScriptQueries(std::deque<Answer> a) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queries = std::move(a);
  }
  // Takes effect for the next download. 200 serves the document body.
  void SetDownloadStatus(int status) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nDownloadStatus = status;
  }
  // Ticks are read with GetTickCount on the handler threads, so under the manual clock they are
  // test-clock times.
  std::vector<DWORD> RequestTicks() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requestTicks;
  }
  std::vector<DWORD> QueryTicks() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queryTicks;
  }
  std::vector<std::string> RequestBodies() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requestBodies;
  }
  std::vector<std::string> QueryBodies() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queryBodies;
  }
  std::vector<std::string> PutKeys() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_putKeys;
  }
  // operator[] inserts an empty object for an unknown key, so a missing key reads as "".
  std::string Object(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_objects[key];
  }
  // Uploads and downloads take this long on the test clock before they are
  // answered, so that the estimates of those phases tick.
  void SetTransferClockMs(DWORD dwMs) { m_dwTransferMs = dwMs; }

 private:
  // The clock moves in 100 ms steps with a real pause after each, so the UI
  // thread (pumping all along) runs every timer tick on the way.
  void LetTransferTakeTime() {
    // One loop turn per started 100 ms. For example, 4000 gives 40 steps, and 250 rounds up to 300
    // ms of test clock.
    for (DWORD d = 0; d < m_dwTransferMs; d += 100) {
      P2WAdvanceClockForTesting(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  // Atomic because the test thread sets it while handler threads read it.
  std::atomic<DWORD> m_dwTransferMs{0};

  httplib::Server m_server;
  std::mutex m_lock;
  std::deque<Answer> m_requests, m_queries;
  // 200 means the download route serves the document.
  int m_nDownloadStatus = 200;
  std::vector<DWORD> m_requestTicks, m_queryTicks;
  std::vector<std::string> m_requestBodies, m_queryBodies, m_putKeys;
  std::map<std::string, std::string> m_objects;
  // Last: destroyed first, it stops the server before what its handlers use goes.
  std::unique_ptr<p2wtest::LoopbackServer> m_pRunning;
};

// Each test gets a fresh service, owner and working directory. m_service is declared first because
// SetUp reads its HostPort. m_owner is built on the test thread, so that thread is the one the
// owner accepts status texts on.
class JobTest : public testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the running test, and its config.json points storage at this
    // test's service.
    m_work =
        std::make_unique<CWorkDir>(testing::UnitTest::GetInstance()->current_test_info()->name(), m_service.HostPort());
    // Reports are process-wide, so clearing them here lets each test see only its own job's
    // reports.
    std::lock_guard<std::mutex> guard(ReportLock());
    Reports().clear();
  }
  // Restores the current directory and the config directory, and removes the temporary folder,
  // before the fixture's service and owner are destroyed.
  void TearDown() override { m_work.reset(); }

  // The whole job, as the converter panel runs it.
  PDF2WORDRESULT RunJob(const std::wstring& pdf, const std::wstring& folder,
                        const std::function<void()>& onIdle = nullptr) {
    // Start time on the test clock, which the timing tests subtract from.
    m_start = GetTickCount();
    return RunTransfer(&m_owner, m_service.BaseUrl(), pdf, folder, onIdle);
  }
  // Returns a copy taken under the lock.
  std::vector<std::string> ReportTexts() {
    std::lock_guard<std::mutex> guard(ReportLock());
    return Reports();
  }

  CScriptedService m_service;
  CTestOwner m_owner;
  std::unique_ptr<CWorkDir> m_work;
  DWORD m_start = 0;
};

// While an upload or a download is under way, the estimate of that phase
// moves the bar from the phase's start towards its ceiling, and only there:
// its arguments (start, ceiling) decide the values posted.
TEST_F(JobTest, UploadAndDownloadEstimatesFollowTheirArguments) {
  // With one finished answer and 4000 ms per transfer, the upload and the download each span 40
  // clock steps, so both estimates get timer ticks.
  m_service.ScriptQueries({{200, m_service.Finished()}});
  m_service.SetTransferClockMs(4000);
  CJobLog log;
  PDF2WORDRESULT r = RunJob(m_work->PdfPath(), m_work->OutDir());
  ASSERT_EQ(1, r.success);

  // Read only after RunJob has joined the worker and pumped, so nothing is still appending.
  const std::vector<int>& posted = m_owner.progress;
  struct Case {
    const char* name;
    int start;
    int ceiling;
  } cases[] = {{"upload", 5, 25}, {"download", 80, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The values between the first start value and the next ceiling are the estimate's ticks. For
    // example, 5, 7, 12, 24, 25 gives ticks 7, 12, 24. If the start is never posted, from is end,
    // so to is end and the assertion stops the case.
    auto from = std::find(posted.begin(), posted.end(), c.start);
    auto to = std::find(from, posted.end(), c.ceiling);
    ASSERT_NE(posted.end(), to);
    std::vector<int> ticks(from + 1, to);
    EXPECT_FALSE(ticks.empty()) << "the estimate never ticked";
    int previous = c.start;
    // The ticks must be non-decreasing from the start value and stay strictly below the ceiling.
    for (int v : ticks) {
      EXPECT_GE(v, previous);
      EXPECT_LT(v, c.ceiling);
      previous = v;
    }
    // The estimate's own log lines name the phase's ceiling.
    const std::string threshold = "threshold: " + std::to_string(c.ceiling);
    // Every posted tick should come with at least one estimate log line carrying that phase's
    // threshold.
    size_t nLines = 0;
    for (const std::string& l : log.Of("CHttplibUtils::OnTimerProgress"))
      nLines += l.find(threshold) != std::string::npos;
    EXPECT_GE(nLines, ticks.size());
  }
}

TEST_F(JobTest, SuccessPostsMilestonesAndTextsInOrder) {
  // Two RUNNING answers and then FINISH, so exactly three queries are expected.
  m_service.ScriptQueries({{200, kRunning}, {200, kRunning}, {200, m_service.Finished()}});
  // A document already in the output folder is overwritten, and its path is returned as the result
  // text.
  std::wstring existing = m_work->OutDir() + L"/report.doc";
  WriteFile(existing, "an older conversion");

  // Referencing the flag confirms the log directory was set before the logger came up.
  ASSERT_TRUE(g_logDirSet);
  CJobLog log;
  PDF2WORDRESULT r = RunJob(m_work->PdfPath(), m_work->OutDir());

  EXPECT_EQ(1, r.success);
  EXPECT_EQ(existing, r.text);
  EXPECT_EQ("WORD DOCUMENT", ReadFile(existing));
  EXPECT_EQ((std::vector<int>{5, 25, 35, 80, 100}), m_owner.Milestones());
  EXPECT_EQ((std::vector<std::wstring>{L"正在上传", L"成功上传PDF文件", L"开始转换！", L"解析中，请等待...",
                                       L"转换成功，开始下载Word", L"下载完成"}),
            m_owner.Texts());
  // The stored object is the PDF, under a fresh random key; the service got
  // that object's URL.
  ASSERT_EQ(1u, m_service.PutKeys().size());
  // The single PUT key is the random key the job chose for the PDF.
  std::string key = m_service.PutKeys()[0];
  EXPECT_EQ(ReadFile(m_work->Dir() / "report.pdf"), m_service.Object(key));
  // The add-task body is the object's URL with the https scheme, although the scripted storage
  // itself was reached over plain HTTP.
  EXPECT_EQ(std::vector<std::string>{"https://" + m_service.HostPort() + "/" + key}, m_service.RequestBodies());
  // Every query's body is the task id that the add-task request returned.
  EXPECT_EQ((std::vector<std::string>{"task-1", "task-1", "task-1"}), m_service.QueryBodies());
  // A successful job sends nothing through the report hook.
  EXPECT_TRUE(ReportTexts().empty());

  // The worker's log lines, in order; the UI thread's status lines; the
  // estimate's lines.
  std::vector<std::string> worker;
  // AsyncUpdateLog and OnTimerProgress lines come from the UI thread. Everything else is kept as
  // the worker's sequence.
  for (const std::string& l : log.Lines()) {
    if (l.find("::AsyncUpdateLog: ") == std::string::npos && l.find("::OnTimerProgress: ") == std::string::npos) {
      worker.push_back(l);
    }
  }
  EXPECT_EQ((std::vector<std::string>{
                "CHttplibUtils::StartTransger: 开始上传pdf到oxa",
                "CHttplibUtils::UploadFileToOxa: 成功上传PDF文件 oxa_url: https://" + m_service.HostPort() + "/" + key,
                "CHttplibUtils::StartTransger: 结束上传pdf到oxa，上传成功",
                "CHttplibUtils::DoTransferTask: 开始转换",
                "CHttplibUtils::DoTransferRequest: 发送转换请求返回值 body: task-1  reason: OK",
                "CHttplibUtils::DoTransferTask: 转换请求发送成功",
                "CHttplibUtils::DoTransferTask: 任务ID task-1",
                "CHttplibUtils::DoTransferTask: 开始轮询转换结果",
                "CHttplibUtils::QueryTransferResult: 发送查询转换结果请求",
                "CHttplibUtils::QueryTransferResult: 发送查询转换结果请求",
                "CHttplibUtils::QueryTransferResult: 发送查询转换结果请求",
                "CHttplibUtils::DoTransferTask: 轮询转换结果成功",
                "CHttplibUtils::DownloadWord: 开始下载word",
                "CHttplibUtils::DownloadWord: 下载成功",
            }),
            worker);
  // One status log line per shown text, in the same order as the owner received them.
  EXPECT_EQ((std::vector<std::string>{
                "CHttplibUtils::AsyncUpdateLog: 更新实时文本 正在上传",
                "CHttplibUtils::AsyncUpdateLog: 更新实时文本 成功上传PDF文件",
                "CHttplibUtils::AsyncUpdateLog: 更新实时文本 开始转换！",
                "CHttplibUtils::AsyncUpdateLog: 更新实时文本 解析中，请等待...",
                "CHttplibUtils::AsyncUpdateLog: 更新实时文本 转换成功，开始下载Word",
                "CHttplibUtils::AsyncUpdateLog: 更新实时文本 下载完成",
            }),
            log.Of("CHttplibUtils::AsyncUpdateLog"));
  std::vector<std::string> ticks = log.Of("CHttplibUtils::OnTimerProgress");
  ASSERT_FALSE(ticks.empty());
  // Each estimate line must parse into all three integers. The step added per tick must lie
  // between 0 and 4.
  for (const std::string& t : ticks) {
    int current = -1, step = -1, threshold = -1;
    EXPECT_EQ(3,
              sscanf(t.c_str(),
                     "CHttplibUtils::OnTimerProgress: 转换进度：currentProgress：%d , addProgress: %d , threshold: %d",
                     &current, &step, &threshold))
        << t;
    EXPECT_TRUE(step >= 0 && step <= 4) << t;
  }
}

TEST_F(JobTest, PollsEveryThreeSecondsAndSaysStillRunningOnce) {
  // Running until 130 s after the start, then finished.
  m_service.ScriptQueries({{200, kRunning}});
  bool finished = false;
  // onIdle runs on the test thread each time the worker parks in a sleep.
  PDF2WORDRESULT r = RunJob(m_work->PdfPath(), m_work->OutDir(), [&] {
    if (!finished && GetTickCount() - m_start >= 130000) {
      m_service.ScriptQueries({{200, m_service.Finished()}});
      finished = true;
    }
  });
  EXPECT_EQ(1, r.success);

  std::vector<DWORD> requests = m_service.RequestTicks();
  std::vector<DWORD> queries = m_service.QueryTicks();
  ASSERT_EQ(1u, requests.size());
  // Polls every 3000 ms from 500 ms until past 130 s give well over 40 queries.
  ASSERT_GE(queries.size(), 40u);
  // Because the upload takes no clock time, the request is sent at m_start, and the first query
  // comes after the 500 ms pause.
  EXPECT_EQ(500u, queries[0] - requests[0]);  // the pause after the request
  for (size_t i = 1; i < queries.size(); ++i) {
    SCOPED_TRACE(i);
    // The harness advances the clock exactly to each sleep's end, so every gap must be exactly
    // 3000.
    EXPECT_EQ(3000u, queries[i] - queries[i - 1]);
  }
  // The still-running text: once, at the first poll at or after 121 s.
  std::vector<StatusText> still;
  for (auto& t : m_owner.texts) {
    if (t.text == L"转换任务仍在进行中，请耐心等待...") still.push_back(t);
  }
  ASSERT_EQ(1u, still.size());
  // With queries at 500 + 3000k ms from the start, the first at or after 121000 is k = 41, at
  // 123500. The text must carry that same tick, so it was shown before the clock moved on.
  DWORD firstLate = 0;
  for (DWORD q : queries) {
    if (q - m_start >= 121000) {
      firstLate = q;
      break;
    }
  }
  EXPECT_EQ(firstLate, still[0].tick);
  // The estimate crept forward but never reached 80 by itself.
  bool afterEighty = false;
  // Until 80 is first posted, every value stays below 80. Later values are not checked.
  for (int v : m_owner.progress) {
    if (v == 80) afterEighty = true;
    if (!afterEighty) {
      EXPECT_LT(v, 80);
    }
  }
}

// Transfers take no clock time here, so the only time spent is the 500 ms pause after the request.
// That pins down that no 3000 ms poll wait happened.
TEST_F(JobTest, FirstQueryFinishedGoesStraightToDownload) {
  m_service.ScriptQueries({{200, m_service.Finished()}});
  PDF2WORDRESULT r = RunJob(m_work->PdfPath(), m_work->OutDir());
  EXPECT_EQ(1, r.success);
  EXPECT_EQ(1u, m_service.QueryTicks().size());
  // Upload, request, the 500 ms pause, one query, download: no 3 s wait.
  EXPECT_EQ(500u, GetTickCount() - m_start);
}

// Two cases. In the first, the dropped first request is retried and answered. In the second, the
// retry drops too, and the job gives up even though a third answer is scripted; the two-tick
// assertion confirms no third attempt.
TEST_F(JobTest, RequestRetriesOnceAfterFiveSeconds) {
  struct Case {
    const char* name;
    std::deque<Answer> script;
    int success;
    const wchar_t* lastText;
  } cases[] = {
      {"second attempt answered", {{-1, ""}, {200, "task-1"}}, 1, L"下载完成"},
      {"both dropped", {{-1, ""}, {-1, ""}, {200, "task-1"}}, 0, L"请允许程序访问外部网络并重试！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own service, directory and owner, so the fixture's members stay
    // untouched. The directory name differs between cases through the success value.
    CScriptedService service;
    CWorkDir work(std::string("retry_") + std::to_string(c.success), service.HostPort());
    CTestOwner owner;
    service.ScriptRequests(c.script);
    service.ScriptQueries({{200, service.Finished()}});
    {
      // Clears the process-wide reports so the comparison below sees only this case's.
      std::lock_guard<std::mutex> guard(ReportLock());
      Reports().clear();
    }
    CJobLog log;
    PDF2WORDRESULT r = RunTransfer(&owner, service.BaseUrl(), work.PdfPath(), work.OutDir());
    EXPECT_EQ(c.success, r.success);
    // The status text stays the same; the log says why each attempt failed.
    size_t nWhy = 0;
    std::string strLines;
    // One explanatory line is logged per failed attempt: 1 when the retry succeeds, 2 when both
    // attempts drop.
    for (const std::string& l : log.Of("CHttplibUtils::DoTransferRequest")) {
      nWhy += l.find("conversion service " + service.BaseUrl() +
                     " not reached: Read (connection closed or time-out)") != std::string::npos;
      strLines += l + "\n";
    }
    EXPECT_EQ(c.success ? 1u : 2u, nWhy) << strLines;
    std::vector<DWORD> ticks = service.RequestTicks();
    ASSERT_EQ(2u, ticks.size());
    // The retry follows the first attempt by exactly the harness's 5000 ms step.
    EXPECT_EQ(5000u, ticks[1] - ticks[0]);
    EXPECT_EQ(c.lastText, owner.Texts().back());
    // In both cases the report is sent once, whatever the final outcome.
    EXPECT_EQ(std::vector<std::string>{"fail to connect internet"}, ReportTexts());
    if (!c.success) {
      EXPECT_EQ(std::wstring(), r.text);
      EXPECT_TRUE(service.QueryTicks().empty());
      // A failed run's last milestone is 0.
      EXPECT_EQ(0, owner.Milestones().back());
    }
  }
}

// Every failure case must end with success 0, an empty result text, the case's last status text,
// its reports and query count, a final progress of 0, and an untouched earlier document in the
// output folder.
TEST_F(JobTest, FailuresShowTheirTextAndEndWithZero) {
  struct Case {
    const char* name;
    std::deque<Answer> requests;
    std::deque<Answer> queries;
    int downloadStatus;
    const wchar_t* lastText;
    std::vector<std::string> reports;
    size_t queryCount;
    std::vector<std::string> logLines;  // written, in this order, among the job's lines
  } cases[] = {
      {"request 404",
       {{404, "<html>nope</html>"}},
       {},
       200,
       L"转换请求发送失败，请检查网络原因并重试。",
       {"send transfer request error: err_code：404，err_info：Not Found"},
       0,
       {"CHttplibUtils::DoTransferRequest: 查询转换结果失败，失败原因：send transfer request error: err_code：404，"
        "err_info：Not Found",
        "CHttplibUtils::DoTransferTask: 转换请求发送失败"}},
      {"request answer beyond the bound",
       {{200, std::string((4 << 20) + 1, 't')}},
       {},
       200,
       L"转换请求发送失败，请检查网络原因并重试。",
       {"send transfer request error: answer too large"},
       0,
       {"CHttplibUtils::DoTransferRequest: conversion service answer larger than 4194304 bytes refused",
        "CHttplibUtils::DoTransferTask: 转换请求发送失败"}},
      {"query answer beyond the bound",
       {},
       {{200, std::string((4 << 20) + 1, ' ')}},
       200,
       L"解析失败，请重试！",
       {},
       1,
       {"CHttplibUtils::QueryTransferResult: conversion service answer larger than 4194304 bytes refused",
        "CHttplibUtils::DoTransferTask: 轮询转换结果失败"}},
      {"request 500",
       {{500, ""}},
       {},
       200,
       L"转换请求发送失败，请检查网络原因并重试。",
       {"send transfer request error: err_code：500，err_info：Internal Server Error"},
       0,
       {"CHttplibUtils::DoTransferTask: 转换请求发送失败"}},
      {"query dropped: no retry",
       {},
       {{200, kRunning}, {-1, ""}},
       200,
       L"请允许程序访问外部网络并重试！",
       {"fail to connect internet"},
       2,
       {"CHttplibUtils::DoTransferTask: 轮询转换结果失败"}},
      {"query 500",
       {},
       {{500, "x"}},
       200,
       L"转换失败，请稍后重试！",
       {"query transfer result: err_code：500，err_info：Internal Server Error"},
       1,
       {"CHttplibUtils::QueryTransferResult: 查询转换结果失败，失败原因：query transfer result: err_code：500，"
        "err_info：Internal Server Error",
        "CHttplibUtils::DoTransferTask: 轮询转换结果失败"}},
      {"query not json",
       {},
       {{200, "<html/>"}},
       200,
       L"解析失败，请重试！",
       {},
       1,
       {"CHttplibUtils::ParseJson: 解析失败，请重试！"}},
      {"service error code",
       {},
       {{200, kNotFound}},
       200,
       L"解析错误，请重试！",
       {"Parse Json, Error_code: TASK_NOT_FOUND"},
       1,
       {"CHttplibUtils::ParseJson: json[code] != SUCCESS 返回码错误：TASK_NOT_FOUND"}},
      {"numeric code",
       {},
       {{200, "{\"code\":0}"}},
       200,
       L"解析错误，请重试！",
       {"Parse Json, Error_code: 0"},
       1,
       {"CHttplibUtils::ParseJson: json[code] != SUCCESS 返回码错误：0"}},
      {"document failed",
       {},
       {{200, "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"a\":{\"state\":20001}}}}"}},
       200,
       L"解析失败，请重试！",
       {"Parse Json, State_code: 20001"},
       1,
       {"CHttplibUtils::ParseJson: res[state].asInt() != 10000 返回码错误：20001",
        "CHttplibUtils::DoTransferTask: 轮询转换结果失败"}},
      {"unknown state",
       {},
       {{200, "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"LOST\"}}"}},
       200,
       L"未知错误",
       {},
       1,
       {"CHttplibUtils::DoTransferTask: 轮询转换结果失败"}},
      {"download 404",
       {},
       {},
       404,
       L"下载文件失败",
       {},
       1,
       {"CHttplibUtils::DoTransferTask: 轮询转换结果成功", "CHttplibUtils::DownloadWord: 开始下载word",
        "CHttplibUtils::DownloadWord: 下载失败"}},
      {"finished with empty url",
       {},
       {{200,
         "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"a\":{\"state\":10000,"
         "\"url\":\"\"}}}}"}},
       200,
       L"转换成功，开始下载Word",
       {},
       1,
       {"CHttplibUtils::DoTransferTask: 轮询转换结果成功"}},
  };
  // Each case uses its own service, directory and owner. Every directory is named "fail" and is
  // removed by its destructor before the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptedService service;
    CWorkDir work("fail", service.HostPort());
    CTestOwner owner;
    // An empty request or query list in a case means the normal answer ("task-1", or the finished
    // answer).
    service.ScriptRequests(c.requests.empty() ? std::deque<Answer>{{200, "task-1"}} : c.requests);
    service.ScriptQueries(c.queries.empty() ? std::deque<Answer>{{200, service.Finished()}} : c.queries);
    service.SetDownloadStatus(c.downloadStatus);
    // The file written here must still hold its old text after the failed run.
    std::wstring existing = work.OutDir() + L"/report.doc";
    WriteFile(existing, "the user's earlier document");
    {
      std::lock_guard<std::mutex> guard(ReportLock());
      Reports().clear();
    }
    CJobLog log;
    PDF2WORDRESULT r = RunTransfer(&owner, service.BaseUrl(), work.PdfPath(), work.OutDir());
    EXPECT_EQ(0, r.success);
    EXPECT_EQ(std::wstring(), r.text);
    std::vector<std::string> lines = log.Lines();
    // Each search starts where the previous expected line was found, which enforces order while
    // other lines may come between. One missing line makes every later expected line report as
    // missing too.
    auto at = lines.begin();
    for (const std::string& expected : c.logLines) {
      at = std::find(at, lines.end(), expected);
      EXPECT_NE(lines.end(), at) << "log line missing or out of order: " << expected;
    }
    ASSERT_FALSE(owner.texts.empty());
    EXPECT_EQ(c.lastText, owner.Texts().back());
    EXPECT_EQ(c.reports, ReportTexts());
    // For example, a failed request means no query is ever sent, so the count is 0.
    EXPECT_EQ(c.queryCount, service.QueryTicks().size());
    ASSERT_FALSE(owner.progress.empty());
    EXPECT_EQ(0, owner.progress.back());
    EXPECT_EQ("the user's earlier document", ReadFile(existing));
  }
}

// Covers two kinds of early exit. Three config directories fail the integrity check: one whose
// config.json is "{}", one with no config.json, and one where config.json is a directory. Two PDF
// paths are rejected before any upload.
TEST_F(JobTest, IntegrityAndPathChecks) {
  fs::path badDir = m_work->Dir() / "badcfg";
  fs::create_directories(badDir);
  WriteFile(badDir / "config.json", "{}");
  fs::path noneDir = m_work->Dir() / "nocfg";
  fs::create_directories(noneDir);
  fs::path dirDir = m_work->Dir() / "dircfg";
  fs::create_directories(dirDir / "config.json");
  struct Case {
    const char* name;
    std::wstring configDir;  // empty: the shipped file
    std::wstring pdf;
    const wchar_t* text;
    std::vector<int> progress;
    DWORD duration;
    std::vector<std::string> reports;
  } cases[] = {
      {"md5 mismatch",
       badDir.wstring(),
       m_work->PdfPath(),
       L"程序文件md5校验失败，请重新安装软件！",
       {},
       500,
       {"verify md5 fail"}},
      {"config.json missing",
       noneDir.wstring(),
       m_work->PdfPath(),
       L"程序文件md5校验失败，请重新安装软件！",
       {},
       500,
       {"verify md5 fail"}},
      {"config.json a directory",
       dirDir.wstring(),
       m_work->PdfPath(),
       L"程序文件md5校验失败，请重新安装软件！",
       {},
       500,
       {"verify md5 fail"}},
      {"empty path", L"", L"", L"错误：请选择pdf文件。", {0}, 0, {}},
      {"no separator", L"", L"report.pdf", L"错误：文件路径格式错误。", {0}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestOwner owner;
    // Points the check at the case's directory, or at the shipped file when the case leaves it
    // empty. The fixture's CWorkDir resets it afterwards.
    CHttplibUtils::SetConfigDirForTesting(c.configDir.empty() ? std::wstring(L"" P2W_BIN_DIR) : c.configDir);
    {
      std::lock_guard<std::mutex> guard(ReportLock());
      Reports().clear();
    }
    DWORD start = GetTickCount();
    PDF2WORDRESULT r = RunTransfer(&owner, m_service.BaseUrl(), c.pdf, m_work->OutDir());
    // Integrity failures take exactly 500 ms of test clock and post no progress. Path errors take
    // no clock time and post only 0.
    EXPECT_EQ(c.duration, GetTickCount() - start);
    EXPECT_EQ(0, r.success);
    EXPECT_EQ(std::wstring(), r.text);
    EXPECT_EQ(std::vector<std::wstring>{c.text}, owner.Texts());
    EXPECT_EQ(c.progress, owner.progress);
    EXPECT_EQ(c.reports, ReportTexts());
    // No case gets as far as an upload.
    EXPECT_TRUE(m_service.PutKeys().empty());
  }
}

// Port 1 has no listener, so the storage upload fails and the job stops after the first milestone.
TEST_F(JobTest, UploadFailureReportsCodeAndInfo) {
  // Nothing listens on port 1: the storage client cannot send.
  CWorkDir work("upload_fail", "127.0.0.1:1");
  CTestOwner owner;
  CJobLog log;
  PDF2WORDRESULT r = RunTransfer(&owner, m_service.BaseUrl(), work.PdfPath(), work.OutDir());
  EXPECT_EQ(0, r.success);
  EXPECT_EQ((std::vector<std::wstring>{L"正在上传", L"上传PDF文件错误，请稍后重试！"}), owner.Texts());
  EXPECT_EQ((std::vector<int>{5, 0}), owner.Milestones());
  std::vector<std::string> reports = ReportTexts();
  ASSERT_EQ(1u, reports.size());
  // The report must start with the upload-error prefix (position 0) and also contain the info
  // part.
  EXPECT_EQ(0u, reports[0].find("upload pdf error: err_code：")) << reports[0];
  EXPECT_NE(std::string::npos, reports[0].find("  err_info：")) << reports[0];
  EXPECT_TRUE(m_service.RequestTicks().empty());
  // The upload log line embeds the reported text verbatim.
  EXPECT_TRUE(log.Has("CHttplibUtils::UploadFileToOxa: 上传pdf到oxa出错，错误原因: " + reports[0]));
  EXPECT_TRUE(log.Has("CHttplibUtils::StartTransger: 结束上传pdf到oxa，上传失败"));
}

// Calls the upload alone, twice on the same file, to check that the key is random per upload.
TEST_F(JobTest, TwoUploadsOfTheSamePathGetDifferentKeys) {
  for (int i = 0; i < 2; ++i) {
    // Runs on a worker so the test thread can pump. The upload's return value is discarded.
    RunOnWorker<int>([&] {
      CHttplibUtils job(&m_owner);
      std::string url;
      LPCWSTR text = L"";
      // url and text are output arguments that this test does not inspect.
      return job.UploadFileToOxa(m_work->PdfPath(), url, &text);
    });
  }
  std::vector<std::string> keys = m_service.PutKeys();
  ASSERT_EQ(2u, keys.size());
  EXPECT_NE(keys[0], keys[1]);
  for (const std::string& key : keys) {
    // A key is 20 characters, the last four being ".pdf".
    EXPECT_EQ(20u, key.size());
    EXPECT_EQ(".pdf", key.substr(16));
  }
}

// The worker ends, and with it the job, before anything is pumped, so texts posted by a job that
// no longer exists must not reach the owner.
TEST_F(JobTest, StatusTextsOfADestroyedJobNeverRun) {
  // The UI thread (this one) runs nothing until the worker has ended, so the
  // job is gone before its texts come up.
  std::thread([&] {
    CHttplibUtils job(&m_owner);
    job.SetLogText(L"正在上传");
    job.SetLogText(L"下载完成");
  }).join();
  PumpMessages();
  EXPECT_TRUE(m_owner.texts.empty());

  // A living job's texts arrive, in order, on the UI thread.
  CHttplibUtils* pJob = nullptr;
  // The job is created on another thread but outlives the pump. pJob is read only after join, so
  // the pointer is visible here.
  std::thread([&] {
    pJob = new CHttplibUtils(&m_owner);
    pJob->SetLogText(L"正在上传");
    pJob->SetLogText(L"下载完成");
  }).join();
  PumpMessages();
  EXPECT_EQ((std::vector<std::wstring>{L"正在上传", L"下载完成"}), m_owner.Texts());
  // Deleted only after its texts have been pumped and checked.
  delete pJob;
}

}  // namespace
