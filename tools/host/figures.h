// The figures of a finished run, per channel: frames, and the rates,
// gaps and lateness over the steady part of the run, which for each channel
// runs from its first frame to the moment the host began to close the
// plug-in (start-up and shutdown are left out).
//
// Pure functions; thread-compatible.
#ifndef QUORVANE_TOOLS_HOST_FIGURES_H_
#define QUORVANE_TOOLS_HOST_FIGURES_H_

#include <cstdint>
#include <vector>

#include "catalog.h"
#include "stats.h"
#include "table.h"

namespace norv {

// The moments of a run on the host's steady clock, in microseconds since
// its start (before the plug-in was loaded).
struct RunTimes {
  int64_t firstFrameUs = -1;  // the first frame of any channel; -1: none
  int64_t closeStartUs = 0;   // the host called Close
  int64_t endUs = 0;          // Close returned
};

struct ChannelFigures {
  ChannelRow row;  // identity, properties and the final counters
  uint64_t steadyFrames = 0;  // frames received before the close began
  double steadySeconds = 0;   // the channel's first frame to the close
  double fps = 0;   // frame intervals per second over the steady part
  double kbps = 0;  // payload after the first frame, over the same time
  FrameDistribution distribution;
  ChannelHistory history;
};

// Figures for every row.  distributions holds the final state of each
// channel that received frames; atClose the counters taken when the close
// began.  Each channel's history comes from catalog (may be null).
std::vector<ChannelFigures> ComputeFigures(
    const std::vector<ChannelRow>& rows,
    const std::vector<FrameDistribution>& distributions,
    const std::vector<FrameSnapshot>& atClose, const RunTimes& times,
    ChannelCatalog* catalog);

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_FIGURES_H_
