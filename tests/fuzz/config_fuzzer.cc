// The configuration through the whole plug-in, built as two targets:
//
// fuzz_config_message: the input is one configuration document as a host
// sends it with IOCTL 2.  The run loop's first pass parses and applies it,
// rebuilds and describes the device model, saves the configuration file
// and runs the player pass; then Close.
//
// fuzz_config_file (QUORVANE_FUZZ_INPUT_IS_FILE=1): the input is
// quorvane.xml in the plug-in's current directory.  The loop loads it at
// start and queues its text, and the first pass goes on as above.
#include <cstddef>
#include <cstdint>

#include "plugin_session.h"

namespace norv {
namespace {

constexpr bool kInputIsFile = QUORVANE_FUZZ_INPUT_IS_FILE;

void RunOneInput(const uint8_t* data, size_t size) {
  test::SessionInput input;
  if (kInputIsFile) {
    input.configuration = data;
    input.configurationSize = size;
  } else {
    input.message = data;
    input.messageSize = size;
  }
  test::RunPluginSession(input);
}

}  // namespace
}  // namespace norv

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  norv::test::PrepareSessions(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norv::RunOneInput(data, size);
  return 0;
}
