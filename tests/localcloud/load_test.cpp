// localcloud as a process on 127.0.0.1 with both endpoints over TLS and a
// stand-in converter: stalled clients hold up no one, many uploads and tasks
// at once all complete whole, and the data folder is emptied over time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <Poco/Net/SSLManager.h>

#include "common/Files.h"
#include "conversion/localcloud_process.h"
#include "oxa/oxa_api.h"

namespace fs = std::filesystem;
using namespace vapora_oxa;

namespace {

using p2wtest::ReadFile;
using p2wtest::WriteFile;

// Connections opened and left idle: nothing is ever sent on them.
class CIdleConnections {
 public:
  CIdleConnections(int nPort, int nCount) {
    for (int i = 0; i < nCount; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(nPort));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "idle connection " << i << " failed: " << strerror(errno);
        if (fd >= 0) close(fd);
        continue;
      }
      m_fds.push_back(fd);
    }
  }
  ~CIdleConnections() {
    for (int fd : m_fds) close(fd);
  }

 private:
  std::vector<int> m_fds;
};

class LocalCloudLoadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { Poco::Net::initializeSSL(); }
  static void TearDownTestSuite() { Poco::Net::uninitializeSSL(); }

  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("p2w_lcload_" + std::to_string(getpid()) + "_" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    WriteFile(m_dir / "soffice", p2wtest::kStandInConverter);
    fs::permissions(m_dir / "soffice", fs::perms::owner_all);
    const char* saved = getenv("SSL_CERT_FILE");
    m_bHadCertFile = saved != nullptr;
    if (saved) m_strSavedCertFile = saved;
    OxaSysConfig::SetLogLevel(0);
  }
  void TearDown() override {
    m_pCloud.reset();
    OxaSysConfig::ResetForTesting();
    if (m_bHadCertFile) {
      setenv("SSL_CERT_FILE", m_strSavedCertFile.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    fs::remove_all(m_dir);
  }

  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "--storage-port", "0", "--convert-port", "0", "--soffice", (m_dir / "soffice").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    m_pCloud = std::make_unique<p2wtest::CLocalCloud>(m_dir / "cloud", args);
    ASSERT_NE(0, m_pCloud->StoragePort());
    setenv("SSL_CERT_FILE", m_pCloud->CaFile().c_str(), 1);
    OxaSysConfig::SetDestDomain("127.0.0.1:" + std::to_string(m_pCloud->StoragePort()));
  }

  fs::path DataDir() const { return m_dir / "cloud" / "data"; }
  fs::path ObjectPath(const std::string& key) const { return DataDir() / P2W_TEST_BUCKET / key; }

  // A signed PUT over https, within the given time-outs.
  OxaResult Upload(const std::string& key, const fs::path& file, uint64_t nTimeoutMs = 60000) {
    OxaConfig config;
    config.SetSecretId(P2W_TEST_SECRET_ID);
    config.SetSecretKey(P2W_TEST_SECRET_KEY);
    config.SetRegion("ap-guangzhou");
    OxaAPI api(config);
    PutObjectByFileReq req(P2W_TEST_BUCKET, key, file.string());
    req.SetHttps(true);
    req.SetConnTimeoutInms(nTimeoutMs);
    req.SetRecvTimeoutInms(nTimeoutMs);
    PutObjectByFileResp resp;
    return api.PutObject(req, &resp);
  }

  std::unique_ptr<httplib::Client> Client(int nTimeoutSec) {
    auto c = std::make_unique<httplib::Client>("https://127.0.0.1:" + std::to_string(m_pCloud->ConvertPort()));
    c->set_ca_cert_path(m_pCloud->CaFile().c_str());
    c->enable_server_certificate_verification(true);
    c->set_connection_timeout(nTimeoutSec, 0);
    c->set_read_timeout(nTimeoutSec, 0);
    c->set_write_timeout(nTimeoutSec, 0);
    return c;
  }
  std::string AddTask(const std::string& key, int nTimeoutSec = 10) {
    auto res = Client(nTimeoutSec)
                   ->Post("/", httplib::Headers{{"AddTransTaskUrl", "1"}}, "https://127.0.0.1/" + key, "text/plain");
    if (!res) {
      ADD_FAILURE() << "task request: " << httplib::to_string(res.error());
      return "";
    }
    EXPECT_EQ(200, res->status);
    return res->body;
  }
  // Polls until the task is no longer waiting or running; its JSON data.
  Json::Value WaitForTask(const std::string& id) {
    auto client = Client(10);
    for (int i = 0; i < 600; ++i) {
      auto res = client->Post("/", httplib::Headers{{"QueryTask", "1"}}, id, "text/plain");
      if (!res) continue;
      Json::Value root;
      std::istringstream(res->body) >> root;
      if (root["data"]["state"].asString() == "FINISH") return root["data"];
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    return Json::Value();
  }

  long ServerPeakKib() const {
    std::ifstream in("/proc/" + std::to_string(m_pCloud->Pid()) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

  fs::path m_dir;
  std::unique_ptr<p2wtest::CLocalCloud> m_pCloud;
  bool m_bHadCertFile = false;
  std::string m_strSavedCertFile;
};

// 100 connections that send nothing, on each endpoint, hold up neither an
// upload nor a conversion request: each is answered within a 1 s time-out.
TEST_F(LocalCloudLoadTest, IdleConnectionsHoldUpNoOne) {
  Start();
  WriteFile(m_dir / "doc.pdf", "%PDF-1.4 idle test\n");
  CIdleConnections storageIdle(m_pCloud->StoragePort(), 100);
  CIdleConnections convertIdle(m_pCloud->ConvertPort(), 100);
  // The real requests come right after the burst: it must neither fill the
  // listen queue nor the servers' threads.
  const OxaResult result = Upload("doc.pdf", m_dir / "doc.pdf", 1000);
  EXPECT_TRUE(result.IsSucc()) << result.DebugString();
  auto res =
      Client(1)->Post("/", httplib::Headers{{"AddTransTaskUrl", "1"}}, "https://127.0.0.1/doc.pdf", "text/plain");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(200, res->status);
  EXPECT_EQ(32u, res->body.size()) << res->body;
}

// 50 uploads of 10 MiB and 20 conversion tasks at once all complete; every
// object is stored whole and the server's memory stays far below the sum of
// the bodies.
TEST_F(LocalCloudLoadTest, ManyUploadsAndTasksAtOnce) {
  Start({"--workers", "4"});
  constexpr int kUploads = 50;
  constexpr int kTasks = 20;
  constexpr size_t kSize = 10u << 20;
  // One random body, made distinct per upload by its first bytes.
  std::string base(kSize, '\0');
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= kSize; i += 8) {
    const uint64_t v = random();
    memcpy(&base[i], &v, 8);
  }
  auto Content = [&base](int i) {
    std::string content = base;
    const std::string mark = "upload " + std::to_string(i) + ";";
    content.replace(0, mark.size(), mark);
    return content;
  };
  for (int i = 0; i < kUploads; ++i) WriteFile(m_dir / ("up" + std::to_string(i)), Content(i));
  fs::create_directories(ObjectPath("x").parent_path());
  for (int i = 0; i < kTasks; ++i)
    WriteFile(ObjectPath("task" + std::to_string(i) + ".pdf"), "%PDF-task " + std::to_string(i));
  const long nPeakBefore = ServerPeakKib();

  std::vector<std::thread> threads;
  std::vector<int> uploaded(kUploads, 0);
  std::vector<std::string> taskIds(kTasks);
  for (int i = 0; i < kUploads; ++i) {
    threads.emplace_back([&, i] {
      const OxaResult r = Upload("up" + std::to_string(i), m_dir / ("up" + std::to_string(i)), 120000);
      uploaded[i] = r.IsSucc() ? 1 : 0;
      if (!r.IsSucc()) ADD_FAILURE() << "upload " << i << ": " << r.DebugString();
    });
  }
  for (int i = 0; i < kTasks; ++i) {
    threads.emplace_back([&, i] { taskIds[i] = AddTask("task" + std::to_string(i) + ".pdf", 60); });
  }
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < kUploads; ++i) {
    SCOPED_TRACE("upload " + std::to_string(i));
    EXPECT_EQ(1, uploaded[i]);
    EXPECT_TRUE(ReadFile(ObjectPath("up" + std::to_string(i))) == Content(i)) << "stored object differs";
  }
  for (int i = 0; i < kTasks; ++i) {
    SCOPED_TRACE("task " + std::to_string(i));
    ASSERT_FALSE(taskIds[i].empty());
    Json::Value data = WaitForTask(taskIds[i]);
    const Json::Value& doc = data["docStateMap"]["task" + std::to_string(i) + ".pdf"];
    EXPECT_EQ(10000, doc["state"].asInt()) << data << ReadFile(DataDir() / ".convert" / taskIds[i] / "soffice.log");
  }
  // Bodies go through fixed buffers: 500 MiB of uploads leave the peak far
  // below their sum.
  const long nPeakAfter = ServerPeakKib();
  EXPECT_LT(nPeakAfter - nPeakBefore, 200 * 1024)
      << "peak resident size grew from " << nPeakBefore << " KiB to " << nPeakAfter << " KiB";
}

// --keep: at start-up whatever is older goes; later objects and task folders
// go once the time has passed after their task ended (or their upload).
TEST_F(LocalCloudLoadTest, RetentionEmptiesTheDataFolder) {
  const fs::path bucket = m_dir / "cloud" / "data" / P2W_TEST_BUCKET;
  const fs::path work = m_dir / "cloud" / "data" / ".convert";
  fs::create_directories(bucket / "folder");
  fs::create_directories(work / "0123456789abcdef0123456789abcdef" / "out");
  WriteFile(bucket / "old.pdf", "%PDF- old");
  WriteFile(bucket / "folder" / "old2.pdf", "%PDF- old");
  WriteFile(work / "0123456789abcdef0123456789abcdef" / "out" / "old.doc", "DOC");
  const auto tOld = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const fs::path& p :
       {bucket / "old.pdf", bucket / "folder" / "old2.pdf", work / "0123456789abcdef0123456789abcdef"}) {
    fs::last_write_time(p, tOld);
  }

  Start({"--keep", "3"});
  EXPECT_FALSE(fs::exists(bucket / "old.pdf"));
  EXPECT_FALSE(fs::exists(bucket / "folder")) << "emptied folders go too";
  EXPECT_FALSE(fs::exists(work / "0123456789abcdef0123456789abcdef"));

  WriteFile(m_dir / "new.pdf", "%PDF- new");
  ASSERT_TRUE(Upload("new.pdf", m_dir / "new.pdf").IsSucc());
  const std::string id = AddTask("new.pdf");
  Json::Value data = WaitForTask(id);
  ASSERT_EQ(10000, data["docStateMap"]["new.pdf"]["state"].asInt()) << data;
  // Still there right after the task, for the client to download.
  EXPECT_TRUE(fs::exists(ObjectPath("new.pdf")));
  EXPECT_TRUE(fs::exists(work / id / "out" / "new.doc"));
  bool bGone = false;
  for (int i = 0; i < 150 && !bGone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bGone = !fs::exists(ObjectPath("new.pdf")) && !fs::exists(work / id);
  }
  EXPECT_TRUE(bGone) << "object and task folder are still there 15 s after a 3 s retention";
}

}  // namespace
