// Helpers shared by the fuzz targets and by make_seeds: the working
// directory of a fuzzing process, whole-file writes, the one input format of
// a recording (data file and index file in one byte string) and the check
// that turns a broken property into a crash libFuzzer keeps.
//
// One thread: the fuzz targets call these from libFuzzer's thread only.
#ifndef QUORVANE_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define QUORVANE_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norv {
namespace test {

// A new directory made by MakeTempDir (under TMPDIR or /tmp), removed
// again at exit; the same absolute path on every call.  Aborts when
// it cannot be made.  The current directory stays where it is, so that
// libFuzzer's relative corpus and artifact paths keep their meaning.
const std::string& ScratchDirectory(const char* prefix);

// Makes the scratch directory the current directory for one scope.
class CScratchWorkingDirectory {
 public:
  explicit CScratchWorkingDirectory(const char* prefix);
  ~CScratchWorkingDirectory();
  CScratchWorkingDirectory(const CScratchWorkingDirectory&) = delete;
  CScratchWorkingDirectory& operator=(const CScratchWorkingDirectory&) = delete;

 private:
  std::string previous_;
};

// For targets that change the current directory while an input runs: adds
// -artifact_prefix with the starting directory to the command line unless
// one is given, so that a crash inside the scratch directory is still kept
// where libFuzzer would keep it.  Call from LLVMFuzzerInitialize.
void KeepArtifactsInStartingDirectory(int* argc, char*** argv);

// Replaces `path` with exactly `size` bytes.  Aborts on failure.
void WriteWholeFile(const std::string& path, const uint8_t* data,
                    size_t size);
// Removes `path`; a missing file is fine.
void RemoveFile(const std::string& path);

// A recording as one input: a 4-byte little-endian length L, then the data
// file, then the index file.  L is cut to the bytes that follow it; an
// input shorter than the prefix is all data file with an empty index file.
constexpr size_t kRecordingLengthPrefix = 4;
struct RecordingInput {
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  const uint8_t* index = nullptr;
  size_t indexSize = 0;
};
RecordingInput SplitRecordingInput(const uint8_t* bytes, size_t size);
std::vector<uint8_t> JoinRecordingInput(const std::vector<uint8_t>& data,
                                        const std::vector<uint8_t>& index);

// Writes the two files of `input` as `path` and `path` + "i"; without
// `withIndex` the index file is removed instead.
void WriteRecording(const std::string& path, const RecordingInput& input,
                    bool withIndex);

// Reports `what` on standard error and aborts, so that libFuzzer keeps the
// input as a crash.
[[noreturn]] void Broken(const char* what);

}  // namespace test
}  // namespace norv

// A property every input must keep.
#define FUZZ_CHECK(condition)                                        \
  do {                                                               \
    if (!(condition)) ::norv::test::Broken(#condition);              \
  } while (0)

#endif  // QUORVANE_TESTS_FUZZ_FUZZ_SUPPORT_H_
