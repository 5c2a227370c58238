// The tools' file questions by name: kinds of paths, one file under two
// names, and resolved paths, also for names outside ASCII.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/console.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace norv {
namespace {

using platform::PathKind;

class ConsoleFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    std::string reason;
    ASSERT_TRUE(platform::MakeDirectory(P("sub"), &reason)) << reason;
    // UTF-8 names on every system, as the tools' paths are.
    std::ofstream(std::filesystem::u8path(P("T\xc3\xbcr.ps"))) << "data";
    std::ofstream(std::filesystem::u8path(P("other.ps"))) << "data";
  }
  std::string P(const std::string& name) const {
    return dir_.path + "/" + name;
  }

  test::TempDir dir_{"console_files_"};
};

TEST_F(ConsoleFilesTest, KindOfPathTellsFilesDirectoriesAndMissingOnes) {
  struct Case {
    const char* name;
    PathKind kind;
  } cases[] = {
      {"T\xc3\xbcr.ps", PathKind::kRegularFile},
      {"sub", PathKind::kDirectory},
      {"sub/../other.ps", PathKind::kRegularFile},
      {"absent.ps", PathKind::kMissing},
      {"absent/x.ps", PathKind::kMissing},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(platform::KindOfPath(P(c.name), &reason), c.kind) << c.name;
    EXPECT_EQ(reason.empty(), c.kind != PathKind::kMissing)
        << c.name << ": " << reason;
  }
  // Without a reason asked, the file seam's answer is the same.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::KindOfPath(P(c.name)), c.kind) << c.name;
  }
}

TEST_F(ConsoleFilesTest, SameFileAndCanonicalPathSeeThroughOtherSpellings) {
  const std::string name = P("T\xc3\xbcr.ps");
  const std::string other = P("sub/../T\xc3\xbcr.ps");
  EXPECT_TRUE(platform::SameFile(name, other));
  EXPECT_FALSE(platform::SameFile(name, P("other.ps")));
  EXPECT_FALSE(platform::SameFile(name, P("absent.ps")));
  EXPECT_FALSE(platform::SameFile(P("absent.ps"), P("absent.ps")));

  const std::string canonical = platform::CanonicalPath(other);
  EXPECT_FALSE(canonical.empty());
  EXPECT_EQ(canonical, platform::CanonicalPath(name));
  EXPECT_NE(canonical.find("T\xc3\xbcr.ps"), std::string::npos) << canonical;
  EXPECT_EQ(canonical.find(".."), std::string::npos) << canonical;
  EXPECT_EQ(platform::CanonicalPath(P("absent.ps")), "");
}

}  // namespace
}  // namespace norv
