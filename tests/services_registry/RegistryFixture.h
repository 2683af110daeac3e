// Gives each test a private, empty registry store.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "win/registry.h"

class RegistryFixture : public ::testing::Test {
 protected:
  // Each test gets a fresh folder from mkdtemp; the environment variable is set before the
  // registry reset so that the reset sees the new folder.
  void SetUp() override {
    char tmpl[] = "/tmp/p2w-reg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    setenv("P2W_REGISTRY_DIR", m_dir.c_str(), 1);
    P2WRegistryResetForTesting();
  }
  // Resetting before the folder is removed lets nothing write into a deleted store.
  void TearDown() override {
    P2WRegistryResetForTesting();
    unsetenv("P2W_REGISTRY_DIR");
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  std::string m_dir;
};
