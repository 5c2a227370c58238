#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace norv {
namespace platform {
namespace {

TEST(PlatformClocks, SleepAdvancesBothClocks) {
  uint32_t ms0 = TimerMilliseconds();
  int64_t ns0 = MonotonicNanoseconds();
  SleepMilliseconds(20);
  EXPECT_GE(static_cast<uint32_t>(TimerMilliseconds() - ms0), 19u);
  EXPECT_GE(MonotonicNanoseconds() - ns0, 19000000);
}

TEST(PlatformClocks, CalendarIsAfter2020) {
  EXPECT_GT(CalendarSeconds(), 1577836800);
}

TEST(PlatformFiles, RemoveAndRenameReportMissingFiles) {
  std::string dir = ::testing::TempDir();
  std::string a = dir + "/platform_a", b = dir + "/platform_b";
  RemoveFile(a);
  RemoveFile(b);
  EXPECT_EQ(RemoveFile(a), FileStatus::kNotFound);
  EXPECT_EQ(RenameFile(a, b), FileStatus::kNotFound);
  std::FILE* f = std::fopen(a.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  EXPECT_TRUE(FlushToDisk(f));
  std::fclose(f);
  EXPECT_EQ(RenameFile(a, b), FileStatus::kOk);
  EXPECT_TRUE(SyncParentDirectory(b));
  EXPECT_TRUE(IsRegularFile(b));
  EXPECT_EQ(RemoveFile(b), FileStatus::kOk);
}

TEST(PlatformFiles, DescriptorReadWriteSeekLength) {
  std::string p = ::testing::TempDir() + "/platform_fd";
  int fd = OpenFile(p, kOpenCreate);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteFile(fd, "hello", 5), 5);
  EXPECT_EQ(FileLength(fd), 5);
  EXPECT_TRUE(SetFileLength(fd, 4096));
  EXPECT_EQ(SeekFile(fd, 1), 1);
  char buf[8] = {};
  EXPECT_EQ(ReadFile(fd, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(TellFile(fd), 5);
  EXPECT_GT(FileCreationTime(fd), 0);
  CloseFile(fd);
  EXPECT_EQ(OpenFile(::testing::TempDir(), kOpenRead), -1);  // a directory
  RemoveFile(p);
}

}  // namespace
}  // namespace platform
}  // namespace norv
