// Helpers shared by test programs: a private temporary folder for the
// registry and the state (log) folder, and paths as wide strings.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace p2wtest {

// Makes /tmp/p2w-<name>-XXXXXX, points P2W_REGISTRY_DIR and XDG_STATE_HOME
// below it and removes it when the test program ends. Meant for the
// initialiser of a namespace-scope constant, before any test runs.
inline std::filesystem::path MakeTestRoot(const std::string& name) {
  std::string tmpl = "/tmp/p2w-" + name + "-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl.data());
  setenv("P2W_REGISTRY_DIR", (root / "registry").c_str(), 1);
  setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  class RemoveRoot : public ::testing::Environment {
   public:
    explicit RemoveRoot(std::filesystem::path root) : m_root(std::move(root)) {}
    void TearDown() override {
      std::error_code ec;
      std::filesystem::remove_all(m_root, ec);
    }

   private:
    std::filesystem::path m_root;
  };
  ::testing::AddGlobalTestEnvironment(new RemoveRoot(root));
  return root;
}

// A path as a wide string (test paths are ASCII).
inline std::wstring W(const std::filesystem::path& p) {
  std::string s = p.string();
  return std::wstring(s.begin(), s.end());
}

}  // namespace p2wtest
