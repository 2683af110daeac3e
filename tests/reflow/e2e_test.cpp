// pdf2word-cli through localcloud, whose default engine is now the reflow
// engine: a corpus PDF comes back as a .doc whose paragraphs and table
// survive a round trip through LibreOffice, with no text frames; when the
// engine fails, the endpoint falls back to LibreOffice's import. localcloud
// holds the deployment's ports 18080/18443 (resource lock).
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/Command.h"
#include "common/Files.h"
#include "conversion/localcloud_process.h"

namespace fs = std::filesystem;

namespace {

using p2wtest::CommandResult;
using p2wtest::Quote;
using p2wtest::ReadFile;
using p2wtest::RunCommand;

const fs::path kCorpus = REFLOW_CORPUS_DIR;

class ReflowEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("p2w-reflow-e2e-" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "out");
    fs::create_directories(m_dir / "truth");
  }
  void TearDown() override {
    m_cloud.reset();
    fs::remove_all(m_dir);
  }
  void StartCloud(const std::vector<std::string>& extra) {
    m_cloud = std::make_unique<p2wtest::CLocalCloud>(m_dir / "cloud", extra);
    ASSERT_EQ(18443, m_cloud->ConvertPort()) << "ports 18080/18443 must be free (scripts/run --stop)";
  }
  // Converts a corpus PDF with pdf2word-cli; the path of the .doc.
  fs::path Convert(const std::string& name) {
    std::string cmd = "SSL_CERT_FILE=" + m_cloud->CaFile() + " XDG_STATE_HOME=" + Quote(m_dir / "state") + " '" +
                      P2W_BIN_DIR "/pdf2word-cli' -o " + Quote(m_dir / "out") + " " + Quote(kCorpus / (name + ".pdf")) +
                      " 2>" + Quote(m_dir / "stderr.txt");
    CommandResult r = RunCommand(cmd);
    EXPECT_EQ(0, r.status) << ReadFile(m_dir / "stderr.txt");
    return m_dir / "out" / (name + ".doc");
  }
  // Reads the .doc back through LibreOffice and scores it against the truth
  // with the quality benchmark's scorer.
  Json::Value Score(const std::string& name, const fs::path& doc) {
    std::string soffice = "soffice --headless --norestore -env:UserInstallation=file://" + (m_dir / "profile").string();
    EXPECT_EQ(0, RunCommand(soffice + " --convert-to fodt --outdir " + Quote(m_dir / "back") + " " + Quote(doc) +
                            " >/dev/null 2>&1")
                     .status);
    fs::copy_file(kCorpus / (name + ".json"), m_dir / "truth" / (name + ".json"), fs::copy_options::overwrite_existing);
    fs::path json = m_dir / (name + "-score.json");
    CommandResult r = RunCommand("python3 '" P2W_SOURCE_DIR "/bench/quality/score.py' " + Quote(m_dir / "truth") +
                                 " got=" + Quote(m_dir / "back") + " --json " + Quote(json));
    EXPECT_EQ(0, r.status) << r.out;
    std::ifstream in(json);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errs;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errs)) << errs;
    return root["got"];
  }

  fs::path m_dir;
  std::unique_ptr<p2wtest::CLocalCloud> m_cloud;
};

TEST_F(ReflowEndToEndTest, ParagraphsAndTheTableSurviveALibreOfficeRoundTrip) {
  StartCloud({"--convert-timeout", "120"});
  fs::path doc = Convert("ruled_table");
  ASSERT_EQ(std::string("\xD0\xCF\x11\xE0", 4), ReadFile(doc).substr(0, 4));
  Json::Value s = Score("ruled_table", doc);
  EXPECT_EQ(s["paras_total"].asInt(), s["paras"].asInt()) << s.toStyledString();
  EXPECT_EQ(1, s["tables"].asInt()) << s.toStyledString();
  EXPECT_EQ(0, s["frames"].asInt());
  EXPECT_GE(s["text"].asDouble(), 0.99);
}

TEST_F(ReflowEndToEndTest, AFailingEngineFallsBackToLibreOfficesImport) {
  // A stand-in engine that always fails: the document still comes, from
  // LibreOffice's import (text in frames, one per line).
  fs::path tool = m_dir / "failing-engine.sh";
  std::ofstream(tool) << "#!/bin/sh\necho 'pdfreflow: cannot open the PDF' >&2\nexit 1\n";
  fs::permissions(tool, fs::perms::owner_all);
  StartCloud({"--convert-timeout", "120", "--reflow-tool", tool.string()});
  fs::path doc = Convert("paragraphs");
  ASSERT_EQ(std::string("\xD0\xCF\x11\xE0", 4), ReadFile(doc).substr(0, 4));
  Json::Value s = Score("paragraphs", doc);
  EXPECT_GT(s["frames"].asInt(), 0) << s.toStyledString();
}

}  // namespace
