// The configuration store on the test platform's disk: a failure at any
// step of a save, and a power cut after any step of a sequence of saves,
// leave files that load as the previous or the new configuration, whole.
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "xml/safe_file.h"
#include "xml/xml.h"

namespace norv {
namespace {

namespace faults = platform::faults;

const char kMain[] = "quorvane.xml";
const char kBackup[] = "quorvane.xml.bak";
const char kPending[] = "quorvane.xml.pending";
const char kNone[] = "(none)";

// A configuration of a few devices whose root names `version`; large
// enough that a torn copy of it does not parse.
void BuildConfiguration(const std::string& version, TiXmlDocument* document) {
  document->InsertEndChild(EmptyDeclaration());
  TiXmlElement* root =
      document->InsertEndChild(TiXmlElement("Xarv"))->ToElement();
  root->SetAttribute("Version", version.c_str());
  TiXmlElement* devices = FindOrCreateChildByNumber(root, "Devices", "ID",
                                                    4718592);
  for (int number = 1; number <= 3; ++number) {
    TiXmlElement* device =
        FindOrCreateChildByNumber(devices, "Device", "Number", number);
    device->SetAttribute("ipAddress", ("rec" + version + ".ps#1.2.1").c_str());
    FindOrCreateChild(device, "Name")
        ->LinkEndChild(new TiXmlText(("Camera " + version).c_str()));
  }
}

std::string Compact(const std::string& version) {
  TiXmlDocument document;
  BuildConfiguration(version, &document);
  return PrintCompact(document);
}

bool Save(const std::string& version) {
  TiXmlDocument document;
  BuildConfiguration(version, &document);
  return SafeSaveFile(document, kMain);
}

// The version of the configuration that loads now, kNone when none does,
// and "damaged" when what loads is not exactly a saved configuration.
std::string Loaded() {
  TiXmlDocument document;
  if (!SafeLoadFile(document, kMain)) return kNone;
  const TiXmlElement* root = document.RootElement();
  const char* version = root != nullptr ? root->Attribute("Version") : nullptr;
  if (version == nullptr || PrintCompact(document) != Compact(version)) {
    return "damaged";
  }
  return version;
}

std::string FileOf(const std::string& version) {
  TiXmlDocument document;
  BuildConfiguration(version, &document);
  return PrintFileForm(document);
}

// Files left by earlier runs, each null when absent.
struct Start {
  const char* what;
  const char* main;
  const char* backup;
  const char* pending;
  const char* loads;  // the version these files load as
};

const Start kStarts[] = {
    {"no file yet", nullptr, nullptr, nullptr, kNone},
    {"a saved file", "1", nullptr, nullptr, "1"},
    {"a save interrupted after moving the file aside", nullptr, "1", "junk",
     "1"},
    {"a stale backup beside the file", "1", "0", nullptr, "1"},
};

void Arrange(const Start& start) {
  faults::Reset();
  if (start.main) faults::PutFile(kMain, FileOf(start.main));
  if (start.backup) faults::PutFile(kBackup, FileOf(start.backup));
  if (start.pending) faults::PutFile(kPending, start.pending);
}

bool OneOf(const std::string& value, const std::vector<std::string>& set) {
  for (const std::string& s : set) {
    if (s == value) return true;
  }
  return false;
}

// Every disk a power cut may leave now loads as one of `versions`; the
// current disk is left as it was.
void ExpectEveryPowerCutLoads(const std::vector<std::string>& versions,
                              const std::string& when) {
  const faults::Disk now = faults::Snapshot();
  for (const faults::DescribedDisk& outcome : faults::PowerCutOutcomes(now)) {
    faults::Restore(outcome.disk);
    const std::string loaded = Loaded();
    EXPECT_TRUE(OneOf(loaded, versions))
        << when << "; power cut: " << outcome.what << "; loaded " << loaded;
  }
  faults::Restore(now);
}

TEST(SafeFileFaultTest, FailedSaveLeavesThePreviousOrTheNewConfiguration) {
  size_t cases = 0;
  for (const Start& start : kStarts) {
    // The calls of a save that meets no fault.
    Arrange(start);
    ASSERT_TRUE(Save("2"));
    for (const faults::Fault& fault : faults::EveryFault(faults::CountCalls())) {
      SCOPED_TRACE(std::string(start.what) + ": " + faults::Describe(fault));
      ++cases;
      Arrange(start);
      faults::Arm(fault);
      const bool saved = Save("2");
      ASSERT_GE(faults::Strikes(), 1u);
      faults::DisarmAll();
      if (saved) {
        // True means the new file is in place and durable.
        ExpectEveryPowerCutLoads({"2"}, "after the save");
        EXPECT_EQ("2", Loaded());
      } else {
        EXPECT_TRUE(OneOf(Loaded(), {start.loads, "2"}))
            << "loaded " << Loaded();
      }
      // The next save puts its configuration in place whatever the failed
      // one left behind.
      EXPECT_TRUE(Save("3"));
      EXPECT_EQ("3", Loaded());
      EXPECT_EQ(std::vector<std::string>{kMain}, faults::FileNames());
    }
  }
  EXPECT_GT(cases, 80u);  // every step of every start was swept
}

TEST(SafeFileFaultTest, PowerCutDuringSavesLeavesThePreviousOrTheNewConfiguration) {
  // A sequence of saves, with the start-up load before them or, as after
  // a failed save within a run, without.  A power cut after any step may
  // take back the save under way, never one that returned true.
  for (int run = 0; run < 2 * static_cast<int>(std::size(kStarts)); ++run) {
    const Start& start = kStarts[run / 2];
    const bool loadFirst = run % 2 == 0;
    SCOPED_TRACE(std::string(start.what) +
                 (loadFirst ? ", loaded first" : ", not loaded first"));
    Arrange(start);
    std::vector<std::string> possible = {start.loads};
    faults::RecordSteps(true);
    if (loadFirst) {
      ASSERT_EQ(start.loads, Loaded());
    }
    for (const char* version : {"4", "5", "6"}) {
      possible.push_back(version);
      ASSERT_TRUE(Save(version));
      faults::RecordSteps(false);
      const faults::Disk now = faults::Snapshot();
      for (const faults::DescribedDisk& step : faults::TakeSteps()) {
        faults::Restore(step.disk);
        ExpectEveryPowerCutLoads(possible, "save " + std::string(version) +
                                               ", after " + step.what);
      }
      faults::Restore(now);
      ExpectEveryPowerCutLoads({version}, "after save " + std::string(version));
      possible = {version};
      faults::RecordSteps(true);
    }
    faults::RecordSteps(false);
  }
}

// A directory whose names cannot change, as a read-only one for a process
// that is not root: the save fails at its first new or changed name with
// the system's words for why, and every file keeps its content, except a
// stale copy of an earlier save, which the save may open and overwrite but
// cannot remove.  Once the directory is writable again the next save puts
// its configuration in place.
TEST(SafeFileFaultTest, SaveIntoReadOnlyDirectoryChangesNothing) {
  const struct {
    Start start;
    const char* reason;
    bool pendingRewritten;
  } cases[] = {
      {{"a saved file and a stale backup", "1", "0", nullptr, "1"},
       "cannot create quorvane.xml.pending (Permission denied)", false},
      {{"a stale copy beside the file", "1", "0", "junk", "1"},
       "cannot remove quorvane.xml.bak (Permission denied)", true},
      {{"a save interrupted after moving the file aside", nullptr, "1", "junk",
        "1"},
       "cannot rename quorvane.xml.pending to quorvane.xml (Permission "
       "denied)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.what);
    Arrange(c.start);
    const std::vector<std::string> names = faults::FileNames();
    std::string main = kNone, backup = kNone, pending = kNone;
    faults::GetFile(kMain, &main);
    faults::GetFile(kBackup, &backup);
    faults::GetFile(kPending, &pending);
    faults::SetDirectoryReadOnly("", true);
    std::string reason;
    EXPECT_FALSE(SafeSaveText(FileOf("2"), kMain, &reason));
    EXPECT_EQ(c.reason, reason);
    EXPECT_EQ(names, faults::FileNames());
    std::string after = kNone;
    EXPECT_EQ(main, faults::GetFile(kMain, &after) ? after : kNone);
    EXPECT_EQ(backup, faults::GetFile(kBackup, &after) ? after : kNone);
    EXPECT_EQ(c.pendingRewritten ? FileOf("2") : pending,
              faults::GetFile(kPending, &after) ? after : kNone);
    EXPECT_EQ(c.start.loads, Loaded());
    faults::SetDirectoryReadOnly("", false);
    EXPECT_TRUE(Save("3"));
    EXPECT_EQ("3", Loaded());
    EXPECT_EQ(std::vector<std::string>{kMain}, faults::FileNames());
  }
}

TEST(SafeFileFaultTest, SaveWritesTheSystemsTextLineEnds) {
  for (const char* lineEnd : {"\n", "\r\n"}) {
    SCOPED_TRACE(lineEnd[0] == '\r' ? "CR LF" : "LF");
    faults::Reset();
    faults::SetTextLineEnd(lineEnd);
    ASSERT_TRUE(Save("7"));
    std::string expected;
    for (char c : FileOf("7")) {
      if (c == '\n') {
        expected += lineEnd;
      } else {
        expected += c;
      }
    }
    std::string content;
    ASSERT_TRUE(faults::GetFile(kMain, &content));
    EXPECT_EQ(expected, content);
    EXPECT_EQ("7", Loaded());
  }
}

}  // namespace
}  // namespace norv
