// The conversion endpoint of localcloud: HTTPS on loopback, speaking the
// conversion service's protocol.
//
//   POST /  "AddTransTaskUrl: 1", body = object URL  -> 200, body = task id
//   POST /  "QueryTask: 1",       body = task id     -> 200, JSON status
//   GET  /files/<task>/<stem>.doc                     -> the Word document
//
// The object URL's path names an object stored by the storage endpoint under
// the data folder (<data>/<bucket>/<key>); nothing is fetched over the
// network. Up to nWorkers tasks are converted at once by LibreOffice in
// headless mode, each run with its own profile folder and a time limit.
//
// Threads: Start/Stop/Port from the owning thread; SetFaults and
// RunningTaskIds from any thread. The server runs its listener thread, one
// thread per open connection (created as needed, up to a limit, so an idle
// client never holds up another one) and nWorkers conversion threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace localcloud {

// Faults the endpoint can be told to show, so clients' failure paths run
// against a real server.
struct ConvertFaults {
  bool bNeverFinish = false;       // status queries answer "RUNNING" forever
  bool bServiceError = false;      // status queries answer "code" "INTERNAL_ERROR"
  bool bNumericCode = false;       // status queries answer "code" 0 (a number)
  bool bNotJson = false;           // status queries answer an HTML page with status 200
  int nRequestStatus = 0;          // nonzero: task requests answer this HTTP status
  int nQueryStatus = 0;            // nonzero: status queries answer this HTTP status
  int nDownloadStatus = 0;         // nonzero: document downloads answer this HTTP status
  bool bFailConversion = false;    // conversions finish with a failed document state
  bool bDropFirstRequest = false;  // the next POST gets no answer (connection dropped)
};

// Parses one --convert-fault name ("never-finish", "service-error",
// "numeric-code", "not-json", "request-404", "request-500", "query-404",
// "query-500", "download-404", "fail-conversion", "drop-first") into faults.
// False for an unknown name.
bool ParseConvertFault(const std::string& strName, ConvertFaults* pFaults);

struct ConvertServerConfig {
  std::string strHost = "127.0.0.1";
  int nPort = 18443;                   // 0: any free port (see Port())
  std::string strCertFile;             // PEM certificate chain for 127.0.0.1 and localhost
  std::string strKeyFile;              // its PEM private key
  std::string strDataDir;              // the storage endpoint's data folder
  std::string strWorkDir;              // task folders; empty: <data>/.convert
  std::string strSoffice = "soffice";  // the LibreOffice program
  bool bReflow = true;                 // the reflow engine first, LibreOffice's import when it fails
  std::string strReflowTool;           // the pdfreflow program each conversion runs in
  int nReflowMemoryMb = 2048;          // its address-space limit
  int nTimeLimitSeconds = 120;         // per conversion
  int nKeepTaskSeconds = 3600;         // finished tasks (and their files) are dropped after this
  int nWorkers = 1;                    // conversions at once
  int nHeadTimeoutSeconds = 5;         // TLS handshake and request head (and each later read)
  ConvertFaults faults;
};

// Document state reported for a produced document, and for a failed one.
constexpr int kDocStateDone = 10000;
constexpr int kDocStateFailed = 20001;

class ConvertServer {
 public:
  explicit ConvertServer(const ConvertServerConfig& config);
  ~ConvertServer();  // stops
  ConvertServer(const ConvertServer&) = delete;
  ConvertServer& operator=(const ConvertServer&) = delete;

  // Loads the certificate, binds and starts serving. False with a reason.
  bool Start(std::string* pError);
  // The bound port (after Start).
  int Port() const { return m_nPort; }
  // Stops listening, ends a running conversion and joins the threads.
  void Stop();

  void SetFaults(const ConvertFaults& faults);

  // Ids of the tasks that are waiting or being converted: their folders
  // are in use whatever their age.
  std::vector<std::string> ActiveTaskIds();

  // Creates, once, a local certificate authority in strDir (ca.pem, ca.key)
  // and a server certificate it issued for 127.0.0.1 and localhost
  // (server.pem, server.key). Existing files are kept. False with a reason.
  static bool InitCa(const std::string& strDir, std::string* pError);

 private:
  struct Task;
  // Request handlers, on the connection's thread.
  void HandlePost(const httplib::Request& req, httplib::Response& res);
  void AddTask(const httplib::Request& req, httplib::Response& res);
  void QueryTask(const httplib::Request& req, const ConvertFaults& faults, httplib::Response& res);
  void HandleDownload(const httplib::Request& req, httplib::Response& res);

  void ConversionLoop(int nWorker);
  void Convert(Task* pTask, int nWorker);
  // The conversion step: turns strInput (a PDF) into <stem>.doc in
  // strOutDir, using strWorkDir (the task's folder) for anything else it
  // needs and strProfileDir as the converter's profile, which belongs to the
  // calling worker and is kept from one of its tasks to the next. True when
  // the engine ran to its end; the caller checks that the document exists.
  bool ConvertPdfToDoc(const std::string& strInput, const std::string& strOutDir, const std::string& strWorkDir,
                       const std::string& strProfileDir);
  // The reflow engine's way: pdfreflow in a child process under the time
  // and memory limits writes OpenDocument, LibreOffice makes the .doc. False
  // with the reason when it made none.
  bool ConvertWithReflow(const std::string& strInput, const std::string& strOutDir, const std::string& strWorkDir,
                         const std::string& strProfileDir, std::string* pWhy);
  // strInFilter empty: LibreOffice picks the import filter by the file.
  bool RunSoffice(const std::string& strProfile, const std::string& strInput, const std::string& strOutDir,
                  const std::string& strLog, const std::string& strInFilter = "writer_pdf_import");
  std::string ObjectPathFromUrl(const std::string& strUrl) const;

  ConvertServerConfig m_config;
  std::unique_ptr<httplib::Server> m_pServer;
  std::thread m_listener;
  std::vector<std::thread> m_converters;
  int m_nPort = 0;

  std::mutex m_lock;
  std::condition_variable m_wake;
  ConvertFaults m_faults;
  std::map<std::string, std::shared_ptr<Task>> m_tasks;
  std::deque<std::shared_ptr<Task>> m_queue;
  bool m_bStopping = false;
  std::set<int> m_runningPids;
};

}  // namespace localcloud
