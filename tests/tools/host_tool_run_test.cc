// quorvane-host run as a program against the real plug-in, on every system
// the plug-in is built for (the Linux-only program tests also send signals
// and set the environment; these need only a process and its exit status).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_recording.h"

namespace norv {
namespace {

struct HostRun {
  int status = -1;
  std::string output;
};

HostRun RunHost(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv = {QUORVANE_HOST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  HostRun run;
  const std::string output = dir + "/output.txt";
  run.status = platform::RunProgram(argv, dir, output);
  std::ifstream in(output, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

// Five seconds of video at 10 frames a second at `path`; 0 when written.
int WriteFiveSecondsOfVideo(const std::string& path) {
  std::vector<test::TestRecord> records;
  for (int i = 0; i < 50; ++i) {
    records.push_back(test::Rec(0, 10, 0, i / 10, (i % 10) * 100, 7));
  }
  return test::WriteRecording(path, {test::VideoStream(0, 4, 0)}, records);
}

class HostRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("host_run_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { test::RemoveTempDir(dir_); }
  std::string dir_;
};

// The host's --version names the build, the project's version and between
// releases the commits since it; the plug-in built beside it registers the
// module version hosts know, whatever the build.
TEST_F(HostRunTest, VersionNamesTheBuildAndTheRegistrationTheModule) {
  const HostRun version = RunHost({"--version"}, dir_);
  EXPECT_EQ(0, version.status) << version.output;
  // One line (ended by "\r\n" on Windows).
  EXPECT_EQ(std::string("quorvane-host ") + QUORVANE_VERSION,
            version.output.substr(0, version.output.find_first_of("\r\n")));
  EXPECT_TRUE(std::regex_match(
      std::string(QUORVANE_VERSION),
      std::regex("[0-9]+\\.[0-9]+\\.[0-9]+(\\+[0-9]+\\.g[0-9a-f]+)?")))
      << QUORVANE_VERSION;

  // No device: the run ends with "no frame arrived", after the
  // registration.
  const HostRun run = RunHost(
      {"--plugin", QUORVANE_PLUGIN_PATH, "--table", "off", "--seconds", "0"},
      dir_);
  EXPECT_NE(std::string::npos,
            run.output.find("module: quorvane 9.7.0.0 id 0x480000"))
      << run.output;
}

// Ten seconds of video at 10 frames a second and sound: the host loads the
// plug-in, configures one device, receives frames on both channels for the
// two seconds asked and exits 0 with the device reported connected.
TEST_F(HostRunTest, PlaysARecordingThroughThePlugin) {
  using test::AudioStream;
  using test::Rec;
  using test::TestRecord;
  using test::VideoStream;
  std::vector<TestRecord> records;
  for (int i = 0; i < 100; ++i) {
    records.push_back(Rec(0, 10, 0, i / 10, (i % 10) * 100, 7));
    records.push_back(Rec(16, 10, 0, i / 10, (i % 10) * 100 + 50, 9));
  }
  const std::string recording = dir_ + "/clip.ps";
  ASSERT_EQ(0, test::WriteRecording(
                   recording, {VideoStream(0, 4, 0), AudioStream(16, 0)},
                   records));
  const HostRun run = RunHost({"--plugin", QUORVANE_PLUGIN_PATH, "--table", "off",
                           "--seconds", "2", "--stats", "stats.json",
                           "--device", "1=" + recording + "#1.1.1"},
                          dir_);
  EXPECT_EQ(0, run.status) << run.output;
  std::smatch total;
  ASSERT_TRUE(std::regex_search(run.output, total,
                                std::regex("total: ([0-9]+) frames")))
      << run.output;
  EXPECT_GE(std::stoi(total[1]), 20) << run.output;
  std::ifstream stats(dir_ + "/stats.json");
  EXPECT_TRUE(stats.is_open());
}

// A recording with two video streams of different frame sizes, played as
// one device with two video channels: each channel receives its own
// stream, at the recording's rate, under its own channel ID.
TEST_F(HostRunTest, TwoVideoStreamsReachTheirOwnChannelsAtTheirRate) {
  std::vector<test::TestRecord> records;
  for (int i = 0; i < 100; ++i) {
    records.push_back(test::Rec(0, 10, 0, i / 10, (i % 10) * 100, 7, 500));
    records.push_back(test::Rec(1, 10, 0, i / 10, (i % 10) * 100, 9, 100));
  }
  const std::string recording = dir_ + "/two.ps";
  ASSERT_EQ(0, test::WriteRecording(recording,
                                    {test::VideoStream(0, 4, 0, "wide"),
                                     test::VideoStream(1, 4, 1, "narrow")},
                                    records));
  const HostRun run = RunHost(
      {"--plugin", QUORVANE_PLUGIN_PATH, "--table", "off", "--seconds", "3",
       "--expect-fps", "10:30%", "--device", "1=" + recording + "#1.2.0"},
      dir_);
  EXPECT_EQ(0, run.status) << run.output;
  uint64_t frames[2] = {0, 0};
  double bytes[2] = {0, 0};
  for (int channel = 0; channel < 2; ++channel) {
    std::smatch line;
    const std::regex summary("device 1 video " + std::to_string(channel) +
                             " \\(0x48010" + std::to_string(channel) +
                             "\\): ([0-9]+) frames, ([0-9.]+) (B|KiB)");
    ASSERT_TRUE(std::regex_search(run.output, line, summary)) << run.output;
    frames[channel] = std::stoull(line[1]);
    bytes[channel] = std::stod(line[2]) * (line[3] == "KiB" ? 1024 : 1);
  }
  EXPECT_GE(frames[0], 20u) << run.output;
  EXPECT_LE(frames[0] > frames[1] ? frames[0] - frames[1] : frames[1] - frames[0],
            2u)
      << run.output;
  // Frames of 500 and of 100 bytes: each channel got its own stream's.
  ASSERT_GT(frames[1], 0u);
  EXPECT_NEAR(bytes[0] / frames[0], 500, 50) << run.output;
  EXPECT_NEAR(bytes[1] / frames[1], 100, 20) << run.output;
}

// A device whose recording is missing beside one that plays: the summary
// lists it as never opened with the plug-in's reason, and the run fails
// unless --allow-missing lets it pass.
TEST_F(HostRunTest, ADeviceThatNeverOpenedFailsTheRun) {
  ASSERT_EQ(0, WriteFiveSecondsOfVideo(dir_ + "/good.ps"));
  const std::vector<std::string> args = {
      "--plugin", QUORVANE_PLUGIN_PATH, "--table", "off", "--seconds", "1",
      "--quiet", "--device", "1=missing.ps#1.1.1", "--device",
      "2=good.ps#1.1.1"};
  const char kNeverOpened[] =
      "  device 1 (missing.ps#1.1.1): never opened: Failed to open "
      "missing.ps (error -2: ";
  const char kFailed[] = "failed: device 1 (missing.ps#1.1.1) never opened";
  HostRun run = RunHost(args, dir_);
  EXPECT_EQ(3, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find(kNeverOpened)) << run.output;
  EXPECT_NE(std::string::npos, run.output.find(kFailed)) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("device 2 video 0 (0x480200): "))
      << run.output;

  std::vector<std::string> allowed = args;
  allowed.push_back("--allow-missing");
  run = RunHost(allowed, dir_);
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find(kNeverOpened)) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find(kFailed)) << run.output;
}

// A recording with a conditions file, played with --quiet: the line that
// does not parse is shown with what a time is, and the condition that
// begins at the first frame with the camera's clock and the calendar time,
// before the host's own time.
TEST_F(HostRunTest, QuietShowsTheConditionLinesInTheCamerasTerms) {
  ASSERT_EQ(0, WriteFiveSecondsOfVideo(dir_ + "/cam.ps"));
  std::ofstream(dir_ + "/cam.ps.conditions")
      << "at 3.5s offline 1s\nat 0 freeze 300ms\n";
  const HostRun run =
      RunHost({"--plugin", QUORVANE_PLUGIN_PATH, "--table", "off",
               "--seconds", "2", "--quiet", "--device", "4=cam.ps#1.1.0"},
              dir_);
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("log: cam.ps.conditions line 1: expected a time "
                            "such as 90s, 10m or 1h, not \"3.5s\": a time is "
                            "a whole number with ms, s, m or h, and may "
                            "combine them, largest first (1m30s); the line "
                            "is ignored."))
      << run.output;
  EXPECT_TRUE(std::regex_search(
      run.output,
      std::regex("condition: cam\\.ps\\.conditions line 2: freeze begins at "
                 "0\\.000 s of camera 4, [0-9]{4}-[0-9]{2}-[0-9]{2} "
                 "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\(at [0-9]+\\.[0-9]{3} "
                 "s\\)")))
      << run.output;
}

// A recording whose path is not ASCII: the command line reaches the
// plug-in as UTF-8 (on Windows it is read as UTF-16, not in the ANSI code
// page, which spells neither name).
TEST_F(HostRunTest, PlaysARecordingWhosePathIsNotAscii) {
  const std::string folder = dir_ + "/T\xC3\xBCr \xE6\x97\xA5\xE6\x9C\xAC";
  std::string reason;
  ASSERT_TRUE(platform::MakeDirectory(folder, &reason)) << reason;
  std::vector<test::TestRecord> records;
  for (int i = 0; i < 50; ++i) {
    records.push_back(test::Rec(0, 10, 0, i / 10, (i % 10) * 100, 7));
  }
  const std::string recording = folder + "/clip.ps";
  ASSERT_EQ(0, test::WriteRecording(recording, {test::VideoStream(0, 4, 0)},
                                    records));
  const HostRun run = RunHost({"--plugin", QUORVANE_PLUGIN_PATH, "--table",
                               "off", "--seconds", "1", "--expect-frames",
                               "5", "--device", "1=" + recording + "#1.1.0"},
                              dir_);
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Failed to open"))
      << run.output;
}

}  // namespace
}  // namespace norv
