// The record of what was sent, written on the test platform's disk: lines
// from many threads arrive whole and in order across files, a power cut
// at any moment leaves a prefix of them with at most one torn line, a
// failing disk ends the record with one log line, the folder keeps only
// the newest record files, and Stop ends the writer at once.
#include "playback/sent_file.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/abi.h"
#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "playback/sent_folder.h"
#include "support/request_capture.h"

namespace norv {
namespace {

namespace faults = platform::faults;
using test::PrimaryLog;

const char kFolder[] = "quorvane-sent";

// The record files of the folder, oldest first.
std::vector<std::string> RecordFiles() {
  std::vector<std::string> names;
  const std::string prefix = std::string(kFolder) + "/";
  for (const std::string& path : faults::FileNames()) {
    if (path.compare(0, prefix.size(), prefix) == 0 &&
        IsSentFileName(path.substr(prefix.size()))) {
      names.push_back(path.substr(prefix.size()));
    }
  }
  std::sort(names.begin(), names.end(), SentFileBefore);
  return names;
}

std::string Content(const std::string& name) {
  std::string content;
  faults::GetFile(std::string(kFolder) + "/" + name, &content);
  return content;
}

// What the record files hold: every line but the session lines, in file
// order, and whether the newest file ended in a torn line.  A file that
// does not begin with a whole session line, or an older file that ends
// torn, is a failure of the test.
struct ReadBack {
  std::vector<std::string> lines;
  bool torn = false;
};

ReadBack ReadRecord() {
  ReadBack back;
  const std::vector<std::string> files = RecordFiles();
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string content = Content(files[f]);
    const bool newest = f + 1 == files.size();
    size_t at = 0;
    bool first = true;
    while (at < content.size()) {
      const size_t end = content.find('\n', at);
      if (end == std::string::npos) {
        EXPECT_TRUE(newest) << files[f] << " ends torn but is not the newest";
        back.torn = true;
        break;
      }
      const std::string line = content.substr(at, end - at);
      if (first) {
        EXPECT_EQ(0u, line.find("{\"kind\":\"session\",\"version\":1,\"at\":\""))
            << files[f] << ": " << line;
      } else {
        back.lines.push_back(line);
      }
      first = false;
      at = end + 1;
    }
  }
  return back;
}

std::string Line(int thread, int n) {
  return "{\"kind\":\"t\",\"thread\":" + std::to_string(thread) +
         ",\"n\":" + std::to_string(n) + "}";
}

class SentFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::Reset();
    faults::UseRealClock();
    test::InstallPrimaryCapture();
  }
  void TearDown() override { faults::UseRealClock(); }
};

// Four threads append 500 lines each while the writer thread writes every
// millisecond into files of at most 4 KiB: every line arrives once, whole,
// in its thread's order, and no file passes its limit.
TEST_F(SentFileTest, LinesOfSeveralThreadsArriveWholeAndInOrderAcrossFiles) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  CSentFile sent;
  sent.fileLimit = 4096;
  sent.writePeriodMs = 1;
  sent.Start(kFolder);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sent, t] {
      for (int n = 0; n < kLines; ++n) sent.Append(Line(t, n) + "\n");
    });
  }
  for (std::thread& thread : threads) thread.join();
  sent.Stop();

  const ReadBack back = ReadRecord();
  EXPECT_FALSE(back.torn);
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : back.lines) {
    const size_t at = line.find("\"thread\":");
    ASSERT_NE(std::string::npos, at) << line;
    const int t = std::stoi(line.substr(at + 9));
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(Line(t, next[t]), line);
    ++next[t];
  }
  EXPECT_EQ(std::vector<int>(kThreads, kLines), next);
  const std::vector<std::string> files = RecordFiles();
  EXPECT_GE(files.size(), 10u);
  for (const std::string& name : files) {
    EXPECT_LE(Content(name).size(), 4096u) << name;
  }
  EXPECT_EQ(0u, PrimaryLog().Count(kRequestLogLine));
}

// Three rounds of lines, each written by one write step, the second
// rotating to a new file: after a power cut at any moment of any round,
// every way the disk may come back holds whole lines that continue each
// other from the first, everything written by an earlier round, at most
// one torn line at the end, and after a round's last step all of it.
TEST_F(SentFileTest, PowerCutAtAnyStepLeavesAPrefixOfWholeLines) {
  CSentFile sent;
  sent.fileLimit = 500;
  std::vector<std::string> appended;
  std::vector<size_t> writtenBefore;  // lines complete before each round
  std::vector<std::vector<faults::DescribedDisk>> rounds;
  faults::RecordSteps(true);
  ASSERT_TRUE(sent.Open(kFolder));
  rounds.push_back(faults::TakeSteps());
  writtenBefore.push_back(0);
  for (int round = 0; round < 3; ++round) {
    writtenBefore.push_back(appended.size());
    std::string lines;
    for (int n = 0; n < 4; ++n) {
      appended.push_back(Line(round, n) + "-padding-padding-padding");
      lines += appended.back() + "\n";
    }
    sent.Append(lines);
    sent.WriteGathered();
    rounds.push_back(faults::TakeSteps());
  }
  faults::RecordSteps(false);
  sent.Stop();
  ASSERT_EQ(2u, RecordFiles().size());

  size_t outcomes = 0;
  for (size_t r = 0; r < rounds.size(); ++r) {
    const size_t complete = r == 0 ? 0 : writtenBefore[r] + 4;
    for (size_t s = 0; s < rounds[r].size(); ++s) {
      const bool last = s + 1 == rounds[r].size();
      for (const faults::DescribedDisk& after :
           faults::PowerCutOutcomes(rounds[r][s].disk)) {
        SCOPED_TRACE("round " + std::to_string(r) + " after " +
                     rounds[r][s].what + ": " + after.what);
        faults::Restore(after.disk);
        const ReadBack back = ReadRecord();
        ASSERT_LE(back.lines.size(), appended.size());
        for (size_t i = 0; i < back.lines.size(); ++i) {
          EXPECT_EQ(appended[i], back.lines[i]);
        }
        EXPECT_GE(back.lines.size(), writtenBefore[r]);
        if (last) {
          EXPECT_EQ(complete, back.lines.size());
          EXPECT_FALSE(back.torn);
        }
        ++outcomes;
      }
    }
  }
  EXPECT_GT(outcomes, 20u);
}

// A folder that cannot be made, a file that cannot be created, and a
// write, short write, file sync or folder sync that fails: one log line
// naming what and why, the record ends, and lines appended afterwards are
// dropped at once.
TEST_F(SentFileTest, AFailingDiskEndsTheRecordWithOneLogLine) {
  struct Case {
    faults::Kind kind;
    faults::Failure failure;
    bool atOpen;      // the fault strikes while the record begins
    bool namesFolder;  // the log line names the folder, not the file
    const char* reason;
  };
  const Case cases[] = {
      {faults::kMakeDirectory, faults::Failure::kError, true, true,
       "simulated failure of make directory"},
      {faults::kList, faults::Failure::kError, true, true,
       "simulated failure of list directory"},
      {faults::kOpen, faults::Failure::kError, true, false,
       "simulated failure of open"},
      {faults::kSyncDirectory, faults::Failure::kError, true, false,
       "simulated failure of directory sync"},
      {faults::kWrite, faults::Failure::kError, false, false,
       "simulated failure of write"},
      {faults::kWrite, faults::Failure::kShort, false, false,
       "15 of 30 bytes written, simulated failure of write"},
      {faults::kSync, faults::Failure::kError, false, false,
       "simulated failure of sync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(faults::KindName(c.kind));
    faults::Reset();
    PrimaryLog().Clear();
    CSentFile sent;
    const faults::Fault fault = {c.kind, 1, c.failure, false, ""};
    if (c.atOpen) faults::Arm(fault);
    EXPECT_EQ(!c.atOpen, sent.Open(kFolder));
    if (!c.atOpen) faults::Arm(fault);
    sent.Append(Line(0, 0) + "\n");
    sent.WriteGathered();
    for (int i = 0; i < 1000; ++i) sent.Append(std::string(1000, 'x') + "\n");
    EXPECT_EQ("", sent.ForTestTakeLines());
    sent.WriteGathered();
    sent.Stop();

    const std::vector<std::string> logs = PrimaryLog().Texts(kRequestLogLine);
    ASSERT_EQ(1u, logs.size());
    const std::string rest = std::string(" cannot be written (") + c.reason +
                             "); the record of what was sent stops here.";
    if (c.namesFolder) {
      EXPECT_EQ("quorvane-sent: quorvane-sent" + rest, logs[0]);
    } else {
      const std::string head = "quorvane-sent: quorvane-sent/sent-";
      const std::string tail = "-1.jsonl" + rest;
      EXPECT_EQ(0u, logs[0].find(head)) << logs[0];
      ASSERT_GT(logs[0].size(), head.size() + tail.size()) << logs[0];
      EXPECT_EQ(tail, logs[0].substr(logs[0].size() - tail.size()));
    }
    // Only a failed sync leaves its line on disk (the write was made).
    EXPECT_EQ(c.kind == faults::kSync ? 1u : 0u, ReadRecord().lines.size());
  }
}

// Lines beyond the memory bound while the writer is behind are dropped
// until its next write, which marks the gap with their size; lines after
// it are kept again.
TEST_F(SentFileTest, LinesBeyondTheMemoryBoundLeaveAGapLine) {
  CSentFile sent;
  sent.gatheredLimit = 100;
  ASSERT_TRUE(sent.Open(kFolder));
  const std::string line = std::string(59, 'a') + "\n";
  sent.Append(line);
  sent.Append(line);
  sent.Append("b\n");  // would fit, but follows dropped lines
  sent.WriteGathered();
  sent.Append("c\n");
  sent.Stop();
  EXPECT_EQ((std::vector<std::string>{line.substr(0, 59),
                                      "{\"kind\":\"gap\",\"bytes\":62}", "c"}),
            ReadRecord().lines);
}

// With room for four record files, beginning a record removes the oldest
// "sent-*.jsonl" (number 10 of a session being newer than 9) and touches
// nothing else; a new file of the session takes the first number not
// taken, and removes the oldest again.
TEST_F(SentFileTest, TheFolderKeepsOnlyTheNewestRecordFiles) {
  const std::vector<std::string> old = {
      "sent-20260101-000000-9.jsonl", "sent-20260101-000000-10.jsonl",
      "sent-20260102-000000-1.jsonl", "sent-20260103-000000-1.jsonl"};
  const std::vector<std::string> others = {
      "notes.txt", "sent-20250101-000000-1.json", "sent.jsonl",
      "inner/sent-20250101-000000-1.jsonl"};
  for (const std::string& name : old) faults::PutFile(std::string(kFolder) + "/" + name, "old\n");
  for (const std::string& name : others) faults::PutFile(std::string(kFolder) + "/" + name, "x");
  CSentFile sent;
  sent.filesKept = 4;
  sent.fileLimit = 200;
  ASSERT_TRUE(sent.Open(kFolder));
  std::vector<std::string> files = RecordFiles();
  ASSERT_EQ(4u, files.size());
  EXPECT_EQ(old[1], files[0]);
  EXPECT_EQ(old[2], files[1]);
  EXPECT_EQ(old[3], files[2]);
  const std::string first = files[3];
  ASSERT_EQ("-1.jsonl", first.substr(first.size() - 8));
  const std::string prefix = first.substr(0, first.size() - 7);
  faults::PutFile(std::string(kFolder) + "/" + prefix + "2.jsonl", "other\n");

  sent.Append("small\n");
  sent.WriteGathered();
  sent.Append(std::string(150, 'l') + "\n");  // does not fit: a new file
  sent.WriteGathered();
  sent.Stop();
  files = RecordFiles();
  EXPECT_EQ((std::vector<std::string>{old[3], first, prefix + "2.jsonl",
                                      prefix + "3.jsonl"}),
            files);
  for (const std::string& name : others) {
    EXPECT_TRUE(faults::GetFile(std::string(kFolder) + "/" + name, nullptr))
        << name;
  }
  EXPECT_EQ(0u, PrimaryLog().Count(kRequestLogLine));
}

// The writer keeps its period on the manual clock without moving it, and
// Stop wakes it at once: with a period of ten minutes of real time, Stop
// returns long before it, with everything appended on disk.
TEST_F(SentFileTest, TheWriterKeepsItsPeriodAndStopEndsItAtOnce) {
  faults::UseManualClock(0, 1767225600);
  CSentFile sent;
  sent.Start(kFolder);
  sent.Append(Line(0, 0) + "\n");
  // Nothing is written until the clock is moved a period on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ReadRecord().lines.empty());
  EXPECT_EQ(0u, faults::ManualClockMs());
  EXPECT_TRUE(test::WaitUntil(
      [] {
        faults::AdvanceManualClock(100);
        return ReadRecord().lines.size() == 1;
      },
      30000));
  sent.Stop();
  faults::UseRealClock();

  CSentFile slow;
  slow.writePeriodMs = 600000;
  slow.Start(kFolder);
  slow.Append(Line(1, 0) + "\n");
  const auto begin = std::chrono::steady_clock::now();
  slow.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
  slow.Stop();  // again: nothing more
  const ReadBack back = ReadRecord();
  EXPECT_EQ((std::vector<std::string>{Line(0, 0), Line(1, 0)}), back.lines);
  EXPECT_EQ(2u, RecordFiles().size());
  slow.Append("after the end\n");
  EXPECT_EQ("", slow.ForTestTakeLines());

  CSentFile never;  // never started: lines stay in memory, Stop is harmless
  never.Stop();
  never.Append("kept\n");
  EXPECT_EQ("kept\n", never.ForTestTakeLines());
}

}  // namespace
}  // namespace norv
