#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace norv {
namespace {

using namespace platform;

TEST(PlatformClocks, SleepAdvancesBothClocks) {
  uint32_t ms0 = TimerMilliseconds();
  int64_t ns0 = MonotonicNanoseconds();
  SleepMilliseconds(20);
  EXPECT_GE(static_cast<uint32_t>(TimerMilliseconds() - ms0), 19u);
  EXPECT_GE(MonotonicNanoseconds() - ns0, 19000000);
}

// A wakeable sleep runs its full length unless woken; a Wake from another
// thread ends a long sleep at once, and one made before the sleep keeps it
// from sleeping at all until Rearm.  The bounds hold on a loaded machine.
TEST(PlatformClocks, WakeableSleepEndsAtItsTimeOrWhenWoken) {
  CWakeableSleep sleep;
  int64_t ns0 = MonotonicNanoseconds();
  EXPECT_FALSE(sleep.Sleep(20));
  EXPECT_GE(MonotonicNanoseconds() - ns0, 19000000);

  ns0 = MonotonicNanoseconds();
  std::thread waker([&sleep] {
    SleepMilliseconds(50);
    sleep.Wake();
  });
  EXPECT_TRUE(sleep.Sleep(600000));
  waker.join();
  EXPECT_LT(MonotonicNanoseconds() - ns0, 60 * 1000000000LL);

  ns0 = MonotonicNanoseconds();
  EXPECT_TRUE(sleep.Sleep(600000));  // still woken
  EXPECT_LT(MonotonicNanoseconds() - ns0, 60 * 1000000000LL);
  sleep.Rearm();
  EXPECT_FALSE(sleep.Sleep(1));
}

TEST(PlatformClocks, CalendarIsAfter2020) {
  EXPECT_GT(CalendarSeconds(), 1577836800);
}

TEST(PlatformFiles, RemoveAndRenameReportMissingFiles) {
  const test::TempDir dir("platform_");
  ASSERT_FALSE(dir.path.empty());
  std::string a = dir.path + "/platform_a", b = dir.path + "/platform_b";
  EXPECT_EQ(RemoveFile(a), FileStatus::kNotFound);
  EXPECT_EQ(RenameFile(a, b), FileStatus::kNotFound);
  int fd = OpenFile(a, kOpenCreate);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteFile(fd, "x", 1), 1);
  EXPECT_TRUE(SyncFile(fd));
  EXPECT_TRUE(CloseFile(fd));
  EXPECT_EQ(RenameFile(a, b), FileStatus::kOk);
  EXPECT_TRUE(SyncParentDirectory(b));
  EXPECT_TRUE(IsRegularFile(b));
  EXPECT_EQ(RemoveFile(b), FileStatus::kOk);
}

TEST(PlatformFiles, DescriptorReadWriteSeekLength) {
  const test::TempDir dir("platform_");
  ASSERT_FALSE(dir.path.empty());
  std::string p = dir.path + "/platform_fd";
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
  // Positional reads: where asked, short at the end, nothing beyond it;
  // a plain read afterwards goes on from wherever its own seek put it.
  EXPECT_EQ(ReadFileAt(fd, buf, 3, 2), 3);
  EXPECT_EQ(std::string(buf, 3), "llo");
  EXPECT_EQ(ReadFileAt(fd, buf, 8, 4092), 4);
  EXPECT_EQ(ReadFileAt(fd, buf, 8, 4096), 0);
  EXPECT_EQ(ReadFileAt(fd, buf, 1, -1), -1);
  EXPECT_EQ(SeekFile(fd, 0), 0);
  EXPECT_EQ(ReadFile(fd, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "he");
  EXPECT_GT(FileCreationTime(fd), 0);
  EXPECT_TRUE(CloseFile(fd));
  EXPECT_TRUE(CloseFile(-1));
  EXPECT_EQ(OpenFile(dir.path, kOpenRead), -1);  // a directory
}

// Only regular files open, in either mode, and no open waits: a FIFO
// without a writer (or a reader), a device, a directory, each also through
// a link where the system makes one, gives -1 at once and stays as it was.  A link to a regular file
// opens it.  (A FIFO that blocked here would hang the test.)
TEST(PlatformFiles, OpenFileOpensRegularFilesOnlyAndNeverWaits) {
  namespace fs = std::filesystem;
  const test::TempDir dir("platform_");
  ASSERT_FALSE(dir.path.empty());
  const std::string fifo = dir.path + "/fifo";
  const std::string directory = dir.path + "/directory";
  const std::string file = dir.path + "/file";
  ASSERT_TRUE(fs::create_directory(directory));
  std::ofstream(file) << "content";
  std::vector<std::string> refused = {directory, directory + "/"};
  std::vector<std::string> links;
  if (MakeNamedPipe(fifo)) refused.push_back(fifo);
  // A device: /dev/zero, or Windows' NUL where there is none.
  refused.push_back(fs::exists("/dev/zero") ? "/dev/zero" : "NUL");
  for (const std::string& target : std::vector<std::string>(refused)) {
    std::error_code ec;
    const std::string link = dir.path + "/link" + std::to_string(links.size());
    fs::create_symlink(target, link, ec);
    if (!ec) refused.push_back(link);
    links.push_back(link);
  }
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    const fs::file_type before = fs::status(path).type();
    EXPECT_EQ(OpenFile(path, kOpenRead), -1);
    EXPECT_EQ(OpenFile(path, kOpenCreate), -1);
    EXPECT_EQ(fs::status(path).type(), before);
  }
  std::error_code ec;
  fs::create_symlink(file, dir.path + "/to-file", ec);
  if (!ec) {
    const int fd = OpenFile(dir.path + "/to-file", kOpenRead);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(ReadFile(fd, buf, sizeof buf), 7);
    EXPECT_TRUE(CloseFile(fd));
  }
}

// A directory is made once (again is fine, over a file or under nothing
// it is refused), lists its entries without "." and "..", and a new file
// opens only under a free name.
TEST(PlatformFiles, DirectoriesAreMadeAndListedAndNewFilesTakeFreeNames) {
  const test::TempDir dir("platform_");
  ASSERT_FALSE(dir.path.empty());
  const std::string sub = dir.path + "/sub";
  EXPECT_TRUE(MakeDirectory(sub));
  EXPECT_TRUE(MakeDirectory(sub));
  EXPECT_EQ(PathKind::kDirectory, KindOfPath(sub));
  EXPECT_FALSE(MakeDirectory(dir.path + "/missing/sub"));

  std::vector<std::string> names = {"stale"};
  EXPECT_TRUE(ListDirectory(sub, &names));
  EXPECT_TRUE(names.empty());

  int fd = OpenFile(sub + "/a", kOpenCreateNew);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(3, WriteFile(fd, "new", 3));
  EXPECT_TRUE(CloseFile(fd));
  EXPECT_EQ(-1, OpenFile(sub + "/a", kOpenCreateNew));
  fd = OpenFile(sub + "/a", kOpenRead);
  EXPECT_EQ(3, FileLength(fd));  // the refused open left it whole
  EXPECT_TRUE(CloseFile(fd));
  EXPECT_FALSE(MakeDirectory(sub + "/a"));
  EXPECT_TRUE(MakeDirectory(sub + "/inner"));

  EXPECT_TRUE(ListDirectory(sub, &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"a", "inner"}), names);
  EXPECT_FALSE(ListDirectory(sub + "/a", &names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(ListDirectory(dir.path + "/missing", &names));
}

// The line end the configuration file is written with is the one a
// text-mode stream of the C++ library writes on this system.
TEST(PlatformFiles, ModificationStampChangesWhenTheFileIsWritten) {
  const test::TempDir dir("platform_");
  ASSERT_FALSE(dir.path.empty());
  const std::string path = dir.path + "/stamped";
  EXPECT_EQ(-1, FileModificationStamp(path));
  std::ofstream(path) << "at 1s freeze 1s\n";
  const int64_t first = FileModificationStamp(path);
  EXPECT_GE(first, 0);
  EXPECT_EQ(first, FileModificationStamp(path));
  // Past the coarsest time step a file system here keeps.
  SleepMilliseconds(50);
  std::ofstream(path) << "at 2s freeze 1s\n";
  EXPECT_NE(first, FileModificationStamp(path));
}

TEST(PlatformFiles, TextLineEndIsTheTextModeLineEnd) {
  const test::TempDir dir("platform_");
  ASSERT_FALSE(dir.path.empty());
  const std::string p = dir.path + "/platform_text";
  { std::ofstream(p, std::ios::out) << '\n'; }
  std::ifstream in(p, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            TextLineEnd());
}

}  // namespace
}  // namespace norv
