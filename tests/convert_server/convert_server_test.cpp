// localcloud's conversion endpoint over real HTTPS on 127.0.0.1, with a
// stand-in converter program so that protocol tests stay fast (the real
// LibreOffice run is covered by the end-to-end test).
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/Files.h"
#include "convert_server.h"

namespace fs = std::filesystem;
using localcloud::ConvertFaults;
using localcloud::ConvertServer;
using localcloud::ConvertServerConfig;

namespace {

// Name of the bucket folder under data. SetUp stores the one PDF object there, and the first test
// also builds its bucket-host URL from this name.
const char kBucket[] = "pdf2word-1000000000";

using p2wtest::ReadFile;
using p2wtest::WriteFile;

// Stand-in converters taking LibreOffice's arguments: the last is the input,
// the one after --outdir the output folder.
const char kGoodConverter[] =
    "#!/bin/sh\n"
    "out=''; prev=''; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; last=$a; done\n"
    "case \"$*\" in *-env:UserInstallation=file:///*) ;; *) exit 3;; esac\n"
    "stem=$(basename \"$last\" .pdf)\n"
    "{ printf 'DOC:'; cat \"$last\"; } > \"$out/$stem.doc\"\n";
// Exits with success but writes no output file, so the task has to finish without a done document.
const char kSilentConverter[] = "#!/bin/sh\nexit 0\n";
// Sleeps far longer than the one-second limit it is given in the failure cases, so only the
// server's time limit can end it.
const char kHangingConverter[] = "#!/bin/sh\nsleep 30\n";

// Each test gets its own temporary folder holding a fresh CA, the PDF object and the three
// executable converter scripts.
class ConvertServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and separate tests out of each other's
    // folders. remove_all clears anything left behind by an earlier run that crashed.
    m_dir = fs::temp_directory_path() / ("p2w_convsrv_" + std::to_string(getpid()) + "_" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "data" / kBucket);
    std::string error;
    // InitCa must run before StartServer, which reads ca/server.pem and ca/server.key, and before
    // Client, which trusts ca/ca.pem.
    ASSERT_TRUE(ConvertServer::InitCa((m_dir / "ca").string(), &error)) << error;
    WriteFile(m_dir / "data" / kBucket / "Abc_-123.pdf", "%PDF-1.4 test");
    for (auto [name, text] :
         {std::pair{"good", kGoodConverter}, {"silent", kSilentConverter}, {"hanging", kHangingConverter}}) {
      fs::path p = m_dir / name;
      WriteFile(p, text);
      // owner_all includes the execute bit. Without it the server could not run the script as its
      // converter.
      fs::permissions(p, fs::perms::owner_all);
    }
  }
  void TearDown() override {
    // The server is destroyed before its data folder is removed.
    m_server.reset();
    fs::remove_all(m_dir);
  }
  // Port 0 lets the server choose a free port, which is read back through Port(). limit goes to
  // nTimeLimitSeconds and keep to nKeepTaskSeconds. The loops below call reset() before each new
  // StartServer.
  void StartServer(const char* converter, const ConvertFaults& faults = {}, int limit = 20, int keep = 3600) {
    ConvertServerConfig config;
    config.nPort = 0;
    config.strCertFile = (m_dir / "ca" / "server.pem").string();
    config.strKeyFile = (m_dir / "ca" / "server.key").string();
    config.strDataDir = (m_dir / "data").string();
    config.strSoffice = (m_dir / converter).string();
    config.nTimeLimitSeconds = limit;
    config.nKeepTaskSeconds = keep;
    config.faults = faults;
    m_server = std::make_unique<ConvertServer>(config);
    std::string error;
    ASSERT_TRUE(m_server->Start(&error)) << error;
  }
  // Certificate verification is on, so the host name given here must match the server certificate.
  // The localhost test relies on this.
  std::unique_ptr<httplib::Client> Client(const char* host = "127.0.0.1") {
    auto c = std::make_unique<httplib::Client>(std::string("https://") + host + ":" + std::to_string(m_server->Port()));
    c->set_ca_cert_path((m_dir / "ca" / "ca.pem").c_str());
    c->enable_server_certificate_verification(true);
    return c;
  }
  // The operation is picked by a header name with the value "1". The body carries either the
  // object URL or the task id.
  httplib::Result Post(const char* header, const std::string& body) {
    return Client()->Post("/", httplib::Headers{{header, "1"}}, body, "text/plain");
  }
  // Polls until the task leaves WAITING/RUNNING; returns the last answer.
  Json::Value WaitForFinish(const std::string& task) {
    Json::Value root;
    // Gives 400 polls at 50 ms each, so about 20 s pass before the test fails.
    for (int i = 0; i < 400; ++i) {
      auto res = Post("QueryTask", task);
      EXPECT_TRUE(res) << httplib::to_string(res.error());
      if (!res) return root;
      std::string errs;
      std::istringstream in(res->body);
      EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errs)) << res->body;
      std::string state = root["data"]["state"].asString();
      // Any other state ends the loop, including FINISH, a failure state, or an empty string when
      // the answer has no data.
      if (state != "WAITING" && state != "RUNNING") return root;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "task never finished";
    return root;
  }
  // The port in this URL is fixed and differs from the server's own port. The tests still expect
  // the object to be found from the key in the path.
  std::string ObjectUrl(const std::string& key) { return "https://127.0.0.1:18080/" + key; }

  fs::path m_dir;
  std::unique_ptr<ConvertServer> m_server;
};

TEST_F(ConvertServerTest, ConvertsStoredObjectAndServesDocument) {
  StartServer("good");
  // Both URL forms the storage client produces: destination domain and bucket host.
  const std::string urls[] = {ObjectUrl("Abc_-123.pdf"),
                              std::string("https://") + kBucket + ".oxa.ap-guangzhou.localcloud.test/Abc_-123.pdf"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    auto res = Post("AddTransTaskUrl", url);
    ASSERT_TRUE(res);
    ASSERT_EQ(200, res->status);
    std::string task = res->body;
    // Task ids are 32 characters long, the same length as the unknown id used in
    // UnknownTaskAndBadRequests.
    EXPECT_EQ(32u, task.size());
    Json::Value root = WaitForFinish(task);
    EXPECT_EQ("SUCCESS", root["code"].asString());
    EXPECT_EQ("FINISH", root["data"]["state"].asString());
    const Json::Value& map = root["data"]["docStateMap"];
    ASSERT_EQ(1u, map.size());
    // The key of the map is not checked; only its single entry is read.
    const Json::Value& doc = map[map.getMemberNames()[0]];
    EXPECT_EQ(localcloud::kDocStateDone, doc["state"].asInt());
    std::string prefix = "https://127.0.0.1:" + std::to_string(m_server->Port());
    EXPECT_EQ(prefix + "/files/" + task + "/Abc_-123.doc", doc["url"].asString());
    // The path after the prefix is fetched over the test's client. The body must be what the good
    // script wrote: "DOC:" followed by the stored PDF bytes.
    auto file = Client()->Get(doc["url"].asString().substr(prefix.size()));
    ASSERT_TRUE(file);
    EXPECT_EQ(200, file->status);
    EXPECT_EQ("DOC:%PDF-1.4 test", file->body);
  }
}

TEST_F(ConvertServerTest, FailedConversionsFinishWithOtherDocumentState) {
  struct Case {
    const char* name;
    const char* converter;
    std::string url;
    int limit;
  } cases[] = {
      {"converter writes nothing", "silent", ObjectUrl("Abc_-123.pdf"), 20},
      {"converter over its time limit", "hanging", ObjectUrl("Abc_-123.pdf"), 1},
      {"object not stored", "good", ObjectUrl("missing.pdf"), 20},
      {"path escapes the data folder", "good", ObjectUrl("..%2F..%2Fetc%2Fpasswd"), 20},
  };
  // Each case runs on its own server with its own converter and limit. The server is reset at the
  // end of the case, before the next case starts one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer(c.converter, {}, c.limit);
    auto start = std::chrono::steady_clock::now();
    auto res = Post("AddTransTaskUrl", c.url);
    ASSERT_TRUE(res);
    Json::Value root = WaitForFinish(res->body);
    // The 10 s bound matters for the hanging case. Its script sleeps 30 s, so finishing inside the
    // bound shows the 1 s limit ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ("FINISH", root["data"]["state"].asString());
    const Json::Value& map = root["data"]["docStateMap"];
    ASSERT_EQ(1u, map.size());
    // Only "not done" is required; the exact failure state is not pinned.
    EXPECT_NE(localcloud::kDocStateDone, map[map.getMemberNames()[0]]["state"].asInt());
    m_server.reset();
  }
}

TEST_F(ConvertServerTest, FinishedTasksExpire) {
  // With keep at 0, a finished task can be dropped at once. Per the comment below, this happens
  // when the next task is added.
  StartServer("good", {}, 20, 0);
  auto first = Post("AddTransTaskUrl", ObjectUrl("Abc_-123.pdf"));
  ASSERT_TRUE(first);
  EXPECT_EQ("FINISH", WaitForFinish(first->body)["data"]["state"].asString());
  // A task's work folder is data/.convert/<task id>, and its output goes into out.
  fs::path folder = m_dir / "data" / ".convert" / first->body;
  EXPECT_TRUE(fs::exists(folder / "out" / "Abc_-123.doc"));
  // The next task drops the finished one and its files.
  auto second = Post("AddTransTaskUrl", ObjectUrl("Abc_-123.pdf"));
  ASSERT_TRUE(second);
  auto query = Post("QueryTask", first->body);
  ASSERT_TRUE(query);
  // Checked before the second task is awaited, so the removal must already have happened when that
  // task was added.
  EXPECT_NE(std::string::npos, query->body.find("TASK_NOT_FOUND")) << query->body;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ("FINISH", WaitForFinish(second->body)["data"]["state"].asString());
}

TEST_F(ConvertServerTest, UnknownTaskAndBadRequests) {
  StartServer("good");
  // A well-formed but unknown id still gets HTTP 200, with a code in the JSON that is not SUCCESS.
  auto res = Post("QueryTask", "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(res);
  EXPECT_EQ(200, res->status);
  EXPECT_EQ(std::string::npos, res->body.find("\"SUCCESS\""));
  EXPECT_NE(std::string::npos, res->body.find("\"code\""));
  // With no operation header at all, the request is refused with 400.
  auto bare = Client()->Post("/", "x", "text/plain");
  ASSERT_TRUE(bare);
  EXPECT_EQ(400, bare->status);
  // A file path under an unknown task gives 404.
  auto file = Client()->Get("/files/0123abcd/x.doc");
  ASSERT_TRUE(file);
  EXPECT_EQ(404, file->status);
}

TEST_F(ConvertServerTest, FaultSwitches) {
  struct Case {
    const char* fault;
    int requestStatus;  // -1: no answer
    int queryStatus;
    const char* queryHas;  // text the status answer holds
  } cases[] = {
      {"never-finish", 200, 200, "\"RUNNING\""},
      {"service-error", 200, 200, "\"INTERNAL_ERROR\""},
      {"numeric-code", 200, 200, "\"code\":0"},
      {"not-json", 200, 200, "<html>"},
      {"request-404", 404, 200, "\"code\""},
      {"request-500", 500, 200, "\"code\""},
      {"query-404", 200, 404, ""},
      {"query-500", 200, 500, ""},
      {"drop-first", -1, 200, "\"code\""},
  };
  // Each fault is parsed from its name and applied to a fresh server. The add request and one
  // status query are then checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ConvertFaults faults;
    ASSERT_TRUE(localcloud::ParseConvertFault(c.fault, &faults));
    StartServer("good", faults);
    auto req = Post("AddTransTaskUrl", ObjectUrl("Abc_-123.pdf"));
    // A negative status means the connection closes with no answer. The retry shows that only the
    // first request is lost.
    if (c.requestStatus < 0) {
      EXPECT_FALSE(req);
      req = Post("AddTransTaskUrl", ObjectUrl("Abc_-123.pdf"));  // only the first is dropped
      ASSERT_TRUE(req);
      EXPECT_EQ(200, req->status);
    } else {
      ASSERT_TRUE(req);
      EXPECT_EQ(c.requestStatus, req->status);
    }
    // A fixed wait is used instead of WaitForFinish, since some faults keep the task running or
    // make the status answer unreadable.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The add answer's body is used as the id even in the 404 and 500 cases. Those queries still
    // answer 200 with a code field.
    auto query = Post("QueryTask", req->body);
    ASSERT_TRUE(query);
    EXPECT_EQ(c.queryStatus, query->status);
    // Answers with an error status carry no expected text, so the body is checked only for 200.
    if (c.queryStatus == 200) {
      EXPECT_NE(std::string::npos, query->body.find(c.queryHas)) << query->body;
    }
    m_server.reset();
  }
  ConvertFaults faults;
  // A name that matches no fault is refused.
  EXPECT_FALSE(localcloud::ParseConvertFault("no-such-fault", &faults));
}

TEST_F(ConvertServerTest, CertificateCoversLocalhostAndCaIsKept) {
  StartServer("good");
  // This succeeds with verification on only if the server certificate also names localhost. The
  // answer's status is not checked.
  auto res = Client("localhost")->Post("/", httplib::Headers{{"QueryTask", "1"}}, "x", "text/plain");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  // An untrusted client refuses the server.
  httplib::Client other("https://127.0.0.1:" + std::to_string(m_server->Port()));
  // A converter script is not a CA file, so this client trusts nothing and the handshake must
  // fail.
  other.set_ca_cert_path((m_dir / "good").c_str());
  other.enable_server_certificate_verification(true);
  EXPECT_FALSE(other.Post("/", "x", "text/plain"));
  // A second --init-ca keeps what exists.
  std::string ca = ReadFile(m_dir / "ca" / "ca.pem"), srv = ReadFile(m_dir / "ca" / "server.pem");
  std::string error;
  ASSERT_TRUE(ConvertServer::InitCa((m_dir / "ca").string(), &error)) << error;
  EXPECT_EQ(ca, ReadFile(m_dir / "ca" / "ca.pem"));
  EXPECT_EQ(srv, ReadFile(m_dir / "ca" / "server.pem"));
}

}  // namespace
