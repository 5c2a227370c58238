// Crash-safe load and save, run in a fresh temporary working directory per
// test.  The starting files of each case stand for what a crash at some
// step of an earlier save, a torn write or a hand edit can leave behind.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "support/temp_dir.h"
#include "xml/safe_file.h"
#include "xml/xml.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

const char kMain[] = "quorvane.xml";
const char kBackup[] = "quorvane.xml.bak";
const char kPending[] = "quorvane.xml.pending";

const char kOld[] = "<?xml ?>\n<Config Version=\"old\" />\n";
const char kBak[] = "<Config Version=\"bak\" />";
const char kOther[] = "<Config Version=\"pending\" />";
const char kJunk[] = "not a document <<";
const char kTorn[] = "<?xml ?>\n<Config Version=\"old\">\n    <Dev";

class SafeFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.Enter()); }

  // A test may have made the directory read-only; its removal needs it
  // writable again.
  void TearDown() override {
    fs::permissions(temp_.path, fs::perms::owner_all);
  }

  static void Put(const char* name, const char* content) {
    if (content == nullptr) return;
    std::ofstream(name, std::ios::binary) << content;
  }

  // Replaces the three files with the given contents (null: none).
  static void Arrange(const char* main, const char* backup,
                      const char* pending) {
    for (const char* name : {kMain, kBackup, kPending}) fs::remove_all(name);
    Put(kMain, main);
    Put(kBackup, backup);
    Put(kPending, pending);
  }

  // `text` as a file written in text mode holds it on this system: the
  // configuration file is written so, with CR LF line ends on Windows.
  static std::string InTextMode(const std::string& text) {
    {
      std::ofstream probe("newline", std::ios::out);
      probe << '\n';
    }
    const std::string newline = Get("newline");
    fs::remove("newline");
    std::string converted;
    for (char c : text) {
      if (c == '\n') converted += newline;
      else converted.push_back(c);
    }
    return converted;
  }

  // The file's content, or "(none)" when it does not exist.
  static std::string Get(const char* name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return "(none)";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The names in the working directory, sorted, each followed by a blank.
  static std::string Names() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += name + " ";
    return joined;
  }

  // The new document of the save tests and its file form.
  static void BuildNew(TiXmlDocument* document) {
    document->InsertEndChild(EmptyDeclaration());
    TiXmlElement* devices = new TiXmlElement("Devices");
    document->LinkEndChild(devices);
    WriteIntAttribute(*devices, "ID", 4718592);
    TiXmlElement* first = FindOrCreateChildByNumber(devices, "Device",
                                                    "Number", 1);
    first->SetAttribute("Address", "a&b");
    FindOrCreateChild(first, "Name")->LinkEndChild(new TiXmlText("Cam 1"));
    FindOrCreateChildByNumber(devices, "Device", "Number", 2);
  }
  static constexpr const char* kNewFile =
      "<?xml ?>\n"
      "<Devices ID=\"4718592\">\n"
      "    <Device Number=\"1\" Address=\"a&amp;b\">\n"
      "        <Name>Cam 1</Name>\n"
      "    </Device>\n"
      "    <Device Number=\"2\" />\n"
      "</Devices>\n";

  test::TempDir temp_{"safe_file_"};
};

TEST_F(SafeFileTest, LoadPrefersMainFileAndFallsBackToBackup) {
  const std::string tooDeep = [] {
    std::string text;
    for (int i = 0; i < 101; ++i) text += "<Config>";
    for (int i = 0; i < 101; ++i) text += "</Config>";
    return text;
  }();
  struct Case {
    const char* what;
    const char* main;  // null: no such file
    const char* backup;
    const char* pending;
    const char* loaded;  // the Version read, or null when the load fails
    const char* mainAfter;
    const char* backupAfter;
  } const cases[] = {
      {"good main", kOld, nullptr, nullptr, "old", kOld, "(none)"},
      {"good main, stale backup", kOld, kBak, nullptr, "old", kOld, "(none)"},
      {"good main, broken backup", kOld, kJunk, nullptr, "old", kOld,
       "(none)"},
      {"no main, good backup", nullptr, kBak, nullptr, "bak", kBak, "(none)"},
      {"no main, good backup, pending copy", nullptr, kBak, kOther, "bak",
       kBak, "(none)"},
      {"broken main, good backup", kJunk, kBak, nullptr, "bak", kBak,
       "(none)"},
      {"torn main, good backup", kTorn, kBak, kOther, "bak", kBak, "(none)"},
      {"empty main, good backup", "", kBak, nullptr, "bak", kBak, "(none)"},
      {"too deep main, good backup", tooDeep.c_str(), kBak, nullptr, "bak",
       kBak, "(none)"},
      {"nothing", nullptr, nullptr, nullptr, nullptr, "(none)", "(none)"},
      {"broken main, no backup", kJunk, nullptr, nullptr, nullptr, kJunk,
       "(none)"},
      {"broken main, broken backup", kJunk, kTorn, nullptr, nullptr, kJunk,
       kTorn},
      {"only a pending copy", nullptr, nullptr, kOther, nullptr, "(none)",
       "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arrange(c.main, c.backup, c.pending);

    TiXmlDocument document;
    const bool loaded = SafeLoadFile(document, kMain);
    ASSERT_EQ(c.loaded != nullptr, loaded);
    if (loaded) {
      ASSERT_NE(nullptr, document.RootElement());
      EXPECT_STREQ(c.loaded, document.RootElement()->Attribute("Version"));
    }
    EXPECT_EQ(c.mainAfter, Get(kMain));
    EXPECT_EQ(c.backupAfter, Get(kBackup));
    // A pending copy is never loaded nor touched by a load.
    EXPECT_EQ(c.pending != nullptr ? c.pending : "(none)", Get(kPending));
  }
}

// Only a regular file within the size limit is read; anything else counts
// as unreadable, so the backup is tried, and each file passed over is
// named with the reason.
TEST_F(SafeFileTest, LoadReadsOnlyRegularFilesWithinTheSizeLimit) {
  const std::string large =
      "<Config Version=\"large\">" +
      std::string(kMaxDocumentBytes - 40, ' ') + "</Config>";
  ASSERT_LE(large.size(), kMaxDocumentBytes);
  const std::string over =
      large + std::string(kMaxDocumentBytes + 1 - large.size(), ' ');
  const struct {
    const char* what;
    std::function<void()> make;  // makes quorvane.xml
    const char* reason;          // the refusal, or "" when it loads
  } cases[] = {
      {"a directory", [] { fs::create_directory(kMain); }, "is a directory"},
      {"one byte over the limit",
       [&] { Put(kMain, over.c_str()); },
       "is larger than 16777216 bytes"},
      {"at the limit", [&] { Put(kMain, large.c_str()); }, ""},
  };
  for (const auto& c : cases) {
    Arrange(nullptr, kBak, nullptr);
    c.make();
    std::string text;
    std::string refusal = "stale";
    EXPECT_EQ(*c.reason == '\0', ReadDocumentFile(kMain, &text, &refusal))
        << c.what;
    EXPECT_EQ(c.reason, refusal) << c.what;

    std::vector<RefusedFile> refused;
    TiXmlDocument document;
    ASSERT_TRUE(SafeLoadFile(document, kMain, &refused)) << c.what;
    const char* version = document.RootElement()->Attribute("Version");
    if (*c.reason == '\0') {
      EXPECT_STREQ("large", version) << c.what;
      EXPECT_TRUE(refused.empty()) << c.what;
      continue;
    }
    EXPECT_STREQ("bak", version) << c.what;
    ASSERT_EQ(1u, refused.size()) << c.what;
    EXPECT_EQ(kMain, refused[0].path) << c.what;
    EXPECT_EQ(c.reason, refused[0].reason) << c.what;
    fs::remove_all(kMain);
  }
  // A link to an endless device, where the system has both: refused
  // without reading it to its end (as a device, or by the size bound).
  std::error_code linked;
  Arrange(nullptr, nullptr, nullptr);
  fs::create_symlink("/dev/zero", kMain, linked);
  if (!linked && fs::exists(kMain)) {
    std::string text, refusal;
    EXPECT_FALSE(ReadDocumentFile(kMain, &text, &refusal));
    EXPECT_TRUE(refusal == "is not a regular file" ||
                refusal == "is larger than 16777216 bytes")
        << refusal;
    fs::remove(kMain);
  }
  // A missing file is no refusal: the load simply fails.
  Arrange(nullptr, nullptr, nullptr);
  std::vector<RefusedFile> refused;
  TiXmlDocument document;
  EXPECT_FALSE(SafeLoadFile(document, kMain, &refused));
  EXPECT_TRUE(refused.empty());
}

TEST_F(SafeFileTest, SaveWritesFileFormAndLeavesOnlyTheMainFile) {
  struct Case {
    const char* what;
    const char* main;
    const char* backup;
    const char* pending;
  } const cases[] = {
      {"nothing yet", nullptr, nullptr, nullptr},
      {"old main", kOld, nullptr, nullptr},
      {"old main, stale backup, leftover pending", kOld, kBak, kOther},
      {"broken main", kJunk, nullptr, nullptr},
      {"interrupted save: backup and pending only", nullptr, kBak, kTorn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arrange(c.main, c.backup, c.pending);

    TiXmlDocument document;
    BuildNew(&document);
    EXPECT_TRUE(SafeSaveFile(document, kMain));
    EXPECT_EQ(InTextMode(kNewFile), Get(kMain));
    EXPECT_EQ("quorvane.xml ", Names());

    TiXmlDocument loaded;
    ASSERT_TRUE(SafeLoadFile(loaded, kMain));
    EXPECT_EQ(PrintCompact(document), PrintCompact(loaded));
  }
}

TEST_F(SafeFileTest, SaveKeepsByteOrderMarkOfParsedText) {
  TiXmlDocument document;
  ASSERT_TRUE(ParseDocument(document, "\xEF\xBB\xBF<Config A=\"\xC3\xA9\"/>"));
  ASSERT_TRUE(SafeSaveFile(document, kMain));
  EXPECT_EQ(InTextMode("\xEF\xBB\xBF<Config A=\"\xC3\xA9\" />\n"), Get(kMain));
}

TEST_F(SafeFileTest, FailedSaveKeepsPreviousFile) {
  struct Case {
    const char* what;
    std::function<bool()> arrange;  // false: cannot be arranged here
    const char* pendingAfter;
    const char* backupAfter;
  } const cases[] = {
      {"pending copy cannot be opened",
       [] { return fs::create_directory(kPending); }, "(directory)", kBak},
      {"pending copy cannot be written",
       [] {
         if (!fs::exists("/dev/full")) return false;
         fs::create_symlink("/dev/full", kPending);
         return true;
       },
       "(none)", kBak},
      {"stale backup cannot be deleted",
       [] {
         fs::remove(kBackup);
         fs::create_directories(std::string(kBackup) + "/inside");
         return true;
       },
       "(none)", "(directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arrange(kOld, kBak, nullptr);
    if (!c.arrange()) continue;  // no such device here
    TiXmlDocument document;
    BuildNew(&document);
    EXPECT_FALSE(SafeSaveFile(document, kMain));
    EXPECT_EQ(kOld, Get(kMain));
    EXPECT_EQ(c.pendingAfter,
              fs::is_directory(kPending) ? "(directory)" : Get(kPending));
    EXPECT_EQ(c.backupAfter,
              fs::is_directory(kBackup) ? "(directory)" : Get(kBackup));
  }
}

TEST_F(SafeFileTest, SaveIntoReadOnlyDirectoryChangesNothing) {
  Arrange(kOld, kBak, nullptr);
  fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
  // Root on Linux, and everyone on Windows (where a directory's read-only
  // attribute does not stop new files), may write into it regardless; the
  // test platform's disk has the same case for every user
  // (safe_file_faults_test.cc).
  if (std::ofstream("probe").is_open()) {
    fs::remove("probe");
    fs::permissions(".", fs::perms::owner_all);
    GTEST_SKIP() << "this process may write into a read-only directory";
  }
  TiXmlDocument document;
  BuildNew(&document);
  EXPECT_FALSE(SafeSaveFile(document, kMain));
  fs::permissions(".", fs::perms::owner_all);
  EXPECT_EQ(kOld, Get(kMain));
  EXPECT_EQ(kBak, Get(kBackup));
  EXPECT_EQ("quorvane.xml quorvane.xml.bak ", Names());
}

}  // namespace
}  // namespace norv
