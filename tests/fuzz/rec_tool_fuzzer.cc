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

namespace {

const char kScratch[] = "quorvane-fuzz-rec-tool";

int Command(int (*run)(int, char**), std::initializer_list<const char*> words) {
  std::vector<std::string> texts(words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  const int code = run(static_cast<int>(texts.size()), argv.data());
  FUZZ_CHECK(code == norv::kExitOk || code == norv::kExitFailure);
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const norv::fuzz::RecordingInput input =
      norv::fuzz::SplitRecordingInput(bytes, size);
  static const std::string path =
      norv::fuzz::ScratchDirectory(kScratch) + "/r.ps";
  const char* recording = path.c_str();

  norv::fuzz::WriteRecording(path, input, true);
  const int info = Command(norv::RunInfo, {"info", recording, "--records"});
  const int check = Command(norv::RunCheck, {"check", recording});
  FUZZ_CHECK(check != norv::kExitOk || info == norv::kExitOk);

  norv::fuzz::WriteRecording(path, input, false);
  Command(norv::RunInfo, {"info", recording, "--records"});
  return 0;
}
