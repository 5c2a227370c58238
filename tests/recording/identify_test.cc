// Telling files that are no recordings from recordings, by their first
// bytes and their index files.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "recording/ps_identify.h"
#include "support/temp_dir.h"
#include "support/test_recording.h"

namespace norv {
namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(IdentifyForeignFile, NamesWhatMakesAFileNoRecording) {
  const test::TempDir dir("identify_");
  ASSERT_FALSE(dir.path.empty());
  const std::string pack("\0\0\x01\xBA\x44\0\x04\0\x04\x01", 10);
  struct Case {
    const char* name;
    const char* bytes;  // null: no data file
    size_t size;
    bool index;  // an index file beside it
    PSForeignKind kind;
  } cases[] = {
      {"missing.ps", nullptr, 0, false, PSForeignKind::kNone},
      {"empty.ps", "", 0, true, PSForeignKind::kNotProgramStream},
      {"short.ps", "\0\0", 2, false, PSForeignKind::kNotProgramStream},
      {"clip.mp4", "\0\0\0\x18" "ftypisom", 12, true,
       PSForeignKind::kNotProgramStream},
      {"clip.mkv", "\x1A\x45\xDF\xA3", 4, false,
       PSForeignKind::kNotProgramStream},
      {"other.ps", pack.data(), pack.size(), false,
       PSForeignKind::kNoIndexFile},
      {"indexed.ps", pack.data(), pack.size(), true, PSForeignKind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path + "/" + c.name;
    if (c.bytes != nullptr) WriteBytes(path, std::string(c.bytes, c.size));
    if (c.index) WriteBytes(path + "i", "index");
    EXPECT_EQ(c.kind, IdentifyForeignFile(path));
  }

  // A recording of this format, and the same without its index file.
  const std::string recording = dir.path + "/rec.ps";
  ASSERT_EQ(0, test::WriteRecording(recording, {test::VideoStream(0, 4, 0)},
                                    {test::Rec(0, 10, 0, 0, 0, 7)}));
  EXPECT_EQ(PSForeignKind::kNone, IdentifyForeignFile(recording));
  ASSERT_EQ(0, std::remove((recording + "i").c_str()));
  EXPECT_EQ(PSForeignKind::kNoIndexFile, IdentifyForeignFile(recording));
}

}  // namespace
}  // namespace norv
