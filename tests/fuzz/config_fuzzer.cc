// The configuration through the whole plug-in, built as three targets
// (QUORVANE_FUZZ_INPUT says which):
//
// fuzz_config_message (0): the input is one configuration document as a
// host sends it with IOCTL 2.  The run loop's first pass parses and applies
// it, rebuilds and describes the device model, saves the configuration
// file and runs the player pass; then Close.
//
// fuzz_config_file (1): the input is quorvane.xml in the plug-in's current
// directory.  The loop loads it at start and queues its text, and the
// first pass goes on as above.
//
// fuzz_config_restart (2): a sequence of messages, then a restart that
// reads the configuration file the first session saved.  What the plug-in
// described last before the restart must be exactly what it describes at
// the restart.  The input is split at its zero bytes into messages; an
// empty one (two zero bytes in a row) ends a pass.  The messages before the
// first end are queued before the loop starts, for its first pass; those
// of each later group at the rest after the pass before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "plugin_session.h"

namespace norv {
namespace {

constexpr int kInput = QUORVANE_FUZZ_INPUT;

std::vector<std::vector<std::string> > SplitIntoPasses(const uint8_t* data,
                                                       size_t size) {
  std::vector<std::vector<std::string> > passes(1);
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && text[i] != '\0') continue;
    if (i == start) {
      if (i < size) passes.emplace_back();
    } else {
      passes.back().emplace_back(text + start, i - start);
    }
    start = i + 1;
  }
  return passes;
}

void RunSequenceAndRestart(const uint8_t* data, size_t size) {
  std::vector<std::vector<std::string> > passes = SplitIntoPasses(data, size);
  test::SessionInput session;
  session.firstBatch = passes.front();
  session.laterBatches.assign(passes.begin() + 1, passes.end());
  const std::string before = test::RunPluginSession(session);

  test::SessionInput restart;
  restart.keepFiles = true;
  const std::string after = test::RunPluginSession(restart);
  if (before != after) {
    // Where they part, for whoever reads the crash.
    size_t at = 0;
    while (at < before.size() && at < after.size() &&
           before[at] == after[at]) {
      ++at;
    }
    const size_t from = at < 200 ? 0 : at - 200;
    std::fprintf(stderr,
                 "before the restart: ...%s\nat the restart:     ...%s\n",
                 before.substr(from, 400).c_str(),
                 after.substr(from, 400).c_str());
  }
  FUZZ_CHECK(before == after);
}

void RunOneInput(const uint8_t* data, size_t size) {
  if (kInput == 2) {
    RunSequenceAndRestart(data, size);
    return;
  }
  test::SessionInput input;
  if (kInput == 1) {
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
