// quorvane-rec's info (with --records) and check on a recording given as
// its data and index file in one input (see fuzz_support.h), and info again
// without the index file.  Both commands must end with success or the
// failure exit code, never a usage error, and a recording that check finds
// sound must be one that info describes.
//
// The commands print to standard output and standard error; run with
// -close_fd_mask=3 to keep them quiet (libFuzzer's own reports stay).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "rec_tool.h"

namespace norv {
namespace {

const char kScratch[] = "quorvane-fuzz-rec-tool";

int Command(int (*run)(int, char**), std::initializer_list<const char*> words) {
  std::vector<std::string> texts(words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  const int code = run(static_cast<int>(texts.size()), argv.data());
  FUZZ_CHECK(code == kExitOk || code == kExitFailure);
  return code;
}

void RunOneInput(const uint8_t* bytes, size_t size) {
  const test::RecordingInput input = test::SplitRecordingInput(bytes, size);
  static const std::string path = test::ScratchDirectory(kScratch) + "/r.ps";
  const char* recording = path.c_str();

  test::WriteRecording(path, input, true);
  const int info = Command(RunInfo, {"info", recording, "--records"});
  const int check = Command(RunCheck, {"check", recording});
  FUZZ_CHECK(check != kExitOk || info == kExitOk);

  test::WriteRecording(path, input, false);
  Command(RunInfo, {"info", recording, "--records"});
}

}  // namespace
}  // namespace norv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  norv::RunOneInput(bytes, size);
  return 0;
}
