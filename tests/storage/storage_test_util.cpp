/*
 * Helpers for the storage tests: a temporary directory deleted with its contents, MD5 digests as
 * hex and Base64, a log capture, a LocalCloud child process, and a throwaway CA built with the
 * openssl command. LogCapture and CollectLine share g_logLines under g_logLock, and sender threads
 * may append to it while a test reads it. A LogCapture constructor clears the list and installs
 * the callback, and its destructor removes the callback for everyone, so two overlapping captures
 * would disturb each other. LocalCloud learns its port by reading the child's standard output
 * until the "storage-port N" line appears.
 */
#include "storage_test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <Poco/Base64Encoder.h>
#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include "oxa/oxa_config.h"

extern char** environ;

namespace storage_test {

// mkdtemp replaces the XXXXXX in place, so the buffer then holds the created path. On failure the
// path stays empty.
TempDir::TempDir() {
  std::string strTemplate = (std::filesystem::temp_directory_path() / "p2w-storage-XXXXXX").string();
  char* psz = mkdtemp(strTemplate.data());
  m_strPath = psz != nullptr ? psz : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!m_strPath.empty()) {
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(m_strPath, ec);
  }
}

std::string Md5Hex(const std::string& strData) {
  Poco::MD5Engine md5;
  md5.update(strData);
  return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string Md5Base64(const std::string& strData) {
  Poco::MD5Engine md5;
  md5.update(strData);
  const auto& digest = md5.digest();
  std::ostringstream oss;
  Poco::Base64Encoder enc(oss);
  // The raw 16 digest bytes are encoded, not their hex form.
  enc.write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
  // close writes the final group and its padding; without it the output could be cut short.
  enc.close();
  return oss.str();
}

namespace {

std::mutex g_logLock;
std::vector<std::string> g_logLines;

// Called from the sender's threads, hence the lock.
void CollectLine(const std::string& strLine) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_logLines.push_back(strLine);
}

}  // namespace

// Starts each capture from an empty list, so lines from earlier exchanges never count.
LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_logLines.clear();
  vapora_oxa::OxaSysConfig::SetLogCallback(&CollectLine);
}

LogCapture::~LogCapture() { vapora_oxa::OxaSysConfig::SetLogCallback(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_logLock);
  return g_logLines;
}

// Substring match over a locked copy, so lines arriving during the scan are not seen.
std::vector<std::string> LogCapture::Matching(const std::string& strNeedle) const {
  std::vector<std::string> out;
  for (const std::string& str : Lines()) {
    if (str.find(strNeedle) != std::string::npos) {
      out.push_back(str);
    }
  }
  return out;
}

LocalCloud::LocalCloud(const std::vector<std::string>& extraArgs) {
  // Storage port 0 lets the child pick its own port, which it then prints.
  std::vector<std::string> args = {P2W_BIN_DIR "/localcloud", "--data", m_dir.Path() + "/data",
                                   "--storage-port",          "0",      "--no-convert"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // argv points into the strings in args, which must stay alive until posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& str : args) {
    argv.push_back(str.data());
  }
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) {
    m_strError = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and both original descriptors are closed in
  // the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so fgets sees end of file once the child closes stdout.
  close(fds[1]);
  if (rc != 0) {
    m_pid = -1;
    close(fds[0]);
    m_strError = std::string("cannot start ") + argv[0];
    return;
  }
  // Reads "storage-port N" from the child's output (a closed pipe ends it).
  FILE* pOut = fdopen(fds[0], "r");
  char szLine[256];
  // Lines longer than 255 characters are read in pieces, so the port line must begin a piece to be
  // found.
  while (pOut != nullptr && std::fgets(szLine, sizeof(szLine), pOut) != nullptr) {
    unsigned nPort = 0;
    if (std::sscanf(szLine, "storage-port %u", &nPort) == 1) {
      m_nPort = static_cast<uint16_t>(nPort);
      break;
    }
  }
  if (pOut != nullptr) {
    fclose(pOut);
  }
  // The port stays 0 if the output ended before any port line appeared.
  if (m_nPort == 0) {
    m_strError = "localcloud printed no storage port";
  }
}

LocalCloud::~LocalCloud() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int nStatus = 0;
    // Waits up to 200 × 20 ms, 4 s, for the child to exit after SIGTERM before forcing it.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(m_pid, SIGKILL);
    // Blocking wait, so the killed child is reaped and leaves no zombie.
    waitpid(m_pid, &nStatus, 0);
  }
}

std::string LocalCloud::ObjectPath(const std::string& strKey) const {
  return m_dir.Path() + "/data/" + P2W_TEST_BUCKET + "/" + strKey;
}

bool MakeTestCa(const std::string& strDir, TestCa* pCa, std::string* pError) {
  pCa->strCaCert = strDir + "/ca.pem";
  pCa->strServerCert = strDir + "/server.pem";
  pCa->strServerKey = strDir + "/server.key";
  const std::string strCaKey = strDir + "/ca.key";
  const std::string strCsr = strDir + "/server.csr";
  const std::string strExt = strDir + "/server.ext";
  WriteFile(strExt,
            "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
            "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  const std::string strQuiet = " >/dev/null 2>&1";
  const std::string commands[] = {
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + strCaKey + " -out " + pCa->strCaCert +
          " -days 2 -subj /CN=p2w-storage-test-ca" + strQuiet,
      "openssl req -newkey rsa:2048 -nodes -keyout " + pCa->strServerKey + " -out " + strCsr + " -subj /CN=127.0.0.1" +
          strQuiet,
      "openssl x509 -req -in " + strCsr + " -CA " + pCa->strCaCert + " -CAkey " + strCaKey + " -CAcreateserial -out " +
          pCa->strServerCert + " -days 2 -extfile " + strExt + strQuiet,
  };
  // Stops at the first command that fails and reports it; the certificates last two days.
  for (const std::string& strCommand : commands) {
    if (std::system(strCommand.c_str()) != 0) {
      *pError = "failed: " + strCommand;
      return false;
    }
  }
  return true;
}

}  // namespace storage_test
