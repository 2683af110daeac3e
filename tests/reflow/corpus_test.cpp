// The reflow engine on the quality corpus: each PDF (printed by LibreOffice
// from OpenDocument by the fixture reflow_make_corpus) against the truth kept
// beside it -- the body's paragraphs, headings, list items and tables in
// reading order -- plus what each layout is about (running header, picture
// position, formatting, ...). Then the tool and the isolated child run.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "reflow/Layout.h"
#include "reflow/OdtWriter.h"
#include "reflow/Reflow.h"

namespace fs = std::filesystem;
using namespace reflow;

namespace {

// Compile-time corpus folder; each case reads <name>.pdf and <name>.json from it.
const fs::path kCorpus = REFLOW_CORPUS_DIR;

// Decodes UTF-8 to code points: FirstChar reads the character at i, and the lead byte sets the
// step: below 0x80 one byte, 110xxxxx two, 1110xxxx three, otherwise four.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    // substr(i, 4) takes at most four bytes, enough for any UTF-8 character, and fewer near the
    // end.
    char32_t c = FirstChar(s.substr(i, 4));
    unsigned char b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    out += c;
  }
  return out;
}

// Whitespace collapsed, none beside CJK characters (a line break between
// CJK and Latin text leaves no space to recover).
std::u32string Norm(const std::string& s) {
  // First pass turns each run of space, tab, newline or no-break space into one space and drops
  // trailing spaces; a leading run is dropped because tmp is still empty.
  std::u32string in = Decode(s), tmp, out;
  for (char32_t c : in) {
    bool bSpace = c == ' ' || c == '\t' || c == '\n' || c == 0xA0;
    if (bSpace) {
      if (!tmp.empty() && tmp.back() != ' ') tmp += ' ';
    } else {
      tmp += c;
    }
  }
  while (!tmp.empty() && tmp.back() == ' ') tmp.pop_back();
  for (size_t i = 0; i < tmp.size(); ++i) {
    // Second pass drops a space with a CJK neighbour on either side, so "中文 text" becomes
    // "中文text".
    if (tmp[i] == ' ' && i > 0 && i + 1 < tmp.size() && (IsCjk(tmp[i - 1]) || IsCjk(tmp[i + 1]))) continue;
    out += tmp[i];
  }
  return out;
}

// Encodes code points to UTF-8 by range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, else
// 4; U+00E9 gives C3 A9.
std::string Utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 63));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 63));
      out += static_cast<char>(0x80 | (c & 63));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 63));
      out += static_cast<char>(0x80 | ((c >> 6) & 63));
      out += static_cast<char>(0x80 | (c & 63));
    }
  }
  return out;
}

// 1 - edit distance / longer length.
double Similarity(const std::u32string& a, const std::u32string& b) {
  // Two empty strings are identical; returning here also avoids dividing by zero below.
  if (a.empty() && b.empty()) return 1;
  // Levenshtein distance with two rolling rows: prev[j] is the distance from a's first i - 1
  // characters to b's first j. For "kitten" and "sitting" the distance is 3 and the longer length
  // 7, so the result is 1 - 3/7, about 0.571.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  // After the last swap, the final row is in prev.
  return 1.0 - static_cast<double>(prev[b.size()]) / std::max(a.size(), b.size());
}

// One line per body item: "H2 text", "LB text", "LN text", "P text",
// "TABLE a | b / c | d".
std::vector<std::string> ItemsOf(const Document& doc) {
  // Walks the blocks in reading order; pictures and any other kinds add no line, so only text
  // items are compared with the truth.
  std::vector<std::string> out;
  for (const Block& b : doc.blocks) {
    if (b.kind == BlockKind::Paragraph) {
      const Paragraph& p = b.paragraph;
      // A heading level wins over the list kind; nHeading 0 means not a heading.
      std::string kind = p.nHeading                   ? "H" + std::to_string(p.nHeading)
                         : p.list == ListKind::Bullet ? "LB"
                         : p.list == ListKind::Number ? "LN"
                                                      : "P";
      out.push_back(kind + " " + Utf8(Norm(p.Text())));
    } else if (b.kind == BlockKind::Table) {
      std::string t = "TABLE";
      for (size_t r = 0; r < b.table.rows.size(); ++r) {
        t += r ? " / " : " ";
        for (size_t c = 0; c < b.table.rows[r].size(); ++c) {
          std::string cell;
          // A cell's paragraphs are joined with spaces before normalizing, to match the truth,
          // which holds each cell as one string.
          for (const Paragraph& p : b.table.rows[r][c].paragraphs) cell += (cell.empty() ? "" : " ") + p.Text();
          t += (c ? " | " : "") + Utf8(Norm(cell));
        }
      }
      out.push_back(t);
    }
  }
  return out;
}

// Builds the same one-line form from the "body" array of <name>.json, so the two lists compare as
// plain strings.
std::vector<std::string> TruthOf(const std::string& name) {
  std::ifstream in(kCorpus / (name + ".json"));
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errs;
  // EXPECT, not ASSERT: a bad file records a failure and the function goes on with whatever was
  // read.
  EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errs)) << name << ": " << errs;
  std::vector<std::string> out;
  for (const Json::Value& item : root["body"]) {
    if (item.isMember("table")) {
      std::string t = "TABLE";
      for (Json::ArrayIndex r = 0; r < item["table"].size(); ++r) {
        t += r ? " / " : " ";
        for (Json::ArrayIndex c = 0; c < item["table"][r].size(); ++c)
          t += (c ? " | " : "") + Utf8(Norm(item["table"][r][c].asString()));
      }
      out.push_back(t);
      continue;
    }
    // "h" gives a heading level; otherwise "list" of "bullet" or "number", else a plain paragraph,
    // its text always from "p".
    std::string kind = item.isMember("h")                 ? "H" + std::to_string(item["h"].asInt())
                       : item.get("list", "") == "bullet" ? "LB"
                       : item.get("list", "") == "number" ? "LN"
                                                          : "P";
    out.push_back(kind + " " + Utf8(Norm(item["p"].asString())));
  }
  return out;
}

// One item per line, so a failing comparison shows the items line by line.
std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

// Returns the first run whose text contains `text`, searching only each block's paragraph runs,
// not table cells.
const Run* FindRun(const Document& doc, const std::string& text) {
  for (const Block& b : doc.blocks)
    for (const Run& r : b.paragraph.runs)
      if (r.strText.find(text) != std::string::npos) return &r;
  return nullptr;
}

// A corpus entry: the PDF's base name, whether the body must match exactly, and an optional extra
// check on the document.
struct Case {
  const char* name;
  bool bExact;  // the body matches the truth item for item
  std::function<void(const Document&)> check;
};

const Case kCases[] = {
    {"paragraphs", true,
     [](const Document& doc) {
       // Character formatting and the page carried over.
       const Run* bold = FindRun(doc, "bold");
       const Run* italic = FindRun(doc, "italic");
       const Run* colour = FindRun(doc, "colour");
       ASSERT_TRUE(bold && italic && colour);
       EXPECT_TRUE(bold->style.bBold);
       EXPECT_FALSE(bold->style.bItalic);
       EXPECT_TRUE(italic->style.bItalic);
       EXPECT_EQ(0xc00000u, colour->style.nColor);
       EXPECT_EQ("Liberation Serif", bold->style.strFamily);
       EXPECT_NEAR(11, bold->style.dSize, 0.1);
       EXPECT_NEAR(595.3, doc.page.dPageWidth, 1);
       EXPECT_NEAR(841.9, doc.page.dPageHeight, 1);
       EXPECT_NEAR(56.7, doc.page.dMarginLeft, 3);
     }},
    {"hyphenation", true, nullptr},
    {"cjk", true, nullptr},
    {"two_columns", true, nullptr},
    {"header_footer", true,
     [](const Document& doc) {
       EXPECT_EQ("Quarterly Report of the Residents' Association", doc.strHeader);
       EXPECT_EQ("Page #", doc.strFooter);
     }},
    {"headings", true, nullptr},
    {"lists", true, nullptr},
    {"ruled_table", true,
     [](const Document& doc) {
       for (const Block& b : doc.blocks) {
         if (b.kind == BlockKind::Table) {
           EXPECT_TRUE(b.table.bRuled);
         }
       }
     }},
    {"unruled_table", true,
     [](const Document& doc) {
       for (const Block& b : doc.blocks) {
         if (b.kind == BlockKind::Table) {
           EXPECT_FALSE(b.table.bRuled);
         }
       }
     }},
    {"table_two_pages", true, nullptr},
    {"picture", true,
     [](const Document& doc) {
       // Between the first and the second paragraph, as on the page.
       std::vector<BlockKind> kinds;
       for (const Block& b : doc.blocks) kinds.push_back(b.kind);
       ASSERT_EQ(4u, kinds.size());
       EXPECT_EQ(BlockKind::Picture, kinds[2]);
       const Picture& pic = doc.blocks[2].picture;
       EXPECT_EQ(std::string("\x89PNG", 4), pic.strPng.substr(0, 4));
       // 8 / 2.54 * 72 turns 8 cm into points, about 226.8.
       EXPECT_NEAR(8 / 2.54 * 72, pic.box.Width(), 3);
     }},
    {"scanned", false,
     [](const Document& doc) {
       // Exactly one page went through OCR.
       EXPECT_EQ(1, doc.nOcrPages);
       EXPECT_TRUE(std::none_of(doc.blocks.begin(), doc.blocks.end(), [](const Block& b) {
         return b.kind == BlockKind::Picture;
       })) << "the scan is replaced by its text";
     }},
};

TEST(ReflowCorpus, EachLayoutComesOutAsItsTruth) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Document doc;
    std::string err;
    // A failed analysis stops the whole test, printing the engine's error.
    ASSERT_TRUE(AnalyzePdf((kCorpus / (std::string(c.name) + ".pdf")).string(), ReadOptions(), &doc, &err)) << err;
    std::vector<std::string> got = ItemsOf(doc), want = TruthOf(c.name);
    // Exact layouts compare the joined lists; the scanned one allows OCR noise: normalized
    // similarity of at least 0.9, and the first three truth items must appear verbatim.
    if (c.bExact) {
      EXPECT_EQ(Joined(want), Joined(got));
    } else {
      std::string a = Joined(want), b = Joined(got);
      double sim = Similarity(Norm(a), Norm(b));
      EXPECT_GE(sim, 0.9) << "want:\n" << a << "got:\n" << b;
      // The English paragraphs come out whole.
      for (size_t i = 0; i < 3 && i < want.size(); ++i)
        EXPECT_NE(got.end(), std::find(got.begin(), got.end(), want[i])) << want[i];
    }
    if (c.check) c.check(doc);
    // Everything flows: no text boxes in what is written.
    EXPECT_EQ(std::string::npos, FodtOf(doc).find("draw:text-box"));
  }
}

// ---- the tool and the child run -------------------------------------------

class ReflowToolTest : public testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id so parallel runs do not share it, and it is cleared first
    // in case an earlier run left it behind.
    m_dir = fs::temp_directory_path() / ("p2w-reflow-" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
  // Path of the built pdfreflow tool, from P2W_BIN_DIR set at build time.
  const std::string m_tool = P2W_BIN_DIR "/pdfreflow";
};

TEST_F(ReflowToolTest, WritesEveryFormatByItsEnding) {
  struct Out {
    const char* ending;
    std::string magic;
  } outs[] = {{".fodt", "<?xml"}, {".odt", "PK"}, {".doc", "\xD0\xCF\x11\xE0"}, {".docx", "PK"}};
  ConvertOptions options;
  // One profile folder inside m_dir serves all four conversions.
  options.strProfileDir = (m_dir / "profile").string();
  for (const Out& o : outs) {
    SCOPED_TRACE(o.ending);
    fs::path out = m_dir / (std::string("lists") + o.ending);
    std::string err;
    ASSERT_TRUE(ConvertIsolated(m_tool, (kCorpus / "lists.pdf").string(), out.string(), options, IsolationLimits(),
                                (m_dir / "log").string(), &err))
        << err;
    std::ifstream in(out, std::ios::binary);
    // Reads exactly as many bytes as the expected signature; .odt and .docx are both zip files, so
    // both start with PK.
    std::string head(o.magic.size(), '\0');
    in.read(head.data(), head.size());
    EXPECT_EQ(o.magic, head);
  }
  // Nothing is left beside the output but the outputs and the profile.
  for (auto& e : fs::directory_iterator(m_dir))
    EXPECT_NE(0u, e.path().filename().string().rfind(".pdfreflow", 0)) << e.path();
}

TEST_F(ReflowToolTest, FailuresAreReportedWithTheirReason) {
  // Not a PDF, an unknown ending, a missing file: exit 1 with a reason.
  std::ofstream(m_dir / "not.pdf") << "%PDF-1.4\nthis is no PDF at all\n";
  struct Row {
    const char* name;
    std::string in, out, reason;
  } rows[] = {
      {"garbage", (m_dir / "not.pdf").string(), (m_dir / "a.fodt").string(), "cannot open the PDF"},
      {"missing", (m_dir / "none.pdf").string(), (m_dir / "b.fodt").string(), "cannot open the PDF"},
      {"ending", (kCorpus / "lists.pdf").string(), (m_dir / "c.txt").string(), "unknown output type"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string err;
    EXPECT_FALSE(
        ConvertIsolated(m_tool, r.in, r.out, ConvertOptions(), IsolationLimits(), (m_dir / "log").string(), &err));
    EXPECT_NE(std::string::npos, err.find("exit code 1")) << err;
    EXPECT_NE(std::string::npos, err.find(r.reason)) << err;
    // A failed conversion must leave no output file behind.
    EXPECT_FALSE(fs::exists(r.out));
  }
}

TEST_F(ReflowToolTest, AChildOverItsTimeIsEndedWithItsHelpers) {
  // A stand-in engine that starts a helper and hangs: both go at the limit.
  fs::path tool = m_dir / "hang.sh";
  // The script writes its background sleep's pid to helper.pid and then sleeps itself, so both the
  // script and that helper must be ended.
  std::ofstream(tool) << "#!/bin/sh\nsleep 60 &\necho $! > " << (m_dir / "helper.pid").string() << "\nsleep 60\n";
  fs::permissions(tool, fs::perms::owner_all);
  IsolationLimits limits;
  // A one-second limit; the call must return within 20 s.
  limits.nSeconds = 1;
  std::string err;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ConvertIsolated(tool.string(), "in.pdf", (m_dir / "out.fodt").string(), ConvertOptions(), limits,
                               (m_dir / "log").string(), &err));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(std::string::npos, err.find("time limit")) << err;
  std::ifstream in(m_dir / "helper.pid");
  int pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  // Gone, or a zombie waiting for its new parent to reap it, once the
  // signal is delivered.
  std::string line;
  char state = 'R';
  // Polls /proc/<pid>/stat up to 100 times, 30 ms apart; the state letter follows the last ')'
  // because the command name itself may hold ')', and an unreadable file counts as 'X', gone.
  for (int i = 0; i < 100 && state != 'X' && state != 'Z'; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    line.clear();
    std::getline(stat, line);
    size_t close = line.rfind(')');
    // For "1234 (sleep) S ..." close is index 11 and the state is line[13], 'S'.
    state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 'X';
    if (state != 'X' && state != 'Z') std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(state == 'X' || state == 'Z') << "the helper outlived the limit: " << line;
}

TEST_F(ReflowToolTest, AChildThatCrashesIsAFailureWithTheSignal) {
  fs::path tool = m_dir / "crash.sh";
  // The script prints a line and then sends SIGSEGV to itself; the error must name signal 11.
  std::ofstream(tool) << "#!/bin/sh\necho reading the file\nkill -SEGV $$\n";
  fs::permissions(tool, fs::perms::owner_all);
  std::string err;
  EXPECT_FALSE(ConvertIsolated(tool.string(), "in.pdf", (m_dir / "out.fodt").string(), ConvertOptions(),
                               IsolationLimits(), (m_dir / "log").string(), &err));
  EXPECT_NE(std::string::npos, err.find("signal 11")) << err;
}

}  // namespace
