// Starts the real localcloud program for a test and stops it again.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace p2wtest {

class CLocalCloud {
 public:
  // Creates the CA (once per folder) and starts localcloud with the given
  // extra arguments; waits for "ready". Ports come from its output. Both
  // endpoints serve TLS with the CA's server certificate, as the product's
  // deployment expects.
  CLocalCloud(const std::filesystem::path& dir, const std::vector<std::string>& extra) {
    std::string bin = std::string(P2W_BIN_DIR) + "/localcloud";
    m_ca = (dir / "ca").string();
    std::string init = "'" + bin + "' --init-ca '" + m_ca + "' >/dev/null";
    if (std::system(init.c_str()) != 0) {
      ADD_FAILURE() << "localcloud --init-ca failed";
      return;
    }
    std::filesystem::create_directories(dir / "data");
    std::vector<std::string> args = {bin,
                                     "--data",
                                     (dir / "data").string(),
                                     "--cert",
                                     m_ca + "/server.pem",
                                     "--key",
                                     m_ca + "/server.key",
                                     "--storage-tls-cert",
                                     m_ca + "/server.pem",
                                     "--storage-tls-key",
                                     m_ca + "/server.key"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    int rc = posix_spawn(&m_pid, bin.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      ADD_FAILURE() << "cannot start " << bin;
      m_pid = 0;
      return;
    }
    FILE* out = fdopen(fds[0], "r");
    char line[256];
    while (fgets(line, sizeof line, out)) {
      std::string s(line);
      if (s.rfind("storage-port ", 0) == 0) m_nStoragePort = std::stoi(s.substr(13));
      if (s.rfind("convert-port ", 0) == 0) m_nConvertPort = std::stoi(s.substr(13));
      if (s.rfind("ready", 0) == 0) break;
    }
    fclose(out);  // later output goes nowhere
    if (!m_nStoragePort) ADD_FAILURE() << "localcloud did not start";
  }
  ~CLocalCloud() { Stop(); }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = 0;
  }

  pid_t Pid() const { return m_pid; }
  int StoragePort() const { return m_nStoragePort; }
  int ConvertPort() const { return m_nConvertPort; }
  std::string CaFile() const { return m_ca + "/ca.pem"; }

 private:
  pid_t m_pid = 0;
  std::string m_ca;
  int m_nStoragePort = 0;
  int m_nConvertPort = 0;
};

// A stand-in for soffice to give localcloud (--soffice): it writes "DOC:"
// and the PDF's bytes as the Word file, in no time.
inline const char kStandInConverter[] =
    "#!/bin/sh\n"
    "out=''; prev=''; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; last=$a; done\n"
    "stem=$(basename \"$last\" .pdf)\n"
    "{ printf 'DOC:'; cat \"$last\"; } > \"$out/$stem.doc\"\n";

}  // namespace p2wtest
