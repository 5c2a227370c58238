/*
 * Builds the text of the frame table from channel counters and channel descriptions. JoinRows
 * merges the two by channel ID through MakeRow and sorts the result; DeviceRows can then fold it
 * into one row per device, which works because sorting put a device's channels side by side.
 * LayoutTable picks one of the two renderers by mode and screen height and passes the text to
 * FitLines, which pages and cuts it. Rates are not filled in here: fps and kbps stay 0 unless the
 * caller sets them between joining and laying out.
 */
#include "table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>

#include "dump.h"

namespace norv {

namespace {

const char* YesNo(int value, const char* yes, const char* no) {
  return value < 0 ? "-" : value ? yes : no;
}

}  // namespace

// For 0x0312 the device is 3 and the low byte 18, which is audio index 2; bits above the low 16
// are ignored.
void SplitChannelId(uint32_t id, int* device, bool* audio, int* index) {
  int byte = static_cast<int>(id & 0xFF);
  *device = static_cast<int>((id >> 8) & 0xFF);
  *audio = byte >= 16;
  *index = *audio ? byte - 16 : byte;
}

ChannelRow MakeRow(uint32_t id, const FrameSnapshot* frames,
                   const ChannelState& state) {
  ChannelRow row;
  row.id = id;
  // Three sources in rising order of weight: the ID, the type seen with the frames, then the
  // description. Each later step overwrites the one before.
  SplitChannelId(id, &row.device, &row.audio, &row.index);
  if (frames) {
    row.frames = *frames;
    row.audio = frames->type == 2;
  }
  const ChannelInfo& info = state.info;
  if (state.described) {
    row.device = info.device;
    row.audio = info.audio;
    row.index = info.index;
  }
  row.connected = state.connected;
  row.motion = state.motion;
  if (state.described) {
    row.name = info.name;
    row.live = info.enabled && info.deviceEnabled;
  }
  if (state.described && info.standard >= 0) {
    row.standard = std::to_string(info.standard);
  } else if (!row.audio && frames) {
    // Only video falls back to the format word; a channel described without a standard lands here
    // too, once it has counters.
    int standard = StandardFromFormat(frames->format);
    row.standard = standard < 0 ? "?" : standard == 5 ? "5/6"
                                                      : std::to_string(standard);
  } else {
    row.standard = "-";
  }
  if (state.described && row.audio && info.sampleRate > 0)
    row.size = std::to_string(info.sampleRate) + " Hz";
  else if (state.described && !row.audio && info.width > 0)
    row.size = std::to_string(info.width) + "x" + std::to_string(info.height);
  else
    row.size = "-";
  return row;
}

void SortRows(std::vector<ChannelRow>* rows) {
  std::sort(rows->begin(), rows->end(),
            [](const ChannelRow& a, const ChannelRow& b) {
              if (a.device != b.device) return a.device < b.device;
              if (a.audio != b.audio) return !a.audio;
              if (a.index != b.index) return a.index < b.index;
              // std::sort does not keep equal elements in order, so the ID settles ties and rows
              // hold their places from one redraw to the next.
              return a.id < b.id;
            });
}

std::vector<ChannelRow> JoinRows(const std::vector<FrameSnapshot>& frames,
                                 const std::vector<ChannelState>& states) {
  std::map<uint32_t, const FrameSnapshot*> byId;
  for (const FrameSnapshot& f : frames) byId[f.id] = &f;
  std::vector<ChannelRow> rows;
  for (const ChannelState& state : states) {
    auto f = byId.find(state.info.id);
    const FrameSnapshot* counters = f == byId.end() ? nullptr : f->second;
    if (!state.described && !counters) continue;
    rows.push_back(MakeRow(state.info.id, counters, state));
    // What is left in byId after this loop are channels that sent frames but have no state; they
    // get rows below with a default one.
    if (counters) byId.erase(f);
  }
  for (const auto& f : byId)
    rows.push_back(MakeRow(f.first, f.second, ChannelState()));
  SortRows(&rows);
  return rows;
}

std::vector<DeviceRow> DeviceRows(const std::vector<ChannelRow>& rows) {
  std::vector<DeviceRow> out;
  for (const ChannelRow& r : rows) {
    // Looks just at the last row made, so input that is not sorted by device would give a device
    // several rows.
    if (out.empty() || out.back().device != r.device) {
      out.emplace_back();
      out.back().device = r.device;
    }
    DeviceRow& d = out.back();
    (r.audio ? d.audio : d.video)++;
    if (!r.audio) {
      d.fps += r.fps;
      // -1 stands for unknown, so only an exact 1 counts.
      d.connected += r.connected == 1;
      d.motion += r.motion == 1;
    }
    d.kbps += r.kbps;
    d.frames += r.frames.frames;
    // Without frames the stamp and lateness are mere defaults and must not enter the maximum.
    if (r.frames.frames == 0) continue;
    // Seconds decide and milliseconds break ties: 11.050 is later than 10.900. Testing any first
    // lets the first channel's stamp in even if it is 0.
    if (!d.any || r.frames.lastSeconds > d.lastSeconds ||
        (r.frames.lastSeconds == d.lastSeconds &&
         r.frames.lastMilliseconds > d.lastMilliseconds)) {
      d.lastSeconds = r.frames.lastSeconds;
      d.lastMilliseconds = r.frames.lastMilliseconds;
    }
    d.any = true;
    d.latenessMs = std::max(d.latenessMs, r.frames.latenessMs);
  }
  return out;
}

std::string FormatUtc(uint32_t seconds, int milliseconds) {
  // Calendar seconds count no leap seconds: every day has 86,400.
  const uint32_t ofDay = seconds % 86400u;
  char buf[32];
  // 60873 seconds into the day print as 16:54:33: 60873 / 3600 is 16, 1014 minutes leave 54, and
  // 33 seconds remain.
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03d", ofDay / 3600u,
                ofDay / 60u % 60u, ofDay % 60u, milliseconds);
  return buf;
}

std::string RenderTable(const std::vector<ChannelRow>& rows) {
  if (rows.empty()) return "";
  // Header and rows share one format made of strings alone, so the columns line up. Widths are
  // minimums, and a longer value pushes the rest of its line right.
  const char* kFormat =
      "%5s %3s %-9s %-5s %-4s %-9s %6s %9s %-4s %-6s %9s %-12s %8s\n";
  char line[256];
  std::snprintf(line, sizeof line, kFormat, "dev", "ch", "id", "kind", "std",
                "size", "fps", "kbit/s", "conn", "motion", "frames",
                "last (UTC)", "late ms");
  std::string out = line;
  for (const ChannelRow& r : rows) {
    char id[16], fps[16], kbps[16], frames[24], late[24];
    std::snprintf(id, sizeof id, "0x%X", r.id);
    std::snprintf(fps, sizeof fps, "%.1f", r.fps);
    std::snprintf(kbps, sizeof kbps, "%.1f", r.kbps);
    std::snprintf(frames, sizeof frames, "%" PRIu64, r.frames.frames);
    // Until a frame has come, the time and lateness show "-" rather than midnight and 0.
    bool any = r.frames.frames != 0;
    std::snprintf(late, sizeof late, "%" PRId64, r.frames.latenessMs);
    std::string last =
        any ? FormatUtc(r.frames.lastSeconds, r.frames.lastMilliseconds) : "-";
    std::snprintf(line, sizeof line, kFormat, std::to_string(r.device).c_str(),
                  std::to_string(r.index).c_str(), id,
                  r.audio ? "audio" : "video", r.standard.c_str(),
                  r.size.c_str(), fps, kbps,
                  r.audio ? "" : YesNo(r.connected, "yes", "no"),
                  r.audio ? "" : YesNo(r.motion, "on", "off"), frames,
                  last.c_str(), any ? late : "-");
    out += line;
  }
  return out;
}

std::string RenderDeviceTable(const std::vector<DeviceRow>& rows) {
  if (rows.empty()) return "";
  // 78 characters wide: fits a terminal of 80 columns.
  const char* kFormat = "%5s %5s %5s %6s %8s %-5s %-6s %9s %-12s %8s\n";
  char line[256];
  std::snprintf(line, sizeof line, kFormat, "dev", "video", "audio", "fps",
                "kbit/s", "conn", "motion", "frames", "last (UTC)", "late ms");
  std::string out = line;
  for (const DeviceRow& d : rows) {
    char fps[16], kbps[16], conn[16], motion[16], frames[24], late[24];
    std::snprintf(fps, sizeof fps, "%.1f", d.fps);
    std::snprintf(kbps, sizeof kbps, "%.1f", d.kbps);
    std::snprintf(conn, sizeof conn, "%d/%d", d.connected, d.video);
    std::snprintf(motion, sizeof motion, "%d/%d", d.motion, d.video);
    std::snprintf(frames, sizeof frames, "%" PRIu64, d.frames);
    std::snprintf(late, sizeof late, "%" PRId64, d.latenessMs);
    std::string last = d.any ? FormatUtc(d.lastSeconds, d.lastMilliseconds)
                             : "-";
    std::snprintf(line, sizeof line, kFormat, std::to_string(d.device).c_str(),
                  std::to_string(d.video).c_str(),
                  std::to_string(d.audio).c_str(), fps, kbps, conn, motion,
                  frames, last.c_str(), d.any ? late : "-");
    out += line;
  }
  return out;
}

std::string FitLines(const std::string& table, int maxLines, int columns,
                     int page) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < table.size();) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    lines.push_back(table.substr(start, end - start));
    start = end + 1;
  }
  if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines &&
      !lines.empty()) {
    // The header, a page of rows and a line that says which.
    size_t perPage = static_cast<size_t>(std::max(1, maxLines - 2));
    size_t rows = lines.size() - 1;
    // Rounds up, and the page number wraps: for 21 lines and maxLines 10, 20 rows at 8 a page make
    // 3 pages, so page 4 shows page 1, rows 9-16 of 20. At least one row exists here, so pages is
    // not 0.
    size_t pages = (rows + perPage - 1) / perPage;
    size_t first = static_cast<size_t>(std::max(0, page)) % pages * perPage;
    size_t last = std::min(rows, first + perPage);
    std::vector<std::string> shown = {lines[0]};
    for (size_t i = first; i < last; i++) shown.push_back(lines[1 + i]);
    char footer[128];
    std::snprintf(footer, sizeof footer,
                  "  (rows %zu-%zu of %zu; the page turns every %d s)",
                  first + 1, last, rows, kPageSeconds);
    shown.push_back(footer);
    lines.swap(shown);
  }
  std::string out;
  for (std::string& line : lines) {
    // A line as wide as the screen would wrap on some terminals.
    if (columns > 1 && static_cast<int>(line.size()) >= columns)
      line.resize(static_cast<size_t>(columns - 1));
    out += line + "\n";
  }
  return out;
}

std::string LayoutTable(const std::vector<ChannelRow>& rows, TableMode mode,
                        int screenRows, int screenColumns, int tick) {
  if (mode == TableMode::kOff || rows.empty()) return "";
  // The floor of 3 leaves room for the header, one row and the footer even on a tiny screen; 24
  // screen rows give 21.
  int maxLines = screenRows > 0 ? std::max(3, screenRows - 3) : 0;
  // The 1 added is the header: at 21 lines, 20 channels still get a row each, and 21 channels
  // switch to devices.
  bool perChannel =
      mode == TableMode::kChannel ||
      (mode == TableMode::kAuto &&
       (maxLines == 0 || static_cast<int>(rows.size()) + 1 <= maxLines));
  std::string table = perChannel ? RenderTable(rows)
                                 : RenderDeviceTable(DeviceRows(rows));
  // Ticks 0 to 2 show page 0, 3 to 5 page 1; FitLines wraps the growing number.
  return FitLines(table, maxLines, screenColumns,
                  std::max(0, tick) / kPageSeconds);
}

}  // namespace norv
