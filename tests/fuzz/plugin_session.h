// One plug-in session as a host drives it, for the fuzz targets that feed
// configuration through the whole plug-in: Load (with a callback that
// checks every request), Open, IOCTL 2 with the message, IOCTL 1 on a
// thread of its own for exactly one pass of the run loop, then Close.
//
// The run loop rests 100 ms after each pass and Close polls for its
// acknowledgement in 100 ms steps.  Targets that use this link with
// -Wl,--wrap on the platform's SleepMilliseconds (see CMakeLists.txt): the
// wrapper ends the session at the loop's first rest instead of sleeping, so
// a session costs the pass's own work and no fixed 200 ms.  Everything
// else, the files included, is the plug-in's own.
//
// Call from one thread at a time.
#ifndef QUORVANE_TESTS_FUZZ_PLUGIN_SESSION_H_
#define QUORVANE_TESTS_FUZZ_PLUGIN_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norv {
namespace test {

// Call from LLVMFuzzerInitialize: makes the scratch directory that every
// session runs in (as its current directory; the process's own current
// directory is restored after each) and sees to it that libFuzzer keeps
// crash artifacts in the starting directory.
void PrepareSessions(int* argc, char*** argv);

struct SessionInput {
  // Queued with IOCTL 2 before the loop starts, when not null.
  const uint8_t* message = nullptr;
  size_t messageSize = 0;
  // Written as the configuration file before Load, when not null.
  const uint8_t* configuration = nullptr;
  size_t configurationSize = 0;
  // More messages queued before the loop starts, after `message`.
  std::vector<std::string> firstBatch;
  // Messages for the passes after the first: batch k is queued with IOCTL
  // 2 at the loop's rest after pass k + 1, so it is applied in pass k + 2;
  // the session ends at the rest after the last batch's pass.
  std::vector<std::vector<std::string> > laterBatches;
  // Starts with the files the previous session left (its configuration
  // file, as the next start of a host finds it) instead of none.
  bool keepFiles = false;
};

// Runs one session from a directory that holds nothing but `input`'s
// configuration file (or, with keepFiles, what the last session left).
// Aborts when the plug-in sends a request that breaks the host contract (an
// unreadable payload, a log line over 511 characters or without its zero, a
// document that does not read back whole with the plug-in's parser or is
// not well-formed to a standard one) or when the configuration file it
// leaves does not do both.  Returns the last device description the
// plug-in sent (empty when it sent none).
std::string RunPluginSession(const SessionInput& input);

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_FUZZ_PLUGIN_SESSION_H_
