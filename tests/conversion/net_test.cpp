// The conversion job against a real localcloud on 127.0.0.1 (storage and
// HTTPS conversion endpoint, trusted through SSL_CERT_FILE), one run per
// fault switch of the conversion endpoint. A stand-in converter keeps the
// runs fast; LibreOffice itself is exercised by the end-to-end test.
#include <gtest/gtest.h>

#include "job_harness.h"
#include "localcloud_process.h"

using namespace p2wtest;

testing::Environment* const g_jobEnvironment = testing::AddGlobalTestEnvironment(new CJobEnvironment);

namespace {

class JobAgainstLocalCloudTest : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("p2w_jobnet_" + std::to_string(getpid()));
    fs::create_directories(m_dir);
    WriteFile(m_dir / "soffice", kStandInConverter);
    fs::permissions(m_dir / "soffice", fs::perms::owner_all);
    const char* saved = getenv("SSL_CERT_FILE");
    m_bHadCertFile = saved != nullptr;
    if (saved) m_strSavedCertFile = saved;
    // localcloud's storage endpoint speaks TLS here, as deployed.
    CHttplibUtils::SetStorageHttpsForTesting(true);
  }
  void TearDown() override {
    CHttplibUtils::SetStorageHttpsForTesting(false);
    if (m_bHadCertFile) {
      setenv("SSL_CERT_FILE", m_strSavedCertFile.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    fs::remove_all(m_dir);
  }

  fs::path m_dir;
  bool m_bHadCertFile = false;
  std::string m_strSavedCertFile;
};

TEST_F(JobAgainstLocalCloudTest, EachFaultShowsItsTextAndEndsWithZero) {
  struct Case {
    const char* fault;  // "" for none
    int success;
    const wchar_t* lastText;
  } cases[] = {
      {"", 1, L"下载完成"},
      {"drop-first", 1, L"下载完成"},
      {"service-error", 0, L"解析错误，请重试！"},
      {"numeric-code", 0, L"解析错误，请重试！"},
      {"not-json", 0, L"解析失败，请重试！"},
      {"request-404", 0, L"转换请求发送失败，请检查网络原因并重试。"},
      {"request-500", 0, L"转换请求发送失败，请检查网络原因并重试。"},
      {"query-404", 0, L"转换失败，请稍后重试！"},
      {"query-500", 0, L"转换失败，请稍后重试！"},
      {"fail-conversion", 0, L"解析失败，请重试！"},
      {"download-404", 0, L"下载文件失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<std::string> args = {
        "--storage-port", "0", "--convert-port", "0", "--soffice", (m_dir / "soffice").string()};
    if (*c.fault) {
      args.push_back("--convert-fault");
      args.push_back(c.fault);
    }
    CLocalCloud cloud(m_dir / c.fault, args);
    ASSERT_NE(0, cloud.ConvertPort());
    setenv("SSL_CERT_FILE", cloud.CaFile().c_str(), 1);
    CWorkDir work(std::string("jobnet_") + c.fault, "127.0.0.1:" + std::to_string(cloud.StoragePort()));
    std::wstring existing = work.OutDir() + L"/report.doc";
    WriteFile(existing, "earlier document");
    CTestOwner owner;
    DWORD start = GetTickCount();
    PDF2WORDRESULT r =
        RunTransfer(&owner, "https://127.0.0.1:" + std::to_string(cloud.ConvertPort()), work.PdfPath(), work.OutDir());
    EXPECT_EQ(c.success, r.success);
    ASSERT_FALSE(owner.texts.empty());
    EXPECT_EQ(c.lastText, owner.Texts().back());
    if (c.success) {
      EXPECT_EQ(existing, r.text);
      EXPECT_EQ("DOC:" + ReadFile(work.Dir() / "report.pdf"), ReadFile(existing));
      EXPECT_EQ((std::vector<int>{5, 25, 35, 80, 100}), owner.Milestones());
    } else {
      EXPECT_EQ(std::wstring(), r.text);
      EXPECT_EQ("earlier document", ReadFile(existing));
      EXPECT_EQ(0, owner.progress.back());
    }
    if (std::string(c.fault) == "drop-first") {
      EXPECT_GE(GetTickCount() - start, 5500u);  // the retry pause and the pause after the request
    }
  }
}

// A conversion that never finishes is polled on; the still-running text
// comes once. When the service then goes away the job ends with the network
// text.
TEST_F(JobAgainstLocalCloudTest, NeverFinishingConversion) {
  CLocalCloud cloud(m_dir / "never", {"--storage-port", "0", "--convert-port", "0", "--soffice",
                                      (m_dir / "soffice").string(), "--convert-fault", "never-finish"});
  ASSERT_NE(0, cloud.ConvertPort());
  setenv("SSL_CERT_FILE", cloud.CaFile().c_str(), 1);
  CWorkDir work("jobnet_never", "127.0.0.1:" + std::to_string(cloud.StoragePort()));
  CTestOwner owner;
  DWORD start = GetTickCount();
  PDF2WORDRESULT r = RunTransfer(&owner, "https://127.0.0.1:" + std::to_string(cloud.ConvertPort()), work.PdfPath(),
                                 work.OutDir(), [&] {
                                   if (GetTickCount() - start >= 200000) cloud.Stop();
                                 });
  EXPECT_EQ(0, r.success);
  std::vector<std::wstring> texts = owner.Texts();
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), std::wstring(L"转换任务仍在进行中，请耐心等待...")));
  EXPECT_EQ(L"请允许程序访问外部网络并重试！", texts.back());
  EXPECT_GE(GetTickCount() - start, 200000u);
}

}  // namespace
