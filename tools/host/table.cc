#include "table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "dump.h"

namespace norv {

namespace {

const char* YesNo(int value, const char* yes, const char* no) {
  return value < 0 ? "-" : value ? yes : no;
}

std::string Bytes(uint64_t bytes) {
  char buf[32];
  if (bytes < 10 * 1024)
    std::snprintf(buf, sizeof buf, "%" PRIu64 " B", bytes);
  else if (bytes < 10 * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return buf;
}

}  // namespace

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
  if (state.described && info.standard >= 0) {
    row.standard = std::to_string(info.standard);
  } else if (!row.audio && frames) {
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
              return a.id < b.id;
            });
}

std::string FormatUtc(uint32_t seconds, int milliseconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  if (!gmtime_r(&t, &parts)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", parts.tm_hour,
                parts.tm_min, parts.tm_sec, milliseconds);
  return buf;
}

std::string RenderTable(const std::vector<ChannelRow>& rows) {
  if (rows.empty()) return "";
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

std::string RenderSummary(const std::vector<ChannelRow>& rows,
                          double elapsedSeconds, uint64_t errors) {
  std::string out;
  uint64_t frames = 0, bytes = 0;
  char line[256];
  for (const ChannelRow& r : rows) {
    if (r.frames.frames == 0) continue;
    frames += r.frames.frames;
    bytes += r.frames.bytes;
    double average = elapsedSeconds > 0 ? r.frames.frames / elapsedSeconds : 0;
    std::snprintf(line, sizeof line,
                  "  device %d %s %d (0x%X): %" PRIu64
                  " frames, %s, %.1f fps average\n",
                  r.device, r.audio ? "audio" : "video", r.index, r.id,
                  r.frames.frames, Bytes(r.frames.bytes).c_str(), average);
    out += line;
  }
  std::snprintf(line, sizeof line,
                "total: %" PRIu64 " frames, %" PRIu64
                " bytes, %" PRIu64 " errors in %.1f s\n",
                frames, bytes, errors, elapsedSeconds);
  return "summary:\n" + out + line;
}

}  // namespace norv
