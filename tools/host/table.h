// The frame table: one row per channel, joining the frame counters, their
// rates and what the documents said about the channel, or one row per
// device summing its channels; rendered as aligned text and fitted to a
// screen.
//
// Pure functions; thread-compatible.
#ifndef QUORVANE_TOOLS_HOST_TABLE_H_
#define QUORVANE_TOOLS_HOST_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"
#include "stats.h"

namespace norv {

// What the live table shows: a row per channel, a row per device, nothing,
// or (kAuto) a row per channel when they fit the screen and a row per
// device otherwise.
enum class TableMode { kAuto, kChannel, kDevice, kOff };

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
  std::string name;   // the channel's name in the description
  bool live = false;  // described as an enabled channel of an enabled device
  FrameSnapshot frames;  // frames.frames == 0: nothing received yet
};

// The sum of one device's channels.
struct DeviceRow {
  int device = 0;
  int video = 0;  // channels of each kind
  int audio = 0;
  double fps = 0;  // of its video channels
  double kbps = 0;
  int connected = 0;  // video channels reported connected
  int motion = 0;     // video inputs reporting motion
  uint64_t frames = 0;
  bool any = false;  // some channel received a frame
  uint32_t lastSeconds = 0;  // the latest time stamp of any channel
  int lastMilliseconds = 0;
  int64_t latenessMs = 0;  // the largest of its channels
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

// A sorted row for every channel that was described or sent frames.
std::vector<ChannelRow> JoinRows(const std::vector<FrameSnapshot>& frames,
                                 const std::vector<ChannelState>& states);

// One row per device, in the order of the (sorted) channel rows.
std::vector<DeviceRow> DeviceRows(const std::vector<ChannelRow>& rows);

// "16:54:33.123": UTC time of day of a frame time stamp.
std::string FormatUtc(uint32_t seconds, int milliseconds);

// The table, one line per row under a header line; "" for no rows.
std::string RenderTable(const std::vector<ChannelRow>& rows);
std::string RenderDeviceTable(const std::vector<DeviceRow>& rows);

// table (a header line, then rows) in at most maxLines lines of fewer than
// columns characters: longer lines are cut, and when the rows do not fit,
// page (counting from 0, wrapping) of them is shown under the header with
// a last line saying which.  0 for either limit means none.
std::string FitLines(const std::string& table, int maxLines, int columns,
                     int page);

// The live table for mode on a screen of screenRows by screenColumns (0:
// not a terminal, no limit), leaving three lines of the screen to messages.
// tick counts the redraws (one a second); pages of a table that does not
// fit turn every kPageSeconds ticks.
constexpr int kPageSeconds = 3;
std::string LayoutTable(const std::vector<ChannelRow>& rows, TableMode mode,
                        int screenRows, int screenColumns, int tick);

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_TABLE_H_
