// The frame table and the exit summary: one row per channel, joining the
// frame counters, their rates and what the documents said about the
// channel, rendered as aligned text.
//
// Pure functions; thread-compatible.
#ifndef NORV_TOOLS_HOST_TABLE_H_
#define NORV_TOOLS_HOST_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"
#include "stats.h"

namespace norv {

struct ChannelRow {
  int device = 0;
  bool audio = false;
  int index = 0;
  uint32_t id = 0;
  std::string standard;  // "4", "5/6", "-" ...
  std::string size;      // "176x144", "8000 Hz", "-"
  double fps = 0;
  double kbps = 0;
  int connected = -1;
  int motion = -1;
  FrameSnapshot frames;  // frames.frames == 0: nothing received yet
};

// Device, kind and index that a channel ID encodes (the device number is
// the low eight bits of the real one).
void SplitChannelId(uint32_t id, int* device, bool* audio, int* index);

// One row for a channel from its counters (may be null: none received) and
// its catalog state.  Properties come from the description when it has
// them, else from the latest frame's format word.
ChannelRow MakeRow(uint32_t id, const FrameSnapshot* frames,
                   const ChannelState& state);

// Rows sorted by device, video before audio, then index.
void SortRows(std::vector<ChannelRow>* rows);

// "16:54:33.123": UTC time of day of a frame time stamp.
std::string FormatUtc(uint32_t seconds, int milliseconds);

// The table, one line per row under a header line; "" for no rows.
std::string RenderTable(const std::vector<ChannelRow>& rows);

// The exit summary: a line per channel with frames, then the totals.
std::string RenderSummary(const std::vector<ChannelRow>& rows,
                          double elapsedSeconds, uint64_t errors);

}  // namespace norv

#endif  // NORV_TOOLS_HOST_TABLE_H_
