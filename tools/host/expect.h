// The checks a pipeline asks of a run (--expect-fps, --expect-frames,
// --max-late-ms, --max-gap-ms), their parsing, and their verdict over the run's figures.
//
// Pure functions; thread-compatible.
#ifndef QUORVANE_TOOLS_HOST_EXPECT_H_
#define QUORVANE_TOOLS_HOST_EXPECT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "figures.h"

namespace norv {

struct Expectations {
  double fps = -1;           // < 0: no frame rate check
  double fpsTolerance = 0;   // in frames per second
  int64_t frames = -1;       // < 0: no frame count check
  int64_t maxLateMs = -1;    // < 0: no lateness check
  int64_t maxGapMs = -1;     // < 0: no gap check (video channels)
};

// The tolerance of --expect-fps N without one: this share of N.
constexpr double kDefaultFpsTolerance = 0.10;

// "N" or "N:TOLERANCE", the tolerance in frames per second or, followed
// by '%', in percent of N.  Returns false with *error on a bad form.
bool ParseFpsExpectation(const std::string& text, Expectations* expect,
                         std::string* error);

// Whether a channel is held to the checks: a channel that received frames,
// and a video channel the plug-in describes as enabled (audio channels of
// recordings without sound stay silent by design).
bool IsChecked(const ChannelFigures& f);

// One line per failed figure, naming the channel and the figure, e.g.
// "device 1 video 0 (0x480100): fps 10.0, expected 25.0 +/- 2.5"; the fps
// check applies to video channels, the others to every checked channel.
// "no frame arrived" when no channel received one, checks or not.
std::vector<std::string> FailedChecks(const Expectations& expect,
                                      const std::vector<ChannelFigures>& all);

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_EXPECT_H_
