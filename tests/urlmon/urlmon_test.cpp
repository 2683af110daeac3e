// URLDownloadToFileW against real servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/Files.h"
#include "common/LoopbackServer.h"
#include "win/urlmon.h"

namespace fs = std::filesystem;

namespace {

// Widens each byte to one wide character, which keeps only ASCII text intact; the URLs and paths
// here are ASCII.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

using p2wtest::ReadFile;
using p2wtest::WriteFile;
using CServerThread = p2wtest::LoopbackServer;

class UrlDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so concurrent runs and tests do not
    // share files.
    m_dir = fs::temp_directory_path() / ("p2w_urlmon_" + std::to_string(getpid()) + "_" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_body.resize(300000);
    // A fixed byte pattern; for i = 1, 7919 >> 3 is 989, whose low byte 221 becomes the char.
    for (size_t i = 0; i < m_body.size(); ++i) m_body[i] = static_cast<char>((i * 7919) >> 3);
    m_server.Get("/doc.doc", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(m_body, "application/msword");
    });
    // The relative redirect leads to the same document, so a followed redirect yields the full
    // body.
    m_server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc.doc"); });
    // Redirects to itself forever, so only a redirect limit ends the download.
    m_server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    m_server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>not here</html>", "text/html");
    });
    m_server.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("<html>broken</html>", "text/html");
    });
    m_server.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Announces 100000 bytes, sends 1000, then drops the connection.
      res.set_content_provider(100000, "application/msword", [](size_t offset, size_t, httplib::DataSink& sink) {
        // The first call writes 1000 bytes at offset 0; the next call at offset 1000 returns
        // false, ending the response short of the 100000 announced.
        if (offset > 0) return false;
        std::string part(1000, 'x');
        sink.write(part.data(), part.size());
        return true;
      });
    });
    // The server thread starts only after every route is registered.
    m_thread = std::make_unique<CServerThread>(m_server);
  }
  void TearDown() override {
    // The server is stopped before its folder is removed.
    m_thread.reset();
    fs::remove_all(m_dir);
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(m_thread->Port()) + path; }
  // Files in the target folder other than the ones named.
  std::vector<std::string> Leftovers(const std::string& keep) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(m_dir)) {
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    }
    return names;
  }

  fs::path m_dir;
  std::string m_body;
  httplib::Server m_server;
  std::unique_ptr<CServerThread> m_thread;
};

TEST_F(UrlDownloadTest, WritesWholeBodyAndFollowsRedirects) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {{"direct", "/doc.doc"}, {"redirect", "/moved"}};
  // The document gets the permissions of a newly created file under the
  // process's mask (the temporary file starts private).
  mode_t oldMask = umask(027);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path target = m_dir / "out.doc";
    // An older file is there first, so the download has to replace it whole.
    WriteFile(target, "old document");
    // A null caller, flags 0 and no callback are the accepted arguments.
    ASSERT_EQ(S_OK, URLDownloadToFileW(nullptr, W(Url(c.path)).c_str(), target.wstring().c_str(), 0, nullptr));
    EXPECT_TRUE(ReadFile(target) == m_body);
    EXPECT_TRUE(Leftovers("out.doc").empty());
    EXPECT_EQ(fs::perms(0640), fs::status(target).permissions() & fs::perms::all);
  }
  umask(oldMask);
}

TEST_F(UrlDownloadTest, FailureKeepsExistingFileAndLeavesNoTemporary) {
  struct Case {
    const char* name;
    std::string url;
    HRESULT expected;
  } cases[] = {
      {"404", Url("/missing"), INET_E_RESOURCE_NOT_FOUND},
      {"500", Url("/broken"), INET_E_DOWNLOAD_FAILURE},
      {"cut short", Url("/cut"), INET_E_DOWNLOAD_FAILURE},
      {"redirect loop", Url("/loop"), INET_E_REDIRECT_FAILED},
      {"refused", "http://127.0.0.1:1/doc.doc", INET_E_CANNOT_CONNECT},
      {"other scheme", "ftp://127.0.0.1/doc.doc", INET_E_UNKNOWN_PROTOCOL},
      {"no host", "http:///doc.doc", INET_E_INVALID_URL},
  };
  // Each failure must return its own HRESULT, keep the earlier file as it was and leave no
  // temporary behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path target = m_dir / "keep.doc";
    WriteFile(target, "the user's document");
    EXPECT_EQ(c.expected, URLDownloadToFileW(nullptr, W(c.url).c_str(), target.wstring().c_str(), 0, nullptr));
    EXPECT_EQ("the user's document", ReadFile(target));
    EXPECT_TRUE(Leftovers("keep.doc").empty());
  }
  // A failed download with no earlier file leaves nothing behind.
  fs::path fresh = m_dir / "fresh.doc";
  // Without an earlier file, the failure must not create the target either.
  EXPECT_NE(S_OK, URLDownloadToFileW(nullptr, W(Url("/missing")).c_str(), fresh.wstring().c_str(), 0, nullptr));
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(UrlDownloadTest, RejectsBadArgumentsAndMissingFolder) {
  fs::path target = m_dir / "x.doc";
  EXPECT_EQ(E_INVALIDARG, URLDownloadToFileW(nullptr, nullptr, target.wstring().c_str(), 0, nullptr));
  EXPECT_EQ(E_INVALIDARG, URLDownloadToFileW(nullptr, W(Url("/doc.doc")).c_str(), nullptr, 0, nullptr));
  // Any flags value other than 0 is refused as an invalid argument.
  EXPECT_EQ(E_INVALIDARG,
            URLDownloadToFileW(nullptr, W(Url("/doc.doc")).c_str(), target.wstring().c_str(), 1, nullptr));
  fs::path nowhere = m_dir / "no-such-folder" / "x.doc";
  // A missing parent folder fails with E_FAIL rather than an argument error.
  EXPECT_EQ(E_FAIL, URLDownloadToFileW(nullptr, W(Url("/doc.doc")).c_str(), nowhere.wstring().c_str(), 0, nullptr));
}

// https: an unknown certificate is refused; trusting its CA through
// SSL_CERT_FILE makes the same download work.
TEST(UrlDownloadHttpsTest, TrustsOnlyConfiguredAuthorities) {
  fs::path dir = fs::temp_directory_path() / ("p2w_urlmon_tls_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string d = dir.string();
  std::string cmd = "cd '" + d +
                    "' && "
                    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=TestCA "
                    "-keyout ca.key -out ca.pem >/dev/null 2>&1 && "
                    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
                    "-keyout srv.key -out srv.csr >/dev/null 2>&1 && "
                    "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
                    "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                    "-extfile ext.cnf -out srv.pem >/dev/null 2>&1";
  // system returns 0 only if every command in the && chain succeeded.
  ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;

  httplib::SSLServer server((dir / "srv.pem").c_str(), (dir / "srv.key").c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/doc.doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure document", "application/msword");
  });
  // A plain server that would hand out the same document in the clear.
  httplib::Server plain;
  plain.Get("/doc.doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure document", "application/msword");
  });
  CServerThread plainThread(plain);
  const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plainThread.Port()) + "/doc.doc";
  server.Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plainUrl); });
  server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc.doc"); });
  CServerThread thread(server);
  std::wstring url = W("https://127.0.0.1:" + std::to_string(thread.Port()) + "/doc.doc");
  fs::path target = dir / "out.doc";

  const char* saved = getenv("SSL_CERT_FILE");
  std::string savedValue = saved ? saved : "";
  // No trusted authority exists in a file that is not there, so the unknown certificate makes the
  // connection fail.
  setenv("SSL_CERT_FILE", (dir / "nothing.pem").c_str(), 1);
  EXPECT_EQ(INET_E_CANNOT_CONNECT, URLDownloadToFileW(nullptr, url.c_str(), target.wstring().c_str(), 0, nullptr));
  // The refused download did not create the target.
  EXPECT_FALSE(fs::exists(target));

  // Trusting the CA that signed the server certificate makes the same URL download.
  setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
  EXPECT_EQ(S_OK, URLDownloadToFileW(nullptr, url.c_str(), target.wstring().c_str(), 0, nullptr));
  EXPECT_EQ("secure document", ReadFile(target));

  // Redirects stay on https: within it they are followed, to http refused.
  const std::string base = "https://127.0.0.1:" + std::to_string(thread.Port());
  fs::path moved = dir / "moved.doc";
  EXPECT_EQ(S_OK, URLDownloadToFileW(nullptr, W(base + "/moved").c_str(), moved.wstring().c_str(), 0, nullptr));
  EXPECT_EQ("secure document", ReadFile(moved));
  fs::path downgraded = dir / "downgraded.doc";
  // The redirect to the plain http URL is refused and nothing is written.
  EXPECT_EQ(INET_E_REDIRECT_FAILED,
            URLDownloadToFileW(nullptr, W(base + "/to-plain").c_str(), downgraded.wstring().c_str(), 0, nullptr));
  EXPECT_FALSE(fs::exists(downgraded));

  // Restores the variable as it was, or removes it if it was unset.
  if (saved)
    setenv("SSL_CERT_FILE", savedValue.c_str(), 1);
  else
    unsetenv("SSL_CERT_FILE");
  fs::remove_all(dir);
}

}  // namespace
